/*
 * Checks start-up, shutdown and the sweep of old bundles by what they leave behind. A Recorder
 * fills a SetupServices with lambdas that add one line of text per call, run_setup or run_shutdown
 * runs with it, and the list of lines is compared, which pins the order of the steps as well as
 * their presence. Model files are one-byte files in a temporary folder, since only their existence
 * varies here. The sweep test works on real folders instead and compares the names that remain.
 */
#include "app/shell/setup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_app::shell {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed after it.
struct TempDir {
  // Must stay above `path`: members are initialised in the order they are declared, and `path`
  // reads this one.
  quor_core::temp_dir::TempDir made{"setup"};
  fs::path path = made.path();
};

// Services that record every call; background jobs run at once so the record is complete.
struct Recorder {
  // One line per call, the step's word and then its arguments, split by single spaces. The
  // expected lists below repeat these texts exactly.
  std::vector<std::string> calls;
  // The lambdas hold `this`, so the recorder must outlive the services made from it. `data` is
  // copied into its lambda, so each call of data_dir gives the same folder or the same error.
  SetupServices services(std::expected<fs::path, std::string> data) {
    SetupServices s;
    s.set_tagger_model = [this](const fs::path& p) { calls.push_back("tagger " + p.string()); };
    s.set_beats_model = [this](const fs::path& p) { calls.push_back("beats " + p.string()); };
    s.set_music_model_dir = [this](const fs::path& p) { calls.push_back("music " + p.string()); };
    s.set_join_judge_dir = [this](const fs::path& p) { calls.push_back("joins " + p.string()); };
    s.warm_models_fingerprint = [this] { calls.push_back("fingerprint"); };
    s.data_dir = [data] { return data; };
    s.start_session = [this](const fs::path& d, std::string_view v) {
      calls.push_back("start " + d.string() + " " + std::string(v));
    };
    s.end_session = [this](const fs::path& d) { calls.push_back("end " + d.string()); };
    s.install_failure_hook = [this](const fs::path& d) { calls.push_back("hook " + d.string()); };
    // Answers that there is no bundle; the expected lists show that the run still goes on to the
    // reports after it.
    s.app_bundle = [this]() -> std::optional<fs::path> {
      calls.push_back("bundle");
      return std::nullopt;
    };
    s.send_queued_reports = [this](const fs::path& d) { calls.push_back("reports " + d.string()); };
    s.note_opened_document = [this](std::string_view p) { calls.push_back("open " + std::string(p)); };
    // Notes the spawn before running the job, so a job's own line comes right after it: "spawn",
    // "fingerprint". A real thread would make that place uncertain and would write to `calls`
    // beside the test.
    s.spawn = [this](std::function<void()> job) {
      calls.push_back("spawn");
      job();
    };
    return s;
  }
};

// The stream is a temporary, so the file is written and closed by the end of the statement, before
// any step looks for it.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(RunSetup, RunsEveryStepInOrder) {
  TempDir res;
  for (auto f : {"tagger.onnx", "beats.onnx", "music.onnx", "joins.onnx"}) touch(res.path / "models" / f);
  Recorder r;
  // The flag in the middle shows that arguments are handed on as they come, in order, without
  // being sorted into documents and options.
  std::vector<std::string> args{"a.zelvcheck", "--flag", "b.zelvspec"};
  run_setup(r.services(fs::path("/data")), res.path, args);
  const std::string m = (res.path / "models").string();
  // The tagger and beats steps get the file itself, the music and joins steps the folder around
  // it. The version is spelled out here, so a new app_version needs this text changed too.
  EXPECT_EQ(r.calls, (std::vector<std::string>{
                         "tagger " + m + "/tagger.onnx", "beats " + m + "/beats.onnx", "music " + m,
                         "joins " + m, "spawn", "fingerprint", "start /data 0.1.0", "hook /data", "bundle",
                         "spawn", "reports /data", "open a.zelvcheck", "open --flag", "open b.zelvspec"}));
}

