/*
 * Runs whole builds against real temporary folders and checks what a user would find afterwards:
 * the published folder, its manifest, the progress events, the reports and the error sentences.
 * Each test makes a RunFixture, changes its plan or files, and only then calls go(), which passes
 * the plan, the prepared staging folder and a table of session writers to run. The results are
 * then read back from disk, partly by command-line programs that share no code with the build. The
 * failure cases check that nothing appears under the final name.
 */
#include "quor-core/session/run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "quor-core/audio/build_undo.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::build {
namespace {

namespace fs = std::filesystem;

// A source folder of stems at 44.1 kHz and a plan converting them to 48 kHz 24-bit, with the
// staging folder prepared as the command prepares it.
struct RunFixture {
  // Declared first because root and destination are built from it. Members are destroyed in
  // reverse order, so it also outlives staged.
  temp_dir::TempDir dir{"run"};
  fs::path root = dir / "Stems";
  fs::path destination = dir / "Out";
  BuildPlan plan;
  std::optional<publish::Staged> staged;
  // A copy of the staged path, so that tests can still ask about that folder after a run has
  // published it.
  fs::path staging;
  std::atomic<bool> cancel{false};
  // Guards events while the callback appends, so go() holds up if progress comes from several
  // threads. Tests read events without it, after go() has returned.
  std::mutex lock;
  std::vector<BuildEvent> events;

  // Builds a complete plan, with its source files on disk, before a test touches anything. The
  // count may be at most 4, the number of names below.
  explicit RunFixture(std::size_t count = 3, Daw daw = Daw::Other,
                      SessionKind kind = SessionKind::StemsFolder) {
    fs::create_directories(root);
    fs::create_directories(destination);
    plan.folder_name = "Song (Zelv Audio)";
    plan.out_dir = destination / plan.folder_name;
    plan.daw = daw;
    plan.session = kind;
    plan.sample_rate = 48000;
    plan.format = PcmFormat::i24;
    const char* names[] = {"Kick", "Bass", "Keys", "Vox"};
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path source = root / (std::string(names[i]) + ".wav");
      wav_fixture::write_wav(source, {.rate = 44100, .channels = 2, .bits = 24},
                             wav_fixture::sine(44100, 2, 0.5, 110.0 * static_cast<double>(i + 1), 0.4));
      PlanItem item;
      item.asset_id = names[i];
      item.name = names[i];
      item.source_rel = source.filename().string();
      // Numbered from 1 in plan order: the first item becomes "Audio/01 Kick.wav", or "Audio
      // Files/01 Kick.wav" for Pro Tools.
      item.file = fmt::format("{}/{:02} {}.wav", audio_folder(daw), i + 1, names[i]);
      item.action = PlanConvert{"44.1 kHz to 48 kHz"};
      item.source = source;
      item.container = model::Container::Wav;
      item.source_rate = 44100;
      // The length after conversion: half a second at 48 kHz is 24000 frames, where the 44.1 kHz
      // source has 22050. The end-to-end test reads this number back from the written files.
      item.frames = 24000;
      item.channels = 2;
      plan.items.push_back(item);
    }
    // Held in an optional because it can only be made once the destination exists and the plan has
    // its folder name.
    staged.emplace(std::move(publish::Staged::folder(destination, plan.folder_name)).value());
    staging = staged->path();
    // The audio folder has to exist even when nothing is written to it: the refusal test asks
    // whether it is empty, and is_empty throws for a missing path.
    fs::create_directories(staging / audio_folder(daw));
  }

  // Runs the plan as it stands at the time of the call. Passing an empty SessionWriters makes
  // kinds that need a session file fail for want of a writer.
  Result<BuildOutcome> go(const SessionWriters& writers = default_session_writers()) {
    return run(
        plan, root, cancel,
        [this](const BuildEvent& e) {
          const std::lock_guard guard(lock);
          events.push_back(e);
        },
        *staged, destination, writers);
  }
};

