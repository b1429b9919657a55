/*
 * Maps metadata fields to their labels and tag keys, and supplies the buffered reading, writing
 * and copying with which a tagged copy of an audio file is made. A caller passes a Tagging
 * function to one of the entry points near the end; each opens a Reader on the source and pairs it
 * with a sink that decides where the result goes: a new file, an open descriptor, memory, a
 * recorded layout or nowhere. The function reads the source and then asks the sink for an
 * unchanged copy or for a body to be run with a Writer. The copy helpers move audio from Reader to
 * Writer, or note only its range when the Writer is recording. For a destination path the work is
 * done in a temporary file, which is renamed into place once all of it has been written.
 */
#include "quor-core/metadata/tags.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::metadata {

// The pointer is not used; its type alone selects this overload. The table is built on the first
// call and shared after that.
const json::Enum& json_enum(const TagFormat*) {
  static const json::Enum e("TagFormat", {"wav", "aiff", "mp3", "flac", "oggVorbis", "mp4"});
  return e;
}

namespace {

constexpr std::size_t kBuffer = 8192;
// A reader that keeps reading on from where its buffer ended doubles the buffer each time, up to
// this, so that a file streamed through small reads (Ogg pages) takes few system calls while a
// reader of a few header bytes still reads little.
constexpr std::size_t kMaxBuffer = std::size_t{64} << 10;
// A writer of a file gathers this much before it writes.
constexpr std::size_t kWriteBuffer = std::size_t{64} << 10;

// The aliases refer to an array that this struct doesn't own. It lasts as long as the table
// because the entries are written in place there; an entry built elsewhere and copied in would be
// left pointing at an array that has gone.
struct FieldNames {
  std::string_view label;
  std::string_view key;
  std::initializer_list<std::string_view> aliases;
};

const FieldNames& names(Field field) {
  // Indexed by the numeric value of Field, so the rows must keep the order of its enumerators.
  // Keys and aliases must be in upper case, as field_for_key compares them with upper-cased input.
  static const FieldNames table[kFieldCount] = {
      {"Title", "TITLE", {}},
      {"Artist", "ARTIST", {}},
      {"Album", "ALBUM", {}},
      {"Composers", "ZELV_COMPOSERS", {"COMPOSER"}},
      {"Publishers", "ZELV_PUBLISHERS", {"PUBLISHER", "LABEL", "ORGANIZATION"}},
      {"ISRC", "ISRC", {}},
      {"ISWC", "ISWC", {}},
      {"PRO", "PRO", {}},
      {"Catalogue number",
       "CATALOGNUMBER",
       {"CATALOG #", "CATALOG NUMBER", "CATALOGUENUMBER", "CATALOGUE NUMBER"}},
      {"Description", "DESCRIPTION", {"NOTE", "COMMENT", "COMMENTS"}},
      {"BPM", "BPM", {"TEMPO"}},
      {"Key", "INITIALKEY", {"KEY", "TKEY"}},
      {"Genre", "GENRE", {}},
      {"Mood", "MOOD", {}},
      {"Instrumentation", "INSTRUMENTATION", {}},
      {"Version type", "VERSIONTYPE", {"VERSION", "VERSION TYPE"}},
      {"Explicit", "ITUNESADVISORY", {"EXPLICIT"}},
      {"Vocals", "VOCALS", {}},
      {"Tempo feel", "TEMPOFEEL", {"TEMPO FEEL", "TEMPO_FEEL"}},
      {"Keywords", "KEYWORDS", {}},
  };
  return table[static_cast<std::size_t>(field)];
}

// Removes NULs from both ends only; one in the middle of the text stays.
std::string_view trim_nul(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

}  // namespace

TagMap only(const TagMap& meta, const FieldSet& fields) {
  TagMap out;
  for (const auto& [f, v] : meta)
    if (has(fields, f)) out.emplace(f, v);
  return out;
}

std::string_view label(Field field) noexcept { return names(field).label; }
std::string_view key(Field field) noexcept { return names(field).key; }
bool is_list_field(Field field) noexcept {
  return field == Field::Genre || field == Field::Mood || field == Field::Instrumentation ||
         field == Field::Keywords;
}

// Ignores surrounding white space and case: " comment " becomes "COMMENT", which no field has as
// its key, and is then found among the aliases of Description.
std::optional<Field> field_for_key(std::string_view raw) {
  const std::string upper = text::to_upper(text::trim_white_space(raw));
  // The keys of all fields are tried before any alias, so an alias can't take a name that is
  // another field's own key.
  for (Field f : kAllFields)
    if (names(f).key == upper) return f;
  for (Field f : kAllFields)
    for (auto alias : names(f).aliases)
      if (alias == upper) return f;
  return std::nullopt;
}

// The first usable value for a field wins. One that is empty after trimming is not stored, so a
// later one can still fill the field.
void insert_first(TagMap& meta, Field field, std::string value) {
  if (meta.contains(field)) return;
  // White space is trimmed again after the NULs because removing them can uncover more: "Rain", a
  // space and a NUL end up as "Rain". The view points into value, hence the copy when it is
  // stored.
  std::string_view v = text::trim_white_space(trim_nul(text::trim_white_space(value)));
  if (v.empty()) return;
  meta.emplace(field, std::string(v));
}

// --- Reader -----------------------------------------------------------------------------------

Reader::Reader(bytes::Source source) : source_(std::move(source)), buffer_(kBuffer) {}

Result<Reader> Reader::open(const std::filesystem::path& path) {
  QUOR_TRY(auto source, bytes::Source::open(path));
  return Reader(std::move(source));
}

Reader Reader::over(std::span<const std::byte> bytes) { return Reader(bytes::Source::over(bytes)); }

Result<std::uint64_t> Reader::size() const { return source_.size(); }

// Fills out from the buffer and then from the source, and returns fewer bytes than asked only when
// the source ends. The buffer holds the end_ bytes that stop at offset pos_, and next_ marks the
// first one not yet handed out, so the caller's own position is pos_ less the unread end_ - next_
// bytes.
Result<std::size_t> Reader::read(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (next_ < end_) {
      const std::size_t n = std::min(out.size() - done, end_ - next_);
      std::memcpy(out.data() + done, buffer_.data() + next_, n);
      next_ += n;
      done += n;
      continue;
    }
    // Large reads skip the buffer.
    if (end_ > 0 && buffer_.size() < kMaxBuffer) buffer_.resize(buffer_.size() * 2);
    // With an 8,192-byte buffer, a remaining 20,000 bytes are read straight into out, while a
    // remaining 100 cause the whole buffer to be filled. The choice must follow the resize above,
    // which can move the buffer's storage. Nothing unread is overwritten, as this point is reached
    // only once the buffer is used up.
    std::byte* dst = out.size() - done >= buffer_.size() ? out.data() + done : buffer_.data();
    const std::size_t want = dst == buffer_.data() ? buffer_.size() : out.size() - done;
    QUOR_TRY(const std::size_t got, source_.read_some_at(pos_, std::span(dst, want)));
    if (got == 0) break;
    // The tap gets each byte once and in file order, even if the reader goes back. With tapped_ at
    // 8,192, a read of 8,192 bytes from 4,096 passes on only its second half and moves tapped_ to
    // 12,288. A read that starts beyond tapped_ would leave a gap, so nothing of it is passed on.
    if (tap_ && pos_ <= tapped_ && tapped_ < pos_ + got) {
      const auto skip = static_cast<std::size_t>(tapped_ - pos_);
      tap_->update(std::span<const std::byte>(dst + skip, got - skip));
      tapped_ = pos_ + got;
    }
    pos_ += got;
    if (dst == buffer_.data()) {
      next_ = 0;
      end_ = got;
    } else {
      // The buffer no longer holds the bytes just before the position.
      next_ = end_ = 0;
      done += got;
    }
  }
  return done;
}