TEST(RunSetup, MissingModelsStayUnset) {
  TempDir res;
  Recorder r;
  run_setup(r.services(fs::path("/data")), res.path, {});  // no "models" folder at all
  // The model steps come before the first spawn, so a spawn in front proves that none of them ran.
  EXPECT_EQ(r.calls.front(), "spawn");

  touch(res.path / "models" / "tagger.onnx");  // "models" without "music.onnx" nor beats
  // Emptied between runs, so that the positions checked below count from the start of the latest
  // run.
  r.calls.clear();
  run_setup(r.services(fs::path("/data")), res.path, {});
  EXPECT_EQ(r.calls.front(), "tagger " + (res.path / "models" / "tagger.onnx").string());
  // A spawn straight after the tagger shows that the existing folder alone sets neither the music
  // model nor the join judge.
  EXPECT_EQ(r.calls[1], "spawn");

  // The join judge needs no music model: its own network names the folder.
  touch(res.path / "models" / "joins.onnx");
  r.calls.clear();
  run_setup(r.services(fs::path("/data")), res.path, {});
  EXPECT_EQ(r.calls[1], "joins " + (res.path / "models").string());
  EXPECT_EQ(r.calls[2], "spawn");
}

TEST(RunSetup, NoDataFolderSkipsReportsButStillNotesDocuments) {
  TempDir res;
  Recorder r;
  std::vector<std::string> args{"x.zelvcheck"};
  run_setup(r.services(std::unexpected(std::string("no home"))), res.path, args);
  // Without a data folder the session, the failure hook, the bundle lookup and the reports all
  // drop out, along with the second spawn.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"spawn", "fingerprint", "open x.zelvcheck"}));
  r.calls.clear();
  run_shutdown(r.services(std::unexpected(std::string("no home"))));
  EXPECT_TRUE(r.calls.empty());
  // The same recorder with a usable folder does record the end, so the empty list above comes from
  // the missing folder.
  run_shutdown(r.services(fs::path("/data")));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"end /data"}));
}

