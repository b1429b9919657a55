#include "quor-core/metadata/apply.hpp"

#include "quor-core/base/files.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/tagged_forms.hpp"

namespace quor_core::metadata::apply {

const json::Table& json_table(const WriteItem*) {
  // clang-format off
  static const json::Record<WriteItem> t = json::record<WriteItem>("WriteItem")
      .field<&WriteItem::rel_path>("relPath")
      .field<&WriteItem::meta>("meta");
  // clang-format on
  return t;
}

const json::Table& json_table(const Copies*) {
  // clang-format off
  static const json::Record<Copies> t = json::record<Copies>("Copies")
      .field<&Copies::destination>("destination");
  // clang-format on
  return t;
}

const json::Table& json_table(const InPlace*) {
  static const json::Record<InPlace> t = json::record<InPlace>("InPlace");
  return t;
}

const json::Tagged& json_tagged(const Target*) {
  // clang-format off
  static const json::TaggedTable<Target> t = json::tagged<Target>("Target", "kind")
      .variant<Copies>("copies")
      .variant<InPlace>("inPlace");
  // clang-format on
  return t;
}

const json::Table& json_table(const JournalEntry*) {
  using E = JournalEntry;
  // clang-format off
  static const json::Record<E> t = json::record<E>("JournalEntry")
      .field<&E::rel_path>("relPath")
      .field<&E::original_hash>("originalHash")
      .field<&E::new_hash>("newHash")
      .field<&E::restored>("restored").defaulted().omit_when_false();
  // clang-format on
  return t;
}

const json::Table& json_table(const Journal*) {
  // clang-format off
  static const json::Record<Journal> t = json::record<Journal>("Journal")
      .field<&Journal::version>("version")
      .field<&Journal::created_unix>("createdUnix")
      .field<&Journal::entries>("entries")
      .field<&Journal::undone>("undone");
  // clang-format on
  return t;
}

const json::Table& json_table(const CopiesManifest*) {
  // clang-format off
  static const json::Record<CopiesManifest> t = json::record<CopiesManifest>("CopiesManifest")
      .field<&CopiesManifest::version>("version")
      .field<&CopiesManifest::source>("source")
      .field<&CopiesManifest::files>("files");
  // clang-format on
  return t;
}

const json::Table& json_table(const WriteRequest*) {
  // clang-format off
  static const json::Record<WriteRequest> t = json::record<WriteRequest>("WriteRequest")
      .field<&WriteRequest::items>("items")
      .field<&WriteRequest::target>("target");
  // clang-format on
  return t;
}

// Neither record holds a path type, so writing cannot fail.
std::string journal_text(const Journal& journal) {
  return json::write(journal, json::Layout::Pretty).value_or(std::string());
}
Result<Journal> journal_from_text(std::string_view text) { return json::read_result<Journal>(text); }
std::string copies_text(const CopiesManifest& manifest) {
  return json::write(manifest, json::Layout::Pretty).value_or(std::string());
}
Result<CopiesManifest> copies_from_text(std::string_view text) {
  return json::read_result<CopiesManifest>(text);
}

Result<void> write_journal(const std::filesystem::path& set_folder, const Journal& journal) {
  const auto file = set_folder / kJournalName;
  return record_file::write_through(file, record_file::with_extension(file, "json.partial"),
                                    journal_text(journal));
}

Result<void> write_copies_record(const std::filesystem::path& copies_folder, const CopiesManifest& manifest) {
  const auto file = copies_folder / kCopiesRecordPath;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(error::io_error_at(file.parent_path(), ec));
  return record_file::write_through(file, record_file::with_extension(file, "json.partial"),
                                    copies_text(manifest));
}

Result<std::filesystem::path> inside(const std::filesystem::path& folder, std::string_view relative) {
  return files::contained_path(folder, std::filesystem::path(std::string(relative)));
}

}  // namespace quor_core::metadata::apply

QUOR_JSON_TAGGED_OR_ARRAY_CODEC(quor_core::metadata::apply::Target)
