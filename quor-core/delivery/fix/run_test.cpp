#include "quor-core/delivery/fix/run.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fmt/format.h"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/delivery/check.hpp"
#include "quor-core/delivery/fix/planner.hpp"
#include "quor-core/delivery/fix/record.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/true_peak_fixture.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::delivery::fix {
namespace {

namespace fs = std::filesystem;

// A delivery of one 44.1 kHz 16-bit song, checked against a 48 kHz 24-bit specification that
// also wants an ISRC (which only the user can give).
struct RunDelivery {
  temp_dir::TempDir dir{"fix-run"};
  fs::path root = dir.path() / "Delivery";
  spec::DeliverySpec spec;
  DeliveryReport report;
  FixPlan plan;
  std::atomic<bool> cancel{false};
  NoCutdowns none;

  // `more` adds to the delivery or the specification before the check.
  explicit RunDelivery(std::uint32_t rate = 44100, std::uint16_t bits = 16,
                       const std::function<void(RunDelivery&)>& more = {}) {
    fs::create_directories(root);
    wav_fixture::write_wav(root / "Song.wav", {rate, 2, bits}, wav_fixture::sine(rate, 2, 1.0, 440, 0.3));
    spec.name = "Sync";
    spec.revision = 3;
    spec.audio.sample_rates = {48000};
    spec.audio.bit_depths = {24};
    spec.metadata = spec::MetadataRules{.required = {metadata::Field::Isrc},
                                        .required_on_stems = false,
                                        .valid_codes = false,
                                        .same_across_versions = {}};
    if (more) more(*this);
    auto checked = check(
        root, spec, [](CheckProgress) {}, cancel);
    EXPECT_TRUE(checked.has_value());
    report = *checked;
    auto planned = plan_with(report, {}, none);
    EXPECT_TRUE(planned.has_value());
    plan = *planned;
  }
  Result<FixOutcome> make(const FixPlan& sent, const ProgressFn& progress = {}) {
    return run(report, {}, sent, none, progress, cancel, "0.1.0", "2026-12-16T22:00:00Z");
  }
  [[nodiscard]] std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(FixRun, MakesThePreviewedCopyAndANewFolderWhenTaken) {
  RunDelivery d;
  std::vector<std::string> said;
  auto outcome = d.make(d.plan, [&](const FixProgress& p) {
    said.push_back(p.kind == FixProgress::Kind::File       ? "file " + p.name
                   : p.kind == FixProgress::Kind::Checking ? "checking"
                                                           : "receipt");
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(said, (std::vector<std::string>{"file Song.wav", "checking", "receipt"}));
  EXPECT_EQ(outcome->out_dir, d.dir.path() / "Delivery (fixed)");
  EXPECT_EQ(outcome->written, 1u);
  ASSERT_EQ(outcome->still_failing.size(), 1u);
  EXPECT_EQ(outcome->still_failing[0].rule, Rule::MetadataRequired);
  ASSERT_TRUE(outcome->receipt);
  EXPECT_TRUE(fs::exists(*outcome->receipt));
  if (tools::have("ffprobe")) {
    const auto probe =
        tools::run("ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,codec_name", "-of",
                               "default=nw=1", (outcome->out_dir / "Song.wav").string()});
    EXPECT_EQ(probe.out, "codec_name=pcm_s24le\nsample_rate=48000\n");
  }

  auto again = d.make(d.plan);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(again->out_dir, d.dir.path() / "Delivery (fixed) 2");
  EXPECT_EQ(d.beside(), (std::vector<std::string>{"Delivery", "Delivery (fixed)", "Delivery (fixed) 2"}));
}

// Files the check found cut short or holding samples that aren't numbers are read with a known
// rate, and a WAV written from what was read would pass the copy's own check: they stay out of
// the copy, left to the sender, while the sound file beside them is still fixed.
TEST(FixRun, DamagedFilesAreLeftToTheSenderNotWrittenAsCleanWavs) {
  RunDelivery d(44100, 16, [](RunDelivery& r) {
    // Only a measuring rule reads the samples.
    r.spec.quality = spec::QualityRules{};
    r.spec.quality->no_clipping = true;
    const auto half_second = static_cast<std::uint32_t>(44100 * 2 * 2 / 2);
    wav_fixture::write_wav(r.root / "Cut.wav", {44100, 2, 16}, wav_fixture::sine(44100, 2, 1.0, 440, 0.3),
                           half_second);
    auto samples = wav_fixture::sine(44100, 2, 1.0, 440, 0.3);
    samples[1000] = std::nanf("");
    wav_fixture::write_wav(r.root / "Not numbers.wav", {44100, 2, 32}, samples);
  });
  for (const auto& f : d.report.files) {
    if (f.rel_path == "Song.wav") continue;
    EXPECT_TRUE(f.error && f.sample_rate) << f.rel_path << ": damaged, read with a known rate";
  }
  for (const auto& step : d.plan.steps) EXPECT_EQ(step.file, "Song.wav") << step.what;
  using Out = std::pair<std::string, std::string>;
  EXPECT_THAT(d.plan.left_out,
              ::testing::UnorderedElementsAre(::testing::Field(&Out::first, "Cut.wav"),
                                              ::testing::Field(&Out::first, "Not numbers.wav")));
  std::vector<std::pair<std::string, Rule>> manual;
  for (const auto& m : d.plan.manual)
    if (m.rule == Rule::Readable) manual.emplace_back(m.subject, *m.rule);
  EXPECT_THAT(manual,
              ::testing::UnorderedElementsAre(std::pair{std::string("Cut.wav"), Rule::Readable},
                                              std::pair{std::string("Not numbers.wav"), Rule::Readable}));

  auto outcome = d.make(d.plan);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_TRUE(fs::exists(outcome->out_dir / "Song.wav"));
  EXPECT_FALSE(fs::exists(outcome->out_dir / "Cut.wav"));
  EXPECT_FALSE(fs::exists(outcome->out_dir / "Not numbers.wav"));
  ASSERT_EQ(outcome->report.files.size(), 1u);
  EXPECT_EQ(outcome->report.files[0].rel_path, "Song.wav");
  EXPECT_EQ(outcome->written, 1u);
}

// What the plan left out of the copy (links here) is in the copy's record and in its receipt, in
// both its forms, among what is left to the sender; an old receipt, replaced by the copy's own, is
// not.
TEST(FixRun, TheCopysReceiptSaysWhatWasLeftOutOfIt) {
  RunDelivery d(44100, 16, [](RunDelivery& r) {
    const auto outside = r.dir.path() / "Outside";
    fs::create_directories(outside);
    wav_fixture::write_wav(outside / "alt.wav", {48000, 2, 24}, wav_fixture::sine(48000, 2, 1.0, 440, 0.3));
    fs::create_symlink(outside / "alt.wav", r.root / "Alt mix.wav");
    fs::create_directories(r.root / "Stems");
    fs::create_directory_symlink(outside, r.root / "Stems" / "linked");
    std::ofstream(r.root / "Old.zelvcheck") << "{}";
  });
  ASSERT_EQ(d.plan.left_out.size(), 3u);
  auto outcome = d.make(d.plan);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  const std::string alt = fmt::format("Alt mix.wav: left out of the fixed copy: {}.", kLinkLeftOut);
  const std::string linked = fmt::format("Stems/linked: left out of the fixed copy: {}.", kLinkLeftOut);

  ASSERT_TRUE(outcome->receipt);
  const auto receipt = receipt::load(*outcome->receipt);
  ASSERT_TRUE(receipt && receipt->fixed);
  const auto& left = receipt->fixed->left_to_you;
  EXPECT_THAT(left, ::testing::Contains(alt));
  EXPECT_THAT(left, ::testing::Contains(linked));
  for (const auto& line : left) EXPECT_EQ(line.find("Old.zelvcheck"), std::string::npos) << line;

  std::ifstream twin(outcome->out_dir / "Zelv check receipt.txt");
  const std::string text{std::istreambuf_iterator<char>(twin), {}};
  const auto heading = text.find("Left to the sender (Zelv doesn't decide these):\n");
  ASSERT_NE(heading, std::string::npos) << text;
  EXPECT_NE(text.find("- " + alt + "\n", heading), std::string::npos) << text;
  EXPECT_NE(text.find("- " + linked + "\n", heading), std::string::npos) << text;

  std::ifstream marker(outcome->out_dir / kRecordPath);
  const std::string record_text{std::istreambuf_iterator<char>(marker), {}};
  EXPECT_NE(record_text.find("Stems/linked: left out of the fixed copy"), std::string::npos) << record_text;
}

TEST(FixRun, RefusesAPreviewThatNoLongerMatches) {
  RunDelivery d;
  struct Case {
    std::string name;
    void (*edit)(FixPlan&);
  };
  const std::vector<Case> cases = {
      {"a planned file renamed", [](FixPlan& p) { p.files[0].out = "Other.wav"; }},
      {"a planned file's gain", [](FixPlan& p) { p.files[0].gain_db = 1.0; }},
      {"a planned file's tags", [](FixPlan& p) { p.files[0].tags[metadata::Field::Title] = "X"; }},
      {"a planned file added", [](FixPlan& p) { p.files.push_back(p.files[0]); }},
      {"a step removed", [](FixPlan& p) { p.steps.pop_back(); }},
      {"a step's words", [](FixPlan& p) { p.steps[0].what += "!"; }},
      {"a fix left to the user removed", [](FixPlan& p) { p.manual.clear(); }},
  };
  for (const auto& c : cases) {
    FixPlan sent = d.plan;
    c.edit(sent);
    auto outcome = d.make(sent);
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error().display(), kChangedSincePreview) << c.name;
    EXPECT_EQ(d.beside(), std::vector<std::string>{"Delivery"}) << c.name << ": nothing written";
  }
}

TEST(FixRun, UsesTheFreshPlanWhereOnlyOtherMembersDiffer) {
  RunDelivery d;
  FixPlan sent = d.plan;
  sent.coming.push_back({"Song", versions::VersionKind::Cut30, "A cutdown"});
  sent.extras = {"../../etc/passwd"};
  sent.left_out = {{"x", "y"}};
  sent.unchanged = 7;
  sent.root = "/elsewhere";
  sent.out_dir = "/elsewhere/Out";
  sent.folder_name = "Out";
  sent.spec_name = "Other";
  sent.spec_revision = 9;
  auto outcome = d.make(sent);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->out_dir, d.plan.out_dir);
  EXPECT_EQ(outcome->written, 1u);
}

TEST(FixRun, NothingToFixWritesNothing) {
  RunDelivery d(48000, 24);
  ASSERT_TRUE(d.plan.steps.empty());
  auto outcome = d.make(d.plan);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().display(),
            "There's nothing Zelv can fix here: everything left is on the \"you need to fix this\" list.");
  EXPECT_EQ(d.beside(), std::vector<std::string>{"Delivery"});
}

