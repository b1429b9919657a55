// run_build, undo_build, plan_convert and run_convert over a generated, scanned folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "app/dispatch.hpp"
#include "app/library/analysis_cache.hpp"
#include "app/library/folder_scan.hpp"
#include "app/paths.hpp"
#include "app/review/review.hpp"
#include "app/session/build.hpp"
#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/audio/build_undo.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/model/mix.hpp"
#include "quor-core/session/run.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;
namespace tools = quor_core::tools;

// Like the planning test's application, but it keeps the reply of the latest call so that progress
// messages can be read afterwards. `app` is built from the members above it and from `dir`, so
// their order must stay.
struct RunBuildApp {
  quor_core::temp_dir::TempDir dir{"run-build"};
  fs::path root = fs::canonical(dir.path()) / "Stems";
  fs::path out = fs::canonical(dir.path()) / "Out";
  AppState state;
  player::PlayerState player;
  std::unique_ptr<quor_core::workers::Pool> pool = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app{state, player, *pool, dir.path() / "data"};
  // Replaced at each `call`, so `messages` shows the latest command only. It is null until the
  // first call, and `messages` must not be used before then.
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
  // Gives the texts in the order they were recorded and leaves out the channel each was sent on.
  std::vector<std::string> messages() const {
    std::vector<std::string> out_messages;
    for (const auto& [channel, text] : last->messages) out_messages.push_back(text);
    return out_messages;
  }
  // Two 44.1 kHz 24-bit stems, scanned.
  void make_stems() {
    // The stems are at 44.1 kHz while the requests below ask for 48 kHz, so both files have to be
    // converted. A failing ASSERT in here leaves this helper only; the test that called it carries
    // on.
    for (const char* name : {"Kick.wav", "Bass.wav"})
      ASSERT_TRUE(tools::run("sox", {"-n", "-r", "44100", "-b", "24", "-c", "2", (root / name).string(),
                                     "synth", "0.5", "sine", "110"})
                      .ok());
    ASSERT_TRUE(call(scan_folder, "scan_folder", fmt::format(R"({{"root":"{}"}})", root.string())));
  }
  // A lookup that fails gives a text that matches no asset, and the command then reports it.
  std::string id_of(std::string_view rel) {
    auto assets = assets_for(state, root);
    if (!assets) return "(not scanned)";
    for (const auto& a : *assets)
      if (a.rel_path == rel) return a.id;
    return "(missing)";
  }
  // The ids are looked up while the text is made, so the stems must be scanned before this is
  // called. Kick comes before Bass, which makes it number 01 in the built folder.
  std::string build_args(std::string_view daw) {
    return fmt::format(
        R"({{"root":"{}","request":{{"projectName":"Song","destination":"{}","profile":{{"daw":"{}","format":"i24","numberFiles":true,"sampleRate":48000}},"tracks":[{{"assetId":"{}","name":"Kick","group":"drums"}},{{"assetId":"{}","name":"Bass","group":"bass"}}]}},"onEvent":{{"zelvChannel":7}}}})",
        root.string(), out.string(), daw, id_of("Kick.wav"), id_of("Bass.wav"));
  }
  // One 48 kHz 32-bit float track peaking at 1.4, scanned; the samples past full scale it holds.
  std::uint64_t make_hot_track() {
    // Float samples may go past 1.0, where 24-bit ones can't, so a peak of 1.4 is certain to clip
    // when the depth is reduced.
    const auto samples = quor_core::wav_fixture::sine(48000, 1, 0.5, 660, 1.4);
    quor_core::wav_fixture::write_wav(root / "Hot.wav", {.rate = 48000, .channels = 1, .bits = 32}, samples);
    EXPECT_TRUE(call(scan_folder, "scan_folder", fmt::format(R"({{"root":"{}"}})", root.string())));
    // A sample of exactly 1.0 or -1.0 isn't counted, only those beyond. The commands must later
    // report this same number.
    return static_cast<std::uint64_t>(
        std::ranges::count_if(samples, [](float x) { return x > 1.0f || x < -1.0f; }));
  }
  // The empty "only" list narrows nothing: both stems are converted. Unlike `build_args`, it needs
  // no ids, so it can be made before a scan.
  std::string convert_args() const {
    return fmt::format(
        R"({{"root":"{}","request":{{"destination":"{}","sampleRate":48000,"format":"i24","only":[]}},"onEvent":{{"zelvChannel":3}}}})",
        root.string(), out.string());
  }
};

