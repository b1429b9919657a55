/*
 * Describes the batch and watch records to the JSON layer, with one overload of json_enum or
 * json_table for each type, picked by the type of a pointer that is never read. Each description
 * is a local static, built once on the first call, even with several threads, and handed out by
 * reference afterwards.
 */
#include "quor-core/delivery/batch.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::batch {

const json::Enum& json_enum(const BatchOutcome*) {
  // Only names are passed, so their order must follow the enumerators Passed, Failed and Error.
  static const json::Enum e("BatchOutcome", {"passed", "failed", "error"});
  return e;
}

const json::Table& json_table(const ReportFormats*) {
  // A record may also come as a plain array of its values, so the order of the fields matters as
  // well as their keys.
  static const json::Record<ReportFormats> t = json::record<ReportFormats>("ReportFormats")
                                                   .field<&ReportFormats::html>("html")
                                                   .field<&ReportFormats::pdf>("pdf")
                                                   .field<&ReportFormats::csv>("csv");
  return t;
}

const json::Table& json_table(const Fingerprint*) {
  static const json::Record<Fingerprint> t = json::record<Fingerprint>("Fingerprint")
                                                 .field<&Fingerprint::files>("files")
                                                 .field<&Fingerprint::bytes>("bytes")
                                                 .field<&Fingerprint::newest>("newest");
  return t;
}

const json::Table& json_table(const Seen*) {
  static const json::Record<Seen> t = json::record<Seen>("Seen")
                                          .field<&Seen::fingerprint>("fingerprint")
                                          .field<&Seen::changed_unix>("changedUnix")
                                          .field<&Seen::checked>("checked");
  return t;
}

const json::Table& json_table(const WatchState*) {
  static const json::Record<WatchState> t = json::record<WatchState>("WatchState")
                                                .field<&WatchState::version>("version")
                                                .field<&WatchState::root>("root")
                                                .field<&WatchState::seen>("seen");
  return t;
}

}  // namespace quor_core::delivery::batch