// Stopped while writing, the staging folder goes; stopped while checking again, the copy in
// place is undone. Either way nothing is left beside the delivery.
TEST(FixRun, StoppingLeavesNothingBehind) {
  for (const auto when : {FixProgress::Kind::File, FixProgress::Kind::Checking, FixProgress::Kind::Receipt}) {
    RunDelivery d;
    auto outcome = d.make(d.plan, [&](const FixProgress& p) {
      if (p.kind == when) d.cancel = true;
    });
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().is_cancelled());
    EXPECT_EQ(d.beside(), std::vector<std::string>{"Delivery"}) << static_cast<int>(when);
  }
}

// Another run's staging folder under the same name (a second run of this delivery in this
// process) is neither written into nor cleared.
TEST(FixRun, AnotherRunsStagingFolderIsLeftAlone) {
  RunDelivery d;
  auto held = publish::Staged::folder(d.dir.path(), d.plan.folder_name);
  ASSERT_TRUE(held);
  const auto theirs = held->path();
  std::ofstream(theirs / "half written.wav") << "theirs";
  auto outcome = d.make(d.plan);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_TRUE(fs::exists(theirs / "half written.wav"));
  EXPECT_EQ(d.beside().size(), 3u);  // the delivery, their staging folder, our copy
}

// A run killed half-way leaves its staging folder: the next run clears it once it has been still
// for ten minutes when its process is gone, and at once when it carries this process's id without
// this process holding it (an earlier process that had the same id).
TEST(FixRun, AKilledRunsStagingFolderIsClearedByTheNextRun) {
  RunDelivery d;
  const auto dead = d.dir.path() / ("." + d.plan.folder_name + ".zelv-partial-999999999");
  const auto same_id = d.dir.path() / publish::staging_name(d.plan.folder_name);
  for (const auto& left : {dead, same_id}) {
    fs::create_directories(left / ".zelv");
    std::ofstream(left / "Song.wav") << "half";
    for (const auto& p : {left / "Song.wav", left / ".zelv", left}) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
  }
  auto outcome = d.make(d.plan);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(d.beside(), (std::vector<std::string>{"Delivery", d.plan.folder_name}));
}