// Follows one build from its progress messages to the files on disk, then takes it back.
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
  // The claim must be gone once the command has answered, or the next build would be refused.
  EXPECT_FALSE(t.state.build_running.load());
  const auto messages = t.messages();
  // One message for the start, one for each of the two files, and one for finishing.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages.front(), R"({"type":"started","total":2})");
  EXPECT_EQ(messages.back(), R"({"type":"finishing"})");
  // The 44.1 kHz stem must have been converted, and soxi reads the rate from the written file
  // rather than trusting the answer.
  EXPECT_EQ(tools::run("soxi", {"-r", (folder / "Audio/01 Kick.wav").string()}).out, "48000\n");
  EXPECT_TRUE(fs::exists(folder / "How to open in another DAW.txt"));

  auto undone = t.call(undo_build, "undo_build", fmt::format(R"({{"outDir":"{}"}})", folder.string()));
  ASSERT_TRUE(undone) << undone.error();
  // The count covers more than the two audio files, as a build also writes texts of its own. With
  // those gone the folder is removed as well.
  EXPECT_TRUE(undone->starts_with(R"({"removed":7,"folderKept":false)")) << *undone;
  EXPECT_FALSE(fs::exists(folder));
  // The same name again, but empty: undo goes by the record a build leaves inside, not by the name
  // of the folder.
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
  // The leftover sits in the very folder this build will use for staging, so a build that didn't
  // clear it would carry the old file into the result.
  fs::create_directories(stale / "Audio Files");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the build runs.
  std::ofstream(stale / "Audio Files/old.wav") << "old";
  auto answer = t.call(run_build, "run_build", t.build_args("proTools"));
  ASSERT_TRUE(answer) << answer.error();
  const fs::path folder = t.out / "Song (Zelv Audio)";
  EXPECT_NE(answer->find(R"("sessionPath":")" + (folder / "Song.aaf").string() + "\""), std::string::npos)
      << *answer;
  EXPECT_TRUE(fs::exists(folder / "Audio Files/01 Kick.wav"));
  EXPECT_FALSE(fs::exists(folder / "Audio Files/old.wav"));
  // The staging folder was moved into place, so nothing may remain under its own name.
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_GT(fs::file_size(folder / "Song.aaf"), 0u);
}

// The mix a folder made from a DAW project keeps: a Kick at -6 dB on a drum bus, a muted Bass
// sending to a reverb return, at 98.5 BPM.
void write_folder_mix(const fs::path& root) {
  namespace mix = quor_core::mix;
  // The parts refer to each other by id: the Kick's output names the bus "b1", and the Bass sends
  // to "fx". Changing an id here means changing it where it is used.
  mix::Mix m;
  m.source = "Studio 5.1";
  // 98.5 has an exact binary form, so it is written back as 98.5 and can be searched for as text.
  m.tempo = 98.5f;
  mix::ChannelMix kick;
  kick.volume_db = -6.0f;
  kick.output = "b1";
  mix::ChannelMix bass;
  bass.mute = true;
  bass.sends = {{"fx", -3.0f, false, true}};
  // The last entry names the stem file each track belongs to, which ties the mix to the scanned
  // files.
  m.tracks = {{"t1", "Kick", std::nullopt, kick, {"Kick.wav"}},
              {"t2", "Bass", std::nullopt, bass, {"Bass.wav"}}};
  mix::ChannelMix bus;
  bus.volume_db = -2.0f;
  m.buses = {{"b1", "Drum Bus", std::nullopt, "submix", bus}, {"fx", "Reverb", std::nullopt, "effect", {}}};
  std::ofstream(root / mix::kFileName) << mix::to_text(m);
}

