#include "quor-core/delivery/fix/run.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/delivery/check.hpp"
#include "quor-core/delivery/fix/planner.hpp"
#include "quor-core/delivery/fix/record.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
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

  explicit RunDelivery(std::uint32_t rate = 44100, std::uint16_t bits = 16) {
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

}  // namespace
}  // namespace quor_core::delivery::fix
