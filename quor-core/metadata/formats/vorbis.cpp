#include "quor-core/metadata/formats/vorbis.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/metadata/formats/id3.hpp"
#include "quor-core/metadata/values.hpp"

namespace quor_core::metadata::vorbis {

namespace {

using Bytes = std::span<const std::byte>;
using metadata::internal::as_text;
using metadata::internal::le32;

QuorError one_stream() { return QuorError::message("Ogg files with more than one stream can't be tagged."); }
QuorError odd_layout() {
  return QuorError::message("This Ogg file's headers are laid out in a way Zelv can't retag safely.");
}

}  // namespace

// --- Comments ---------------------------------------------------------------------------------

std::optional<Comments> Comments::parse(Bytes bytes, bool fields_only) {
  if (bytes.size() < 4) return std::nullopt;
  const std::uint64_t vendor_length = le32(bytes, 0);
  if (bytes.size() < 4 + vendor_length) return std::nullopt;
  Comments c;
  c.vendor = text::lossy_utf8(as_text(bytes.subspan(4, static_cast<std::size_t>(vendor_length))));
  if (bytes.size() < 8 + vendor_length) return std::nullopt;
  const std::uint32_t count = le32(bytes, static_cast<std::size_t>(4 + vendor_length));
  const std::size_t limit = std::min<std::size_t>(count, internal::kMaxComments);
  if (count == 0) return c;
  std::size_t pos = static_cast<std::size_t>(8 + vendor_length), read = 0;
  while (pos + 4 <= bytes.size()) {
    const std::uint64_t length = le32(bytes, pos);
    if (pos + 4 + length > bytes.size()) break;
    // Split before decoding: "=" is never part of a longer UTF-8 sequence.
    const std::string_view comment = as_text(bytes.subspan(pos + 4, static_cast<std::size_t>(length)));
    pos += 4 + static_cast<std::size_t>(length);
    ++read;
    if (const auto eq = comment.find('='); eq != std::string_view::npos) {
      std::string key = text::to_upper(text::lossy_utf8(comment.substr(0, eq)));
      if (!fields_only || field_for_key(key))
        c.entries.emplace_back(std::move(key), text::lossy_utf8(comment.substr(eq + 1)));
    }
    if (read == limit) return c;
  }
  c.damaged = true;
  return c;
}

TagMap Comments::meta() const {
  TagMap map;
  auto joined = [&](auto&& wanted, std::string_view separator) {
    std::vector<std::string> values;
    for (const auto& [k, v] : entries)
      if (wanted(k)) values.push_back(v);
    return text::join(values, separator);
  };
  for (Field f : kAllFields) {
    std::string v = joined([&](const std::string& k) { return k == key(f); }, ", ");
    if (f == Field::Explicit)
      if (auto e = explicit_value(v)) v = *e;
    insert_first(map, f, std::move(v));
  }
  // Other names of a field fill it only when its own key gave nothing, so that a rewrite keeps
  // the values other programs stored under them.
  for (Field f : kAllFields) {
    const bool parties = f == Field::Composers || f == Field::Publishers;
    std::string v = joined(
        [&](const std::string& k) {
          if (k == key(f)) return false;
          auto named = field_for_key(k);
          return named && *named == f;
        },
        parties ? "; " : ", ");
    if (f == Field::Explicit)
      if (auto e = explicit_value(v)) v = *e;
    insert_first(map, f, std::move(v));
  }
  return map;
}

void Comments::apply(const TagMap& meta) { apply(meta, FieldSet{}.set()); }

namespace {

// Whether an entry under another name of `field` held (part of) what the table showed for it:
// the whole value when the field's own key gave nothing, else one of the shown value's names or
// list items, as a writer that stores both (COMPOSER beside ZELV_COMPOSERS) left it.
bool alias_was_shown(Field field, std::string_view value, const TagMap& shown, bool own_key_shown) {
  if (!own_key_shown) return true;
  const auto it = shown.find(field);
  if (it == shown.end()) return false;
  const auto v = text::trim_white_space(value);
  if (v == it->second) return true;
  const auto parts = field == Field::Composers || field == Field::Publishers ? party_names(it->second)
                                                                             : list_values(it->second);
  return std::ranges::find(parts, v) != parts.end();
}

}  // namespace

void Comments::apply(const TagMap& meta, const FieldSet& fields) {
  // A field's other names are read only when its own key says nothing; a value under one of them
  // that the table never showed stays.
  const TagMap shown = this->meta();
  FieldSet own_key_shown;
  for (const auto& [k, v] : entries)
    if (auto named = field_for_key(k); named && k == key(*named) && !text::trim_white_space(v).empty())
      put(own_key_shown, *named);
  std::erase_if(entries, [&](const auto& e) {
    const auto named = field_for_key(e.first);
    if (!named || !has(fields, *named)) return false;
    if (e.first == key(*named)) return true;
    return alias_was_shown(*named, e.second, shown, has(own_key_shown, *named));
  });
  for (const auto& [f, v] : meta) {
    if (!has(fields, f)) continue;
    switch (f) {
      case Field::Composers:
      case Field::Publishers: {
        const std::string single = f == Field::Composers ? "COMPOSER" : "PUBLISHER";
        for (auto& name : party_names(v)) entries.emplace_back(single, std::move(name));
        entries.emplace_back(std::string(key(f)), v);
        break;
      }
      case Field::Isrc: entries.emplace_back("ISRC", normalise_isrc(v)); break;
      case Field::Genre:
      case Field::Mood:
      case Field::Instrumentation:
      case Field::Keywords:
        for (auto& value : list_values(v)) entries.emplace_back(std::string(key(f)), std::move(value));
        break;
      case Field::Explicit:
        if (auto flag = explicit_flag(v)) entries.emplace_back("ITUNESADVISORY", *flag ? "1" : "0");
        break;
      default: entries.emplace_back(std::string(key(f)), v); break;
    }
  }
}

std::vector<std::byte> Comments::to_bytes() const {
  std::vector<std::byte> out;
  const std::string_view vendor_text =
      vendor.empty() ? std::string_view("Zelv Audio") : std::string_view(vendor);
  metadata::internal::put_le32(out, static_cast<std::uint32_t>(vendor_text.size()));
  metadata::internal::put_text(out, vendor_text);
  metadata::internal::put_le32(out, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [k, v] : entries) {
    metadata::internal::put_le32(out, static_cast<std::uint32_t>(k.size() + 1 + v.size()));
    metadata::internal::put_text(out, k);
    out.push_back(std::byte{'='});
    metadata::internal::put_text(out, v);
  }
  return out;
}

// --- FLAC -------------------------------------------------------------------------------------

namespace internal {

Result<Reader> open_buffered(const std::filesystem::path& path) { return Reader::open(path); }

Result<FlacHead> read_flac_blocks(Reader& reader, const std::filesystem::path& path) {
  (void)path;
  QUOR_TRY(const std::uint64_t file_size, reader.size());
  // A head that ends inside a block is damage, not an access problem: say so.
  auto exact = [&](std::span<std::byte> out) -> Result<void> {
    QUOR_TRY(auto n, reader.read(out));
    if (n < out.size()) return std::unexpected(QuorError::message(std::string(kDamagedFlac)));
    return {};
  };
  FlacHead head;
  std::array<std::byte, 4> marker{};
  QUOR_TRY_VOID(reader.read_exact(marker));
  if (as_text(std::span(marker).first(3)) == "ID3") {
    std::array<std::byte, 10> header{};
    std::copy(marker.begin(), marker.end(), header.begin());
    QUOR_TRY_VOID(reader.read_exact(std::span(header).subspan(4)));
    if (header[3] == std::byte{0xFF}) return std::unexpected(QuorError::invalid_audio("damaged ID3 tag"));
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i) size = (size << 7) | (std::to_integer<std::uint64_t>(header[i]) & 0x7F);
    if ((std::to_integer<unsigned>(header[5]) & 0x10) != 0) size += 10;
    if (10 + size > file_size) return std::unexpected(QuorError::message(std::string(id3::kDamagedTag)));
    head.prefix.assign(header.begin(), header.end());
    head.prefix.resize(10 + size);
    QUOR_TRY_VOID(reader.read_exact(std::span(head.prefix).subspan(10)));
    QUOR_TRY_VOID(reader.read_exact(marker));
  }
  if (as_text(marker) != "fLaC") return std::unexpected(QuorError::invalid_audio("not a FLAC file"));
  head.ended = false;
  while (head.blocks.size() < kMaxBlocks) {
    std::array<std::byte, 4> h{};
    QUOR_TRY_VOID(exact(h));
    MetaBlock block;
    block.type = std::to_integer<std::uint8_t>(h[0]) & 0x7F;
    // Stream information comes once, first. Met again, it is bytes a wrong length of the block
    // before pointed into (zeros read as headers, as padding gives), not a block of the file.
    if (block.type == 0 && !head.blocks.empty()) {
      head.wrong_length = head.blocks.back().type;
      break;
    }
    const std::size_t length = (std::to_integer<std::size_t>(h[1]) << 16) |
                               (std::to_integer<std::size_t>(h[2]) << 8) | std::to_integer<std::size_t>(h[3]);
    if (reader.position() + length > file_size)
      return std::unexpected(QuorError::message(std::string(kDamagedFlac)));
    block.body.resize(length);
    QUOR_TRY_VOID(exact(block.body));
    head.blocks.push_back(std::move(block));
    if ((std::to_integer<unsigned>(h[0]) & 0x80) != 0) {
      head.ended = true;
      break;
    }
  }
  return head;
}

std::string wrong_block_length(std::uint8_t type) {
  static constexpr std::string_view kNames[] = {
      "stream information", "padding", "application", "seek table", "comment", "cue sheet", "picture"};
  const std::string what = type < std::size(kNames) ? fmt::format("the length of its {} block", kNames[type])
                                                    : std::string("the length of one of its metadata blocks");
  return fmt::format(
      "This FLAC file is damaged: {} is wrong, so the blocks after it and the audio can't be found. Zelv "
      "leaves the file as it is.",
      what);
}

}  // namespace internal