// A subsystem that plugs nothing into a step leaves only that step out: calling an empty member
// would throw, and the other steps still run in their order.
TEST(RunSetup, EmptyServicesAreSkipped) {
  TempDir res;
  // There is no joins.onnx here, so none of the lists below has a "joins" line.
  for (auto f : {"tagger.onnx", "beats.onnx", "music.onnx"}) touch(res.path / "models" / f);
  const std::string m = (res.path / "models").string();
  const std::string tagger = "tagger " + m + "/tagger.onnx";
  const std::string beats = "beats " + m + "/beats.onnx";
  const std::string music = "music " + m;
  const std::string start = "start /data " + std::string(app_version);
  // `left_empty` only names the case in a failure message; `clear` empties that member and `calls`
  // is what must remain.
  struct Case {
    const char* left_empty;
    void (*clear)(SetupServices&);
    std::vector<std::string> calls;
  };
  // A step with a job of its own takes its spawn along: without warm_models_fingerprint, `start`
  // follows the music line directly. Emptying data_dir removes everything from the session start
  // to the reports, as with a folder that can't be found.
  const Case cases[] = {
      {"set_tagger_model",
       [](SetupServices& s) { s.set_tagger_model = nullptr; },
       {beats, music, "spawn", "fingerprint", start, "hook /data", "bundle", "spawn", "reports /data",
        "open a.zelvcheck"}},
      {"set_beats_model",
       [](SetupServices& s) { s.set_beats_model = nullptr; },
       {tagger, music, "spawn", "fingerprint", start, "hook /data", "bundle", "spawn", "reports /data",
        "open a.zelvcheck"}},
      {"set_music_model_dir",
       [](SetupServices& s) { s.set_music_model_dir = nullptr; },
       {tagger, beats, "spawn", "fingerprint", start, "hook /data", "bundle", "spawn", "reports /data",
        "open a.zelvcheck"}},
      {"warm_models_fingerprint",
       [](SetupServices& s) { s.warm_models_fingerprint = nullptr; },
       {tagger, beats, music, start, "hook /data", "bundle", "spawn", "reports /data", "open a.zelvcheck"}},
      {"data_dir",
       [](SetupServices& s) { s.data_dir = nullptr; },
       {tagger, beats, music, "spawn", "fingerprint", "open a.zelvcheck"}},
      {"start_session",
       [](SetupServices& s) { s.start_session = nullptr; },
       {tagger, beats, music, "spawn", "fingerprint", "hook /data", "bundle", "spawn", "reports /data",
        "open a.zelvcheck"}},
      {"install_failure_hook",
       [](SetupServices& s) { s.install_failure_hook = nullptr; },
       {tagger, beats, music, "spawn", "fingerprint", start, "bundle", "spawn", "reports /data",
        "open a.zelvcheck"}},
      {"app_bundle",
       [](SetupServices& s) { s.app_bundle = nullptr; },
       {tagger, beats, music, "spawn", "fingerprint", start, "hook /data", "spawn", "reports /data",
        "open a.zelvcheck"}},
      {"send_queued_reports",
       [](SetupServices& s) { s.send_queued_reports = nullptr; },
       {tagger, beats, music, "spawn", "fingerprint", start, "hook /data", "bundle", "open a.zelvcheck"}},
      {"note_opened_document",
       [](SetupServices& s) { s.note_opened_document = nullptr; },
       {tagger, beats, music, "spawn", "fingerprint", start, "hook /data", "bundle", "spawn",
        "reports /data"}},
  };
  const std::vector<std::string> args{"a.zelvcheck"};
  for (const Case& c : cases) {
    // A new recorder for each case, so that lines of one case can't show up in the next.
    Recorder r;
    SetupServices services = r.services(fs::path("/data"));
    c.clear(services);
    EXPECT_NO_THROW(run_setup(services, res.path, args)) << c.left_empty;
    EXPECT_EQ(r.calls, c.calls) << c.left_empty;
  }

  // The unary plus turns each lambda into a plain function pointer. Two lambdas have two different
  // types, and the list could not be deduced from them otherwise.
  for (auto clear : {+[](SetupServices& s) { s.end_session = nullptr; },
                     +[](SetupServices& s) { s.data_dir = nullptr; }}) {
    Recorder r;
    SetupServices services = r.services(fs::path("/data"));
    clear(services);
    EXPECT_NO_THROW(run_shutdown(services));
    EXPECT_TRUE(r.calls.empty());
  }

  // Nothing plugged in at all: every step is left out, even with models and documents to hand.
  EXPECT_NO_THROW(run_setup(SetupServices{}, res.path, args));
  EXPECT_NO_THROW(run_shutdown(SetupServices{}));
}

TEST(SweepOldBundles, DeletesOnlyLeftoverBundles) {
  TempDir dir;
  const fs::path bundle = dir.path / "Zelv Audio.app";
  fs::create_directories(bundle);
  // The second name has nothing between "old-" and ".app", and still counts as a leftover.
  const std::set<std::string> doomed{".Zelv Audio.old-1234.app", ".Zelv Audio.old-.app"};
  const std::set<std::string> kept{
      ".Zelv Audio.old-1234.zip",  // another ending
      "Zelv Audio.old-1234.app",   // no leading dot
      ".Zelv Audio.old-",          // the prefix alone
      "Zelv Audio.app",
  };
  // The file two levels down makes each leftover a folder with contents, so removing it has to be
  // recursive.
  for (const auto& n : doomed) touch(dir.path / n / "Contents" / "Info.plist");
  // These are folders like the real leftovers, so it is the name alone that spares them.
  for (const auto& n : kept) fs::create_directories(dir.path / n);
  // A link named like a leftover is removed itself; what it points to stays.
  fs::create_directories(dir.path / "target");
  touch(dir.path / "target" / "keep.txt");
  fs::create_directory_symlink(dir.path / "target", dir.path / ".Zelv Audio.old-link.app");

  sweep_old_bundles(bundle);

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path)) left.insert(e.path().filename().string());
  std::set<std::string> expected = kept;
  expected.insert("target");
  // Comparing the whole listing catches a leftover that stayed as well as a neighbour that was
  // wrongly removed.
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(dir.path / "target" / "keep.txt"));
  sweep_old_bundles("no-parent");  // nothing to list: nothing happens
}

}  // namespace
}  // namespace quor_app::shell
