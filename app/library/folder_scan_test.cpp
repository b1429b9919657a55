// The scan_folder command: a generated folder scanned through the command line twice, the second
// time from the analysis cache; the library listing a scan as soon as it answered; the refusals
// of a folder whose path isn't text and while another scan or a move runs.
#include "app/library/folder_scan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/console.hpp"
#include "app/dispatch.hpp"
#include "app/library/favourites.hpp"
#include "app/paths.hpp"
#include "app/state.hpp"
#include "app/test_busy_pool.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = 0;
  std::vector<std::string> lines;  // progress messages (zelv-cmd writes them on its error stream)
  std::string answer;
};

std::string read_back(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  std::fclose(file);
  return text;
}

// zelv-cmd NAME JSON with the given data folder: a fresh application state each time, as a new
// process has.
Ran zelv_cmd(std::string_view name, const std::string& json, const fs::path& data) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const std::vector<std::string_view> args = {name, json};
  Ran ran;
  ran.status = run_command_line(commands(), args, out, err, data);
  ran.answer = read_back(out);
  if (ran.answer.ends_with('\n')) ran.answer.pop_back();
  const std::string text = read_back(err);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ran.lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return ran;
}

std::size_t count_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.starts_with(prefix);
  return n;
}

TEST(ScanFolderCommand, SecondScanTakesEveryUnchangedFileFromTheCache) {
  QUOR_NEED_TOOLS("sox");
  quor_core::temp_dir::TempDir dir{"scan-cmd"};
  const fs::path root = fs::canonical(dir.path()) / "Session";
  const fs::path data = dir.path() / "data";
  fs::create_directories(root / "Drums");
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(
        quor_core::tools::run("sox", {"-n", "-r", "44100", "-b", "16",
                                      (root / "Drums" / ("kick" + std::to_string(i) + ".wav")).string(),
                                      "synth", "0.3", "sine", std::to_string(100 * i)})
            .ok());
  std::ofstream(root / "notes.txt") << "take 3 was the one";
  fs::create_symlink(root / "notes.txt", root / "shortcut.txt");
  // The path as given leads through "..": the answer names the canonical folder.
  const std::string request = R"({"root":")" + (root / "Drums" / "..").string() + R"("})";

  const Ran first = zelv_cmd("scan_folder", request, data);
  ASSERT_EQ(first.status, 0);
  const std::string want_root = R"({"root":")" + root.string() + R"(",)";
  EXPECT_EQ(first.answer, want_root + R"("files":4,"audio":3,"video":0,"midi":0,"archives":0,"unknown":1,)"
                                      R"("skipped":1,"reused":0,"cancelled":false})");
  EXPECT_EQ(first.lines.front(), R"({"type":"stage","stage":"finding"})");
  EXPECT_EQ(count_starting(first.lines, R"({"type":"asset",)"), 4u);
  EXPECT_EQ(count_starting(first.lines, R"({"type":"skipped","path":"shortcut.txt",)"), 1u);
  EXPECT_EQ(count_starting(first.lines, R"({"type":"progress","done":4,"total":4})"), 1u);

  const Ran second = zelv_cmd("scan_folder", request, data);
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.answer, want_root + R"("files":4,"audio":3,"video":0,"midi":0,"archives":0,"unknown":1,)"
                                       R"("skipped":1,"reused":4,"cancelled":false})");
  // A file whose time changed is read again.
  fs::last_write_time(root / "notes.txt", fs::last_write_time(root / "notes.txt") + std::chrono::hours(1));
  const Ran third = zelv_cmd("scan_folder", request, data);
  EXPECT_NE(third.answer.find(R"("reused":3,)"), std::string::npos) << third.answer;
}

// The library asked for as soon as a scan answered lists that scan's sounds, however busy the
// workers are.
TEST(ScanFolderCommand, TheLibraryListsAScanAsSoonAsItAnswers) {
  QUOR_NEED_TOOLS("sox");
  quor_core::temp_dir::TempDir dir{"scan-cmd"};
  const fs::path root = fs::canonical(dir.path()) / "Session";
  fs::create_directories(root);
  for (const char* name : {"kick.wav", "snare.wav"})
    ASSERT_TRUE(quor_core::tools::run("sox", {"-n", "-r", "44100", "-b", "16", (root / name).string(),
                                              "synth", "0.2", "sine", "200"})
                    .ok());
  AppState state;
  player::PlayerState player;
  auto pool = quor_core::workers::Pool::start(1);
  ASSERT_TRUE(pool);
  // The one worker is kept busy until the library has answered.
  testing::HeldWorker busy(**pool);
  ASSERT_TRUE(busy.posted());
  AppHandle app{state, player, **pool, dir.path() / "data"};
  auto run = [&](Answer (*body)(Call&), const std::string& json) {
    Call c(app, "command", *quor_core::json::parse_value(json), std::make_shared<testing::RecordingReply>());
    return body(c);
  };
  auto scanned = run(&scan_folder, R"({"root":")" + root.string() + R"("})");
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_NE(scanned->find(R"("audio":2,)"), std::string::npos) << *scanned;
  auto listed = run(&library_index, "{}");
  ASSERT_TRUE(listed) << listed.error();
  auto entries = quor_core::json::parse_value(*listed);
  ASSERT_TRUE(entries && entries->array());
  EXPECT_EQ(entries->array()->size(), 2u) << *listed;
}

TEST(ScanFolderCommand, RefusedForAPathNotTextOrBesideAnotherScanOrAMove) {
  quor_core::temp_dir::TempDir dir{"scan-cmd"};
  AppState state;
  player::PlayerState player;
  auto pool = quor_core::workers::Pool::start(1);
  ASSERT_TRUE(pool);
  AppHandle app{state, player, **pool, dir.path() / "data"};
  auto call = [&](const std::string& json) {
    auto reply = std::make_shared<testing::RecordingReply>();
    Call c(app, "scan_folder", *quor_core::json::parse_value(json), reply);
    return scan_folder(c);
  };
  const std::string here = R"({"root":")" + fs::canonical(dir.path()).string() + R"("})";
  // A link with a plain name that leads to a folder whose name isn't UTF-8.
  fs::create_directories(dir.path() / "Take\xFF");
  fs::create_directory_symlink(dir.path() / "Take\xFF", dir.path() / "Take");
  const std::string not_text = R"({"root":")" + (fs::canonical(dir.path()) / "Take").string() + R"("})";
  struct Case {
    std::string json;
    bool scanning;
    bool moving;
    std::string_view error;
  } cases[] = {
      {R"({"root":"Music/take"})", false, false, kNotFullPath},
      {here, true, false, kScanRunning},
      {here, false, true, kMovingFiles},
      {not_text, false, false, kFolderNotText},
  };
  for (const Case& c : cases) {
    state.scanning = c.scanning;
    state.moving = c.moving;
    auto answer = call(c.json);
    ASSERT_FALSE(answer) << c.json;
    EXPECT_EQ(answer.error(), c.error);
    // A refused scan leaves the flags as they were: a running scan keeps its own.
    EXPECT_EQ(state.scanning.load(), c.scanning);
  }
  state.scanning = false;
  state.moving = false;
  EXPECT_TRUE(call(R"({"root":")" + fs::canonical(dir.path()).string() + R"(","terms":null})"));
  EXPECT_FALSE(state.scanning.load());
  // The scan's cache save runs on the pool after the answer: let it finish while the handle and the
  // folder it writes into are still there.
  (**pool).shutdown();
}

}  // namespace
}  // namespace quor_app
