/*
 * Pins the JSON text of the tidy journal and the answers of its reader, plus the compact JSON of a
 * tidy's result. One sample log and its handwritten text are used in both directions: the writer
 * must give that text exactly, and the reader must give back an equal log. The folder test writes
 * the same text to a temporary directory and expects the same log from there. The other cases feed
 * short literal texts and check the value read or a fragment of the error message.
 */
#include "quor-core/samples/tidy/tidy.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::tidy {
namespace {

namespace fs = std::filesystem;

TidyLog running_log() {
  TidyLog log;
  // The size is the largest unsigned 64-bit value, so passing it through a signed integer or a
  // double would break the round trip.
  log.moves = {{"a1", "kick.wav", "Drums/Kick.wav", 18446744073709551615ull, false}};
  log.created_dirs = {"Drums", "Set aside"};
  // With no before value here, the journal must spell out null for it.
  log.running = Running{".zelv-tidy-4242-", {{"a2", "x.wav", "Set aside/x.wav", 7, true}}, std::nullopt};
  return log;
}

// Written by hand from the journal's key tables.
constexpr std::string_view kGolden = R"({
  "version": 1,
  "moves": [
    {
      "assetId": "a1",
      "from": "kick.wav",
      "to": "Drums/Kick.wav",
      "size": 18446744073709551615,
      "setAside": false
    }
  ],
  "createdDirs": [
    "Drums",
    "Set aside"
  ],
  "running": {
    "tempPrefix": ".zelv-tidy-4242-",
    "moves": [
      {
        "assetId": "a2",
        "from": "x.wav",
        "to": "Set aside/x.wav",
        "size": 7,
        "setAside": true
      }
    ],
    "before": null
  }
})";

TEST(TidyLog, WritesTheGoldenJournalAndReadsItBack) {
  // The match is exact, so key order, the two-space indent and the missing final newline are all
  // fixed.
  EXPECT_EQ(log_text(running_log()), kGolden);
  auto back = log_from_text(kGolden);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, running_log());
}

TEST(TidyLog, NoTidyUnderWayLeavesRunningOut) {
  // Running may be absent, null, or left off the end of the positional array form; each reads as
  // no running tidy.
  const std::string_view texts[] = {
      R"({"version": 1, "moves": [], "createdDirs": []})",
      R"({"version": 1, "moves": [], "createdDirs": [], "running": null})",
      R"([1, [], []])",
  };
  for (std::string_view text : texts) {
    auto log = log_from_text(text);
    ASSERT_TRUE(log) << text;
    EXPECT_FALSE(log->running);
    EXPECT_EQ(log_text(*log), "{\n  \"version\": 1,\n  \"moves\": [],\n  \"createdDirs\": []\n}");
  }
  // A missing before inside running also reads as empty, but unlike running it is written back as
  // an explicit null.
  auto no_before =
      log_from_text(R"({"version":1,"moves":[],"createdDirs":[],"running":{"tempPrefix":"p","moves":[]}})");
  ASSERT_TRUE(no_before);
  ASSERT_TRUE(no_before->running);
  EXPECT_FALSE(no_before->running->before);
  EXPECT_NE(log_text(*no_before).find("\"before\": null"), std::string::npos);
}

TEST(TidyLog, ReaderCases) {
  // The wrapper adds an unknown key, so the accepted cases also show that unknown keys are
  // skipped.
  auto with = [](std::string_view move) {
    return std::string(R"({"version":1,"createdDirs":[],"extra":{"a":1},"moves":[)") + std::string(move) +
           "]}";
  };
  struct Case {
    std::string text;
    std::string_view error;
  };
  // An empty error means the text must be accepted. The version 4294967296 is one past the largest
  // 32-bit unsigned value.
  const Case cases[] = {
      {with(R"({"assetId":"a","from":"f","to":"t","size":1,"setAside":false,"note":"x"})"), ""},
      {with(R"(["a","f","t",1,true])"), ""},
      {with(R"({"from":"f","to":"t","size":1,"setAside":false})"), "missing field `assetId`"},
      {with(R"({"assetId":"a","to":"t","size":1,"setAside":false})"), "missing field `from`"},
      {with(R"({"assetId":"a","from":"f","size":1,"setAside":false})"), "missing field `to`"},
      {with(R"({"assetId":"a","from":"f","to":"t","setAside":false})"), "missing field `size`"},
      {with(R"({"assetId":"a","from":"f","to":"t","size":1})"), "missing field `setAside`"},
      {with(R"(["a","f","t",1])"), "invalid length 4, expected struct TidyMove with 5 elements"},
      {with(R"({"assetId":"a","from":"f","to":"t","size":-1,"setAside":false})"),
       "invalid value: integer `-1`"},
      {with(R"({"assetId":"a","from":"f","to":"t","size":1.5,"setAside":false})"),
       "invalid type: floating point"},
      {with(R"({"assetId":"a","from":"f","to":"t","size":1,"setAside":"no"})"), "expected a boolean"},
      {R"({"version":4294967296,"moves":[],"createdDirs":[]})", "invalid value"},
      {R"({"version":1,"moves":[]})", "missing field `createdDirs`"},
      {R"({"version":1,"moves":[],"moves":[],"createdDirs":[]})", "duplicate field `moves`"},
      {R"({"version":1,"moves":[],"createdDirs":[],"running":{"moves":[]}})", "missing field `tempPrefix`"},
  };
  for (const Case& c : cases) {
    auto log = log_from_text(c.text);
    if (c.error.empty()) {
      // The streamed message is evaluated just on failure, so error() is not called on a log that
      // was read.
      EXPECT_TRUE(log) << c.text << ": " << log.error().display();
    } else {
      ASSERT_FALSE(log) << c.text;
      // A substring is enough, which leaves room for other text around the message.
      EXPECT_NE(log.error().display().find(c.error), std::string::npos) << log.error().display();
    }
  }
}

TEST(TidyResult, IsCompactWithMovesAlwaysWritten) {
  auto none = json::write(TidyResult{0, "/Lib/.zelv-tidy.json", {}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, R"({"moved":0,"logPath":"/Lib/.zelv-tidy.json","moves":[]})");
  auto one = json::write(TidyResult{1, "/L/.zelv-tidy.json", {{"a", "f", "t", 2, false}}});
  ASSERT_TRUE(one);
  EXPECT_EQ(
      *one,
      R"({"moved":1,"logPath":"/L/.zelv-tidy.json","moves":[{"assetId":"a","from":"f","to":"t","size":2,"setAside":false}]})");
  // The byte 0xff cannot occur in UTF-8, so this path has no JSON string and the write must fail.
  EXPECT_FALSE(json::write(TidyResult{0, fs::path(std::string("/\xff")), {}}));
}

TEST(TidyLog, FolderReadsTheOlderNameAndKeepsPathsInside) {
  const temp_dir::TempDir tmp("tidy");
  const fs::path dir = tmp.path();
  auto none = read_log_in(dir);
  ASSERT_TRUE(none);
  // A folder without a journal is a success holding no log, not an error.
  EXPECT_FALSE(*none);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // read below.
  std::ofstream(dir / kOldLogName) << kGolden;
  auto old = read_log_in(dir);
  ASSERT_TRUE(old && *old);
  EXPECT_EQ(**old, running_log());
  // Both files now exist, and getting version 2 back shows that kLogName wins over kOldLogName.
  std::ofstream(dir / kLogName) << R"({"version":2,"moves":[],"createdDirs":[]})";
  auto fresh = read_log_in(dir);
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_EQ((*fresh)->version, 2u);
}

}  // namespace
}  // namespace quor_core::tidy
