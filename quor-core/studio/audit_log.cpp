#include "quor-core/studio/audit_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::audit {

namespace {

// Whether the log's last byte is something other than a line feed. A log that can't be read here
// is left to the append, which reports its own failure.
bool ends_mid_line(const std::filesystem::path& log) {
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char last = '\n';
  ssize_t n = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    do {
      n = ::pread(fd, &last, 1, st.st_size - 1);
    } while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  return n == 1 && last != '\n';
}

}  // namespace

Result<void> record(const std::filesystem::path& log, const AuditEntry& entry) {
  const std::filesystem::path folder = log.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(error::io_error_at(folder, error::IoError::from_error_code(ec)));
  }
  AuditEntry copy = entry;
  copy.source = EntrySource::Log;
  std::string line = to_line(copy);  // keeps the first 200 details

  // A log whose last line was cut short (a crash or a full disk mid-write) would swallow this entry
  // into that line; starting on a line of its own keeps it readable.
  if (ends_mid_line(log)) line.insert(line.begin(), '\n');

  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(error::io_error_at(log, error::IoError::from_errno(errno)));
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return std::unexpected(error::io_error_at(log, error::IoError::from_errno(code)));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR)
    return std::unexpected(error::io_error_at(log, error::IoError::from_errno(errno)));
  return {};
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
