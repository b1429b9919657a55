// Handing one file to the user's other applications: to the mail composer as an attachment, and
// to the system clipboard as the file itself (a file link, not its path as text). Tools run from
// the system's own folders by absolute path with an argument list, never by a bare name.
//
//   QUOR_TRY(auto tool, shell::mail_tool());
//   QUOR_TRY_VOID(shell::mail_attachment(tool, "/home/ana/Mix.zip"));
#pragma once

#include <filesystem>
#include <string>

#include "quor-core/base/error.hpp"

namespace quor_app::shell {

// The program that opens a new mail with an attachment: "xdg-email" from the system folders (on
// macOS "/usr/bin/open"). Error: Message when it is not installed.
[[nodiscard]] quor_core::Result<std::filesystem::path> mail_tool();

// Runs `tool` to open a new mail with `file` (an absolute path) attached and waits for it:
// "--attach FILE" (on macOS "-a Mail FILE"). Errors: Io when it can't start, Message when it ends
// with another status than 0.
[[nodiscard]] quor_core::Result<void> mail_attachment(const std::filesystem::path& tool,
                                                      const std::filesystem::path& file);

// Whether `file`'s path can be handed to the mail opener as it is. On Linux the opener writes it,
// unescaped, into a quoted field of the mail composer's start-up text, where "'" ends the field and
// "," starts another attachment, after reading backslash escapes in it ("\x27" becomes "'") and
// turning a line break into CR LF: a name chosen by whoever sent the files could add a recipient,
// attach another file or attach the wrong one. Always true on macOS.
[[nodiscard]] bool mail_takes_path(const std::filesystem::path& file);

// The "text/uri-list" body naming `file` (an absolute path): one "file://" link whose every byte
// but letters, digits, "-._~" and the "/" between components is percent-encoded, so no character
// of a name (a newline, a "#") can add or change an entry; ends in CR LF.
[[nodiscard]] std::string file_uri_list(const std::filesystem::path& file);

// Puts `file` on the clipboard as a file, through the running window's clipboard (the window's
// main loop serves it to the applications that paste). Errors: Message when there is no display
// or the main loop doesn't take it in time.
[[nodiscard]] quor_core::Result<void> copy_file(const std::filesystem::path& file);

// What puts a "text/uri-list" body on the clipboard: the window's (shell/clipboard.hpp), installed
// when it starts. Without one (zelv-cmd, which opens no window) `copy_file` answers that there is
// no display.
using ClipboardHolder = quor_core::Result<void> (*)(std::string uri_list);

// Installs the holder (none: no display). Set before any command runs.
void set_clipboard_holder(ClipboardHolder holder) noexcept;

}  // namespace quor_app::shell
