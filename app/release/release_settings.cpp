/*
 * Keeps one ReleaseSettings for the process behind a mutex. Readers get a copy made under the
 * lock, so a later use_settings doesn't change settings already in hand.
 */
#include "app/release/release_settings.hpp"

#include <mutex>

namespace quor_app::release {

namespace {

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}
ReleaseSettings& settings_slot() {
  static ReleaseSettings s;
  return s;
}

}  // namespace

std::vector<quor_core::update::UpdateKey> ReleaseSettings::keys() const {
  std::vector<quor_core::update::UpdateKey> out;
  for (const std::string& text : update_keys) {
    auto bytes = quor_core::update::decode_base64(text);
    // A key of 31 bytes, or text that isn't Base64, is skipped without an error; with no usable
    // key the list is empty.
    if (!bytes || bytes->size() != 32) continue;
    quor_core::update::UpdateKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    out.push_back(key);
  }
  return out;
}

ReleaseSettings current_settings() {
  std::lock_guard lock(settings_mutex());
  return settings_slot();
}

void use_settings(ReleaseSettings settings) {
  std::lock_guard lock(settings_mutex());
  settings_slot() = std::move(settings);
}

}  // namespace quor_app::release
