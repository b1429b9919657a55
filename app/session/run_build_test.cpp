// run_build, undo_build, plan_convert and run_convert over a generated, scanned folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/dispatch.hpp"
#include "app/library/folder_scan.hpp"
#include "app/paths.hpp"
#include "app/session/build.hpp"
#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/model/build_undo.hpp"
#include "quor-core/session/run.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;
namespace tools = quor_core::tools;

struct RunBuildApp {
  quor_core::temp_dir::TempDir dir{"run-build"};
  fs::path root = fs::canonical(dir.path()) / "Stems";
  fs::path out = fs::canonical(dir.path()) / "Out";
  AppState state;
  player::PlayerState player;
  std::unique_ptr<quor_core::workers::Pool> pool = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app{state, player, *pool, dir.path() / "data"};
  std::shared_ptr<testing::RecordingReply> last;

  RunBuildApp() {
    fs::create_directories(root);
    fs::create_directories(out);
  }
  Answer call(Answer (*command)(Call&), const std::string& name, const std::string& args) {
    last = std::make_shared<testing::RecordingReply>();
    Call c(app, name, *quor_core::json::parse_value(args), last);
    return command(c);
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out_messages;
    for (const auto& [channel, text] : last->messages) out_messages.push_back(text);
    return out_messages;
  }
  // Two 44.1 kHz 24-bit stems, scanned.
  void make_stems() {
    for (const char* name : {"Kick.wav", "Bass.wav"})
      ASSERT_TRUE(tools::run("sox", {"-n", "-r", "44100", "-b", "24", "-c", "2", (root / name).string(),
                                     "synth", "0.5", "sine", "110"})
                      .ok());
    ASSERT_TRUE(call(scan_folder, "scan_folder", fmt::format(R"({{"root":"{}"}})", root.string())));
  }
  std::string id_of(std::string_view rel) {
    auto assets = assets_for(state, root);
    if (!assets) return "(not scanned)";
    for (const auto& a : *assets)
      if (a.rel_path == rel) return a.id;
    return "(missing)";
  }
  std::string build_args(std::string_view daw) {
    return fmt::format(
        R"({{"root":"{}","request":{{"projectName":"Song","destination":"{}","profile":{{"daw":"{}","format":"i24","numberFiles":true,"sampleRate":48000}},"tracks":[{{"assetId":"{}","name":"Kick","group":"drums"}},{{"assetId":"{}","name":"Bass","group":"bass"}}]}},"onEvent":{{"zelvChannel":7}}}})",
        root.string(), out.string(), daw, id_of("Kick.wav"), id_of("Bass.wav"));
  }
  std::string convert_args() const {
    return fmt::format(
        R"({{"root":"{}","request":{{"destination":"{}","sampleRate":48000,"format":"i24","only":[]}},"onEvent":{{"zelvChannel":3}}}})",
        root.string(), out.string());
  }
};

TEST(RunBuildCommand, BuildsAnotherDawFolderThenUndoesIt) {
  QUOR_NEED_TOOLS("sox", "soxi");
  RunBuildApp t;
  t.make_stems();
  auto answer = t.call(run_build, "run_build", t.build_args("other"));
  ASSERT_TRUE(answer) << answer.error();
  const fs::path folder = t.out / "Song (Zelv Audio)";
  EXPECT_TRUE(
      answer->starts_with(R"({"verified":2,"outDir":")" + folder.string() + R"(","sessionPath":null,)"))
      << *answer;
  EXPECT_FALSE(t.state.build_running.load());
  const auto messages = t.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages.front(), R"({"type":"started","total":2})");
  EXPECT_EQ(messages.back(), R"({"type":"finishing"})");
  EXPECT_EQ(tools::run("soxi", {"-r", (folder / "Audio/01 Kick.wav").string()}).out, "48000\n");
  EXPECT_TRUE(fs::exists(folder / "How to open in another DAW.txt"));

  auto undone = t.call(undo_build, "undo_build", fmt::format(R"({{"outDir":"{}"}})", folder.string()));
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_TRUE(undone->starts_with(R"({"removed":7,"folderKept":false)")) << *undone;
  EXPECT_FALSE(fs::exists(folder));
  fs::create_directories(folder);
  EXPECT_EQ(t.call(undo_build, "undo_build", fmt::format(R"({{"outDir":"{}"}})", folder.string())).error(),
            quor_core::build::kNotMadeByZelv);
}

TEST(RunBuildCommand, ProToolsBuildClearsAStaleStagingFolderAndWritesItsAaf) {
  QUOR_NEED_TOOLS("sox");
  RunBuildApp t;
  t.make_stems();
  // Left by an earlier failed build of the same name in this process.
  const fs::path stale = quor_core::build::staging_for(t.out, "Song (Zelv Audio)");
  fs::create_directories(stale / "Audio Files");
  std::ofstream(stale / "Audio Files/old.wav") << "old";
  auto answer = t.call(run_build, "run_build", t.build_args("proTools"));
  ASSERT_TRUE(answer) << answer.error();
  const fs::path folder = t.out / "Song (Zelv Audio)";
  EXPECT_NE(answer->find(R"("sessionPath":")" + (folder / "Song.aaf").string() + "\""), std::string::npos)
      << *answer;
  EXPECT_TRUE(fs::exists(folder / "Audio Files/01 Kick.wav"));
  EXPECT_FALSE(fs::exists(folder / "Audio Files/old.wav"));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_GT(fs::file_size(folder / "Song.aaf"), 0u);
}

TEST(RunBuildCommand, RefusalsWriteNothing) {
  QUOR_NEED_TOOLS("sox");
  RunBuildApp t;
  t.make_stems();
  // One writer at a time, builds and conversions alike.
  t.state.build_running = true;
  EXPECT_EQ(t.call(run_build, "run_build", t.build_args("other")).error(), "A build is already running.");
  EXPECT_EQ(t.call(run_convert, "run_convert", t.convert_args()).error(),
            "A build or conversion is already running.");
  EXPECT_TRUE(t.state.build_running.load());  // still the other job's
  EXPECT_TRUE(fs::is_empty(t.out));
}

TEST(ConvertCommands, PlanThenConvertWithProgress) {
  QUOR_NEED_TOOLS("sox", "soxi");
  RunBuildApp t;
  t.make_stems();
  auto plan = t.call(plan_convert, "plan_convert", t.convert_args());
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->starts_with(R"({"folderName":")")) << *plan;
  EXPECT_NE(plan->find(R"("converts":2,"copies":0,)"), std::string::npos) << *plan;
  EXPECT_TRUE(fs::is_empty(t.out));

  auto outcome = t.call(run_convert, "run_convert", t.convert_args());
  ASSERT_TRUE(outcome) << outcome.error();
  auto value = quor_core::json::parse_value(*outcome);
  ASSERT_TRUE(value);
  const fs::path folder = *value->find("outDir")->string();
  EXPECT_NE(outcome->find(R"("files":2,"converted":2,"verified":2)"), std::string::npos) << *outcome;
  const auto messages = t.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages.back(), R"({"type":"file","done":2,"total":2,"name":""})");
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) written.push_back(e.path().string());
  ASSERT_EQ(written.size(), 2u);
  for (const auto& file : written) EXPECT_EQ(tools::run("soxi", {"-r", file}).out, "48000\n") << file;
  // Only the new folder is left in the destination.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.out), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quor_app
