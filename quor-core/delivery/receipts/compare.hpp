// A received delivery set against the receipt that came with it: which files are still the ones
// the sender checked (renamed or moved files recognised by their digest), and where a check on
// this side comes out differently from the sender's, both with sentences for people.
//
//   QUOR_TRY(auto c, receipt::compare(r, folder, cancel));
//   c.headline;   // "Changed since the sender's check: 1 file missing, 1 file added. 11 files unchanged."
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::receipt {

// "added", "missing", "different".
enum class ChangeKind : std::uint8_t { Added, Missing, Different };
QUOR_JSON_ENUM(ChangeKind);

// One file that differs from the receipt; an absent size is written as null.
struct FileChange {
  std::string path;
  ChangeKind change = ChangeKind::Added;
  std::optional<std::uint64_t> bytes_then;  // for missing and different
  std::optional<std::uint64_t> bytes_now;   // for added and different
  std::string line;
  friend bool operator==(const FileChange&, const FileChange&) = default;
};
QUOR_JSON_RECORD(FileChange);

struct Comparison {
  std::uint64_t unchanged = 0;      // the receipt's files still there with the same digest
  std::vector<FileChange> changes;  // by path in byte order
  std::string headline;
};
QUOR_JSON_RECORD(Comparison);

// "3.0 MB" from 1 MiB up, otherwise whole KiB, never below "1 KB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);

// Hashes `folder` and compares it with the receipt. Errors: those of `hash_folder`.
[[nodiscard]] Result<Comparison> compare(const Receipt& receipt, const std::filesystem::path& folder,
                                         const std::atomic<bool>& cancel);

// The receipt's files set against a fresh list.
[[nodiscard]] Comparison compare_files(const Receipt& receipt, const std::vector<HashedFile>& now);

// The sender's outcome for each result of `report`, in its order; none where the receipt has no
// result of that rule on that subject. A rule can give one subject several results (a track's
// versions): when both lists hold the same number, they are paired in the order listed; otherwise
// the receipt's later result counts.
[[nodiscard]] std::vector<std::optional<Outcome>> sender_outcomes(const Receipt& receipt,
                                                                  const DeliveryReport& report);

// One sentence per rule outcome of `report` that differs from the sender's (`sender_outcomes`),
// after at most one about the overall outcome.
[[nodiscard]] std::vector<std::string> results_changed(const Receipt& receipt, const DeliveryReport& report);

}  // namespace quor_core::delivery::receipt
