/*
 * Fixes the key names and their order for the crash status and update check answers. Each table is
 * built once, on first use, and maps the snake_case fields to camelCase keys, such as can_install
 * to "canInstall".
 */
#include "app/release/answers.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app::release {

const quor_core::json::Table& json_table(const CrashStatus*) {
  // clang-format off
  static const quor_core::json::Record<CrashStatus> t = quor_core::json::record<CrashStatus>("CrashStatus")
      .field<&CrashStatus::pending>("pending")
      .field<&CrashStatus::count>("count")
      .field<&CrashStatus::send_automatically>("sendAutomatically");
  // clang-format on
  return t;
}

// Renaming a key here changes what the reader of the answer must look for; renaming the C++ field
// alone does not.
const quor_core::json::Table& json_table(const UpdateCheck*) {
  // clang-format off
  static const quor_core::json::Record<UpdateCheck> t = quor_core::json::record<UpdateCheck>("UpdateCheck")
      .field<&UpdateCheck::current>("current")
      .field<&UpdateCheck::latest>("latest")
      .field<&UpdateCheck::notes>("notes")
      .field<&UpdateCheck::url>("url")
      .field<&UpdateCheck::can_install>("canInstall")
      .field<&UpdateCheck::problem>("problem");
  // clang-format on
  return t;
}

}  // namespace quor_app::release
