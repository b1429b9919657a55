// The samples of a sample library: what kind of sample each file is (`SampleClass`) and the item
// the library keeps for it (`SampleItem`), with their JSON forms for the sample cache and the
// scan messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quor-core/json/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/music_model.hpp"

namespace quor_core::samples {

// The ten kinds of sample, in the order the library lists them. "other" is an ordinary class,
// not a catch-all for names the reader doesn't know.
enum class SampleClass : std::uint8_t { Kick, Snare, Hat, Clap, Bass808, Perc, VocalChop, Fx, Loop, Other };
QUOR_JSON_ENUM(SampleClass);

// One sample of a scanned library, made from the analysed asset of its file. Numbers that aren't
// finite are written as null and so read back as none; the four picture texts are left out when
// empty.
struct SampleItem {
  std::string id;  // the analysed asset's id
  std::string rel_path;
  std::filesystem::path abs_path;
  std::string file_name;
  std::optional<std::string> pack;  // the first folder of rel_path, when there is one
  std::uint64_t size_bytes = 0;
  std::optional<std::int64_t> modified_unix;
  SampleClass sample_class = SampleClass::Other;
  music_model::Confidence confidence = music_model::Confidence::Low;
  std::string reason;                    // why the class was chosen, in a short sentence
  std::optional<std::string> loop_part;  // for a loop, the part it plays ("Drum", "Bass", ...)
  std::optional<double> duration_secs;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint16_t> channels;
  std::optional<float> bpm;
  std::optional<music_model::Confidence> bpm_confidence;
  std::optional<lexicon::MusicalKey> key;
  std::optional<music_model::Confidence> key_confidence;
  std::optional<std::string> file_hash;
  std::optional<std::string> audio_hash;
  std::optional<std::string> problem;  // why the file can't be used as a sample
  std::string suggested_name;
  std::string ear;   // the one-shot classifier's input bytes as hex text
  std::string look;  // the sample's look
  std::optional<float> peak;
  std::optional<float> level_db;
  std::string wave;   // the waveform as hex text
  std::string shape;  // the waveform's shape as hex text
  bool operator==(const SampleItem&) const = default;
};
QUOR_JSON_RECORD(SampleItem);

// The sample cache's items, under names the cache chooses.
using ItemMap = std::unordered_map<std::string, SampleItem>;
// Classes chosen per name, as the organise request sends them.
using ClassMap = std::unordered_map<std::string, SampleClass>;

// Compact text of one item and of an items map; fail only on a path that isn't UTF-8.
[[nodiscard]] json::Expected<std::string> write_item(const SampleItem& item);
[[nodiscard]] json::Expected<std::string> write_items(const ItemMap& items);
// Reads an items map (a name given twice keeps the later item).
[[nodiscard]] json::Expected<ItemMap> read_items(std::string_view text);

}  // namespace quor_core::samples