namespace {

Result<FoundTags> flac_tags(Reader& reader) {
  QUOR_TRY(auto head, internal::read_flac_blocks(reader, reader.path()));
  for (const auto& b : head.blocks) {
    if (b.type != 4) continue;
    auto comments = Comments::parse(b.body, true);
    if (!comments) return FoundTags{};
    return FoundTags{comments->meta(), {"Vorbis comments"}};
  }
  return FoundTags{};
}

// The length of the metadata blocks, their headers included.
std::uint64_t blocks_length(const std::vector<MetaBlock>& blocks) {
  std::uint64_t total = 0;
  for (const auto& b : blocks) total += 4 + b.body.size();
  return total;
}

// Gives the first padding block what the other blocks grew by, or takes what they shrank by, when
// it can: the audio frames then stay where they lay, and a retag rewrites only the blocks.
void keep_length_in_padding(std::vector<MetaBlock>& blocks, std::uint64_t old_length) {
  const std::uint64_t now = blocks_length(blocks);
  if (now == old_length) return;
  auto padding = std::find_if(blocks.begin(), blocks.end(), [](const MetaBlock& b) { return b.type == 1; });
  if (padding == blocks.end()) return;
  const std::uint64_t body = padding->body.size();
  if (now > old_length && now - old_length <= body) {
    padding->body.resize(static_cast<std::size_t>(body - (now - old_length)));
  } else if (now < old_length && body + (old_length - now) <= 0xFFFFFF) {
    padding->body.resize(static_cast<std::size_t>(body + (old_length - now)), std::byte{0});
  }
}

}  // namespace

