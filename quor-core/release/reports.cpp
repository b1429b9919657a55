#include "quor-core/release/reports.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/release/failure_hook.hpp"
#include "quor-core/release/scrub.hpp"

namespace quor_core::reports {

namespace fs = std::filesystem;

namespace {

struct ReportSettings {
  bool send_crash_reports = false;
};

}  // namespace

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

namespace {

const json::Table& json_table(const ReportSettings*) {
  // clang-format off
  static const json::Record<ReportSettings> t = json::record<ReportSettings>("ReportSettings")
      .field<&ReportSettings::send_crash_reports>("sendCrashReports").defaulted();
  // clang-format on
  return t;
}

// Our own small files: a crash record or the settings is never near this size.
constexpr std::uint64_t kRecordCap = 1 << 20;

std::optional<std::string> read_small(const fs::path& path) {
  auto bytes = files::read_text(path, kRecordCap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

fs::path crash_folder(const fs::path& data) { return data / kCrashFolder; }

bool make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !ec;
}

std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < limit; ++count)
    (void)text::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

}  // namespace

std::string crash_text(const CrashRecord& record) { return json::write(record).value_or(std::string()); }

Result<CrashRecord> crash_from_text(std::string_view text) { return json::read_result<CrashRecord>(text); }

CrashRecord as_reported(const CrashRecord& record) {
  return {record.when, scrub(record.app, 40), scrub(record.message, 600), scrub(record.where, 120),
          record.unexpected_exit};
}

bool has_json_extension(const fs::path& name) {
  const std::string file = name.filename().native();
  const auto dot = file.rfind('.');
  return dot != std::string::npos && dot != 0 && std::string_view(file).substr(dot + 1) == "json";
}

Result<fs::path> write_unique(const fs::path& folder, const std::function<std::string(unsigned)>& names,
                              std::string_view bytes) {
  publish::sweep_leftovers(folder);
  const std::string first = names(0);
  QUOR_TRY(auto staged, publish::Staged::file(folder, first));
  QUOR_TRY_VOID(staged.write(bytes));
  for (unsigned attempt = 0;; ++attempt) {
    auto kept = staged.keep(attempt == 0 ? folder / first : folder / names(attempt));
    if (kept) return kept;
    const bool taken =
        kept.error().kind() == error::ErrorKind::Io && kept.error().io_source().os_code == EEXIST;
    // Dropped unkept, the staging file goes with it.
    if (!taken || attempt >= 999) return kept;
  }
}

bool start_session(const fs::path& data, std::string_view version) {
  const fs::path marker = data / kMarkerName;
  struct stat st {};
  bool unclean = false;
  if (::stat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    unclean = true;
    const std::uint64_t now = static_cast<std::uint64_t>(platform::now_unix());
    const std::uint64_t marked = st.st_mtime < 0 ? now : static_cast<std::uint64_t>(st.st_mtime);
    // A record the failure hook wrote during that run explains its end. An older record that
    // merely waits to be sent says nothing about it.
    const auto pending = pending_crashes(data);
    const bool explained =
        std::ranges::any_of(pending, [&](const PendingCrash& p) { return p.record.when >= marked; });
    if (!explained) {
      CrashRecord record;
      record.when = marked;
      if (auto text = read_small(marker); text && text::is_valid_utf8(*text))
        record.app = first_characters(text::trim_white_space(*text), 20);
      record.message = std::string(kUnexpectedExitMessage);
      record.unexpected_exit = true;
      const fs::path folder = crash_folder(data);
      if (make_folder(folder))
        (void)files::write_replacing(folder / fmt::format("crash-{}-exit.json", marked), crash_text(record));
    }
  }
  if (make_folder(data)) (void)files::write_replacing(marker, version);
  return unclean;
}

void end_session(const fs::path& data) {
  std::error_code ec;
  fs::remove(data / kMarkerName, ec);
}

void record_crash(const fs::path& data, std::string_view app, std::string_view message,
                  std::string_view place) {
  try {
    CrashRecord record{static_cast<std::uint64_t>(platform::now_unix()), std::string(app),
                       scrub(message, 600), scrub(place, 120), false};
    const fs::path folder = crash_folder(data);
    if (!make_folder(folder)) return;
    const auto pid = static_cast<long>(::getpid());
    (void)write_unique(
        folder,
        [&](unsigned n) {
          return n == 0 ? fmt::format("crash-{}-{}.json", record.when, pid)
                        : fmt::format("crash-{}-{}-{}.json", record.when, pid, n + 1);
        },
        crash_text(record));
  } catch (...) {
    // Recording a crash never raises a failure of its own (not even running out of memory).
  }
}

std::vector<PendingCrash> pending_crashes(const fs::path& data) {
  std::vector<PendingCrash> out;
  std::error_code ec;
  fs::directory_iterator it(crash_folder(data), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!has_json_extension(it->path())) continue;
    auto text = read_small(it->path());
    if (!text) continue;
    auto record = crash_from_text(*text);
    if (!record) continue;
    out.push_back({it->path(), std::move(*record)});
  }
  std::ranges::stable_sort(out, {}, [](const PendingCrash& p) { return p.record.when; });
  return out;
}

