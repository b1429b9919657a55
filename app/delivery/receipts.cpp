/*
 * Saves, opens and compares check receipts, turning what the receipt library returns into JSON
 * answers. Arguments and paths are checked before the work that needs them, and a failed step ends
 * the command with its error. Work that reads a whole delivery first clears the shared CANCEL
 * flag, so a cancel left from earlier doesn't stop it. Only saving writes receipts and an audit
 * note, and only when the delivery matches its check on both sides of the hashing.
 */
#include "app/delivery/receipts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/delivery/check.hpp"
#include "app/delivery/stamp.hpp"
#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "fmt/format.h"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/version.hpp"
#include "quor-core/delivery/receipts/compare.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/model/branding.hpp"

namespace quor_app::delivery {

namespace fs = std::filesystem;
namespace receipt = quor_core::delivery::receipt;
using quor_core::delivery::DeliveryReport;

namespace {

// Bytes that aren't UTF-8 are replaced so the path can go into JSON; such a path may no longer
// name the file on disk.
std::string path_text(const fs::path& p) { return quor_core::text::lossy_utf8(p.native()); }

}  // namespace

Answer receipt_save(Call& call) {
  QUOR_TRY_ANSWER(auto report, call.arg<DeliveryReport>("report"));
  QUOR_TRY_ANSWER(auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(auto offset, call.optional_arg<std::int32_t>("offsetMins"));
  QUOR_TRY_ANSWER(auto folder, checked_path(folder_text));
  const std::string version(quor_core::version::kNumber);
  const auto now = quor_core::platform::now_unix();
  // The offset is in minutes, 60 being one hour ahead of UTC; left out or null it counts as 0.
  const std::string checked = quor_core::brand::date_time_iso(now, offset.value_or(0));
  CANCEL.store(false, std::memory_order_relaxed);

  // The receipt vouches that these files got this verdict: the delivery must still hold what the
  // check saw, before the fingerprints are taken and after.
  QUOR_TRY_ANSWER(bool same_before, unchanged_since_check(call.app(), report, CANCEL));
  if (!same_before) return std::unexpected(std::string(kChangedSinceCheck));
  QUOR_TRY_ANSWER(auto hashed, receipt::hash_folder(report.root, CANCEL));
  QUOR_TRY_ANSWER(auto stamped_after, stamp_files(report.root, CANCEL));
  QUOR_TRY_ANSWER(bool same_after, unchanged_since_check(call.app(), report, CANCEL));
  // The stamps taken after hashing must also list the same files as the fingerprints, so a file
  // that came or went in between is caught.
  if (!same_after || !same_files(stamped_after, hashed))
    return std::unexpected(std::string(kChangedSinceCheck));
  // The fingerprints are in order of their names: two alike stand side by side.
  if (const auto twice = std::ranges::adjacent_find(hashed, {}, &receipt::HashedFile::path);
      twice != hashed.end())
    return std::unexpected(fmt::format(fmt::runtime(kNamesReadAlike), twice->path));

  // This moves the fingerprints away, so the checks that read them have to come first.
  const auto made = receipt::make(report, std::move(hashed), version, checked);
  QUOR_TRY_ANSWER(auto written, receipt::write(made, folder));
  // The receipt and its text copy, the 2 files counted here, are already on disk, so a failed note
  // goes along with the answer instead of replacing it.
  auto unrecorded = studio::note(call.app(), quor_core::audit::Action::Other, report.root,
                                 "Saved a check receipt", 2, written.first.parent_path());
  return studio::with_note(
      json_answer(std::vector<std::string>{path_text(written.first), path_text(written.second)}), unrecorded);
}

Answer receipt_open(Call& call) {
  QUOR_TRY_ANSWER(auto path_arg, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto path, checked_path(path_arg));
  fs::path file = path;
  struct stat st {};
  // stat follows links, so a link to a folder is searched like a folder. When stat fails, the path
  // goes on to load, which gives the error.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    auto found = receipt::find_in(path);
    if (!found) {
      // A receipt that is there but can't be read says why, rather than that none came.
      if (auto unreadable = receipt::why_none_loads(path)) return error_answer(*unreadable);
      return std::unexpected(std::string(kNoReceiptHere));
    }
    file = std::move(*found);
  }
  QUOR_TRY_ANSWER(auto opened, receipt::load(file));
  QUOR_TRY_ANSWER(auto file_json, json_answer(path_text(file)));
  QUOR_TRY_ANSWER(auto folder_json, json_answer(path_text(file.parent_path())));
  QUOR_TRY_ANSWER(auto receipt_json, json_answer(opened));
  // A receipt is a file anyone can edit: what it states is set against its own results and
  // fingerprints, and every disagreement is said.
  QUOR_TRY_ANSWER(auto problems_json, json_answer(receipt::problems(opened)));
  // The four parts are already JSON, so they are inserted without quotes.
  return fmt::format(R"({{"path":{},"folder":{},"receipt":{},"problems":{}}})", file_json, folder_json,
                     receipt_json, problems_json);
}

Answer receipt_compare(Call& call) {
  QUOR_TRY_ANSWER(auto receipt_text, call.arg<std::string>("receiptPath"));
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto receipt_path, checked_path(receipt_text));
  // Loaded before root is checked, so an unreadable receipt is reported ahead of a bad folder
  // path.
  QUOR_TRY_ANSWER(auto loaded, receipt::load(receipt_path));
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  CANCEL.store(false, std::memory_order_relaxed);
  QUOR_TRY_ANSWER(auto comparison, receipt::compare(loaded, root, CANCEL));
  return json_answer(comparison);
}

// Compares two finished records without reading the delivery, so there is nothing to cancel.
Answer receipt_results_changed(Call& call) {
  QUOR_TRY_ANSWER(auto receipt_text, call.arg<std::string>("receiptPath"));
  QUOR_TRY_ANSWER(auto report, call.arg<DeliveryReport>("report"));
  QUOR_TRY_ANSWER(auto receipt_path, checked_path(receipt_text));
  QUOR_TRY_ANSWER(auto loaded, receipt::load(receipt_path));
  return json_answer(receipt::results_changed(loaded, report));
}

}  // namespace quor_app::delivery
