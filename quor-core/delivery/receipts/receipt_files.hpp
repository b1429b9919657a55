// Receipts in a delivery folder: fingerprinting the delivered files, making the receipt of a
// finished check, writing it with its plain-text twin under the first free pair of names, and
// finding the newest one again.
//
//   QUOR_TRY(auto files, receipt::hash_folder(folder, cancel));
//   auto r = receipt::make(report, std::move(files), version, checked);
//   QUOR_TRY(auto written, receipt::write(r, folder));   // {".../Zelv check receipt.zelvcheck", ".txt"}
//
// Hidden names, "Icon\r", Thumbs.db, desktop.ini, links and receipts themselves are never hashed.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/report.hpp"

namespace quor_core::delivery::receipt {

inline constexpr std::string_view kTooManyReceipts = "There are already too many receipts in this folder.";
inline constexpr std::string_view kLeftOut =
    "Hidden system files (names starting with a dot, Thumbs.db, desktop.ini) and receipts themselves "
    "aren't fingerprinted: computers add and change them on their own.";
inline constexpr std::string_view kTrust =
    "This receipt isn't signed. It lists a SHA-256 fingerprint of every file, so any change after the "
    "check shows up, and the spec it was checked against. Don't take it on trust: re-check it yourself "
    "with Zelv (open this receipt in Zelv Audio).";

// The relative path of every regular file under `folder` that is neither hidden nor a receipt,
// sorted in byte order: what `hash_folder` fingerprints. Errors: as `hash_folder`, no reading.
[[nodiscard]] Result<std::vector<std::string>> list_folder(const std::filesystem::path& folder,
                                                           const std::atomic<bool>& cancel);

// Every regular file under `folder` that is neither hidden nor a receipt, sorted by path in byte
// order, each read once in 1 MiB blocks on the work pool. Errors: NotAFolder; Io naming the
// subfolder that can't be listed or the file that can't be read; Cancelled once `cancel` is set.
// No partial list.
[[nodiscard]] Result<std::vector<HashedFile>> hash_folder(const std::filesystem::path& folder,
                                                          const std::atomic<bool>& cancel);

// The SHA-256 of the specification's saved text; of the empty text when it would be refused.
[[nodiscard]] std::string spec_sha256(const spec::DeliverySpec& spec);

// Where a receipt disagrees with itself, one plain sentence each: a spec that no longer matches
// its SHA-256 fingerprint or the name and revision stated beside it, counts that aren't those of
// its own rule results, a pass (`passed` or the verdict) that its results don't bear out, or a file
// fingerprinted more than once. Empty for a receipt as it was made.
[[nodiscard]] std::vector<std::string> problems(const Receipt& receipt);

// The receipt of a finished check; `fixed` and `cutdowns` absent.
[[nodiscard]] Receipt make(const DeliveryReport& report, std::vector<HashedFile> files,
                           std::string zelv_version, std::string checked);

// The plain-text twin, a line feed after every line.
[[nodiscard]] std::string to_text(const Receipt& receipt);

// Writes the receipt and its twin into `folder` under "Zelv check receipt" or the first free
// "(2)" to "(999)", each name created exclusively (a name taken meanwhile moves on to the next
// number) and a partly written file removed. Gives the receipt's path, then the twin's. Errors:
// NotAFolder; kTooManyReceipts; Io naming the file (the receipt stays when only the twin fails).
[[nodiscard]] Result<std::pair<std::filesystem::path, std::filesystem::path>> write(
    const Receipt& receipt, const std::filesystem::path& folder);

// The newest receipt directly in `folder` that loads: the greatest `checked` text, then the
// higher "(n)" number, then the later modification time. None when nothing loads.
[[nodiscard]] std::optional<std::filesystem::path> find_in(const std::filesystem::path& folder);

// Why the first receipt file directly in `folder` (by name) doesn't load, when none there does:
// a receipt of a newer version, or one cut short, is no folder without a receipt. None when no
// such file is there or one of them loads.
[[nodiscard]] std::optional<QuorError> why_none_loads(const std::filesystem::path& folder);

// A receipt ("*.zelvcheck" in any letter case) or a receipt's twin ("Zelv check receipt*.txt"),
// given a path relative to the delivery folder.
[[nodiscard]] bool is_receipt_file(std::string_view relative_path) noexcept;

}  // namespace quor_core::delivery::receipt
