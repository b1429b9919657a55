/*
 * Turns the item list of an MP4 index into a tag map, and writes a changed map back by rebuilding
 * the nested boxes from the inside out. Both directions start with top_boxes, load the moov box
 * into memory and work on spans into that buffer, so the buffer has to outlive them. For writing,
 * tag compares the old map with the new one, and rebuild_moov_body, rebuild_udta, rebuild_meta and
 * build_ilst each return a finished box or body to their caller. An empty optional from one of
 * them means damage and climbs to tag, which turns it into an error. Chunk offsets are corrected
 * after the rebuild, since the shift depends on the new size, and before the sink receives a byte.
 */
#include "quor-core/metadata/formats/mp4.hpp"

#include <algorithm>
#include <cmath>

#include "quor-core/base/text.hpp"
#include "quor-core/metadata/formats/id3.hpp"
#include "quor-core/metadata/values.hpp"

namespace quor_core::metadata::mp4 {

namespace {

using Bytes = std::span<const std::byte>;
using metadata::internal::as_text;
using metadata::internal::be32;
using metadata::internal::be64;
using metadata::internal::put_be32;
using metadata::internal::put_text;
using text::join;

// The length is given because a Kind holds four characters with no terminating null.
bool is(const Kind& k, std::string_view s) { return std::string_view(k.data(), 4) == s; }
// The caller must have checked that four bytes follow `at`; the copy itself tests no bounds.
Kind kind_at(Bytes b, std::size_t at) {
  Kind k;
  std::copy_n(reinterpret_cast<const char*>(b.data() + at), 4, k.begin());
  return k;
}

// "©" in an item kind is the single byte 0xA9.
const Kind kNam{'\xA9', 'n', 'a', 'm'}, kArt{'\xA9', 'A', 'R', 'T'}, kAlb{'\xA9', 'a', 'l', 'b'},
    kWrt{'\xA9', 'w', 'r', 't'}, kCmt{'\xA9', 'c', 'm', 't'}, kGen{'\xA9', 'g', 'e', 'n'};

// The stored length counts the 8 header bytes, so a 10-byte body gets the size 18.
std::vector<std::byte> wrap(std::string_view kind, Bytes body) {
  std::vector<std::byte> out;
  out.reserve(body.size() + 8);
  put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
  put_text(out, kind);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void append(std::vector<std::byte>& out, Bytes more) { out.insert(out.end(), more.begin(), more.end()); }

// Offsets in a Child count from the start of the body it was walked from, so both helpers need
// that same body, not the enclosing box.
Bytes child_body(Bytes body, const Child& c) {
  return body.subspan(c.start + c.header, c.end - c.start - c.header);
}
Bytes child_whole(Bytes body, const Child& c) { return body.subspan(c.start, c.end - c.start); }

// Copies a child whole. One stored with size 0 ran to the end of its old parent; in the rebuilt
// parent boxes may follow it, so it gets its real length.
void append_child(std::vector<std::byte>& out, Bytes body, const Child& c) {
  Bytes whole = child_whole(body, c);
  if (be32(whole, 0) != 0) {
    out.insert(out.end(), whole.begin(), whole.end());
    return;
  }
  put_be32(out, static_cast<std::uint32_t>(whole.size()));
  // Skips the four zero bytes of the old size, just replaced, and keeps the kind and the content.
  out.insert(out.end(), whole.begin() + 4, whole.end());
}

// The name of a freeform item, in upper case so that lookups ignore case. Its first four bytes are
// version and flags. A missing or too short name box gives an empty string.
std::string upper_name(Bytes item) {
  for (const auto& c : internal::children(item)) {
    if (!is(c.kind, "name")) continue;
    Bytes b = child_body(item, c);
    if (b.size() < 4) return {};
    return text::to_upper(text::lossy_utf8(as_text(b.subspan(4))));
  }
  return {};
}

// The four zero bytes are the version and flags that precede the children. build_ilst returns none
// only for a damaged old list, and no old list is passed here, so the result can be dereferenced.
std::vector<std::byte> new_meta(const TagMap& meta, const FieldSet& fields) {
  std::vector<std::byte> body(4, std::byte{0});
  append(body, internal::handler_box());
  append(body, *internal::build_ilst(std::nullopt, meta, fields));
  return wrap("meta", body);
}

std::optional<std::vector<std::byte>> rebuild_meta(Bytes body, const TagMap& meta, const FieldSet& fields) {
  std::size_t prefix = std::min<std::size_t>(4, body.size());
  // Some meta boxes start directly with their children, without version and flags. There "hdlr"
  // stands at bytes 4 to 7, right after the size of the first child; otherwise four bytes come
  // first. The form found is kept in the rebuilt box.
  if (body.size() >= 8 && as_text(body.subspan(4, 4)) == "hdlr") prefix = 0;
  Bytes rest = body.subspan(prefix);
  // Checked before copying, because children() stops at the first child that does not fit and the
  // rest would silently vanish from the copy.
  if (!internal::children_whole(rest)) return std::nullopt;
  std::vector<std::byte> out(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(prefix));
  // Version and flags cut short are completed with zeros: children written after three bytes
  // would sit where no reader looks for them.
  if (prefix > 0) out.resize(4, std::byte{0});
  bool hdlr = false, ilst = false;
  std::int64_t grew = 0;  // what the item list grew by, not yet given back by padding after it
  std::vector<std::byte> kids;
  for (const auto& c : internal::children(rest)) {
    if (is(c.kind, "hdlr")) {
      hdlr = true;
      append_child(kids, rest, c);
    } else if (is(c.kind, "ilst")) {
      ilst = true;
      auto built = internal::build_ilst(child_body(rest, c), meta, fields);
      if (!built) return std::nullopt;
      grew = static_cast<std::int64_t>(built->size()) - static_cast<std::int64_t>(c.end - c.start);
      append(kids, *built);
    } else if (is(c.kind, "free") && grew != 0 && static_cast<std::int64_t>(c.end - c.start) - grew >= 8) {
      // Padding after the item list gives or takes its change in size, so the index keeps its own.
      const auto room = static_cast<std::int64_t>(c.end - c.start) - grew;
      append(kids, wrap("free", std::vector<std::byte>(static_cast<std::size_t>(room - 8))));
      grew = 0;
    } else {
      append_child(kids, rest, c);
    }
  }
  // The children were gathered apart from `out` so that a missing handler can still be placed
  // ahead of them.
  if (!hdlr) append(out, internal::handler_box());
  append(out, kids);
  if (!ilst) append(out, *internal::build_ilst(std::nullopt, meta, fields));
  return wrap("meta", out);
}

// Replaces the meta child and copies its siblings in their order. A udta without a meta gains a
// new one at the end.
std::optional<std::vector<std::byte>> rebuild_udta(Bytes body, const TagMap& meta, const FieldSet& fields) {
  if (!internal::children_whole(body)) return std::nullopt;
  std::vector<std::byte> out;
  bool seen = false;
  for (const auto& c : internal::children(body)) {
    if (is(c.kind, "meta")) {
      seen = true;
      auto m = rebuild_meta(child_body(body, c), meta, fields);
      if (!m) return std::nullopt;
      append(out, *m);
    } else {
      append_child(out, body, c);
    }
  }
  if (!seen) append(out, new_meta(meta, fields));
  return wrap("udta", out);
}

// Returns the body without a box header: tag derives the new size from it and shift_chunk_offsets
// edits it in place before the moov header is put on.
std::optional<std::vector<std::byte>> rebuild_moov_body(Bytes body, const TagMap& meta,
                                                        const FieldSet& fields) {
  if (!internal::children_whole(body)) return std::nullopt;
  std::vector<std::byte> out;
  bool seen = false;
  for (const auto& c : internal::children(body)) {
    if (is(c.kind, "udta")) {
      seen = true;
      auto u = rebuild_udta(child_body(body, c), meta, fields);
      if (!u) return std::nullopt;
      append(out, *u);
    } else {
      append_child(out, body, c);
    }
  }
  if (!seen) append(out, wrap("udta", new_meta(meta, fields)));
  return out;
}

// The item list of a moov body (udta, meta, ilst, each the first of its kind), if any.
std::optional<Bytes> ilst_of(Bytes moov_body) {
  auto udta = internal::find_child(moov_body, "udta");
  if (!udta) return std::nullopt;
  auto meta_box = internal::find_child(*udta, "meta");
  if (!meta_box) return std::nullopt;
  // Must choose the start of the children as rebuild_meta does; otherwise the tags compared in tag
  // would come from another place than the list being rewritten.
  Bytes meta_children = meta_box->size() >= 8 && as_text(meta_box->subspan(4, 4)) == "hdlr"
                            ? *meta_box
                            : meta_box->subspan(std::min<std::size_t>(4, meta_box->size()));
  return internal::find_child(meta_children, "ilst");
}

// A size field of 1 announces a 64-bit size after the kind, which makes the header 16 bytes long.
std::size_t box_header(Bytes box) { return (box.size() >= 16 && be32(box, 0) == 1) ? 16 : 8; }

}  // namespace

namespace internal {

// Reads just the headers and jumps from box to box, so media data is never loaded here.
Result<std::vector<TopBox>> top_boxes(const Reader& file) {
  QUOR_TRY(const std::uint64_t length, file.size());
  std::vector<TopBox> boxes;
  std::uint64_t offset = 0;
  while (offset + 8 <= length) {
    // Sixteen bytes cover the long header form; close to the end of the file there may be as few
    // as 8.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(16, length - offset));
    QUOR_TRY(auto head, file.read_at(offset, want));
    std::uint64_t size = be32(head, 0);
    // Size 0 means the box runs to the end of the file, and size 1 that the real size follows in
    // 64 bits. If fewer than 16 bytes are left, the 1 stays and is refused below.
    if (size == 0)
      size = length - offset;
    else if (size == 1 && head.size() == 16)
      size = be64(head, 8);
    // Comparing with the bytes left, rather than adding to the offset, cannot overflow on a huge
    // size. The lower bound of 8 also makes each pass move forward.
    if (size < 8 || size > length - offset)
      return std::unexpected(QuorError::invalid_audio("a box runs past the end of the file"));
    boxes.push_back({offset, size, kind_at(head, 4)});
    offset += size;
  }
  return boxes;
}

Result<std::vector<std::byte>> read_box(const Reader& file, std::uint64_t offset, std::uint64_t size) {
  // The size comes from the file, so it is held to 256 MiB before a buffer of that size is
  // requested.
  if (size > kMaxMoov)
    return std::unexpected(QuorError::invalid_audio("the file's index (moov) is unreasonably large"));
  return file.read_at(offset, static_cast<std::size_t>(size));
}

namespace {
// The children and whether the walk ended with fewer than 8 bytes left.
std::pair<std::vector<Child>, bool> walk(Bytes body) {
  std::vector<Child> out;
  std::size_t pos = 0;
  while (pos + 8 <= body.size()) {
    std::uint64_t size = be32(body, pos);
    std::size_t header = 8;
    if (size == 0) {
      size = body.size() - pos;
    } else if (size == 1) {
      if (pos + 16 > body.size()) return {out, false};
      size = be64(body, pos + 8);
      header = 16;
    }
    // A size smaller than its own header would give child_body a negative length, and 0 would
    // never advance the walk.
    if (size < header || size > body.size() - pos) return {out, false};
    out.push_back({kind_at(body, pos + 4), pos, pos + static_cast<std::size_t>(size), header});
    pos += static_cast<std::size_t>(size);
  }
  return {out, true};
}
}  // namespace

std::vector<Child> children(Bytes body) { return walk(body).first; }
bool children_whole(Bytes body) { return walk(body).second; }

// Takes the first child of that kind and returns a view into `body`, not a copy.
std::optional<Bytes> find_child(Bytes body, std::string_view kind) {
  for (const auto& c : children(body))
    if (is(c.kind, kind)) return child_body(body, c);
  return std::nullopt;
}

// Gives one string for each data box that can be read. Such a box starts with four bytes of type
// and four of locale, hence the 8 skipped; shorter boxes and other types, such as pictures, are
// left out.
std::vector<std::string> data_values(Bytes item) {
  std::vector<std::string> out;
  for (const auto& c : children(item)) {
    if (!is(c.kind, "data")) continue;
    Bytes b = child_body(item, c);
    if (b.size() < 8) continue;
    // The type is in the low 24 bits: 1 is UTF-8 text, 21 a signed big-endian integer, and 0
    // leaves the type open, which is read as a number here.
    const std::uint32_t type = be32(b, 0) & 0xFFFFFF;
    Bytes payload = b.subspan(8);
    if (type == 1) {
      out.push_back(text::lossy_utf8(as_text(payload)));
    } else if (type == 0 || type == 21) {
      std::int64_t v = 0;
      // The signed casts extend the sign: the byte FF gives "-1", the bytes 00 78 give "120".
      // Integers of other lengths are skipped.
      if (payload.size() == 1)
        v = static_cast<std::int8_t>(payload[0]);
      else if (payload.size() == 2)
        v = static_cast<std::int16_t>(metadata::internal::be16(payload, 0));
      else if (payload.size() == 4)
        v = static_cast<std::int32_t>(be32(payload, 0));
      else
        continue;
      out.push_back(std::to_string(v));
    }
  }
  return out;
}

std::string item_key(const Kind& kind, Bytes item) {
  if (is(kind, "----")) return "----:" + upper_name(item);
  std::string out;
  // Each byte becomes the code point of the same number, so 0xA9 comes out as a two-byte UTF-8
  // "©". The cast keeps it from turning negative where char is signed.
  for (char c : kind) text::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// Leaves out "gnre" and "----", since ilst_meta gives each a pass of its own; item_field adds them
// for the writer.
std::optional<Field> field_of_atom(const Kind& kind) {
  if (kind == kNam) return Field::Title;
  if (kind == kArt) return Field::Artist;
  if (kind == kAlb) return Field::Album;
  if (kind == kWrt) return Field::Composers;
  if (kind == kCmt) return Field::Description;
  if (kind == kGen) return Field::Genre;
  if (is(kind, "tmpo")) return Field::Bpm;
  if (is(kind, "rtng")) return Field::Explicit;
  return std::nullopt;
}

std::vector<std::byte> data_box(std::uint32_t type, Bytes payload) {
  std::vector<std::byte> out;
  // Sixteen is four words: size, kind, type and a zero locale. data_values skips the last two
  // again when reading.
  put_be32(out, static_cast<std::uint32_t>(16 + payload.size()));
  put_text(out, "data");
  put_be32(out, type);
  put_be32(out, 0);
  append(out, payload);
  return out;
}

std::vector<std::byte> text_item(std::string_view kind, std::string_view value) {
  return wrap(kind, data_box(1, metadata::internal::as_bytes(value)));
}

std::vector<std::byte> freeform_item(std::string_view name, std::string_view value) {
  std::vector<std::byte> body;
  // 28 is 4 for the size, 4 for the kind, 4 for version and flags and 16 for the characters of the
  // namespace below.
  put_be32(body, 28);
  put_text(body, "mean");
  put_be32(body, 0);
  put_text(body, "com.apple.iTunes");
  put_be32(body, static_cast<std::uint32_t>(12 + name.size()));
  put_text(body, "name");
  put_be32(body, 0);
  put_text(body, name);
  append(body, data_box(1, metadata::internal::as_bytes(value)));
  return wrap("----", body);
}

// The body is 8 zero bytes, the handler type "mdir" with "appl" after it, 8 reserved bytes and a
// final zero that ends an empty name: 25 bytes, 33 with the header.
std::vector<std::byte> handler_box() {
  std::vector<std::byte> body(8, std::byte{0});
  put_text(body, "mdirappl");
  body.resize(body.size() + 9, std::byte{0});
  return wrap("hdlr", body);
}

// Two big-endian bytes of integer type: a tempo of 120 is stored as 00 78.
std::vector<std::byte> tempo_item(std::uint16_t tempo) {
  std::vector<std::byte> payload;
  metadata::internal::put_be16(payload, tempo);
  return wrap("tmpo", data_box(21, payload));
}

std::vector<std::byte> advisory_item(bool explicit_content) {
  const std::byte b{static_cast<unsigned char>(explicit_content ? 1 : 0)};
  return wrap("rtng", data_box(21, std::span(&b, 1)));
}

std::optional<Field> item_field(const Kind& kind, Bytes item) {
  if (auto f = field_of_atom(kind)) return f;
  // A numbered genre counts as the genre here, so replacing the genre drops it too and it cannot
  // linger beside the new text.
  if (is(kind, "gnre")) return Field::Genre;
  if (is(kind, "----")) return field_for_key(upper_name(item));
  return std::nullopt;
}

// First keeps the old items whose field is not being changed, including those with no known field,
// then appends new items for the changed ones.
std::optional<std::vector<std::byte>> build_ilst(std::optional<Bytes> old, const TagMap& meta,
                                                 const FieldSet& fields) {
  std::vector<std::byte> body;
  if (old) {
    if (!children_whole(*old)) return std::nullopt;
    for (const auto& c : children(*old)) {
      const auto f = item_field(c.kind, child_body(*old, c));
      if (f && has(fields, *f)) continue;
      append_child(body, *old, c);
    }
  }
  // Null for a field that is unchanged, absent or empty. As the old items of a changed field were
  // dropped above, an emptied field disappears from the file.
  auto value = [&](Field f) -> const std::string* {
    if (!has(fields, f)) return nullptr;
    auto it = meta.find(f);
    return it == meta.end() || it->second.empty() ? nullptr : &it->second;
  };
  auto text = [&](const Kind& k, std::string_view v) {
    append(body, text_item(std::string_view(k.data(), 4), v));
  };
  auto free = [&](std::string_view name, std::string_view v) { append(body, freeform_item(name, v)); };
  using text::join;
  if (auto v = value(Field::Title)) text(kNam, *v);
  if (auto v = value(Field::Artist)) text(kArt, *v);
  if (auto v = value(Field::Album)) text(kAlb, *v);
  if (auto v = value(Field::Composers)) {
    // The standard item carries plain names for other players, while the freeform item keeps the
    // full value; ilst_meta reads ZELV_ items first and so prefers the full one.
    text(kWrt, join(party_names(*v), ", "));
    free("ZELV_COMPOSERS", *v);
  }
  if (auto v = value(Field::Publishers)) {
    free("PUBLISHER", join(party_names(*v), ", "));
    free("ZELV_PUBLISHERS", *v);
  }
  if (auto v = value(Field::Genre)) text(kGen, join(list_values(*v), ", "));
  if (auto v = value(Field::Description)) text(kCmt, *v);
  if (auto v = value(Field::Bpm)) {
    auto n = metadata::internal::parse_decimal_comma(*v);
    if (!n || std::isnan(*n)) {
      free("BPM", *v);
    } else {
      // The tempo item holds whole numbers from 0 to 65535, so a fraction needs a second item:
      // 127.6 is written as 128 and also as the freeform text "127.6". A plain 128 gets the tempo
      // item alone, and text that is not a number only the freeform one.
      const double rounded = std::clamp(std::round(*n), 0.0, 65535.0);
      append(body, tempo_item(static_cast<std::uint16_t>(rounded)));
      if (std::abs(*n - std::round(*n)) > 1e-9) free("BPM", *v);
    }
  }
  if (auto v = value(Field::Explicit))
    if (auto flag = explicit_flag(*v)) append(body, advisory_item(*flag));
  if (auto v = value(Field::Isrc)) free("ISRC", normalise_isrc(*v));
  for (auto [f, name] : {std::pair{Field::Iswc, "ISWC"},
                         {Field::Pro, "PRO"},
                         {Field::CatalogueNumber, "CATALOGNUMBER"},
                         {Field::Key, "INITIALKEY"},
                         {Field::Mood, "MOOD"},
                         {Field::Instrumentation, "INSTRUMENTATION"},
                         {Field::VersionType, "VERSIONTYPE"},
                         {Field::Vocals, "VOCALS"},
                         {Field::TempoFeel, "TEMPOFEEL"},
                         {Field::Keywords, "KEYWORDS"}}) {
    auto v = value(f);
    if (!v) continue;
    free(name, is_list_field(f) ? join(list_values(*v), ", ") : *v);
  }
  return wrap("ilst", body);
}

// Adds `delta` to each chunk offset at or past `threshold`, descending through the containers that
// lead to the tables. Entries keep their width, so the body keeps its length and the delta
// computed from it stays right.
Result<void> shift_chunk_offsets(std::vector<std::byte>& body, std::uint64_t threshold, std::int64_t delta) {
  std::span<std::byte> all(body);
  // Works on a window of `body`, so nested boxes are changed in place.
  std::function<Result<void>(std::size_t, std::size_t)> visit = [&](std::size_t from,
                                                                    std::size_t to) -> Result<void> {
    Bytes window(all.data() + from, to - from);
    if (!children_whole(window)) return std::unexpected(QuorError::message(std::string(kDamaged)));
    for (const auto& c : children(window)) {
      // Child offsets count from the window, so `from` is added to get positions in the whole
      // body.
      const std::size_t b0 = from + c.start + c.header, b1 = from + c.end;
      if (is(c.kind, "trak") || is(c.kind, "mdia") || is(c.kind, "minf") || is(c.kind, "stbl") ||
          is(c.kind, "edts")) {
        QUOR_TRY_VOID(visit(b0, b1));
      } else if (is(c.kind, "stco") || is(c.kind, "co64")) {
        // A table starts with version and flags, then the entry count, 8 bytes together; with
        // fewer there is no count to read.
        const std::size_t len = b1 - b0;
        if (len <= 7) continue;
        const std::uint32_t count = be32(all, b0 + 4);
        const std::size_t width = is(c.kind, "stco") ? 4 : 8;
        for (std::uint32_t i = 0; i < count; ++i) {
          const std::size_t at = b0 + 8 + std::size_t{i} * width;
          // The count is the file's own claim; entries past the end of the box are not touched.
          if (at + width > b1) break;
          std::uint64_t v = width == 4 ? be32(all, at) : be64(all, at);
          // Data ahead of the old end of the index does not move. With a threshold of 1000 and a
          // delta of 40, 1500 becomes 1540 and 800 stays.
          if (v < threshold) continue;
          v = static_cast<std::uint64_t>(static_cast<std::int64_t>(v) + delta);
          if (width == 4 && v > 0xFFFFFFFFull)
            return std::unexpected(QuorError::message("The tags would push this M4A's audio past 4 GB."));
          // Writes the value back big-endian, highest byte first.
          for (std::size_t k = 0; k < width; ++k)
            all[at + k] = static_cast<std::byte>((v >> (8 * (width - 1 - k))) & 0xFF);
        }
      }
    }
    return {};
  };
  return visit(0, body.size());
}

}  // namespace internal

namespace internal {

// The order of the passes sets the precedence: ZELV_ items, other freeform items, standard items,
// then numbered genres.
TagMap ilst_meta(Bytes ilst) {
  TagMap map;
  const auto items = children(ilst);
  std::vector<Child> freeform;
  for (const auto& c : items)
    if (is(c.kind, "----")) freeform.push_back(c);
  // The stable form keeps the file's order within both groups, so among equals the earlier item
  // still comes first.
  std::stable_partition(freeform.begin(), freeform.end(),
                        [&](const Child& c) { return upper_name(child_body(ilst, c)).starts_with("ZELV_"); });
  for (const auto& c : freeform) {
    Bytes item = child_body(ilst, c);
    if (auto f = field_for_key(upper_name(item))) insert_first(map, *f, join(data_values(item), ", "));
  }
  for (const auto& c : items) {
    auto f = field_of_atom(c.kind);
    if (!f) continue;
    std::string joined = join(data_values(child_body(ilst, c)), ", ");
    // The stored number is turned into words: 0 and 2 mean no, 1 and 4 yes. Other values, or
    // several joined ones such as "1, 1", leave the field unset.
    if (*f == Field::Explicit) {
      if (joined == "0" || joined == "2")
        joined = "No";
      else if (joined == "1" || joined == "4")
        joined = "Yes";
      else
        continue;
    }
    insert_first(map, *f, std::move(joined));
  }
  // A numbered genre, as older writers store it (the ID3v1 list, counted from 1), speaks only
  // where no genre text does.
  for (const auto& c : items) {
    if (!is(c.kind, "gnre")) continue;
    for (const auto& v : data_values(child_body(ilst, c))) {
      // Text that is no number parses as 0 and is skipped. A stored 18 looks up index 17, because
      // the list itself counts from 0.
      const long n = std::strtol(v.c_str(), nullptr, 10);
      if (n < 1) continue;
      if (auto name = id3::internal::v1_genre(static_cast<std::size_t>(n - 1)))
        insert_first(map, Field::Genre, std::string(*name));
    }
  }
  return map;
}

}  // namespace internal

namespace {

Result<FoundTags> tags_of(const Reader& file) {
  QUOR_TRY(auto boxes, internal::top_boxes(file));
  auto moov = std::find_if(boxes.begin(), boxes.end(), [](const TopBox& b) { return is(b.kind, "moov"); });
  if (moov == boxes.end()) return std::unexpected(QuorError::invalid_audio("no moov box"));
  QUOR_TRY(auto box, internal::read_box(file, moov->offset, moov->size));
  auto ilst = ilst_of(Bytes(box).subspan(box_header(box)));
  // A file without an item list is no error: it yields empty tags and names no source.
  if (!ilst) return FoundTags{};
  return FoundTags{internal::ilst_meta(*ilst), {"iTunes tags"}};
}

}  // namespace

Result<void> tag(Reader& file, CopySink& sink, const TagMap& meta) {
  QUOR_TRY(auto boxes, internal::top_boxes(file));
  // Looked for before the rest, since shift_chunk_offsets corrects only tables inside moov and
  // would not reach positions kept in fragments.
  for (const auto& b : boxes)
    if (is(b.kind, "moof"))
      return std::unexpected(QuorError::message("Fragmented MP4 files can't be tagged yet."));
  auto moov = std::find_if(boxes.begin(), boxes.end(), [](const TopBox& b) { return is(b.kind, "moov"); });
  if (moov == boxes.end()) return std::unexpected(QuorError::invalid_audio("no moov box"));
  QUOR_TRY(auto box, internal::read_box(file, moov->offset, moov->size));
  // These spans look into `box`, which therefore has to live until the rebuild is done.
  const Bytes old_body = Bytes(box).subspan(box_header(box));
  const auto old_ilst = ilst_of(old_body);
  // Without an old list the comparison runs against an empty map.
  const FieldSet fields = changed_fields(old_ilst ? internal::ilst_meta(*old_ilst) : TagMap{}, meta);
  if (fields.none()) return sink.unchanged();
  auto body = rebuild_moov_body(old_body, meta, fields);
  if (!body) return std::unexpected(QuorError::message(std::string(kDamaged)));
  // wrap writes an 8-byte header, so this holds even if the old moov had a 16-byte one.
  const std::uint64_t new_size = body->size() + 8;
  const bool media_after = std::any_of(boxes.begin(), boxes.end(), [&](const TopBox& b) {
    return is(b.kind, "mdat") && b.offset > moov->offset;
  });
  // A free box right after the index gives or takes its change in size, when it can, as careful
  // taggers do: what follows then stays where it lies.
  const auto next = std::next(moov);
  std::optional<std::vector<std::byte>> new_free;
  // With an index of 5000 bytes and 1000 free after it, a new index of 5100 leaves a free box of
  // 900, 892 of them zeros. A new index of 5995 would leave 5 bytes, too few for a header, so the
  // free box is copied whole and the offsets move by 995 instead. The upper bound keeps the new
  // size within its 32-bit field.
  if (new_size != moov->size && next != boxes.end() && is(next->kind, "free")) {
    const std::uint64_t room = next->size + moov->size;
    if (room >= new_size + 8 && room - new_size <= 0xFFFFFFFFu)
      new_free = wrap("free", std::vector<std::byte>(static_cast<std::size_t>(room - new_size - 8)));
  }
  // Media ahead of the index keeps its place, so offsets need correcting only when some lies after
  // it and no free box took up the change. The threshold is the old end of the index, because the
  // tables still hold old positions.
  if (new_size != moov->size && media_after && !new_free)
    QUOR_TRY_VOID(internal::shift_chunk_offsets(
        *body, moov->offset + moov->size,
        static_cast<std::int64_t>(new_size) - static_cast<std::int64_t>(moov->size)));
  const auto new_moov = wrap("moov", *body);
  // Boxes go out in their old order. Everything that can refuse the file for its content has run
  // by now.
  return sink.write([&](Writer& out) -> Result<void> {
    for (const auto& b : boxes) {
      if (b.offset == moov->offset) {
        QUOR_TRY_VOID(out.write(new_moov));
        continue;
      }
      if (new_free && b.offset == next->offset) {
        QUOR_TRY_VOID(out.write(*new_free));
        continue;
      }
      // The reader was last left wherever an earlier read or copy ended, so each box is sought by
      // its own offset.
      QUOR_TRY_VOID(file.seek(b.offset));
      QUOR_TRY(auto copied, copy_exact(file, out, b.size, file.path()));
      (void)copied;
    }
    return {};
  });
}

Result<FoundTags> read(const std::filesystem::path& path) {
  QUOR_TRY(auto file, Reader::open(path));
  return tags_of(file);
}

Result<FoundTags> read(std::span<const std::byte> bytes) { return tags_of(Reader::over(bytes)); }

Result<void> write(const std::filesystem::path& source, const std::filesystem::path& destination,
                   const TagMap& meta) {
  return write_tagged(source, destination, kSameFile,
                      [&](Reader& file, CopySink& sink) { return tag(file, sink, meta); });
}

Result<std::vector<std::byte>> write(std::span<const std::byte> source, const TagMap& meta) {
  // Runs the same tag step as the file version, so a change there affects both.
  return tagged_bytes(source, [&](Reader& file, CopySink& sink) { return tag(file, sink, meta); });
}

}  // namespace quor_core::metadata::mp4
