// plan_build over a generated, scanned folder: frame counts and time references checked against
// the tools that made the files, the refusals before the engine.
#include "app/session/build.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "app/dispatch.hpp"
#include "app/library/analysis_cache.hpp"
#include "app/library/folder_scan.hpp"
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
namespace tools = quor_core::tools;

// An application without a window for calling commands directly. The member order matters: `root`,
// `out` and `app` are made from `dir`, and `app` from the state, player and pool declared above
// it.
struct PlanBuildApp {
  quor_core::temp_dir::TempDir dir{"plan-build"};
  // The temporary folder is resolved, not `Stems`, which doesn't exist yet and would make
  // `canonical` throw. Resolving matters because answers are compared with these paths as text,
  // and the temporary folder may lie behind a link.
  fs::path root = fs::canonical(dir.path()) / "Stems";
  fs::path out = fs::canonical(dir.path()) / "Out";
  AppState state;
  player::PlayerState player;
  std::unique_ptr<quor_core::workers::Pool> pool = std::move(*quor_core::workers::Pool::start(1));
  // The application's own data lies beside `Stems` and `Out`, so it doesn't turn up among the
  // scanned files.
  AppHandle app{state, player, *pool, dir.path() / "data"};

  PlanBuildApp() {
    fs::create_directories(root);
    fs::create_directories(out);
  }
  // Calls the command function itself, so `name` only labels the call. `args` must be valid JSON,
  // as the parsed value is used without a check.
  Answer call(Answer (*command)(Call&), const std::string& name, const std::string& args) {
    auto reply = std::make_shared<testing::RecordingReply>();
    Call c(app, name, *quor_core::json::parse_value(args), reply);
    return command(c);
  }
  // The scanned id of the file at `rel`.
  std::string id_of(std::string_view rel) {
    // A failed lookup gives a text that is no asset's id. It ends up in the request, where it
    // shows in the failure instead of stopping the test program.
    auto assets = assets_for(state, root);
    if (!assets) return "(not scanned)";
    for (const auto& a : *assets)
      if (a.rel_path == rel) return a.id;
    return "(missing)";
  }
  // `tracks` is a list of JSON objects joined by commas, without the brackets, and `profile` a
  // whole object. The paths go in unescaped, so they must hold no quotes or backslashes. Doubled
  // braces stand for single ones in the format text.
  std::string args(const std::string& tracks, std::string_view profile) const {
    return fmt::format(
        R"({{"root":"{}","request":{{"projectName":"Song","destination":"{}","profile":{},"tracks":[{}]}}}})",
        root.string(), out.string(), profile, tracks);
  }
};

// The tools end their output with a newline, which is trimmed so that the text can be compared or
// read as a number. The check is an EXPECT because an ASSERT can't be used in a function that
// returns a value.
std::string sh_out(std::string_view tool, std::vector<std::string> args) {
  auto ran = tools::run(tool, std::move(args));
  EXPECT_TRUE(ran.ok()) << tool;
  while (!ran.out.empty() && (ran.out.back() == '\n' || ran.out.back() == ' ')) ran.out.pop_back();
  return ran.out;
}

// A member of a parsed object in compact JSON; "(none)" when it is missing.
std::string json_field(const quor_core::json::Value& v, std::string_view key) {
  // A string keeps its quotes in compact JSON, so expected texts need them too; a number comes
  // back bare, such as 1.0.
  const auto* member = v.find(key);
  return member != nullptr ? quor_core::json::write_value(*member) : "(none)";
}

