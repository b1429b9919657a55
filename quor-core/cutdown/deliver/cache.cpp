/*
 * Produces an analysed track, either from a JSON record on disk or by grouping and analysing the
 * stems afresh. Control passes from the memory estimate to the worker pool and on to
 * `analyse_cached`, which makes the checks that need no audio first and compares the record with
 * the grouped stems afterwards. A fresh result is written to text, parsed again and rebuilt
 * through `from_cached`, so a first run and a later cache hit take the same last step. The process
 * shares one pool, and a thread-local flag keeps nested analyses on the thread they started on.
 * The stop flag is polled between the long steps.
 */
#include "quor-core/cutdown/deliver/cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/cutdown/joins.hpp"
#include "quor-core/cutdown/render/roles.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/structure/structure.hpp"

namespace quor_core::cutdown::deliver {
namespace fs = std::filesystem;

namespace {

// A cache file is a few megabytes at most (the similarity table of a long song); a larger one is
// not ours.
constexpr std::uint64_t kCacheFileCap = 256ull * 1024 * 1024;

// The negated test sends NaN to 0 along with zero and negative values. Converting a double of 2^64
// or more to a 64-bit integer is undefined, so such values become the maximum before the cast. For
// example, 48000 per second for 240 s gives 11,520,000, and 48000 for 1e300 s gives the maximum.
std::uint64_t saturating_frames(double per_second, double secs) {
  const double v = per_second * secs;
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Clamps on overflow, because a wrapped product could come out small and let a huge track pass the
// memory check.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

// Two terms that are each in range, or already clamped, can still wrap when added, so the sum is
// clamped too.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

// The number of rows is compared before any width, and a list of the right count fails as soon as
// one row differs in width.
template <class Rows>
bool rows_of(const Rows& rows, std::size_t count, std::size_t width) {
  return rows.size() == count && std::ranges::all_of(rows, [&](const auto& r) { return r.size() == width; });
}

// Set while a job of the cutdown pool runs, so that work it asks for runs inline instead of waiting
// for a thread that may never come free.
thread_local bool t_in_cutdown_pool = false;

// The key is part of the name, so changed stems lead to another file and the earlier one stays
// where it is.
fs::path cache_path(const fs::path& folder, std::string_view key) {
  return folder / fmt::format("cutdown-{}.json", key);
}

// A failed read and text that doesn't parse both come back as none, so callers have one kind of
// miss to handle. The contents are not checked here; `cached_fits` and `analysis_could_make` do
// that.
std::optional<Cached> read_cache(const fs::path& path) {
  auto bytes = files::read_text(path, kCacheFileCap);
  if (!bytes) return std::nullopt;
  const std::string_view text = *bytes;
  auto read = json::read_text<Cached>(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The stems the cached reading used: every stem file but those its grouping left out. (The map
// names its stems by file name alone, which can't tell two folders' "Kick.wav" apart.)
std::optional<std::vector<fs::path>> kept_stems(const Cached& cached, const arrange::SongFiles& packed) {
  std::vector<fs::path> keep;
  for (const auto& [path, name] : packed.stems) {
    // `found` holds the stems the grouping dropped (`analyse_cached` fills it from
    // `grouped.dropped`), so a path missing from it was kept. With Drums, Bass and Click packed
    // and Click in `found`, the result is Drums and Bass, in packed order.
    if (std::ranges::find(cached.found, path) == cached.found.end()) keep.push_back(path);
  }
  return keep;
}

bool lies_in_file(const arrange::StructureMap& m) {
  if (!std::isfinite(m.duration) || m.duration <= 0) return false;
  const auto [from, to] = m.music;
  // Written as a negated whole so that a NaN at either end makes the comparison false and the map
  // is refused.
  if (!(from >= 0 && from <= to && to <= m.duration)) return false;
  if (m.tempo && !(std::isfinite(*m.tempo) && *m.tempo > 0)) return false;
  if (m.meter && *m.meter == 0) return false;
  // A grid may start a hair before the file and close past it, but its first bar ends in the file,
  // its last bar starts in it, and no bar is longer than the whole file.
  const std::size_t n = m.bars.size();
  if (n < 2 || !(m.bars[1] > 0) || !(m.bars[n - 2] < m.duration)) return false;
  for (std::size_t i = 1; i < n; ++i) {
    // A NaN line fails this comparison too. Lines that run backwards give a negative length and
    // pass here; their order is left to `map_fault` in `cached_fits`.
    if (!(m.bars[i] - m.bars[i - 1] <= m.duration)) return false;
  }
  return true;
}

// Sections are ranges of bar indexes with an exclusive end. Five bar lines make four bars, so {0,
// 2} and {2, 4} tile them: the first starts at 0, each next one starts where the last ended, and
// the final end is 4.
bool sections_tile(const arrange::StructureMap& m) {
  if (m.sections.empty() || m.sections.front().start != 0) return false;
  // Without the empty test, `size() - 1` would wrap round to a huge number.
  if (m.bars.empty() || m.sections.back().end != m.bars.size() - 1) return false;
  for (std::size_t i = 0; i < m.sections.size(); ++i) {
    const auto& s = m.sections[i];
    if (s.start >= s.end || (i > 0 && s.start != m.sections[i - 1].end)) return false;
  }
  if (!m.hook) return true;
  const auto& h = *m.hook;
  // `use` must be a valid index before it may pick a section below, and it must also be one of the
  // hook's own sections.
  if (h.use >= m.sections.size() || std::ranges::find(h.sections, h.use) == h.sections.end()) return false;
  return h.start == m.sections[h.use].start && h.end == m.sections[h.use].end;
}

// The kind and the fade bar are checked together: a fade must name its bar, and the two other
// kinds must not have one.
bool known_ending(const arrange::Ending& e) {
  if (e.kind == "fades out") return e.fade_bar.has_value();
  return (e.kind == "stops dead" || e.kind == "real ending") && !e.fade_bar;
}

}  // namespace

// Looks at the map alone, without the stem count or the similarity table, so it can run before the
// stems are grouped.
bool analysis_could_make(const arrange::StructureMap& map) {
  return lies_in_file(map) && sections_tile(map) && known_ending(map.ending);
}

// The spans point into `track`, so it must outlive the parts and its stereo must not be resized
// meanwhile. A stem of 8,000 frames gives a span of 16,000 floats. An empty stem gets a null
// pointer and length 0, because `front()` on an empty vector is undefined.
std::vector<render::Part> parts_of(const arrange::TrackAudio& track) {
  std::vector<render::Part> parts;
  parts.reserve(track.stems.size());
  for (const auto& stem : track.stems) {
    // Stereo frames are pairs of floats laid end to end: the interleaved signal the engine reads.
    const std::span<const float> audio(stem.stereo.empty() ? nullptr : stem.stereo.front().data(),
                                       stem.stereo.size() * 2);
    parts.push_back(render::Part{audio, std::string(stem.group), stem.name, stem.mono});
  }
  return parts;
}

Analyser structure_analysis() {
  return [](const arrange::TrackAudio& track, const std::atomic<bool>& stop) -> Result<Fresh> {
    QUOR_TRY(auto map, arrange::structure_with(track, std::nullopt));
    // `structure_with` isn't handed the flag, so a stop set while the map is being made is noticed
    // here, before the roles are worked out.
    if (stop.load()) return std::unexpected(QuorError::cancelled());
    const auto parts = parts_of(track);
    auto roles = render::stem_roles(map, parts, track.rate);
    // The map is moved out last because `stem_roles` has to read it first.
    return Fresh{std::move(map), std::move(roles)};
  };
}

std::uint64_t memory_estimate(const arrange::SongFiles& packed) {
  std::vector<std::string> names;
  for (const auto& [path, name] : packed.stems) names.push_back(name);
  // The names are worked on as one list, and the result is read by the same index as
  // `packed.stems`.
  const auto own = arrange::own_names(names);
  std::size_t kept = 0;
  std::vector<internal::StemFacts> opened;
  for (std::size_t i = 0; i < packed.stems.size(); ++i) {
    if (arrange::group_of(own[i]) == "skip") continue;
    // Counted before the file is opened, so a stem that fails to open still adds to the per-stem
    // cost.
    ++kept;
    auto container = sniff::sniff_path(packed.stems[i].first);
    if (!container) continue;
    auto source = probe::open_source(packed.stems[i].first, *container);
    if (!source) continue;
    opened.push_back({source->info.sample_rate, source->info.duration_secs});
  }
  return internal::need_for(kept, opened);
}

bool cached_fits(const Cached& c, std::string_view build, std::size_t parts) {
  const auto& m = c.map;
  if (c.format != kCacheFormat || c.build != build) return false;
  const std::size_t n = m.bars.size();
  if (n < 2) return false;
  // There is one bar fewer than there are bar lines. The test above keeps this at 1 or more, so it
  // can't wrap.
  const std::size_t b = n - 1;
  // The table is flat, so 4 bars need 16 values. `square_rows` relies on this when it is called at
  // the end.
  if (c.sim.size() != b * b) return false;
  if (m.stems.size() != parts) return false;
  if (!std::ranges::all_of(c.roles.vocal_like, [&](std::uint64_t i) { return i < parts; })) return false;
  for (const auto& [part, bars] : c.roles.lead_bars) {
    if (part >= parts || bars.size() != b) return false;
  }
  const std::size_t groups = m.groups.size();
  // Per-bar lists have b entries, while `lead_across` has one for each bar line and so is one
  // longer.
  if (m.bar_db.size() != b || !rows_of(m.active, b, groups) || !rows_of(m.group_db, b, groups) ||
      !rows_of(m.stem_active, b, parts) || !rows_of(m.chroma, b, 12) || m.timbre.size() != b ||
      m.bar_key.size() != b || m.lead_bar.size() != b || m.fill.size() != b || m.fill_busy.size() != b ||
      m.vocal_rep.size() != b || m.lead_across.size() != n)
    return false;
  // No fixed timbre width is required, but each row must be as wide as the first.
  if (!m.timbre.empty() && !rows_of(m.timbre, b, m.timbre.front().size())) return false;
  if (m.intro_bar > b) return false;
  for (const auto& s : m.sections) {
    // An end equal to b is allowed because ends are exclusive. An empty section passes here and is
    // refused by `sections_tile`.
    if (s.start > s.end || s.end > b) return false;
  }
  if (m.hook) {
    const auto& h = *m.hook;
    if (h.start > h.end || h.end > b || h.use >= m.sections.size()) return false;
    if (!std::ranges::all_of(h.sections, [&](std::uint64_t i) { return i < m.sections.size(); }))
      return false;
  }
  if (m.ending.fade_bar && *m.ending.fade_bar > b) return false;
  // A hit must fall on a real bar, whereas a fade may sit on the closing line: with 4 bars, fade
  // bar 4 passes and hit bar 4 fails.
  if (m.ending.hit_bar && *m.ending.hit_bar >= b) return false;
  // Bar lines that run backwards or aren't numbers can't be planned on; as a miss the song is found
  // again instead of every length being refused until the cache goes.
  return !map_fault(m, square_rows(c.sim, b));
}

std::vector<std::vector<double>> square_rows(std::span<const float> flat, std::size_t n) {
  std::vector<std::vector<double>> rows(n);
  // Row j is the slice from j * n up to (j + 1) * n, so with n = 3 row 1 takes values 3 to 5. The
  // bounds are not checked here.
  for (std::size_t j = 0; j < n; ++j) rows[j].assign(flat.begin() + j * n, flat.begin() + (j + 1) * n);
  return rows;
}

std::optional<Analysed> from_cached(const Cached& cached, std::string_view build,
                                    const arrange::SongFiles& packed, arrange::TrackAudio grouped) {
  if (!cached_fits(cached, build, grouped.stems.size())) return std::nullopt;
  Analysed out;
  out.map = cached.map;
  // The record keeps the table beside the map, not in it, so it is put back to make the map whole
  // again.
  out.map.similarity = cached.sim;
  out.packed = packed;
  out.grouped = std::move(grouped);
  // Taking one off the size can't wrap, as `cached_fits` has already required two bar lines.
  out.sim = square_rows(cached.sim, cached.map.bars.size() - 1);
  out.roles = cached.roles;
  return out;
}

Result<Analysed> analyse_cached(const arrange::SongFiles& packed, const std::optional<fs::path>& cache_folder,
                                std::string_view build, const std::atomic<bool>& stop,
                                const Analyser& analyse) {
  const std::string key = stems_digest(packed.stems, kCacheFormat);
  if (cache_folder) {
    const auto cached = read_cache(cache_path(*cache_folder, key));
    // These tests need no audio, so a stale or damaged record is turned away before the stems are
    // grouped for it.
    if (cached && cached->format == kCacheFormat && cached->build == build &&
        analysis_could_make(cached->map)) {
      // An error from this grouping is returned to the caller and not treated as a cache miss.
      QUOR_TRY(auto grouped, arrange::group_stems(packed, kept_stems(*cached, packed)));
      if (stop.load()) return std::unexpected(QuorError::cancelled());
      if (auto hit = from_cached(*cached, build, packed, std::move(grouped))) return std::move(*hit);
    }
  }

  // The stems are grouped again after a misfit, because the earlier grouping followed the rejected
  // record's list and has been moved away.
  QUOR_TRY(auto grouped, arrange::group_stems(packed, std::nullopt));
  if (stop.load()) return std::unexpected(QuorError::cancelled());
  QUOR_TRY(auto fresh, analyse(grouped, stop));
  // Has to follow the analysis, which works on this same grouped track.
  arrange::drop_analysis_copies(grouped);
  // A stop that came while the structure was being found leaves no cache behind: what was found
  // may be whole, but the user asked for nothing to be kept.
  if (stop.load()) return std::unexpected(QuorError::cancelled());

  Cached record;
  record.format = kCacheFormat;
  record.build = std::string(build);
  // Copied out before the map is moved, then cleared in the map so that the file doesn't hold the
  // table twice.
  record.sim = fresh.map.similarity;
  record.map = std::move(fresh.map);
  record.map.similarity.clear();
  record.roles = std::move(fresh.roles);
  // Lets a later hit group the same stems again without deciding afresh which to leave out.
  record.found = grouped.dropped;
  auto text = json::write(record);
  if (!text) return std::unexpected(QuorError::internal(text.error().text()));
  if (cache_folder) (void)record_file::save_cache(cache_path(*cache_folder, key), *text);

  // Reading back the text just written, even with no cache folder, gives the caller the values a
  // later hit would give.
  auto back = json::read_text<Cached>(*text);
  if (!back) return std::unexpected(QuorError::internal(back.error().text()));
  auto made = from_cached(*back, build, packed, std::move(grouped));
  if (!made) return std::unexpected(QuorError::internal("a fresh reading didn't fit its own track"));
  return std::move(*made);
}

std::optional<arrange::StructureMap> cached_map(const arrange::SongFiles& packed,
                                                const std::optional<fs::path>& cache_folder,
                                                std::string_view build) {
  if (!cache_folder || packed.stems.size() < 2) return std::nullopt;
  auto cached = read_cache(cache_path(*cache_folder, stems_digest(packed.stems, kCacheFormat)));
  // No stems are grouped here, so the map's own stem count stands in for the part count. Row
  // widths and role indexes are still held to it.
  if (!cached || !cached_fits(*cached, build, cached->map.stems.size()) || !analysis_could_make(cached->map))
    return std::nullopt;
  // In a record written by `analyse_cached` the map's similarity list is empty, and it is returned
  // that way.
  return std::move(cached->map);
}

namespace internal {

// Two stems, 44,100 Hz for 1 s and 96,000 Hz for 2 s, take the first one's rate and the longest
// length: 56 * 88,200 + 8 * 44,100 = 5,292,000 bytes.
std::uint64_t need_for(std::size_t kept, const std::vector<StemFacts>& opened) {
  const std::uint64_t p = kept > 12 ? 9 : kept;
  const double rate = opened.empty() ? 48000.0 : opened.front().rate.value_or(48000);
  // A stem that does not say how long it is adds nothing here; decoding it still stops at the
  // allowance.
  double longest = 0;
  for (const auto& s : opened) {
    if (s.secs && std::isfinite(*s.secs) && *s.secs > longest) longest = *s.secs;
  }
  const std::uint64_t frames = saturating_frames(rate, longest);
  const std::uint64_t analysis = saturating_frames(22050, longest);
  return saturating_add(saturating_mul(8 * p + 40, frames), saturating_mul(4 * p, analysis));
}

Result<Analysed> analyse_within(const arrange::SongFiles& packed, const std::optional<fs::path>& cache_folder,
                                std::string_view build, const std::atomic<bool>& stop,
                                const Analyser& analyser, std::uint64_t allowance) {
  const std::uint64_t need = memory_estimate(packed);
  if (need > allowance) return std::unexpected(arrange::memory_error(need, allowance));
  workers::Pool* pool = cutdown_pool();
  // A pool job that waited for another job of the same pool could wait for ever once every thread
  // did so, hence the direct call. It also serves when no pool could be started.
  if (pool == nullptr || t_in_cutdown_pool)
    return analyse_cached(packed, cache_folder, build, stop, analyser);
  // The job captures this function's arguments by reference, which holds because `get()` below
  // waits for it to end.
  auto done = pool->submit([&]() -> Result<Analysed> {
    // The destructor clears the flag even if the analysis throws, so the thread doesn't carry it
    // into its next job.
    struct InPool {
      InPool() { t_in_cutdown_pool = true; }
      ~InPool() { t_in_cutdown_pool = false; }
      InPool(const InPool&) = delete;
      InPool& operator=(const InPool&) = delete;
    } in_pool;
    return analyse_cached(packed, cache_folder, build, stop, analyser);
  });
  return done.get();
}

}  // namespace internal

// The static is set up once even when several threads call first together. A failure is kept as
// well: a null pool is not tried again.
workers::Pool* cutdown_pool() {
  // Never shut down: a pool ended at exit would wait for an analysis nobody wants any more.
  static workers::Pool* const pool = [] {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // `sysconf` gives -1 when it can't tell, which lands on one thread just as a single processor
    // does. Eight processors give seven threads.
    const std::size_t threads = online > 1 ? static_cast<std::size_t>(online - 1) : 1;
    auto made = workers::Pool::start(threads);
    if (!made) made = workers::Pool::start(1);
    // Ownership is given up on purpose, so no destructor runs for the pool at exit.
    return made ? made->release() : nullptr;
  }();
  return pool;
}

Result<Analysed> analyse(const arrange::SongFiles& packed, const std::optional<fs::path>& cache_folder,
                         std::string_view build, const std::atomic<bool>& stop, const Analyser& analyser) {
  // Worked out on the first call and kept for the life of the process.
  static const std::uint64_t allowance = arrange::memory_allowance(platform::physical_memory());
  return internal::analyse_within(packed, cache_folder, build, stop, analyser, allowance);
}

}  // namespace quor_core::cutdown::deliver
