/*
 * Serves decoded clips from a list guarded by one lock and decodes on a miss. Direct, parallel and
 * preload requests all end in get_in, which works on the shared State rather than on the cache
 * object. Each hit or insertion advances a tick and stamps its entry, and the lowest stamp is
 * evicted first.
 */
#include "quor-core/playback/clip_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "quor-core/base/parallel.hpp"
#include "quor-core/playback/feed.hpp"

namespace quor_core::layers {

bool ClipKey::same(const ClipKey& other) const {
  return std::ranges::equal(path, other.path) && size == other.size && modified == other.modified &&
         rate == other.rate;
}

ClipKey key_of(const std::filesystem::path& path, std::uint32_t rate) {
  ClipKey key{path, 0, 0, rate};
  struct stat st {};
  // When stat fails, size and modified stay 0 and the key is still returned; reporting the file is
  // left to load.
  if (::stat(path.c_str(), &st) == 0) {
    key.size = static_cast<std::uint64_t>(st.st_size);
    // A negative time would wrap to a huge unsigned number, so it stays 0; 2 s and 5 ns give
    // 2000000005.
    if (st.st_mtim.tv_sec >= 0)
      key.modified = (static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u) +
                     static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  }
  return key;
}

Result<std::shared_ptr<const Clip>> ClipCache::get(const std::filesystem::path& path, std::uint32_t rate) {
  return get_in(*state_, path, rate);
}

Result<std::shared_ptr<const Clip>> ClipCache::get_in(State& state, const std::filesystem::path& path,
                                                      std::uint32_t rate) {
  // Taken before decoding: if the file changes meanwhile, the clip is stored under the old
  // identity, and a lookup with the new key decodes again.
  ClipKey key = key_of(path, rate);
  {
    std::lock_guard held(state.lock);
    ++state.tick;
    for (auto& e : state.entries) {
      if (e.key.same(key)) {
        e.stamp = state.tick;
        return e.clip;
      }
    }
  }
  // Decoding runs outside the lock: two callers missing on one file may both decode it.
  QUOR_TRY(auto loaded, load(path, rate));
  std::shared_ptr<const Clip> clip = std::make_shared<const Clip>(std::move(loaded));
  std::lock_guard held(state.lock);
  ++state.tick;
  // Another caller may have stored this key during the decoding; removing its entry keeps one per
  // key, and clips already handed out live on through their shared_ptr.
  std::erase_if(state.entries, [&](const Entry& e) { return e.key.same(key); });
  state.entries.push_back({std::move(key), clip, state.tick});
  std::uint64_t total = 0;
  for (const auto& e : state.entries) total += 4 * e.clip->samples.size();
  // The new entry has the highest stamp, so it is the one left when a single clip exceeds the
  // limit.
  while (total > kCacheBytes && state.entries.size() > 1) {
    auto oldest = std::ranges::min_element(state.entries, {}, &Entry::stamp);
    total -= 4 * oldest->clip->samples.size();
    state.entries.erase(oldest);
  }
  return clip;
}

Result<std::vector<std::shared_ptr<const Clip>>> ClipCache::get_all(
    const std::vector<std::filesystem::path>& paths, std::uint32_t rate) {
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  const auto cores = static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()));
  const parallel::Options options{.width = std::min(paths.size(), cores), .stop = nullptr};
  return parallel::map(paths, options, [&](const std::filesystem::path& path) { return get(path, rate); });
}

void ClipCache::preload(std::vector<std::filesystem::path> paths, std::uint32_t rate) {
  // A newer call raises the number, so an older thread leaves before its next file; the one it is
  // decoding is still finished and cached.
  const std::uint64_t g = state_->generation.fetch_add(1) + 1;
  try {
    std::thread([state = state_, g, rate, paths = std::move(paths)] {
      playback::internal::name_thread("zelv-preload");
      for (const auto& path : paths) {
        if (state->generation.load() != g) return;
        // A decoding error comes back as a Result and is discarded, so the next path is still
        // tried; an exception ends the run.
        try {
          (void)get_in(*state, path, rate);
        } catch (...) {
          return;  // a failed preload only means a later play decodes the file itself
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread nothing is loaded ahead; a later play decodes the files itself.
  }
}

std::size_t ClipCache::size() {
  std::lock_guard held(state_->lock);
  return state_->entries.size();
}

std::uint64_t ClipCache::bytes() {
  std::lock_guard held(state_->lock);
  std::uint64_t total = 0;
  for (const auto& e : state_->entries) total += 4 * e.clip->samples.size();
  return total;
}

}  // namespace quor_core::layers
