/*
 * Folds the format number and then each stem's path, name, size and modification time into one
 * running BLAKE3 state, in the order given, so the same stems in another order give another key.
 * The audio itself is never read.
 */
#include "quor-core/cutdown/stems_key.hpp"

#include <sys/stat.h>

#include <array>
#include <cstddef>

#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::cutdown::deliver {
namespace {

namespace fs = std::filesystem;

template <std::size_t N, class U>
void feed_le(hash::Blake3& h, U value) {
  // Shifting takes the low byte first on any machine, so format 4 is fed as 04 00 00 00.
  std::array<std::byte, N> b{};
  for (std::size_t i = 0; i < N; ++i)
    b[i] = static_cast<std::byte>(static_cast<std::uint8_t>(value >> (8 * i)));
  h.update(std::span<const std::byte>(b));
}

}  // namespace

std::string stems_digest(std::span<const std::pair<fs::path, std::string>> stems, std::uint32_t format) {
  hash::Blake3 h;
  feed_le<4>(h, format);
  for (const auto& [path, name] : stems) {
    h.update(text::lossy_utf8(path.native()));
    h.update(std::string_view(name));
    struct stat st {};
    // A file that can't be examined adds only its path and name, so a missing stem still gives a
    // key.
    if (::stat(path.c_str(), &st) == 0) {
      feed_le<8>(h, static_cast<std::uint64_t>(st.st_size));
      unsigned __int128 ns = 0;
      // A time before 1970 counts as 0, since a negative one would wrap in the unsigned type.
      if (st.st_mtim.tv_sec >= 0)
        ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
             static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
      feed_le<16>(h, ns);
    }
  }
  return hash::hex_prefix(h.finish(), 32);
}

}  // namespace quor_core::cutdown::deliver
