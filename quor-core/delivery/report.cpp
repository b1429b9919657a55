/*
 * Ties the report and progress types to their JSON keys. The unused pointer argument only picks
 * the overload by type; the table is built on the first call, kept in a static and returned by
 * reference. The order of the field calls is the order of the written keys and of the values in
 * the array form, so moving a line changes the format.
 */
#include "quor-core/delivery/report.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery {

const json::Table& json_table(const TrackNull*) {
  // clang-format off
  static const json::Record<TrackNull> t = json::record<TrackNull>("TrackNull")
      .field<&TrackNull::track>("track")
      .field<&TrackNull::result>("result");
  // clang-format on
  return t;
}

// "plain" stays last: an array can leave off values only at its end.
const json::Table& json_table(const DeliveryReport*) {
  using R = DeliveryReport;
  // clang-format off
  static const json::Record<R> t = json::record<R>("DeliveryReport")
      .field<&R::root>("root")
      .field<&R::spec>("spec")
      .field<&R::files>("files")
      .field<&R::tracks>("tracks")
      .field<&R::loose_stems>("looseStems")
      .field<&R::results>("results")
      .field<&R::null_tests>("nullTests")
      .field<&R::counts>("counts")
      .field<&R::passed>("passed")
      .field<&R::notes>("notes")
      .field<&R::plain>("plain").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const ReadingProgress*) {
  // clang-format off
  static const json::Record<ReadingProgress> t = json::record<ReadingProgress>("ReadingProgress")
      .field<&ReadingProgress::done>("done")
      .field<&ReadingProgress::total>("total");
  // clang-format on
  return t;
}

const json::Table& json_table(const NullTestProgress*) {
  // clang-format off
  static const json::Record<NullTestProgress> t = json::record<NullTestProgress>("NullTestProgress")
      .field<&NullTestProgress::track>("track")
      .field<&NullTestProgress::done>("done")
      .field<&NullTestProgress::total>("total");
  // clang-format on
  return t;
}

// "type" names the variant, and the variant's own keys follow beside it, not nested.
const json::Tagged& json_tagged(const CheckProgress*) {
  // clang-format off
  static const auto t = json::tagged<CheckProgress>("CheckProgress", "type")
      .variant<ReadingProgress>("reading")
      .variant<NullTestProgress>("nullTest");
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery
