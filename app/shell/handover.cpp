/*
 * Hands a file to the mail composer by running a tool and waiting for its exit status, and to the
 * clipboard by a script on macOS or the installed holder elsewhere. For mail, mail_tool gives the
 * program that mail_attachment runs; mail_attachment doesn't test the path itself, so
 * mail_takes_path has to be asked beforehand.
 */
#include "app/shell/handover.hpp"

#include <atomic>
#include <vector>

#include <fmt/format.h>

#include "quor-core/base/syscmd.hpp"
#include "quor-core/base/text.hpp"

namespace quor_app::shell {

namespace fs = std::filesystem;

namespace {

// Atomic, so that a command on another thread can read it without a lock.
std::atomic<ClipboardHolder> g_clipboard_holder{nullptr};

quor_core::Result<void> run_waited(const fs::path& tool, std::vector<std::string> arguments) {
  const quor_core::syscmd::Command command{tool, std::move(arguments)};
  QUOR_TRY(const auto out, quor_core::syscmd::run_captured(command, {}));
  // An empty exit code also compares unequal to 0, so a tool ended by a signal counts as failed.
  if (out.exit_code != 0) {
    return std::unexpected(quor_core::QuorError::message(
        fmt::format("{} ended with status {}.", tool.filename().string(),
                    out.exit_code ? std::to_string(*out.exit_code) : std::string("(a signal)"))));
  }
  return {};
}

#ifdef __APPLE__
// An AppleScript string literal: a backslash before every backslash and double quote.
std::string applescript_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // For example, a"b\c becomes "a\"b\\c".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}
#endif

}  // namespace

void set_clipboard_holder(ClipboardHolder holder) noexcept { g_clipboard_holder.store(holder); }

std::string file_uri_list(const fs::path& file) {
  std::string uri = "file://";
  for (const auto& part : file.relative_path()) {
    uri += '/';
    uri += quor_core::text::percent_encode(part.native());
  }
  // The root has no components, so the loop adds no slash for it.
  if (file.relative_path().empty()) uri += '/';
  return uri + "\r\n";
}

#ifdef __APPLE__

quor_core::Result<fs::path> mail_tool() { return fs::path("/usr/bin/open"); }

bool mail_takes_path(const fs::path&) { return true; }

quor_core::Result<void> mail_attachment(const fs::path& tool, const fs::path& file) {
  return run_waited(tool, {"-a", "Mail", file.native()});
}

quor_core::Result<void> copy_file(const fs::path& file) {
  // The path becomes part of the script's source, so it must be quoted as a literal there.
  const std::string statement = "set the clipboard to (POSIX file " +
                                applescript_literal(quor_core::text::lossy_utf8(file.native())) + ")";
  return run_waited("/usr/bin/osascript", {"-e", statement});
}

#else

quor_core::Result<fs::path> mail_tool() {
  auto found = quor_core::syscmd::system_path("xdg-email");
  if (!found)
    return std::unexpected(quor_core::QuorError::message("The mail opener xdg-email isn't installed."));
  return *found;
}

bool mail_takes_path(const fs::path& file) {
  // Looks at the whole path, so a folder's name can refuse it too.
  return file.native().find_first_of("',\\\r\n") == std::string::npos;
}

quor_core::Result<void> mail_attachment(const fs::path& tool, const fs::path& file) {
  return run_waited(tool, {"--attach", file.native()});
}

// The holder is loaded once, so the pointer tested is the one called.
quor_core::Result<void> copy_file(const fs::path& file) {
  // Without a window there is no main loop to serve the clipboard to other applications.
  if (const ClipboardHolder holder = g_clipboard_holder.load()) return holder(file_uri_list(file));
  return std::unexpected(quor_core::QuorError::message("There is no display to hold the clipboard."));
}

#endif

}  // namespace quor_app::shell
