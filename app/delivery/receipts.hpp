// The receipt commands: save a check receipt for a delivery just checked, open one someone sent
// (the file or the folder that holds it), compare a folder with a receipt's fingerprints, and say
// which results of a fresh check differ from the receipt's.
#pragma once

#include <string_view>

#include "app/call.hpp"

namespace quor_app::delivery {

// What `receipt_save` says when the delivery no longer holds what its check saw.
inline constexpr std::string_view kChangedSinceCheck =
    "The delivery changed since the check: check it again.";
// What `receipt_save` says when two files would be fingerprinted under one name: their names
// differ only in bytes that aren't UTF-8, which a receipt's text can't keep apart.
inline constexpr std::string_view kNamesReadAlike =
    "Two files' names read alike once their bytes that aren't text are replaced (\"{}\"): rename one, "
    "check again, then save the receipt.";
inline constexpr std::string_view kNoReceiptHere =
    "There's no Zelv check receipt in this folder. Ask the sender to save one with their check, or check it "
    "against the spec yourself.";

// receipt_save: report, folder, offsetMins (optional). [receipt path, text copy path].
[[nodiscard]] Answer receipt_save(Call& call);

// receipt_open: path, a receipt file or a folder holding one. {path, folder, receipt, problems}:
// "problems" says, one sentence each, where the receipt disagrees with itself (empty when it agrees).
[[nodiscard]] Answer receipt_open(Call& call);

// receipt_compare: receiptPath, root. {unchanged, changes, headline}.
[[nodiscard]] Answer receipt_compare(Call& call);

// receipt_results_changed: receiptPath, report. The sentences of what the report's check found
// differently from the receipt's, in order; an empty array when nothing changed. Errors: the
// path check's sentence, the receipt's reading error.
[[nodiscard]] Answer receipt_results_changed(Call& call);

}  // namespace quor_app::delivery
