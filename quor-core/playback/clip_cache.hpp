// Decoded clips kept by file identity and rate, least recently used evicted first, at most
// 192 MiB of samples; files can be decoded ahead on a background thread.
//
//   layers::ClipCache cache;
//   cache.preload({a, b}, 48000);              // returns at once; thread "zelv-preload"
//   QUOR_TRY(auto clip, cache.get(a, 48000));  // decoded once, then from memory
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/playback/layers.hpp"

namespace quor_core::layers {

// Bytes of samples the cache keeps (more only while a single clip is left).
inline constexpr std::uint64_t kCacheBytes = 201'326'592;

// The identity a clip is cached under: a file changed on disk gets a new key.
struct ClipKey {
  std::filesystem::path path;
  unsigned __int128 modified = 0;  // nanoseconds since the epoch; 0 when unknown or earlier
  std::uint64_t size = 0;          // 0 when unknown
  std::uint32_t rate = 0;

  // Paths compared component by component.
  [[nodiscard]] bool same(const ClipKey& other) const;
};

// The key of `path` now (links followed).
[[nodiscard]] ClipKey key_of(const std::filesystem::path& path, std::uint32_t rate);

class ClipCache {
 public:
  // The clip of `path` at `rate`, from memory when the file is unchanged; decoded otherwise.
  // Errors: the decoder's, unchanged (nothing is cached then).
  [[nodiscard]] Result<std::shared_ptr<const Clip>> get(const std::filesystem::path& path,
                                                        std::uint32_t rate);
  // The clips of every path, decoded several at once; the results in the order of `paths`.
  // Errors: the failure of the first path, in that order, that could not be decoded.
  [[nodiscard]] Result<std::vector<std::shared_ptr<const Clip>>> get_all(
      const std::vector<std::filesystem::path>& paths, std::uint32_t rate);
  // Decodes `paths` in order on a thread of its own; a newer preload stops it between files.
  void preload(std::vector<std::filesystem::path> paths, std::uint32_t rate);

  // How many clips are kept now.
  [[nodiscard]] std::size_t size();
  // The bytes of samples kept now.
  [[nodiscard]] std::uint64_t bytes();

 private:
  struct Entry {
    ClipKey key;
    std::shared_ptr<const Clip> clip;
    std::uint64_t stamp = 0;
  };
  // Shared with the preload threads, which may outlive the cache's owner.
  struct State {
    std::mutex lock;
    std::vector<Entry> entries;
    std::uint64_t tick = 0;
    std::atomic<std::uint64_t> generation{0};
  };
  static Result<std::shared_ptr<const Clip>> get_in(State& state, const std::filesystem::path& path,
                                                    std::uint32_t rate);
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quor_core::layers