// Broadband mixes whose true peak, read 32 times oversampled, lies just over a -1 dBTP ceiling
// while the standard four-times figure reads under it: the gain is aimed with the finer figure the
// check decides with, so the copy passes its check again. A gain to the loudness target that would
// take the finer figure over the ceiling is left to the user instead of making a failing copy.
TEST(FixRun, GainsAreAimedWithTheTruePeakTheCheckDecidesWith) {
  struct Case {
    const char* what;
    std::uint32_t seed;
    double level;       // the reference true peak of the delivered mix, dBTP
    double turn_up_db;  // the loudness target lies this far above the mix; 0 for no loudness rule
  };
  const Case cases[] = {
      {"broadband 1, peak alone at -0.86 dBTP", 1, -0.86, 0},
      {"broadband 1, peak alone at -0.90 dBTP", 1, -0.90, 0},
      {"broadband 1, peak alone at -0.94 dBTP", 1, -0.94, 0},
      {"broadband 2, peak alone at -0.94 dBTP", 2, -0.94, 0},
      {"broadband 1, turned up 2 dB to -0.90 dBTP", 1, -2.90, 2},
      {"broadband 2, turned up 2 dB to -0.94 dBTP", 2, -2.94, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir::TempDir dir("fix-peak");
    const auto root = dir.path() / "Delivery";
    fs::create_directories(root);
    auto x = true_peak_fixture::broadband(c.seed);
    const double scale = std::pow(10.0, c.level / 20.0) / true_peak_fixture::reference(x);
    for (float& v : x) v = static_cast<float>(v * scale);
    wav_fixture::write_wav(root / "Song.wav", {.rate = 48000, .channels = 1, .bits = 24}, x);
    spec::DeliverySpec spec;
    spec.name = "Ceiling";
    spec.true_peak = spec::TruePeakRule{.max_dbtp = -1.0};
    std::atomic<bool> cancel{false};
    auto report = check(
        root, spec, [](CheckProgress) {}, cancel);
    ASSERT_TRUE(report) << report.error().display();
    ASSERT_EQ(report->files.size(), 1u);
    const auto& facts = report->files[0];
    ASSERT_TRUE(facts.lufs && facts.true_peak_dbtp);
    if (c.turn_up_db > 0) {
      // The four-times figure leaves room for the gain; the finer one doesn't.
      ASSERT_LE(*facts.true_peak_dbtp + c.turn_up_db, -1.0);
      report->spec.loudness = spec::LoudnessRule{};
      report->spec.loudness->target_lufs = *facts.lufs + c.turn_up_db;
      report->spec.loudness->tolerance_lu = 0.5;
      RuleResult quiet;
      quiet.rule = Rule::Loudness;
      quiet.outcome = Outcome::Fail;
      quiet.subject = "Song.wav";
      report->results.push_back(quiet);
    } else {
      ASSERT_LE(*facts.true_peak_dbtp, -1.0);
      ASSERT_FALSE(report->passed);
    }
    NoCutdowns none;
    auto plan = plan_with(*report, {}, none);
    ASSERT_TRUE(plan) << plan.error().display();
    ASSERT_EQ(plan->files.size(), 1u);
    if (c.turn_up_db > 0) {
      EXPECT_FALSE(plan->files[0].gain_db);
      ASSERT_EQ(plan->manual.size(), 1u);
      EXPECT_EQ(plan->manual[0].rule, Rule::Loudness);
      EXPECT_THAT(plan->manual[0].why, ::testing::HasSubstr("(the limit is -1.0)"));
      continue;
    }
    ASSERT_TRUE(plan->files[0].gain_db);
    auto outcome = run(*report, {}, *plan, none, {}, cancel, "0.1.0", "2026-12-16T22:00:00Z");
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_TRUE(outcome->still_failing.empty())
        << outcome->still_failing[0].found << ": " << outcome->still_failing[0].evidence;
    EXPECT_TRUE(outcome->report.passed);
  }
}

}  // namespace
}  // namespace quor_core::delivery::fix
