// plan_stems, run_stems and stem_presets over a generated, scanned folder, judged from outside.
#include "app/stems/commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/dispatch.hpp"
#include "app/library/analysis_cache.hpp"
#include "app/library/folder_scan.hpp"
#include "app/paths.hpp"
#include "app/session/build.hpp"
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

// One scratch application per test, with a session folder to read from and a separate folder for
// deliveries. The order of the members matters: app is built from state, player and the pool, so
// they must be declared before it, and they are destroyed after it.
struct SendStemsApp {
  quor_core::temp_dir::TempDir dir{"send-stems"};
  // Canonical, because the temporary folder may be reached through a symbolic link and the tests
  // compare paths in the answers as text.
  fs::path root = fs::canonical(dir.path()) / "Session";
  fs::path out = fs::canonical(dir.path()) / "Out";
  AppState state;
  player::PlayerState player;
  std::unique_ptr<quor_core::workers::Pool> pool = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app{state, player, *pool, dir.path() / "data"};
  std::shared_ptr<testing::RecordingReply> last;

  SendStemsApp() {
    fs::create_directories(root);
    fs::create_directories(out);
  }
  Answer call(Answer (*command)(Call&), const std::string& name, const std::string& args) {
    // A fresh recorder for each call, so messages() shows the latest command's events alone. It
    // reads through this pointer and needs a call to have been made first.
    last = std::make_shared<testing::RecordingReply>();
    // The parse result is dereferenced unchecked, so args must be valid JSON.
    Call c(app, name, *quor_core::json::parse_value(args), last);
    return command(c);
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const auto& [channel, text] : last->messages) texts.push_back(text);
    return texts;
  }
  // Four 48 kHz 24-bit stems and their exact sum as the DAW's mix, scanned.
  void make_session() {
    // Each tone is scaled to 0.2, so the four together peak at no more than 0.8 and their sum
    // cannot clip.
    const std::vector<std::pair<const char*, const char*>> tones = {
        {"Kick.wav", "60"}, {"Bass.wav", "110"}, {"Keys.wav", "440"}, {"Lead Vox.wav", "880"}};
    std::vector<std::string> mix_args = {"-m"};
    for (const auto& [name, freq] : tones) {
      // ASSERT_TRUE returns from this helper alone. If sox fails, the calling test carries on with
      // an unscanned folder.
      ASSERT_TRUE(tools::run("sox", {"-n", "-r", "48000", "-b", "24", "-c", "2", (root / name).string(),
                                     "synth", "1.5", "sine", freq, "vol", "0.2"})
                      .ok());
      // Without an explicit volume sox divides each mixed input by the number of inputs. A factor
      // of 1 keeps the mix a plain sum.
      mix_args.insert(mix_args.end(), {"-v", "1", (root / name).string()});
    }
    // -D turns dither off; its noise would make the mix differ from the sum of the stems.
    mix_args.insert(mix_args.end(), {"-D", "-b", "24", (root / "Song Mix.wav").string()});
    ASSERT_TRUE(tools::run("sox", mix_args).ok());
    // Scanning through the command fills state.scans, which the stems commands and id_of read.
    ASSERT_TRUE(call(scan_folder, "scan_folder", fmt::format(R"({{"root":"{}"}})", root.string())));
  }
  // Gives a readable marker in place of an id when the lookup fails, so the mistake shows up in
  // the request and not as a crash here.
  std::string id_of(std::string_view rel) {
    auto assets = assets_for(state, root);
    if (!assets) return "(not scanned)";
    for (const auto& a : *assets)
      if (a.rel_path == rel) return a.id;
    return "(missing)";
  }
  // Needs make_session first, for the ids. Song Mix goes in as a reference, a group that none of
  // the layout or alternate lists in dj_args names.
  std::string tracks() {
    return fmt::format(
        R"([{{"assetId":"{}","name":"Kick","group":"drums"}},{{"assetId":"{}","name":"Bass","group":"bass"}},)"
        R"({{"assetId":"{}","name":"Keys","group":"keys"}},{{"assetId":"{}","name":"Lead Vox","group":"vocals"}},)"
        R"({{"assetId":"{}","name":"Song Mix","group":"reference"}}])",
        id_of("Kick.wav"), id_of("Bass.wav"), id_of("Keys.wav"), id_of("Lead Vox.wav"),
        id_of("Song Mix.wav"));
  }
  // The DJ preset's choices, as the panel copies them into the request.
  std::string dj_args() {
    // Doubled braces are single ones after formatting, so the naming pattern arrives as
    // {title}_{mix}_{bpm}_{key}. With title Song, mix Full Mix, tempo 124 and A minor it gives
    // Song_Full Mix_124_Amin. Of the groups under Music only keys has a track, so that stem holds
    // Keys alone.
    return fmt::format(
        R"({{"root":"{}","request":{{"projectName":"Song","destination":"{}","format":"i24","tracks":{},)"
        R"("tempo":124,"key":{{"tonic":"A","mode":"minor"}},"mode":"grouped","layout":[{{"name":"Drums","groups":["drums","percussion"]}},)"
        R"({{"name":"Bass","groups":["bass"]}},{{"name":"Music","groups":["keys","guitars","synths","stringsBrass","fx","other"]}},)"
        R"({{"name":"Vocals","groups":["vocals"]}}],"alternates":[{{"name":"Full Mix","groups":["drums","percussion","bass","keys","guitars","synths","stringsBrass","vocals","fx","other"]}},)"
        R"({{"name":"Instrumental","groups":["drums","percussion","bass","keys","guitars","synths","stringsBrass","fx","other"]}}],)"
        R"("altNaming":"{{title}}_{{mix}}_{{bpm}}_{{key}}","zip":true,"preset":"DJ / remix 4-stem pack"}},"onEvent":{{"zelvChannel":5}}}})",
        root.string(), out.string(), tracks());
  }
};