Result<void> tag_flac(Reader& reader, CopySink& sink, const TagMap& meta) {
  QUOR_TRY(auto head, internal::read_flac_blocks(reader, reader.path()));
  if (head.wrong_length)
    return std::unexpected(QuorError::message(internal::wrong_block_length(*head.wrong_length)));
  // Blocks past the limit would follow the block marked last in the copy.
  if (!head.ended)
    return std::unexpected(QuorError::message(
        "This FLAC file has more metadata blocks than Zelv can carry over, so it can't be tagged."));
  Comments comments;
  auto first =
      std::find_if(head.blocks.begin(), head.blocks.end(), [](const MetaBlock& b) { return b.type == 4; });
  if (first != head.blocks.end()) {
    auto parsed = Comments::parse(first->body);
    if (!parsed || parsed->damaged) return std::unexpected(QuorError::message(std::string(kDamagedComments)));
    comments = std::move(*parsed);
  }
  // Audio frames begin with a frame sync; anything else means a block's length was wrong and the
  // copy would cut into, or carry junk before, the audio.
  QUOR_TRY(const std::uint64_t file_size, reader.size());
  if (const auto at = reader.position(); at < file_size) {
    auto sync = reader.read_at(at, 2);
    if (!sync || (*sync)[0] != std::byte{0xFF} || ((*sync)[1] & std::byte{0xFE}) != std::byte{0xF8})
      return std::unexpected(QuorError::message(std::string(kDamagedFlac)));
  }
  const FieldSet fields = changed_fields(comments.meta(), meta);
  if (fields.none()) return sink.unchanged();
  comments.apply(meta, fields);
  MetaBlock block{4, comments.to_bytes()};
  if (block.body.size() > 0xFFFFFF)
    return std::unexpected(QuorError::message("These tags are too large for a FLAC file's comment block."));
  std::vector<MetaBlock> blocks;
  bool placed = false;
  const std::uint64_t old_length = blocks_length(head.blocks);
  for (auto& b : head.blocks) {
    if (b.type == 4) {
      if (!placed) blocks.push_back(block);
      placed = true;
      continue;
    }
    blocks.push_back(std::move(b));
  }
  if (!placed) blocks.insert(blocks.begin() + (blocks.empty() ? 0 : 1), std::move(block));
  keep_length_in_padding(blocks, old_length);
  return sink.write([&](Writer& out) -> Result<void> {
    QUOR_TRY_VOID(out.write(head.prefix));
    QUOR_TRY_VOID(out.write("fLaC"));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const auto& b = blocks[i];
      const std::size_t n = b.body.size();
      const std::array<std::byte, 4> h{static_cast<std::byte>(b.type | (i + 1 == blocks.size() ? 0x80 : 0)),
                                       static_cast<std::byte>((n >> 16) & 0xFF),
                                       static_cast<std::byte>((n >> 8) & 0xFF),
                                       static_cast<std::byte>(n & 0xFF)};
      QUOR_TRY_VOID(out.write(h));
      QUOR_TRY_VOID(out.write(b.body));
    }
    QUOR_TRY(auto copied, copy_rest(reader, out, reader.path()));
    (void)copied;
    return {};
  });
}

