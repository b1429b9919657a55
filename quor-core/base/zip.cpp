/*
 * Writes a ZIP archive to a seekable file in one forward pass, going back only to fill in the
 * local headers. Writer passes its calls on to State, where begin writes a header with placeholder
 * CRC and sizes, write adds data, and end_entry patches the real values in. Starting another entry
 * or finishing ends the open one first. State keeps a list of entries, from which finish builds
 * the central directory and end records. Offsets count flushed and buffered bytes together, and a
 * failure inside State marks the archive broken, which later begin, write and finish calls refuse.
 */
#include "quor-core/base/zip.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace quor_core::zip {
namespace {

constexpr std::size_t kBufferSize = 8192;
// Serves both as a limit and as the marker that sends a reader to the ZIP64 field, so a real value
// equal to it has to go into ZIP64 as well.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kVersionDeflateOrFolder = 20;
constexpr std::uint16_t kVersionStored = 10;
// The high byte names the host system, 3 for Unix, which tells readers that the external
// attributes carry a Unix mode.
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint16_t kUtf8Flag = 1 << 11;

// ZIP numbers are little-endian, so these helpers write the low byte first whatever the machine:
// 0x04034b50 comes out as 50 4B 03 04, which begins with "PK".
void put16(std::vector<std::byte>& out, std::uint16_t v) {
  out.push_back(std::byte(v & 0xFF));
  out.push_back(std::byte(v >> 8));
}
void put32(std::vector<std::byte>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::byte((v >> (8 * i)) & 0xFF));
}
void put64(std::vector<std::byte>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(std::byte((v >> (8 * i)) & 0xFF));
}
void put_text(std::vector<std::byte>& out, std::string_view s) {
  for (char c : s) out.push_back(std::byte(static_cast<unsigned char>(c)));
}

// Decides whether a name needs the UTF-8 flag. The name's encoding is not checked, so callers have
// to pass UTF-8.
bool ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

QuorError refused(std::string_view what) {
  return QuorError::internal(fmt::format("couldn't write the zip: {}", what));
}

}  // namespace

// One written entry as the central directory lists it; the writer's state holds them, so the type
// lives outside the anonymous namespace (a class with linkage whose members' types have none is
// what GCC warns about).
struct Entry {
  std::string name;
  Method method = Method::Stored;
  bool folder = false;
  // Set when the local header has a ZIP64 field. That is fixed before the data arrives, because
  // the header cannot grow afterwards.
  bool large = false;
  std::uint32_t mode = 0;
  std::uint16_t date = 0, time = 0;
  std::uint16_t version = kVersionStored;
  std::uint64_t header_offset = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
};

struct Writer::State {
  files::Fd fd;
  std::filesystem::path path;
  std::vector<std::byte> buffer;
  std::uint64_t flushed = 0;  // bytes already in the file
  std::vector<Entry> entries;
  bool open_entry = false;
  bool broken = false;
  bool finished = false;
  // Holds a value while a deflated entry is open. zlib keeps a pointer back to this struct, so it
  // must stay at one address; State lives on the heap, and moving a Writer leaves it in place.
  std::optional<z_stream> deflate;
  std::vector<std::byte> deflated;

  ~State() {
    // Frees the compressor when the writer is dropped in the middle of an entry or after an error.
    if (deflate) deflateEnd(&*deflate);
  }

  [[nodiscard]] std::uint64_t offset() const { return flushed + buffer.size(); }

  // Records the failure before handing it on, so a caller who ignores it cannot go on to finish
  // the archive.
  Result<void> fail(QuorError e) {
    broken = true;
    return std::unexpected(std::move(e));
  }

  Result<void> flush() {
    if (buffer.empty()) return {};
    if (auto r = files::write_all(fd, path, buffer); !r) return fail(r.error());
    flushed += buffer.size();
    buffer.clear();
    return {};
  }

