#include "quor-core/metadata/package.hpp"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <unordered_set>

#include "fmt/format.h"
#include "quor-core/base/files.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/library/scan.hpp"
#include "quor-core/metadata/io.hpp"

namespace quor_core::metadata::package {

const json::Table& json_table(const PackageRequest*) {
  using P = PackageRequest;
  // clang-format off
  static const json::Record<P> t = json::record<P>("PackageRequest")
      .field<&P::items>("items")
      .field<&P::destination>("destination")
      .field<&P::preset>("preset")
      .field<&P::rights>("rights").defaulted()
      .field<&P::columns>("columns")
      .field<&P::sheet_template>("template").array_defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::metadata::package

namespace quor_core::metadata::package {

namespace fs = std::filesystem;

const json::Table& json_table(const Record*) {
  // clang-format off
  static const json::Record<Record> t = json::record<Record>("Record")
      .field<&Record::csv>("csv")
      .field<&Record::sha256>("sha256");
  // clang-format on
  return t;
}

std::vector<PreviewItem> preview(const PackageRequest& request) {
  std::vector<PreviewItem> out;
  out.reserve(request.items.size());
  for (const auto& item : request.items)
    out.push_back(
        {item.rel_path, clean(presets::apply(clean(item.meta), request.preset, request.rights)), item.seen});
  return out;
}

std::vector<csv::TableFile> table_files(const std::vector<PreviewItem>& items) {
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.rel_path);
  auto links = presets::links(paths);
  std::vector<csv::TableFile> out;
  for (std::size_t i = 0; i < items.size(); ++i) out.push_back({items[i].rel_path, items[i].meta, links[i]});
  return out;
}

std::string record_text(const Record& record) {
  return json::write(record, json::Layout::Pretty).value_or(std::string());
}

std::optional<Record> record_from_text(std::string_view text) {
  auto read = json::read_result<Record>(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

namespace {

// The sheet's rows of the items written: each under the path its copy has, and a file that two
// items name (however its path is spelt) once, with the values of the last, which the copy holds.
std::vector<PreviewItem> one_row_per_copy(std::vector<PreviewItem> items) {
  for (auto& item : items)
    if (auto normal = apply::safe_rel(item.rel_path)) item.rel_path = std::move(*normal);
  // From the last item back, so that the one kept is the last to name its file; then in order.
  std::unordered_set<std::string> seen;
  std::vector<PreviewItem> out;
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (seen.insert(it->rel_path).second) out.push_back(std::move(*it));
  std::ranges::reverse(out);
  return out;
}

// Whether the copies' own record is there and reads: without it the copies can't be taken back.
bool copies_recorded(const fs::path& folder) {
  const auto path = files::contained_path(folder, apply::kCopiesRecordPath);
  if (!path) return false;
  const auto text = record_file::read_if_present(*path, files::kForeignFileCap);
  return text && *text && apply::copies_from_text(**text).has_value();
}

}  // namespace

Result<PackageOutcome> run(const fs::path& root, const PackageRequest& request, const SheetWriter& sheet,
                           const apply::WriteProgress& progress, const std::atomic<bool>& cancel) {
  if (request.items.empty())
    return std::unexpected(QuorError::message("Choose at least one file to deliver."));
  auto items = preview(request);
  QUOR_TRY(auto written,
           apply::run(root, apply::WriteRequest{items, apply::Copies{request.destination.string()}}, progress,
                      cancel));
  std::erase_if(items, [&](const PreviewItem& item) {
    return std::ranges::any_of(written.skipped, [&](const auto& s) { return s.first == item.rel_path; });
  });
  items = one_row_per_copy(std::move(items));
  PackageOutcome out{written.folder, written.folder / kSheetName, std::move(written)};
  // The sheet goes in whole or not at all; the copies stay either way.
  QUOR_TRY_VOID(
      files::write_replacing(out.csv, sheet(table_files(items), request.columns, request.sheet_template)));
  if (const auto hash = scan::hash_file(out.csv)) {
    const auto record = out.folder / kRecordPath;
    std::error_code ec;
    fs::create_directories(record.parent_path(), ec);
    (void)files::write_replacing(record, record_text({std::string(kSheetName), *hash}));
  }
  return out;
}

Result<apply::CopiesUndo> undo(const fs::path& folder) {
  // Copies already taken back (or a record of them that is gone or damaged): the sheet and the
  // package record stay as well, and the answer says why with nothing changed.
  if (!copies_recorded(folder)) return apply::undo_copies(folder);
  // The folder may have been sent by someone: a ".zelv" that links elsewhere is not its record,
  // and nothing through it is removed.
  const auto record_path = files::contained_path(folder, kRecordPath);
  Result<std::optional<std::string>> text = std::nullopt;
  if (record_path) text = record_file::read_if_present(*record_path, files::kForeignFileCap);
  if (text && *text) {
    if (const auto record = record_from_text(**text)) {
      // The sheet's name comes from a folder someone may have sent: it must stay inside.
      if (auto sheet = apply::safe_rel(record->csv); sheet && *sheet == record->csv) {
        // Only a plain file can be the sheet that was written; opening anything else (a pipe left
        // under its name) could wait forever.
        std::error_code ec;
        if (auto path = files::contained_path(folder, *sheet);
            path && fs::is_regular_file(fs::symlink_status(*path, ec)) &&
            scan::hash_file(*path) == record->sha256)
          ::unlink(path->c_str());
      }
      ::unlink(record_path->c_str());
    }
  }
  return apply::undo_copies(folder);
}

}  // namespace quor_core::metadata::package
