/*
 * Implements the ownership behind the busy flags and stop tokens, where destructors do the giving
 * back and a moved-from holder does nothing, and the player's folder check.
 */
#include "app/state.hpp"

#include <algorithm>
#include <utility>

namespace quor_app {

std::optional<Busy> Busy::take(std::atomic<bool>& flag) noexcept {
  // Reading and setting are one step, so of two simultaneous callers one gets nullopt, and no
  // destructor then lowers the winner's flag.
  if (flag.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
  return Busy(flag);
}

Busy::Busy(Busy&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}

Busy::~Busy() {
  if (flag_ != nullptr) flag_->store(false, std::memory_order_release);
}

StopTokens::Held::Held(Held&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), flag_(std::move(other.flag_)) {}

StopTokens::Held::~Held() {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mutex_);
  // Shared pointers compare by address, so this removes this job's token and not another with an
  // equal value.
  std::erase(owner_->running_, flag_);
}

StopTokens::Held StopTokens::start() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  running_.push_back(flag);
  return Held(*this, std::move(flag));
}

void StopTokens::raise_all() {
  std::lock_guard lock(mutex_);
  for (const auto& flag : running_) flag->store(true, std::memory_order_release);
}

namespace player {

bool allowed(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path) {
  return std::ranges::any_of(roots, [&](const std::filesystem::path& root) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
      // A trailing separator gives an empty last component; it names the same folder.
      if (r->empty() && std::next(r) == root.end()) return true;
      // Root /a/b admits /a/b/c but not /a/bc.
      if (p == path.end() || *r != *p) return false;
    }
    return true;
  });
}

}  // namespace player
}  // namespace quor_app