void dismiss_crashes(const fs::path& data) {
  for (const PendingCrash& p : pending_crashes(data)) {
    std::error_code ec;
    fs::remove(p.path, ec);
  }
}

bool settings(const fs::path& data) {
  auto text = read_small(data / kSettingsName);
  if (!text) return false;
  auto read = json::read_text<ReportSettings>(*text);
  return read && read->send_crash_reports;
}

Result<void> save_settings(const fs::path& data, bool send) {
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return std::unexpected(QuorError::io(data, error::IoError::from_error_code(ec)));
  auto text = json::write(ReportSettings{send});
  if (!text) return std::unexpected(QuorError::internal(text.error().text()));
  return files::write_replacing(data / kSettingsName, *text);
}

std::string failure_place(std::string_view file, std::uint32_t line) {
  if (file.empty()) return {};
  const auto cut = file.find_last_of("/\\");
  if (cut != std::string_view::npos) file.remove_prefix(cut + 1);
  return fmt::format("{}:{}", file, line);
}

// ---- The hooks -------------------------------------------------------------------------------

namespace {

// Set once a failure that ends the process has been recorded, so the abort that follows an
// uncaught exception does not write a second record from the signal handler.
std::atomic<bool> g_final_recorded{false};

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The ways a process is asked to end from outside: a logout or shutdown, a closed terminal,
// Ctrl+C. None of them is a crash.
constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGHUP, SIGINT};

// Everything the signal handler needs, prepared before any signal can arrive: it may only use
// these buffers and async-signal-safe calls.
struct SignalRecord {
  bool ready = false;
  char data[4096] = {};
  char folder[4096] = {};
  char pid[24] = {};
  char head[16] = {};
  std::array<std::array<char, 512>, kFatalSignals.size()> tails{};
  std::array<struct sigaction, kFatalSignals.size()> previous{};
  char marker[4096] = {};
  std::array<struct sigaction, kEndingSignals.size()> ending_previous{};
};
SignalRecord g_signal;

std::terminate_handler g_previous_terminate = nullptr;

std::size_t put(char* out, std::size_t at, std::size_t cap, const char* text) {
  while (*text != '\0' && at + 1 < cap) out[at++] = *text++;
  out[at] = '\0';
  return at;
}

std::size_t put_number(char* out, std::size_t at, std::size_t cap, std::uint64_t n) {
  char digits[24];
  std::size_t len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0 && at + 1 < cap) out[at++] = digits[--len];
  out[at] = '\0';
  return at;
}

void write_fully(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_signal_record(std::size_t which) {
  const int saved_errno = errno;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::uint64_t when = now.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(now.tv_sec);
  ::mkdir(g_signal.data, 0777);
  ::mkdir(g_signal.folder, 0777);

  char temporary[4200];
  char final_name[4200];
  std::size_t at = put(temporary, 0, sizeof temporary, g_signal.folder);
  // The one staging name (".{name}.zelv-partial-{pid}"), spelled out here with plain system
  // calls, so that the leftover sweep clears what a second failure mid-write leaves.
  at = put(temporary, at, sizeof temporary, "/.crash-signal.zelv-partial-");
  put(temporary, at, sizeof temporary, g_signal.pid);
  at = put(final_name, 0, sizeof final_name, g_signal.folder);
  at = put(final_name, at, sizeof final_name, "/crash-");
  at = put_number(final_name, at, sizeof final_name, when);
  at = put(final_name, at, sizeof final_name, "-");
  at = put(final_name, at, sizeof final_name, g_signal.pid);
  put(final_name, at, sizeof final_name, "-signal.json");

  char body[600];
  std::size_t len = put(body, 0, sizeof body, g_signal.head);
  len = put_number(body, len, sizeof body, when);
  len = put(body, len, sizeof body, g_signal.tails[which].data());

  const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    write_fully(fd, body, len);
    ::close(fd);
    if (::rename(temporary, final_name) != 0) ::unlink(temporary);
  }
  errno = saved_errno;
}

