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
  quor_core::temp_dir::TempDir made{"setup"};
  fs::path path = made.path();
};

// Services that record every call; background jobs run at once so the record is complete.
struct Recorder {
  std::vector<std::string> calls;
  SetupServices services(std::expected<fs::path, std::string> data) {
    SetupServices s;
    s.set_tagger_model = [this](const fs::path& p) { calls.push_back("tagger " + p.string()); };
    s.set_beats_model = [this](const fs::path& p) { calls.push_back("beats " + p.string()); };
    s.set_music_model_dir = [this](const fs::path& p) { calls.push_back("music " + p.string()); };
    s.warm_models_fingerprint = [this] { calls.push_back("fingerprint"); };
    s.data_dir = [data] { return data; };
    s.start_session = [this](const fs::path& d, std::string_view v) {
      calls.push_back("start " + d.string() + " " + std::string(v));
    };
    s.end_session = [this](const fs::path& d) { calls.push_back("end " + d.string()); };
    s.install_failure_hook = [this](const fs::path& d) { calls.push_back("hook " + d.string()); };
    s.app_bundle = [this]() -> std::optional<fs::path> {
      calls.push_back("bundle");
      return std::nullopt;
    };
    s.send_queued_reports = [this](const fs::path& d) { calls.push_back("reports " + d.string()); };
    s.note_opened_document = [this](std::string_view p) { calls.push_back("open " + std::string(p)); };
    s.spawn = [this](std::function<void()> job) {
      calls.push_back("spawn");
      job();
    };
    return s;
  }
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(RunSetup, RunsEveryStepInOrder) {
  TempDir res;
  for (auto f : {"tagger.onnx", "beats.onnx", "music.onnx"}) touch(res.path / "models" / f);
  Recorder r;
  std::vector<std::string> args{"a.zelvcheck", "--flag", "b.zelvspec"};
  run_setup(r.services(fs::path("/data")), res.path, args);
  const std::string m = (res.path / "models").string();
  EXPECT_EQ(r.calls, (std::vector<std::string>{"tagger " + m + "/tagger.onnx", "beats " + m + "/beats.onnx",
                                               "music " + m, "spawn", "fingerprint", "start /data 0.1.0",
                                               "hook /data", "bundle", "spawn", "reports /data",
                                               "open a.zelvcheck", "open --flag", "open b.zelvspec"}));
}

TEST(RunSetup, MissingModelsStayUnset) {
  TempDir res;
  Recorder r;
  run_setup(r.services(fs::path("/data")), res.path, {});  // no "models" folder at all
  EXPECT_EQ(r.calls.front(), "spawn");

  touch(res.path / "models" / "tagger.onnx");  // "models" without "music.onnx" nor beats
  r.calls.clear();
  run_setup(r.services(fs::path("/data")), res.path, {});
  EXPECT_EQ(r.calls.front(), "tagger " + (res.path / "models" / "tagger.onnx").string());
  EXPECT_EQ(r.calls[1], "spawn");
}

TEST(RunSetup, NoDataFolderSkipsReportsButStillNotesDocuments) {
  TempDir res;
  Recorder r;
  std::vector<std::string> args{"x.zelvcheck"};
  run_setup(r.services(std::unexpected(std::string("no home"))), res.path, args);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"spawn", "fingerprint", "open x.zelvcheck"}));
  r.calls.clear();
  run_shutdown(r.services(std::unexpected(std::string("no home"))));
  EXPECT_TRUE(r.calls.empty());
  run_shutdown(r.services(fs::path("/data")));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"end /data"}));
}

TEST(RunSetup, EmptyServicesAreSkipped) {
  TempDir res;
  touch(res.path / "models" / "music.onnx");
  run_setup(SetupServices{}, res.path, std::vector<std::string>{"a.zelvcheck"});
  run_shutdown(SetupServices{});
}

TEST(SweepOldBundles, DeletesOnlyLeftoverBundles) {
  TempDir dir;
  const fs::path bundle = dir.path / "Zelv Audio.app";
  fs::create_directories(bundle);
  const std::set<std::string> doomed{".Zelv Audio.old-1234.app", ".Zelv Audio.old-.app"};
  const std::set<std::string> kept{
      ".Zelv Audio.old-1234.zip",  // another ending
      "Zelv Audio.old-1234.app",   // no leading dot
      ".Zelv Audio.old-",          // the prefix alone
      "Zelv Audio.app",
  };
  for (const auto& n : doomed) touch(dir.path / n / "Contents" / "Info.plist");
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
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(dir.path / "target" / "keep.txt"));
  sweep_old_bundles("no-parent");  // nothing to list: nothing happens
}

}  // namespace
}  // namespace quor_app::shell