Result<FoundTags> read_flac(const std::filesystem::path& path) {
  QUOR_TRY(auto reader, internal::open_buffered(path));
  return flac_tags(reader);
}

Result<FoundTags> read_flac(std::span<const std::byte> bytes) {
  auto reader = Reader::over(bytes);
  return flac_tags(reader);
}

Result<void> write_flac(const std::filesystem::path& source, const std::filesystem::path& destination,
                        const TagMap& meta) {
  return write_tagged(source, destination, kSameFile,
                      [&](Reader& reader, CopySink& sink) { return tag_flac(reader, sink, meta); });
}

Result<std::vector<std::byte>> write_flac(std::span<const std::byte> source, const TagMap& meta) {
  return tagged_bytes(source, [&](Reader& reader, CopySink& sink) { return tag_flac(reader, sink, meta); });
}

// --- Ogg --------------------------------------------------------------------------------------

namespace internal {

Result<bool> read_page_into(Reader& reader, Page& p) {
  std::array<std::byte, 27> h{};
  QUOR_TRY(auto n, reader.read(h));
  if (n < h.size()) return false;
  if (as_text(std::span(h).first(4)) != "OggS")
    return std::unexpected(
        error::io_error_at(reader.path(), error::IoError::made(error::IoKind::Other, "lost Ogg page sync")));
  // A page whose header is whole but whose data is not: the file was cut short. That is what is
  // wrong with it, not a failure to reach it.
  auto whole = [&](std::span<std::byte> out) -> Result<void> {
    QUOR_TRY(auto got, reader.read(out));
    if (got < out.size()) return std::unexpected(QuorError::message(std::string(kCutShortOgg)));
    return {};
  };
  p.version = std::to_integer<std::uint8_t>(h[4]);
  p.header_type = std::to_integer<std::uint8_t>(h[5]);
  p.granule = metadata::internal::le64(h, 6);
  p.serial = le32(h, 14);
  p.sequence = le32(h, 18);
  p.checksum = le32(h, 22);
  p.segments.resize(std::to_integer<std::size_t>(h[26]));
  QUOR_TRY_VOID(whole(std::as_writable_bytes(std::span(p.segments))));
  std::size_t total = 0;
  for (auto lace : p.segments) total += lace;
  p.body.resize(total);
  QUOR_TRY_VOID(whole(p.body));
  return true;
}

Result<std::optional<Page>> read_page(Reader& reader) {
  Page p;
  QUOR_TRY(const bool read, read_page_into(reader, p));
  if (!read) return std::optional<Page>{};
  return std::optional<Page>(std::move(p));
}

Result<OggHeaders> read_headers(Reader& reader, const std::filesystem::path& path) {
  (void)path;
  OggHeaders h;
  // The packet being gathered, as stretches of the pages it spans: it is copied once, when it
  // ends, instead of growing (and moving) with every 255 bytes of a long comment packet.
  std::vector<std::vector<std::byte>> bodies;
  struct Stretch {
    std::size_t body, at, length;
  };
  std::vector<Stretch> current;
  auto finish_packet = [&] {
    std::size_t total = 0;
    for (const auto& s : current) total += s.length;
    std::vector<std::byte> packet;
    packet.reserve(total);
    for (const auto& s : current) {
      const auto from = bodies[s.body].begin() + static_cast<std::ptrdiff_t>(s.at);
      packet.insert(packet.end(), from, from + static_cast<std::ptrdiff_t>(s.length));
    }
    current.clear();
    h.packets.push_back(std::move(packet));
  };
  std::optional<std::uint32_t> serial;
  // Header packets that run on (a damaged or made-up file) would otherwise be gathered whole,
  // however long the file.
  std::uint64_t gathered = 0;
  while (true) {
    QUOR_TRY(auto page, read_page(reader));
    if (!page) return std::unexpected(QuorError::invalid_audio("the Ogg headers end early"));
    if (serial && *serial != page->serial) return std::unexpected(one_stream());
    serial = page->serial;
    ++h.pages;
    gathered += page->body.size();
    if (gathered > kMaxHeaders) return std::unexpected(QuorError::message(std::string(kHeadersTooLarge)));
    std::size_t at = 0;
    bool fourth_begun = false;
    bodies.push_back(std::move(page->body));
    for (auto lace : page->segments) {
      if (h.packets.size() >= 3) {
        fourth_begun = true;
        break;
      }
      if (!current.empty() && current.back().body == bodies.size() - 1)
        current.back().length += lace;
      else
        current.push_back({bodies.size() - 1, at, lace});
      at += lace;
      if (lace < 255) finish_packet();
    }
    if (h.packets.size() >= 3) {
      if (fourth_begun || h.packets.size() != 3) return std::unexpected(odd_layout());
      const auto& second = h.packets[1];
      if (second.size() < 7 || second[0] != std::byte{3} ||
          as_text(std::span(second).subspan(1, 6)) != "vorbis")
        return std::unexpected(odd_layout());
      h.serial = *serial;
      return h;
    }
  }
}

std::vector<Page> paginate(const std::vector<std::vector<std::byte>>& packets, std::uint32_t serial,
                           std::uint32_t first_sequence) {
  std::vector<Page> pages;
  Page page;
  bool continued = false, ends_packet = false;
  auto close = [&] {
    page.header_type = continued ? 1 : 0;
    page.granule = ends_packet ? 0 : ~std::uint64_t{0};
    page.serial = serial;
    page.sequence = first_sequence + static_cast<std::uint32_t>(pages.size());
    continued = !page.segments.empty() && page.segments.back() == 255;
    pages.push_back(std::exchange(page, Page{}));
    ends_packet = false;
  };
  for (const auto& packet : packets) {
    std::size_t at = 0;
    while (true) {
      const std::size_t lace = std::min<std::size_t>(255, packet.size() - at);
      page.segments.push_back(static_cast<std::uint8_t>(lace));
      page.body.insert(page.body.end(), packet.begin() + static_cast<std::ptrdiff_t>(at),
                       packet.begin() + static_cast<std::ptrdiff_t>(at + lace));
      at += lace;
      if (lace < 255) ends_packet = true;
      if (page.segments.size() == 255) close();
      if (lace < 255) break;
    }
  }
  if (!page.segments.empty()) close();
  return pages;
}

}  // namespace internal

