// Tags of MP4 audio files (M4A): the item list under moov/udta/meta/ilst, with "data" atoms in
// each item and freeform "----" items for keys without an item kind of their own. The writer
// rebuilds only the moov box in memory, copies every other top-level box byte for byte, and
// corrects the chunk offset tables when the moov grows or shrinks ahead of the media data. Reader
// and writer each have a twin over bytes in memory, which reads and writes as the file one does.
//
//   QUOR_TRY(auto found, mp4::read(path));      // sources {"iTunes tags"} when there is an ilst
//   QUOR_TRY_VOID(mp4::write(path, copy_path, meta));
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/metadata/tags.hpp"

namespace quor_core::metadata::mp4 {

using Kind = std::array<char, 4>;

struct TopBox {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // the whole box with its header
  Kind kind{};
};

struct Child {
  Kind kind{};
  std::size_t start = 0;  // offsets inside the body that holds it; end - start is the whole child
  std::size_t end = 0;
  std::size_t header = 8;
};

// Errors: Io naming the file; InvalidAudio "no moov box", "the file's index (moov) is
// unreasonably large", "a box runs past the end of the file".
[[nodiscard]] Result<FoundTags> read(const std::filesystem::path& path);
[[nodiscard]] Result<FoundTags> read(std::span<const std::byte> bytes);
// The tagged copy: only the items of fields that differ from the file's are replaced, and a map
// that changes nothing copies the file as it is. Errors: as `read`; Message "Fragmented MP4 files can't be
// tagged yet.", "The tags would push this M4A's audio past 4 GB." and, for a damaged box on the way to the
// item list or the chunk tables, `kDamaged`; Message `kSameFile`; Io at the destination. Every refusal comes
// before anything is written.
[[nodiscard]] Result<void> write(const std::filesystem::path& source,
                                 const std::filesystem::path& destination, const TagMap& meta);
// The tagged copy of bytes, in memory. Errors: as `write` but those of paths and files.
[[nodiscard]] Result<std::vector<std::byte>> write(std::span<const std::byte> source, const TagMap& meta);
// The tagged copy of what `file` reads, made into `sink` (the step both entries take).
[[nodiscard]] Result<void> tag(Reader& file, CopySink& sink, const TagMap& meta);

inline constexpr std::string_view kDamaged =
    "Part of this M4A's index is damaged, so Zelv won't retag it: the boxes after the damage would be lost.";

namespace internal {
[[nodiscard]] Result<std::vector<TopBox>> top_boxes(const Reader& file);
[[nodiscard]] Result<std::vector<std::byte>> read_box(const Reader& file, std::uint64_t offset,
                                                      std::uint64_t size);
// The children that fit, in order; the walk stops silently at the first one that does not.
[[nodiscard]] std::vector<Child> children(std::span<const std::byte> body);
// True when the children of `body` account for all of it but fewer than 8 trailing bytes.
[[nodiscard]] bool children_whole(std::span<const std::byte> body);
[[nodiscard]] std::optional<std::span<const std::byte>> find_child(std::span<const std::byte> body,
                                                                   std::string_view kind);
[[nodiscard]] std::vector<std::string> data_values(std::span<const std::byte> item);
[[nodiscard]] std::string item_key(const Kind& kind, std::span<const std::byte> item);
[[nodiscard]] std::optional<Field> field_of_atom(const Kind& kind);
// None when an old item list has a damaged item. Only the items of `fields` are replaced.
[[nodiscard]] std::optional<std::vector<std::byte>> build_ilst(std::optional<std::span<const std::byte>> old,
                                                               const TagMap& meta,
                                                               const FieldSet& fields = FieldSet{}.set());
// The tag map an item list holds.
[[nodiscard]] TagMap ilst_meta(std::span<const std::byte> ilst);
// The field an item carries, standard kinds, "gnre" and freeform names alike; none for others.
[[nodiscard]] std::optional<Field> item_field(const Kind& kind, std::span<const std::byte> item);
[[nodiscard]] Result<void> shift_chunk_offsets(std::vector<std::byte>& body, std::uint64_t threshold,
                                               std::int64_t delta);
[[nodiscard]] std::vector<std::byte> data_box(std::uint32_t type, std::span<const std::byte> payload);
[[nodiscard]] std::vector<std::byte> text_item(std::string_view kind, std::string_view text);
[[nodiscard]] std::vector<std::byte> freeform_item(std::string_view name, std::string_view value);
[[nodiscard]] std::vector<std::byte> handler_box();
[[nodiscard]] std::vector<std::byte> tempo_item(std::uint16_t tempo);
[[nodiscard]] std::vector<std::byte> advisory_item(bool explicit_content);
inline constexpr std::uint64_t kMaxMoov = 268435456;
}  // namespace internal

}  // namespace quor_core::metadata::mp4