// A missing or unreadable file reads as empty text, so a search in it fails as a normal test
// failure.
std::string text_of(const fs::path& file) { return quor_core::files::read_text(file, 1 << 24).value_or(""); }

// With -p the entry goes to standard output, and no file is unpacked into the folder under test.
std::string unzipped(const fs::path& archive, std::string_view entry) {
  return tools::run("unzip", {"-p", archive.native(), std::string(entry)}).out;
}

// Plans and builds the same song once for each program, then looks for the imported tempo, bus,
// levels and mute in that program's own session file.
TEST(RunBuildCommand, AnImportedMixReachesEverySessionFormat) {
  QUOR_NEED_TOOLS("sox", "unzip", "gzip", "xmllint");
  RunBuildApp t;
  write_folder_mix(t.root);
  t.make_stems();
  const fs::path folder = t.out / "Song (Zelv Audio)";
  // `session` fetches the readable text of the session from the built folder, and `wanted` lists
  // the pieces that must occur in it.
  struct Case {
    std::string_view daw;
    std::string (*session)(const fs::path& folder);
    std::vector<std::string_view> wanted;
  };
  // The plus sign turns each lambda into the plain function pointer `Case` holds. The levels are
  // the mix's decibels as linear gain: -6 dB is 10^(-6/20) = 0.501187, and -2 dB is 0.794328.
  // Logic and Pro Tools expect nothing in a session; their mix is checked in the notes instead.
  const std::vector<Case> cases = {
      {"reaper",
       +[](const fs::path& f) { return text_of(f / "Song.RPP"); },
       {"  TEMPO 98.5 4 4\n", "NAME \"Drum Bus\"\n    PEAKCOL ", "    VOLPAN 0.794328 0.0000 -1 -1 1\n",
        "    VOLPAN 0.501187 0.0000 -1 -1 1\n", "    MUTESOLO 1 0 0\n"}},
      {"bitwig",
       +[](const fs::path& f) { return unzipped(f / "Song.dawproject", "project.xml"); },
       {"unit=\"bpm\" value=\"98.5\"", "name=\"Drum Bus\"", "<Channel id=\"s_b1\"",
        "<Track id=\"r_fx\" contentType=\"audio\" loaded=\"true\" name=\"Reverb\"",
        "destination=\"s_fx\" type=\"post\"", "value=\"0.501187\""}},
      {"ableton",
       +[](const fs::path& f) {
         // An Ableton set is gzip-compressed XML; -dc unpacks it to standard output and leaves the
         // file as it is.
         return tools::run("gzip", {"-dc", (f / "Song.als").native()}).out;
       },
       {"<Manual Value=\"98.5\" />", "Drum Bus", "<Manual Value=\"0.501187\" />",
        "<Manual Value=\"false\" />"}},
      {"logic", +[](const fs::path&) { return std::string(); }, {}},
      {"proTools", +[](const fs::path&) { return std::string(); }, {}},
  };
  // All five cases write to the same folder name, which is why each ends by undoing its build.
  for (const auto& c : cases) {
    // The plan must already announce the tempo and where the mix came from, before anything is
    // built.
    const auto planned = t.call(plan_build, "plan_build", t.build_args(c.daw));
    ASSERT_TRUE(planned) << c.daw << ": " << planned.error();
    EXPECT_NE(planned->find(R"("tempo":98.5,)"), std::string::npos) << c.daw;
    EXPECT_NE(planned->find(R"("mixSource":"Studio 5.1")"), std::string::npos) << c.daw;
    EXPECT_NE(planned->find("The mix from Studio 5.1 comes along for 2 of 2 tracks"), std::string::npos)
        << c.daw;

    auto answer = t.call(run_build, "run_build", t.build_args(c.daw));
    ASSERT_TRUE(answer) << c.daw << ": " << answer.error();
    const std::string session = c.session(folder);
    for (const auto wanted : c.wanted)
      EXPECT_NE(session.find(wanted), std::string::npos) << c.daw << ": " << wanted;
    // The notes are expected for every program, including those whose session file can hold the
    // mix.
    const auto notes = quor_core::files::read_text(folder / "Mix notes.txt", 1 << 20);
    ASSERT_TRUE(notes) << c.daw;
    EXPECT_NE(notes->find("Mix from Studio 5.1."), std::string::npos) << c.daw;
    EXPECT_NE(notes->find("DRUM BUS (bus)\n  Fader -2.0 dB\n"), std::string::npos) << c.daw << *notes;
    EXPECT_NE(notes->find("RETURNS\n\n    Reverb\n"), std::string::npos) << c.daw << *notes;
    const bool audio_only = c.daw == "logic" || c.daw == "proTools";
    // Compares both ways: the phrase must be there for Logic and Pro Tools, and must be missing
    // for the others.
    EXPECT_EQ(notes->find("takes the audio only") != std::string::npos, audio_only) << c.daw;
    if (c.daw == "bitwig") {
      const fs::path xml = t.dir.path() / "project.xml";
      // Written outside the built folder, so that the undo below still finds only what the build
      // wrote.
      std::ofstream(xml) << session;
      EXPECT_TRUE(tools::run("xmllint", {"--noout", xml.native()}).ok());
      const auto schema = tools::judges_dir() / "dawproject/Project.xsd";
      // Well-formed XML is checked in any case; the check against the schema runs only where the
      // schema file is installed.
      if (fs::exists(schema)) {
        const auto judged = tools::run("xmllint", {"--noout", "--schema", schema.native(), xml.native()});
        EXPECT_TRUE(judged.ok()) << judged.out;
      }
    }
    // An ASSERT, since a folder left behind would get in the way of the next case.
    ASSERT_TRUE(t.call(undo_build, "undo_build", fmt::format(R"({{"outDir":"{}"}})", folder.string())));
    ASSERT_FALSE(fs::exists(folder)) << c.daw;
  }
}

