// Reading and writing the tags of one file and of a whole folder through one entry point: the
// tag format a file's container allows, the normalisation every tag map goes through, the
// metadata table of a folder, and the hash of a file's audio alone, which re-tagging never
// changes.
//
//   QUOR_TRY(auto found, metadata::read(path));           // found.meta is cleaned
//   found.meta[Field::Title] = "Rain";
//   QUOR_TRY_VOID(metadata::write(path, copy_path, found.meta));
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/metadata/tags.hpp"
#include "quor-core/metadata/values.hpp"  // clean, which every read and write applies
#include "quor-core/model/container.hpp"

namespace quor_core::metadata {

// One row of a folder's metadata table.
struct TableRow {
  std::string rel_path;  // "/" between components
  std::filesystem::path abs_path;
  std::string file_name;
  std::optional<TagFormat> format;  // absent when the tags could not be read
  TagMap meta;
  std::vector<std::string> sources;
  std::optional<std::string> error;  // the sentence that stopped the reading
  std::string seen;                  // `file_stamp` as the file was read; empty when unknown
};

// A stamp of the file as it is now (device, inode, size, modification and change times), which
// any write into the file or replacement of it changes; none when it can't be looked at.
[[nodiscard]] std::optional<std::string> file_stamp(const std::filesystem::path& path);

// The tag format of a file with this container, or the sentence saying why it can't be tagged.
// Ogg files are opened to tell Vorbis from other codecs; one that ends before its codec shows
// gets `vorbis::kCutShortOgg`.
[[nodiscard]] std::variant<TagFormat, std::string> format_of(const std::filesystem::path& path,
                                                             model::Container container);
// The tag format of the file at `path`, sniffed. Errors: Io from sniffing; Message with the
// sentence of `format_of`.
[[nodiscard]] Result<TagFormat> checked_format(const std::filesystem::path& path);

// The file's tags, cleaned. Errors: Io from sniffing; Message with the sentence of `format_of`
// for a file that can't be tagged; the format reader's errors.
[[nodiscard]] Result<TagRead> read(const std::filesystem::path& path);

// Writes a copy of `source` at `destination` whose tags say exactly what `meta` (cleaned first)
// says; the source is only read. Only the fields whose value differs from what the source holds
// are rewritten: every other frame, atom, comment and chunk is carried over as it was, and a map
// that changes nothing gives a byte-for-byte copy. A destination that is the source itself,
// however the path reaches it, is Message `kSameFile` and nothing is written; so is a read-only
// destination. The copy is
// made in a temporary file beside the destination and renamed over it, so a failure leaves any
// file already at the destination as it was. Errors: as `read`, and the format writer's.
[[nodiscard]] Result<void> write(const std::filesystem::path& source,
                                 const std::filesystem::path& destination, const TagMap& meta);

// Writes what `write` would write at a destination into `into`, a new empty file already open for
// writing at `path` (never `source`), as a write in place makes its copy beside the file; nothing
// is synced or renamed, and what a failure wrote is the caller's to remove. Errors: as `write`.
[[nodiscard]] Result<void> write_into(const std::filesystem::path& source, files::Fd into,
                                      const std::filesystem::path& path, const TagMap& meta);

// How the tagged copy `write` would make of `source` lies against it (what it copies from where,
// and which bytes it writes anew), recorded without writing anything. None for an Ogg Vorbis file,
// whose pages are all written anew. Errors: as `write`; Message for a copy too large to record.
[[nodiscard]] Result<std::optional<CopyLayout>> copy_layout(const std::filesystem::path& source,
                                                            const TagMap& meta);

// The refusals `write` would make for `source` and `meta` (a damaged or unsupported tag, a layout
// the writer can't carry over), found from the file's tags alone; nothing is written.
[[nodiscard]] Result<void> check_write(const std::filesystem::path& source, const TagMap& meta);

// The sentence of a table row whose file name isn't valid text.
inline constexpr std::string_view kNameNotText =
    "This file's name isn't valid text (UTF-8), so Zelv can't read or write its tags. Rename the file, then "
    "read the folder again.";

// Carries the tags of `source` into `converted`, a new file of the same audio made from it (its
// tags lost on the way), rewritten in place through a hidden temporary file beside it. Gives the
// fields of the source the converted file couldn't hold, in field order; empty when every one was
// carried or the source had none. Errors: as `read` of the source, and as `write`.
[[nodiscard]] Result<std::vector<Field>> carry(const std::filesystem::path& source,
                                               const std::filesystem::path& converted);

// The metadata table of every audio file under `root` (hidden entries, system folders and folders
// the program built or organised left out), sorted by lower-cased relative path, at most 5000
// rows. Files whose tags can't be read, or whose names aren't text, are listed with their error. Errors:
// NotAFolder for the root; Cancelled when `cancel` is set during the walk; Message "There's no audio in this
// folder."
[[nodiscard]] Result<std::vector<TableRow>> read_folder(const std::filesystem::path& root,
                                                        const std::atomic<bool>& cancel);

// 32 lower-case hex digits: BLAKE3 over the file's decoded samples (32-bit floats, little-endian
// bit patterns, in stream order). Errors: those of sniffing, opening and decoding.
[[nodiscard]] Result<std::string> audio_hash(const std::filesystem::path& path);

// 32 lower-case hex digits: BLAKE3 over the bytes that carry the file's audio as they are stored,
// never its tags: the format and sample chunks of WAV and AIFF, the stream information and frames
// of FLAC, an MP3 between its ID3v2 tag and ID3v1 tail, the codec headers and audio pages of Ogg
// Vorbis (but their page numbers and checksums), and the media data and track index of MP4 (chunk
// offsets as places in the box they point into). Tag writers copy these bytes unchanged, so a
// tagged copy whose hash equals its source's holds the same audio; nothing is decoded. Errors:
// those of sniffing and reading, and the sentence of a file that can't be tagged.
[[nodiscard]] Result<std::string> stored_audio_hash(const std::filesystem::path& path);

// The hash of a file's stored audio and of the whole file (as `scan::hash_file` gives it), taken
// in one reading of the file.
struct StoredHashes {
  std::string audio;
  std::string file;
};
[[nodiscard]] Result<StoredHashes> stored_audio_and_file_hash(const std::filesystem::path& path);

// A file's stored audio (what `stored_audio_hash` takes in) noted for comparing another file with
// it byte for byte: the parts read from the file's layout are kept, the stretches that hold the
// audio noted by place, to be read again from the file, which the notes keep open. Notes that
// would grow too large keep the stored audio's hash instead. With `file_hash`, the file's hash as
// `scan::hash_file` gives it is taken in the same reading; without it the stretches of audio are
// not read at all. Errors: as `stored_audio_hash`.
struct StoredAudio {
  std::string file;
  struct Part {
    // Kept bytes from `at` on; a stretch of the file at `at`; or whether the checksum of the Ogg
    // page at `at` holds (`length` 8), with the page's header and length kept from `header` on.
    enum class Kind : std::uint8_t { Kept, InFile, Checksum };
    Kind kind = Kind::Kept;
    std::uint64_t at = 0;
    std::uint64_t length = 0;
    std::uint64_t header = 0;
  };
  std::vector<Part> parts;
  std::vector<std::byte> kept;
  std::optional<Reader> source;
  std::optional<std::string> hash;
};
[[nodiscard]] Result<StoredAudio> note_stored_audio(const std::filesystem::path& path, bool file_hash = true);
namespace internal {
// How many bytes notes keep (parts count 24 bytes each) before they keep the hash instead; tests
// lower it.
inline std::size_t max_noted_bytes = std::size_t{48} << 20;
}  // namespace internal
// Whether the file at `path` holds the noted stored audio, byte for byte as both files' layouts
// locate it, and its hash as `scan::hash_file` gives it, taken in one reading. Errors: as
// `stored_audio_hash` for either file.
struct StoredMatch {
  bool same = false;
  std::string file;
};
[[nodiscard]] Result<StoredMatch> match_stored_audio(const std::filesystem::path& path, StoredAudio& notes);

// Where a file's stored audio lies, found without reading it: the stretches of the file it is
// stored in, and a hash of everything else `stored_audio_hash` takes in, with each stretch taken
// as its place and length instead of its bytes. A file changed only outside those stretches holds
// the same audio when this hash is unchanged. Errors: as `stored_audio_hash`.
struct AudioLayout {
  std::string hash;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;  // offset and length
};
[[nodiscard]] Result<AudioLayout> stored_audio_layout(const std::filesystem::path& path);

}  // namespace quor_core::metadata
