// What the engine asks of the operating system beyond plain files: the time, where its own data
// and caches live, the system's version, how much memory the process may use, and handing a file, a link
// or a mail to the user's default applications. Everything here works with no screen.
//
//   QUOR_TRY(auto data, platform::app_data_dir());   // ~/.local/share/Zelv Audio
//   QUOR_TRY_VOID(platform::open_in_default_app("/home/me/Mix/Song.wav"));  // fails if the opener does
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"

namespace quor_core::platform {

// Whole seconds since 1970-01-01 UTC by the system clock, as records store their times; 0 on a
// clock set before then.
[[nodiscard]] std::int64_t now_unix() noexcept;

// The application's own data folder: "$XDG_DATA_HOME/Zelv Audio", else
// "$HOME/.local/share/Zelv Audio". Only absolute settings count. The folder is not created.
// Errors: `QuorError::message` with a clause saying no home folder is set.
[[nodiscard]] Result<std::filesystem::path> app_data_dir();

// The application's cache folder: "$XDG_CACHE_HOME/Zelv Audio", else "$HOME/.cache/Zelv Audio".
// Not created. Errors: as `app_data_dir`.
[[nodiscard]] Result<std::filesystem::path> cache_dir();

// The value of VERSION_ID in the text of an os-release file (quotes and escapes removed); none
// when it is missing or empty.
[[nodiscard]] std::optional<std::string> parse_os_release_version(std::string_view text);

// The value of `key` in the text of an os-release file, as `parse_os_release_version` reads it.
[[nodiscard]] std::optional<std::string> parse_os_release(std::string_view text, std::string_view key);

// The value of `key` in /etc/os-release (else /usr/lib/os-release); none when unknown.
[[nodiscard]] std::optional<std::string> os_release(std::string_view key);

// The system's version (VERSION_ID) and name (NAME); none when unknown.
[[nodiscard]] std::optional<std::string> system_version();
[[nodiscard]] std::optional<std::string> system_name();

// A cgroup memory limit file's content as a number of bytes; none for "max" (no limit) and for
// anything that does not read as a whole number.
[[nodiscard]] std::optional<std::uint64_t> parse_memory_limit(std::string_view text);

// Physical memory in bytes, lowered to the memory limit of the process's control group and its
// ancestors when one is set; none when the system does not tell.
[[nodiscard]] std::optional<std::uint64_t> physical_memory();

// What the first bytes of a file say it is to the system, whatever its name and mode.
enum class Starts {
  Document,         // nothing that runs
  CompiledProgram,  // ELF
  Script,           // "#!"
  WindowsProgram,   // "MZ" with a PE header, which a compatibility layer would start
  DesktopLauncher,  // a "[Desktop Entry]" group line, which the desktop runs whatever the name
};

// How `head` (the first bytes of a file; 4 KiB is enough) starts.
[[nodiscard]] Starts how_it_starts(std::string_view head) noexcept;

// A program to start and its arguments (without the program itself).
struct Launch {
  std::filesystem::path tool;
  std::vector<std::string> arguments;
};

// How a file path or a link is opened in its default application. A target that is empty,
// holds a NUL or begins with "-" (it would read as an option) is refused with a message.
// Errors: that message; a message when the opening tool is not installed.
[[nodiscard]] Result<Launch> open_launch(std::string_view target);

// How the mail application is opened with a file attached. Errors: as `open_launch`.
[[nodiscard]] Result<Launch> mail_launch(const std::filesystem::path& attachment);

// Starts the launch with an argument list (no shell), standard input from /dev/null, and
// returns at once; the child is reaped in the background. Errors: Io at the tool when it could
// not be started.
[[nodiscard]] Result<void> start_detached(const Launch& launch);

// Starts the launch as `start_detached` does, then waits up to `patience` for it to end: an
// opener that fails does so within moments, while one that succeeds may stay as long as the
// application it started. A tool that ends with a failing status is an error; one that ends well
// or still runs after `patience` counts as started. Errors: as `start_detached`;
// `QuorError::message` with the last line of the tool's error output (without its "tool: "),
// or its exit status when it wrote none.
[[nodiscard]] Result<void> start_watched(const Launch& launch, std::chrono::milliseconds patience);

// How long an opener is given to fail before it counts as started.
inline constexpr std::chrono::milliseconds kOpenerPatience{1500};

// `open_launch` then `start_watched` with `kOpenerPatience`.
[[nodiscard]] Result<void> open_in_default_app(std::string_view target);

// `mail_launch` then `start_detached`.
[[nodiscard]] Result<void> open_mail_with(const std::filesystem::path& attachment);

// Asks the system to back the `bytes` at `memory` with large pages where it can, so that a large
// buffer about to be filled costs a page fault per large page rather than per small one. A hint
// only: nothing changes where it isn't taken, and buffers under one large page are left alone.
void prefer_large_pages(void* memory, std::size_t bytes) noexcept;

namespace internal {

// The memory limit files that bound the process, given the text of /proc/self/cgroup: for its
// control group and each ancestor, the cgroup v2 "memory.max" under `mount` and the v1
// "memory.limit_in_bytes" under `mount`/memory; deepest first.
[[nodiscard]] std::vector<std::filesystem::path> memory_limit_files(std::string_view proc_cgroup,
                                                                    const std::filesystem::path& mount);

}  // namespace internal
}  // namespace quor_core::platform
