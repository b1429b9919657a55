/*
 * Ties the stems types to their JSON keys and texts. Each function is an overload chosen by the
 * pointer's type alone; the pointer is unnamed and never read. The tables are function-local
 * statics, built on the first call and shared afterwards, so the returned references stay valid
 * between calls.
 */
#include "quor-core/stems/stems.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::stems {

const json::Enum& json_enum(const StemMode*) {
  // No enumerator is named here, so the texts can only match `StemMode` by position: keep both in
  // the same order.
  static const json::Enum e("StemMode", {"allChannels", "grouped"});
  return e;
}

const json::Table& json_table(const StemItem*) {
  // clang-format off
  static const json::Record<StemItem> t = json::record<StemItem>("StemItem")
      .field<&StemItem::asset_id>("assetId")
      .field<&StemItem::name>("name")
      .field<&StemItem::source_rel>("sourceRel")
      .field<&StemItem::file>("file")
      .field<&StemItem::lead_secs>("leadSecs")
      .field<&StemItem::changes>("changes")
      .field<&StemItem::goes_into>("goesInto").omit_when_absent();
  // clang-format on
  return t;
}

const json::Table& json_table(const SumItem*) {
  // clang-format off
  static const json::Record<SumItem> t = json::record<SumItem>("SumItem")
      .field<&SumItem::name>("name")
      .field<&SumItem::file>("file")
      .field<&SumItem::tracks>("tracks")
      .field<&SumItem::compare_with>("compareWith").omit_when_absent();
  // clang-format on
  return t;
}

const json::Table& json_table(const PictureInfo*) {
  // clang-format off
  static const json::Record<PictureInfo> t = json::record<PictureInfo>("PictureInfo")
      .field<&PictureInfo::length_secs>("lengthSecs").array_defaulted()
      .field<&PictureInfo::start_timecode>("startTimecode").defaulted()
      .field<&PictureInfo::frame_rate>("frameRate").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::stems
