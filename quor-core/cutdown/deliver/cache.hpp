// A track analysed for cutdowns and its cache: the stems grouped into parts, the song-structure map,
// the bar similarity rows and the stem roles. Analysing takes seconds to minutes and much memory,
// so the memory it needs is estimated first, and the result is kept in "cutdown-{key}.json" in a
// cache folder, keyed by the stem files' paths, names, sizes and times, and reused while they, the
// build and the cache format are unchanged. A cache file is only a hint: one that does not agree
// with itself or with the stems is analysed afresh, never trusted.
//
//   QUOR_TRY(auto track, deliver::analyse(arrange::pack_files(folder), cache, build, stop,
//                                         deliver::structure_analysis()));
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/cutdown/deliver/deliver.hpp"
#include "quor-core/cutdown/render/prepare.hpp"
#include "quor-core/cutdown/stems_key.hpp"
#include "quor-core/structure/arrange.hpp"
#include "quor-core/structure/song_files.hpp"
#include "quor-core/structure/stem_audio.hpp"

namespace quor_core::workers {
class Pool;
}

namespace quor_core::cutdown::deliver {

// What a track keeps between the commands that share it (`memo.hpp`): its prepared mixes, room
// tails and made edits, and each length's plan. A copied or moved track starts with an empty memo
// of its own, so nothing kept for one track's audio is ever read for another's.
class TrackMemo {
 public:
  struct State;
  TrackMemo();
  TrackMemo(const TrackMemo& /*unused*/);
  TrackMemo(TrackMemo&& /*unused*/);
  TrackMemo& operator=(const TrackMemo& /*unused*/);
  TrackMemo& operator=(TrackMemo&& /*unused*/);
  ~TrackMemo();
  [[nodiscard]] State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// One analysed track. `sim` has one row of B values per bar (B = bar lines - 1). Read-only once
// made, apart from its memo, which locks itself.
struct Analysed {
  arrange::StructureMap map;
  arrange::SongFiles packed;
  arrange::TrackAudio grouped;
  std::vector<std::vector<double>> sim;
  std::optional<arrange::Roles> roles;
  TrackMemo memo;
};

// What the song-structure analysis gives for a grouped track: its map (with its similarity table)
// and the roles of its stems. It polls `stop` and may answer cancelled.
struct Fresh {
  arrange::StructureMap map;
  arrange::Roles roles;
};
using Analyser = std::function<Result<Fresh>(const arrange::TrackAudio&, const std::atomic<bool>& stop)>;

// The analysis of this build: the song-structure map of the grouped stems, then the roles of the
// stems found in it.
[[nodiscard]] Analyser structure_analysis();

// The grouped stems as the engine's parts: each stem's interleaved stereo, its part group as its
// role, its name and its analysis copy. Borrows `track`.
[[nodiscard]] std::vector<render::Part> parts_of(const arrange::TrackAudio& track);

// The bytes the analysis of `packed` would need: (8p + 40) per frame at the stems' rate and 4p per
// frame at 22,050 Hz, p the stems kept (9 past 12, when they are summed per part group). Only
// headers are read; a stem that cannot be opened adds no length, one of unknown length adds none.
[[nodiscard]] std::uint64_t memory_estimate(const arrange::SongFiles& packed);

// Whether a cached record may stand for a track of `parts` grouped stems: this format and build,
// and every length and index in it within the map's bars, sections and parts (so no later reader
// can run past the end of a list). A record that fails is a cache miss.
[[nodiscard]] bool cached_fits(const Cached& cached, std::string_view build, std::size_t parts);

// Whether a map read from a cache file is one the song-structure analysis could have made: a
// length and bars that lie in the file, sections that tile the bars in order, a hook that is one
// of its sections, a known ending, and a tempo and meter that can be counted. A hand-edited or
// damaged file that fails is a cache miss, so the song is found again instead of being shown or
// cut with sections that overlap or leave bars out.
[[nodiscard]] bool analysis_could_make(const arrange::StructureMap& map);

// n rows of n values from a flat list of at least n * n.
[[nodiscard]] std::vector<std::vector<double>> square_rows(std::span<const float> flat, std::size_t n);

// The track from a cached record, or none when it does not fit (see `cached_fits`).
[[nodiscard]] std::optional<Analysed> from_cached(const Cached& cached, std::string_view build,
                                                  const arrange::SongFiles& packed,
                                                  arrange::TrackAudio grouped);

// The track of `packed`, from the cache in `cache_folder` when it holds one that fits, else
// grouped and analysed afresh and written there (a write that fails is passed over; the file is
// written through a temporary of its own, so two analyses of one track never mix their bytes).
// `build` is this build's stamp. Errors: those of grouping and of `analyse`, unchanged; cancelled
// when `stop` is set once the stems are read or after the analysis (no cache file is written
// then); Internal when the fresh record does not fit its own track.
[[nodiscard]] Result<Analysed> analyse_cached(const arrange::SongFiles& packed,
                                              const std::optional<std::filesystem::path>& cache_folder,
                                              std::string_view build, const std::atomic<bool>& stop,
                                              const Analyser& analyse);

// The structure map a fitting cache record in `cache_folder` holds for `packed` as its stems are
// now, read without decoding or analysing anything; none when there is no such record.
[[nodiscard]] std::optional<arrange::StructureMap> cached_map(
    const arrange::SongFiles& packed, const std::optional<std::filesystem::path>& cache_folder,
    std::string_view build);

// The cutdown worker pool: one per process, made on first use, one thread fewer than the online
// processors (at least one). None when not even one thread could be started.
[[nodiscard]] workers::Pool* cutdown_pool();

// `analyse_cached` after the memory check, run on the cutdown pool and waited for (directly when
// the caller is already one of its jobs): a track whose estimate passes what Zelv allows itself
// on this computer is refused with the memory sentence before anything is decoded.
[[nodiscard]] Result<Analysed> analyse(const arrange::SongFiles& packed,
                                       const std::optional<std::filesystem::path>& cache_folder,
                                       std::string_view build, const std::atomic<bool>& stop,
                                       const Analyser& analyser);

namespace internal {
// What the estimate reads of one stem that opened: its rate and length, when it states them.
struct StemFacts {
  std::optional<std::uint32_t> rate;
  std::optional<double> secs;
};
// The estimate of `kept` stems (those not left out as click or guide tracks), of which `opened`
// could be opened, in order.
[[nodiscard]] std::uint64_t need_for(std::size_t kept, const std::vector<StemFacts>& opened);
// `analyse` with the allowance given.
[[nodiscard]] Result<Analysed> analyse_within(const arrange::SongFiles& packed,
                                              const std::optional<std::filesystem::path>& cache_folder,
                                              std::string_view build, const std::atomic<bool>& stop,
                                              const Analyser& analyser, std::uint64_t allowance);
}  // namespace internal

}  // namespace quor_core::cutdown::deliver