namespace {
// The page's bytes after `out`'s, with a checksum field of zero.
void put_page(std::vector<std::byte>& out, const Page& page) {
  out.reserve(out.size() + 27 + page.segments.size() + page.body.size());
  metadata::internal::put_text(out, "OggS");
  out.push_back(std::byte{0});
  out.push_back(static_cast<std::byte>(page.header_type));
  metadata::internal::put_le64(out, page.granule);
  metadata::internal::put_le32(out, page.serial);
  metadata::internal::put_le32(out, page.sequence);
  metadata::internal::put_le32(out, 0);
  out.push_back(static_cast<std::byte>(page.segments.size()));
  for (auto s : page.segments) out.push_back(static_cast<std::byte>(s));
  out.insert(out.end(), page.body.begin(), page.body.end());
}
}  // namespace

std::uint32_t Page::computed_checksum() const {
  thread_local std::vector<std::byte> scratch;
  scratch.clear();
  put_page(scratch, *this);
  return hash::ogg_crc(scratch);
}

std::array<std::byte, 27> Page::header() const {
  std::array<std::byte, 27> raw{std::byte{'O'},
                                std::byte{'g'},
                                std::byte{'g'},
                                std::byte{'S'},
                                static_cast<std::byte>(version),
                                static_cast<std::byte>(header_type)};
  auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) raw[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
  };
  put(6, granule, 8);
  put(14, serial, 4);
  put(18, sequence, 4);
  put(22, checksum.value_or(0), 4);
  raw[26] = static_cast<std::byte>(segments.size());
  return raw;
}

