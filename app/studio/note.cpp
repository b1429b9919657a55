#include "app/studio/note.hpp"

#include <chrono>
#include <utility>

#include "quor-core/base/text.hpp"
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
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  audit::AuditEntry entry;
  entry.at_unix = secs < 0 ? 0 : static_cast<std::int64_t>(secs);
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

void note(const AppHandle& app, audit::Action action, const std::filesystem::path& folder,
          std::string summary, std::uint64_t files, const std::optional<std::filesystem::path>& output) {
  note_with(app, action, folder, std::move(summary), files, output, {});
}

void note_with(const AppHandle& app, audit::Action action, const std::filesystem::path& folder,
               std::string summary, std::uint64_t files, const std::optional<std::filesystem::path>& output,
               std::vector<std::string> details) {
  auto path = log_path(app);
  if (!path) return;
  // A failed append is neither reported nor retried: the command's own answer stands.
  (void)audit::record(*path,
                      make_entry(app, action, folder, std::move(summary), files, output, std::move(details)));
}

}  // namespace quor_app::studio
