#include "quor-core/delivery/report.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery {

const json::Table& json_table(const TrackNull*) {
  static const json::Record<TrackNull> t = json::record<TrackNull>("TrackNull")
                                               .field<&TrackNull::track>("track")
                                               .field<&TrackNull::result>("result");
  return t;
}

const json::Table& json_table(const DeliveryReport*) {
  using R = DeliveryReport;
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
                                       .field<&R::plain>("plain")
                                       .defaulted();
  return t;
}

const json::Table& json_table(const ReadingProgress*) {
  static const json::Record<ReadingProgress> t = json::record<ReadingProgress>("ReadingProgress")
                                                     .field<&ReadingProgress::done>("done")
                                                     .field<&ReadingProgress::total>("total");
  return t;
}

const json::Table& json_table(const NullTestProgress*) {
  static const json::Record<NullTestProgress> t = json::record<NullTestProgress>("NullTestProgress")
                                                      .field<&NullTestProgress::track>("track")
                                                      .field<&NullTestProgress::done>("done")
                                                      .field<&NullTestProgress::total>("total");
  return t;
}

const json::Tagged& json_tagged(const CheckProgress*) {
  static const auto t = json::tagged<CheckProgress>("CheckProgress", "type")
                            .variant<ReadingProgress>("reading")
                            .variant<NullTestProgress>("nullTest");
  return t;
}

}  // namespace quor_core::delivery
