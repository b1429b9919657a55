// Delivered cutdowns matched back to the song they were cut from: every stem file and every mix,
// block by block, must play the song where its record says, and jump only where the record
// lists a join (for a stem, at the join moved by that stem's own shift).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/base/files.hpp"
#include "quor-core/cutdown/deliver/memo.hpp"
#include "quor-core/cutdown/deliver/write.hpp"
#include "quor-core/cutdown/render/test_band.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/structure/stem_audio.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::cutdown::deliver {
namespace {

namespace fs = std::filesystem;
using MatchFrame = std::int64_t;

constexpr MatchFrame kMatchBlock = 64;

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

// Whether the block at `at` is an exact copy of the song moved by an offset within `reach`
// frames of `near`.
bool match_within(const std::vector<float>& file, const std::vector<float>& source, MatchFrame at,
                  MatchFrame near, MatchFrame reach) {
  for (MatchFrame d = 0; d <= reach; ++d) {
    if (match_same(file, source, at, near - d) || match_same(file, source, at, near + d)) return true;
  }
  return false;
}

// What a record says one delivered file plays: per stretch, song time less file time; per join,
// the file times at which this file's stems switch to the next stretch (the join's own time and
// that time moved by the shift of each stem the file holds).
struct MatchPlan {
  std::vector<double> offsets;
  std::vector<std::pair<double, double>> switching;  // per join: first and last switch
  double end = 0;                                    // file time of the last kept bar line
  double lead_from = 0;  // a lead held back at the head comes in here (in a mix, nothing matches before)
};

// The plan of the file holding the stems named in `names` (every stem the record names when
// empty, as in a mix).
MatchPlan match_plan(const EditRecord& record, const std::vector<std::string>& names) {
  MatchPlan plan;
  plan.offsets.push_back(record.start.value_or(0.0));
  for (const auto& cut : record.cuts) {
    double first = cut.at;
    double last = cut.at;
    for (const auto& [stem, shift] : cut.shifts) {
      if (!names.empty() && std::ranges::find(names, stem) == names.end()) continue;
      first = std::min(first, cut.at + shift);
      last = std::max(last, cut.at + shift);
    }
    plan.switching.emplace_back(first, last);
    plan.offsets.push_back(cut.in - cut.at);
  }
  plan.end = record.times.empty() ? 0.0 : record.times.back().second - plan.offsets.back();
  return plan;
}

// Plays `file` against the song block by block. Wherever every stem of the file is between two of
// its recorded switches, the file must play the song from where the record says, to within a few
// milliseconds: playing another stretch there is a jump the record does not list, and playing
// anything else for longer than 0.1 s away from a switch (fades and crossfades are shorter) is a
// fault too. Up to the last kept bar line; the ending after it is made, not cut.
void match_expect_recorded(const std::vector<float>& file, const std::vector<float>& source,
                           std::uint32_t rate, const MatchPlan& plan, const std::string& what) {
  const auto frames = [rate](double secs) { return static_cast<MatchFrame>(std::llround(secs * rate)); };
  const auto secs = [rate](MatchFrame f) { return static_cast<double>(f) / rate; };
  const MatchFrame reach = frames(0.003);
  const MatchFrame end = std::min(frames(plan.end), static_cast<MatchFrame>(file.size()) - kMatchBlock);
  std::size_t matched = 0;
  MatchFrame unmatched_run = 0;
  for (MatchFrame at = 0; at + kMatchBlock <= end; at += kMatchBlock) {
    const double t0 = secs(at);
    const double t1 = secs(at + kMatchBlock);
    std::size_t k = 0;
    bool switching = false;
    bool near_switch = t0 < 0.1 || t1 > secs(end) - 0.1;
    if (t0 < plan.lead_from + 0.01) switching = true;
    for (const auto& [first, last] : plan.switching) {
      if (last <= t0) ++k;
      if (first < t1 && last > t0) switching = true;
      if (first - 0.1 < t1 && last + 0.1 > t0) near_switch = true;
    }
    if (switching || match_silent(file, at)) {
      unmatched_run = 0;
      continue;
    }
    if (match_within(file, source, at, frames(plan.offsets[k]), reach)) {
      unmatched_run = 0;
      ++matched;
      continue;
    }
    for (std::size_t j = 0; j < plan.offsets.size(); ++j) {
      const bool other = j != k && match_within(file, source, at, frames(plan.offsets[j]), reach);
      EXPECT_FALSE(other) << what << ": at " << t0 << " s the file plays song time " << t0 + plan.offsets[j]
                          << " (stretch " << j + 1 << ") where the record has song time "
                          << t0 + plan.offsets[k] << " (stretch " << k + 1 << ")";
      if (other) return;
    }
    unmatched_run += kMatchBlock;
    const bool long_run = unmatched_run > frames(0.1) && !near_switch;
    EXPECT_FALSE(long_run) << what << ": from " << t0 << " s the file plays something other than song time "
                           << t0 + plan.offsets[k];
    if (long_run) return;
  }
  EXPECT_GT(matched, 0U) << what << ": nothing in the file matches the song";
}

std::vector<float> match_left_of(const arrange::StereoFrames& frames) {
  std::vector<float> out;
  out.reserve(frames.size());
  for (const auto& f : frames) out.push_back(f[0]);
  return out;
}

std::vector<float> match_left_of(std::span<const float> interleaved) {
  std::vector<float> out(interleaved.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = interleaved[2 * i];
  return out;
}

// Where the record file in `folder` says the lead comes in, when the edit starts inside a sung
// line and holds the lead back until its next one; 0 when it doesn't.
double match_lead_from(const fs::path& folder, const EditRecord& record) {
  const auto text = files::read_text(folder / ".zelv" / "Zelv Cutdowns.json", 1U << 24U);
  if (!text || record.times.empty()) return 0;
  const auto root = json::parse_value(*text);
  if (!root) return 0;
  const auto* made = root->find("made");
  if (made == nullptr || made->array() == nullptr || made->array()->empty()) return 0;
  const auto* candidate = made->array()->front().find("candidate");
  const auto* wait = candidate != nullptr ? candidate->find("head_wait") : nullptr;
  const auto* secs = wait != nullptr ? std::get_if<double>(&wait->data) : nullptr;
  return secs == nullptr ? 0.0 : record.times.front().first + *secs - record.start.value_or(0.0);
}

// The mix type a delivered mix file holds, from its name.
std::string match_mix_type(const std::string& file) {
  if (file.find("Instrumental") != std::string::npos) return "instrumental";
  if (file.find("Underscore") != std::string::npos) return "underscore";
  return "full";
}

// Delivers four candidates of each length and matches every mix and stem file of each back to
// the song as its record says.
void match_band(const Analysed& track) {
  std::vector<std::vector<float>> sources;
  std::vector<std::string> names;
  for (const auto& s : track.grouped.stems) {
    sources.push_back(match_left_of(s.stereo));
    names.push_back(s.name);
  }
  std::map<std::string, std::vector<float>> mixes;
  for (const auto& [id, mix] : ready_of(track).prepared.mixes) mixes[id] = match_left_of(mix->samples());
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
      const std::string what = fmt::format("{} s, candidate {} ({})", length, candidate, record.bars);
      EXPECT_EQ(record.cuts.size(), record.joins) << what;
      const auto lead_from = match_lead_from(d->out_dir, record);
      for (const auto& name : record.files) {
        const auto wav = arrange::read_stereo(d->out_dir / name);
        ASSERT_TRUE(wav) << wav.error().display();
        const auto type = match_mix_type(name);
        ASSERT_TRUE(mixes.contains(type)) << name;
        auto plan = match_plan(record, {});
        plan.lead_from = lead_from;
        match_expect_recorded(match_left_of(wav->frames), mixes[type], wav->rate, plan, what + " " + name);
      }
      for (std::size_t i = 0; i < names.size(); ++i) {
        const auto stem_file =
            d->out_dir / "Stems" / fs::path(record.files.front()).stem() / (names[i] + ".wav");
        const auto stem = arrange::read_stereo(stem_file);
        ASSERT_TRUE(stem) << stem_file << ": " << stem.error().display();
        match_expect_recorded(match_left_of(stem->frames), sources[i], stem->rate,
                              match_plan(record, {names[i]}), what + " " + names[i]);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 2U);
}

class MatchBand : public band_fixture::BandSuite<MatchBand> {
 public:
  static constexpr const char* kFolder = "cutdown-match-band";
  static std::optional<Analysed> make(const std::filesystem::path& dir) {
    return band_fixture::analysed_band(dir / "Band", 96.0, true);
  }
};

// A sung band: its lead lines are moved to their pickups and its drums onto their hits.
TEST_F(MatchBand, EveryJumpInADeliveredFileIsARecordedJoin) { match_band(*track_); }

class MatchPlainBand : public band_fixture::BandSuite<MatchPlainBand> {
 public:
  static constexpr const char* kFolder = "cutdown-match-plain-band";
  static std::optional<Analysed> make(const std::filesystem::path& dir) {
    return band_fixture::analysed_band(dir / "Band", 120.0, false);
  }
};

// A band without a singer, cut off at its end.
TEST_F(MatchPlainBand, EveryJumpInADeliveredFileIsARecordedJoin) { match_band(*track_); }

}  // namespace
}  // namespace quor_core::cutdown::deliver