// Turns a short read into an error. The bytes that were there have been consumed by then, so a
// caller that wants to try something else must seek back.
Result<void> Reader::read_exact(std::span<std::byte> out) {
  QUOR_TRY(auto n, read(out));
  if (n < out.size()) return std::unexpected(bytes::unexpected_end(path()));
  return {};
}

Result<void> Reader::seek(std::uint64_t offset) {
  // Within what the buffer holds the bytes are kept; reading on further ahead keeps the buffer's
  // size, and going back starts over small.
  if (offset >= pos_ - end_ && offset <= pos_) {
    // With 8,192 bytes buffered from the start of the file, a seek to 100 only sets next_ to 100.
    // An offset equal to pos_ is allowed too and leaves the buffer used up.
    next_ = static_cast<std::size_t>(offset - (pos_ - end_));
    return {};
  }
  if (offset < pos_ && buffer_.size() > kBuffer) buffer_.assign(kBuffer, std::byte{});
  pos_ = offset;
  // An end_ of 0 also tells the next read not to double the buffer, since that read doesn't carry
  // on from buffered bytes. The offset isn't compared with the file's size here.
  next_ = end_ = 0;
  return {};
}

// Goes past the buffer and the tap and leaves the position alone, so it can be used in the middle
// of sequential reading.
Result<std::vector<std::byte>> Reader::read_at(std::uint64_t offset, std::size_t length) const {
  return source_.read_at(offset, length);
}

// --- Writer -----------------------------------------------------------------------------------

Writer::Writer(files::Fd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {
  buffer_.reserve(fd_ ? kWriteBuffer : kBuffer);
}

Writer Writer::in_memory() {
  Writer w(files::Fd{}, {});
  w.in_memory_ = true;
  return w;
}

// Keeps a pointer to the layout, which must therefore outlive the writer.
Writer Writer::recording(CopyLayout& layout) {
  Writer w(files::Fd{}, {});
  w.layout_ = &layout;
  return w;
}

// Notes a range of the source in place of copying it. Call it only on a recording writer, as
// layout_ is used without a check.
Result<void> Writer::record_copy(Reader& source, std::uint64_t length) {
  const std::uint64_t from = source.position();
  QUOR_TRY(const std::uint64_t size, source.size());
  // Compared by subtraction because from + length could wrap round. With a size of 100, a position
  // of 40 and a length of 70, only 60 bytes are left and the copy is refused.
  if (from > size || size - from < length) return std::unexpected(internal::ended_early());
  layout_->pieces.push_back({layout_->size, length, from, {}});
  layout_->size += length;
  // Leaves the source where a real copy would have left it, so the code that follows reads on from
  // the same place in both cases.
  return source.seek(from + length);
}

std::vector<std::byte> Writer::take() {
  if (!in_memory_) return {};
  return std::exchange(buffer_, {});
}

namespace {
// write() may take only part of the data, so the loop goes on from where it stopped; a call
// interrupted by a signal is simply repeated.
Result<void> write_fd(int fd, const std::filesystem::path& path, const std::byte* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error::io_error_at_errno(path));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}
}  // namespace

