// The user's changes of a sample's class, remembered by the sound's 50-byte classifier input:
// a later sound whose input is the same or nearly so (bytes 5.1 apart on average at most) gets
// the user's class before any classifier is asked. Kept in "sample-types.jsonl" in the data
// folder, at most 2,000 lines, newest last.
//
//   oneshot::set_data_dir(data_dir);                              // before a sample scan
//   if (auto cls = oneshot::from_corrections(input)) ...          // the user's class
//   QUOR_TRY(auto taken, oneshot::record_corrections(data_dir, changed));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/model/sample_item.hpp"
#include "quor-core/tagging/oneshot.hpp"

namespace quor_core::oneshot {

inline constexpr std::string_view kCorrectionsFile = "sample-types.jsonl";

// The data folder of the corrections; the first folder set stays for the life of the process.
void set_data_dir(const std::filesystem::path& folder);

// Two lowercase hex digits per byte.
[[nodiscard]] std::string input_hex(std::span<const std::uint8_t> bytes);
// The bytes of hex text (digits in either case); none for an odd length or a pair that isn't hex.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> input_from_hex(std::string_view text);

// The correction of one sample; none when the class didn't change or the input isn't 50 bytes
// of hex.
[[nodiscard]] std::optional<Correction> correction(std::string_view input, samples::SampleClass chosen,
                                                   samples::SampleClass previous, std::string_view file);

// Every readable correction of the folder's file, in order; empty when it can't be read.
[[nodiscard]] std::vector<Correction> read_corrections(const std::filesystem::path& folder);

// Merges the corrections with 50-byte inputs into the folder's file (an input's older line
// replaced, the newest 2,000 kept), written whole and renamed over the old file, and makes the
// next lookup read it again. Gives how many corrections were taken; 0 touches nothing. Errors:
// Io of the folder or the file (the old file and the known corrections then stay as they were).
[[nodiscard]] Result<std::uint64_t> record_corrections(const std::filesystem::path& folder,
                                                       std::span<const Correction> corrections);

// The class the known corrections of the data folder give an input; none before a data folder is
// set (nothing is remembered then, so corrections show as soon as it is set).
[[nodiscard]] std::optional<samples::SampleClass> from_corrections(std::span<const std::uint8_t> input);

// The class of the nearest known input within a mean byte difference of 2% of 255 (the older one
// on a tie); none when no input is that near.
[[nodiscard]] std::optional<samples::SampleClass> from_corrections_in(
    std::span<const std::pair<std::vector<std::uint8_t>, samples::SampleClass>> known,
    std::span<const std::uint8_t> input);

}  // namespace quor_core::oneshot
