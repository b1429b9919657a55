/*
 * Works out which parts each mix type keeps, silences lead bars where needed, and sets up the sums
 * the renderer reads. prepare_track runs masked_stems once per mix type, compares the result with
 * the full part list and builds a lazy mix over the kept audio. make_track then turns that into
 * the renderer's view without copying audio. The results hold spans and pointers into the parts
 * and the prepared track, so both must outlive what make_track returns.
 */
#include "quor-core/cutdown/render/prepare.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "quor-core/base/parallel.hpp"
#include "quor-core/cutdown/render/buffer.hpp"
#include "quor-core/cutdown/render/render_edit.hpp"

namespace quor_core::cutdown::render {
namespace {

// The negated test sends NaN to 0 along with negative times, and the limit is checked before the
// cast because converting an out-of-range double to an integer is undefined. At 1000 Hz, 1.5 s
// gives frame 1500, or 1200 if the part has 1200 frames.
std::size_t frame_of(double seconds, std::uint32_t rate, std::size_t limit) {
  const double v = std::trunc(seconds * rate);
  if (!(v > 0)) return 0;
  return v >= static_cast<double>(limit) ? limit : static_cast<std::size_t>(v);
}

// The part with its lead bars muted, each run faded over about 15 ms either side of its edges.
std::vector<float> muted(std::span<const float> audio, const std::vector<bool>& flags,
                         const std::vector<double>& bars, std::uint32_t rate) {
  const std::size_t frames = audio.size() / 2;
  std::vector<float> gain;
  make_room(gain, frames);
  gain.assign(frames, 1.0F);
  // Bar b ends where bar b + 1 starts, so a flag without a following bar line is ignored.
  for (std::size_t b = 0; b < flags.size() && b + 1 < bars.size(); ++b) {
    if (!flags[b]) continue;
    const std::size_t s = frame_of(bars[b], rate, frames);
    const std::size_t e = frame_of(bars[b + 1], rate, frames);
    for (std::size_t i = s; i < e; ++i) gain[i] = 0.0F;
  }
  // The edges are collected before any ramp is written; otherwise the ramps' own small steps would
  // count as edges.
  std::vector<std::size_t> changes;
  for (std::size_t j = 0; j + 1 < frames; ++j) {
    if (gain[j + 1] != gain[j]) changes.push_back(j);
  }
  const std::size_t h = static_cast<std::size_t>(0.03 * rate) / 2;
  for (std::size_t j : changes) {
    // At 1000 Hz h is 15. Muting frames 1000 to 1999 gives an edge at j = 999, so the ramp covers
    // 984 to 1013 and falls from gain[983] = 1 to gain[1014] = 0.
    const std::size_t a = j > h ? j - h : 0;
    const std::size_t z = std::min(j + h, frames);
    const float from = j > h ? gain[a - 1] : gain[0];
    const float to = gain[std::min(z, frames - 1)];
    const std::size_t L = z - a;
    if (L == 0) continue;
    // A single frame would make the divisor L - 1 zero below.
    if (L == 1) {
      gain[a] = from;
      continue;
    }
    for (std::size_t k = 0; k < L; ++k) {
      gain[a + k] = from + (to - from) * static_cast<float>(k) / static_cast<float>(L - 1);
    }
  }
  std::vector<float> out;
  make_room(out, 2 * frames);
  out.assign(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(2 * frames));
  for (std::size_t k = 0; k < frames; ++k) {
    out[2 * k] *= gain[k];
    out[2 * k + 1] *= gain[k];
  }
  return out;
}

}  // namespace

std::vector<MaskedStem> masked_stems(const arrange::StructureMap& song, std::span<const Part> parts,
                                     std::uint32_t rate, const arrange::Roles& roles,
                                     std::string_view mix_type) {
  std::vector<MaskedStem> out;
  const bool full = mix_type == "full";
  const bool instrumental = mix_type == "instrumental";
  const bool underscore = mix_type == "underscore";
  if (!full && !instrumental && !underscore) return out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& r = parts[i].role;
    if (full) {
      out.push_back({i, std::nullopt});
      continue;
    }
    const bool vocal_like = std::ranges::find(roles.vocal_like, i) != roles.vocal_like.end();
    if (r == "vocal" || vocal_like) continue;
    if (instrumental) {
      out.push_back({i, std::nullopt});
      continue;
    }
    if (r == "fx" || r == "lead") continue;
    const auto lead =
        std::ranges::find_if(roles.lead_bars, [i](const auto& entry) { return entry.first == i; });
    // With no bar flagged the part stays borrowed and `own` stays empty, which prepare_track needs
    // to recognise a mix equal to the full one.
    if (lead == roles.lead_bars.end() || std::ranges::none_of(lead->second, [](bool f) { return f; })) {
      out.push_back({i, std::nullopt});
    } else {
      out.push_back({i, muted(parts[i].audio, lead->second, song.bars, rate)});
    }
  }
  return out;
}

