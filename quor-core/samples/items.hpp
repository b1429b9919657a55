// Turning an analysed file into a sample item: what kind of sample it is, how sure that is and why,
// the loop's part and tempo, its key, a suggested name and small pictures of the sound. Several
// witnesses are weighed in a fixed order (the file name, loop evidence, the user's corrections and
// the one-shot classifier, the heard sound tags, the folder names, the sound's profile); the first
// that speaks decides and agreement among the others raises the confidence.
//
//   samples::SampleItem item = samples::item_from(asset);   // never fails
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/features.hpp"
#include "quor-core/model/sample_item.hpp"
#include "quor-core/samples/tidy/tidy.hpp"

namespace quor_core::samples {

// The item of one analysed file. Whatever the asset lacks only leaves the fields that depend on it
// empty; an unreadable file is still named from its path.
[[nodiscard]] SampleItem item_from(const model::Asset& asset);

// The tokens of a relative path's folder names, the innermost folder first.
[[nodiscard]] std::vector<std::string> folder_tokens(std::string_view rel_path);

// A guess from the sound's profile alone, with the sentence that explains it; none when the sound
// fits no rule.
[[nodiscard]] std::optional<std::pair<SampleClass, std::string>> profile_guess(
    const features::SoundProfile& p, double duration_secs);

// The compiled-in classifier's best class for a 50-byte input, with its score; none without a model.
[[nodiscard]] std::optional<std::pair<SampleClass, float>> oneshot_top(std::span<const std::uint8_t> input);

// The BLAKE3 hash of a file's bytes. Errors: Io at `path`.
[[nodiscard]] Result<hash::Digest> hash_of(const std::filesystem::path& path);

// A 48-column peak picture as 96 lowercase hex digits; empty for a waveform without points.
[[nodiscard]] std::string wave_hex(const model::Waveform& waveform);

// The items after moves inside `root`: each moved item takes its new relative path, absolute path
// and file name (and, unless set aside, the new name up to its last "." as its suggested name),
// keyed by its new relative path; the others are copied as they are.
[[nodiscard]] ItemMap follow_moves(const std::filesystem::path& root, const ItemMap& items,
                                   std::span<const tidy::TidyMove> moves);

}  // namespace quor_core::samples
