/*
 * Runs the finishing of a fixed copy on real files in temporary folders and looks at what is left
 * on disk: which files took loudness, what the manifest and receipt say, what counts as still
 * failing and what undo removes. `FinishCopy` builds the folder, plan and specification, which a
 * test may adjust before it calls `finish`. The last test puts three kinds of retagging pass
 * through adapters that all return a `RetagRun`, while a hook shared by the process changes a byte
 * in the staged file on request.
 */
#include "quor-core/delivery/fix/finish.hpp"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/audio/build_items.hpp"
#include "quor-core/delivery/bext.hpp"
#include "quor-core/delivery/fix/record.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/metadata/formats/riff.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::delivery::fix {
namespace {

namespace fs = std::filesystem;

// A fixed copy already in its final folder (a WAV mix, a WAV stem and an MP3, or two WAV mixes and
// a stem) with the record file the write pass leaves, checked against a loudness specification.
struct FinishCopy {
  // Declared first because `folder` and the constructor build on its path; it is also destroyed
  // last.
  temp_dir::TempDir dir{"fix-finish"};
  fs::path folder = dir.path() / "Song (fixed)";
  FixPlan plan;
  spec::DeliverySpec spec;
  std::atomic<bool> cancel{false};

  // `with_mp3` trades the second WAV mix for an MP3, so one WAV mix can take loudness with it and
  // two without it. The stem is there in both forms.
  explicit FinishCopy(bool bext_step, bool with_mp3) {
    plan.root = dir.path() / "Song";
    plan.spec_name = "Sync";
    put_wav("Song.wav");
    if (!with_mp3) put_wav("Song Instrumental.wav");
    put_wav("Stems/Song Drums.wav");
    if (with_mp3) {
      const auto ran = tools::run("ffmpeg", {"-v", "error", "-i", (folder / "Song.wav").string(), "-b:a",
                                             "128k", (folder / "Song.mp3").string()});
      EXPECT_TRUE(ran.ok());
      plan.files.push_back({"Song.mp3", FileSource{"Song.mp3"}, std::nullopt, std::nullopt, {}, true});
    }
    if (bext_step)
      plan.steps.push_back(
          {StepKind::Bext, std::nullopt, {}, "Measured loudness written into bext on every WAV mix"});
    // Written once the plan holds its files and step, since the record file is made from the plan.
    EXPECT_TRUE(write_record_file(folder, plan).has_value());
    spec.name = "Sync";
    spec::LoudnessRule loudness;
    loudness.target_lufs = -14;
    loudness.tolerance_lu = 1;
    spec.loudness = loudness;
  }
  void put_wav(const std::string& rel) {
    fs::create_directories((folder / rel).parent_path());
    // A 997 Hz sine at amplitude 0.2 on both channels measures close to -14 LUFS, the target set
    // above: its mean square is 0.02 per channel, 0.04 summed, or -13.98 dB.
    wav_fixture::write_wav(folder / rel, {48000, 2, 24}, wav_fixture::sine(48000, 2, 3.0, 997, 0.2));
    plan.files.push_back({rel, FileSource{rel}, std::nullopt, std::nullopt, {}, true});
  }
  Result<FixOutcome> finish(const ProgressFn& progress = {}) {
    return finish_copy(folder, plan, progress, spec, cancel, "0.1.0", "2026-12-16T22:00:00Z");
  }
};

// The bext chunk's loudness value read straight from the file's bytes: hundredths of a LU as a
// signed 16-bit number after the description, names, date, time reference, version and UMID.
double finish_bext_loudness_value(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = bytes.find("bext");
  // NAN is near no number, so a missing or cut-off chunk makes `EXPECT_NEAR` fail instead of
  // passing for a real loudness.
  if (at == std::string::npos) return NAN;
  // The fields before the value add up to 412 bytes.
  constexpr std::size_t kLoudnessValue = 256 + 32 + 32 + 10 + 8 + 8 + 2 + 64;
  // The extra 8 bytes are the chunk's four-letter name and its 32-bit size, so the value starts
  // 420 bytes after `at`.
  const std::size_t pos = at + 8 + kLoudnessValue;
  if (pos + 2 > bytes.size()) return NAN;
  // The low byte comes first. Going through unsigned bytes stops a negative `char` from filling
  // the upper bits, and the outer cast brings the sign back: bytes 0x74 0xFA make 0xFA74, which is
  // -1420, or -14.2.
  const auto raw = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[pos]) |
                                             (static_cast<std::uint8_t>(bytes[pos + 1]) << 8));
  return raw / 100.0;
}