Result<void> Writer::write(std::span<const std::byte> bytes) {
  if (layout_) {
    if (bytes.empty()) return {};
    auto& pieces = layout_->pieces;
    // Bytes written one after another share a piece; a new one starts only at the beginning or
    // after a copied range. Writes of 4 and then 10 bytes make one piece of 14.
    if (pieces.empty() || pieces.back().from) pieces.push_back({layout_->size, 0, std::nullopt, {}});
    auto& piece = pieces.back();
    piece.bytes.insert(piece.bytes.end(), bytes.begin(), bytes.end());
    piece.length += bytes.size();
    layout_->size += bytes.size();
    // Counts only the bytes held in the layout itself. Copied ranges cost no memory and don't
    // count towards the limit.
    recorded_ += bytes.size();
    if (recorded_ > kMaxRecorded)
      return std::unexpected(QuorError::message("The tagged copy rewrites too much to be recorded."));
    return {};
  }
  // In memory the buffer is the result and may grow without this limit. For a file, 60,000 bytes
  // held and 6,000 more would pass 65,536, so the 60,000 are flushed first and the 6,000 start the
  // next batch.
  if (in_memory_ || buffer_.size() + bytes.size() <= kWriteBuffer) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  QUOR_TRY_VOID(flush());
  // The flush above must come first, or these bytes would land in the file ahead of earlier ones.
  if (bytes.size() >= kWriteBuffer) return write_fd(fd_.get(), path_, bytes.data(), bytes.size());
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<void> Writer::write(std::string_view bytes) { return write(internal::as_bytes(bytes)); }

// Must be called after the last write to a file, as the sinks do, because up to 64 KiB may still
// be waiting. The buffer is emptied on failure too, so a second call doesn't write the same bytes
// again.
Result<void> Writer::flush() {
  if (layout_ || in_memory_ || buffer_.empty()) return {};
  auto r = write_fd(fd_.get(), path_, buffer_.data(), buffer_.size());
  buffer_.clear();
  return r;
}

// --- Copies -----------------------------------------------------------------------------------

namespace {
// A failed read names the file being copied from. A failed write keeps the writer's own path:
// a full drive is the copy's problem, and naming the source would send the user to the wrong
// file and the wrong drive.
QuorError renamed(const QuorError& e, const std::filesystem::path& path) {
  if (e.kind() == error::ErrorKind::Io) return error::io_error_at(path, e.io_source());
  return e;
}

// The piece a copy moves at a time: large, so that copying the audio of a long file takes few
// reads and writes. One per thread, kept between copies.
std::span<std::byte> copy_piece() {
  // Copies on the same thread share this memory, so its contents hold only until the next copy
  // there.
  thread_local std::vector<std::byte> piece(std::size_t{1} << 20);
  return piece;
}

}  // namespace

// Copies from the reader's position to the end of the source and returns the number of bytes.
Result<std::uint64_t> copy_rest(Reader& reader, Writer& writer, const std::filesystem::path& path) {
  if (writer.is_recording()) {
    auto size = reader.size();
    if (!size) return std::unexpected(renamed(size.error(), path));
    // A position beyond the end counts as nothing left; a plain subtraction would wrap to a huge
    // length.
    const std::uint64_t rest = *size - std::min(*size, reader.position());
    QUOR_TRY_VOID(writer.record_copy(reader, rest));
    return rest;
  }
  const auto piece = copy_piece();
  std::uint64_t total = 0;
  while (true) {
    auto n = reader.read(piece);
    if (!n) return std::unexpected(renamed(n.error(), path));
    if (*n == 0) return total;
    QUOR_TRY_VOID(writer.write(std::span(piece.data(), *n)));
    total += *n;
  }
}

Result<std::uint64_t> copy_exact(Reader& reader, Writer& writer, std::uint64_t n,
                                 const std::filesystem::path& path) {
  if (writer.is_recording()) {
    QUOR_TRY_VOID(writer.record_copy(reader, n));
    return n;
  }
  const auto piece = copy_piece();
  std::uint64_t total = 0;
  while (total < n) {
    // For 2,500,000 bytes this asks for 1,048,576 twice and then for 402,848, so nothing after the
    // range is consumed.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), n - total));
    auto got = reader.read(piece.first(want));
    if (!got) return std::unexpected(renamed(got.error(), path));
    if (*got > 0) {
      QUOR_TRY_VOID(writer.write(std::span(piece.data(), *got)));
      total += *got;
    }
    // Reader::read comes back short only at the end of the source, so this means that the range is
    // incomplete. What was there has already been passed to the writer, and the caller must
    // discard the output.
    if (*got < want) return std::unexpected(internal::ended_early());
  }
  return total;
}

// --- Tagged copies ----------------------------------------------------------------------------

Result<void> write_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                        std::string_view same_file_text, const std::function<Result<void>(Writer&)>& body) {
  // Compared as files, not as spellings: a destination reached through a link or ".." that is the
  // source would otherwise be replaced while the source is still being read.
  if (internal::same_file(source, destination))
    return std::unexpected(QuorError::message(std::string(same_file_text)));
  // Renaming over a file needs only the folder's permission, so a read-only file would be
  // replaced, and made writable, without its owner's say.
  struct stat st {};
  // A destination that stat can't find is taken as new and skips these checks. Links are followed,
  // so it is the file behind a link that is judged.
  if (::stat(destination.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return std::unexpected(QuorError::message(
          fmt::format("{} is already there and isn't a file, so Zelv won't put the tagged copy in its place. "
                      "Choose another name.",
                      error::path_text(destination))));
    // Both tests are needed: access() grants root a write even when no write bit is set, and a
    // write bit may belong to someone other than this user.
    if ((st.st_mode & 0222) == 0 || ::access(destination.c_str(), W_OK) != 0)
      return std::unexpected(QuorError::message(fmt::format(
          "{} is read-only, so Zelv won't replace it with the tagged copy. Choose another name, or "
          "make the file writable first.",
          error::path_text(destination))));
  }

  // The temporary is made beside the destination because a rename can't cross file systems.
  QUOR_TRY(files::Temporary created, files::create_beside(destination));
  const std::filesystem::path temp = std::move(created.path);
  files::Fd fd = std::move(created.fd);

  // The writer is given the destination's path, so that an error names the file the user chose and
  // not the temporary.
  Writer writer(std::move(fd), destination);
  // Each step runs only if the one before it succeeded. The flush must precede the rename, or a
  // file lacking its last bytes could replace the old one.
  auto result = body(writer);
  if (result) result = writer.flush();
  if (result && std::rename(temp.c_str(), destination.c_str()) != 0)
    result = std::unexpected(error::io_error_at_errno(destination));
  // The removal's own error is dropped so that the caller gets the first failure.
  if (!result) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  }
  return result;
}

