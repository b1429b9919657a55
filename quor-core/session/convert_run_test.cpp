#include "quor-core/session/convert_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "quor-core/base/build_names.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::build {
namespace {

namespace fs = std::filesystem;

// Two stems at 44.1 kHz to convert to 48 kHz 24-bit and one already there to copy.
struct ConvertFixture {
  temp_dir::TempDir dir{"convert"};
  fs::path root = dir / "Stems";
  fs::path destination = dir / "Out";
  convert::ConvertPlan plan;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> progress;

  ConvertFixture() {
    fs::create_directories(root);
    fs::create_directories(destination);
    plan.folder_name = "Stems (48 kHz 24-bit)";
    plan.out_dir = destination / plan.folder_name;
    for (int i = 0; i < 3; ++i) {
      const bool copy = i == 2;
      const std::uint32_t rate = copy ? 48000 : 44100;
      const fs::path source = root / fmt::format("s{}.wav", i);
      wav_fixture::write_wav(source, {.rate = rate, .channels = 2, .bits = 24},
                             wav_fixture::sine(rate, 2, 0.5, 220, 0.3));
      convert::ConvertItem item;
      item.asset_id = fmt::format("a{}", i);
      item.source_rel = source.filename().string();
      item.file = fmt::format("Drums/s{}.wav", i);
      if (copy)
        item.action = PlanCopy{};
      else
        item.action = PlanConvert{"44.1 kHz to 48 kHz"};
      item.rate = 48000;
      item.format = PcmFormat::i24;
      item.source_path = source;
      item.source_name = source.stem().string();
      item.source_rate = rate;
      item.channels = 2;
      item.output_frames = 24000;
      item.container = model::Container::Wav;
      plan.items.push_back(item);
    }
    plan.converts = 2;
    plan.copies = 1;
  }

  Result<ConvertOutcome> go(const std::atomic<bool>& stop) {
    return run_conversion(plan, stop, [this](std::uint64_t done, std::uint64_t total, std::string_view name) {
      progress.emplace_back(done, total, std::string(name));
    });
  }

  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(destination)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
  }
};

TEST(ConvertRun, WritesCheckedFilesAndReportsEachStep) {
  ConvertFixture f;
  std::atomic<bool> stop{false};
  auto outcome = f.go(stop);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->out_dir, f.plan.out_dir);
  EXPECT_EQ(outcome->files, 3u);
  EXPECT_EQ(outcome->converted, 2u);
  EXPECT_EQ(outcome->verified, 3u);
  EXPECT_EQ(f.names(), std::vector<std::string>{"Stems (48 kHz 24-bit)"});
  using P = std::tuple<std::uint64_t, std::uint64_t, std::string>;
  EXPECT_EQ(f.progress, (std::vector<P>{{0, 3, "s0.wav"}, {1, 3, "s1.wav"}, {2, 3, "s2.wav"}, {3, 3, ""}}));
  QUOR_NEED_TOOLS("soxi", "cmp");
  const auto converted = (outcome->out_dir / "Drums/s0.wav").native();
  EXPECT_EQ(tools::run("soxi", {"-r", converted}).out, "48000\n");
  EXPECT_EQ(tools::run("soxi", {"-b", converted}).out, "24\n");
  EXPECT_EQ(tools::run("soxi", {"-s", converted}).out, "24000\n");
  EXPECT_TRUE(
      tools::run("cmp", {(f.root / "s2.wav").native(), (outcome->out_dir / "Drums/s2.wav").native()}).ok());
}