std::vector<std::byte> Page::to_bytes() const {
  std::vector<std::byte> out;
  put_page(out, *this);
  const std::uint32_t crc = checksum ? *checksum : hash::ogg_crc(out);
  for (int i = 0; i < 4; ++i) out[22 + i] = static_cast<std::byte>((crc >> (8 * i)) & 0xFF);
  return out;
}

namespace {
std::optional<Comments> comments_of(const std::vector<std::byte>& packet, bool fields_only = false) {
  if (packet.size() < 7) return std::nullopt;
  return Comments::parse(std::span(packet).subspan(7), fields_only);
}

// Where the last page in `tail` that is whole and whose checksum holds begins; none when no
// such page is there.
std::optional<std::size_t> last_whole_page(Bytes tail) {
  std::optional<std::size_t> last;
  for (std::size_t at = 0; at + 27 <= tail.size(); ++at) {
    if (as_text(tail.subspan(at, 4)) != "OggS") continue;
    const std::size_t count = std::to_integer<std::size_t>(tail[at + 26]);
    if (at + 27 + count > tail.size()) continue;
    std::size_t length = 27 + count;
    for (std::size_t i = 0; i < count; ++i) length += std::to_integer<std::size_t>(tail[at + 27 + i]);
    if (at + length > tail.size()) continue;
    std::vector<std::byte> page(tail.begin() + static_cast<std::ptrdiff_t>(at),
                                tail.begin() + static_cast<std::ptrdiff_t>(at + length));
    const std::uint32_t stated = le32(page, 22);
    std::fill_n(page.begin() + 22, 4, std::byte{0});
    if (hash::ogg_crc(page) == stated) last = at;
  }
  return last;
}

// The refusals the copy of the pages after the headers would meet at the file's end (a page of
// another stream, as a chained file ends in; bytes that aren't a page; a page cut short), found
// by reading the last pages as the copy reads them: all of them in a short file, else those from
// the last whole page in the last stretch two pages can span. The reader is left where it was.
Result<void> check_last_pages(Reader& reader, std::uint32_t serial) {
  constexpr std::uint64_t kStretch = 2 * (27 + 255 + 255 * 255);
  const std::uint64_t resume = reader.position();
  QUOR_TRY(const std::uint64_t size, reader.size());
  std::uint64_t from = resume;
  if (size > resume && size - resume > kStretch) {
    QUOR_TRY(const auto tail, reader.read_at(size - kStretch, static_cast<std::size_t>(kStretch)));
    const auto last = last_whole_page(tail);
    if (!last) return {};  // nothing there to tell from; the copy says what it meets
    from = size - kStretch + *last;
  }
  QUOR_TRY_VOID(reader.seek(from));
  Result<void> verdict;
  Page page;
  while (verdict) {
    auto read = internal::read_page_into(reader, page);
    if (!read)
      verdict = std::unexpected(std::move(read).error());
    else if (!*read)
      break;
    else if (page.serial != serial)
      verdict = std::unexpected(one_stream());
  }
  QUOR_TRY_VOID(reader.seek(resume));
  return verdict;
}

Result<FoundTags> ogg_tags(Reader& reader) {
  QUOR_TRY(auto headers, internal::read_headers(reader, reader.path()));
  return FoundTags{comments_of(headers.packets[1], true).value_or(Comments{}).meta(), {"Vorbis comments"}};
}

}  // namespace

