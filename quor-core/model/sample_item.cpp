/*
 * Gives the sample class and the library item their JSON forms, and wraps the json calls that
 * write and read them as text. The three functions at the end pass straight through to the json
 * layer, which finds the enum and the table by overload; a map of items applies the same table to
 * each value. The listed order of fields is both the order of written keys and the position in the
 * array form, so a field that must be present belongs before the six that an array may leave off.
 */
#include "quor-core/model/sample_item.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::samples {

const json::Enum& json_enum(const SampleClass*) {
  // Matched to SampleClass by position: Bass808 is 4 and gives "bass808", VocalChop is 6 and gives
  // "vocalChop". Inserting a word without its enumerator shifts every later name.
  static const json::Enum e(
      "SampleClass", {"kick", "snare", "hat", "clap", "bass808", "perc", "vocalChop", "fx", "loop", "other"});
  return e;
}

// The first 22 values of the array form are needed; the last six may be left off.
const json::Table& json_table(const SampleItem*) {
  // clang-format off
  static const json::Record<SampleItem> t = json::record<SampleItem>("SampleItem")
      .field<&SampleItem::id>("id")
      .field<&SampleItem::rel_path>("relPath")
      .field<&SampleItem::abs_path>("absPath")
      .field<&SampleItem::file_name>("fileName")
      .field<&SampleItem::pack>("pack")
      .field<&SampleItem::size_bytes>("sizeBytes")
      .field<&SampleItem::modified_unix>("modifiedUnix")
      .field<&SampleItem::sample_class>("class")
      .field<&SampleItem::confidence>("confidence")
      .field<&SampleItem::reason>("reason")
      .field<&SampleItem::loop_part>("loopPart")
      .field<&SampleItem::duration_secs>("durationSecs")
      .field<&SampleItem::sample_rate>("sampleRate")
      .field<&SampleItem::channels>("channels")
      .field<&SampleItem::bpm>("bpm")
      .field<&SampleItem::bpm_confidence>("bpmConfidence")
      .field<&SampleItem::key>("key")
      .field<&SampleItem::key_confidence>("keyConfidence")
      .field<&SampleItem::file_hash>("fileHash")
      .field<&SampleItem::audio_hash>("audioHash")
      .field<&SampleItem::problem>("problem")
      .field<&SampleItem::suggested_name>("suggestedName")
      .field<&SampleItem::ear>("ear").defaulted().omit_when_empty()
      .field<&SampleItem::look>("look").defaulted().omit_when_empty()
      .field<&SampleItem::peak>("peak").array_defaulted()
      .field<&SampleItem::level_db>("levelDb").array_defaulted()
      .field<&SampleItem::wave>("wave").defaulted().omit_when_empty()
      .field<&SampleItem::shape>("shape").defaulted().omit_when_empty();
  // clang-format on
  return t;
}

json::Expected<std::string> write_item(const SampleItem& item) { return json::write(item); }

json::Expected<std::string> write_items(const ItemMap& items) { return json::write(items); }

// Expects an object at the top; `[]` is refused rather than taken as an empty map.
json::Expected<ItemMap> read_items(std::string_view text) { return json::read_text<ItemMap>(text); }

}  // namespace quor_core::samples
