/*
 * Maps the fix record to and from its JSON keys and renders the marker text around it.
 * `marker_text` gathers the record, the specification name and the revision in a private struct
 * whose table nests the `FixRecord` table, and one write call turns that into sorted, indented
 * JSON.
 */
#include "quor-core/delivery/fix.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::fix {

namespace {

// The marker file's own shape; written only.
struct Marker {
  FixRecord plan;
  std::string spec;
  std::uint32_t spec_revision = 0;
};
QUOR_JSON_RECORD(Marker);

const json::Table& json_table(const Marker*) {
  static const json::Record<Marker> t = json::record<Marker>("Marker")
                                            .field<&Marker::plan>("plan")
                                            .field<&Marker::spec>("spec")
                                            .field<&Marker::spec_revision>("specRevision");
  return t;
}

}  // namespace

const json::Table& json_table(const FixRecord*) {
  // Built once, on the first call, and shared afterwards. The closing `defaulted` applies to
  // `coming` alone: the other three keys carry no such mark.
  static const json::Record<FixRecord> t = json::record<FixRecord>("FixRecord")
                                               .field<&FixRecord::from>("from")
                                               .field<&FixRecord::changes>("changes")
                                               .field<&FixRecord::left_to_you>("leftToYou")
                                               .field<&FixRecord::coming>("coming")
                                               .defaulted();
  return t;
}

std::string marker_text(const FixRecord& record, std::string_view spec_name, std::uint32_t spec_revision) {
  // Filled by position, so these values must follow the order in which `Marker` declares its
  // fields.
  const Marker marker{record, std::string(spec_name), spec_revision};
  // Only strings and whole numbers: the write cannot fail.
  return json::write(marker, json::Layout::PrettySorted).value_or(std::string());
}

}  // namespace quor_core::delivery::fix
