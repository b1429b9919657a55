// The audiobook rules a check applies: per file (levels, room tone, pauses, MP3 bit rate, length
// and size), over the whole book, the MP3 bit-rate reader and the retailer examples.
//
// The audiobook rules are not built yet: until they are, they judge nothing (no result is made,
// so nothing reads as passed), no MP3 is read and there are no retailer examples.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "quor-core/delivery/audiobook.hpp"
#include "quor-core/delivery/audiobook_facts.hpp"
#include "quor-core/delivery/file_facts.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/spec.hpp"

namespace quor_core::delivery::audiobook {

// The per-file audiobook rules of one file.
void file_rules(const AudiobookRules& rules, const FileFacts& file, RuleResults& results);

// The whole-book rules over every file of the check.
void book_rules(const AudiobookRules& rules, const std::vector<FileFacts>& files, RuleResults& results);

// The bit-rate facts of an MP3 file; nothing when it can't be read.
[[nodiscard]] std::optional<Mp3Rate> mp3_rate(const std::filesystem::path& path);

// The audiobook retailer example specifications.
[[nodiscard]] std::vector<spec::DeliverySpec> retailer_specs();

}  // namespace quor_core::delivery::audiobook
