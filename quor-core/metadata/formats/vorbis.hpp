// Vorbis comment blocks and the two containers that carry them: the VORBIS_COMMENT metadata block
// of FLAC files and the comment header packet of Ogg Vorbis files. The FLAC writer copies the
// audio frames unchanged after the new metadata blocks; the Ogg writer lays the three header
// packets out on new pages and copies every later page with its sequence number shifted and its
// checksum recomputed. Every reader and writer of a file has a twin over bytes in memory, which
// reads and writes as the file one does.
//
//   auto comments = vorbis::Comments::parse(block).value_or(vorbis::Comments{});
//   comments.apply(meta);
//   auto bytes = comments.to_bytes();
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/metadata/tags.hpp"

namespace quor_core::metadata::vorbis {

struct Comments {
  std::string vendor;
  std::vector<std::pair<std::string, std::string>> entries;  // keys upper-cased, values as read
  // True when the block promised more comments than it holds: the whole comments before the
  // damage are kept for reading, but writing would lose the rest, so writers refuse it.
  bool damaged = false;

  // None when the bytes do not even hold a vendor and a count; at most 100,000 comments are read.
  // With `fields_only`, comments whose key names no field are counted but not kept: enough for
  // `meta`, and a reader then never copies a picture that travels as a comment.
  [[nodiscard]] static std::optional<Comments> parse(std::span<const std::byte> bytes,
                                                     bool fields_only = false);
  // Primary keys first; a field's other names (COMPOSER, LABEL, TEMPO, NOTE, TKEY ...) fill it
  // only when its primary key gave nothing.
  [[nodiscard]] TagMap meta() const;
  // Replaces every comment that names a field by the map's values; other comments keep their order.
  void apply(const TagMap& meta);
  // Touches only the comments of `fields`: every comment naming one of them, under any of its
  // names, is removed and the field's values from `meta` are appended.
  void apply(const TagMap& meta, const FieldSet& fields);
  // The block's bytes; an empty vendor is written as "Zelv Audio".
  [[nodiscard]] std::vector<std::byte> to_bytes() const;
};

struct MetaBlock {
  std::uint8_t type = 0;  // 7 bits
  std::vector<std::byte> body;
};

struct FlacHead {
  std::vector<std::byte> prefix;  // an ID3v2 tag before "fLaC", byte for byte, or nothing
  std::vector<MetaBlock> blocks;
  bool ended = true;  // false when reading stopped at the block limit before the last block
  // The type of the block whose length led reading to a second stream-information header (what
  // a wrong length finds in zeroed bytes or padding): reading stops there, `ended` false.
  std::optional<std::uint8_t> wrong_length;
};

struct Page {
  std::uint8_t version = 0;  // as read; pages are written as version 0
  std::uint8_t header_type = 0;
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> segments;
  std::vector<std::byte> body;
  std::optional<std::uint32_t> checksum;  // as read; cleared when the page is changed

