// The field model every tag format shares: the canonical key and label of each metadata field,
// the aliases other programs use for them, the tag map (field to one text, in field order) that
// every reader fills first-value-wins, and the buffered reader, writer and copies with which the
// format writers carry the bytes they do not change. Readers and writers work on files and on
// bytes in memory alike, so every format reads and retags bytes as it does files.
//
//   TagMap meta;
//   if (auto field = field_for_key(" catalogue number ")) insert_first(meta, *field, "CAT 12");
//   QUOR_TRY(auto copied, copy_rest(reader, writer, source));
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/byte_source.hpp"
#include "quor-core/base/bytes.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/metadata_field.hpp"

namespace quor_core::metadata {

// The kind of tag container a file has: "wav", "aiff", "mp3", "flac", "oggVorbis", "mp4"; only
// written (a file without one: null).
enum class TagFormat : std::uint8_t { Wav, Aiff, Mp3, Flac, OggVorbis, Mp4 };
QUOR_JSON_ENUM(TagFormat);

// A file's tags: at most one text per field, iterated in field order.
using TagMap = FieldMap;

// Every field, in field order.
inline constexpr std::array<Field, kFieldCount> kAllFields = {
    Field::Title,       Field::Artist,     Field::Album,
    Field::Composers,   Field::Publishers, Field::Isrc,
    Field::Iswc,        Field::Pro,        Field::CatalogueNumber,
    Field::Description, Field::Bpm,        Field::Key,
    Field::Genre,       Field::Mood,       Field::Instrumentation,
    Field::VersionType, Field::Explicit,   Field::Vocals,
    Field::TempoFeel,   Field::Keywords};

// A set of fields, indexed by the field's position in field order.
using FieldSet = std::bitset<kFieldCount>;
[[nodiscard]] inline bool has(const FieldSet& set, Field field) noexcept {
  return set.test(static_cast<std::size_t>(field));
}
inline void put(FieldSet& set, Field field) noexcept { set.set(static_cast<std::size_t>(field)); }
// The entries of `meta` whose field is in `fields`.
[[nodiscard]] TagMap only(const TagMap& meta, const FieldSet& fields);

// The display text of a field ("Catalogue number").
[[nodiscard]] std::string_view label(Field field) noexcept;
// The upper-case key format writers use where a format names fields by free text
// ("ZELV_COMPOSERS", "INITIALKEY", "ITUNESADVISORY").
[[nodiscard]] std::string_view key(Field field) noexcept;
// True for genre, mood, instrumentation and keywords, whose text holds several values.
[[nodiscard]] bool is_list_field(Field field) noexcept;

// What a format reader found: the tag map and the names of the tag blocks it came from.
struct FoundTags {
  TagMap meta;
  std::vector<std::string> sources;
};

// The result of reading one file's tags: its sources, its cleaned map and its format.
struct TagRead {
  std::vector<std::string> sources;
  TagMap meta;
  TagFormat format = TagFormat::Wav;
};

// The field a free-text key names: trimmed, upper-cased, matched against the canonical keys
// first and the aliases second; exact after that ("CATALOG  #" with two spaces is none).
[[nodiscard]] std::optional<Field> field_for_key(std::string_view key);

// Puts `value` under `field` unless the map already holds the field (the first value found
// wins). The value is trimmed of white space, then of NULs, then of white space again; an empty
// result inserts nothing.
void insert_first(TagMap& meta, Field field, std::string value);

// A file or bytes in memory, read behind an 8 KiB buffer, with positioned reads beside it.
class Reader {
 public:
  // Errors: Io at the path.
  [[nodiscard]] static Result<Reader> open(const std::filesystem::path& path);
  // Reads `bytes`, which must outlive the reader. Its Io errors (an end met too early) carry no
  // path.
  [[nodiscard]] static Reader over(std::span<const std::byte> bytes);

  // The file's path; empty over memory.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return source_.path(); }
  // The file's length from its status, or the bytes'. Errors: Io at the path.
  [[nodiscard]] Result<std::uint64_t> size() const;
  // The offset of the next byte `read` gives.
  [[nodiscard]] std::uint64_t position() const noexcept { return pos_ - (end_ - next_); }