  // Small pieces collect in the buffer and large ones bypass it. With 8000 bytes buffered, 300
  // more would pass 8192, so the 8000 are flushed and the 300 start a new buffer. The flush must
  // come before a direct write to keep the bytes in order.
  Result<void> emit(std::span<const std::byte> bytes) {
    if (buffer.size() + bytes.size() <= kBufferSize) {
      buffer.insert(buffer.end(), bytes.begin(), bytes.end());
      return {};
    }
    QUOR_TRY_VOID(flush());
    if (bytes.size() < kBufferSize) {
      buffer.assign(bytes.begin(), bytes.end());
      return {};
    }
    if (auto r = files::write_all(fd, path, bytes); !r) return fail(r.error());
    flushed += bytes.size();
    return {};
  }

  // Overwrites bytes already in the file. pwrite leaves the file position alone, so the next flush
  // carries on at the end. Short writes continue where they stopped, and a return of 0 is reported
  // as EIO because errno is not set for it.
  Result<void> patch(std::uint64_t at, std::span<const std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(error::io_error_at(path, error::IoError::from_errno(n < 0 ? errno : EIO)));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Result<void> begin(std::string name, bool folder, const EntryOptions& options) {
    if (broken || finished) return fail(refused("the archive is already closed"));
    // The previous entry must be complete before header_offset is taken below, since ending it can
    // still emit compressed bytes.
    QUOR_TRY_VOID(end_entry());
    if (name.empty()) return fail(refused("an entry has no name"));
    // The header stores the name's length in 16 bits.
    if (name.size() > 0xFFFF) return fail(refused("an entry's name is too long"));
    if (entries.size() >= 0xFFFFFFFFull) return fail(refused("too many entries"));
    Entry e;
    e.name = std::move(name);
    e.folder = folder;
    e.method = folder ? Method::Stored : options.method;
    e.large = options.large_file;
    e.mode = options.unix_mode != 0 ? options.unix_mode : folder ? 040755u : 0100644u;
    e.date = options.dos_date;
    e.time = options.dos_time;
    // The version a reader needs: 45 for ZIP64, 20 for folders or deflate, and 10 for plain stored
    // files.
    e.version = e.large                                    ? kVersionZip64
                : (folder || e.method == Method::Deflated) ? kVersionDeflateOrFolder
                                                           : kVersionStored;
    e.header_offset = offset();
    std::vector<std::byte> h;
    put32(h, 0x04034b50);
    put16(h, e.version);
    put16(h, ascii(e.name) ? 0 : kUtf8Flag);
    put16(h, e.method == Method::Deflated ? 8 : 0);
    put16(h, e.time);
    put16(h, e.date);
    put32(h, 0);  // CRC, patched when the entry ends
    // With ZIP64 both 32-bit sizes hold the marker and the real ones go into the extra field: 2
    // bytes of id, 2 of length and two 8-byte sizes, 20 in all. A folder's sizes stay at the zeros
    // written here, as there is no data to patch in.
    put32(h, e.large ? kMax32 : 0);
    put32(h, e.large ? kMax32 : 0);
    put16(h, static_cast<std::uint16_t>(e.name.size()));
    put16(h, e.large ? 20 : 0);
    put_text(h, e.name);
    if (e.large) {
      put16(h, 0x0001);
      put16(h, 16);
      put64(h, 0);
      put64(h, 0);
    }
    QUOR_TRY_VOID(emit(h));
    if (e.method == Method::Deflated) {
      deflate.emplace();
      // Zeroed allocator fields make zlib use its default allocation functions.
      std::memset(&*deflate, 0, sizeof(z_stream));
      // The negative window size asks for raw deflate without the zlib header and trailer, as ZIP
      // requires. Levels outside 0 to 9 are clamped, so -1 means no compression here and not
      // zlib's default level.
      if (deflateInit2(&*deflate, std::clamp(options.level, 0, 9), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
          Z_OK) {
        // Cleared so that the destructor does not call deflateEnd on a stream that was not set up.
        deflate.reset();
        return fail(refused("the compressor could not start"));
      }
    }
    entries.push_back(std::move(e));
    // Folders take no data, so a write straight after one is refused.
    open_entry = !folder;
    return {};
  }

  // Feeds one piece to the compressor and emits what comes out, adding it to the entry's
  // compressed size. A full output block means more may be waiting, so the loop goes on until
  // input is used up with room left over, or until Z_STREAM_END when finishing. Z_BUF_ERROR is not
  // treated as a failure, because it just means that a call had nothing left to do.
  Result<void> deflate_some(std::span<const std::byte> in, int flush_mode) {
    auto& z = *deflate;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::array<std::byte, 65536> out{};
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = ::deflate(&z, flush_mode);
      if (rc == Z_STREAM_ERROR) return fail(refused("the compressor failed"));
      const std::size_t produced = out.size() - z.avail_out;
      entries.back().compressed += produced;
      QUOR_TRY_VOID(emit(std::span(out.data(), produced)));
      if (flush_mode == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return {};
    }
  }

  Result<void> write(std::span<const std::byte> bytes) {
    if (broken || !open_entry) return fail(refused("no file entry is open"));
    Entry& e = entries.back();
    // The CRC and size cover the uncompressed bytes, for both methods.
    e.crc = static_cast<std::uint32_t>(
        crc32_z(e.crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    e.size += bytes.size();
    if (e.method == Method::Stored) {
      e.compressed += bytes.size();
      return emit(bytes);
    }
    // zlib takes at most 4 GiB - 1 per call.
    while (!bytes.empty()) {
      // Pieces of 1 GiB keep the length within avail_in: 2.5 GiB goes through as 1, 1 and 0.5.
      const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
      QUOR_TRY_VOID(deflate_some(bytes.first(n), Z_NO_FLUSH));
      bytes = bytes.subspan(n);
    }
    return {};
  }

  Result<void> end_entry() {
    if (!open_entry) return {};
    open_entry = false;
    Entry& e = entries.back();
    if (deflate) {
      // Z_FINISH brings out what the compressor still holds, so the compressed size is final only
      // after this.
      QUOR_TRY_VOID(deflate_some({}, Z_FINISH));
      deflateEnd(&*deflate);
      deflate.reset();
    }
    if (!e.large && (e.size >= kMax32 || e.compressed >= kMax32))
      return fail(refused(fmt::format("{} is too large for an entry without large-file mode", e.name)));
    // The header may still be in the buffer. Patching before a flush would be undone when the
    // buffer is written over the same bytes.
    QUOR_TRY_VOID(flush());
    std::vector<std::byte> crc;
    put32(crc, e.crc);
    // The CRC follows the signature (4 bytes) and five 16-bit fields, hence 14; the 32-bit sizes
    // come right after it at 18.
    QUOR_TRY_VOID(patch(e.header_offset + 14, crc));
    std::vector<std::byte> sizes;
    if (e.large) {
      // In the ZIP64 field the uncompressed size comes first, the reverse of the 32-bit pair
      // below. The position skips the 30 fixed bytes, the name, and the field's id and length: for
      // a 5-byte name that is 39.
      put64(sizes, e.size);
      put64(sizes, e.compressed);
      return patch(e.header_offset + 30 + e.name.size() + 4, sizes);
    }
    put32(sizes, static_cast<std::uint32_t>(e.compressed));
    put32(sizes, static_cast<std::uint32_t>(e.size));
    return patch(e.header_offset + 18, sizes);
  }

  Result<void> finish() {
    if (broken || finished) return fail(refused("the archive is already closed"));
    QUOR_TRY_VOID(end_entry());
    // Taken after end_entry, so the directory starts right behind the last entry's data.
    const std::uint64_t cd_offset = offset();
    for (const Entry& e : entries) {
      std::vector<std::byte> extra;
      // Here the ZIP64 field holds just the values that don't fit in 32 bits, in this fixed order.
      // A reader tells which ones are present by the markers in the main record, so these tests
      // must agree with the min calls below. A small entry with large set gets no such field but
      // keeps version 45.
      if (e.size >= kMax32) put64(extra, e.size);
      if (e.compressed >= kMax32) put64(extra, e.compressed);
      if (e.header_offset >= kMax32) put64(extra, e.header_offset);
      const bool zip64 = !extra.empty();
      const std::uint16_t version = zip64 ? kVersionZip64 : e.version;
      std::vector<std::byte> c;
      put32(c, 0x02014b50);
      put16(c, kMadeByUnix | version);
      put16(c, version);
      put16(c, ascii(e.name) ? 0 : kUtf8Flag);
      put16(c, e.method == Method::Deflated ? 8 : 0);
      put16(c, e.time);
      put16(c, e.date);
      put32(c, e.crc);
      put32(c, static_cast<std::uint32_t>(std::min<std::uint64_t>(e.compressed, kMax32)));
      put32(c, static_cast<std::uint32_t>(std::min<std::uint64_t>(e.size, kMax32)));
      put16(c, static_cast<std::uint16_t>(e.name.size()));
      put16(c, zip64 ? static_cast<std::uint16_t>(4 + extra.size()) : 0);
      put16(c, 0);  // comment
      put16(c, 0);  // disk
      put16(c, 0);  // internal attributes
      // The Unix mode fills the upper half and 0x10 is the MS-DOS directory bit: a folder with
      // mode 040755 gives 0x41ED0010.
      put32(c, (e.mode << 16) | (e.folder ? 0x10u : 0u));
      put32(c, static_cast<std::uint32_t>(std::min<std::uint64_t>(e.header_offset, kMax32)));
      put_text(c, e.name);
      if (zip64) {
        put16(c, 0x0001);
        put16(c, static_cast<std::uint16_t>(extra.size()));
        c.insert(c.end(), extra.begin(), extra.end());
      }
      QUOR_TRY_VOID(emit(c));
    }
    const std::uint64_t cd_size = offset() - cd_offset;
    const std::uint64_t count = entries.size();
    std::vector<std::byte> end;
    // One value too big for the classic end record is enough to add the ZIP64 end record and its
    // locator.
    if (count >= 0xFFFF || cd_size >= kMax32 || cd_offset >= kMax32) {
      const std::uint64_t zip64_end = offset();
      put32(end, 0x06064b50);
      // The record's length without its signature and this field: 56 - 12 = 44.
      put64(end, 44);
      put16(end, kMadeByUnix | kVersionZip64);
      put16(end, kVersionZip64);
      put32(end, 0);
      put32(end, 0);
      put64(end, count);
      put64(end, count);
      put64(end, cd_size);
      put64(end, cd_offset);
      put32(end, 0x07064b50);
      put32(end, 0);
      // The locator points back to the start of the ZIP64 end record, so that offset was taken
      // before anything was added to it.
      put64(end, zip64_end);
      put32(end, 1);
    }
    // Written for an empty archive too, where this 22-byte record is the whole file.
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_size, kMax32)));
    put32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_offset, kMax32)));
    put16(end, 0);
    QUOR_TRY_VOID(emit(end));
    QUOR_TRY_VOID(flush());
    // Set after the last flush has succeeded; a second finish is then refused.
    finished = true;
    return {};
  }
};