TEST(FixFinish, LoudnessGoesIntoWavMixesOnly) {
  if (!tools::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    bool bext_step;
    std::uint64_t bext;
  };
  // The same folder is finished with and without the bext step, so the second case shows that
  // nothing is tagged unless the plan asks for it.
  for (const Case c : {Case{true, 1}, Case{false, 0}}) {
    FinishCopy copy(c.bext_step, true);
    // The stem and the MP3 are compared as whole files because no byte of them may change. The mix
    // gains a bext chunk, so only its audio hash can be expected to hold.
    const auto stem_before = *build::file_hash(copy.folder / "Stems/Song Drums.wav");
    const auto mp3_before = *build::file_hash(copy.folder / "Song.mp3");
    const auto audio_before = *metadata::audio_hash(copy.folder / "Song.wav");
    auto outcome = copy.finish();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    EXPECT_EQ(outcome->bext, c.bext);
    EXPECT_EQ(*build::file_hash(copy.folder / "Stems/Song Drums.wav"), stem_before)
        << "a stem gets no loudness";
    EXPECT_EQ(*build::file_hash(copy.folder / "Song.mp3"), mp3_before);
    EXPECT_EQ(*metadata::audio_hash(copy.folder / "Song.wav"), audio_before);
    const auto m = build::read_manifest_in(copy.folder);
    ASSERT_TRUE(m.has_value());
    // Read after the run, so this is the last manifest written. If it still carried the hash taken
    // before the loudness pass, "Song.wav" would fail here.
    for (const auto& f : m->files)
      EXPECT_EQ(*build::file_hash(copy.folder / f.path), *f.hash)
          << f.path << ": the last manifest lists it as it is";
    ASSERT_TRUE(outcome->receipt);
    const auto receipt = receipt::load(*outcome->receipt);
    ASSERT_TRUE(receipt.has_value());
    ASSERT_TRUE(receipt->fixed);
    // The bext step is the only change this plan can hold, so without it the receipt's list is
    // empty.
    EXPECT_EQ(receipt->fixed->changes.size(), c.bext_step ? 1u : 0u);
    if (c.bext_step) {
      EXPECT_EQ(receipt->fixed->changes[0], "Measured loudness written into bext on every WAV mix");
      const auto measured = std::find_if(outcome->report.files.begin(), outcome->report.files.end(),
                                         [](const FileFacts& f) { return f.rel_path == "Song.wav"; });
      ASSERT_NE(measured, outcome->report.files.end());
      ASSERT_TRUE(measured->lufs);
      // The chunk stores hundredths, so rounding in either direction moves the value by less than
      // 0.01.
      EXPECT_NEAR(finish_bext_loudness_value(copy.folder / "Song.wav"), *measured->lufs, 0.01);
    }
  }
}

// A file someone left at the name an earlier version staged under is neither in the way nor
// touched: every mix takes its loudness through a staging name of its own.
TEST(FixFinish, AFileAtAnOldStagingNameIsLeftAloneAndInNoOnesWay) {
  FinishCopy copy(true, false);
  // The unnamed stream closes at the end of this statement, so the text is on disk before the run
  // starts.
  std::ofstream(copy.folder / "Song Instrumental.zelv-bext") << "someone else's";
  auto outcome = copy.finish();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  // Both WAV mixes count, the one whose name matches the stray file included; the stem doesn't.
  EXPECT_EQ(outcome->bext, 2u);
  std::ifstream in(copy.folder / "Song Instrumental.zelv-bext");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "someone else's");
  const auto receipt = receipt::load(*outcome->receipt);
  ASSERT_TRUE(receipt.has_value() && receipt->fixed);
  EXPECT_EQ(receipt->fixed->changes[0], "Measured loudness written into bext on every WAV mix");
}

TEST(FixFinish, StillFailingKeepsWhatMustPassAndUndoTakesTheReceiptToo) {
  FinishCopy copy(false, false);
  // The tone sits near -14 LUFS, about 16 LU above this target, so the loudness rule is sure to
  // fail.
  copy.spec.loudness->target_lufs = -30;
  spec::TruePeakRule peak;
  // A peak of 0.2 is about -14 dB, well over this limit. The rule therefore fails too, but its
  // severity is lowered to a warning, which must keep it out of `still_failing`.
  peak.max_dbtp = -20;
  copy.spec.true_peak = peak;
  copy.spec.severity[Rule::TruePeak] = spec::Severity::WarningOnly;
  auto outcome = copy.finish();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  // Without this, an empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(outcome->still_failing.empty());
  for (const auto& r : outcome->still_failing) {
    EXPECT_EQ(r.outcome, Outcome::Fail);
    EXPECT_NE(r.severity, spec::Severity::WarningOnly);
    EXPECT_NE(r.rule, Rule::TruePeak);
  }
  auto undone = undo(copy.folder);
  ASSERT_TRUE(undone.has_value()) << undone.error().display();
  EXPECT_FALSE(undone->folder_kept);
  EXPECT_FALSE(fs::exists(copy.folder)) << "the receipt and its text copy were listed too";
}

