/*
 * Maps the organise records to and from JSON through tables, and turns a copy manifest into text
 * and back with them. Each json_table or json_tagged overload ignores its pointer argument, whose
 * type alone picks the table, and returns a function-local static that is built on the first call
 * and shared by later ones. The key and tag strings are the stored format, so changing one changes
 * which manifests and requests can be read.
 */
#include "quor-core/samples/organise/organise.hpp"

#include "quor-core/base/files.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/tagged_forms.hpp"

namespace quor_core::samples {

const json::Table& json_table(const CopyInto*) {
  // clang-format off
  static const json::Record<CopyInto> t = json::record<CopyInto>("CopyInto")
      .field<&CopyInto::destination>("destination");
  // clang-format on
  return t;
}

// No fields, because nothing has to be said beyond the choice itself: the "inPlace" tag in the
// table below carries it.
const json::Table& json_table(const OrganiseInPlace*) {
  static const json::Record<OrganiseInPlace> t = json::record<OrganiseInPlace>("OrganiseInPlace");
  return t;
}

const json::Tagged& json_tagged(const OrganiseMode*) {
  // clang-format off
  static const json::TaggedTable<OrganiseMode> t = json::tagged<OrganiseMode>("OrganiseMode", "type")
      .variant<CopyInto>("copy")
      .variant<OrganiseInPlace>("inPlace");
  // clang-format on
  return t;
}

const json::Table& json_table(const CopyFile*) {
  // clang-format off
  static const json::Record<CopyFile> t = json::record<CopyFile>("CopyFile")
      .field<&CopyFile::path>("path")
      .field<&CopyFile::bytes>("bytes")
      .field<&CopyFile::hash>("hash").array_defaulted().omit_when_absent();
  // clang-format on
  return t;
}

const json::Table& json_table(const CopyManifest*) {
  // clang-format off
  static const json::Record<CopyManifest> t = json::record<CopyManifest>("CopyManifest")
      .field<&CopyManifest::created_by>("createdBy")
      .field<&CopyManifest::kind>("kind")
      .field<&CopyManifest::version>("version")
      .field<&CopyManifest::source>("source")
      .field<&CopyManifest::files>("files");
  // clang-format on
  return t;
}

Result<std::string> copy_manifest_text(const CopyManifest& manifest) {
  return json::write_result(manifest, json::Layout::Pretty);
}

Result<CopyManifest> copy_manifest_from_text(std::string_view text) {
  return json::read_result<CopyManifest>(text);
}

}  // namespace quor_core::samples

QUOR_JSON_TAGGED_OR_ARRAY_CODEC(quor_core::samples::OrganiseMode)