void on_fatal_signal(int number) {
  std::size_t which = 0;
  while (which < kFatalSignals.size() && kFatalSignals[which] != number) ++which;
  if (which == kFatalSignals.size()) return;
  if (g_signal.ready && !g_final_recorded.exchange(true)) write_signal_record(which);
  // Hand the signal on as if we had never been there: the earlier disposition (as a rule the
  // default, which ends the process) takes it when it is raised again.
  ::sigaction(number, &g_signal.previous[which], nullptr);
  ::raise(number);
}

// Asked to end: the session ends as it does when the user quits, then the signal goes on to
// what was there before (the default, which ends the process) as if we had never been there.
void on_ending_signal(int number) {
  std::size_t which = 0;
  while (which < kEndingSignals.size() && kEndingSignals[which] != number) ++which;
  if (which == kEndingSignals.size()) return;
  const int saved_errno = errno;
  if (g_signal.marker[0] != '\0') ::unlink(g_signal.marker);
  errno = saved_errno;
  ::sigaction(number, &g_signal.ending_previous[which], nullptr);
  ::raise(number);
}

[[noreturn]] void on_terminate() {
  if (!g_final_recorded.exchange(true)) {
    std::string message(kUnknownFailureMessage);
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        message = e.what();
      } catch (...) {
        // Not text: the generic message stands.
      }
    }
    report_failure(Failure{message, {}, 0});
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// Makes a plain request to end close the session in `data`. A signal some other part of the
// process already handles, or that the process was told to ignore, is left as it is.
void end_session_on_ending_signals(const fs::path& data) {
  const std::string marker = (data / kMarkerName).native();
  if (marker.size() + 1 > sizeof g_signal.marker) return;
  std::memcpy(g_signal.marker, marker.c_str(), marker.size() + 1);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction current {};
    if (::sigaction(kEndingSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0)
      continue;
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    ::sigaction(kEndingSignals[i], &action, &g_signal.ending_previous[i]);
  }
}

void prepare_signal_record(const fs::path& data, std::string_view version) {
  const std::string folder = crash_folder(data).native();
  if (folder.size() + 1 >= sizeof g_signal.folder) return;
  std::memcpy(g_signal.folder, folder.c_str(), folder.size() + 1);
  std::memcpy(g_signal.data, data.c_str(), data.native().size() + 1);
  const std::string pid = std::to_string(static_cast<long>(::getpid()));
  std::memcpy(g_signal.pid, pid.c_str(), pid.size() + 1);
  put(g_signal.head, 0, sizeof g_signal.head, "{\"when\":");
  constexpr std::array<const char*, kFatalSignals.size()> names = {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL",
                                                                   "SIGABRT"};
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    // The record is the one `crash_text` writes, with `when` left for the handler to fill in.
    CrashRecord shape{0, std::string(first_characters(version, 40)),
                      fmt::format("{} (signal {})", kUnknownFailureMessage, names[i]), "", false};
    std::string text = crash_text(shape);
    const std::string head = "{\"when\":0";
    if (!text.starts_with(head) || text.size() - head.size() + 1 > g_signal.tails[i].size()) return;
    std::memcpy(g_signal.tails[i].data(), text.c_str() + head.size(), text.size() - head.size() + 1);
  }
  g_signal.ready = true;
}

}  // namespace

void install_crash_hooks(const fs::path& data, std::string_view version) {
  static std::once_flag once;
  std::call_once(once, [&] {
    // The hook keeps its own copy of the one it replaces; a failure in the instant between the
    // two swaps goes to the default report on the standard error stream.
    FailureHook before = install_failure_hook({});
    install_failure_hook([data, app = std::string(version), before = std::move(before)](const Failure& f) {
      if (!EXPECTING_FAILURE)
        record_crash(data, app, f.message.empty() ? kUnknownFailureMessage : f.message,
                     failure_place(f.file, f.line));
      if (before)
        before(f);
      else
        print_failure(f);
    });

    prepare_signal_record(data, version);
    if (g_signal.ready) {
      // A stack of its own for the handler on this (the main) thread, so that running out of
      // stack there still leaves a record.
      static std::array<char, 65536> alternate_stack;
      stack_t stack{};
      stack.ss_sp = alternate_stack.data();
      stack.ss_size = alternate_stack.size();
      ::sigaltstack(&stack, nullptr);
      for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        ::sigaction(kFatalSignals[i], &action, &g_signal.previous[i]);
      }
    }
    end_session_on_ending_signals(data);
    g_previous_terminate = std::set_terminate(on_terminate);
  });
}

}  // namespace quor_core::reports
