/*
 * Builds the tables that carry the audiobook rules to and from JSON: the naming enum, a range of
 * seconds and the whole rule block. Each table is a function-local static, built on the first call
 * and shared by reference afterwards. The pointer parameter is never read; its type only picks the
 * overload.
 */
#include "quor-core/delivery/audiobook/audiobook.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::audiobook {

// The texts stand in the order of the enumerators, so a new naming needs its text at the same
// place.
const json::Enum& json_enum(const BookNaming*) {
  static const json::Enum e("BookNaming", {"isbnPartOfTotal", "isbnNumbered"});
  return e;
}

const json::Table& json_table(const SecsRange*) {
  // clang-format off
  static const json::Record<SecsRange> t = json::record<SecsRange>("SecsRange")
      .field<&SecsRange::min>("min").array_defaulted().omit_when_absent()
      .field<&SecsRange::max>("max").array_defaulted().omit_when_absent();
  // clang-format on
  return t;
}

// Optional values are left out when absent, while the flags carry only a default and so are
// written even when false. A block given as an array has no keys, so its values are told apart by
// place: a field added in the middle would shift the later ones, and an array written for the old
// order would be misread.
const json::Table& json_table(const AudiobookRules*) {
  using A = AudiobookRules;
  // clang-format off
  static const json::Record<A> t = json::record<A>("AudiobookRules")
      .field<&A::rms_min_db>("rmsMinDb").array_defaulted().omit_when_absent()
      .field<&A::rms_max_db>("rmsMaxDb").array_defaulted().omit_when_absent()
      .field<&A::peak_max_db>("peakMaxDb").array_defaulted().omit_when_absent()
      .field<&A::noise_floor_max_db>("noiseFloorMaxDb").array_defaulted().omit_when_absent()
      .field<&A::no_digital_silence>("noDigitalSilence").defaulted()
      .field<&A::head_room_tone>("headRoomTone").array_defaulted().omit_when_absent()
      .field<&A::tail_room_tone>("tailRoomTone").array_defaulted().omit_when_absent()
      .field<&A::max_pause_secs>("maxPauseSecs").array_defaulted().omit_when_absent()
      .field<&A::mp3_constant_bit_rate>("mp3ConstantBitRate").defaulted()
      .field<&A::mp3_min_kbps>("mp3MinKbps").array_defaulted().omit_when_absent()
      .field<&A::max_file_secs>("maxFileSecs").array_defaulted().omit_when_absent()
      .field<&A::max_file_mb>("maxFileMb").array_defaulted().omit_when_absent()
      .field<&A::max_book_mb>("maxBookMb").array_defaulted().omit_when_absent()
      .field<&A::consistent>("consistent").defaulted()
      .field<&A::max_rms_spread_db>("maxRmsSpreadDb").array_defaulted().omit_when_absent()
      .field<&A::opening_credits>("openingCredits").defaulted()
      .field<&A::closing_credits>("closingCredits").defaulted()
      .field<&A::retail_sample>("retailSample").array_defaulted().omit_when_absent()
      .field<&A::no_retail_sample>("noRetailSample").defaulted()
      .field<&A::chapter_numbering>("chapterNumbering").defaulted()
      .field<&A::naming>("naming").array_defaulted().omit_when_absent();
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery::audiobook
