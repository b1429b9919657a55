#include "quor-core/review/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/byte_source.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::archive {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 8192;
constexpr std::uint64_t kRatioFloor = 104857600;  // 100 MiB
constexpr std::string_view kRecordName = ".zelv-gathered.json";

constexpr std::string_view kOutside = "its path points outside the archive";
constexpr std::string_view kLink = "it is a link, which Zelv never follows";
constexpr std::string_view kTooLarge = "it is larger than the per-file limit";
constexpr std::string_view kTwice = "a file with the same name was already extracted";
constexpr std::string_view kOwnRecord =
    "it is one of Zelv's own record files, which are never taken from an archive";
constexpr std::string_view kNotFound = "it isn't a file Zelv can find";
constexpr std::string_view kNotAudio = "it isn't an audio or MIDI file";
constexpr std::string_view kUnreadable = "it couldn't be read";
constexpr std::string_view kEncrypted = "it is locked with a password, which Zelv can't open";
constexpr std::string_view kUnknownMethod = "it is compressed in a way Zelv can't unpack";
constexpr std::string_view kFolderTaken = "a file was already extracted where its folder would go";
constexpr std::string_view kNameTooLong = "its name is too long for this computer's drive";

QuorError unsafe(std::string clause) { return QuorError::unsafe_archive(std::move(clause)); }

std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

std::string bomb(std::string_view name, std::uint64_t ratio) {
  return fmt::format("{} expands {}x, which looks like a zip bomb", name, ratio);
}
std::string whole_bomb(std::uint64_t ratio) {
  return fmt::format("its items together expand {}x, which looks like a zip bomb", ratio);
}

// Whether `written` bytes out of `packed` compressed ones is more expansion than allowed.
bool too_expanded(std::uint64_t written, std::uint64_t packed, std::uint64_t max_ratio) {
  return written > kRatioFloor && written / std::max<std::uint64_t>(packed, 1) > max_ratio;
}

// The archive's bytes as the ZIP library reads them. What is read for the entry being unpacked is
// noted: its ratio is measured against the compressed bytes really read (a declared compressed
// size may say anything), and an entry whose reads reach bytes an earlier entry used shares its
// data with it, which only a bomb does: such a read fails before anything is unpacked from it.
class TrackedFile {
 public:
  TrackedFile(const bytes::Source& source, std::uint64_t size) : source_(source), size_(size) {
    zip_error_init(&error_);
  }
  TrackedFile(const TrackedFile&) = delete;
  TrackedFile& operator=(const TrackedFile&) = delete;
  ~TrackedFile() { zip_error_fini(&error_); }

  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