// What one retagging pass did to a file: the sentence it refused with (none when it kept its
// work), the file now at the final name, and the file it was made from.
struct RetagRun {
  std::optional<std::string> refused;
  fs::path result;
  fs::path source;
};

// Makes one file of a fixed copy with a new title as the only tag, so the stored audio should come
// through unchanged.
RetagRun retag_tags(const fs::path& dir, const std::string& name) {
  FixPlan plan;
  plan.root = dir / "Delivery";
  fs::create_directories(dir / "Fixed");
  PlannedFile file{name, FileSource{name}, std::nullopt, std::nullopt, {}, true};
  file.tags = {{metadata::Field::Title, "Night Drive"}};
  std::atomic<bool> cancel{false};
  auto written = write_file(plan, file, dir / "Fixed", cancel);
  // The result path is filled in even after a refusal, so the caller must look whether the file
  // exists.
  return {written ? std::nullopt : std::optional(written.error().display()), dir / "Fixed" / name,
          plan.root / name};
}

// Builds the report by hand instead of running a check. The loudness is a made-up figure, which
// will do because this pass is judged on the audio it keeps and not on the value it writes.
RetagRun retag_bext_copy(const fs::path& dir) {
  DeliveryReport report;
  report.root = dir / "Delivery";
  FileFacts mix;
  mix.rel_path = "Song.wav";
  mix.format_label = "WAV";
  mix.lufs = -14.2;
  report.files.push_back(mix);
  fs::create_directories(dir / "Exports");
  auto copies = bext::write_copies(report, dir / "Exports");
  EXPECT_TRUE(copies) << copies.error().display();
  RetagRun run{std::nullopt, dir / "Exports/Delivery with loudness/Song.wav", report.root / "Song.wav"};
  // A refused file doesn't fail the whole call: it comes back in `skipped`, so the reason is read
  // from there.
  if (copies && !copies->skipped.empty()) run.refused = copies->skipped[0].reason;
  return run;
}

// The fixed copy's mix is both source and result: a refused pass leaves it as it was.
RetagRun retag_finished_mix(const fs::path& dir) {
  const fs::path folder = dir / "Song (fixed)";
  fs::create_directories(folder);
  fs::copy_file(dir / "Delivery/Song.wav", folder / "Song.wav");
  // Finishing rewrites the mix in place, so a second copy outside the folder keeps the bytes to
  // compare with.
  fs::copy_file(dir / "Delivery/Song.wav", dir / "Song as delivered.wav");
  FixPlan plan;
  plan.root = dir / "Delivery";
  plan.files.push_back({"Song.wav", FileSource{"Song.wav"}, std::nullopt, std::nullopt, {}, true});
  plan.steps.push_back(
      {StepKind::Bext, std::nullopt, {}, "Measured loudness written into bext on every WAV mix"});
  EXPECT_TRUE(write_record_file(folder, plan).has_value());
  spec::DeliverySpec spec;
  spec.name = "Sync";
  spec::LoudnessRule loudness;
  loudness.target_lufs = -14;
  loudness.tolerance_lu = 1;
  spec.loudness = loudness;
  std::atomic<bool> cancel{false};
  auto outcome = finish_copy(folder, plan, {}, spec, cancel, "0.1.0", "2026-12-17T12:00:00Z");
  EXPECT_TRUE(outcome) << outcome.error().display();
  RetagRun run{std::nullopt, folder / "Song.wav", dir / "Song as delivered.wav"};
  // There is one mix, so a count of 1 means its loudness was kept. With 0 the run still succeeds,
  // and the reason is found only in the receipt, as the single `left_to_you` sentence.
  if (!outcome || outcome->bext == 1) return run;
  const auto receipt = receipt::load(*outcome->receipt);
  EXPECT_TRUE(receipt && receipt->fixed && receipt->fixed->left_to_you.size() == 1);
  if (receipt && receipt->fixed && !receipt->fixed->left_to_you.empty())
    run.refused = receipt->fixed->left_to_you.back();
  return run;
}

