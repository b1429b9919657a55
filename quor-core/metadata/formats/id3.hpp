// ID3v2 tags: read in versions 2.3 and 2.4, always written as 2.4 in UTF-8, mapped onto the field
// model. MP3 files carry the tag at their start; WAV and AIFF files carry one in a chunk of its
// own (see riff.hpp). Frames the program does not manage are carried over with their bodies. The
// MP3 reader and writer each have a twin over bytes in memory.
//
//   auto tag = id3::Tag::parse(bytes).value_or(id3::Tag{});
//   tag.apply(meta);
//   auto out = tag.to_bytes();
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/metadata/tags.hpp"

namespace quor_core::metadata::id3 {

struct Frame {
  std::array<char, 4> id{};
  std::vector<std::byte> data;  // the body without group byte, data length or unsynchronisation
  // Set for a compressed or encrypted frame: `data` is then its body as stored (in ID3v2.4 form),
  // written back as it is with these two flag bytes, and the frame is never read for a field.
  std::optional<std::array<std::byte, 2>> stored_flags = std::nullopt;
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct Tag {
  std::vector<Frame> frames;
  // Ids of frames of an ID3v2.2 tag that have no later form and so could not be carried into an
  // ID3v2.4 tag; a writer refuses such a tag rather than lose them.
  std::vector<std::string> unconvertible;
  // A frame claimed more bytes than the tag holds, or a compressed frame was malformed: reading
  // keeps what is there, but a rewritten tag would turn the frames swallowed into its text.
  bool damaged = false;

  // The tag held by `bytes` (from its 10-byte header on); none for anything that is no ID3v2.2,
  // 2.3 or 2.4 tag. Version 2.2 frames are renamed to their later ids (pictures re-laid as APIC),
  // and a 2.3 year, day-and-month and time become one recording date. Never fails: a bad frame id
  // ends the frame list, sizes are cut at the data's end.
  [[nodiscard]] static std::optional<Tag> parse(std::span<const std::byte> bytes);
  // The tag map its frames hold (user-text frames first, then the standard frames).
  [[nodiscard]] TagMap meta() const;
  // Replaces the managed frames so that they say exactly what `meta` says; others keep their order.
  void apply(const TagMap& meta);
  // Touches only the frames of `fields`: each field's frames are removed and written anew from
  // `meta` (none when `meta` lacks it). A changed description takes the place of the first
  // description comment and keeps its language; comments in other languages stay.
  void apply(const TagMap& meta, const FieldSet& fields);
  // The sentence a writer refuses this tag with (old frames, a frame running past the tag), if any.
  [[nodiscard]] std::optional<std::string_view> refusal() const;
  // The bytes of an ID3v2.4 tag with 512 bytes of padding; with `length`, padded to that length
  // instead when the frames fit in it, so that a retag keeps the tag's size and what follows it
  // stays where it lies.
  [[nodiscard]] std::vector<std::byte> to_bytes(std::optional<std::uint64_t> length = std::nullopt) const;
};

// The tags of an MP3 file. Sources: {"ID3"} or none. Errors: Io at the path when it can't be
// opened; Message `kDamagedTag` when the tag claims to be longer than the file, `kTagTooLarge`
// for a tag over 64 MiB; anything else that is no usable tag gives an empty map.
[[nodiscard]] Result<FoundTags> read_mp3(const std::filesystem::path& path);
[[nodiscard]] Result<FoundTags> read_mp3(std::span<const std::byte> bytes);
// Writes the tagged copy: the new tag, then the source from the old tag's end on, unchanged. Only
// the fields that differ from the old tag are rewritten; an ID3v1 tail is kept in step with
// them, and removed when the map is empty. A map that changes nothing copies the file as it is.
// Errors: Io at the source or the destination; see `write_copy` for the destination; Message
// `kDamagedTag`, `kDamagedFrame`, `kTagTooLarge`, `kNewTagTooLarge`, `kUnknownVersion` or
// `kOldFrames` before anything is written.
[[nodiscard]] Result<void> write_mp3(const std::filesystem::path& source,
                                     const std::filesystem::path& destination, const TagMap& meta);
// The tagged copy of bytes, in memory. Errors: as `write_mp3` but those of paths and files.
[[nodiscard]] Result<std::vector<std::byte>> write_mp3(std::span<const std::byte> source, const TagMap& meta);
// The tagged copy of what `reader` reads, made into `sink` (the step both entries take).
[[nodiscard]] Result<void> tag_mp3(Reader& reader, CopySink& sink, const TagMap& meta);

inline constexpr std::string_view kDamagedTag =
    "This file's ID3 tag is damaged: it says it is longer than the whole file. Zelv leaves the file as it "
    "is.";
inline constexpr std::string_view kDamagedFrame =
    "This file's ID3 tag is damaged: one of its frames doesn't fit in the tag. Zelv leaves the file as it "
    "is.";
inline constexpr std::string_view kTagTooLarge =
    "This file's ID3 tag is over 64 MB, more than Zelv reads or carries over, so Zelv leaves the file as it "
    "is.";
inline constexpr std::string_view kNewTagTooLarge =
    "These tags are too large for an MP3 file's ID3 tag (64 MB at most). Shorten the longest value.";
inline constexpr std::string_view kUnknownVersion =
    "This file's ID3 tag is of a version Zelv doesn't know, so Zelv won't replace it.";
inline constexpr std::string_view kOldFrames =
    "This file's old ID3v2.2 tag holds frames that have no place in a current tag, so Zelv won't retag it.";

namespace internal {
// The ID3v1 genre list (index to name), as MP4 "gnre" items and ID3v1 tails number genres.
[[nodiscard]] std::optional<std::string_view> v1_genre(std::size_t index) noexcept;
[[nodiscard]] std::optional<std::size_t> v1_genre_index(std::string_view name) noexcept;
// An ID3v1 tail (128 bytes) with the slots of `fields` set from `meta`.
void update_v1(std::span<std::byte, 128> tail, const TagMap& meta, const FieldSet& fields);
[[nodiscard]] std::vector<std::byte> remove_unsync(std::span<const std::byte> bytes);
[[nodiscard]] std::string decode_text(std::byte encoding, std::span<const std::byte> bytes);
[[nodiscard]] std::pair<std::span<const std::byte>, std::span<const std::byte>> split_terminated(
    std::byte encoding, std::span<const std::byte> bytes);
// Description and text; none when the body is too short.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> decode_comment(
    std::span<const std::byte> body);
[[nodiscard]] std::optional<std::pair<std::string, std::string>> decode_user_text(
    std::span<const std::byte> body);
// The field a managed frame carries; none for every other frame.
[[nodiscard]] std::optional<Field> frame_field(const Frame& frame);
[[nodiscard]] bool keeps_frame(const Frame& frame);
[[nodiscard]] Frame text_frame(std::string_view id, const std::vector<std::string>& values);
[[nodiscard]] Frame comment_frame(std::string_view text);
[[nodiscard]] Frame user_text_frame(std::string_view description, std::string_view value);
// The whole length of the tag whose 10-byte header this is (header, body and footer).
[[nodiscard]] std::uint64_t tag_length(std::span<const std::byte> header) noexcept;
inline constexpr std::uint64_t kMaxTag = 64ull * 1024 * 1024;
}  // namespace internal

}  // namespace quor_core::metadata::id3