Result<Writer> Writer::open(files::Fd fd, std::filesystem::path path_for_errors) {
  auto state = std::make_unique<State>();
  state->fd = std::move(fd);
  state->path = std::move(path_for_errors);
  state->buffer.reserve(kBufferSize);
  // Recorded offsets count from byte 0, so writing has to start there. The seek also fails on a
  // pipe, which could not be patched later.
  if (::lseek(state->fd.get(), 0, SEEK_SET) < 0)
    return std::unexpected(error::io_error_at_errno(state->path));
  return Writer(std::move(state));
}

Writer::Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is a complete type that unique_ptr can delete. A moved-from Writer
// has no state, and its methods must not be called.
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<void> Writer::add_folder(std::string_view name, const EntryOptions& options) {
  std::string n(name);
  // An empty name becomes "/", so the check for a missing name in begin applies to files alone.
  if (n.empty() || n.back() != '/') n += '/';
  return state_->begin(std::move(n), true, options);
}

Result<void> Writer::start_file(std::string_view name, const EntryOptions& options) {
  return state_->begin(std::string(name), false, options);
}

Result<void> Writer::write(std::span<const std::byte> bytes) { return state_->write(bytes); }
Result<void> Writer::finish() { return state_->finish(); }
int Writer::fd() const noexcept { return state_->fd.get(); }
// Includes bytes still in the buffer, so it can be ahead of the file's size until finish.
std::uint64_t Writer::offset() const noexcept { return state_->offset(); }

}  // namespace quor_core::zip
