// The crash record: one file per failure, or per run that did not end cleanly, in the
// application-data folder's "Crash reports", written compact on one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::reports {

// "when", "app", "message" and "where" are required; "unexpectedExit" is false when missing.
// No key takes null.
struct CrashRecord {
  std::int64_t when = 0;  // Unix seconds
  std::string app;        // the application's version text
  std::string message;
  std::string where;  // source file and line; "" for an unclean exit
  bool unexpected_exit = false;
  friend bool operator==(const CrashRecord&, const CrashRecord&) = default;
};
QUOR_JSON_RECORD(CrashRecord);

inline constexpr std::string_view kCrashFolder = "Crash reports";

// The record's file text: compact, one line, no line break at the end.
[[nodiscard]] std::string crash_text(const CrashRecord& record);
// Errors: Internal with the reader's description; such a file is passed over by its reader.
[[nodiscard]] Result<CrashRecord> crash_from_text(std::string_view text);

}  // namespace quor_core::reports