// Turns the damage on and off for the hook, which captures nothing and so reads it as a global.
// Atomic because the loudness pass calls the hook from inside `parallel::for_each`.
std::atomic<bool> retag_damage{false};

// Every pass that only retags proves its staged file by the stored audio bytes: one byte changed
// among them is refused with the pass's own sentence and leaves nothing behind, and an honest
// retag is kept.
TEST(RetagPasses, RefuseAStagedFileWhoseStoredAudioChangedByOneByte) {
  if (!tools::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* kind;
    std::string source;  // in the delivery
    std::function<RetagRun(const fs::path&)> run;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"fixed copy's tags, WAV", "Song.wav", [](const fs::path& d) { return retag_tags(d, "Song.wav"); },
       "the tagged copy's audio didn't match"},
      {"fixed copy's tags, FLAC", "Song.flac", [](const fs::path& d) { return retag_tags(d, "Song.flac"); },
       "the tagged copy's audio didn't match"},
      {"fixed copy's tags, MP3", "Song.mp3", [](const fs::path& d) { return retag_tags(d, "Song.mp3"); },
       "the tagged copy's audio didn't match"},
      {"bext copy", "Song.wav", retag_bext_copy, "the copy's audio didn't match the original"},
      {"fixed copy's loudness", "Song.wav", retag_finished_mix,
       "Song.wav: Measured loudness isn't in its bext chunk. bext copy's audio differed"},
  };
  // Clears the hook on every way out, including an `ASSERT` that returns early, so that it doesn't
  // act on later tests in the same process.
  struct Unhook {
    ~Unhook() { metadata::apply::internal::after_tagging = nullptr; }
  } unhook;
  metadata::apply::internal::after_tagging = [](const fs::path& staged) {
    if (!retag_damage.load()) return;
    std::fstream f(staged, std::ios::in | std::ios::out | std::ios::binary);
    // Three seconds of 24-bit stereo at 48000 Hz are 864,000 bytes of audio, so the middle of the
    // WAV lies far beyond its headers, among the samples.
    f.seekg(0, std::ios::end);
    const auto middle = f.tellg() / 2;
    f.seekg(middle);
    const char was = static_cast<char>(f.get());
    // The read moved the position on by one byte, and a `std::fstream` needs a seek between
    // reading and writing. The changed byte lands where it was read, so the file's length stays
    // the same.
    f.seekp(middle);
    f.put(static_cast<char>(was ^ 0x01));
  };
  for (const auto& c : cases) {
    // The honest run matters as much as the damaged one: it shows that the refusal comes from the
    // changed byte and not from the fixture.
    for (const bool damage : {true, false}) {
      temp_dir::TempDir dir{"retag"};
      const fs::path delivery = dir.path() / "Delivery";
      fs::create_directories(delivery);
      wav_fixture::write_wav(delivery / "Song.wav", {48000, 2, 24},
                             wav_fixture::sine(48000, 2, 3.0, 997, 0.2));
      // The other formats are encoded from the WAV, which stays beside them in the delivery.
      if (c.source != "Song.wav") {
        ASSERT_TRUE(tools::run("ffmpeg", {"-v", "error", "-i", (delivery / "Song.wav").string(),
                                          (delivery / c.source).string()})
                        .ok());
      }
      // Set only around the pass itself, after the fixture has been made.
      retag_damage = damage;
      const RetagRun run = c.run(dir.path());
      retag_damage = false;
      SCOPED_TRACE(fmt::format("{}{}", c.kind, damage ? ", one byte changed" : ""));
      // One comparison covers both runs: the exact sentence when a byte was changed, and no
      // refusal at all when none was.
      EXPECT_EQ(run.refused, damage ? std::optional(c.refusal) : std::nullopt);
      // A refused pass leaves the file at its name as it was before the pass, if there was one.
      if (damage && fs::exists(run.result)) {
        EXPECT_EQ(*build::file_hash(run.result), *build::file_hash(run.source));
      }
      if (!damage) {
        ASSERT_TRUE(fs::exists(run.result));
        // The whole file must differ, or a pass that merely copied its source would also satisfy
        // the audio comparison below.
        EXPECT_NE(*build::file_hash(run.result), *build::file_hash(run.source));
        EXPECT_EQ(*metadata::stored_audio_hash(run.result), *metadata::stored_audio_hash(run.source));
      }
      // Walks the whole temporary folder after both kinds of run, so a staging file left behind by
      // a kept pass is caught as well.
      for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find("zelv-partial"), std::string::npos) << e.path();
    }
  }
}

}  // namespace
}  // namespace quor_core::delivery::fix
