// What was decided about a delivery someone sent, when a batch or watch run took it in: accepted
// on the receipt that came with it, to be checked by hand, answered with a drafted reply, or come
// without a receipt. The pieces here are the receipt in short, one line per file and the rows
// comparing the sender's check with this side's.
//
// The intake writes its four optional members ("receipt", "revision", "specNote", "reply") only
// when present, never as null; on reading they may be missing or null. Its six other keys, and
// every key of the pieces, are always written and required. Each record may also be given as an
// array of its values, in which the optional members may be null and an intake that ends after
// "sideBySide" has no reply. The receipt summary's "counts" is one line of text, not a counts
// record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/delivery/spec/revisions.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::intake {

// "accepted", "checkByHand", "replyDrafted", "noReceipt".
enum class IntakeOutcome : std::uint8_t { Accepted, CheckByHand, ReplyDrafted, NoReceipt };
QUOR_JSON_ENUM(IntakeOutcome);

// "asChecked", "changedSinceCheck", "notInReceipt", "missing".
enum class FileState : std::uint8_t { AsChecked, ChangedSinceCheck, NotInReceipt, Missing };
QUOR_JSON_ENUM(FileState);

// What the sender's receipt claims. Writing fails only on a path that is not valid UTF-8.
struct ReceiptSummary {
  std::filesystem::path path;  // where the receipt file was found
  std::string checked;         // when the sender checked, as the receipt states it
  std::string zelv_version;
  std::string spec_name;
  std::string spec_id;
  std::uint32_t spec_revision = 0;
  bool passed = false;
  std::string verdict;
  std::string counts;  // the sender's counts as one line of text
  std::uint64_t files = 0;
  bool fixed_by_zelv = false;
  friend bool operator==(const ReceiptSummary&, const ReceiptSummary&) = default;
};
QUOR_JSON_RECORD(ReceiptSummary);

// One file compared with the receipt. The path is plain text as the receipt and folder name it.
struct IntakeFile {
  std::string path;
  FileState state = FileState::AsChecked;
  std::string line;  // the sentence that tells the state to a person
  friend bool operator==(const IntakeFile&, const IntakeFile&) = default;
};
QUOR_JSON_RECORD(IntakeFile);

// One row of the comparison: what the sender's receipt says and what this side's check found.
struct SideBySide {
  std::string topic;
  std::string sender;
  std::string receiver;
  friend bool operator==(const SideBySide&, const SideBySide&) = default;
};
QUOR_JSON_RECORD(SideBySide);

struct Intake {
  IntakeOutcome outcome = IntakeOutcome::NoReceipt;
  std::string headline;  // the decision and why, in one sentence
  std::optional<ReceiptSummary> receipt;
  std::uint64_t as_checked = 0;  // files that arrived exactly as the receipt lists them
  std::vector<IntakeFile> files;
  std::vector<std::string> differences;
  std::optional<revisions::RevisionGap> revision;
  std::optional<std::string> spec_note;
  std::vector<SideBySide> side_by_side;
  std::optional<std::string> reply;  // drafted to the sender
};
QUOR_JSON_RECORD(Intake);

}  // namespace quor_core::delivery::intake
