/*
 * Answers the commands for studio profiles, the report logo and the audit trail. A command reads
 * its arguments from the Call, has paths checked before they are used, leaves the work to
 * quor-core and returns JSON text or a sentence saying what failed. QUOR_TRY_ANSWER ends the
 * command at the first step that fails, so the order of the steps decides which failure the user
 * hears of.
 */
#include "app/studio/records.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>
#include <vector>

#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/documents/brand.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/studio/audit_trail.hpp"
#include "quor-core/studio/profile.hpp"

namespace quor_app::studio {

namespace fs = std::filesystem;
namespace audit = quor_core::audit;
namespace profile = quor_core::profile;

namespace {

// The query's folder as the check of paths gives it back.
std::expected<audit::AuditQuery, std::string> checked_query(audit::AuditQuery query) {
  // A query without a folder passes unchanged. A folder that is refused ends the command before
  // the log is read.
  if (query.folder) {
    QUOR_TRY_ANSWER(auto folder, checked_path(quor_core::text::lossy_utf8(query.folder->native())));
    query.folder = std::move(folder);
  }
  return query;
}

// A log that is there but can't be read: an empty list would tell the user that nothing was done.
std::string unreadable_trail(const quor_core::QuorError& error) {
  // Only an Io error is asked for its path and system cause; other kinds are told in their own
  // words.
  if (error.kind() != quor_core::error::ErrorKind::Io) return error.display();
  return fmt::format("Couldn't read the audit trail ({}): {}", quor_core::error::path_text(error.path()),
                     quor_core::error::plain_io(error.io_source()));
}

}  // namespace

Answer profile_open(Call& call) {
  QUOR_TRY_ANSWER(auto text, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto path, checked_path(text));
  auto loaded = profile::load(path);
  if (!loaded) return error_answer(loaded.error());
  return json_answer(*loaded);
}

Answer profile_save(Call& call) {
  QUOR_TRY_ANSWER(auto text, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto sent, call.arg<profile::StudioProfile>("profile"));
  QUOR_TRY_ANSWER(auto confirmed, checked_save_path(text));
  // The extension is settled first, so that the check, the save and the answer all use one name:
  // "p.json" becomes "p.zelvprofile".
  const fs::path target = with_extension(confirmed, "zelvprofile");
  // The user confirmed only the name they typed. If "Studio.json" turns into "Studio.zelvprofile"
  // and that file exists, nobody agreed to replace it, so this must come before the save. Typing
  // "Studio.zelvprofile" itself still replaces the file.
  if (auto free = adjusted_target_free(confirmed, target); !free)
    return std::unexpected(std::move(free.error()));
  // What is stored is the tidied profile, not the one sent: the name "  House " is saved as
  // "House".
  auto saved = profile::save(target, sent.tidied());
  if (!saved) return error_answer(saved.error());
  // The interface tells the user the name the file now has, which may differ from the one typed.
  return json_answer(quor_core::text::lossy_utf8(target.native()));
}

Answer profile_check(Call& call) {
  QUOR_TRY_ANSWER(auto sent, call.arg<profile::StudioProfile>("profile"));
  auto summary = quor_core::json::write(sent.summary());
  auto problems = quor_core::json::write(sent.problems());
  // Both parts must be written before anything is answered, so the interface gets the whole pair
  // or a sentence.
  if (!summary || !problems)
    return std::unexpected(std::string("Zelv couldn't put the profile's summary into words."));
  // The parts are JSON already and are joined as text; passing them through json_answer would
  // quote them again.
  return fmt::format("[{},{}]", *summary, *problems);
}

Answer profile_applied(Call& call) {
  QUOR_TRY_ANSWER(auto name, call.arg<std::string>("name"));
  QUOR_TRY_ANSWER(auto revision, call.arg<std::uint32_t>("revision"));
  QUOR_TRY_ANSWER(auto log, log_path(call.app()));
  // The entry belongs to no music folder, so the folder of the log itself is recorded. The name is
  // noted as sent, spaces included.
  auto unrecorded =
      note(call.app(), audit::Action::ProfileApplied, log.parent_path(),
           fmt::format("Studio profile \"{}\" (revision {}) applied", name, revision), 0, std::nullopt);
  // Recording is all this command does: a note that missed the log is its failure.
  if (unrecorded) return std::unexpected(*unrecorded);
  return null_answer();
}

Answer brand_logo(Call& call) {
  QUOR_TRY_ANSWER(auto text, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto path, checked_path(text));
  auto logo = quor_core::brand::logo_from_file(path);
  if (!logo) return error_answer(logo.error());
  return json_answer(*logo);
}

Answer audit_list(Call& call) {
  QUOR_TRY_ANSWER(auto query, call.arg<audit::AuditQuery>("query"));
  QUOR_TRY_ANSWER(auto log, log_path(call.app()));
  QUOR_TRY_ANSWER(auto checked, checked_query(std::move(query)));
  auto entries = audit::collect(log, checked);
  if (!entries) return std::unexpected(unreadable_trail(entries.error()));
  return json_answer(*entries);
}

Answer audit_export(Call& call) {
  QUOR_TRY_ANSWER(auto query, call.arg<audit::AuditQuery>("query"));
  QUOR_TRY_ANSWER(auto path_text, call.arg<std::string>("path"));
  // May be left out or null; the PDF then uses a default Branding. The CSV takes no branding.
  QUOR_TRY_ANSWER(auto branding, call.optional_arg<quor_core::brand::Branding>("branding"));
  QUOR_TRY_ANSWER(auto offset, call.arg<std::int32_t>("offsetMins"));
  QUOR_TRY_ANSWER(auto log, log_path(call.app()));
  QUOR_TRY_ANSWER(auto target, checked_save_path(path_text));
  QUOR_TRY_ANSWER(auto checked, checked_query(std::move(query)));
  // Lower case lets "t.PDF" count as a PDF. A name without an extension gives an empty text and is
  // refused below.
  const std::string ext = quor_core::text::to_lower(
      quor_core::text::lossy_utf8(std::string(extension_of(target.filename().native()))));
  // A spreadsheet takes the whole trail; the printed one keeps the newest and says how many more.
  auto collected = audit::collect_trail(
      log, checked, ext == "csv" ? std::numeric_limits<std::size_t>::max() : audit::kMaxListed);
  // The log is read before the extension is judged, so a log that can't be read is reported even
  // when the target is "t.txt".
  if (!collected) return std::unexpected(unreadable_trail(collected.error()));
  const auto& entries = collected->entries;
  // The document is built whole in memory, and an unknown extension returns before the target is
  // touched.
  std::string document;
  if (ext == "csv")
    document = audit::csv(entries, offset);
  else if (ext == "pdf")
    document = audit::pdf(entries, checked, branding.value_or(quor_core::brand::Branding{}), offset,
                          quor_core::platform::now_unix(), collected->left_out);
  else
    return std::unexpected(std::string("The audit trail is saved as CSV or PDF."));
  // Written whole beside the target and renamed: a failed save leaves an earlier export as it was.
  if (auto written = quor_core::files::write_replacing(target, document); !written) {
    const auto& error = written.error();
    return std::unexpected(
        fmt::format("Couldn't save the audit trail: {}", error.kind() == quor_core::error::ErrorKind::Io
                                                             ? quor_core::error::plain_io(error.io_source())
                                                             : error.display()));
  }
  // Counts the entries in the document, not those left out or the CSV's heading row: of 20005
  // entries, a PDF answers 20000.
  return json_answer(entries.size());
}

}  // namespace quor_app::studio
