// ".zelvspec" documents: a delivery specification as pretty JSON text whose first key is the
// format marker "zelvspec", read and written with their checks, and the revision bookkeeping
// (revision number, origin, id, changelog) kept when the user saves an edited specification.
//
//   QUOR_TRY(auto opened, spec::load(path));
//   auto to_write = spec::for_save(opened, edited, "2026-10-18");
//   QUOR_TRY_VOID(spec::save(path, to_write));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/spec/spec.hpp"

namespace quor_core::delivery::spec {

// The largest document read from disk.
inline constexpr std::uint64_t kMaxSpecBytes = 262'144;

// The newest format marker this version reads and writes.
inline constexpr std::uint32_t kNewestMarker = 5;

// The marker a specification needs: the lowest format version that holds everything it uses.
[[nodiscard]] std::uint32_t marker_for(const DeliverySpec& spec);

// What a file that isn't JSON at all (a client's spec as text or a document) is told: what Zelv
// reads, and how to check against such a spec.
inline constexpr std::string_view kNotJsonSpec =
    "This isn't a Zelv delivery spec: Zelv reads the .zelvspec files its spec editor saves, not a spec "
    "written as text or a document. To check against this one, make it in the spec editor (Start from "
    "a blank spec and fill in the client's rules), save it, and check against that.";

// Reads a document. Errors (Message): kNotJsonSpec, "This isn't a Zelv delivery spec.", "This spec was made
// by a newer version of Zelv. Update Zelv to open it.", "This delivery spec is damaged or incomplete: {}.",
// or the blocking problems joined by spaces.
[[nodiscard]] Result<DeliverySpec> parse(std::string_view text);

// Reads the regular file at `path` (links followed), at most `kMaxSpecBytes`, and parses it.
// Errors: Io at the path (missing, unreadable, not UTF-8); Message "That file is too big to be a
// delivery spec." or "That isn't a delivery spec file." for a folder, pipe or device; `parse`'s.
[[nodiscard]] Result<DeliverySpec> load(const std::filesystem::path& path);

// The document text: the marker set by `marker_for`, two-space indent, one line feed at the end.
// Errors: the blocking problems joined by spaces.
[[nodiscard]] Result<std::string> to_text(const DeliverySpec& spec);

// `to_text`, refused with a Message when the text is over `kMaxSpecBytes`, so that a file made
// from it always opens again.
[[nodiscard]] Result<std::string> file_text(const DeliverySpec& spec);

// Writes the document whole to `path`, through a temporary file renamed over it: a failure leaves
// the target as it was. Errors: `file_text`'s; Io.
[[nodiscard]] Result<void> save(const std::filesystem::path& path, const DeliverySpec& spec);

// The specification to write when the user saves `edited`, opened as `earlier` (none for a new
// one); `today` is the local date as year-month-day.
[[nodiscard]] DeliverySpec for_save(const std::optional<DeliverySpec>& earlier, DeliverySpec edited,
                                    std::string_view today);

// The bookkeeping of a save over an earlier version: revision, origin, id and changelog.
[[nodiscard]] DeliverySpec mark_changed(const DeliverySpec& earlier, DeliverySpec edited,
                                        std::string_view today);

// "spec-" and 16 lower-case hex digits, different for every call in this process.
[[nodiscard]] std::string new_id(std::string_view seed);

}  // namespace quor_core::delivery::spec
