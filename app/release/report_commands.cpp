/*
 * Answers the commands about crash records, problem reports and their setting, and sends what is
 * waiting at start. The sending paths work alike: take a copy of the current settings, open a
 * CurlNet on its server and certificate, and hand that to the reports library with the data folder
 * and context(). report_problem sends nothing itself; it builds a mailto link and has the system
 * open it.
 */
#include "app/release/report_commands.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "app/release/answers.hpp"
#include "app/release/update_commands.hpp"
#include "quor-core/analysis/beats.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/release/reports.hpp"
#include "quor-core/release/scrub.hpp"
#include "quor-core/tagging/music.hpp"
#include "quor-core/tagging/tagger.hpp"

extern char** environ;

namespace quor_app::release {

namespace fs = std::filesystem;
namespace reports = quor_core::reports;

namespace {

// An I/O error is put in plain words by plain_io; other kinds already bring their own sentence.
std::string setting_failure(const quor_core::QuorError& error) {
  const std::string why =
      error.kind() == quor_core::error::ErrorKind::Io ? plain_io(error.io_source()) : error.display();
  return fmt::format("Couldn't save the setting: {}", why);
}

// Runs the opener with an argument list, nothing on its standard streams, and waits for it.
bool run_and_wait(const quor_core::platform::Launch& launch) {
  std::vector<std::string> args;
  args.push_back(launch.tool.native());
  args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of `args`, so `args` must not change from here until the
  // spawn. The list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // Standard input is opened for reading, output and error for writing, so the opener can neither
  // wait for input nor print into the application's own streams.
  for (int fd : {0, 1, 2})
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number and leaves no child to wait for.
  if (rc != 0) return false;
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR means try again. Giving
  // up there would leave the child uncollected.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // Success is a normal exit with code 0; an opener killed by a signal counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string system_text() {
  const std::string name = quor_core::platform::system_name().value_or("Linux");
  const std::string version = quor_core::platform::system_version().value_or("");
  // Without a known version the text would be "Linux " with a trailing space; trimming leaves
  // "Linux".
  return std::string(quor_core::text::trim_white_space(name + " " + version));
}

std::string architecture() {
  utsname u{};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

reports::ReportContext context() { return {std::string(kAppVersion), system_text()}; }

void send_at_start(const fs::path& data) {
  const ReleaseSettings settings = current_settings();
  const quor_core::reports::CurlNet net(settings.report_server, settings.curl());
  (void)reports::flush_outbox(data, net);
  // Crash records go only when the user has turned automatic sending on; the outbox above is
  // flushed either way. No one is there to fill in a screen or note, so both are empty.
  if (reports::settings(data)) (void)reports::send_crashes(data, context(), "", "", net);
}

std::string percent_encode(std::string_view text) {
  std::string out;
  // Read as unsigned, since a byte above 7F could otherwise be negative and format wrongly. A
  // space becomes "%20", a line break "%0A", and the middle dot, bytes C2 B7, "%C2%B7".
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Subject and body are encoded as a last step, so an "&" or line break in the details can't end
// the body early or split the link.
std::string problem_mail_link(const ReleaseSettings& settings, std::string_view details) {
  const std::string subject = fmt::format("Zelv Audio {} problem", kAppVersion);
  std::string body = "What happened (and what you expected):\n\n\n\n---\n";
  const std::string version = quor_core::platform::system_version() ? system_text() : "linux";
  body += fmt::format("Zelv Audio {} \u00b7 {} {} ({})\n", version_label(), "linux", version, architecture());
  body += fmt::format("Models: sound tagger {}, beat model {}, music model {}\n", quor_core::tagger::status(),
                      quor_core::beats::status(), quor_core::music_model::status());
  // The caller's details are scrubbed while still plain text; once encoded, their words would no
  // longer be recognisable.
  body += reports::scrub_lines(details, 1500);
  return fmt::format("mailto:{}?subject={}&body={}", settings.support_email, percent_encode(subject),
                     percent_encode(body));
}

// With nothing pending the count is 0 and the record stays null.
Answer crash_status(Call& call) {
  QUOR_TRY_ANSWER(const fs::path data, quor_app::data_dir(call.app()));
  auto pending = reports::pending_crashes(data);
  CrashStatus status;
  status.count = pending.size();
  // Shown as it would be sent.
  if (!pending.empty()) status.pending = reports::as_reported(pending.back().record);
  status.send_automatically = reports::settings(data);
  return json_answer(status);
}

// The arguments are read before anything is saved or sent. `always` can only turn automatic
// sending on: false leaves the stored setting as it is. If saving fails, nothing is sent and the
// answer is that failure. Otherwise it is the number send_crashes returns.
Answer crash_send(Call& call) {
  QUOR_TRY_ANSWER(const std::string note, call.arg<std::string>("note"));
  QUOR_TRY_ANSWER(const std::string screen, call.arg<std::string>("screen"));
  QUOR_TRY_ANSWER(const bool always, call.arg<bool>("always"));
  QUOR_TRY_ANSWER(const fs::path data, quor_app::data_dir(call.app()));
  // Saved before sending, so the choice holds even when the server can't be reached.
  if (always) {
    if (auto saved = reports::save_settings(data, true); !saved)
      return std::unexpected(setting_failure(saved.error()));
  }
  const ReleaseSettings settings = current_settings();
  const quor_core::reports::CurlNet net(settings.report_server, settings.curl());
  return json_answer(static_cast<std::uint64_t>(reports::send_crashes(data, context(), screen, note, net)));
}

Answer crash_dismiss(Call& call) {
  QUOR_TRY_ANSWER(const fs::path data, quor_app::data_dir(call.app()));
  reports::dismiss_crashes(data);
  return null_answer();
}

Answer daw_report(Call& call) {
  QUOR_TRY_ANSWER(const reports::DawReport report, call.arg<reports::DawReport>("report"));
  QUOR_TRY_ANSWER(const fs::path data, quor_app::data_dir(call.app()));
  const ReleaseSettings settings = current_settings();
  const quor_core::reports::CurlNet net(settings.report_server, settings.curl());
  return json_answer(reports::send_daw(data, report, context(), net));
}

// Waits for the opener to exit. Having no opener, failing to start it and a non-zero exit all give
// the same sentence, which names the address to write to by hand.
Answer report_problem(Call& call) {
  QUOR_TRY_ANSWER(const std::string details, call.arg<std::string>("details"));
  const ReleaseSettings settings = current_settings();
  const std::string failed =
      fmt::format("Couldn't open your mail app. Email {} and we'll help.", settings.support_email);
  auto launch = quor_core::platform::open_launch(problem_mail_link(settings, details));
  if (!launch || !run_and_wait(*launch)) return std::unexpected(failed);
  return null_answer();
}

// Stores the choice both ways, so this is where automatic sending is turned off again.
Answer crash_reports_set(Call& call) {
  QUOR_TRY_ANSWER(const bool send, call.arg<bool>("send"));
  QUOR_TRY_ANSWER(const fs::path data, quor_app::data_dir(call.app()));
  if (auto saved = reports::save_settings(data, send); !saved)
    return std::unexpected(setting_failure(saved.error()));
  return null_answer();
}

}  // namespace quor_app::release
