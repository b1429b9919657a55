#include "quor-core/model/cutdown_record.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::deliver {

const json::Table& json_table(const EditJoin*) {
  // clang-format off
  static const json::Record<EditJoin> t = json::record<EditJoin>("EditJoin")
      .field<&EditJoin::at>("at")
      .field<&EditJoin::out>("out")
      .field<&EditJoin::in>("in")
      .field<&EditJoin::shifts>("shifts").defaulted().omit_when_empty();
  // clang-format on
  return t;
}

const json::Table& json_table(const EditRecord*) {
  // clang-format off
  static const json::Record<EditRecord> t = json::record<EditRecord>("EditRecord")
      .field<&EditRecord::length>("length")
      .field<&EditRecord::files>("files")
      .field<&EditRecord::bars>("bars")
      .field<&EditRecord::times>("times")
      .field<&EditRecord::kind>("kind")
      .field<&EditRecord::joins>("joins")
      .field<&EditRecord::joins_ok>("joinsOk")
      .field<&EditRecord::fixes>("fixes")
      .field<&EditRecord::final_hit_intact>("finalHitIntact")
      .field<&EditRecord::heard>("heard").defaulted().omit_when_empty()
      .field<&EditRecord::facts>("facts").defaulted().omit_when_empty()
      .field<&EditRecord::start>("start").defaulted().omit_when_absent()
      .field<&EditRecord::cuts>("cuts").defaulted().omit_when_empty();
  // clang-format on
  return t;
}

}  // namespace quor_core::cutdown::deliver