  // Fills `out` as far as the file allows; fewer bytes only at its end. Interrupted reads are
  // retried. Errors: Io at the path.
  [[nodiscard]] Result<std::size_t> read(std::span<std::byte> out);
  // Exactly `out.size()` bytes; the end of the file first is Io "unexpected end of file".
  [[nodiscard]] Result<void> read_exact(std::span<std::byte> out);
  // Moves to `offset`, dropping what the buffer held. Never fails itself: reading from past the
  // end gives nothing, and from beyond what the system addresses is Io EINVAL at the path.
  [[nodiscard]] Result<void> seek(std::uint64_t offset);
  // Exactly `length` bytes at `offset`, leaving the buffered position alone. Errors: Io at the
  // path, "unexpected end of file" when the file ends first.
  [[nodiscard]] Result<std::vector<std::byte>> read_at(std::uint64_t offset, std::size_t length) const;
  // Passes to `hasher` (none: to nothing) the bytes this reader reads from the file, in the file's
  // order from its start on: a read that leaves a gap, or goes back, gives it nothing until
  // reading reaches again the first byte it hasn't had (`tapped`). Positioned reads (`read_at`)
  // give it nothing. The hasher must outlive the tap.
  void tap(hash::Blake3* hasher) noexcept {
    tap_ = hasher;
    tapped_ = 0;
  }
  [[nodiscard]] std::uint64_t tapped() const noexcept { return tapped_; }

 private:
  explicit Reader(bytes::Source source);

  bytes::Source source_;
  std::vector<std::byte> buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::uint64_t pos_ = 0;  // file offset just past the buffered bytes
  hash::Blake3* tap_ = nullptr;
  std::uint64_t tapped_ = 0;
};

// How a tagged copy would lie against its source, told without making it: pieces in the copy's
// order, each either a stretch copied from the source or bytes written anew.
struct CopyLayout {
  struct Piece {
    std::uint64_t at = 0;  // where the piece begins in the copy
    std::uint64_t length = 0;
    std::optional<std::uint64_t> from;  // copied from here in the source; none: `bytes` are new
    std::vector<std::byte> bytes;
  };
  bool unchanged = false;  // the copy would be the source as it is
  std::vector<Piece> pieces;
  std::uint64_t size = 0;  // the copy's length
};

// A file written through an 8 KiB buffer, bytes gathered in memory, or a layout recorded. Errors
// of every call: Io at its path; none in memory.
class Writer {
 public:
  Writer(files::Fd fd, std::filesystem::path path);
  // A writer that gathers what it is given, for `take`.
  [[nodiscard]] static Writer in_memory();
  // A writer that writes nothing but notes in `layout` what it is given and what the copies below
  // would move, which must outlive it.
  [[nodiscard]] static Writer recording(CopyLayout& layout);
  [[nodiscard]] bool is_recording() const noexcept { return layout_ != nullptr; }
  // Notes that the copy takes the next `length` bytes of `source` here, and moves `source` past
  // them. Errors: InvalidAudio "the file ended early" when the source is shorter.
  [[nodiscard]] Result<void> record_copy(Reader& source, std::uint64_t length);
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] Result<void> write(std::span<const std::byte> bytes);
  [[nodiscard]] Result<void> write(std::string_view bytes);
  [[nodiscard]] Result<void> flush();
  // What a writer in memory gathered, leaving it empty; nothing for a writer of a file.
  [[nodiscard]] std::vector<std::byte> take();

 private:
  files::Fd fd_;
  std::filesystem::path path_;
  std::vector<std::byte> buffer_;
  bool in_memory_ = false;
  CopyLayout* layout_ = nullptr;
  std::uint64_t recorded_ = 0;  // new bytes noted so far
};

// Copies everything left in `reader` to `writer` in pieces of at most 8 KiB and gives the count.
// Errors: Io naming `path` for a failed read, Io at the writer's path for a failed write (a full
// drive is the copy's); what was written stays written.
[[nodiscard]] Result<std::uint64_t> copy_rest(Reader& reader, Writer& writer,
                                              const std::filesystem::path& path);
// Copies exactly `n` bytes. Errors: as `copy_rest`; InvalidAudio "the file ended early" when the
// reader ends first (the bytes before that are written).
[[nodiscard]] Result<std::uint64_t> copy_exact(Reader& reader, Writer& writer, std::uint64_t n,
                                               const std::filesystem::path& path);

