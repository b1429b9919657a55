/*
 * Gives the intake types their JSON form: two lists of words for the enums and a table of keys for
 * each record. Each is a static built on the first call and returned by reference, and the unused
 * pointer parameter picks the overload. The keys are spelled out as strings, so a member can be
 * renamed without changing the text, whereas a changed string no longer matches text written
 * before.
 */
#include "quor-core/delivery/receipts/intake.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::intake {

// The words are matched to the enumerators by position, so both lists have to change together. A
// default intake is written as noReceipt.
const json::Enum& json_enum(const IntakeOutcome*) {
  static const json::Enum e("IntakeOutcome", {"accepted", "checkByHand", "replyDrafted", "noReceipt"});
  return e;
}

const json::Enum& json_enum(const FileState*) {
  static const json::Enum e("FileState", {"asChecked", "changedSinceCheck", "notInReceipt", "missing"});
  return e;
}

const json::Table& json_table(const ReceiptSummary*) {
  using R = ReceiptSummary;
  // clang-format off
  static const json::Record<R> t = json::record<R>("ReceiptSummary")
      .field<&R::path>("path")
      .field<&R::checked>("checked")
      .field<&R::zelv_version>("zelvVersion")
      .field<&R::spec_name>("specName")
      .field<&R::spec_id>("specId")
      .field<&R::spec_revision>("specRevision")
      .field<&R::passed>("passed")
      .field<&R::verdict>("verdict")
      .field<&R::counts>("counts")
      .field<&R::files>("files")
      .field<&R::fixed_by_zelv>("fixedByZelv");
  // clang-format on
  return t;
}

const json::Table& json_table(const IntakeFile*) {
  // clang-format off
  static const json::Record<IntakeFile> t = json::record<IntakeFile>("IntakeFile")
      .field<&IntakeFile::path>("path")
      .field<&IntakeFile::state>("state")
      .field<&IntakeFile::line>("line");
  // clang-format on
  return t;
}

const json::Table& json_table(const SideBySide*) {
  // clang-format off
  static const json::Record<SideBySide> t = json::record<SideBySide>("SideBySide")
      .field<&SideBySide::topic>("topic")
      .field<&SideBySide::sender>("sender")
      .field<&SideBySide::receiver>("receiver");
  // clang-format on
  return t;
}

// Receipt, revision, specNote and reply vanish from the text when absent, instead of being written
// as null. The other six keys are written in any case, so a reader of the text must allow for the
// four being missing.
const json::Table& json_table(const Intake*) {
  // clang-format off
  static const json::Record<Intake> t = json::record<Intake>("Intake")
      .field<&Intake::outcome>("outcome")
      .field<&Intake::headline>("headline")
      .field<&Intake::receipt>("receipt").array_defaulted().omit_when_absent()
      .field<&Intake::as_checked>("asChecked")
      .field<&Intake::files>("files")
      .field<&Intake::differences>("differences")
      .field<&Intake::revision>("revision").array_defaulted().omit_when_absent()
      .field<&Intake::spec_note>("specNote").array_defaulted().omit_when_absent()
      .field<&Intake::side_by_side>("sideBySide")
      .field<&Intake::reply>("reply").array_defaulted().omit_when_absent();
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery::intake
