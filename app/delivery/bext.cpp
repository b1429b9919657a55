#include "app/delivery/bext.hpp"

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/delivery/receipts.hpp"
#include "app/delivery/stamp.hpp"
#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "fmt/format.h"
#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/bext.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::delivery {

namespace {

namespace fs = std::filesystem;
namespace bext = quor_core::delivery::bext;
using quor_core::delivery::DeliveryReport;

constexpr std::string_view kChangedFile =
    "it changed after the check (check the delivery again to measure it)";

// The measured loudness belongs to the audio the check read: the files of the report that no
// longer stand as the check found them, by their path in the delivery.
quor_core::Result<std::set<std::string>> changed_files(const DeliveryReport& report,
                                                       const std::vector<StampedFile>& stamped) {
  const std::atomic<bool> never{false};
  QUOR_TRY(const auto now, stamp_files(report.root, never));
  std::map<std::string_view, const StampedFile*> then_by_path, now_by_path;
  for (const auto& f : stamped) then_by_path[f.path] = &f;
  for (const auto& f : now) now_by_path[f.path] = &f;
  std::set<std::string> changed;
  for (const auto& f : report.files) {
    const auto then = then_by_path.find(f.rel_path);
    const auto here = now_by_path.find(f.rel_path);
    if (then == then_by_path.end() || here == now_by_path.end() || !(*then->second == *here->second))
      changed.insert(f.rel_path);
  }
  return changed;
}

// Copies of every file the check measured and that is still as it found it; a file that changed
// while it was copied loses its copy again.
quor_core::Result<bext::BextCopies> copies_of_checked(const DeliveryReport& report,
                                                      const std::vector<StampedFile>& stamped,
                                                      const fs::path& folder) {
  QUOR_TRY(const auto before, changed_files(report, stamped));
  DeliveryReport unchanged = report;
  std::erase_if(unchanged.files, [&](const auto& f) { return before.contains(f.rel_path); });
  QUOR_TRY(auto copies, bext::write_copies(unchanged, folder));
  QUOR_TRY(const auto after, changed_files(report, stamped));

  // Put back in the report's order, the changed files among the skipped.
  std::map<std::string, std::string> skipped;
  for (auto& s : copies.skipped) skipped[s.rel_path] = std::move(s.reason);
  const std::set<std::string> written(copies.written.begin(), copies.written.end());
  copies.written.clear();
  copies.skipped.clear();
  for (const auto& f : report.files) {
    const std::string& p = f.rel_path;
    const bool wrote = written.contains(p);
    if (before.contains(p) || (wrote && after.contains(p))) {
      if (wrote) (void)quor_core::files::remove_no_follow(copies.folder / p);
      copies.skipped.push_back({p, std::string(kChangedFile)});
    } else if (wrote) {
      copies.written.push_back(p);
    } else if (const auto why = skipped.find(p); why != skipped.end()) {
      copies.skipped.push_back({p, why->second});
    }
  }
  return copies;
}

}  // namespace

Answer write_bext(Call& call) {
  QUOR_TRY_ANSWER(auto report, call.arg<DeliveryReport>("report"));
  QUOR_TRY_ANSWER(auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(auto folder, checked_path(folder_text));
  // Without the check that gave this report, nothing says its loudness is that of these files.
  const auto stamped = stamped_by_check(call.app(), report);
  if (!stamped) return std::unexpected(std::string(kChangedSinceCheck));
  auto copies = copies_of_checked(report, *stamped, folder);
  if (!copies) return error_answer(copies.error());
  auto unrecorded =
      studio::note(call.app(), quor_core::audit::Action::MetadataWrite, std::filesystem::path(report.root),
                   fmt::format("Wrote measured loudness into bext on {}",
                               quor_core::text::count(copies->written.size(), "copy", "copies")),
                   copies->written.size(), copies->folder);
  // Written by hand so that the keys keep their order: folder, written, skipped.
  auto text = [](const std::string& s) { return json_answer(s); };
  QUOR_TRY_ANSWER(auto folder_json, text(copies->folder.string()));
  std::string out = fmt::format(R"({{"folder":{},"written":[)", folder_json);
  for (std::size_t i = 0; i < copies->written.size(); ++i) {
    QUOR_TRY_ANSWER(auto one, text(copies->written[i]));
    out += (i ? "," : "") + one;
  }
  out += R"(],"skipped":[)";
  for (std::size_t i = 0; i < copies->skipped.size(); ++i) {
    QUOR_TRY_ANSWER(auto path, text(copies->skipped[i].rel_path));
    QUOR_TRY_ANSWER(auto reason, text(copies->skipped[i].reason));
    out += fmt::format("{}[{},{}]", i ? "," : "", path, reason);
  }
  return studio::with_note(out + "]}", unrecorded);
}

}  // namespace quor_app::delivery
