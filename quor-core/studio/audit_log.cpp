#include "quor-core/studio/audit_log.hpp"

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::audit {

Result<void> record(const std::filesystem::path& log, const AuditEntry& entry) {
  const std::filesystem::path folder = log.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(error::io_error_at(folder, error::IoError::from_error_code(ec)));
  }
  AuditEntry copy = entry;
  copy.source = EntrySource::Log;
  // The log is UTF-8 text: a byte that isn't would make its whole line unreadable, and the entry lost.
  for (std::string* text : {&copy.folder, &copy.summary, &copy.by}) *text = text::lossy_utf8(*text);
  if (copy.output) *copy.output = text::lossy_utf8(*copy.output);
  for (std::string& line : copy.details) line = text::lossy_utf8(line);
  // One append, which starts on a line of its own after a last line cut short.
  return files::append_lines(log, to_line(copy));  // keeps the first 200 details
}

std::vector<AuditEntry> read_log_bytes(std::string_view bytes) {
  std::vector<AuditEntry> out;
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    // A torn or damaged line costs only itself, never the lines around it.
    // A blank line, Unicode white space included, reads as no entry below.
    if (!text::is_valid_utf8(line)) continue;
    for (AuditEntry& e : read_lines(line)) out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<AuditEntry>> read_log(const std::filesystem::path& log) {
  // A pipe or a device in the log's place reads as nothing at all, which would say nothing was done.
  std::error_code ec;
  const auto kind = std::filesystem::status(log, ec).type();
  if (!ec && kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::directory)
    return std::unexpected(error::io_error_at(log, error::IoError::from_errno(ESPIPE)));
  // Our own file in the data folder: read whole in one go, however long the log has grown.
  auto bytes = files::read_text(log, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) {
    const QuorError& e = bytes.error();
    // Nothing recorded yet: the first note makes the log.
    if (e.kind() == error::ErrorKind::Io && e.io_source().kind == error::IoKind::NotFound)
      return std::vector<AuditEntry>{};
    return std::unexpected(e);
  }
  return read_log_bytes(*bytes);
}

}  // namespace quor_core::audit
