// ID3v2 tags: read in versions 2.3 and 2.4, always written as 2.4 in UTF-8, mapped onto the field
// model. MP3 files carry the tag at their start; WAV and AIFF files carry one in a chunk of its
// own (see riff.hpp). Frames the program does not manage are carried over with their bodies.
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
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct Tag {
  std::vector<Frame> frames;

  // The tag held by `bytes` (from its 10-byte header on); none for anything that is no ID3v2.3 or
  // 2.4 tag. Never fails: a bad frame id ends the frame list, sizes are cut at the data's end.
  [[nodiscard]] static std::optional<Tag> parse(std::span<const std::byte> bytes);
  // The tag map its frames hold (user-text frames first, then the standard frames).
  [[nodiscard]] TagMap meta() const;
  // Replaces the managed frames so that they say exactly what `meta` says; others keep their order.
  void apply(const TagMap& meta);
  // The bytes of an ID3v2.4 tag with 512 bytes of padding.
  [[nodiscard]] std::vector<std::byte> to_bytes() const;
};

// The tags of an MP3 file. Sources: {"ID3"} or none. Errors: Io at the path when it can't be
// opened, or when a tag stops before its declared length; anything else that is no usable tag
// gives an empty map.
[[nodiscard]] Result<FoundTags> read_mp3(const std::filesystem::path& path);
// Writes the tagged copy: the new tag, then the source from the old tag's end on, unchanged.
// Errors: Io at the source or the destination; see `write_copy` for the destination.
[[nodiscard]] Result<void> write_mp3(const std::filesystem::path& source,
                                     const std::filesystem::path& destination, const TagMap& meta);

namespace internal {
[[nodiscard]] std::vector<std::byte> remove_unsync(std::span<const std::byte> bytes);
[[nodiscard]] std::string decode_text(std::byte encoding, std::span<const std::byte> bytes);
[[nodiscard]] std::pair<std::span<const std::byte>, std::span<const std::byte>> split_terminated(
    std::byte encoding, std::span<const std::byte> bytes);
// Description and text; none when the body is too short.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> decode_comment(
    std::span<const std::byte> body);
[[nodiscard]] std::optional<std::pair<std::string, std::string>> decode_user_text(
    std::span<const std::byte> body);
[[nodiscard]] bool keeps_frame(const Frame& frame);
[[nodiscard]] Frame text_frame(std::string_view id, const std::vector<std::string>& values);
[[nodiscard]] Frame comment_frame(std::string_view text);
[[nodiscard]] Frame user_text_frame(std::string_view description, std::string_view value);
// The whole length of the tag whose 10-byte header this is (header, body and footer).
[[nodiscard]] std::uint64_t tag_length(std::span<const std::byte> header) noexcept;
inline constexpr std::uint64_t kMaxTag = 64ull * 1024 * 1024;
}  // namespace internal

}  // namespace quor_core::metadata::id3
