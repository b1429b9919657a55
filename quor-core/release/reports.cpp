#include "quor-core/release/reports.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::reports {

const json::Table& json_table(const CrashRecord*) {
  // clang-format off
  static const json::Record<CrashRecord> t = json::record<CrashRecord>("CrashRecord")
      .field<&CrashRecord::when>("when")
      .field<&CrashRecord::app>("app")
      .field<&CrashRecord::message>("message")
      .field<&CrashRecord::where>("where")
      .field<&CrashRecord::unexpected_exit>("unexpectedExit").defaulted();
  // clang-format on
  return t;
}

std::string crash_text(const CrashRecord& record) { return json::write(record).value_or(std::string()); }

Result<CrashRecord> crash_from_text(std::string_view text) { return json::read_result<CrashRecord>(text); }

}  // namespace quor_core::reports
