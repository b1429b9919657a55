#include "app/state.hpp"

#include <algorithm>
#include <utility>

namespace quor_app {

std::optional<Busy> Busy::take(std::atomic<bool>& flag) noexcept {
  if (flag.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
  return Busy(flag);
}

Busy::Busy(Busy&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}

Busy::~Busy() {
  if (flag_ != nullptr) flag_->store(false, std::memory_order_release);
}

namespace player {

bool allowed(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path) {
  return std::ranges::any_of(roots, [&](const std::filesystem::path& root) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
      // A trailing separator gives an empty last component; it names the same folder.
      if (r->empty() && std::next(r) == root.end()) return true;
      if (p == path.end() || *r != *p) return false;
    }
    return true;
  });
}

}  // namespace player
}  // namespace quor_app