Result<void> tag_ogg(Reader& reader, CopySink& sink, const TagMap& meta) {
  QUOR_TRY(auto headers, internal::read_headers(reader, reader.path()));
  auto parsed = comments_of(headers.packets[1]);
  if (!parsed || parsed->damaged) return std::unexpected(QuorError::message(std::string(kDamagedComments)));
  Comments comments = std::move(*parsed);
  const FieldSet fields = changed_fields(comments.meta(), meta);
  if (fields.none()) return sink.unchanged();
  // Refused here as well as where the pages are copied, so that a check, which copies nothing,
  // refuses what the write would.
  QUOR_TRY_VOID(check_last_pages(reader, headers.serial));
  comments.apply(meta, fields);
  std::vector<std::byte> packet{std::byte{3}};
  metadata::internal::put_text(packet, "vorbis");
  const auto block = comments.to_bytes();
  packet.insert(packet.end(), block.begin(), block.end());
  packet.push_back(std::byte{1});
  // Past what the reader gathers, the copy's tags would no longer read back.
  if (headers.packets[0].size() + packet.size() + headers.packets[2].size() > internal::kMaxHeaders)
    return std::unexpected(QuorError::message(std::string(kOggTagsTooLarge)));
  auto pages = internal::paginate({headers.packets[0]}, headers.serial, 0);
  if (!pages.empty()) pages.front().header_type = 2;
  const auto rest = internal::paginate({packet, headers.packets[2]}, headers.serial,
                                       static_cast<std::uint32_t>(pages.size()));
  pages.insert(pages.end(), rest.begin(), rest.end());
  const std::uint32_t shift = static_cast<std::uint32_t>(pages.size()) - headers.pages;
  return sink.write([&](Writer& out) -> Result<void> {
    for (const auto& p : pages) QUOR_TRY_VOID(out.write(p.to_bytes()));
    Page page;
    while (true) {
      QUOR_TRY(const bool read, internal::read_page_into(reader, page));
      if (!read) return {};
      if (page.serial != headers.serial) return std::unexpected(one_stream());
      // A page that keeps its number is copied as it was read, checksum and all; pages are
      // written as version 0.
      page.version = 0;
      if (shift != 0) {
        page.sequence += shift;
        page.checksum = page.computed_checksum();
      }
      QUOR_TRY_VOID(out.write(page.header()));
      QUOR_TRY_VOID(out.write(std::as_bytes(std::span(page.segments))));
      QUOR_TRY_VOID(out.write(page.body));
    }
  });
}