TEST(SendStemsCommand, DjPackWithTwoMixesAndAPassingNullTest) {
  QUOR_NEED_TOOLS("sox", "soxi");
  SendStemsApp t;
  t.make_session();
  auto planned = t.call(send_stems::plan_stems, "plan_stems", t.dj_args());
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_NE(planned->find(R"("nullAgainst":"Song Mix")"), std::string::npos) << *planned;
  // Vocals is the fourth entry of the layout, hence 04; 124 and Amin come from the request's tempo
  // and key.
  EXPECT_NE(planned->find(R"("file":"Stems/04_Vocals_124_Amin.wav")"), std::string::npos) << *planned;

  auto answer = t.call(send_stems::run_stems, "run_stems", t.dj_args());
  ASSERT_TRUE(answer) << answer.error();
  const fs::path folder = t.out / "Song Stems (Zelv Audio)";
  // Compares the start of the text, so outDir and files must stay the first two fields of the
  // answer, in this order.
  EXPECT_TRUE(answer->starts_with(R"({"outDir":")" + folder.string() + R"(","files":8,)")) << *answer;
  EXPECT_NE(answer->find(R"("passed":true,"said":"The grouped stems add up to Song Mix)"), std::string::npos)
      << *answer;
  EXPECT_NE(answer->find(R"("zipPath":")"), std::string::npos) << *answer;
  // The flag must be free again by the time the answer is returned, or the next build would be
  // refused.
  EXPECT_FALSE(t.state.build_running.load());
  const auto messages = t.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), R"({"type":"started","total":5})");
  // Searched for anywhere and not just at the end, because this run also zips, and the zip's
  // counted messages come after the writing.
  EXPECT_NE(std::find(messages.begin(), messages.end(), R"({"type":"finishing"})"), messages.end());

  for (const char* stem :
       {"01_Drums_124_Amin", "02_Bass_124_Amin", "03_Music_124_Amin", "04_Vocals_124_Amin"}) {
    const auto path = (folder / "Stems" / (std::string(stem) + ".wav")).string();
    // 1.5 seconds at 48000 samples a second is 72000 samples per channel, so nothing was trimmed
    // or padded.
    EXPECT_EQ(tools::run("soxi", {"-s", path}).out, "72000\n") << stem;
    EXPECT_EQ(tools::run("soxi", {"-b", path}).out, "24\n") << stem;
  }
  // The alternate mixes lie at the top of the delivery, beside the Stems folder and not in it.
  EXPECT_TRUE(fs::exists(folder / "Song_Full Mix_124_Amin.wav"));
  EXPECT_TRUE(fs::exists(folder / "Song_Instrumental_124_Amin.wav"));

  // The full mix is the four stems added, sample for sample.
  if (tools::have_python_modules({"numpy", "soundfile"})) {
    // Adds the stems in double precision and scales the largest difference by 8388608, which is 2
    // to the 23rd, so it is printed in 24-bit steps. The expected 0.0 means not even the lowest
    // bit differs.
    const auto script = fmt::format(
        "import numpy as np, soundfile as sf, glob\n"
        "stems = sum(sf.read(p, dtype='float32')[0].astype(np.float64) for p in "
        "sorted(glob.glob('{0}/Stems/*.wav')))\n"
        "full = sf.read('{0}/Song_Full Mix_124_Amin.wav', dtype='float32')[0].astype(np.float64)\n"
        "print(np.max(np.abs(stems - full)) * 8388608, np.array_equal(np.float32(stems), "
        "np.float32(full)))\n",
        folder.string());
    const auto checked = tools::run("python3", {"-c", script});
    EXPECT_EQ(checked.out, "0.0 True\n");
  }
  if (tools::have("b3sum")) {
    // b3sum prints 64 hexadecimal digits and a line break. The substr below drops the break so
    // that the digits can be found inside the manifest.
    const auto listed = tools::run("b3sum", {"--no-names", (folder / "Stems/02_Bass_124_Amin.wav").string()});
    auto manifest =
        quor_core::json::parse_value(tools::run("cat", {(folder / ".zelv/build.json").string()}).out);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_NE(tools::run("cat", {(folder / ".zelv/build.json").string()}).out.find(listed.out.substr(0, 64)),
              std::string::npos);
  }
  if (tools::have("unzip")) {
    // The zip stands next to the finished folder, not inside it.
    const auto zip = t.out / "Song Stems (Zelv Audio).zip";
    EXPECT_TRUE(tools::run("unzip", {"-t", zip.string()}).ok());
  }
  if (tools::have("qpdf")) {
    EXPECT_TRUE(tools::run("qpdf", {"--check", (folder / "Info sheet.pdf").string()}).ok());
  }
  if (tools::have("pdftotext")) {
    // The dash sends the extracted text to standard output, where out picks it up.
    const auto text = tools::run("pdftotext", {(folder / "Info sheet.pdf").string(), "-"}).out;
    EXPECT_NE(text.find("DJ / remix 4-stem pack"), std::string::npos) << text;
  }

  // Undo takes the folder back out.
  auto undone = t.call(undo_build, "undo_build", fmt::format(R"({{"outDir":"{}"}})", folder.string()));
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_FALSE(fs::exists(folder));
}

