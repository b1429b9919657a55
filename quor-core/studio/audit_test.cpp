/*
 * Pins the text form of the audit log and of action names. Entries go through to_line and
 * read_lines, so what is written, what is accepted and what is dropped are checked against literal
 * JSON. Action names are tried by themselves and inside JSON lists, where the exact error messages
 * count too.
 */
#include "quor-core/studio/audit.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor-core/json/record.hpp"

namespace quor_core::audit {
namespace {

// The whole line is compared, so key order, the explicit null for an absent output and the closing
// newline are part of the format.
TEST(AuditLog, WritesOneCompactLineWithEveryKey) {
  AuditEntry e{1700000000, Action::Build,   "/Out/Song", "Built a session", std::nullopt, 2, {},
               "",         EntrySource::Log};
  EXPECT_EQ(
      to_line(e),
      "{\"atUnix\":1700000000,\"action\":\"build\",\"folder\":\"/Out/Song\",\"summary\":\"Built a session\","
      "\"output\":null,\"files\":2,\"details\":[],\"by\":\"\",\"source\":\"log\"}\n");
  // 250 details go in and kMaxDetails come back; the test doesn't say whether the writer or the
  // reader cuts them.
  e.details.assign(250, "d");
  const auto back = read_lines(to_line(e));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].details.size(), kMaxDetails);
}

TEST(AuditLog, ReadsGoodLinesAndSkipsTheRest) {
  // Two lines survive: the first and the array. An unknown source, a missing summary, a second
  // value after the object, a repeated key and a cut-off end each cost their own line but not the
  // others.
  const std::string text =
      "{\"atUnix\":-5,\"action\":\"tidy_undo\",\"folder\":\"/a\",\"summary\":\"s\"}\n"
      "\n   \n"
      "{\"atUnix\":1,\"action\":\"build\",\"folder\":\"/a\",\"summary\":\"s\",\"source\":\"elsewhere\"}\n"
      "{\"atUnix\":1,\"action\":\"build\",\"folder\":\"/a\"}\n"
      "{\"atUnix\":1,\"action\":\"build\",\"folder\":\"/a\",\"summary\":\"s\"}{\"atUnix\":2}\n"
      "{\"atUnix\":1,\"atUnix\":1,\"action\":\"build\",\"folder\":\"/a\",\"summary\":\"s\"}\n"
      "  [2,{\"organise\":null},\"/b\",\"t\",\"out\",3,[\"x\"],\"me\",\"folder\"]  \n"
      "{\"atUnix\":1,\"action\":\"build\",\"folder\":\"/a\",\"summ";
  const auto entries = read_lines(text);
  ASSERT_EQ(entries.size(), 2u);
  // An unknown action is kept as Other, and absent keys fall back to defaults.
  EXPECT_EQ(entries[0],
            (AuditEntry{-5, Action::Other, "/a", "s", std::nullopt, 0, {}, "", EntrySource::Log}));
  // Array items are taken by position, in the key order to_line writes.
  EXPECT_EQ(entries[1],
            (AuditEntry{2, Action::Organise, "/b", "t", "out", 3, {"x"}, "me", EntrySource::Folder}));
  EXPECT_NE(to_line(entries[0]).find("\"action\":\"other\""), std::string::npos);
  EXPECT_TRUE(read_lines("").empty());
}

TEST(AuditAction, NamesOutsideTheTwentyReadAsOther) {
  for (std::string_view name : {"Build", "tidy_undo", "other", ""})
    EXPECT_EQ(action_from_name(name), Action::Other);
  EXPECT_EQ(action_from_name("trackDetails"), Action::TrackDetails);
  EXPECT_EQ(action_name(Action::MakeItPassUndo), "makeItPassUndo");

  auto list =
      json::read_value<std::vector<Action>>(*json::parse_value(R"(["build","nope",{"cutdowns":null}])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Action>{Action::Build, Action::Other, Action::Cutdowns}));
  struct Case {
    std::string_view text, error;
  };
  const Case bad[] = {
      {R"("build")", "invalid type: string \"build\", expected a sequence"},
      {R"([{"build":1}])", "invalid type: integer `1`, expected unit"},
      {R"([{"build":null,"tidy":null}])", "invalid value: map, expected map with a single key"},
      {R"([3])", "invalid type: integer `3`, expected string or map"},
  };
  for (const Case& c : bad) {
    auto read = json::read_value<std::vector<Action>>(*json::parse_value(c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.error);
  }
  // An unknown name passes in map form too, but a value other than null fails even for a known
  // name.
  auto from_text = json::read_text<Action>(R"({"whatever": null})");
  ASSERT_TRUE(from_text);
  EXPECT_EQ(*from_text, Action::Other);
  EXPECT_FALSE(json::read_text<Action>(R"({"build": 2})"));
}

}  // namespace
}  // namespace quor_core::audit