Result<void> copy_unchanged(const std::filesystem::path& source, const std::filesystem::path& destination,
                            std::string_view same_file_text) {
  // Tested before the source is opened, although write_copy tests it again: copying a file onto
  // itself is then refused with the given text even if the file can't be read.
  if (internal::same_file(source, destination))
    return std::unexpected(QuorError::message(std::string(same_file_text)));
  QUOR_TRY(auto reader, Reader::open(source));
  return write_copy(source, destination, same_file_text, [&](Writer& out) -> Result<void> {
    QUOR_TRY(auto copied, copy_rest(reader, out, source));
    (void)copied;
    return {};
  });
}

namespace {

// The tagged copy at a destination file.
class FileSink final : public CopySink {
 public:
  FileSink(const std::filesystem::path& source, const std::filesystem::path& destination,
           std::string_view same_file_text)
      : source_(source), destination_(destination), same_file_text_(same_file_text) {}
  Result<void> unchanged() override { return copy_unchanged(source_, destination_, same_file_text_); }
  Result<void> write(const std::function<Result<void>(Writer&)>& body) override {
    return write_copy(source_, destination_, same_file_text_, body);
  }

 private:
  // The paths are held by reference and the text as a view, so the sink must not outlive the
  // arguments it was made from.
  const std::filesystem::path& source_;
  const std::filesystem::path& destination_;
  std::string_view same_file_text_;
};

// The tagged copy in memory.
class MemorySink final : public CopySink {
 public:
  explicit MemorySink(std::span<const std::byte> source) : source_(source) {}
  Result<void> unchanged() override {
    bytes_.assign(source_.begin(), source_.end());
    return {};
  }
  Result<void> write(const std::function<Result<void>(Writer&)>& body) override {
    Writer out = Writer::in_memory();
    QUOR_TRY_VOID(body(out));
    // Reached only when the body succeeded, so a failed one leaves no partial result here.
    bytes_ = out.take();
    return {};
  }
  [[nodiscard]] std::vector<std::byte> take() { return std::move(bytes_); }

 private:
  std::span<const std::byte> source_;
  std::vector<std::byte> bytes_;
};

// The copy's layout, noted and not written.
class RecordingSink final : public CopySink {
 public:
  explicit RecordingSink(CopyLayout& layout) : layout_(layout) {}
  Result<void> unchanged() override {
    // No pieces are recorded in this case: whoever uses the layout must look at this flag before
    // taking an empty list as an empty copy.
    layout_.unchanged = true;
    return {};
  }
  Result<void> write(const std::function<Result<void>(Writer&)>& body) override {
    Writer out = Writer::recording(layout_);
    return body(out);
  }