TEST(BuildRun, StemsFolderEndToEndMatchesOutsideReadersAndUndoesCleanly) {
  RunFixture f;
  auto outcome = f.go();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  const fs::path out = f.destination / "Song (Zelv Audio)";
  EXPECT_EQ(outcome->out_dir, out);
  // A stems folder has no session file, so there is no path to report.
  EXPECT_FALSE(outcome->session_path.has_value());
  EXPECT_EQ(outcome->files, 3u);
  EXPECT_EQ(outcome->verified, 3u);
  EXPECT_FALSE(fs::exists(f.staging));
  EXPECT_EQ(outcome->report_pdf_path, out / ".zelv/Zelv Audio report.pdf");

  auto record = read_manifest_in(out);
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ(record->created_by, "Zelv");
  EXPECT_EQ(record->source, f.root);
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
  // Each recorded size is checked against the disk, and their sum becomes the total that the
  // outcome must report.
  for (const auto& file : record->files) {
    paths.push_back(file.path);
    bytes += file.bytes;
    EXPECT_EQ(fs::file_size(out / file.path), file.bytes) << file.path;
  }
  // Compared as a sequence, so the order counts too: audio in plan order, the note on opening it,
  // the two reports, then the two manifests.
  const std::vector<std::string> expected = {"Audio/01 Kick.wav",
                                             "Audio/02 Bass.wav",
                                             "Audio/03 Keys.wav",
                                             "How to open in another DAW.txt",
                                             ".zelv/Zelv Audio report.pdf",
                                             ".zelv/Zelv Audio report.html",
                                             ".zelv/Zelv Audio manifest.json",
                                             ".zelv/Zelv Audio manifest.csv"};
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(outcome->bytes, bytes);  // the record itself is not counted

  // Progress: started with the total, one file message per item, finishing last.
  ASSERT_EQ(f.events.size(), 5u);
  // The five events are one start, three files and one finish. Only the two ends are checked by
  // position; the file messages between them are just counted.
  EXPECT_EQ(f.events.front().kind, BuildEvent::Kind::Started);
  EXPECT_EQ(f.events.front().total, 3u);
  EXPECT_EQ(f.events.back().kind, BuildEvent::Kind::Finishing);

  QUOR_NEED_TOOLS("soxi", "b3sum", "pdftotext", "pdfinfo", "qpdf");
  // The first three records are the audio files, as the path comparison above established, so the
  // index is also the plan position.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto wav = (out / record->files[i].path).native();
    EXPECT_EQ(tools::run("soxi", {"-r", wav}).out, "48000\n");
    EXPECT_EQ(tools::run("soxi", {"-b", wav}).out, "24\n");
    EXPECT_EQ(tools::run("soxi", {"-s", wav}).out, "24000\n");
    // With --no-names b3sum prints the bare hash and a newline, which is why a newline is added to
    // the recorded one.
    EXPECT_EQ(tools::run("b3sum", {"--no-names", wav}).out, *record->files[i].hash + "\n");
  }
  const auto pdf = outcome->report_pdf_path.native();
  EXPECT_TRUE(tools::run("qpdf", {"--check", pdf}).ok());
  EXPECT_NE(tools::run("pdfinfo", {pdf}).out.find("Song: Zelv Audio report"), std::string::npos);
  const auto text = tools::run("pdftotext", {"-layout", pdf, "-"}).out;
  for (const char* wanted :
       {"Prepared for another DAW", "How to open it", "Create a session at 48 kHz, 24-bit.", "02 Bass.wav",
        "All 3 files were checked after writing"})
    EXPECT_NE(text.find(wanted), std::string::npos) << wanted << "\n" << text;
  // The lint leaves its log beside the page it reads, so it reads a copy.
  fs::copy_file(outcome->report_path, f.dir / "report.html");
  // Without a result the check is passed over; with one, an empty text means no problems were
  // found.
  if (auto problems = tools::html_problems(f.dir / "report.html")) {
    EXPECT_EQ(*problems, "");
  }

  // All eight files listed above must go and the folder with them. The page was linted as a copy
  // outside this folder, so no extra log lies here when undo runs.
  auto undone = undo(out);
  ASSERT_TRUE(undone.has_value()) << undone.error().display();
  EXPECT_EQ(undone->removed, expected.size());
  EXPECT_FALSE(undone->folder_kept);
  EXPECT_FALSE(fs::exists(out));
}

// The fixture has already staged its folder when the clash is made, so the name is free at
// planning time and taken at publishing time. The build moves on to the name with " 2" and the
// other folder stays empty.
TEST(BuildRun, AFolderThatAppearedAtTheFinalNameIsNeverReplaced) {
  RunFixture f(1);
  // Another writer made the session's folder (empty) while this build was running.
  fs::create_directories(f.plan.out_dir);
  auto outcome = f.go();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->out_dir, f.destination / "Song (Zelv Audio) 2");
  EXPECT_TRUE(fs::is_empty(f.plan.out_dir));
  EXPECT_TRUE(fs::exists(f.destination / "Song (Zelv Audio) 2/Audio/01 Kick.wav"));
}