  void begin_entry(zip_uint64_t index) {
    active_ = true;
    index_ = index;
    lo_ = UINT64_MAX;
    hi_ = 0;
  }
  // Keeps the bytes the entry read, so that no later entry may read them again.
  void end_entry() {
    if (active_ && hi_ > lo_) {
      used_.emplace(lo_, Span{hi_, index_});
      used_bytes_ += hi_ - lo_;
    }
    active_ = false;
  }
  // The compressed bytes read for the entry being unpacked, and for every entry so far.
  [[nodiscard]] std::uint64_t entry_bytes() const noexcept { return hi_ > lo_ ? hi_ - lo_ : 0; }
  [[nodiscard]] std::uint64_t all_bytes() const noexcept {
    return std::min(used_bytes_ + entry_bytes(), size_);
  }
  // The earlier entry whose bytes a read of the current one reached.
  [[nodiscard]] std::optional<zip_uint64_t> overlapped() const noexcept { return overlapped_; }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto& f = *static_cast<TrackedFile*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: f.pos_ = 0; return 0;
      case ZIP_SOURCE_READ: return f.read(static_cast<std::byte*>(data), len);
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &f.error_);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = f.size_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&f.error_, data, len);
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t to = zip_source_seek_compute_offset(f.pos_, f.size_, data, len, &f.error_);
        if (to < 0) return -1;
        f.pos_ = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(f.pos_);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
      case ZIP_SOURCE_ACCEPT_EMPTY: return 0;  // an empty file is no archive
      default: zip_error_set(&f.error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

 private:
  struct Span {
    std::uint64_t end;
    zip_uint64_t index;
  };

  zip_int64_t read(std::byte* data, zip_uint64_t len) {
    const std::uint64_t want = std::min<std::uint64_t>(len, pos_ < size_ ? size_ - pos_ : 0);
    if (want == 0) return 0;
    if (active_) {
      // The spans kept never overlap, so only the last one starting before this read's end can
      // reach into it.
      auto after = used_.lower_bound(pos_ + want);
      if (after != used_.begin() && std::prev(after)->second.end > pos_) {
        overlapped_ = std::prev(after)->second.index;
        zip_error_set(&error_, ZIP_ER_INCONS, 0);
        return -1;
      }
    }
    auto got = source_.read_some_at(pos_, std::span(data, static_cast<std::size_t>(want)));
    if (!got) {
      const auto& e = got.error();
      zip_error_set(&error_, ZIP_ER_READ, e.kind() == error::ErrorKind::Io ? e.io_source().os_code : EIO);
      return -1;
    }
    const std::uint64_t done = *got;
    if (active_ && done > 0) {
      lo_ = std::min(lo_, pos_);
      hi_ = std::max(hi_, pos_ + done);
    }
    pos_ += done;
    return static_cast<zip_int64_t>(done);
  }

  const bytes::Source& source_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  zip_error_t error_;
  std::map<std::uint64_t, Span> used_;  // by first byte
  std::uint64_t used_bytes_ = 0;
  bool active_ = false;
  zip_uint64_t index_ = 0;
  std::uint64_t lo_ = UINT64_MAX;
  std::uint64_t hi_ = 0;
  std::optional<zip_uint64_t> overlapped_;
};

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Splits a stored name at "/" (and "\", which Windows tools write), dropping empty parts.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (i > start) parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Files the program itself writes and later trusts: the build record, tidy recovery, the
// gathering record, the mix record, the records that let an organised copy or written metadata
// copies be taken back, and the older names of the build record and the tidy journal, which are
// still read. Each of them makes a later step move or remove files, or leave a folder out of a
// scan. An archive never gets to plant them.
bool own_record(const fs::path& relative) {
  // In any letter case: on a drive that ignores case, ".ZELV-TIDY.JSON" is the journal itself.
  const std::string last = text::to_lower(relative.filename().native());
  if (last == ".zelv-tidy.json" || last == ".quor-tidy.json" || last == ".zelv-gathered.json" ||
      last == ".zelv-mix.json" || last == "quor-build.json")
    return true;
  if (text::to_lower(relative.parent_path().filename().native()) != ".zelv") return false;
  return last == "build.json" || last == "samples.json" || last == "zelv audio metadata.json";
}

// The stored name as a relative path, split at "/" and at the "\" that Windows tools write (a
// "Stems\Bass.wav" lands in the folder "Stems"), with "." dropped and ".." resolved lexically;
// `enclosed_name` has made sure it never climbs out.
fs::path tidy(std::string_view stored) {
  std::vector<fs::path> parts;
  for (const auto& p : components(stored)) {
    if (p == ".") continue;
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  fs::path out;
  for (auto& p : parts) out /= p;
  return out;
}

std::string human(std::uint64_t bytes) { return build::human_bytes(bytes); }

Result<void> make_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(error::io_error_at(path, ec));
  return {};
}

std::uint64_t modified_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
}

std::string name_of(const fs::path& p) {
  const auto name = p.filename().native();
  return name.empty() ? text::lossy_utf8(p.native()) : text::lossy_utf8(name);
}

struct Extraction {
  zip_t* zip;
  TrackedFile& file;
  const fs::path& folder;
  const ZipLimits& limits;
  std::uint64_t room;  // bytes the drive can take, less the reserve; max when unknown
  Imported out;
};

// A file already extracted stands where this entry needs a folder ("d", then "d/x").
bool blocked_by_file(const QuorError& e) {
  if (e.kind() != error::ErrorKind::Io) return false;
  const int code = e.io_source().os_code;
  return code == ENOTDIR || code == EEXIST;
}

// The drive refuses the entry's name (a part over 255 bytes, or the whole path too long): that
// entry is left out, the rest of the archive still unpacks.
bool name_too_long(const QuorError& e) {
  return e.kind() == error::ErrorKind::Io && e.io_source().os_code == ENAMETOOLONG;
}

// Why an entry whose path couldn't be made is left out, or none when the failure ends the import.
std::optional<std::string_view> left_out_because(const QuorError& e, std::string_view when_blocked) {
  if (name_too_long(e)) return kNameTooLong;
  if (blocked_by_file(e)) return when_blocked;
  return std::nullopt;
}

std::string stored_name(zip_t* zip, zip_uint64_t index) {
  const char* name = zip_get_name(zip, index, 0);
  return name != nullptr ? text::lossy_utf8(name) : fmt::format("item {}", index);
}

// The unpacking of one entry failed: an overlap found by its reads is named as what it is.
QuorError read_failure(const Extraction& x, std::string_view stored, std::string why) {
  if (auto earlier = x.file.overlapped())
    return unsafe(fmt::format("{} reuses the data of {}, which looks like a zip bomb", stored,
                              stored_name(x.zip, *earlier)));
  return unsafe(fmt::format("{} couldn't be extracted ({})", stored, why));
}

Result<void> extract_entry(Extraction& x, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(x.zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
    return std::unexpected(unsafe(fmt::format("item {} is damaged ({})", index, zip_strerror(x.zip))));
  const std::string stored = st.name;
  if (is_clutter(stored)) return {};
  const auto enclosed = enclosed_name(stored);
  if (!enclosed) {
    x.out.skipped.push_back({text::lossy_utf8(stored), std::string(kOutside)});
    return {};
  }
  const fs::path relative = tidy(stored);
  const bool directory = !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
  auto skip = [&](std::string_view reason) {
    x.out.skipped.push_back({text::lossy_utf8(stored), std::string(reason)});
    return Result<void>{};
  };
  if (relative.empty()) return directory ? Result<void>{} : skip(kOutside);
  auto inside = files::contained_path(x.folder, relative);
  if (!inside) {
    if (auto why = left_out_because(inside.error(), kFolderTaken)) return skip(*why);
    if (inside.error().kind() == error::ErrorKind::Io) return std::unexpected(inside.error());
    return skip(kOutside);
  }
  if (directory) {
    auto made = make_folders(*inside);
    if (auto why = made ? std::nullopt : left_out_because(made.error(), kTwice)) return skip(*why);
    return made;
  }

  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(x.zip, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000)
    return skip(kLink);
  if (own_record(relative)) return skip(kOwnRecord);
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return skip(kEncrypted);
  if ((st.valid & ZIP_STAT_COMP_METHOD) && zip_compression_method_supported(st.comp_method, 0) == 0)
    return skip(kUnknownMethod);
  // The declared expansion was judged for every entry before unpacking began.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > x.limits.file_bytes) return skip(kTooLarge);

  if (auto made = make_folders(inside->parent_path()); !made) {
    if (auto why = left_out_because(made.error(), kFolderTaken)) return skip(*why);
    return made;
  }
  auto created = files::create_exclusive(*inside);
  if (!created) {
    if (created.error().kind() == error::ErrorKind::Io && created.error().io_source().os_code == EEXIST)
      return skip(kTwice);
    if (name_too_long(created.error())) return skip(kNameTooLong);
    return std::unexpected(created.error());
  }
  files::Fd out = std::move(*created);
  auto remove_partial = [&] {
    out = files::Fd();
    ::unlink(inside->c_str());
  };

  const std::uint64_t total_left =
      x.limits.total_bytes > x.out.bytes ? x.limits.total_bytes - x.out.bytes : 0;
  const std::uint64_t room_left = x.room > x.out.bytes ? x.room - x.out.bytes : 0;
  const std::uint64_t cap = std::min({x.limits.file_bytes, total_left, room_left});
  x.file.begin_entry(index);
  struct EndEntry {
    TrackedFile& file;
    ~EndEntry() { file.end_entry(); }
  } end_entry{x.file};
  std::unique_ptr<zip_file_t, FileCloser> entry(zip_fopen_index(x.zip, index, 0));
  if (!entry) {
    remove_partial();
    return std::unexpected(read_failure(x, stored, zip_strerror(x.zip)));
  }
  std::array<std::byte, kPiece> piece;
  std::uint64_t copied = 0;
  while (copied <= cap) {
    const std::uint64_t want = std::min<std::uint64_t>(kPiece, cap + 1 - copied);
    const zip_int64_t n = zip_fread(entry.get(), piece.data(), want);
    if (n < 0) {
      const std::string why = zip_file_strerror(entry.get());
      remove_partial();
      return std::unexpected(read_failure(x, stored, why));
    }
    if (n == 0) break;
    if (auto w = files::write_all(out, *inside, std::span(piece.data(), static_cast<std::size_t>(n))); !w) {
      remove_partial();
      return std::unexpected(not_extracted(stored, w.error().io_source()));
    }
    copied += static_cast<std::uint64_t>(n);
    // The declared sizes may lie: the ratio is judged again on the bytes really decompressed out
    // of the bytes really read, for this entry and for everything unpacked so far.
    const std::uint64_t read = std::max<std::uint64_t>(x.file.entry_bytes(), 1);
    if (too_expanded(copied, read, x.limits.max_ratio)) {
      remove_partial();
      return std::unexpected(unsafe(bomb(stored, copied / read)));
    }
    const std::uint64_t all_read = std::max<std::uint64_t>(x.file.all_bytes(), 1);
    if (too_expanded(x.out.bytes + copied, all_read, x.limits.max_ratio)) {
      remove_partial();
      return std::unexpected(unsafe(whole_bomb((x.out.bytes + copied) / all_read)));
    }
  }
  if (copied > cap) {
    remove_partial();
    if (cap == room_left && room_left < std::min(x.limits.file_bytes, total_left))
      return std::unexpected(
          QuorError::message(fmt::format("The drive ran out of room while unpacking the archive: it had {} "
                                         "free. Free some space, then try again.",
                                         human(x.room + kFreeSpaceReserve))));
    return std::unexpected(unsafe("it expands beyond the size limit"));
  }
  if (::close(out.release()) != 0) {
    ::unlink(inside->c_str());
    return std::unexpected(not_extracted(stored, error::IoError::from_errno(errno)));
  }
  x.out.files += 1;
  x.out.bytes += copied;
  return {};
}

}  // namespace