TEST(SendStemsCommand, RefusalsWriteNothing) {
  QUOR_NEED_TOOLS("sox");
  SendStemsApp t;
  // Must run before make_session: the root exists but has no scan yet, and that is the refusal
  // wanted here.
  EXPECT_EQ(
      t.call(
           send_stems::plan_stems, "plan_stems",
           fmt::format(
               R"({{"root":"{}","request":{{"projectName":"S","destination":"{}","format":"i24","tracks":[]}}}})",
               t.root.string(), t.out.string()))
          .error(),
      "Scan the folder first.");
  // The folder is still unscanned, so this also shows that the path check comes before the scan
  // lookup.
  EXPECT_EQ(
      t.call(
           send_stems::plan_stems, "plan_stems",
           R"({"root":"relative/x","request":{"projectName":"S","destination":"/tmp","format":"i24","tracks":[]}})")
          .error(),
      "That location isn't a full path Zelv can open.");
  t.make_session();
  // Set by hand to stand for another job that is writing.
  t.state.build_running = true;
  EXPECT_EQ(t.call(send_stems::run_stems, "run_stems", t.dj_args()).error(), "A build is already running.");
  // A refused run must leave the flag up, because it belongs to the job that is still running.
  EXPECT_TRUE(t.state.build_running.load());
  t.state.build_running = false;
  // No entry at all may be left in the destination, and that includes a staging folder.
  EXPECT_TRUE(fs::is_empty(t.out));
}

// A zip that fails after the folder is finished is told in the result, which still names the
// folder so it can be opened and undone.
TEST(SendStemsCommand, AFailedZipLeavesTheResultWhole) {
  // Built by hand, since attach_zip just fills in fields and does not touch the disk; the paths
  // need not exist.
  quor_core::stems::StemsSent sent;
  sent.out_dir = "/music/Out/Song Stems (Zelv Audio)";
  sent.files = 3;
  send_stems::attach_zip(sent, std::unexpected(quor_core::QuorError::message("Zipping was stopped.")));
  const auto text = json_answer(sent);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("zipPath":null)"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("notes":["The stems are saved, but the zip wasn't made: Zipping was stopped."])"),
            std::string::npos)
      << *text;
  // The x delimiter is needed because the text itself contains a closing parenthesis followed by a
  // quote, which would end a plain raw string early.
  EXPECT_TRUE(text->starts_with(R"x({"outDir":"/music/Out/Song Stems (Zelv Audio)","files":3,)x")) << *text;

  // The same delivery is used again, so the note from the failed attempt is still in it; only the
  // path is checked here.
  send_stems::attach_zip(sent, std::filesystem::path("/music/Out/Song Stems (Zelv Audio).zip"));
  EXPECT_EQ(sent.zip_path, std::filesystem::path("/music/Out/Song Stems (Zelv Audio).zip"));
}

TEST(SendStemsCommand, PresetsAnswerAtOnce) {
  // No session is made and nothing is scanned, as the presets depend on neither a folder nor any
  // arguments.
  SendStemsApp t;
  auto answer = t.call(send_stems::stem_presets, "stem_presets", "{}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->starts_with(R"([{"id":"library","name":"Production music library",)"))
      << answer->substr(0, 80);
}

}  // namespace
}  // namespace quor_app
