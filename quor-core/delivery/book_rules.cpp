/*
 * Answers each audiobook call with nothing: the rules leave `results` untouched, the other two
 * return empty values.
 */
#include "quor-core/delivery/book_rules.hpp"

namespace quor_core::delivery::audiobook {

void file_rules(const AudiobookRules& /*rules*/, const FileFacts& /*file*/, RuleResults& /*results*/) {}

void book_rules(const AudiobookRules& /*rules*/, const std::vector<FileFacts>& /*files*/,
                RuleResults& /*results*/) {}

// Callers see the same answer as for an unreadable MP3.
std::optional<Mp3Rate> mp3_rate(const std::filesystem::path& /*path*/) { return std::nullopt; }

std::vector<spec::DeliverySpec> retailer_specs() { return {}; }

}  // namespace quor_core::delivery::audiobook
