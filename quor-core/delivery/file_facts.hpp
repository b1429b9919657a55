// What a delivery check learned about one delivered file: name and place, format and audio
// properties, loudness, the quality measures, the spans worth a look, whether it is a stem, which
// version it is taken for, and the audiobook and MP3 facts when the delivery specification calls for them.
// A report lists one per file read under "files".
//
// Written with 18 keys in order, an absent value as null, and with "sizeBytes", "book" and "mp3"
// between "version" and "error" only when present. On reading, "relPath", "fileName",
// "formatLabel", "float" and "isStem" are required; "spans" is empty when missing (null is
// refused), every other key is none when missing or null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/delivery/audiobook/audiobook_facts.hpp"
#include "quor-core/delivery/quality/quality.hpp"
#include "quor-core/delivery/quality/quality_facts.hpp"
#include "quor-core/delivery/spec/spec_words.hpp"
#include "quor-core/delivery/versions/versions_found.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery {

struct FileFacts {
  std::string rel_path;  // relative to the checked folder
  std::string file_name;
  std::optional<spec::FileFormat> format;  // none when no specification can name the format
  std::string format_label;                // the container found from the first bytes: "WAV", "RF64" ...
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint16_t> bit_depth;  // none when the format has none
  bool is_float = false;
  std::optional<std::uint16_t> channels;
  std::optional<double> duration_secs;
  std::optional<std::uint64_t> frames;
  std::optional<std::uint64_t> time_reference;  // broadcast-wave, in samples
  std::optional<double> lufs;
  std::optional<double> true_peak_dbtp;
  std::optional<quality::QualityFacts> quality;
  std::vector<quality::Span> spans;
  bool is_stem = false;
  std::optional<versions::VersionGuess> version;
  std::optional<std::uint64_t> size_bytes;
  std::optional<audiobook::BookFacts> book;
  std::optional<audiobook::Mp3Rate> mp3;
  std::optional<std::string> error;  // why the file could not be read, or only in part
};
QUOR_JSON_RECORD(FileFacts);

}  // namespace quor_core::delivery
