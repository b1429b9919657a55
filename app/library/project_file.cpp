/*
 * Turns the project file's records into JSON and back. The order of fields in a table is both the
 * order of the written keys and the place of each value in the array form, so moving a field
 * changes what an array means. The reading functions differ in the record they ask for and in
 * whether they start from text or a parsed value; failures come back in the result.
 */
#include "app/library/project_file.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app {

namespace json = quor_core::json;

// The last two calls apply to "instrument" alone: an array may stop before it, as ["drums", "K",
// null] does, and an absent one is left out where an absent "order" is written as null.
const json::Table& json_table(const ArrangeDecision*) {
  static const json::Record<ArrangeDecision> t = json::record<ArrangeDecision>("ArrangeDecision")
                                                     .field<&ArrangeDecision::group>("group")
                                                     .field<&ArrangeDecision::name>("name")
                                                     .field<&ArrangeDecision::order>("order")
                                                     .field<&ArrangeDecision::instrument>("instrument")
                                                     .array_defaulted()
                                                     .omit_when_absent();
  return t;
}

const json::Table& json_table(const ProjectMeta*) {
  static const json::Record<ProjectMeta> t = json::record<ProjectMeta>("ProjectMeta")
                                                 .field<&ProjectMeta::last_opened>("lastOpened")
                                                 .field<&ProjectMeta::files>("files")
                                                 .field<&ProjectMeta::tracks>("tracks");
  return t;
}

// Each defaulted() belongs to the field before it. "version" has none, so it stays required even
// though the struct starts it at 1.
const json::Table& json_table(const ProjectFile*) {
  static const json::Record<ProjectFile> t = json::record<ProjectFile>("ProjectFile")
                                                 .field<&ProjectFile::version>("version")
                                                 .field<&ProjectFile::root>("root")
                                                 .field<&ProjectFile::decisions>("decisions")
                                                 .defaulted()
                                                 .field<&ProjectFile::clean>("clean")
                                                 .defaulted()
                                                 .field<&ProjectFile::meta>("meta")
                                                 .defaulted();
  return t;
}

json::Expected<std::string> project_text(const ProjectFile& project) {
  return json::write(project, json::Layout::Pretty);
}

json::Expected<ProjectFile> project_from_text(std::string_view text) {
  return json::read_text<ProjectFile>(text);
}

json::Expected<Decisions> decisions_from_text(std::string_view text) {
  return json::read_text<Decisions>(text);
}

// Starts from a value that is already parsed, so its errors carry no line and column.
json::Expected<Decisions> decisions_from_value(const json::Value& value) {
  return json::read_value<Decisions>(value);
}

json::Expected<ProjectMeta> meta_from_text(std::string_view text) {
  return json::read_text<ProjectMeta>(text);
}

json::Expected<ProjectMeta> meta_from_value(const json::Value& value) {
  return json::read_value<ProjectMeta>(value);
}

}  // namespace quor_app