// Eight source files make seven tracks, one for each reason to copy or convert, and the plan is
// compared with what sox and ffprobe read from the same files.
TEST(PlanBuildCommand, PlansAScannedFolderOfRealFiles) {
  QUOR_NEED_TOOLS("sox", "soxi", "ffmpeg", "ffprobe");
  PlanBuildApp t;
  const auto at = [&](std::string_view rel) { return (t.root / rel).string(); };
  // Two mono files of equal rate, depth and length, which the request pairs into one stereo track.
  for (const char* side : {"Gtr L.wav", "Gtr R.wav"})
    ASSERT_TRUE(tools::run("sox", {"-n", "-r", "48000", "-b", "24", "-c", "1", at(side), "synth", "0.5",
                                   "sine", "220"})
                    .ok());
  ASSERT_TRUE(tools::run("sox", {"-n", "-r", "48000", "-b", "24", "-c", "1", at("Kick.wav"), "synth", "0.3",
                                 "sine", "60"})
                  .ok());
  // Differs from the session in both rate and depth, so the plan must name two changes for one
  // file.
  ASSERT_TRUE(tools::run("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2", at("Pad.aif"), "synth", "0.7",
                                 "sine", "440"})
                  .ok());
  // A file this small wouldn't need RF64, so the option forces the header; the container is then
  // the one reason to convert it.
  ASSERT_TRUE(tools::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                    "sine=frequency=300:sample_rate=48000:duration=0.4", "-c:a", "pcm_s24le",
                                    "-rf64", "always", at("Room.wav")})
                  .ok());
  // The stamp counts samples: 96000 at 48 kHz is 2 seconds. `Early.wav` below gets 48000, which is
  // 1 second.
  ASSERT_TRUE(tools::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                    "sine=frequency=500:sample_rate=48000:duration=0.4", "-c:a", "pcm_s24le",
                                    "-write_bext", "1", "-metadata", "time_reference=96000", at("Late.wav")})
                  .ok());
  ASSERT_TRUE(tools::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                    "sine=frequency=550:sample_rate=48000:duration=0.4", "-c:a", "pcm_s24le",
                                    "-write_bext", "1", "-metadata", "time_reference=48000", at("Early.wav")})
                  .ok());
  ASSERT_TRUE(tools::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                    "sine=frequency=700:sample_rate=48000:duration=0.6", "-c:a", "libmp3lame",
                                    at("Vox.mp3")})
                  .ok());

  // The scan has to come first, as the asset ids used in the request exist only after it.
  const auto scanned = t.call(scan_folder, "scan_folder", fmt::format(R"({{"root":"{}"}})", t.root.string()));
  ASSERT_TRUE(scanned) << scanned.error();

  // The order of the ids below must follow the placeholders, and Gtr takes two of them, its own
  // and its partner's. The order of the tracks sets the numbers in the planned file names.
  const std::string tracks = fmt::format(
      R"({{"assetId":"{}","name":"Kick","group":"drums"}},{{"assetId":"{}","name":"Gtr","group":"guitars","pairWith":"{}"}},)"
      R"({{"assetId":"{}","name":"Pad","group":"keys"}},{{"assetId":"{}","name":"Room","group":"fx"}},)"
      R"({{"assetId":"{}","name":"Late","group":"fx"}},{{"assetId":"{}","name":"Vox","group":"vocals"}},)"
      R"({{"assetId":"{}","name":"Early","group":"fx"}})",
      t.id_of("Kick.wav"), t.id_of("Gtr L.wav"), t.id_of("Gtr R.wav"), t.id_of("Pad.aif"),
      t.id_of("Room.wav"), t.id_of("Late.wav"), t.id_of("Vox.mp3"), t.id_of("Early.wav"));
  auto answer =
      t.call(plan_build, "plan_build",
             t.args(tracks, R"({"daw":"reaper","format":"i24","numberFiles":true,"sampleRate":48000})"));
  ASSERT_TRUE(answer) << answer.error();
  auto plan = quor_core::json::parse_value(*answer);
  ASSERT_TRUE(plan) << *answer;
  // The raw strings use the delimiter j because the JSON itself contains a bracket followed by a
  // quote, which would end a plain one.
  const std::string head = R"j({"folderName":"Song (Zelv Audio)","outDir":")j" +
                           (t.out / "Song (Zelv Audio)").string() +
                           R"j(","daw":"reaper","session":"rpp","sessionFile":"Song.RPP","aafFile":null,)j";
  EXPECT_TRUE(answer->starts_with(head)) << *answer;
  ASSERT_NE(plan->find("items"), nullptr);
  const auto* items_array = plan->find("items")->array();
  ASSERT_NE(items_array, nullptr);
  const auto& items = *items_array;
  // An ASSERT, because the loop below indexes `items` by the length of `want`, also seven.
  ASSERT_EQ(items.size(), 7u) << *answer;

  struct Want {
    std::string file;
    std::string action;
    std::string source;  // the file whose frames the item's are
    std::uint32_t rate;
  };
  // Listed in track order. An empty source, as for the MP3, skips the frame comparison.
  const std::vector<Want> want = {
      {"Audio/01 Kick.wav", R"({"type":"copy"})", "Kick.wav", 48000},
      {"Audio/02 Gtr.wav", R"({"changes":"left + right joined into stereo","type":"convert"})", "Gtr L.wav",
       48000},
      {"Audio/03 Pad.wav", R"({"changes":"44.1 kHz → 48 kHz, 16-bit → 24-bit","type":"convert"})", "Pad.aif",
       44100},
      {"Audio/04 Room.wav", R"({"changes":"RF64 → WAV","type":"convert"})", "Room.wav", 48000},
      {"Audio/05 Late.wav", R"({"type":"copy"})", "Late.wav", 48000},
      {"Audio/06 Vox.wav", R"({"changes":"MP3 → 24-bit","type":"convert"})", "", 48000},
      {"Audio/07 Early.wav", R"({"type":"copy"})", "Early.wav", 48000},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& item = items[i];
    EXPECT_EQ(json_field(item, "file"), "\"" + want[i].file + "\"");
    EXPECT_EQ(json_field(item, "action"), want[i].action) << want[i].file;
    if (want[i].source.empty()) continue;
    const std::uint64_t frames = std::stoull(sh_out("soxi", {"-s", at(want[i].source)}));
    // Converts the frame count to 48 kHz, rounded to the nearest in whole numbers. Pad has 0.7 s
    // at 44.1 kHz, 30870 frames: (30870 * 96000 + 44100) / 88200 gives 33600. At 48 kHz the count
    // comes out unchanged.
    const std::uint64_t expected = (frames * 48000 * 2 + want[i].rate) / (2ull * want[i].rate);
    EXPECT_EQ(json_field(item, "frames"), std::to_string(expected)) << want[i].file;
  }
  EXPECT_EQ(json_field(items[1], "channels"), "2");
  EXPECT_EQ(json_field(items[2], "channels"), "2");
  // Two stems with time stamps a second apart are staggered; the others start at 0.
  EXPECT_EQ(sh_out("ffprobe", {"-v", "error", "-show_entries", "format_tags=time_reference", "-of",
                               "default=nw=1:nk=1", at("Late.wav")}),
            "96000");
  // Positions count from the earliest stamp: Late at 2 s less Early at 1 s leaves 1.0, and Early
  // itself lands on 0.0.
  EXPECT_EQ(json_field(items[4], "positionSecs"), "1.0");
  EXPECT_EQ(json_field(items[6], "positionSecs"), "0.0");
  EXPECT_EQ(json_field(items[0], "positionSecs"), "0.0");
  EXPECT_NE(
      json_field(*plan, "notes").find("Clips are placed by their time stamps, so they line up as recorded."),
      std::string::npos);
}

