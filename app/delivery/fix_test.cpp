// fix_plan through the real zelv-cmd: the plan of a failing delivery, a specification file in
// place of the report's, and every path checked before any planning; nothing is ever written.
#include "app/delivery/fix.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/delivery/test_cmd.hpp"
#include "quor-core/delivery/fix/plan.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::delivery {
namespace {

namespace fs = std::filesystem;
using testing::as_json;
using testing::CmdRun;
using testing::kMasters;

// Builds the arguments of fix_plan from a report, the options a test has set and any further
// members.
class FixPlanCommand : public testing::CommandFolder {
 protected:
  // `extra` follows the options object and has to begin with a comma. With both strings empty the
  // result is {"report":...,"options":{}}.
  std::string plan_args(const quor_core::delivery::DeliveryReport& report, const std::string& extra = {}) {
    return fmt::format(R"({{"report":{},"options":{{{}}}{}}})", *quor_core::json::write(report), options_,
                       extra);
  }
  // Holds the inside of the options object without its braces, and stays set between runs until a
  // test changes it.
  std::string options_;
};

TEST_F(FixPlanCommand, AnswersThePlanAndWritesNothing) {
  wav("Song.wav", 44100);
  const auto report = check(kMasters);
  // The count is taken after the check and compared after planning, so the test doesn't depend on
  // how many entries the check makes.
  const auto noted = audit().size();  // the check's own entry
  auto r = run("fix_plan", plan_args(report));
  ASSERT_EQ(r.status, 0) << r.err;
  auto plan = quor_core::json::read_text<quor_core::delivery::fix::FixPlan>(r.out);
  ASSERT_TRUE(plan) << r.out;
  EXPECT_EQ(plan->folder_name, "Delivery (fixed)");
  EXPECT_EQ(plan->out_dir, dir / "Delivery (fixed)");
  ASSERT_EQ(plan->files.size(), 1u);
  ASSERT_TRUE(plan->files[0].convert);
  // The song is at 44100 Hz and the masters specification asks for 48000, so the plan's one file
  // carries a conversion to that rate.
  EXPECT_EQ(plan->files[0].convert->first, 48000u);
  EXPECT_FALSE(fs::exists(dir / "Delivery (fixed)"));
  EXPECT_EQ(audit().size(), noted);

  // A specification file given by path replaces the report's: 44.1 kHz now passes.
  std::ofstream(dir / "cd.zelvspec")
      << R"({"zelvspec":1,"name":"CD","revision":1,"audio":{"sampleRates":[44100],"bitDepths":[],"formats":[],"channels":[]}})";
  // The stream above is a temporary that closes at the end of its statement, so the specification
  // is complete on disk before the command reads it.
  r = run("fix_plan", plan_args(report, fmt::format(R"(,"specPath":{})", as_json(dir / "cd.zelvspec"))));
  ASSERT_EQ(r.status, 0) << r.err;
  plan = quor_core::json::read_text<quor_core::delivery::fix::FixPlan>(r.out);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->spec_name, "CD");
  // The report still holds the old failure at 44100 Hz. No conversion is planned, which shows that
  // planning goes by the replaced specification and not by the report's earlier results.
  EXPECT_FALSE(plan->files[0].convert);
}

TEST_F(FixPlanCommand, RefusesBadPathsBeforePlanning) {
  wav("Song.wav", 44100);
  auto report = check(kMasters);
  const std::string not_found =
      "That folder or file can't be found. It may have been moved or the drive disconnected.\n";

  // A destination has to exist already: it is the folder the copy goes into, and it isn't created
  // on request.
  options_ = fmt::format(R"("destination":{})", as_json(dir / "Gone"));
  auto r = run("fix_plan", plan_args(report));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, not_found);

  options_ = R"("destination":"relative/place")";
  r = run("fix_plan", plan_args(report));
  EXPECT_EQ(r.err, "That location isn't a full path Zelv can open.\n");

  // With the destination cleared, the missing specification is the only bad path left, so the
  // sentence can only be about that.
  options_.clear();
  r = run("fix_plan", plan_args(report, fmt::format(R"(,"specPath":{})", as_json(dir / "missing.zelvspec"))));
  EXPECT_EQ(r.err, not_found);

  // A report sent back with a path leading out of the delivery is refused as a whole.
  report.files[0].rel_path = "../../etc/passwd";
  // fix_inputs checks the root, the destination and the specification but not the files' relative
  // paths, so this refusal has to come from elsewhere in the command.
  r = run("fix_plan", plan_args(report));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The report names a file outside the delivery: check the delivery again.\n");
  EXPECT_FALSE(fs::exists(dir / "Delivery (fixed)"));
}

