// The file rules: one delivered file's facts judged against a delivery specification, one result
// per rule that applies (audio format, naming, loudness, true peak, the quality checks), appended
// in a fixed order. Nothing is read or measured here: every number comes from the file's facts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quor-core/delivery/file_facts.hpp"
#include "quor-core/delivery/naming.hpp"
#include "quor-core/delivery/quality/quality.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/spec/spec.hpp"

namespace quor_core::delivery {

// The name of a file format for people: "WAV", "M4A/AAC", "Ogg Vorbis" ...
[[nodiscard]] std::string_view format_label(spec::FileFormat format) noexcept;

// Appends the results of every rule that applies to `file`. `naming`: the pattern compiled once
// for the check, when the specification has one that compiles.
void check_file(const spec::DeliverySpec& spec, const FileFacts& file, const spec::NamingPattern* naming,
                RuleResults& results);

// The rules that apply to such a file and need its audio or header, in the order they are judged
// (never `naming`).
[[nodiscard]] std::vector<Rule> rules_for_file(const spec::DeliverySpec& spec, bool is_stem);

// Copies of the spans of one kind, in order.
[[nodiscard]] std::vector<quality::Span> spans_of_kind(const std::vector<quality::Span>& spans,
                                                       quality::SpanKind kind);

// ", first at {m:ss.s}" of the first span; empty for none.
[[nodiscard]] std::string first_at(const std::vector<quality::Span>& spans);

// The name a naming rule judges: the file name without its last extension ("Song_Full Mix.final"
// of "Song_Full Mix.final.wav"); a name whose only dot leads it is kept whole.
[[nodiscard]] std::string name_without_extension(const std::string& file_name);

// "48 kHz", "44.1 kHz".
[[nodiscard]] std::string rate_words(std::uint32_t hz);

}  // namespace quor_core::delivery