// The answer's note for Hot.wav clipped at `overs` samples when written as 24-bit.
std::string clip_notes_json(std::uint64_t overs, std::string_view again) {
  // `again` is the verb the sentence ends on, "build" or "convert". The text includes both
  // brackets of the array, so a second note would make the search fail.
  return fmt::format(R"("clipNotes":["Hot.wav: {} samples clipped when written as 24-bit. )"
                     R"(Turn it down, or choose 32-bit float, and {} again."])",
                     overs, again);
}

// A float track over full scale built as 24-bit is clipped on the way: the answer says so with
// the count, and the report no longer also calls its overs harmless.
TEST(RunBuildCommand, AFloatTrackClippedOnTheWayIsSaid) {
  RunBuildApp t;
  const auto overs = t.make_hot_track();
  ASSERT_GT(overs, 0u);
  // Written out here because `build_args` asks for the Kick and Bass stems, which this folder
  // doesn't have.
  const auto args = fmt::format(
      R"({{"root":"{}","request":{{"projectName":"Song","destination":"{}","profile":{{"daw":"other","format":"i24","numberFiles":true,"sampleRate":48000}},"tracks":[{{"assetId":"{}","name":"Hot","group":"fx"}}]}},"onEvent":{{"zelvChannel":7}}}})",
      t.root.string(), t.out.string(), t.id_of("Hot.wav"));
  // Of the float file itself that holds; of its 24-bit copy it doesn't.
  const auto review =
      t.call(review_session, "review_session", fmt::format(R"({{"root":"{}"}})", t.root.string()));
  ASSERT_TRUE(review) << review.error();
  // Proves that the phrase does appear for the float file. Without this, its absence from the
  // report below would show nothing.
  ASSERT_NE(review->find("nothing is lost"), std::string::npos) << *review;
  auto answer = t.call(run_build, "run_build", args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find(clip_notes_json(overs, "build")), std::string::npos) << *answer;
  const auto report = text_of(t.out / "Song (Zelv Audio)/.zelv/Zelv Audio report.html");
  // The report has to give the same count as the answer, not just mention clipping.
  EXPECT_NE(report.find(fmt::format("{} samples clipped when written as 24-bit", overs)), std::string::npos)
      << report;
  EXPECT_EQ(report.find("nothing is lost"), std::string::npos) << report;
}