const json::Table& json_table(const Gathered*) {
  // clang-format off
  static const json::Record<Gathered> t = json::record<Gathered>("Gathered")
      .field<&Gathered::from>("from")
      .field<&Gathered::name>("name")
      .field<&Gathered::bytes>("bytes")
      .field<&Gathered::modified>("modified");
  // clang-format on
  return t;
}

bool is_clutter(std::string_view name) {
  const auto parts = components(name);
  if (std::ranges::any_of(parts, [](std::string_view p) { return p == "__MACOSX"; })) return true;
  if (parts.empty()) return false;
  const std::string_view last = parts.back();
  if (!text::is_valid_utf8(last)) return false;
  return (last.size() >= 2 && last.starts_with("._")) || last == ".DS_Store" || last == "Thumbs.db";
}

QuorError not_extracted(std::string_view name, const error::IoError& cause) {
  const std::string why = cause.os_code != 0
                              ? fmt::format("{} (os error {})", std::strerror(cause.os_code), cause.os_code)
                              : cause.message;
  return unsafe(fmt::format("{} couldn't be extracted ({})", name, why));
}

std::optional<fs::path> enclosed_name(std::string_view stored) {
  if (stored.find('\0') != std::string_view::npos) return std::nullopt;
  if (stored.starts_with('/') || stored.starts_with('\\')) return std::nullopt;
  if (stored.size() >= 2 && stored[1] == ':' &&
      ((stored[0] >= 'A' && stored[0] <= 'Z') || (stored[0] >= 'a' && stored[0] <= 'z')))
    return std::nullopt;
  long depth = 0;
  for (const auto part : components(stored)) {
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (part != ".") {
      ++depth;
    }
  }
  return fs::path(std::string(stored));
}

Result<fs::path> fresh_folder(const fs::path& parent, std::string_view wanted) {
  std::string safe;
  std::size_t pos = 0;
  while (pos < wanted.size()) {
    const char32_t c = text::next_code_point(wanted, pos);
    const bool plain = c == U' ' || c == U'-' || c == U'_' || c == U'.' || c == U'(' || c == U')';
    if (plain || text::is_alphanumeric(c))
      text::append_utf8(safe, c);
    else
      safe += '_';
  }
  std::string_view name = text::trim_white_space(safe);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  const std::string base = name.empty() ? std::string("Import") : std::string(name);
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(error::io_error_at(parent, ec));
  for (int n = 0; n <= 9999; ++n) {
    const fs::path candidate = parent / (n == 0 ? base : fmt::format("{} ({})", base, n));
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) return std::unexpected(error::io_error_at_errno(candidate));
  }
  return std::unexpected(QuorError::internal("could not find a free folder name"));
}