PreparedTrack prepare_track(const arrange::StructureMap& song, std::span<const Part> parts,
                            std::uint32_t rate, arrange::Roles roles) {
  struct One {
    std::vector<MaskedStem> kept;
    bool same = false;
    std::unique_ptr<LazyMix> mix;
  };
  const auto prepare_one = [&](std::size_t m) {
    One one;
    one.kept = masked_stems(song, parts, rate, roles, kMixTypes[m]);
    // Same means every part is kept and none has muted audio of its own; with no parts at all this
    // also holds for the later mix types.
    one.same = m != 0 && one.kept.size() == parts.size() &&
               std::ranges::none_of(one.kept, [](const MaskedStem& s) { return s.own.has_value(); });
    if (!one.kept.empty()) {
      // The first kept part sets the mix length: longer parts are cut to it, and shorter ones
      // simply end early.
      const std::size_t n = parts[one.kept.front().index].audio.size() / 2;
      std::vector<std::span<const float>> audio;
      for (const auto& s : one.kept) {
        // The span points into the heap storage of `own`, which stays put when `kept` is moved
        // into the result.
        audio.push_back(s.own ? std::span<const float>(*s.own) : parts[s.index].audio);
        audio.back() = audio.back().first(2 * std::min(n, audio.back().size() / 2));
      }
      one.mix = std::make_unique<LazyMix>(std::move(audio), 2 * n);
    }
    return one;
  };
  std::vector<One> done;
  if (auto parallel_done = parallel::map_index(kMixTypes.size(), {.width = kMixTypes.size()}, prepare_one)) {
    done = std::move(*parallel_done);
  } else {
    // The threads could not start: the same work on this thread.
    for (std::size_t m = 0; m < kMixTypes.size(); ++m) done.push_back(prepare_one(m));
  }
  PreparedTrack out;
  // The workers read `roles` by reference, so it may be moved from only after all of them are
  // done.
  out.roles = std::move(roles);
  for (std::size_t m = 0; m < kMixTypes.size(); ++m) {
    out.stems.emplace_back(kMixTypes[m], std::move(done[m].kept));
    out.same_as_full.emplace_back(kMixTypes[m], done[m].same);
    // A mix type that keeps no parts gets no entry, so positions in `mixes` can differ from those
    // in `stems`; make_track therefore looks mixes up by name.
    if (done[m].mix) out.mixes.emplace_back(kMixTypes[m], std::move(done[m].mix));
  }
  return out;
}

MakeTrack make_track(const PreparedTrack& prepared, std::span<const Part> parts) {
  MakeTrack track;
  for (std::size_t m = 0; m < kMixTypes.size() && m < prepared.stems.size(); ++m) {
    const auto& kept = prepared.stems[m].second;
    track.has_stems[m] = !kept.empty();
    track.same_as_full[m] = prepared.same_as_full[m].second;
    const auto mix =
        std::ranges::find_if(prepared.mixes, [&](const auto& e) { return e.first == kMixTypes[m]; });
    // A mix type that sounds just like the full mix isn't rendered again.
    if (mix == prepared.mixes.end() || kept.empty() || track.same_as_full[m]) continue;
    MixTypeAudio live;
    live.name = kMixTypes[m];
    live.mix = MixSource(mix->second.get());
    // Only the full mix's stems are ever delivered; the other mix types need just their mix.
    live.keep_stems = m == 0;
    for (const auto& s : kept) {
      live.stems.push_back(EditStem{s.index, s.own ? std::span<const float>(*s.own) : parts[s.index].audio,
                                    parts[s.index].role});
    }
    track.live.push_back(std::move(live));
  }
  return track;
}

}  // namespace quor_core::cutdown::render
