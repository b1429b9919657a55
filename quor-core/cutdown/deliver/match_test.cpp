// Delivered cutdowns matched back to the song they were cut from: every stem file and every mix,
// block by block, must play the song where its record says, and jump only where the record
// lists a join.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/cutdown/deliver/write.hpp"
#include "quor-core/cutdown/render/test_band.hpp"
#include "quor-core/structure/stem_audio.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::cutdown::deliver {
namespace {

namespace fs = std::filesystem;
using MatchFrame = std::int64_t;

constexpr MatchFrame kMatchBlock = 256;

// Whether the block of `file` at `at` is an exact copy of `source` moved by `offset` frames.
bool match_same(const std::vector<float>& file, const std::vector<float>& source, MatchFrame at,
                MatchFrame offset) {
  const MatchFrame from = at + offset;
  if (from < 0 || from + kMatchBlock > static_cast<MatchFrame>(source.size())) return false;
  for (MatchFrame i = 0; i < kMatchBlock; ++i) {
    if (std::abs(file[at + i] - source[from + i]) > 1e-5F) return false;
  }
  return true;
}

bool match_silent(const std::vector<float>& file, MatchFrame at) {
  double energy = 0;
  for (MatchFrame i = 0; i < kMatchBlock; ++i) energy += file[at + i] * file[at + i];
  return energy / kMatchBlock < 1e-6;
}

// The offset nearest `near` within `reach` frames at which the block is an exact copy.
std::optional<MatchFrame> match_near(const std::vector<float>& file, const std::vector<float>& source,
                                     MatchFrame at, MatchFrame near, MatchFrame reach) {
  for (MatchFrame d = 0; d <= reach; ++d) {
    if (match_same(file, source, at, near - d)) return near - d;
    if (d > 0 && match_same(file, source, at, near + d)) return near + d;
  }
  return std::nullopt;
}

// Plays `file` against the song stretch by stretch, as `record` lists them. Within a stretch the
// file must play the song from one place: from where the record says (give or take the 60 ms a
// join may move by to land on a hit), never jumping after the stretch's first 0.1 s, and never
// playing anything else for longer than 0.1 s (fades and crossfades are shorter).
void match_expect_recorded(const std::vector<float>& file, const std::vector<float>& source,
                           std::uint32_t rate, const EditRecord& record, const std::string& what) {
  const auto frames = [rate](double secs) { return static_cast<MatchFrame>(std::llround(secs * rate)); };
  double played = 0;
  std::size_t matched = 0;
  for (std::size_t k = 0; k < record.times.size(); ++k) {
    const auto [a, b] = record.times[k];
    const MatchFrame begin = frames(played);
    const MatchFrame end =
        std::min(frames(played + (b - a)), static_cast<MatchFrame>(file.size()) - kMatchBlock);
    const MatchFrame expected = frames(a) - begin;
    std::optional<MatchFrame> current;
    MatchFrame unmatched_run = 0;
    for (MatchFrame at = begin; at < end; at += kMatchBlock) {
      if (match_silent(file, at)) {
        unmatched_run = 0;
        continue;
      }
      auto offset = match_near(file, source, at, current.value_or(expected), frames(0.06));
      if (offset && std::abs(*offset - expected) > frames(0.06)) offset.reset();
      if (!offset) {
        unmatched_run += kMatchBlock;
        const bool edge = at < begin + frames(0.1) || at + kMatchBlock > end - frames(0.1);
        EXPECT_FALSE(unmatched_run > frames(0.1) && !edge)
            << what << " (" << record.bars << "): from " << static_cast<double>(at) / rate
            << " s the file plays something other than song time "
            << static_cast<double>(at + expected) / rate;
        if (unmatched_run > frames(0.1) && !edge) return;
        continue;
      }
      unmatched_run = 0;
      ++matched;
      EXPECT_FALSE(current && *offset != *current && at > begin + frames(0.1))
          << what << " (" << record.bars << "): at " << static_cast<double>(at) / rate
          << " s the file jumps by " << static_cast<double>(*offset - *current) / rate * 1000.0
          << " ms inside a kept stretch";
      if (current && *offset != *current && at > begin + frames(0.1)) return;
      current = offset;
    }
    played += b - a;
  }
  EXPECT_GT(matched, 0U) << what << ": nothing in the file matches the song";
}

std::vector<float> match_left_of(const arrange::StereoFrames& frames) {
  std::vector<float> out;
  out.reserve(frames.size());
  for (const auto& f : frames) out.push_back(f[0]);
  return out;
}

class MatchBand : public band_fixture::BandSuite<MatchBand> {
 public:
  static constexpr const char* kFolder = "cutdown-match-band";
  static std::optional<Analysed> make(const std::filesystem::path& dir) {
    return band_fixture::analysed_band(dir / "Band", 96.0, true);
  }
};

TEST_F(MatchBand, EveryJumpInADeliveredFileIsARecordedJoin) {
  const auto& track = *track_;
  std::vector<std::vector<float>> sources;
  std::vector<float> mix;
  for (const auto& s : track.grouped.stems) {
    sources.push_back(match_left_of(s.stereo));
    mix.resize(std::max(mix.size(), sources.back().size()), 0.0F);
    for (std::size_t i = 0; i < sources.back().size(); ++i) mix[i] += sources.back()[i];
  }
  std::size_t checked = 0;
  for (double length : {30.0, 15.0, 60.0}) {
    for (std::uint64_t candidate = 0; candidate < 4; ++candidate) {
      CutdownOptions o;
      Choice c;
      c.length = length;
      c.candidate = candidate;
      o.choices = {c};
      o.mix_types = {"full", "instrumental", "underscore"};
      o.stems = true;
      o.format = build::PcmFormat::f32;
      o.title = fmt::format("Band {} {}", length, candidate);
      temp_dir::TempDir out{"cutdown-match-out"};
      const std::atomic<bool> stop{false};
      auto d = deliver(track, o, out.path(), stop, {}, learn::Taste{});
      if (!d || d->edits.empty()) continue;
      const auto& record = d->edits.front();
      const auto wav = arrange::read_stereo(d->out_dir / record.files.front());
      ASSERT_TRUE(wav) << wav.error().display();
      const std::string what = fmt::format("{} s, candidate {}", length, candidate);
      match_expect_recorded(match_left_of(wav->frames), mix, wav->rate, record, what + " full mix");
      for (std::size_t i = 0; i < track.grouped.stems.size(); ++i) {
        const auto stem_file = d->out_dir / "Stems" / fs::path(record.files.front()).stem() /
                               (track.grouped.stems[i].name + ".wav");
        const auto stem = arrange::read_stereo(stem_file);
        ASSERT_TRUE(stem) << stem_file << ": " << stem.error().display();
        match_expect_recorded(match_left_of(stem->frames), sources[i], stem->rate, record,
                              what + " " + track.grouped.stems[i].name);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 2U);
}

}  // namespace
}  // namespace quor_core::cutdown::deliver
