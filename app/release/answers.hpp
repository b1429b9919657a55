// The release area's answers: the crash prompt's status and the update check, each written compact
// with its keys in the order below (a missing value as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/call.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/release/reports.hpp"

namespace quor_app::release {

// The answer of crash_status: the newest pending crash record, how many are pending, and whether
// they go without asking.
struct CrashStatus {
  std::optional<quor_core::reports::CrashRecord> pending;
  std::uint64_t count = 0;
  bool send_automatically = false;
};
QUOR_JSON_RECORD(CrashStatus);

// The answer of check_for_update. `problem` says why no check could be made (the update
// information couldn't be fetched or read); null when it was made.
struct UpdateCheck {
  std::string current;
  std::optional<std::string> latest;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  bool can_install = false;
  std::optional<std::string> problem;
};
QUOR_JSON_RECORD(UpdateCheck);

}  // namespace quor_app::release
