// Carrying out a copying organise and taking it back: every planned sample copied into a hidden
// staging folder four at a time, each copy checked against its source by BLAKE3, the copy manifest
// ".zelv/samples.json" written, and the folder put in place by one rename only when whole. The
// undo removes only the files that are still exactly as copied.
//
//   QUOR_TRY(auto copied, samples::run_copy(root, plan, stop, [&](auto done, auto total) {...}));
//   QUOR_TRY(auto removed, samples::undo_copy(copied.out_dir));
//
// In place, the samples move inside the library through the journalled folder tidy instead:
//
//   QUOR_TRY(auto moved, samples::run_in_place(root, plan));   // undone by tidy::undo(root)
//
// Sources are opened without following a link and must be regular files of the size the scan saw:
// a sample swapped for a link since the scan is refused, never copied through.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/sample_item.hpp"
#include "quor-core/samples/tidy/tidy.hpp"

namespace quor_core::samples {

struct OrganisePlan;

inline constexpr std::string_view kPlanIsInPlace = "This plan organises in place.";
inline constexpr std::string_view kPlanMakesACopy =
    "This plan makes a copy; it doesn't move anything in place.";
inline constexpr std::string_view kChooseWhere = "Choose where to save the copy.";
inline constexpr std::string_view kNoRoomForCopy =
    "Not enough free space there for the copy. Nothing was written.";
inline constexpr std::string_view kNotMadeByZelv = "This folder wasn't made by Zelv, so it won't be changed.";
inline constexpr std::string_view kCopyRecordDamaged =
    "Zelv's record of this copy is damaged, so nothing was removed.";

struct CopyResult {
  std::filesystem::path out_dir;  // where the copy finally went
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
QUOR_JSON_RECORD(CopyResult);

struct UndoCopyResult {
  std::uint64_t removed = 0;
  bool folder_kept = false;  // something is left in the copy's folder
};
QUOR_JSON_RECORD(UndoCopyResult);

// Refuses an organise of samples that are no longer as the scan saw them: a plan's duplicates,
// names and classes were all made from the scan, so a sample of another size or modification time
// since, one that has gone, or one no longer a plain file would be copied, left out or set aside on
// a guess. Only items whose paths stay inside `root` are looked at. Errors: Message "{relPath}:
// this sample changed since the scan. Scan the library again." or "{relPath}: this sample is no
// longer there. Scan the library again." for the first such sample.
[[nodiscard]] Result<void> check_as_scanned(const std::filesystem::path& root,
                                            std::span<const SampleItem> items);

// Copies the regular file `source`, which must hold exactly `expected_size` bytes, to the new file
// `destination` (never over anything already there) and answers the bytes copied. Errors: Message
// "“{destination}” is already there."; Message "{source}: ... changed since the scan" for a link or
// a file of another size; Io at the destination when it can't be created, at the source when the
// copy fails (the partial destination is then removed).
[[nodiscard]] Result<std::uint64_t> copy_new(const std::filesystem::path& source,
                                             const std::filesystem::path& destination,
                                             std::uint64_t expected_size);

// Makes the copy `plan` describes of the library at `root`. `on_started(total)` is called once the
// staging folder exists, `on_file(done, total)` at most every 100 ms and always for the last copy.
// Whatever fails, the library is untouched and no copy folder remains. Errors: the sentences above;
// "“{from}” isn't inside the folder."; "“{to}” is already there."; "{from}: the copy doesn't match
// the original"; Cancelled when `stop` was set; Io.
[[nodiscard]] Result<CopyResult> run_copy(const std::filesystem::path& root, const OrganisePlan& plan,
                                          const std::atomic<bool>& stop,
                                          const std::function<void(std::uint64_t)>& on_started,
                                          const std::function<void(std::uint64_t, std::uint64_t)>& on_file);

// Moves the library's own samples as the in-place `plan` says, through the folder-tidy run and its
// journal in `root`, so that tidy::undo puts them back and a run cut short is put right by the next
// scan. Each move keeps the sample's id and size; a spare duplicate is marked as set aside.
// Errors: kPlanMakesACopy for a copy plan; the tidy run's.
[[nodiscard]] Result<tidy::TidyResult> run_in_place(const std::filesystem::path& root,
                                                    const OrganisePlan& plan);

// Removes the organised copy in `folder`: each listed file still a regular file (not a link) of the
// recorded size and hash, the manifest, and the folders left empty. An entry without a hash stays.
// Errors: kNotMadeByZelv; kCopyRecordDamaged; Io at a file or the manifest that can't be removed.
[[nodiscard]] Result<UndoCopyResult> undo_copy(const std::filesystem::path& folder);

}  // namespace quor_core::samples