// Adds the second half of the exchange: a plan obtained from fix_plan is sent back with the same
// report and options.
class FixRunCommand : public FixPlanCommand {
 protected:
  // The plan as fix_plan answers it, and fix_run given it back.
  std::string plan_text(const quor_core::delivery::DeliveryReport& report) {
    auto r = run("fix_plan", plan_args(report));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The plan is pasted in as raw JSON, so a test can send one that is altered or incomplete.
  // offsetMins is left out, which makes fix_run use 0.
  CmdRun fix_run(const quor_core::delivery::DeliveryReport& report, const std::string& plan) {
    return run("fix_run",
               plan_args(report, fmt::format(R"(,"plan":{},"onEvent":{{"zelvChannel":1}})", plan)));
  }
};

TEST_F(FixRunCommand, MakesTheCopyRecordsItAndUndoRemovesIt) {
  wav("Song.wav", 44100);
  const auto report = check(kMasters);
  const auto plan = plan_text(report);
  // Counted after the preview, so the single entry expected later belongs to fix_run alone.
  const auto before = audit().size();
  auto r = fix_run(report, plan);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      r.out.starts_with(fmt::format(R"({{"outDir":{},"report":{{)", as_json(dir / "Delivery (fixed)"))))
      << r.out.substr(0, 200);
  // The report inside the outcome can be long, so only the members after it are compared. rfind
  // finds the last "stillFailing"; if there were none, substr would throw and fail the test.
  const auto tail = r.out.substr(r.out.rfind(R"(,"stillFailing":)"));
  EXPECT_TRUE(tail.starts_with(R"(,"stillFailing":[],"written":1,"receipt":)")) << tail;
  // Accepts the output with or without a closing newline.
  EXPECT_TRUE(tail.ends_with(R"(,"bext":0})") || tail.ends_with(R"(,"bext":0})"
                                                                "\n"))
      << tail;
  auto entries = audit();
  ASSERT_EQ(entries.size(), before + 1);
  EXPECT_EQ(entries.back().summary,
            "Made a fixed copy against Library masters (revision 3): Ready to send: every rule passed.");
  EXPECT_TRUE(fs::exists(dir / "Delivery (fixed)/Song.wav"));

  // The same plan is sent a second time although "Delivery (fixed)" is now taken. The new copy
  // gets the next free name, and the first stays for the undo below.
  r = fix_run(report, plan);
  ASSERT_EQ(r.status, 0) << "an unchanged delivery may be fixed again, beside the first copy";
  EXPECT_TRUE(fs::exists(dir / "Delivery (fixed) 2"));

  // The song, its record, the receipt and its text copy: everything the manifest lists.
  r = run("fix_undo", fmt::format(R"({{"folder":{}}})", as_json(dir / "Delivery (fixed)")));
  ASSERT_EQ(r.status, 0) << r.err;
  // Cutting after the first closing brace compares the answer's object alone, whatever follows it.
  // The object is flat, so that brace is its end.
  EXPECT_EQ(r.out.substr(0, r.out.find('}') + 1), R"({"removed":4,"folderKept":false})");
  EXPECT_FALSE(fs::exists(dir / "Delivery (fixed)"));
  EXPECT_EQ(audit().back().summary, "Removed the fixed copy (4 files)");

  // A folder that was never a fixed copy is refused and nothing is recorded.
  const auto noted = audit().size();
  // The original delivery is the folder that matters most here: an undo aimed at it must leave the
  // song where it is.
  r = run("fix_undo", fmt::format(R"({{"folder":{}}})", as_json(root)));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "This folder isn't a fixed copy Zelv made, so it won't be changed.\n");
  EXPECT_EQ(audit().size(), noted);
  EXPECT_TRUE(fs::exists(root / "Song.wav"));
}

TEST_F(FixRunCommand, RefusesAChangedPreviewAndAnIncompletePlan) {
  wav("Song.wav", 44100);
  const auto report = check(kMasters);
  auto plan = quor_core::json::read_text<quor_core::delivery::fix::FixPlan>(plan_text(report));
  ASSERT_TRUE(plan);
  // One changed output name is enough for a refusal, because fix_run plans again and compares; the
  // plan sent back is not simply carried out.
  plan->files[0].out = "Elsewhere.wav";
  auto r = fix_run(report, *quor_core::json::write(*plan));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The delivery changed since the preview: preview again, then make it pass.\n");

  // This plan lacks members that a real one has, so it is refused too. The test asks only that
  // some sentence is shown, not which one.
  r = fix_run(report, R"({"files":[]})");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
  // The exact count would also reveal a staging folder or a half-made copy left by either refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4)
      << "the delivery, the data folder and the command's two logs only";
}
}  // namespace
}  // namespace quor_app::delivery
