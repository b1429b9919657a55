// The one ZIP writer of the product: stored or deflated entries, ZIP64 fields where sizes or
// offsets need them (or on every entry when asked, so files of 4 GiB and more can follow), fixed
// MS-DOS dates and Unix modes. Writes to a seekable file through a small buffer and patches each
// local header once its entry is complete, so no data descriptors are needed.
//
//   QUOR_TRY(auto zip, zip::Writer::open(std::move(fd), path));
//   QUOR_TRY_VOID(zip.add_folder("Song/Spare/", {}));
//   QUOR_TRY_VOID(zip.start_file("Song/Bass.wav", {}));
//   QUOR_TRY_VOID(zip.write(bytes));
//   QUOR_TRY_VOID(zip.finish());     // central directory and end records, flushed (not synced)
//
// Errors: Io at the path given to `open` for every write that fails; Internal "couldn't write
// the zip: {}" for what the format cannot hold or a call out of order. After an error the
// writer is unusable and the file is incomplete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/base/files.hpp"

namespace quor_core::zip {

enum class Method : std::uint8_t { Stored, Deflated };

struct EntryOptions {
  Method method = Method::Stored;
  int level = 6;                    // deflate level 0-9
  std::uint32_t unix_mode = 0;      // 0: 0o100644 for files, 0o40755 for folders
  std::uint16_t dos_date = 0x0021;  // 1980-01-01
  std::uint16_t dos_time = 0;       // 00:00:00
  bool large_file = true;           // ZIP64 sizes in the local header whatever the size
};

class Writer {
 public:
  [[nodiscard]] static Result<Writer> open(files::Fd fd, std::filesystem::path path_for_errors);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  // A folder entry; a trailing "/" is added when missing.
  [[nodiscard]] Result<void> add_folder(std::string_view name, const EntryOptions& options);
  // Starts a file entry, ending the one before.
  [[nodiscard]] Result<void> start_file(std::string_view name, const EntryOptions& options);
  // Appends to the current file entry.
  [[nodiscard]] Result<void> write(std::span<const std::byte> bytes);
  // Ends the last entry and writes the central directory and end records; flushes the buffer.
  [[nodiscard]] Result<void> finish();

  // The open file (for a final sync by the caller) and the bytes written so far.
  [[nodiscard]] int fd() const noexcept;
  [[nodiscard]] std::uint64_t offset() const noexcept;

 private:
  struct State;
  explicit Writer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quor_core::zip