 private:
  CopyLayout& layout_;
};

// The tagged copy into a file already open for writing.
class OpenFileSink final : public CopySink {
 public:
  OpenFileSink(Reader& source, files::Fd fd, const std::filesystem::path& path)
      : source_(source), out_(std::move(fd), path) {}
  Result<void> unchanged() override {
    // The tagging function has been reading from this same reader, so it must go back to the start
    // or the copy would lack its beginning.
    QUOR_TRY_VOID(source_.seek(0));
    QUOR_TRY(auto copied, copy_rest(source_, out_, source_.path()));
    (void)copied;
    return out_.flush();
  }
  Result<void> write(const std::function<Result<void>(Writer&)>& body) override {
    // Writes straight into the open file, with no temporary and no rename, so a failure can leave
    // part of the copy there for the caller to deal with.
    QUOR_TRY_VOID(body(out_));
    return out_.flush();
  }

 private:
  Reader& source_;
  Writer out_;
};

// No copy at all: the writer's refusals are made and nothing is written.
class CheckSink final : public CopySink {
 public:
  Result<void> unchanged() override { return {}; }
  // The body is not run, so an error that would arise inside it doesn't show up in a check.
  Result<void> write(const std::function<Result<void>(Writer&)>&) override { return {}; }
};

}  // namespace

Result<void> write_tagged(const std::filesystem::path& source, const std::filesystem::path& destination,
                          std::string_view same_file_text, const Tagging& tag) {
  // An empty destination asks only whether the source can be tagged: the function runs in full
  // against a sink that writes nothing.
  if (destination.empty()) {
    QUOR_TRY(auto reader, Reader::open(source));
    CheckSink sink;
    return tag(reader, sink);
  }
  // Comes before the function is run, so the source isn't parsed for a copy that write_copy would
  // refuse.
  if (internal::same_file(source, destination))
    return std::unexpected(QuorError::message(std::string(same_file_text)));
  QUOR_TRY(auto reader, Reader::open(source));
  FileSink sink(source, destination, same_file_text);
  return tag(reader, sink);
}

Result<void> write_tagged_into(const std::filesystem::path& source, files::Fd into,
                               const std::filesystem::path& path, const Tagging& tag) {
  QUOR_TRY(auto reader, Reader::open(source));
  // The sink shares the reader with the function. The path serves only to name the file in write
  // errors.
  OpenFileSink sink(reader, std::move(into), path);
  return tag(reader, sink);
}

Result<CopyLayout> record_layout(const std::filesystem::path& source, const Tagging& tag) {
  QUOR_TRY(auto reader, Reader::open(source));
  CopyLayout layout;
  RecordingSink sink(layout);
  // On an error the partly filled layout is dropped and the caller gets only the error.
  QUOR_TRY_VOID(tag(reader, sink));
  return layout;
}

// Both the reader and the sink are given the caller's bytes as a span, so these must stay in place
// until the call returns.
Result<std::vector<std::byte>> tagged_bytes(std::span<const std::byte> source, const Tagging& tag) {
  auto reader = Reader::over(source);
  MemorySink sink(source);
  QUOR_TRY_VOID(tag(reader, sink));
  return sink.take();
}

// --- Byte helpers -----------------------------------------------------------------------------

namespace internal {

void put_text(std::vector<std::byte>& out, std::string_view text) {
  auto b = as_bytes(text);
  out.insert(out.end(), b.begin(), b.end());
}
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Settles paths such as "a/../b.wav" and "b.wav" by spelling alone, even when neither exists.
  if (a.lexically_normal() == b.lexically_normal()) return true;
  struct stat sa {
  }, sb{};
  // Device and inode together identify a file, which catches symbolic and hard links. If either
  // path can't be looked up, as with a destination not yet made, the two count as different.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}
// Shared by record_copy and copy_exact, so that a range cut short gives the same error whether it
// is recorded or copied.
QuorError ended_early() { return QuorError::invalid_audio("the file ended early"); }

}  // namespace internal

}  // namespace quor_core::metadata