// Each converted file (never a plain copy) has its tags carried after its check; what couldn't be
// carried, or why nothing was, is a note of the outcome and never stops the conversion.
TEST(ConvertRun, TagsAreCarriedIntoConvertedFilesAndWhatWasNotIsSaid) {
  ConvertFixture f;
  std::atomic<bool> stop{false};
  std::vector<std::pair<std::string, std::string>> asked;
  auto outcome = run_conversion(
      f.plan, stop, {},
      [&](const fs::path& source, const fs::path& converted) -> Result<std::vector<std::string>> {
        asked.emplace_back(source.filename().string(), converted.filename().string());
        if (asked.size() == 1) return std::vector<std::string>{"Genre", "Mood"};
        return std::unexpected(QuorError::message("This file type can't hold tags."));
      });
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(asked,
            (std::vector<std::pair<std::string, std::string>>{{"s0.wav", "s0.wav"}, {"s1.wav", "s1.wav"}}));
  EXPECT_EQ(outcome->tag_notes,
            (std::vector<std::string>{
                "s0.wav: Genre, Mood weren't carried (the new file can't hold them)",
                "s1.wav: its tags weren't carried into the copy (This file type can't hold tags.)"}));
  EXPECT_EQ(outcome->verified, 3u);
}

TEST(ConvertRun, AFolderThatAppearedMeanwhileIsNeverReplaced) {
  ConvertFixture f;
  fs::create_directories(f.plan.out_dir);
  std::atomic<bool> stop{false};
  auto outcome = f.go(stop);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->out_dir, f.destination / "Stems (48 kHz 24-bit) 2");
  EXPECT_TRUE(fs::is_empty(f.plan.out_dir));
}

TEST(ConvertRun, StoppedShortOrFailedConversionsLeaveNoFolder) {
  struct Case {
    const char* what;
    void (*spoil)(ConvertFixture&);
    bool stop;
    std::string_view says;
  };
  const Case cases[] = {
      {"stopped", [](ConvertFixture&) {}, true, "Stopped before finishing. Nothing was changed."},
      {"short of space", [](ConvertFixture& f) { f.plan.space_short = true; }, false, kConvertSpaceShort},
      {"unreadable second file", [](ConvertFixture& f) { fs::remove(f.root / "s1.wav"); }, false, ""},
      // The file to copy was saved again at 44.1 kHz 16-bit after the plan: copied byte for byte,
      // it still isn't what a folder of 48 kHz 24-bit copies holds.
      {"copy's source changed since the plan",
       [](ConvertFixture& f) {
         wav_fixture::write_wav(f.root / "s2.wav", {.rate = 44100, .channels = 2, .bits = 16},
                                wav_fixture::sine(44100, 2, 0.5, 220, 0.3));
       },
       false, "Drums/s2.wav didn't come out as expected (22050 frames at 44100 Hz, 16-bit)"},
  };
  for (const auto& c : cases) {
    ConvertFixture f;
    c.spoil(f);
    std::atomic<bool> stop{c.stop};
    auto outcome = f.go(stop);
    ASSERT_FALSE(outcome.has_value()) << c.what;
    if (!c.says.empty()) {
      EXPECT_EQ(outcome.error().display(), c.says) << c.what;
    }
    EXPECT_TRUE(f.names().empty()) << c.what;
  }
}

TEST(ConvertRun, LeftoversOfACrashedConversionAreSweptAndOwnOnesCleared) {
  ConvertFixture f;
  // One of a process long gone, still for an hour; one of this process from a failed rename.
  const auto dead = f.destination / ".Stems (48 kHz 24-bit).zelv-partial-999999999";
  fs::create_directories(dead);
  std::ofstream(dead / "s0.wav") << "half";
  for (const auto& p : {dead / "s0.wav", dead}) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  const auto own = staging_for(f.destination, f.plan.folder_name);
  fs::create_directories(own / "Drums");
  std::ofstream(own / "Drums/stale.wav") << "stale";
  std::atomic<bool> stop{false};
  auto outcome = f.go(stop);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(f.names(), std::vector<std::string>{"Stems (48 kHz 24-bit)"});
  EXPECT_FALSE(fs::exists(outcome->out_dir / "Drums/stale.wav"));
}

}  // namespace
}  // namespace quor_core::build