TEST(BuildRun, FailuresLeaveNothingUnderTheFinalName) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas capture nothing and change only the
    // fixture they are handed.
    void (*spoil)(RunFixture&);
    // Only the start is compared, because the rest of a message can hold system text or paths.
    std::string_view error_start;
  };
  const Case cases[] = {
      {"no writer for the kind",
       [](RunFixture& f) {
         f.plan.session = SessionKind::Rpp;
         f.plan.session_file = "Song.rpp";
       },
       kNoSessionWriter},
      // The second item fails; the third fails differently; the second's error decides.
      {"first failed item in plan order",
       [](RunFixture& f) {
         // Bass loses its source, while Keys finds a folder where its file should go. The message
         // must name Bass whichever of the two fails first in time.
         fs::remove(f.plan.items[1].source);
         f.plan.items[2].action = PlanCopy{};
         fs::create_directories(f.staging / f.plan.items[2].file);  // already there
       },
       "Bass.wav: "},
      {"stopped", [](RunFixture& f) { f.cancel = true; }, "Stopped before finishing."},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so that one case's damage can't reach the next.
    RunFixture f;
    c.spoil(f);
    // Every kind has its writer now; a table without them stands for one that lacks it.
    auto outcome = c.error_start == kNoSessionWriter ? f.go(SessionWriters{}) : f.go();
    ASSERT_FALSE(outcome.has_value()) << c.what;
    EXPECT_TRUE(outcome.error().display().starts_with(c.error_start))
        << c.what << ": " << outcome.error().display();
    EXPECT_FALSE(fs::exists(f.plan.out_dir)) << c.what;
    // The one entry left is the staging folder, which the fixture still holds. A published folder
    // would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.destination), fs::directory_iterator()), 1) << c.what;
  }
  // A kind without its writer is refused before any audio is written.
  RunFixture f;
  // The refusal comes so early that not even the Started event is sent.
  f.plan.session = SessionKind::Als;
  f.plan.session_file = "Song.als";
  ASSERT_FALSE(f.go(SessionWriters{}).has_value());
  EXPECT_TRUE(fs::is_empty(f.staging / "Audio"));
  EXPECT_TRUE(f.events.empty());
}

TEST(BuildRun, ProToolsAafSessionWithPictureAndMidiIsListedInOrder) {
  RunFixture f(2, Daw::ProTools, SessionKind::Aaf);
  f.plan.session_file = "Song.aaf";
  // Any bytes will do for the picture, because the build carries the file over unread; cmp later
  // confirms that the copy is identical.
  std::ofstream(f.root / "clip.mov", std::ios::binary) << "not really a movie";
  PlanVideo video;
  video.source_rel = "clip.mov";
  video.file = "Video/Song.mov";
  video.source = f.root / "clip.mov";
  f.plan.video = video;
  for (int i = 1; i <= 2; ++i) {
    const auto name = fmt::format("m{}.mid", i);
    std::ofstream(f.root / name, std::ios::binary) << "MThd" << i;
    PlanMidi midi;
    midi.source_rel = name;
    // MIDI numbers carry on after the two audio items, so i = 1 gives "MIDI/03 Part.mid" and i = 2
    // gives "MIDI/04 Part.mid".
    midi.file = fmt::format("MIDI/0{} Part.mid", i + 2);
    midi.source = f.root / name;
    f.plan.midi.push_back(midi);
  }
  auto outcome = f.go();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  const fs::path out = outcome->out_dir;
  EXPECT_EQ(outcome->session_path, out / "Song.aaf");
  auto record = read_manifest_in(out);
  ASSERT_TRUE(record.has_value());
  ASSERT_GE(record->files.size(), 6u);
  // Each path with whether its record holds a hash: audio, picture and MIDI do, the session file
  // does not.
  const std::vector<std::pair<std::string, bool>> head = {
      {"Audio Files/01 Kick.wav", true}, {"Audio Files/02 Bass.wav", true}, {"Video/Song.mov", true},
      {"MIDI/03 Part.mid", true},        {"MIDI/04 Part.mid", true},        {"Song.aaf", false}};
  for (std::size_t i = 0; i < head.size(); ++i) {
    EXPECT_EQ(record->files[i].path, head[i].first);
    EXPECT_EQ(record->files[i].hash.has_value(), head[i].second) << head[i].first;
  }
  EXPECT_EQ(record->files[6].path, "How to open in Pro Tools.txt");
  if (tools::have("cmp")) {
    EXPECT_TRUE(tools::run("cmp", {(f.root / "clip.mov").native(), (out / "Video/Song.mov").native()}).ok());
  }
}

TEST(BuildRun, ClampedSamplesAreReportedInTheChecks) {
  RunFixture f(1);
  std::vector<float> hot(4410, 0.5f);
  // Three samples lie outside -1 to 1 and must be clipped in a 24-bit file; the rest sit at 0.5
  // and are not counted.
  hot[5] = 1.5f;
  hot[6] = -1.25f;
  hot[100] = 3.0f;
  wav_fixture::write_wav(f.plan.items[0].source, {.rate = 48000, .channels = 1, .bits = 32}, hot);
  // With the source already at the plan's 48 kHz no resampling can alter the peaks, so the count
  // stays exactly 3.
  f.plan.items[0].source_rate = 48000;
  f.plan.items[0].frames = 4410;
  auto outcome = f.go();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  const auto html = read_back::text(outcome->report_path);
  EXPECT_NE(html.find("<b>Kick</b>: 3 samples clipped when written as 24-bit"), std::string::npos);
  const auto json = read_back::text(outcome->out_dir / ".zelv/Zelv Audio manifest.json");
  EXPECT_NE(json.find("\"message\": \"3 samples clipped when written as 24-bit\""), std::string::npos);
}

}  // namespace
}  // namespace quor_core::build
