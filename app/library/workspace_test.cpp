// The workspace commands answered here: the waveform of a file in an opened folder.
#include "app/library/workspace.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/paths.hpp"
#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

class WorkspaceTest : public ::testing::Test {
 protected:
  quor_core::temp_dir::TempDir made_{"workspace"};
  const fs::path dir_ = fs::canonical(made_.path());
  AppState state_;
  player::PlayerState player_;
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app_{state_, player_, *pool_, dir_ / "data"};

  Answer run(Answer (*body)(Call&), const std::string& json) {
    Call call(app_, "audio_waveform", *quor_core::json::parse_value(json),
              std::make_shared<testing::RecordingReply>());
    return body(call);
  }
  static std::size_t points_in(const std::string& answer) {
    const auto mins = answer.find("\"mins\":[");
    const auto end = answer.find(']', mins);
    const std::string list = answer.substr(mins + 8, end - mins - 8);
    return list.empty() ? 0 : std::count(list.begin(), list.end(), ',') + 1;
  }
};

TEST_F(WorkspaceTest, WaveformOnlyOfFilesInOpenedFolders) {
  QUOR_NEED_TOOLS("sox");
  // 30 s at 44.1 kHz: enough 256-frame stretches for the largest overview.
  fs::create_directories(dir_ / "open");
  const fs::path wav = dir_ / "open" / "tone.wav";
  ASSERT_TRUE(quor_core::tools::run(
                  "sox", {"-n", "-r", "44100", "-b", "16", wav.string(), "synth", "30", "sine", "440"})
                  .ok());
  std::ofstream(dir_ / "open" / "notes.txt") << "not audio at all, just words in a file";
  const std::string path_arg = R"({"path":")" + wav.string() + "\"";

  auto refused = run(&audio_waveform, path_arg + "}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNotOpenedFolder);

  allow_playback(player_, dir_ / "open");
  struct Case {
    std::string points;
    std::size_t want;
  } cases[] = {{"", 600},
               {R"(,"points":null)", 600},
               {R"(,"points":0)", 16},
               {R"(,"points":16)", 16},
               {R"(,"points":100)", 100},
               {R"(,"points":5000)", 4000}};
  for (const Case& c : cases) {
    auto answer = run(&audio_waveform, path_arg + c.points + "}");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->starts_with(R"({"waveform":{"mins":[)")) << c.points;
    EXPECT_TRUE(answer->ends_with(R"(,"durationSecs":30})")) << answer->substr(answer->size() - 40);
    // The overview groups whole 256-frame stretches, so it draws at most the points asked for
    // (after clamping) and never fewer than half of them.
    EXPECT_LE(points_in(*answer), c.want) << c.points;
    EXPECT_GT(points_in(*answer), c.want / 2) << c.points;
  }
  auto text = run(&audio_waveform, R"({"path":")" + (dir_ / "open" / "notes.txt").string() + "\"}");
  ASSERT_FALSE(text);
  EXPECT_FALSE(text.error().empty());
  auto missing = run(&audio_waveform, R"({"path":")" + (dir_ / "open" / "absent.wav").string() + "\"}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNotFound);
}

}  // namespace
}  // namespace quor_app