// The sentence of a tag write whose destination is its own source.
inline constexpr std::string_view kSameFile =
    "Zelv writes tags into a new copy, so the copy can't replace the file it is made from. Choose "
    "another name or folder for it.";

// How format writers make their tagged copy. The destination must not be the source itself,
// however it is reached (links and ".." are resolved, files compared by device and inode): that
// is Message `same_file_text`, before anything is written. An existing destination that is not a
// regular file, or that is read-only, is refused with a Message naming it: replacing it would
// quietly undo the owner's protection. `body` writes the whole copy into a fresh temporary file
// beside the destination, created exclusively, which is flushed and then renamed over the
// destination; on any failure the temporary file is removed and an existing destination is left
// as it was. Errors: those of `body`; Io at the destination.
[[nodiscard]] Result<void> write_copy(const std::filesystem::path& source,
                                      const std::filesystem::path& destination,
                                      std::string_view same_file_text,
                                      const std::function<Result<void>(Writer&)>& body);

// The source copied unchanged to the destination, through `write_copy`: what a tag write does
// when no field changes. Errors: as `write_copy`; Io at the source.
[[nodiscard]] Result<void> copy_unchanged(const std::filesystem::path& source,
                                          const std::filesystem::path& destination,
                                          std::string_view same_file_text = kSameFile);

// Where a format writer puts the tagged copy it makes: a file or memory. Writers make every
// refusal before they hand the sink anything.
class CopySink {
 public:
  virtual ~CopySink() = default;
  // The copy is the source as it is.
  [[nodiscard]] virtual Result<void> unchanged() = 0;
  // The copy is what `body` writes.
  [[nodiscard]] virtual Result<void> write(const std::function<Result<void>(Writer&)>& body) = 0;
};

// How a format writer makes its tagged copy of what `source` reads, into `sink`.
using Tagging = std::function<Result<void>(Reader& source, CopySink& sink)>;

// The layout of the copy `tag` would make of `source`, recorded without reading the stretches it
// copies. A layout whose new bytes pass `kMaxRecorded` is refused (Message): such a copy is no
// small change. Errors: Io at the source; those of `tag`.
inline constexpr std::uint64_t kMaxRecorded = std::uint64_t{64} << 20;
[[nodiscard]] Result<CopyLayout> record_layout(const std::filesystem::path& source, const Tagging& tag);

// The path entry every format writer has: a destination that is the source is Message
// `same_file_text` before anything is opened; then `tag` makes the copy at the destination,
// through `copy_unchanged` or `write_copy`. An empty destination only checks: `tag` makes its
// refusals and nothing is written. Errors: Io at the source; those of `tag` and the copy.
[[nodiscard]] Result<void> write_tagged(const std::filesystem::path& source,
                                        const std::filesystem::path& destination,
                                        std::string_view same_file_text, const Tagging& tag);
// The entry of a copy made into a file already created and open for writing (`into`, empty, at
// `path`), as a write in place makes it beside the file it replaces: `tag` makes the copy of
// `source` there, and an unchanged copy is the source's bytes. Nothing is synced or renamed; a
// failure leaves whatever was written for the caller to remove. Errors: Io at the source or
// `path`; those of `tag`.
[[nodiscard]] Result<void> write_tagged_into(const std::filesystem::path& source, files::Fd into,
                                             const std::filesystem::path& path, const Tagging& tag);
// The byte entry: the copy `tag` makes of `source`, in memory (the source's bytes themselves
// when nothing changes). Errors: those of `tag`.
[[nodiscard]] Result<std::vector<std::byte>> tagged_bytes(std::span<const std::byte> source,
                                                          const Tagging& tag);

namespace internal {
// Big- and little-endian readers and appenders for the format parsers (the engine's one set).
using bytes::be16;
using bytes::be32;
using bytes::be64;
using bytes::le32;
using bytes::le64;
using bytes::put_be16;
using bytes::put_be32;
using bytes::put_le32;
using bytes::put_le64;
void put_text(std::vector<std::byte>& out, std::string_view text);
using bytes::as_bytes;
using bytes::as_text;
// True when both paths are spelled alike or name one existing file (device and inode).
[[nodiscard]] bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// The InvalidAudio error of a stretch that ends before its size.
[[nodiscard]] QuorError ended_early();
}  // namespace internal

}  // namespace quor_core::metadata