TEST(PlanBuildCommand, RefusalsBeforeTheEngine) {
  PlanBuildApp t;
  const std::string profile = R"({"daw":"reaper","format":"i24","numberFiles":false})";
  const std::string track = R"({"assetId":"a","name":"Kick","group":"drums"})";
  // The paths pass and the folder was never scanned, so the refusal is about the scan; the made-up
  // asset id isn't reached.
  EXPECT_EQ(t.call(plan_build, "plan_build", t.args(track, profile)).error(), kScanFirst);
  // This folder isn't scanned either, so getting the path sentence shows that the template is
  // checked before the scan is looked up.
  EXPECT_EQ(
      t.call(plan_build, "plan_build",
             t.args(track, R"({"daw":"reaper","format":"i24","numberFiles":false,"template":"My.RPP"})"))
          .error(),
      kNotFullPath);
  // A build takes a template only where its plan would: the same check, before anything is read.
  EXPECT_EQ(
      t.call(run_build, "run_build",
             t.args(track, R"({"daw":"reaper","format":"i24","numberFiles":false,"template":"My.RPP"})"))
          .error(),
      kNotFullPath);
  auto relative = t.args(track, profile);
  // The first match is the destination, since `root` ends in Stems and doesn't contain this path.
  relative.replace(relative.find(t.out.string()), t.out.string().size(), "Out");
  EXPECT_EQ(t.call(plan_build, "plan_build", relative).error(), kNotFullPath);
}

}  // namespace
}  // namespace quor_app
