/*
 * Runs whole stems deliveries on small WAV files in a temporary folder and checks what lands on
 * disk as well as what the run returns. Each test adds tracks to the fixture, which writes the
 * audio and records a matching asset and request entry, then turns these into a plan and runs it.
 * The plan is built from the request and assets as they stand, so modes, formats, stamps and tags
 * have to be set before it is made. Changes made to the disk after planning are how the tests
 * stage a taken folder name, a leftover or an altered source.
 */
#include "quor-core/stems/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>

#include "quor-core/audio/pcm.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/stems/sheet.hpp"
#include "quor-core/testing/assets.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::stems {
namespace {

namespace fs = std::filesystem;
using lexicon::Group;

// `dir` comes first because `session` and `out` are built from its path, and members are
// initialised in the order they are declared.
struct StemsRunSetup {
  temp_dir::TempDir dir{"stems-run"};
  fs::path session = dir.path() / "Session";
  fs::path out = dir.path() / "Out";
  StemsRequest request;
  std::vector<model::Asset> assets;
  // Guards `events`: the run reports files from its worker threads, so two tracks can be told of
  // at the same moment.
  std::mutex lock;
  std::vector<std::string> events;

  StemsRunSetup() {
    fs::create_directories(session);
    fs::create_directories(out);
    request.project_name = "Song";
    request.destination = out;
    // Shows up as the "_120" at the end of the stem names the tests expect.
    request.tempo = 120.0f;
  }
  // A mono 48 kHz 24-bit track of `samples`.
  model::Asset& track(const std::string& id, const std::string& name, Group group,
                      const std::vector<float>& samples) {
    wav_fixture::write_wav(session / (id + ".wav"), {48000, 1, 24}, samples);
    assets.push_back(assets::audio_asset(id, id + ".wav"));
    assets.back().abs_path = session / (id + ".wav");
    // The asset's length has to agree with the file just written. The track is mono, so samples
    // and frames are the same count: 48000 samples give 48000 frames and 1.0 second.
    assets.back().audio->frames = samples.size();
    assets.back().audio->duration_secs = static_cast<double>(samples.size()) / 48000.0;
    request.tracks.push_back({.asset_id = id, .name = name, .group = group, .pair_with = {}});
    return assets.back();
  }
  StemsPlan planned() {
    auto p = plan(request, assets);
    // A refused plan is reported without stopping here, since a fatal gtest assertion can't be
    // used in a function that returns a value. The caller then gets an empty plan.
    EXPECT_TRUE(p) << p.error().display();
    return p ? std::move(*p) : StemsPlan{};
  }
  // Runs the plan with callbacks that log each report as a line, such as "started 3". The
  // callbacks hold references to the fixture, and both they and `progress` outlive the call
  // because `run` returns its finished result.
  Result<StemsSent> sent(const StemsPlan& p, const std::atomic<bool>& stop) {
    const StemsProgress progress{.started =
                                     [&](std::uint64_t total) {
                                       std::lock_guard g(lock);
                                       events.push_back(fmt::format("started {}", total));
                                     },
                                 .file =
                                     [&](std::uint64_t done, std::uint64_t total, std::string_view name) {
                                       std::lock_guard g(lock);
                                       events.push_back(fmt::format("file {}/{} {}", done, total, name));
                                     },
                                 .finishing =
                                     [&] {
                                       std::lock_guard g(lock);
                                       events.emplace_back("finishing");
                                     }};
    // `session` goes in as the root the manifest records as its source, and the address is the
    // text the info sheet ends with.
    return run(p, session, stop, progress, out, "zelv.example");
  }
};

std::vector<float> tone_samples(double secs, double freq, double amplitude) {
  return wav_fixture::sine(48000, 1, secs, freq, amplitude);
}

// Divides the audio bytes by the bytes in one frame: 144000 bytes of mono 24-bit audio are 144000
// / (3 * 1) = 48000 frames. A file that can't be read gives 0, which fails the caller's
// comparison.
std::uint64_t frames_in(const fs::path& path) {
  auto layout = pcm::read_layout(path, model::Container::Wav);
  if (!layout) return 0;
  return layout->data_len / (static_cast<std::uint64_t>(layout->bytes_per_sample) * layout->channels);
}

// A manifest that is missing, over 1 MiB or malformed comes back empty, so the caller's check on
// its files fails with a plain mismatch.
build::Manifest manifest_of(const fs::path& folder) {
  auto bytes = files::read_text(folder / build::kManifestPath, 1 << 20);
  if (!bytes) return {};
  auto m = build::manifest_from_text(*bytes);
  return m ? *m : build::Manifest{};
}

TEST(StemsRun, EveryTrackFromBarOneToTheCommonEnd) {
  StemsRunSetup s;
  // The earliest stamp, 48000, becomes bar 1. Kick then fills frames 0 to 48000, Bass gets 72000 -
  // 48000 = 24000 frames of silence before its own 24000, and Pad starts at bar 1, so the common
  // end is 48000 for all three.
  s.track("a", "Kick", Group::Drums, tone_samples(1.0, 60, 0.5)).audio->time_reference = 48000;
  s.track("b", "Bass", Group::Bass, tone_samples(0.5, 110, 0.4)).audio->time_reference = 48000 + 24000;
  s.track("c", "Pad", Group::Keys, tone_samples(1.0, 440, 0.2));  // no stamp: starts at 0
  const auto plan = s.planned();
  const std::atomic<bool> stop{false};
  auto sent = s.sent(plan, stop);
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(sent->out_dir, s.out / "Song Stems (Zelv Audio)");
  // Nothing is summed when each track goes out as its own stem, so there is no clip check or null
  // test to report.
  EXPECT_TRUE(sent->sums.empty());
  EXPECT_TRUE(sent->null_tests.empty());
  for (const auto& stem : plan.stems) EXPECT_EQ(frames_in(sent->out_dir / stem.file), 48000u) << stem.file;
  const auto manifest = manifest_of(sent->out_dir);
  // Three stems, the text sheet and one more entry, which carries no hash. This has to be fatal,
  // as the lines below index into the list.
  ASSERT_EQ(manifest.files.size(), 5u);
  EXPECT_EQ(manifest.files[0].path, "01_Kick_120.wav");
  EXPECT_TRUE(manifest.files[2].hash.has_value());
  EXPECT_EQ(manifest.files[3].path, "Info sheet.txt");
  EXPECT_FALSE(manifest.files[4].hash.has_value());
  EXPECT_EQ(sent->files, 5u);
  // The run's working folder must be gone before the delivery is put in place.
  EXPECT_FALSE(fs::exists(sent->out_dir / ".zelv/parts"));
  EXPECT_EQ(s.events.front(), "started 3");
  EXPECT_EQ(s.events.back(), "finishing");
  // One start, three files and one finish. The file reports come from worker threads, so their
  // number is checked but not their order.
  EXPECT_EQ(s.events.size(), 5u);
  auto text = files::read_whole(sent->out_dir / "Info sheet.txt", 1 << 20);
  ASSERT_TRUE(text);
  const std::string sheet(reinterpret_cast<const char*>(text->data()), text->size());
  EXPECT_NE(sheet.find("Project   Song Stems\n"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("Length    0:01.0 (every stem)\n"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("01_Kick_120.wav   (from a.wav)"), std::string::npos) << sheet;
  EXPECT_TRUE(sheet.ends_with("Made with Zelv Audio \u00b7 zelv.example\n"));
}

TEST(StemsRun, GroupedStemsSumAndNullAgainstTheMix) {
  StemsRunSetup s;
  s.request.mode = StemMode::Grouped;
  const auto kick = tone_samples(1.0, 60, 0.3);
  const auto bass = tone_samples(1.0, 110, 0.3);
  std::vector<float> mix(kick.size());
  // Each track is rounded before adding because the stems are summed from files already rounded to
  // 24 bits. Rounding after adding could land a step away: 100.4 + 100.4 rounds to 201, while the
  // rounded values add up to 200.
  for (std::size_t i = 0; i < mix.size(); ++i)  // on the 24-bit grid, so the sum is exact
    mix[i] =
        static_cast<float>((std::round(kick[i] * 8388607.0) + std::round(bass[i] * 8388607.0)) / 8388607.0);
  s.track("k", "Kick", Group::Drums, kick);
  s.track("b", "Bass", Group::Bass, bass);
  s.track("m", "Song Mix", Group::Reference, mix);
  s.request.alternates = {*stem_mix::alternate("instrumental")};
  s.request.tags = std::map<metadata::Field, std::string>{{metadata::Field::Title, "Song"}};
  const auto plan = s.planned();
  const std::atomic<bool> stop{false};
  auto sent = s.sent(plan, stop);
  ASSERT_TRUE(sent) << sent.error().display();
  // One sum for each of the two grouped stems and one for the instrumental mix.
  ASSERT_EQ(sent->sums.size(), 3u);
  EXPECT_EQ(sent->sums[0].file, "01_Drums_120.wav");
  EXPECT_TRUE(sent->sums[2].said.starts_with("Clean: peaks at")) << sent->sums[2].said;
  // No mix was named to check against, so the single reference track is used.
  ASSERT_EQ(sent->null_tests.size(), 1u);
  EXPECT_EQ(sent->null_tests[0].passed, true) << sent->null_tests[0].said;
  EXPECT_TRUE(sent->null_tests[0].said.starts_with("The grouped stems add up to Song Mix"))
      << sent->null_tests[0].said;
  EXPECT_TRUE(fs::exists(sent->out_dir / "Stems/02_Bass_120.wav"));
  EXPECT_TRUE(fs::exists(sent->out_dir / "Song_Instrumental_120.wav"));
  EXPECT_FALSE(fs::exists(sent->out_dir / ".zelv/tracks"));
  // The reference was read for the null test but isn't part of the delivery, so neither its folder
  // nor a manifest entry for it may appear.
  EXPECT_FALSE(fs::exists(sent->out_dir / "Reference"));
  const auto manifest = manifest_of(sent->out_dir);
  std::vector<std::string> paths;
  for (const auto& f : manifest.files) paths.push_back(f.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"Stems/01_Drums_120.wav", "Stems/02_Bass_120.wav",
                                      "Song_Instrumental_120.wav", "Info sheet.txt", "Info sheet.pdf"}));
}

// A float track past full scale, sent as 24-bit, is clamped on the way; the run says so in its
// notes, and the sum of its stem, whose own peak is then at full scale, says it was clipped rather
// than clean, on the sheet too. Sent as float, it keeps its overs and no note is needed.
TEST(StemsRun, ATrackClampedOnTheWayIsSaid) {
  for (const auto format : {build::PcmFormat::i24, build::PcmFormat::f32}) {
    StemsRunSetup s;
    s.request.mode = StemMode::Grouped;
    s.request.format = format;
    std::vector<float> hot = tone_samples(0.5, 220, 0.5);
    // The tone peaks at 0.5, so these two samples, one past each end of the range, are the whole
    // of the "2 samples" in the expected text.
    hot[10] = 1.5f;
    hot[20] = -1.25f;
    wav_fixture::write_wav(s.session / "hot.wav", {.rate = 48000, .channels = 1, .bits = 32}, hot);
    auto& keys = s.track("k", "Keys", Group::Keys, tone_samples(0.5, 440, 0.1));
    // `track` wrote an ordinary 24-bit file, so the asset is pointed at the float one instead and
    // its format fields are changed to match. Both tones last 0.5 seconds, so the recorded length
    // still holds.
    keys.abs_path = s.session / "hot.wav";
    keys.audio->bits_per_sample = 32;
    keys.audio->sample_format = model::SampleFormat::Float;
    s.track("b", "Bass", Group::Bass, tone_samples(0.5, 110, 0.3));
    const auto plan = s.planned();
    const std::atomic<bool> stop{false};
    auto sent = s.sent(plan, stop);
    ASSERT_TRUE(sent) << sent.error().display();
    const auto text = files::read_whole(sent->out_dir / "Info sheet.txt", 1 << 20);
    ASSERT_TRUE(text);
    const std::string sheet(reinterpret_cast<const char*>(text->data()), text->size());
    const std::string said =
        "Keys: 2 samples clipped when written as 24-bit. Turn it down, or choose 32-bit float, and send "
        "again.";
    if (format == build::PcmFormat::i24) {
      EXPECT_EQ(sent->notes, std::vector<std::string>{said});
      EXPECT_NE(sheet.find(said + "\n"), std::string::npos) << sheet;
      ASSERT_EQ(sent->sums.size(), 2u);
      // Keys was added before Bass, yet its sum comes second: the order of adding doesn't decide
      // the order of the stems.
      const auto& keys_sum = sent->sums[1];
      EXPECT_EQ(keys_sum.over_samples, 0u);  // the sum itself never got past full scale
      const std::string clipped =
          "Clipped before the sum: Keys (2 samples) went over full scale when written as 24-bit. Turn "
          "those tracks down a little, or choose 32-bit float, and send again.";
      EXPECT_EQ(keys_sum.said, clipped);
      EXPECT_TRUE(sent->sums[0].said.starts_with("Clean: peaks at")) << sent->sums[0].said;
      EXPECT_NE(sheet.find(fmt::format("Clip check, {}: {}\n", keys_sum.file, clipped)), std::string::npos)
          << sheet;
      // The sheet's all-clear sentence would contradict the clipped line, so it has to be left out
      // even though no sum counted an over.
      EXPECT_EQ(sheet.find("no sum goes over full scale"), std::string::npos) << sheet;
    } else {
      EXPECT_TRUE(sent->notes.empty());
      // With float nothing is clamped on the way in, so the overs reach the sum and are counted
      // there.
      EXPECT_GT(sent->sums.at(1).over_samples, 0u) << sent->sums.at(1).said;
    }
  }
}

// A float bounce of the mix that goes past full scale, while every track stays below it: sent as
// 24-bit, the stems still add up to the mix as it was bounced, and nothing tells the receiver that
// a bounce, which isn't sent, was clipped.
TEST(StemsRun, AMixPastFullScaleStillNullsAgainstIntegerStems) {
  StemsRunSetup s;
  s.request.mode = StemMode::Grouped;
  s.request.format = build::PcmFormat::i24;
  const auto kick = tone_samples(1.0, 60, 0.6);
  const auto bass = tone_samples(1.0, 110, 0.6);
  std::vector<float> mix(kick.size());
  for (std::size_t i = 0; i < mix.size(); ++i)  // the tracks' own 24-bit values, added in float
    mix[i] =
        static_cast<float>((std::round(kick[i] * 8388607.0) + std::round(bass[i] * 8388607.0)) / 8388607.0);
  // Guards the test itself: two tones of 0.6 can reach 1.2 together, and if they didn't pass full
  // scale here the checks below would prove nothing.
  ASSERT_GT(*std::max_element(mix.begin(), mix.end()), 1.1f);
  s.track("k", "Kick", Group::Drums, kick);
  s.track("b", "Bass", Group::Bass, bass);
  wav_fixture::write_wav(s.session / "mix.wav", {.rate = 48000, .channels = 1, .bits = 32}, mix);
  // `track` can only write 24-bit files, which couldn't hold the overs. It is given no samples, so
  // the length it records is 0, and the true length and format of the float file are filled in by
  // hand.
  auto& bounce = s.track("m", "Song Mix", Group::Reference, {});
  bounce.abs_path = s.session / "mix.wav";
  bounce.audio->frames = mix.size();
  bounce.audio->duration_secs = 1.0;
  bounce.audio->bits_per_sample = 32;
  bounce.audio->sample_format = model::SampleFormat::Float;
  // An older bounce, just as hot, that is neither checked against nor sent.
  auto& older = s.track("o", "Old Mix", Group::Reference, {});
  older.abs_path = bounce.abs_path;
  older.audio = bounce.audio;
  // With two references in the request, this says which one the stems are compared with; one null
  // test is expected, not two.
  s.request.null_against = "m";
  const auto plan = s.planned();
  const std::atomic<bool> stop{false};
  auto sent = s.sent(plan, stop);
  ASSERT_TRUE(sent) << sent.error().display();
  ASSERT_EQ(sent->null_tests.size(), 1u);
  EXPECT_EQ(sent->null_tests[0].passed, true) << sent->null_tests[0].said;
  // `front()` is evaluated only when the check fails, which is when there is a note to show.
  EXPECT_TRUE(sent->notes.empty()) << sent->notes.front();
  for (const auto& sum : sent->sums) EXPECT_EQ(sum.over_samples, 0u) << sum.said;
}

TEST(StemsRun, AFolderMadeMeanwhileIsNeverReplaced) {
  StemsRunSetup s;
  s.track("a", "Kick", Group::Drums, tone_samples(0.2, 60, 0.5));
  const auto plan = s.planned();
  // An empty folder is the telling case: a POSIX rename replaces an empty directory without an
  // error, so a run that simply renamed onto the planned name would swallow this one.
  fs::create_directory(plan.out_dir);  // someone else's, empty, made after the plan
  const std::atomic<bool> stop{false};
  auto sent = s.sent(plan, stop);
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(sent->out_dir, s.out / "Song Stems (Zelv Audio) 2");
  EXPECT_TRUE(fs::is_empty(plan.out_dir));
}

// A run killed twenty minutes ago left its staging folder in the destination; the next run clears
// it before staging its own.
TEST(StemsRun, AKilledRunsStagingFolderIsClearedByTheNextRun) {
  StemsRunSetup s;
  s.track("a", "Kick", Group::Drums, tone_samples(0.2, 60, 0.5));
  const auto plan = s.planned();
  // The leftover is named after the same plan, with the leading dot and partial suffix of a
  // staging folder, so that the sweep recognises it.
  const auto left = s.out / ("." + plan.folder_name + ".zelv-partial-999999999");
  fs::create_directories(left / "Stems");
  std::ofstream(left / "Stems/01_Drums_120.wav") << "half";
  // The times are set once everything is written, because creating an entry inside a folder renews
  // that folder's own time and would undo the backdating.
  const auto twenty_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(20);
  for (const auto& p : {left / "Stems/01_Drums_120.wav", left / "Stems", left})
    fs::last_write_time(p, twenty_minutes_ago);
  const std::atomic<bool> stop{false};
  auto sent = s.sent(plan, stop);
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_FALSE(fs::exists(left));
  // The one entry left is the delivery, so the run's own staging folder is gone as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.out), fs::directory_iterator()), 1);
}

// A track saved again since the scan, shorter or at another rate: the run is refused, naming the
// track and saying to scan again, never a working file of the run's own, and nothing is left.
TEST(StemsRun, ATrackChangedSinceTheScanIsRefusedWithAScanAgain) {
  for (const std::uint32_t rate : {48000u, 44100u}) {
    StemsRunSetup s;
    s.track("a", "Kick", Group::Drums, tone_samples(0.2, 60, 0.5));
    s.track("b", "Bass", Group::Bass, tone_samples(0.2, 80, 0.5));
    const auto plan = s.planned();
    // Overwritten after planning: the plan expects 9600 frames and the file now holds 4800. The
    // samples are the same in both rounds, so the 44100 round is shorter as well as at another
    // rate.
    wav_fixture::write_wav(s.session / "b.wav", {rate, 1, 24}, tone_samples(0.1, 80, 0.5));
    const std::atomic<bool> stop{false};
    auto sent = s.sent(plan, stop);
    ASSERT_FALSE(sent) << rate;
    EXPECT_EQ(sent.error().display(),
              "b.wav: the original changed since the folder was scanned. Scan it again, then send the stems")
        << rate;
    // Kick is unchanged and could have been written, but one refused track takes the whole
    // delivery with it.
    EXPECT_TRUE(fs::is_empty(s.out)) << rate;
  }
}

TEST(StemsRun, StoppedRunsLeaveNothing) {
  StemsRunSetup s;
  s.track("a", "Kick", Group::Drums, tone_samples(0.2, 60, 0.5));
  const auto plan = s.planned();
  // Set before the run begins, so this covers a stop that is already waiting. It has to come back
  // as a cancellation, not an ordinary failure, with no staging folder or reserved name left in
  // the destination.
  const std::atomic<bool> stop{true};
  auto sent = s.sent(plan, stop);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().is_cancelled());
  EXPECT_TRUE(fs::is_empty(s.out));
}

}  // namespace
}  // namespace quor_core::stems
