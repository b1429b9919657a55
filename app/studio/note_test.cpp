/*
 * Records notes in a temporary data folder, first where it can be made and then where it can't,
 * and reads the log back to compare the fields. A table of answers then checks how `with_note`
 * joins the sentence to a command's JSON.
 */
#include "app/studio/note.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/studio/audit_log.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

TEST(StudioNote, AppendsAnEntryOrSaysWhyNot) {
  quor_core::temp_dir::TempDir tmp("note");
  AppState state;
  player::PlayerState player;
  auto pool = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app{state, player, *pool, tmp.path() / "data"};
  // \xE9 on its own is not valid UTF-8, so the entry must hold U+FFFD instead, whose UTF-8 bytes
  // are EF BF BD.
  EXPECT_EQ(
      studio::note_with(app, quor_core::audit::Action::Cutdowns, fs::path(std::string("/Music/caf\xE9")),
                        "3 cutdowns made", 3, fs::path("/Music/out"), {"60s", "30s"}),
      std::nullopt);
  // The test never makes the `data` folder, so a readable log also shows that recording creates
  // it.
  auto trail = quor_core::audit::read_log(*studio::log_path(app)).value();
  ASSERT_EQ(trail.size(), 1u);
  EXPECT_EQ(trail[0].folder, "/Music/caf\xEF\xBF\xBD");
  EXPECT_EQ(trail[0].output, "/Music/out");
  EXPECT_EQ(trail[0].files, 3u);
  EXPECT_EQ(trail[0].details, (std::vector<std::string>{"60s", "30s"}));
  EXPECT_EQ(trail[0].by, app.by);
  // A lower bound in September 2020: a correctly set clock passes, while an unset stamp of 0
  // fails.
  EXPECT_GT(trail[0].at_unix, 1600000000);

  // A data folder that can't be made: nothing is written, and the sentence says where and why.
  std::ofstream(tmp.path() / "file") << "x";
  // `file` is a regular file, so no folder can be created beneath it.
  app.data_dir = tmp.path() / "file" / "data";
  auto missed = studio::note(app, quor_core::audit::Action::Tidy, "/Music", "tidied", 1, std::nullopt);
  ASSERT_TRUE(missed);
  // Compares only the start, up to the path of `file`, which leaves the system's wording of the
  // cause open.
  EXPECT_TRUE(
      missed->starts_with("Zelv couldn't add this to its audit trail (" + (tmp.path() / "file").native()))
      << *missed;
  EXPECT_FALSE(fs::exists(tmp.path() / "file" / "data"));
}

TEST(StudioNote, TheAnswerSaysWhenTheNoteMissedTheLog) {
  using Missed = std::optional<std::string>;
  // Serves as both input and expected value, since a failure must come back untouched.
  const Answer failed = std::unexpected(std::string("The check stopped."));
  struct Case {
    Answer answer;
    Missed missed;
    Answer expected;
  } cases[] = {
      {R"({"a":1})", std::nullopt, R"({"a":1})"},
      {R"({"a":1})", "Not in the log.", R"({"a":1,"auditNote":"Not in the log."})"},
      {"{}", "Say \"why\".", R"({"auditNote":"Say \"why\"."})"},
      {"null", std::nullopt, "null"},
      // No place in these answers for a line: what the work made is still answered.
      {"null", "Not in the log.", "null"},
      {R"(["/a","/b"])", "Not in the log.", R"(["/a","/b"])"},
      // The command's own failure comes first.
      {failed, "Not in the log.", failed},
  };
  // Whole answers are compared, so the error text counts as well as the JSON.
  for (const Case& c : cases) EXPECT_EQ(studio::with_note(c.answer, c.missed), c.expected);
}

}  // namespace
}  // namespace quor_app