Result<Imported> extract_zip(const fs::path& zip, const fs::path& parent, const ZipLimits& limits) {
  // Not blocking: opening a named pipe for reading would wait for a writer forever.
  files::Fd fd(::open(zip.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(error::io_error_at_errno(zip));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(error::io_error_at_errno(zip));
  if (!S_ISREG(opened.st_mode))
    return std::unexpected(
        unsafe(fmt::format("it isn't a readable zip file ({})", zip_error_text(ZIP_ER_NOZIP))));
  return extract_zip(bytes::Source::adopt(std::move(fd), zip), parent, limits);
}

Result<Imported> extract_zip(const bytes::Source& zip, const fs::path& parent, const ZipLimits& limits) {
  QUOR_TRY(const std::uint64_t size, zip.size());
  TrackedFile file(zip, size);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&TrackedFile::callback, &file, &error);
  if (source == nullptr) {
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(unsafe(fmt::format("it isn't a readable zip file ({})", why)));
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(unsafe(fmt::format("it isn't a readable zip file ({})", why)));
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0)
    return std::unexpected(
        unsafe(fmt::format("it isn't a readable zip file ({})", zip_strerror(archive.get()))));
  const auto entries = static_cast<std::uint64_t>(count);
  if (entries > limits.max_entries)
    return std::unexpected(
        unsafe(fmt::format("it holds {} items, more than the limit of {}", entries, limits.max_entries)));

  // The declared sizes say what the archive means to write; the real bytes are bounded again
  // while copying, since a declaration may lie. No entry, and no set of entries, can hold more
  // compressed bytes than the archive: entries that all point at one stream are refused here.
  const std::uint64_t archive_bytes = std::max<std::uint64_t>(file.size(), 1);
  std::uint64_t declared = 0;
  std::uint64_t packed = 0;
  std::optional<std::string> first_bomb;
  for (zip_uint64_t i = 0; i < entries; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size > limits.file_bytes)
      continue;
    const std::uint64_t comp =
        std::clamp<std::uint64_t>((st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0, 1, archive_bytes);
    if (!first_bomb && too_expanded(st.size, comp, limits.max_ratio))
      first_bomb = bomb((st.valid & ZIP_STAT_NAME) ? st.name : fmt::format("item {}", i), st.size / comp);
    declared = declared > UINT64_MAX - st.size ? UINT64_MAX : declared + st.size;
    packed = std::min(packed + comp, archive_bytes);
  }
  std::uint64_t room = UINT64_MAX;
  if (auto free = files::free_space(parent); free) {
    room = *free > kFreeSpaceReserve ? *free - kFreeSpaceReserve : 0;
    if (declared > room)
      return std::unexpected(QuorError::message(
          fmt::format("Not enough space to unpack the archive: it needs about {}, and the "
                      "drive has {} free. Nothing was unpacked.",
                      human(std::max(declared, declared + kFreeSpaceReserve)), human(*free))));
  }
  if (first_bomb) return std::unexpected(unsafe(std::move(*first_bomb)));
  packed = std::max<std::uint64_t>(packed, 1);
  if (too_expanded(declared, packed, limits.max_ratio))
    return std::unexpected(unsafe(whole_bomb(declared / packed)));

  const std::string file_name = zip.path().filename().native();
  std::string wanted = "Import";
  if (!file_name.empty() && text::is_valid_utf8(file_name)) {
    const auto dot = file_name.rfind('.');
    wanted = dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  }
  QUOR_TRY(const fs::path folder, fresh_folder(parent, wanted));
  Extraction x{archive.get(), file, folder, limits, room, {}};
  x.out.folder = folder;
  for (zip_uint64_t i = 0; i < entries; ++i) {
    if (auto r = extract_entry(x, i); !r) {
      (void)files::remove_no_follow(folder);
      return std::unexpected(r.error());
    }
  }
  return std::move(x.out);
}

Result<Imported> gather_files(const std::vector<std::string>& paths, const fs::path& parent) {
  struct Accepted {
    fs::path path;
    std::uint64_t size;
    std::uint64_t modified;
  };
  Imported out;
  std::vector<Accepted> accepted;
  for (const auto& text_path : paths) {
    const fs::path path(text_path);
    const std::string name = name_of(path);
    if (is_clutter(name)) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      out.skipped.push_back({name, std::string(kNotFound)});
      continue;
    }
    const auto kind = sniff::sniff_path(path);
    if (!kind || *kind == model::Container::Zip || *kind == model::Container::Unknown) {
      out.skipped.push_back({name, std::string(kNotAudio)});
      continue;
    }
    if (std::ranges::any_of(accepted, [&](const Accepted& a) { return a.path.compare(path) == 0; })) continue;
    if (::stat(path.c_str(), &st) != 0) {
      out.skipped.push_back({name, std::string(kUnreadable)});
      continue;
    }
    accepted.push_back({path, static_cast<std::uint64_t>(st.st_size), modified_seconds(st)});
  }
  // Files chosen by the user that are none of them audio are the user's to hear about, with why,
  // not a fault of the program's.
  if (accepted.empty()) {
    std::string why;
    for (std::size_t i = 0; i < out.skipped.size() && i < 3; ++i)
      why += fmt::format("{}{}: {}", i == 0 ? " (" : "; ", out.skipped[i].name, out.skipped[i].reason);
    if (out.skipped.size() > 3) why += fmt::format("; and {} more", out.skipped.size() - 3);
    if (!why.empty()) why += ")";
    return std::unexpected(
        QuorError::message(fmt::format("None of those is an audio file Zelv can read{}.", why)));
  }
  std::ranges::stable_sort(accepted,
                           [](const Accepted& a, const Accepted& b) { return a.path.compare(b.path) < 0; });
  std::uint64_t total = 0;
  for (const auto& a : accepted) total += a.size;

  // The same files chosen again, unchanged, reuse the folder made for them.
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const auto bytes = files::read_text(it->path() / kRecordName, files::kForeignFileCap);
    if (!bytes) continue;
    const std::string_view body = *bytes;
    const auto record = json::read_text<std::vector<Gathered>>(body);
    if (!record || record->size() != accepted.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < accepted.size() && same; ++i) {
      const Gathered& g = (*record)[i];
      struct stat copy {};
      same = g.from.compare(accepted[i].path) == 0 && g.bytes == accepted[i].size &&
             g.modified == accepted[i].modified && fs::path(g.name).filename() == fs::path(g.name) &&
             ::stat((it->path() / g.name).c_str(), &copy) == 0 && S_ISREG(copy.st_mode);
    }
    if (same) {
      out.folder = it->path();
      out.files = accepted.size();
      out.bytes = total;
      return out;
    }
  }

  const fs::path first_folder = accepted.front().path.parent_path();
  const std::string holder = first_folder.filename().empty() ? "Chosen files" : name_of(first_folder);
  QUOR_TRY(
      const fs::path folder,
      fresh_folder(parent, fmt::format("{} ({})", holder, text::count(accepted.size(), "file", "files"))));
  auto fail = [&](QuorError e) {
    (void)files::remove_no_follow(folder);
    return std::unexpected(std::move(e));
  };
  std::vector<Gathered> record;
  for (const auto& a : accepted) {
    const std::string own = a.path.filename().empty() ? std::string("Audio") : name_of(a.path);
    const auto dot = own.rfind('.');
    const bool has_ext = dot != std::string::npos && dot != 0;
    const std::string stem = has_ext ? own.substr(0, dot) : own;
    const std::string ext = has_ext ? own.substr(dot) : std::string();
    std::string copy_name = own;
    struct stat st {};
    for (std::uint64_t n = 2; ::lstat((folder / copy_name).c_str(), &st) == 0; ++n)
      copy_name = fmt::format("{} ({}){}", stem, n, ext);
    std::error_code copy_error;
    fs::copy_file(a.path, folder / copy_name, fs::copy_options::none, copy_error);
    if (copy_error) return fail(error::io_error_at(a.path, copy_error));
    record.push_back({a.path, copy_name, a.size, a.modified});
    out.files += 1;
    out.bytes += a.size;
  }
  const auto text = json::write(record, json::Layout::Pretty);
  if (!text)
    return fail(error::io_error_at(folder, error::IoError::made(error::IoKind::Other, text.error().message)));
  if (auto w = files::write_new(folder / kRecordName, std::as_bytes(std::span(text->data(), text->size())));
      !w)
    return fail(error::io_error_at(folder, w.error().io_source()));
  out.folder = folder;
  return out;
}

}  // namespace quor_core::archive
