// Metadata in chunked sound files. WAV, RF64 and BW64 carry tags in a LIST-INFO chunk, the
// broadcast-wave "bext" chunk, an "iXML" document and an ID3v2 tag in a chunk of its own; AIFF
// and AIFF-C in "NAME" and "AUTH" text chunks and an ID3 chunk. Writers copy every chunk they do
// not manage byte for byte (the audio is never decoded), and the bytes some taggers leave behind
// the form, and rebuild only the tag chunks; only those are held in memory, so files of many
// gigabytes are tagged in constant memory. Every
// reader and writer has a twin over bytes in memory, which reads and writes as the file one does.
//
//   QUOR_TRY(auto found, riff::read_wav(path));
//   QUOR_TRY_VOID(riff::write_wav(path, copy_path, meta));
//   QUOR_TRY_VOID(riff::write_wav_loudness(path, copy_path, {.value = -23.0}));
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor-core/audio/bext.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/metadata/tags.hpp"

namespace quor_core::metadata::riff {

// One entry of a file's chunk index.
struct Chunk {
  std::uint64_t offset = 0;  // of the body, just past the 8-byte header
  std::uint64_t size = 0;    // body length, never past the end of the file
  std::array<char, 4> id{};
  bool cut = false;  // its declared size ran past the end of the file
};

// One chunk a writer puts out: a stretch of the source, or new bytes.
struct Out {
  Out(std::array<char, 4> id_, std::variant<Chunk, std::vector<std::byte>> body_,
      std::optional<std::uint64_t> was_ = std::nullopt)
      : id(id_), body(std::move(body_)), was(was_) {}
  std::array<char, 4> id{};
  std::variant<Chunk, std::vector<std::byte>> body;
  std::optional<std::uint64_t> was;  // new bytes standing in for a source chunk of this size
  Reader* from = nullptr;            // a stretch of this file, not of the source
};

// Measured loudness for the bext chunk; absent values are written as "no value".
struct BextLoudness {
  std::optional<double> value;           // integrated loudness, LUFS
  std::optional<double> range;           // loudness range, LU
  std::optional<double> max_true_peak;   // dBTP
  std::optional<double> max_momentary;   // LUFS
  std::optional<double> max_short_term;  // LUFS
};

// The tags of a WAV, RF64 or BW64 file: ID3 chunk first, then iXML, LIST-INFO and bext.
// Sources: "ID3", "iXML", "INFO", "bext" for the chunks that added a value. Errors: Io at the
// path; InvalidAudio "a tag chunk is unreasonably large" for a tag chunk over 16 MiB.
[[nodiscard]] Result<FoundTags> read_wav(const std::filesystem::path& path);
[[nodiscard]] Result<FoundTags> read_wav(std::span<const std::byte> bytes);
// The tagged copy. Only the fields that differ from what `read_wav` gives are rewritten, in each
// chunk that holds them; entries, lines and frames of other fields stay as they were, and a map
// that changes nothing copies the file as it is. Errors: as `read_wav`; InvalidAudio "not a WAVE
// file"; Message "This WAV would be over 4 GB with its tags. Convert it to RF64 first.";
// Message `kWavTagsTooLarge` for a tag chunk that would pass 16 MiB; `damaged_chunk` for a tag
// chunk that runs past the end of the file; Message `kSameFile`; Io at the destination. Every
// refusal comes before anything is written.
[[nodiscard]] Result<void> write_wav(const std::filesystem::path& source,
                                     const std::filesystem::path& destination, const TagMap& meta);
// The tagged copy of bytes, in memory. Errors: as `write_wav` but those of paths and files.
[[nodiscard]] Result<std::vector<std::byte>> write_wav(std::span<const std::byte> source, const TagMap& meta);
// The tagged copy of what `file` reads, made into `sink` (the step both entries take).
[[nodiscard]] Result<void> tag_wav(Reader& file, CopySink& sink, const TagMap& meta);
// A copy whose bext chunk (made when missing, just before "data") carries the loudness, at
// version 2 or later. Errors: as `write_wav`, with Internal "bext writes need a new file" and
// Message "This WAV would be over 4 GB with a bext chunk. Convert it to RF64 first."
[[nodiscard]] Result<void> write_wav_loudness(const std::filesystem::path& source,
                                              const std::filesystem::path& destination,
                                              const BextLoudness& loudness);
[[nodiscard]] Result<std::vector<std::byte>> write_wav_loudness(std::span<const std::byte> source,
                                                                const BextLoudness& loudness);

// How the engine's own conversion changed a file's audio.
struct Conversion {
  std::uint32_t from_rate = 0;
  std::uint32_t to_rate = 0;
  std::uint16_t bits = 0;  // per sample, as written
};
// A copy of `converted`, a WAV the engine wrote from the WAV `original` (`how`), that also holds
// what other writers put into the original, as far as it stays true of the new audio: the first
// bext chunk in place of the converted one (but its time reference, which the conversion already
// moved, and its loudness, which is now unknown), cue points and label lengths moved to the new
// rate, iXML with its file rate and depth made the new ones, and every chunk the engine doesn't
// know, byte for byte. Chunks that describe the original's stored audio (format, data, fact,
// ds64, peak, sampler loops, padding) are the converted file's own or left out. Chunks before the
// original's data go just before the converted data, the others after it. An original that isn't
// WAVE gives an unchanged copy. Errors: as `write_wav`.
[[nodiscard]] Result<void> carry_wav(const std::filesystem::path& original,
                                     const std::filesystem::path& converted,
                                     const std::filesystem::path& destination, const Conversion& how);

// Whether `carry_wav` would take anything from `original` (a WAVE file with a chunk besides those
// of its stored audio), so that a plain file costs no copy. Errors: Io at the path.
[[nodiscard]] Result<bool> carries_anything(const std::filesystem::path& original);

// The tags of an AIFF or AIFF-C file: ID3 chunks first, then "NAME" and "AUTH". Sources: "ID3",
// "AIFF text". Errors: as `read_wav`.
[[nodiscard]] Result<FoundTags> read_aiff(const std::filesystem::path& path);
[[nodiscard]] Result<FoundTags> read_aiff(std::span<const std::byte> bytes);
// The tagged copy, rewriting only changed fields as `write_wav` does. Errors: as `write_wav`, with
// InvalidAudio "not an AIFF file", Message "This AIFF would be over 4 GB with its tags." and
// Message `kAiffTagsTooLarge` in place of `kWavTagsTooLarge`.
[[nodiscard]] Result<void> write_aiff(const std::filesystem::path& source,
                                      const std::filesystem::path& destination, const TagMap& meta);
[[nodiscard]] Result<std::vector<std::byte>> write_aiff(std::span<const std::byte> source,
                                                        const TagMap& meta);
// The tagged copy of what `file` reads, made into `sink`.
[[nodiscard]] Result<void> tag_aiff(Reader& file, CopySink& sink, const TagMap& meta);

// A value so long that a tag chunk would pass 16 MiB, more than the readers take.
inline constexpr std::string_view kWavTagsTooLarge =
    "These tags are too large for a WAV file's tag chunks (16 MB each at most). Shorten the longest value.";
inline constexpr std::string_view kAiffTagsTooLarge =
    "These tags are too large for an AIFF file's tag chunks (16 MB each at most). Shorten the longest "
    "value.";

namespace internal {

struct Index {
  std::array<char, 4> form_id{};
  std::array<char, 4> form_type{};
  std::vector<Chunk> chunks;
  // Bytes behind the end the form's own size gives (an ID3v1 tag some taggers append, say): no
  // chunks, and written back behind the form as they are, outside its size. None when there are
  // no such bytes or the size can't be trusted.
  std::uint64_t tail_offset = 0;
  std::uint64_t tail_size = 0;
};

// Errors: Io at the path; a file shorter than 12 bytes is such an error. An odd-sized chunk
// whose pad byte was left out (the next header starts right after its body) is indexed as the
// writer meant it, as are such entries of a LIST-INFO body (`info_entries`). The form's size
// bounds the chunks only when it is trusted: not 0 nor the 64-bit marker (the ds64 size, which
// must agree with the header, stands in for it), ending inside the file on a chunk boundary, and
// leaving behind it none of the chunks the audio or the tags are read from. Recorders that never
// came back to patch the header leave sizes that fail this; their chunks run to the end of the
// file, as the audio reader takes them.
[[nodiscard]] Result<Index> chunks(const Reader& file, bool big_endian);
// Errors: InvalidAudio for a body over 16 MiB; Io at the path.
[[nodiscard]] Result<std::vector<std::byte>> read_chunk(const Reader& file, const Chunk& chunk);
[[nodiscard]] std::vector<std::pair<std::array<char, 4>, std::vector<std::byte>>> info_entries(
    std::span<const std::byte> body);
// The field an INFO entry carries ("INAM" is the title); none for other entries.
[[nodiscard]] std::optional<Field> info_field(const std::array<char, 4>& id);
// A LIST body of `type` ("INFO", "adtl") holding `entries` in their order.
[[nodiscard]] std::vector<std::byte> list_body(
    std::string_view type,
    const std::vector<std::pair<std::array<char, 4>, std::vector<std::byte>>>& entries);
// The new LIST-INFO body; none when there is nothing to keep or add. Only the entries of `fields`
// are replaced; the others keep their bytes.
[[nodiscard]] std::optional<std::vector<std::byte>> info_chunk(
    const std::vector<std::pair<std::array<char, 4>, std::vector<std::byte>>>& old, const TagMap& meta,
    const FieldSet& fields = FieldSet{}.set());
// The new iXML document; none when there is no old one and nothing to say. In an old document
// only the USER lines of `fields` are replaced, the others keeping their bytes; a new one says
// every field of `meta`.
[[nodiscard]] std::optional<std::string> ixml_chunk(const std::optional<std::string>& old, const TagMap& meta,
                                                    const FieldSet& fields = FieldSet{}.set());
// The bext Description: printable ASCII, with the line breaks recorders put between their notes.
[[nodiscard]] std::array<std::byte, bext::kDescriptionSize> bext_text(std::string_view text);
// Legacy text chunks predate UTF-8: text that isn't valid UTF-8 is read in the encoding of the
// platform that wrote the chunk (Windows-1252 for RIFF, Mac OS Roman for AIFF).
enum class Legacy { Windows1252, MacRoman };
[[nodiscard]] std::string chunk_text(std::span<const std::byte> bytes, Legacy legacy = Legacy::Windows1252);
// The sentence refusing a file whose chunk `id` runs past its end.
[[nodiscard]] std::string damaged_chunk(std::string_view id);
void put_loudness(std::vector<std::byte>& body, const BextLoudness& loudness);
// The text between the first "<{name}>" and the first "</{name}>" after it, as offsets.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> element_text(std::string_view document,
                                                                              std::string_view name);
// The same for "USER".
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> user_section(std::string_view document);
[[nodiscard]] std::string escape(std::string_view text);
[[nodiscard]] std::string unescape(std::string_view text);
inline constexpr std::uint64_t kMaxTagChunk = 16ull * 1024 * 1024;

}  // namespace internal

}  // namespace quor_core::metadata::riff
