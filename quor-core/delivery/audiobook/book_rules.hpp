// The audiobook rules over a whole book, applied once per check after every file is read: credits
// files, the retail sample (or none, for retailers that make their own preview), the book's total
// size, chapter numbering, ISBN-style names, files alike in format, and chapter levels within a
// spread. Roles, numbers and ISBNs come from the file names (audiobook_names.hpp).
//
// The per-file rules and the MP3 frame walk live in their own modules; this header brings them in
// too, since the check uses all three together. The retailer examples are specifications
// (spec/retailers.hpp).
//
//   audiobook::book_rules(*spec.audiobook, files, results);
#pragma once

#include <vector>

#include "quor-core/delivery/audiobook/audiobook.hpp"
#include "quor-core/delivery/audiobook/audiobook_rules.hpp"
#include "quor-core/delivery/audiobook/mp3_rate.hpp"
#include "quor-core/delivery/file_facts.hpp"
#include "quor-core/delivery/results.hpp"

namespace quor_core::delivery::audiobook {

// Adds the results in rule order (credits, retailSample, the book's fileSize, chapterNumbering,
// bookNaming, consistency, then the level spread); a rule whose setting is absent or false adds
// nothing. `files` is every file of the check in its order.
void book_rules(const AudiobookRules& rules, const std::vector<FileFacts>& files, RuleResults& results);

}  // namespace quor_core::delivery::audiobook