TEST(RunBuildCommand, RefusalsWriteNothing) {
  QUOR_NEED_TOOLS("sox");
  RunBuildApp t;
  t.make_stems();
  // One writer at a time, builds and conversions alike.
  t.state.build_running = true;
  // The flag was set by hand to stand for a running job. Each command refuses with its own
  // sentence, though both test the same flag.
  EXPECT_EQ(t.call(run_build, "run_build", t.build_args("other")).error(), "A build is already running.");
  EXPECT_EQ(t.call(run_convert, "run_convert", t.convert_args()).error(),
            "A build or conversion is already running.");
  EXPECT_TRUE(t.state.build_running.load());  // still the other job's
  // A refused job must not even leave an empty folder in the destination.
  EXPECT_TRUE(fs::is_empty(t.out));

  // The stems folder is never written into: a destination that is it or lies inside it (also
  // through a link) is refused by the plan and the build alike.
  t.state.build_running = false;
  // Both the subfolder and the link are made before the listing is taken, so the listing changes
  // only if a command writes something.
  fs::create_directories(t.root / "Sessions");
  fs::create_directory_symlink(t.root, t.out / "Link");
  // The long recursive listing holds names, sizes and times, so an added or altered file would
  // show.
  const std::string listing = tools::run("ls", {"-lR", t.root.native()}).out;
  for (const fs::path& inside : {t.root, t.root / "Sessions", t.out / "Link"}) {
    auto args = t.build_args("reaper");
    // The closing quote in the search makes it match the whole destination and not a longer path
    // that begins the same way.
    args.replace(args.find(t.out.string() + "\""), t.out.string().size(), inside.string());
    // The name passed is only a label, so one word serves both commands; the function pointer
    // decides what runs.
    for (auto* command : {plan_build, run_build})
      EXPECT_EQ(t.call(command, "build", args).error(),
                "Choose a folder outside the stems folder: Zelv never writes into it.")
          << inside;
  }
  // Six refused calls later the stems folder must look exactly as it did.
  EXPECT_EQ(tools::run("ls", {"-lR", t.root.native()}).out, listing);
}

// Plans first and checks that nothing was written, then converts and checks the messages, the
// answer and the files.
TEST(ConvertCommands, PlanThenConvertWithProgress) {
  QUOR_NEED_TOOLS("sox", "soxi");
  RunBuildApp t;
  t.make_stems();
  auto plan = t.call(plan_convert, "plan_convert", t.convert_args());
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->starts_with(R"({"folderName":")")) << *plan;
  // Both stems are at 44.1 kHz and the request wants 48 kHz, so neither can be a plain copy.
  EXPECT_NE(plan->find(R"("converts":2,"copies":0,)"), std::string::npos) << *plan;
  EXPECT_TRUE(fs::is_empty(t.out));

  auto outcome = t.call(run_convert, "run_convert", t.convert_args());
  ASSERT_TRUE(outcome) << outcome.error();
  auto value = quor_core::json::parse_value(*outcome);
  ASSERT_TRUE(value);
  // The folder's name is chosen by the conversion, so it is read from the answer instead of being
  // built here.
  const fs::path folder = *value->find("outDir")->string();
  EXPECT_NE(outcome->find(R"("files":2,"converted":2,"verified":2)"), std::string::npos) << *outcome;
  const auto messages = t.messages();
  // Three messages for two files: the last one has `done` equal to `total` and an empty name, as
  // no file is being worked on any more.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages.back(), R"({"type":"file","done":2,"total":2,"name":""})");
  std::vector<std::string> written;
  // Directories are skipped, and the search goes through subfolders, so the count below would
  // catch any extra file in the converted folder.
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) written.push_back(e.path().string());
  ASSERT_EQ(written.size(), 2u);
  for (const auto& file : written) EXPECT_EQ(tools::run("soxi", {"-r", file}).out, "48000\n") << file;
  // Only the new folder is left in the destination.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.out), fs::directory_iterator()), 1);
}

