/*
 * Compares the release manifest with the running version and, on request, replaces the install
 * folder with the verified download. Checking and installing each fetch the manifest anew, and
 * installing refuses whatever it can before it downloads. After a successful install the program
 * to start is stored and the shell is asked to quit; once it has, the shell side collects that
 * path with `take_relaunch` and can hand it to `relaunch_after_exit`. The quit function and the
 * stored path are shared between threads under one mutex.
 */
#include "app/release/update_commands.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/release/reports.hpp"
#include "quor-core/release/update_install.hpp"

// Written by the build with the commit it builds.
#include "build_id.h"

// Handed to `execve`, so the relaunched program gets this process's environment.
extern char** environ;

namespace quor_app::release {

namespace fs = std::filesystem;
namespace update = quor_core::update;

namespace {

// Guards both slots below. They return references, so a caller must hold this mutex for as long as
// it uses either one.
std::mutex& shell_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(int)>& quit_slot() {
  static std::function<void(int)> quit;
  return quit;
}
std::optional<fs::path>& relaunch_slot() {
  static std::optional<fs::path> path;
  return path;
}

// Counts code points, not bytes, so a character of several bytes is never split: 299 "n" and an
// "é" fit a limit of 300 and take 301 bytes. Shorter text comes back whole.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < text.size() && n < limit; ++n)
    (void)quor_core::text::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

// Why there is no update information: it couldn't be fetched, or what came wasn't it.
std::string unreachable(const ReleaseSettings& settings) {
  return fmt::format("Zelv couldn't reach {}. Try again later.", settings.web_host);
}

// Linux keeps this link pointing at the running program's file. When it can't be read there is no
// path, and callers treat the program as not installed.
std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

}  // namespace

std::string version_label_for(std::string_view build_id) {
  const std::string_view id = quor_core::text::trim_white_space(build_id);
  if (id.empty()) return std::string(kAppVersion);
  return fmt::format("{} (build {})", kAppVersion, first_characters(id, 7));
}

std::string version_label() { return version_label_for(ZELV_BUILD_ID); }

// There is at least one part, since the loop pushes before it looks for the next dot. "v1..3-rc"
// is cut to "1..3" and gives 1, 0, 3; an empty text gives a single 0.
std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::string_view v = quor_core::text::trim_white_space(version);
  while (v.starts_with('v')) v.remove_prefix(1);
  v = v.substr(0, v.find_first_of("-+"));
  std::vector<std::uint64_t> parts;
  for (;;) {
    const auto dot = v.find('.');
    std::string_view piece = v.substr(0, dot);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // The whole piece has to be digits: "1x" stops early and an empty piece has none, so both
    // count as 0. So does 99999999999999999999, which doesn't fit 64 bits.
    parts.push_back(ec == std::errc() && end == piece.data() + piece.size() && !piece.empty() ? n : 0);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts;
}

// The first differing part decides, compared as a number: "0.10.0" is later than "0.9.9" because
// 10 > 9. Equal versions are not newer, and as suffixes are cut off, "0.1.0-beta" equals "0.1.0".
bool newer(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a);
  const auto pb = version_parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0;
    const std::uint64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::optional<fs::path> running_unit() {
  auto exe = own_executable();
  if (!exe) return std::nullopt;
  return update::install_unit_of(*exe);
}

UpdateCheck check_with(const ReleaseSettings& settings, const std::optional<fs::path>& unit) {
  UpdateCheck check;
  check.current = version_label();
  auto manifest = update::fetch_manifest(settings.manifest_url(), settings.fetch());
  // Not knowing is not the same as being up to date.
  if (!manifest) {
    check.problem = unreachable(settings);
    return check;
  }
  // `latest` stays null here, which together with a null `problem` means there is nothing newer.
  if (manifest->version.empty() || !newer(manifest->version, kAppVersion)) return check;
  const std::string site = "https://" + settings.web_host;
  const bool on_site = manifest->url.starts_with(site) &&
                       (manifest->url.size() == site.size() || manifest->url[site.size()] == '/');
  check.url = on_site ? manifest->url : settings.download_page();
  // Three things are needed: an entry for this platform, a known install folder, and the means to
  // replace it. Failing any of them the update is still announced, with a page to get it from.
  check.can_install = update::for_platform(*manifest, update::kPlatformKey, settings.web_host).has_value() &&
                      unit && update::can_replace(*unit);
  if (!manifest->notes.empty()) check.notes = first_characters(manifest->notes, 300);
  check.latest = manifest->version;
  return check;
}

std::expected<fs::path, std::string> install_with(const ReleaseSettings& settings, const fs::path& data,
                                                  const std::optional<fs::path>& unit,
                                                  const fs::path& executable) {
  auto manifest = update::fetch_manifest(settings.manifest_url(), settings.fetch());
  if (!manifest) return std::unexpected(unreachable(settings));
  if (!newer(manifest->version, kAppVersion))
    return std::unexpected(std::string("You already have the latest version."));
  auto entry = update::for_platform(*manifest, update::kPlatformKey, settings.web_host);
  if (!entry) return std::unexpected(std::string("This update has to be downloaded from the website."));
  // Known before anything is downloaded: there is nowhere to put it, or nothing in it to start
  // again afterwards.
  if (!unit) return std::unexpected(std::string(update::kNotInstalledFolder));
  // Worked out from the text of the paths alone. For a folder "/apps/Z", "/apps/Z/bin/p" gives
  // "bin/p", while "/apps/p" gives "../p" and is refused. An empty `executable`, passed when the
  // own path couldn't be read, gives an empty result and is refused too.
  const fs::path program = executable.lexically_relative(*unit);
  if (program.empty() || *program.begin() == "..")
    return std::unexpected(std::string(update::kNotInstalledFolder));

  const fs::path folder = data / "Updates";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("Couldn't make the download folder: {}", ec.message()));
  // One install at a time, here or in another process: a second one would put its download under
  // the same name between this one's check and its unpacking, and the bytes unpacked would not be
  // the bytes checked. The lock goes with the folder's handle.
  const quor_core::files::Fd turn(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A signal can break off the wait with EINTR; it is then taken up again.
  if (turn)
    while (::flock(turn.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  const fs::path file = folder / update::download_name(manifest->version, entry->url);
  if (auto got = update::download(entry->url, file, entry->size.value_or(update::kMaxArchiveBytes),
                                  settings.fetch());
      !got)
    return std::unexpected(got.error().display());
  // Has to come before unpacking. Version and platform are part of what is verified, so a
  // signature made for another release or platform doesn't fit this one.
  if (auto verified =
          update::verify_with(file, manifest->version, update::kPlatformKey, *entry, settings.keys());
      !verified) {
    (void)quor_core::files::remove_no_follow(file);
    return std::unexpected(verified.error().display());
  }
  // No removal on this failure path: what becomes of the download then is left to
  // `install_archive`.
  if (auto installed = update::install_archive(file, *unit, program, settings.download_page()); !installed)
    return std::unexpected(installed.error().display());
  (void)quor_core::files::remove_no_follow(file);

  // The same program inside the new folder.
  const fs::path relaunch = *unit / program;
  // The new folder is already in place, so the text says "Updated" although it is returned as an
  // error. `install_update` passes it on and doesn't ask the application to quit.
  if (::access(relaunch.c_str(), X_OK) != 0)
    return std::unexpected(fmt::format("Updated. Open Zelv Audio again to finish ({}).",
                                       std::error_code(errno, std::generic_category()).message()));
  return relaunch;
}

void set_quit_request(std::function<void(int)> quit) {
  std::lock_guard lock(shell_mutex());
  quit_slot() = std::move(quit);
}

// Empties the slot while reading it, so a second call gets nothing.
std::optional<fs::path> take_relaunch() {
  std::lock_guard lock(shell_mutex());
  return std::exchange(relaunch_slot(), std::nullopt);
}

// The path, its argument list and the parent's id are prepared before the fork, since allocating
// memory in the child could block on a lock another thread held. True only means the child exists:
// if the program can't be started, the child ends with 127 and nobody here hears of it.
bool relaunch_after_exit(const fs::path& program) {
  std::string path = program.native();
  char* argv[] = {path.data(), nullptr};
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child > 0) return true;
  // Only async-signal-safe calls from here on: the parent had other threads.
  ::setsid();
  const timespec step{0, 50'000'000};
  // A child whose parent has ended gets another parent, so a changed `getppid` marks the end of
  // the old program. It looks every 50 ms, at most 200 times, about 10 seconds in all.
  for (int i = 0; i < 200 && ::getppid() == parent; ++i) ::nanosleep(&step, nullptr);
  ::execve(argv[0], argv, environ);
  ::_exit(127);
}

Answer check_for_update(Call&) { return json_answer(check_with(current_settings(), running_unit())); }

Answer install_update(Call& call) {
  QUOR_TRY_ANSWER(const fs::path data, quor_app::data_dir(call.app()));
  // Read before `install_with` runs, because the link follows the running file and may name
  // another place once the folder has been replaced.
  auto exe = own_executable();
  auto relaunch = install_with(current_settings(), data, running_unit(), exe.value_or(fs::path()));
  if (!relaunch) return std::unexpected(std::move(relaunch.error()));
  std::lock_guard lock(shell_mutex());
  // Without a window there is no session to close, nothing to quit or start again: the new
  // version runs next time.
  if (quit_slot()) {
    quor_core::reports::end_session(data);
    // Stored before quitting is requested, so the path is there when the shell asks for it. The
    // mutex is still held during the quit call, so the quit function must not call `take_relaunch`
    // or `set_quit_request` itself on this thread.
    relaunch_slot() = *relaunch;
    quit_slot()(0);
  }
  return null_answer();
}

}  // namespace quor_app::release