namespace {

OggStart start_of(Reader& reader) {
  // Only the first bytes of the first packet are needed to know the codec, so a file cut short
  // after them is still known as Vorbis (and reading it then says where it ends).
  std::array<std::byte, 27> h{};
  auto n = reader.read(h);
  if (!n || *n == 0) return OggStart::Other;
  const std::size_t capture = std::min<std::size_t>(*n, 4);
  if (as_text(std::span(h).first(capture)) != std::string_view("OggS").substr(0, capture))
    return OggStart::Other;
  if (*n < h.size()) return OggStart::CutShort;
  std::vector<std::byte> table(std::to_integer<std::size_t>(h[26]));
  auto got = reader.read(table);
  if (!got) return OggStart::Other;
  if (*got < table.size()) return OggStart::CutShort;
  std::size_t total = 0;
  for (auto b : table) total += std::to_integer<std::size_t>(b);
  std::array<std::byte, 7> start{};
  const auto want = std::span(start).first(std::min<std::size_t>(total, start.size()));
  got = reader.read(want);
  if (!got) return OggStart::Other;
  if (*got < want.size()) return OggStart::CutShort;
  return want.size() == start.size() && as_text(std::span(start).subspan(1, 6)) == "vorbis" ? OggStart::Vorbis
                                                                                            : OggStart::Other;
}

}  // namespace

Result<FoundTags> read_ogg(const std::filesystem::path& path) {
  QUOR_TRY(auto reader, internal::open_buffered(path));
  return ogg_tags(reader);
}

Result<FoundTags> read_ogg(std::span<const std::byte> bytes) {
  auto reader = Reader::over(bytes);
  return ogg_tags(reader);
}

Result<void> write_ogg(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const TagMap& meta) {
  return write_tagged(source, destination, kSameFile,
                      [&](Reader& reader, CopySink& sink) { return tag_ogg(reader, sink, meta); });
}

Result<std::vector<std::byte>> write_ogg(std::span<const std::byte> source, const TagMap& meta) {
  return tagged_bytes(source, [&](Reader& reader, CopySink& sink) { return tag_ogg(reader, sink, meta); });
}

OggStart ogg_start(const std::filesystem::path& path) {
  auto reader = internal::open_buffered(path);
  if (!reader) return OggStart::Other;
  return start_of(*reader);
}

OggStart ogg_start(std::span<const std::byte> bytes) {
  auto reader = Reader::over(bytes);
  return start_of(reader);
}

bool is_ogg_vorbis(const std::filesystem::path& path) { return ogg_start(path) == OggStart::Vorbis; }

}  // namespace quor_core::metadata::vorbis
