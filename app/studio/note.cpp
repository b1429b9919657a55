/*
 * Appends entries to the studio's audit log and turns a failure to do so into a sentence instead
 * of an error. `note` is `note_with` without details; that one finds the log, builds the entry and
 * records it. The command then hands the resulting sentence to `with_note`, which puts it in an
 * object answer or prints it to the error output.
 */
#include "app/studio/note.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "quor-core/base/error.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/studio/audit_log.hpp"

namespace quor_app::studio {

namespace audit = quor_core::audit;

std::expected<std::filesystem::path, std::string> log_path(const AppHandle& app) {
  auto dir = data_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / audit::kLogName;
}

audit::AuditEntry make_entry(const AppHandle& app, audit::Action action, const std::filesystem::path& folder,
                             std::string summary, std::uint64_t files,
                             const std::optional<std::filesystem::path>& output,
                             std::vector<std::string> details) {
  audit::AuditEntry entry;
  entry.at_unix = quor_core::platform::now_unix();
  entry.action = action;
  entry.folder = quor_core::text::lossy_utf8(folder.native());
  entry.summary = std::move(summary);
  entry.files = files;
  if (output) entry.output = quor_core::text::lossy_utf8(output->native());
  entry.details = std::move(details);
  entry.by = app.by;
  entry.source = audit::EntrySource::Log;
  return entry;
}

Unrecorded note(const AppHandle& app, audit::Action action, const std::filesystem::path& folder,
                std::string summary, std::uint64_t files,
                const std::optional<std::filesystem::path>& output) {
  return note_with(app, action, folder, std::move(summary), files, output, {});
}

Unrecorded note_with(const AppHandle& app, audit::Action action, const std::filesystem::path& folder,
                     std::string summary, std::uint64_t files,
                     const std::optional<std::filesystem::path>& output, std::vector<std::string> details) {
  auto path = log_path(app);
  // Without a data folder there is no log to write to, so this returns before an entry is built.
  if (!path) return fmt::format("Zelv couldn't add this to its audit trail: {}", path.error());
  auto recorded = audit::record(
      *path, make_entry(app, action, folder, std::move(summary), files, output, std::move(details)));
  if (recorded) return std::nullopt;
  const quor_core::QuorError& e = recorded.error();
  // Only an I/O error is told by its path and cause; other kinds supply their own text.
  if (e.kind() == quor_core::error::ErrorKind::Io)
    return fmt::format("Zelv couldn't add this to its audit trail ({}): {}",
                       quor_core::error::path_text(e.path()), quor_core::error::plain_io(e.io_source()));
  return fmt::format("Zelv couldn't add this to its audit trail: {}", e.display());
}

Answer with_note(Answer answer, const Unrecorded& unrecorded) {
  // A failed command keeps its own error, and the missed note is dropped without being printed.
  if (!answer || !unrecorded) return answer;
  std::string& text = *answer;
  // The size test comes first because `front` and `back` must not be called on an empty string.
  // Only the outer characters are examined, so the closing brace has to be the very last one.
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') {
    fmt::print(stderr, "{}\n", *unrecorded);
    return answer;
  }
  // Written as JSON so that quotes in the sentence are escaped and can't end the string early.
  QUOR_TRY_ANSWER(auto sentence, json_answer(*unrecorded));
  // Goes in just before the closing brace. `{"a":1}` has 7 characters, so the key is inserted at 6
  // after a comma; `{}` has 2, so it goes in at 1 without one.
  text.insert(text.size() - 1, fmt::format(R"({}"auditNote":{})", text.size() > 2 ? "," : "", sentence));
  return answer;
}

}  // namespace quor_app::studio
