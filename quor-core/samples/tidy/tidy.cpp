/*
 * Ties the tidy records to their JSON keys and turns the journal into text and back. Each table is
 * a function-local static built on the first call, and the pointer argument only picks the
 * overload. read_log_in finds a journal in a folder and hands its text to log_from_text, which
 * reads it through these tables.
 */
#include "quor-core/samples/tidy/tidy.hpp"

#include "quor-core/base/files.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::tidy {

// These keys are the stored form of a move in the journal, so renaming one would make journals
// already on disk unreadable. The plan and the result write their moves through the same table.
const json::Table& json_table(const TidyMove*) {
  // clang-format off
  static const json::Record<TidyMove> t = json::record<TidyMove>("TidyMove")
      .field<&TidyMove::asset_id>("assetId")
      .field<&TidyMove::from>("from")
      .field<&TidyMove::to>("to")
      .field<&TidyMove::size>("size")
      .field<&TidyMove::set_aside>("setAside");
  // clang-format on
  return t;
}

const json::Table& json_table(const Running*) {
  // clang-format off
  static const json::Record<Running> t = json::record<Running>("Running")
      .field<&Running::temp_prefix>("tempPrefix")
      .field<&Running::moves>("moves")
      .field<&Running::before>("before").array_defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const TidyLog*) {
  // clang-format off
  static const json::Record<TidyLog> t = json::record<TidyLog>("TidyLog")
      .field<&TidyLog::version>("version")
      .field<&TidyLog::moves>("moves")
      .field<&TidyLog::created_dirs>("createdDirs")
      .field<&TidyLog::running>("running").array_defaulted().omit_when_absent();
  // clang-format on
  return t;
}

const json::Table& json_table(const TidyResult*) {
  // clang-format off
  static const json::Record<TidyResult> t = json::record<TidyResult>("TidyResult")
      .field<&TidyResult::moved>("moved")
      .field<&TidyResult::log_path>("logPath")
      .field<&TidyResult::moves>("moves");
  // clang-format on
  return t;
}

// The journal holds no path type, so writing cannot fail.
std::string log_text(const TidyLog& log) {
  return json::write(log, json::Layout::Pretty).value_or(std::string());
}

Result<TidyLog> log_from_text(std::string_view text) { return json::read_result<TidyLog>(text); }

Result<std::optional<TidyLog>> read_log_in(const std::filesystem::path& folder) {
  // The current name is tried first, so an older journal beside it is ignored.
  for (std::string_view name : {kLogName, kOldLogName}) {
    QUOR_TRY(auto text, record_file::read_if_present(folder / name, files::kForeignFileCap));
    // Only an absent file leads on to the next name; a read or parse error ends the search.
    if (!text) continue;
    QUOR_TRY(auto log, log_from_text(*text));
    return std::optional<TidyLog>(std::move(log));
  }
  return std::optional<TidyLog>();
}

}  // namespace quor_core::tidy
