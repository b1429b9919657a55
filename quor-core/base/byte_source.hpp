// Positioned reads over an open file or over bytes in memory: what the parsers of file headers
// (PCM layouts, chunk and box walks, tag blocks, sniffing) read through. Over a file only what a
// parser asks for is read, so a walk over a recording of many gigabytes stays small; over memory
// the same walk runs on bytes a test or a fuzzer holds, with no file in between.
//
//   QUOR_TRY(auto file, bytes::Source::open(path));     // or bytes::Source::over(span)
//   std::array<std::byte, 12> head;
//   QUOR_TRY_VOID(file.read_at(0, head));
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/base/files.hpp"

namespace quor_core::bytes {

// A file opened read-only, or a view of bytes that outlive the source. Move-only.
class Source {
 public:
  // Opens the file. Errors: Io at the path.
  [[nodiscard]] static Result<Source> open(const std::filesystem::path& path);
  // Reads through `fd`, a file already opened for reading (as one checked to be a regular file
  // before anything waits on it) at `path`.
  [[nodiscard]] static Source adopt(files::Fd fd, std::filesystem::path path);
  // Reads `bytes`, which must outlive the source.
  [[nodiscard]] static Source over(std::span<const std::byte> bytes) noexcept;

  // The file's path; empty over memory, where the Io errors below carry no path.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // The length: the file's as its status says now, or the bytes' own. Errors: Io at the path.
  [[nodiscard]] Result<std::uint64_t> size() const;
  // Fills `out` from `offset` as far as the source allows: fewer bytes only at its end, none
  // from past it. Interrupted reads are retried. Errors: Io at the path (EINVAL for an offset
  // beyond what the system addresses).
  [[nodiscard]] Result<std::size_t> read_some_at(std::uint64_t offset, std::span<std::byte> out) const;
  // Exactly `out.size()` bytes. Errors: as `read_some_at`; Io "unexpected end of file" when the
  // source ends first.
  [[nodiscard]] Result<void> read_at(std::uint64_t offset, std::span<std::byte> out) const;
  // Exactly `length` bytes, in a new vector. Errors: as the other `read_at`.
  [[nodiscard]] Result<std::vector<std::byte>> read_at(std::uint64_t offset, std::size_t length) const;

 private:
  Source() = default;

  files::Fd fd_;  // closed over memory
  std::filesystem::path path_;
  std::span<const std::byte> memory_;
};

// The Io error of a read that met the end of `path` before it was done.
[[nodiscard]] QuorError unexpected_end(const std::filesystem::path& path);

}  // namespace quor_core::bytes
