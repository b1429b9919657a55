// Check receipts: the ".zelvcheck" file that travels with a delivery and says what it was checked
// against (the specification, whole), every fingerprinted file with its size and SHA-256, the
// rule results, the counts and the verdict, so that whoever receives it can tell what changed.
//
//   std::string text = write(receipt);                 // pretty, no trailing newline
//   QUOR_TRY(Receipt r, load(folder / "Song.zelvcheck"));   // capped read, then parse
//
// Written with its members in order; "specId" only when not empty, "fixed" and "cutdowns" only
// when present (a present empty "cutdowns" as []). On reading, "specId", "leftOut" and "trust" are
// empty when missing, "fixed" and "cutdowns" absent when missing or null, every other member is
// required. Format numbers 0 and 1 are read; 2 and above mark a receipt from a newer version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/counts.hpp"
#include "quor-core/delivery/fix_record.hpp"
#include "quor-core/delivery/rule.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/cutdown_record.hpp"

namespace quor_core::delivery::receipt {

// One fingerprinted file; every key required.
struct HashedFile {
  std::string path;  // within the checked folder
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lowercase hex digits
  friend bool operator==(const HashedFile&, const HashedFile&) = default;
};
QUOR_JSON_RECORD(HashedFile);

struct Receipt {
  std::uint32_t zelvcheck = 1;  // the receipt format number
  std::string zelv_version;     // of the program that made it
  std::string checked;          // local time of the check, "2026-03-01 14:05"
  std::string delivery;         // the checked folder's name
  bool passed = false;
  std::string verdict;
  std::string spec_name;
  std::uint32_t spec_revision = 0;
  std::string spec_id;
  std::string spec_origin;  // where the specification came from; "Not stated" when unnamed
  std::string spec_sha256;  // of the specification's pretty text
  spec::DeliverySpec spec;
  std::vector<HashedFile> files;
  Counts counts;
  std::vector<RuleResult> results;
  std::vector<std::string> notes;
  std::vector<std::string> left_out;  // what the receipt does not cover
  std::string trust;                  // how far it may be trusted
  std::optional<fix::FixRecord> fixed;
  std::optional<std::vector<cutdown::deliver::EditRecord>> cutdowns;
};
QUOR_JSON_RECORD(Receipt);

// The probe read before a whole receipt: only "zelvcheck" (null is absent), every other member
// skipped. Never written.
struct Head {
  std::optional<std::uint32_t> zelvcheck;
};
QUOR_JSON_RECORD(Head);

// What the loader says, exactly.
inline constexpr std::string_view kNotAReceipt = "This isn't a Zelv check receipt.";
inline constexpr std::string_view kNewerReceipt =
    "This receipt was made by a newer version of Zelv. Update Zelv to open it.";
inline constexpr std::string_view kUnreadableReceipt = "This receipt couldn't be read ({}).";
inline constexpr std::string_view kReceiptTooLarge =
    "This file is too large to be a Zelv check receipt (receipts are at most 64 MiB).";

// The receipt file's text: pretty with a two-space indent, no newline after the closing brace.
// Cannot fail: no member is a path.
[[nodiscard]] std::string write(const Receipt& receipt);

// Reads a receipt file's whole text: first the probe, then the whole receipt. Errors (Message):
// kNotAReceipt when the probe fails or finds no format number, kNewerReceipt for format 2 and
// above (whatever else the text holds), kUnreadableReceipt with the reading error and its
// position otherwise.
[[nodiscard]] Result<Receipt> parse(std::string_view text);

// Reads and parses a receipt file, which may come from someone else's folder: a file over 64 MiB
// is refused unread. Errors: Io at the path, kReceiptTooLarge, or those of `parse`.
[[nodiscard]] Result<Receipt> load(const std::filesystem::path& path);

// The delivery specification a given file holds: a receipt's (a name whose extension is exactly
// "zelvcheck") or else the file read as a specification document. Errors: those of `load`, or of
// reading the specification.
[[nodiscard]] Result<spec::DeliverySpec> spec_in(const std::filesystem::path& path);

}  // namespace quor_core::delivery::receipt