  // The page's bytes with its checksum: the one it was read with, else computed.
  [[nodiscard]] std::vector<std::byte> to_bytes() const;
  // The checksum the page's bytes give now, whatever `checksum` holds.
  [[nodiscard]] std::uint32_t computed_checksum() const;
  // The header as read (27 bytes: version and checksum as read), and the page's length in all.
  [[nodiscard]] std::array<std::byte, 27> header() const;
  [[nodiscard]] std::uint64_t length() const noexcept { return 27 + segments.size() + body.size(); }
};

struct OggHeaders {
  std::vector<std::vector<std::byte>> packets;  // identification, comment, setup
  std::uint32_t serial = 0;
  std::uint32_t pages = 0;
};

// Sources {"Vorbis comments"} when the first comment block parses (a damaged count included),
// none otherwise. A block length that leads reading astray (`FlacHead::wrong_length`) ends the
// reading there; the tags of the blocks before it are given. Errors: Io naming the file; Message
// `kDamagedFlac` for blocks that run past the end of the file, `id3::kDamagedTag` for a leading
// ID3 tag that does; InvalidAudio "damaged ID3 tag", "not a FLAC file".
[[nodiscard]] Result<FoundTags> read_flac(const std::filesystem::path& path);
[[nodiscard]] Result<FoundTags> read_flac(std::span<const std::byte> bytes);
// Only the comments of fields that differ from the file's are rewritten; a map that changes
// nothing copies the file as it is. Errors: as `read_flac`; Message when the comments are too
// large for a FLAC block or the file has more metadata blocks than can be carried over;
// `kDamagedComments`, `kDamagedFlac` and `internal::wrong_block_length` for damage that a rewrite
// would make worse; Message `kSameFile`; Io at the destination.
[[nodiscard]] Result<void> write_flac(const std::filesystem::path& source,
                                      const std::filesystem::path& destination, const TagMap& meta);
// The tagged copy of bytes, in memory. Errors: as `write_flac` but those of paths and files.
[[nodiscard]] Result<std::vector<std::byte>> write_flac(std::span<const std::byte> source,
                                                        const TagMap& meta);
// The tagged copy of what `reader` reads, made into `sink` (the step both entries take).
[[nodiscard]] Result<void> tag_flac(Reader& reader, CopySink& sink, const TagMap& meta);
// Sources always {"Vorbis comments"}. Errors: Io naming the file ("lost Ogg page sync" among
// them); Message `kCutShortOgg` for a file that ends inside a header page; InvalidAudio "the Ogg
// headers end early" for one that ends between them; Message "Ogg files with more than one stream
// can't be tagged." and "This Ogg file's headers are laid out in a way Zelv can't retag safely.";
// Message `kHeadersTooLarge` for header packets over 64 MiB together, before more is read.
[[nodiscard]] Result<FoundTags> read_ogg(const std::filesystem::path& path);
[[nodiscard]] Result<FoundTags> read_ogg(std::span<const std::byte> bytes);
// Errors: as `read_ogg`, `kDamagedComments`, `kOggTagsTooLarge` for tags that would take the
// headers past 64 MiB, Message `kSameFile`, Io at the destination. A later
// page of another stream, or a last page cut short (`kCutShortOgg`), fails the write and nothing
// is left at the destination. A last page header too short to hold anything ends the stream.
[[nodiscard]] Result<void> write_ogg(const std::filesystem::path& source,
                                     const std::filesystem::path& destination, const TagMap& meta);
// The tagged copy of bytes, in memory. Errors: as `write_ogg` but those of paths and files.
[[nodiscard]] Result<std::vector<std::byte>> write_ogg(std::span<const std::byte> source, const TagMap& meta);
// The tagged copy of what `reader` reads, made into `sink` (the step both entries take).
[[nodiscard]] Result<void> tag_ogg(Reader& reader, CopySink& sink, const TagMap& meta);
// What the start of an Ogg file shows: a Vorbis stream (judged from the first bytes of its first
// packet, so a file cut short later still counts), another codec, or a file that ends inside its
// first page before the codec can be told. A file that can't be opened counts as another codec.
enum class OggStart : std::uint8_t { Vorbis, Other, CutShort };
[[nodiscard]] OggStart ogg_start(const std::filesystem::path& path);
[[nodiscard]] OggStart ogg_start(std::span<const std::byte> bytes);
// True when `ogg_start` is Vorbis. Never fails.
[[nodiscard]] bool is_ogg_vorbis(const std::filesystem::path& path);

inline constexpr std::string_view kDamagedComments =
    "This file's comment block is damaged (it promises more comments than it holds), so Zelv won't retag "
    "it: the comments after the damage would be lost.";
inline constexpr std::string_view kCutShortOgg =
    "This Ogg file is cut short: it ends partway through a page, as an interrupted copy or download "
    "leaves a file. Zelv leaves the file as it is.";
inline constexpr std::string_view kHeadersTooLarge =
    "This file's Ogg headers are over 64 MB, more than Zelv reads or carries over, so Zelv leaves the file "
    "as it is.";
inline constexpr std::string_view kOggTagsTooLarge =
    "These tags are too large for an Ogg file's comment header (64 MB at most). Shorten the longest value.";
inline constexpr std::string_view kDamagedFlac =
    "This FLAC file is damaged: its metadata blocks run into the audio or past the end of the file. Zelv "
    "leaves the file as it is.";

namespace internal {
[[nodiscard]] Result<Reader> open_buffered(const std::filesystem::path& path);
[[nodiscard]] Result<FlacHead> read_flac_blocks(Reader& reader, const std::filesystem::path& path);
// The sentence refusing a FLAC file whose block of `type` has a wrong length.
[[nodiscard]] std::string wrong_block_length(std::uint8_t type);
// None at the end of the stream (a partial header included). Errors: Io at the reader's path;
// Message `kCutShortOgg` when the file ends inside the page's segment table or body.
[[nodiscard]] Result<std::optional<Page>> read_page(Reader& reader);
// The same into `page`, whose room is used again; false at the end of the stream.
[[nodiscard]] Result<bool> read_page_into(Reader& reader, Page& page);
[[nodiscard]] Result<OggHeaders> read_headers(Reader& reader, const std::filesystem::path& path);
[[nodiscard]] std::vector<Page> paginate(const std::vector<std::vector<std::byte>>& packets,
                                         std::uint32_t serial, std::uint32_t first_sequence);
inline constexpr std::size_t kMaxComments = 100000;
// What the three header packets of an Ogg Vorbis file may hold together.
inline constexpr std::uint64_t kMaxHeaders = 64ull * 1024 * 1024;
inline constexpr std::size_t kMaxBlocks = 1001;
}  // namespace internal

}  // namespace quor_core::metadata::vorbis
