// The problem-report commands and what start-up does with reports: the report context every
// report carries, the crash prompt's status, sending and dismissing crash records, the user's
// answer about a built DAW session, the problem e-mail, and the setting to send crash reports
// without asking.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "app/release/release_settings.hpp"
#include "quor-core/release/sender.hpp"

namespace quor_app::release {

// The system as reports name it: os-release's NAME and VERSION_ID ("Debian GNU/Linux 12"), or
// "Linux" when neither is known.
[[nodiscard]] std::string system_text();
// The processor architecture uname gives ("x86_64").
[[nodiscard]] std::string architecture();

// What every report says about the running application.
[[nodiscard]] quor_core::reports::ReportContext context();

// The report thread's work at each start: flush the outbox, then send pending crash records when
// the user lets them go without asking.
void send_at_start(const std::filesystem::path& data);

// Every byte of `text` other than an ASCII letter, digit, "-", ".", "_" and "~" as "%" and two
// upper-case hex digits.
[[nodiscard]] std::string percent_encode(std::string_view text);

// The "mailto:" link of the problem e-mail with the user's details (scrubbed line by line).
[[nodiscard]] std::string problem_mail_link(const ReleaseSettings& settings, std::string_view details);

// crash_status: {"pending": the newest crash record or null, "count", "sendAutomatically"}.
[[nodiscard]] Answer crash_status(Call& call);
// crash_send: note, screen, always. Saves the setting first when `always`; the number of records
// the server took or refused.
[[nodiscard]] Answer crash_send(Call& call);
// crash_dismiss: deletes the pending records; null.
[[nodiscard]] Answer crash_dismiss(Call& call);
// daw_report: report. True when sent, false when kept for later or refused.
[[nodiscard]] Answer daw_report(Call& call);
// report_problem: details. Opens the problem e-mail in the user's mail application; null.
[[nodiscard]] Answer report_problem(Call& call);
// crash_reports_set: send. Saves the setting; null.
[[nodiscard]] Answer crash_reports_set(Call& call);

}  // namespace quor_app::release
