// The update commands: whether a newer release exists, and installing it in place of the running
// install folder, then starting the new program once this one has quit. Also the version text
// shown to the user.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/call.hpp"
#include "app/release/answers.hpp"
#include "app/release/release_settings.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app::release {

// "0.1.0 (build abc1234)" with the first 7 characters of the build identifier, or "0.1.0" when the
// build has none.
[[nodiscard]] std::string version_label();
[[nodiscard]] std::string version_label_for(std::string_view build_id);

// The numbers of a version text: trimmed, leading "v"s dropped, cut at "-" or "+", split at ".";
// a part that isn't a plain decimal number (or overflows) counts as 0.
[[nodiscard]] std::vector<std::uint64_t> version_parts(std::string_view version);
// True when `a` is a later version than `b` (missing parts count as 0).
[[nodiscard]] bool newer(std::string_view a, std::string_view b);

// The install folder the running program lives in, when it lives in one.
[[nodiscard]] std::optional<std::filesystem::path> running_unit();

// The check against the manifest of `settings`; `unit` is the running install folder, if any.
// When the manifest can't be fetched or read, `problem` says so (and nothing is on offer).
[[nodiscard]] UpdateCheck check_with(const ReleaseSettings& settings,
                                     const std::optional<std::filesystem::path>& unit);

// Downloads, verifies and installs the update into `unit`, keeping the download in `data`/"Updates"
// until it is in place (one that can never be installed is removed at once). `executable` is the
// running program, which the new folder must hold too. The program to start afterwards, or the
// sentence for the user.
[[nodiscard]] std::expected<std::filesystem::path, std::string> install_with(
    const ReleaseSettings& settings, const std::filesystem::path& data,
    const std::optional<std::filesystem::path>& unit, const std::filesystem::path& executable);

// The shell's means of quitting with an exit status; unset without a window.
void set_quit_request(std::function<void(int status)> quit);
// The program to start once the application has quit, set by a finished install (taken once).
[[nodiscard]] std::optional<std::filesystem::path> take_relaunch();

// Starts `program` (no arguments, no shell) as soon as this process has ended: a child detached
// from the session waits for its parent to go, so the new program never finds this one still
// holding the application's name, then becomes the program. False when no child could be made.
bool relaunch_after_exit(const std::filesystem::path& program);

// check_for_update: never fails; an UpdateCheck, whose `problem` tells a check that couldn't be
// made from one that found nothing newer.
[[nodiscard]] Answer check_for_update(Call& call);
// install_update: null once the new version is in place and the application is quitting.
[[nodiscard]] Answer install_update(Call& call);

}  // namespace quor_app::release