// Converting a float track over full scale to 24-bit clips it, and the answer says which file and
// how much; the same track kept as float needs no word.
TEST(ConvertCommands, AFloatTrackClippedOnTheWayIsSaid) {
  RunBuildApp t;
  const auto overs = t.make_hot_track();
  ASSERT_GT(overs, 0u);
  auto clipped = t.call(run_convert, "run_convert", t.convert_args());
  ASSERT_TRUE(clipped) << clipped.error();
  // The wording ends on "convert" here and on "build" for a build; the count must equal the one
  // taken from the samples.
  EXPECT_NE(clipped->find(clip_notes_json(overs, "convert")), std::string::npos) << *clipped;
  auto args = t.convert_args();
  // 14 is the length of the text being replaced, `"format":"i24"`, and must change with it.
  args.replace(args.find(R"("format":"i24")"), 14, R"("format":"f32")");
  // The first conversion's folder is still in the destination, and the second has to succeed
  // beside it.
  auto kept = t.call(run_convert, "run_convert", args);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_NE(kept->find(R"("clipNotes":[])"), std::string::npos) << *kept;
}

TEST(ConvertCommands, RatesNoCopyCanHaveAreRefusedBeforeAnythingIsWritten) {
  QUOR_NEED_TOOLS("sox");
  RunBuildApp t;
  t.make_stems();
  const auto with_rate = [&](std::string_view rate) {
    auto args = t.convert_args();
    // 18 is the length of `"sampleRate":48000`. The rate goes in unquoted, so "null" becomes a
    // real JSON null.
    args.replace(args.find(R"("sampleRate":48000)"), 18, fmt::format(R"("sampleRate":{})", rate));
    return args;
  };
  // 7999 and 768001 lie one step outside the limits, and 4294967295 is the largest value 32 bits
  // can hold. Zero must be refused as a rate, not taken for a missing one.
  for (const char* rate : {"0", "1", "10", "7999", "768001", "4294967295"}) {
    const std::string refusal =
        fmt::format("Zelv can't convert to {} Hz. Choose a rate from 8 kHz to 768 kHz.", rate);
    // The plan refuses first, so a rate that would take all the memory is never written.
    const auto planned = t.call(plan_convert, "plan_convert", with_rate(rate));
    ASSERT_FALSE(planned) << rate;
    EXPECT_EQ(planned.error(), refusal);
    // The same refusal must come from the command that writes, as it can be called without a plan
    // before it.
    const auto run = t.call(run_convert, "run_convert", with_rate(rate));
    ASSERT_FALSE(run) << rate;
    EXPECT_EQ(run.error(), refusal);
    // The rate is refused before the flag is claimed, so it must still be clear.
    EXPECT_FALSE(t.state.build_running.load()) << rate;
  }
  EXPECT_TRUE(fs::is_empty(t.out));
  // Both limits are accepted, and so is null, which means that no rate was asked for.
  for (const char* rate : {"8000", "768000", "null"})
    EXPECT_TRUE(t.call(plan_convert, "plan_convert", with_rate(rate))) << rate;
}

}  // namespace
}  // namespace quor_app
