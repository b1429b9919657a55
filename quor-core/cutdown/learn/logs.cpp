#include "quor-core/cutdown/learn/logs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "quor-core/base/files.hpp"

namespace quor_core::cutdown::logs {
namespace fs = std::filesystem;

namespace {

// Logs of a few thousand short lines; anything far larger is not one of ours.
constexpr std::uint64_t kLogCap = 64ull * 1024 * 1024;

// Holds an advisory lock on "<log>.lock" for the life of the object, so that another process
// writing the same log waits its turn. Without a lock file (a read-only folder) the write goes on
// and fails on its own.
class ProcessLock {
 public:
  explicit ProcessLock(const fs::path& log) {
    fs::path lock = log;
    lock += ".lock";
    fd_ = files::Fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd_) return;
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  ~ProcessLock() {
    if (fd_) ::flock(fd_.get(), LOCK_UN);
  }

 private:
  files::Fd fd_;
};

}  // namespace

std::vector<std::string> read_lines(const fs::path& log) {
  std::vector<std::string> out;
  auto bytes = files::read_text(log, kLogCap);
  if (!bytes) return out;
  const std::string_view text = *bytes;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
    from = end + 1;
  }
  return out;
}

Result<void> add(const fs::path& log, const std::vector<std::string>& lines, std::size_t cap,
                 const std::function<bool(std::string_view)>& reads) {
  if (lines.empty()) return {};
  const fs::path folder = log.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(QuorError::io(folder, error::IoError::from_error_code(ec)));

  const auto held = files::lock_target(log);
  const ProcessLock shared(log);

  std::vector<std::string> kept;
  for (auto& line : read_lines(log)) {
    if (reads(line)) kept.push_back(std::move(line));
  }
  if (kept.size() + lines.size() <= cap) {
    std::string text;
    for (const auto& line : lines) {
      text += line;
      text += '\n';
    }
    return files::append_lines(log, text);
  }
  for (const auto& line : lines) kept.push_back(line);
  const std::size_t drop = kept.size() > cap ? kept.size() - cap : 0;
  std::string text;
  for (std::size_t i = drop; i < kept.size(); ++i) {
    text += kept[i];
    text += '\n';
  }
  return files::write_replacing(log, text);
}

}  // namespace quor_core::cutdown::logs
