// What changed in a delivery specification between two of its revisions: the revision a sender
// checked against and the one used here (an intake's "revision"), or a newer revision found for a
// given specification; whether two specifications are revisions of one; and the copies of every
// specification seen, kept one per specification in a folder so that a later copy can be told
// newer or older. The lines naming each changed rule value are in rule_changes.hpp.
//
//   auto gap = revisions::gap(older, newer);   // gap->changes: {"Loudness, target LUFS: -23 → -24"}
//   QUOR_TRY(auto seen, revisions::remember(seen_folder, given));
//
// A RevisionGap's six keys are always written and required on reading; null in place of the whole
// record is no gap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::revisions {

struct RevisionGap {
  std::string name;  // the specification's name
  std::string id;
  std::uint32_t from = 0;             // the older revision
  std::uint32_t to = 0;               // the newer one
  std::vector<std::string> changes;   // one sentence each
  std::vector<spec::SpecChange> log;  // the change-log entries between the two
};
QUOR_JSON_RECORD(RevisionGap);

// What `remember` knew of a specification: at most one of the two is present.
struct Remembered {
  std::optional<RevisionGap> newer;         // the copy seen before was older; what changed since it
  std::optional<std::uint32_t> older_than;  // the copy seen before was newer: its revision
};
// {"newer", "olderThan"}, each key only when present: an empty object when nothing is known.
QUOR_JSON_RECORD(Remembered);

// True when both are revisions of one specification: by id when both have one, else by name
// (blanks at the ends dropped, ASCII case ignored).
[[nodiscard]] bool same_spec(const spec::DeliverySpec& a, const spec::DeliverySpec& b);

// What changed from `older` to `newer`, with newer's change-log entries after older's revision up
// to newer's; none when they aren't the same specification or `older` isn't an older revision.
[[nodiscard]] std::optional<RevisionGap> gap(const spec::DeliverySpec& older,
                                             const spec::DeliverySpec& newer);

// Keeps a copy of `spec` in `folder` (made when missing) as "{key}.zelvspec" and says how it
// stands against the copy kept before. A stored copy with a higher revision stays and is reported
// as `older_than`; a stored copy that can't be read, or holds another specification, is replaced
// without a word. Errors: Io at the folder when it can't be made; the save's error.
[[nodiscard]] Result<Remembered> remember(const std::filesystem::path& folder,
                                          const spec::DeliverySpec& spec);

// The file name's key: the id's ASCII letters, digits and '-' (at most 64); when that leaves
// nothing, "name-" and 16 hex digits of the SHA-256 of the trimmed, lower-cased name.
[[nodiscard]] std::string memory_key(const spec::DeliverySpec& spec);

}  // namespace quor_core::delivery::revisions
