/*
 * Reads bytes at given offsets from an open file or from a block of memory through one interface.
 * Which of the two is decided by fd_ alone: without a descriptor, the memory span is used. That
 * span is only borrowed, so its bytes must outlive the Source. read_some_at does the reading and
 * reports a short count as success; the read_at forms build on it and make a short count an error.
 * Each read carries its own offset, so their order does not matter.
 */
#include "quor-core/base/byte_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace quor_core::bytes {

Result<Source> Source::open(const std::filesystem::path& path) {
  Source s;
  // Never waits: a named pipe or device opens at once, and its first positioned read fails.
  s.fd_ = files::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!s.fd_) return std::unexpected(error::io_error_at_errno(path));
  s.path_ = path;
  return s;
}

Source Source::adopt(files::Fd fd, std::filesystem::path path) {
  Source s;
  s.fd_ = std::move(fd);
  s.path_ = std::move(path);
  return s;
}

Source Source::over(std::span<const std::byte> bytes) noexcept {
  Source s;
  s.memory_ = bytes;
  return s;
}

Result<std::uint64_t> Source::size() const {
  if (!fd_) return memory_.size();
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::unexpected(error::io_error_at_errno(path_));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> Source::read_some_at(std::uint64_t offset, std::span<std::byte> out) const {
  if (!fd_) {
    // Checked first because the subtraction below is unsigned and would wrap.
    if (offset >= memory_.size()) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), memory_.size() - offset));
    // Empty spans may hold null, which memcpy does not allow even for no bytes.
    if (n > 0) std::memcpy(out.data(), memory_.data() + offset, n);
    return n;
  }
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // A larger offset would not fit off_t in the cast below.
  if (offset > kMaxOffset)
    return std::unexpected(error::io_error_at(path_, error::IoError::from_errno(EINVAL)));
  std::size_t done = 0;
  while (done < out.size()) {
    // One call may return fewer bytes than asked, so the loop goes on until out is full or 0 marks
    // the end. After EINTR, done is unchanged and the same range is asked for again.
    const ssize_t got =
        ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error::io_error_at_errno(path_));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Result<void> Source::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  QUOR_TRY(const std::size_t got, read_some_at(offset, out));
  if (got < out.size()) return std::unexpected(unexpected_end(path_));
  return {};
}

Result<std::vector<std::byte>> Source::read_at(std::uint64_t offset, std::size_t length) const {
  std::vector<std::byte> out(length);
  QUOR_TRY_VOID(read_at(offset, out));
  return out;
}

QuorError unexpected_end(const std::filesystem::path& path) {
  return error::io_error_at(path, error::IoError::made(error::IoKind::Other, "unexpected end of file"));
}

}  // namespace quor_core::bytes
