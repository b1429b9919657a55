// Sending problem reports to the report server: the pending crash records, the user's answer
// about a built DAW session, and the outbox of DAW reports that could not go before. The
// transport is passed in, so nothing here knows the server's address.
//
//   reports::CurlNet net(report_server);
//   std::size_t sent = reports::send_crashes(data, context, "home", "", net);
//
// An answer of 2xx takes a report; 400 and 413 refuse it for good (it is dropped); any other
// status or no answer keeps it, and stops the run so the order is kept for the next try.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "quor-core/json/fwd.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/release/net.hpp"

namespace quor_core::reports {

inline constexpr std::string_view kCrashPath = "/v1/report/crash";
inline constexpr std::string_view kDawPath = "/v1/report/daw";

// What every report says about the running application.
struct ReportContext {
  std::string app;  // "0.1.0"
  std::string os;   // "Debian GNU/Linux 12", or the system's name alone
};

// The user's answer about a built DAW session. "daw", "dawVersion", "route" and "ok" are
// required; "note" is empty when missing.
struct DawReport {
  std::string daw;
  std::string daw_version;
  std::string route;
  bool ok = false;
  std::string note;
  friend bool operator==(const DawReport&, const DawReport&) = default;
};
QUOR_JSON_RECORD(DawReport);

// Posts each pending crash record, oldest first, with the screen (scrubbed to 30 characters) and
// the note (400); the record's message and place are scrubbed again on the way out. Records taken
// or refused are deleted and counted; the first other answer stops. Only one run sends at a time
// in this process, so a record is never posted twice by two callers.
std::size_t send_crashes(const std::filesystem::path& data, const ReportContext& context,
                         std::string_view screen, std::string_view note, const Net& net);

// The DAW report's body: compact, keys in byte order, every text scrubbed to its limit.
[[nodiscard]] json::Value daw_body(const DawReport& report, const ReportContext& context);

// Posts one DAW report. True when taken; a refusal drops it; any other outcome puts it in the
// outbox (false).
bool send_daw(const std::filesystem::path& data, const DawReport& report, const ReportContext& context,
              const Net& net);

// Posts the outbox's files in name order, each as it was kept. A file that is read but is not
// JSON is deleted unsent; one that cannot be read is left for later. Taken or refused files are
// deleted and counted; the first other answer stops.
std::size_t flush_outbox(const std::filesystem::path& data, const Net& net);

}  // namespace quor_core::reports
