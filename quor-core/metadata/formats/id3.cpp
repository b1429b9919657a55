#include "quor-core/metadata/formats/id3.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"
#include "quor-core/metadata/values.hpp"

namespace quor_core::metadata::id3 {

namespace {

using Bytes = std::span<const std::byte>;

std::uint32_t syncsafe(Bytes b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 7) | (std::to_integer<std::uint32_t>(b[at + i]) & 0x7F);
  return v;
}

void put_syncsafe(std::vector<std::byte>& out, std::uint32_t v) {
  for (int s = 21; s >= 0; s -= 7) out.push_back(static_cast<std::byte>((v >> s) & 0x7F));
}

bool id_is(const Frame& f, std::string_view id) { return std::string_view(f.id.data(), 4) == id; }

std::array<char, 4> make_id(std::string_view id) { return {id[0], id[1], id[2], id[3]}; }

struct StandardFrame {
  std::string_view id;
  Field field;
};
constexpr StandardFrame kStandard[] = {
    {"TIT2", Field::Title},      {"TPE1", Field::Artist}, {"TALB", Field::Album}, {"TCOM", Field::Composers},
    {"TPUB", Field::Publishers}, {"TSRC", Field::Isrc},   {"TBPM", Field::Bpm},   {"TKEY", Field::Key},
    {"TCON", Field::Genre},      {"TMOO", Field::Mood},
};

bool is_description_comment(std::string_view description) {
  return description.empty() || metadata::internal::ascii_iequal(description, "description");
}

std::string trim_trailing_nul(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::string bpm_text(std::string_view value) {
  auto number = metadata::internal::parse_decimal_comma(value);
  if (!number) return std::string(value);
  double v = *number;
  std::int64_t rounded = 0;
  if (std::isnan(v))
    rounded = 0;
  else if (v >= 9223372036854775807.0)
    rounded = std::numeric_limits<std::int64_t>::max();
  else if (v <= -9223372036854775808.0)
    rounded = std::numeric_limits<std::int64_t>::min();
  else
    rounded = static_cast<std::int64_t>(std::round(v));  // std::round rounds half away from zero
  return std::to_string(rounded);
}

}  // namespace

namespace internal {

std::vector<std::byte> remove_unsync(Bytes bytes) {
  std::vector<std::byte> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && bytes[i] == std::byte{0} && bytes[i - 1] == std::byte{0xFF}) continue;
    out.push_back(bytes[i]);
  }
  return out;
}

std::string decode_text(std::byte encoding, Bytes bytes) {
  const auto enc = std::to_integer<int>(encoding);
  std::string out;
  if (enc == 0) {
    for (auto b : bytes) text::append_utf8(out, std::to_integer<char32_t>(b));
    return out;
  }
  if (enc == 1 || enc == 2) {
    bool big = enc == 2;
    std::size_t i = 0;
    if (enc == 1 && bytes.size() >= 2) {
      if (bytes[0] == std::byte{0xFE} && bytes[1] == std::byte{0xFF})
        big = true, i = 2;
      else if (bytes[0] == std::byte{0xFF} && bytes[1] == std::byte{0xFE})
        big = false, i = 2;
    }
    auto unit = [&](std::size_t at) -> char32_t {
      const auto a = std::to_integer<char32_t>(bytes[at]), b = std::to_integer<char32_t>(bytes[at + 1]);
      return big ? (a << 8 | b) : (b << 8 | a);
    };
    while (i + 1 < bytes.size()) {
      char32_t u = unit(i);
      i += 2;
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
        char32_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      text::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? text::kReplacementCharacter : u);
    }
    return out;
  }
  return text::lossy_utf8(metadata::internal::as_text(bytes));
}

std::pair<Bytes, Bytes> split_terminated(std::byte encoding, Bytes bytes) {
  const auto enc = std::to_integer<int>(encoding);
  if (enc == 1 || enc == 2) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      if (bytes[i] == std::byte{0} && bytes[i + 1] == std::byte{0})
        return {bytes.first(i), bytes.subspan(i + 2)};
    return {bytes, {}};
  }
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == std::byte{0}) return {bytes.first(i), bytes.subspan(i + 1)};
  return {bytes, {}};
}

std::optional<std::pair<std::string, std::string>> decode_comment(Bytes body) {
  if (body.size() < 4) return std::nullopt;
  auto [d, t] = split_terminated(body[0], body.subspan(4));
  return std::pair{decode_text(body[0], d), trim_trailing_nul(decode_text(body[0], t))};
}

std::optional<std::pair<std::string, std::string>> decode_user_text(Bytes body) {
  if (body.empty()) return std::nullopt;
  auto [d, v] = split_terminated(body[0], body.subspan(1));
  return std::pair{decode_text(body[0], d), trim_trailing_nul(decode_text(body[0], v))};
}

bool keeps_frame(const Frame& frame) {
  for (std::string_view id : {"TPE1", "TIT2", "TALB", "TPUB", "TSRC", "TCOM", "TBPM", "TCON", "TMOO", "TKEY"})
    if (id_is(frame, id)) return false;
  if (id_is(frame, "COMM"))
    if (auto c = decode_comment(frame.data); c && is_description_comment(c->first)) return false;
  if (id_is(frame, "TXXX"))
    if (auto u = decode_user_text(frame.data); u && field_for_key(u->first)) return false;
  return true;
}

Frame text_frame(std::string_view id, const std::vector<std::string>& values) {
  Frame f{make_id(id), {std::byte{3}}};
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) f.data.push_back(std::byte{0});
    metadata::internal::put_text(f.data, values[i]);
  }
  return f;
}

Frame comment_frame(std::string_view text) {
  Frame f{make_id("COMM"), {std::byte{3}, std::byte{'e'}, std::byte{'n'}, std::byte{'g'}, std::byte{0}}};
  metadata::internal::put_text(f.data, text);
  return f;
}

Frame user_text_frame(std::string_view description, std::string_view value) {
  Frame f{make_id("TXXX"), {std::byte{3}}};
  metadata::internal::put_text(f.data, description);
  f.data.push_back(std::byte{0});
  metadata::internal::put_text(f.data, value);
  return f;
}

std::uint64_t tag_length(Bytes header) noexcept {
  std::uint64_t length = std::uint64_t{syncsafe(header, 6)} + 10;
  if ((std::to_integer<unsigned>(header[5]) & 0x10) != 0) length += 10;
  return length;
}

}  // namespace internal

std::optional<Tag> Tag::parse(Bytes bytes) {
  if (bytes.size() < 10 || metadata::internal::as_text(bytes.first(3)) != "ID3") return std::nullopt;
  const int version = std::to_integer<int>(bytes[3]);
  if (version != 3 && version != 4) return std::nullopt;
  const unsigned flags = std::to_integer<unsigned>(bytes[5]);
  const std::size_t size = syncsafe(bytes, 6);
  Bytes raw = bytes.subspan(10, std::min(size, bytes.size() - 10));
  std::vector<std::byte> unsynced;
  if (version == 3 && (flags & 0x80)) {
    unsynced = internal::remove_unsync(raw);
    raw = unsynced;
  }
  std::size_t pos = 0;
  if ((flags & 0x40) && raw.size() > 3) {
    const std::uint64_t ext =
        version == 4 ? syncsafe(raw, 0) : std::uint64_t{metadata::internal::be32(raw, 0)} + 4;
    pos = static_cast<std::size_t>(std::min<std::uint64_t>(ext, raw.size()));
  }
  Tag tag;
  while (pos + 10 <= raw.size()) {
    Frame f;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      const char c = static_cast<char>(raw[pos + i]);
      ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
      f.id[i] = c;
    }
    if (!ok) break;
    const std::uint64_t fsize =
        version == 4 ? syncsafe(raw, pos + 4) : metadata::internal::be32(raw, pos + 4);
    const unsigned format = std::to_integer<unsigned>(raw[pos + 9]);
    const std::size_t start = pos + 10;
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(start + fsize, raw.size()));
    Bytes body = raw.subspan(start, end - start);
    pos = static_cast<std::size_t>(std::min<std::uint64_t>(start + fsize, raw.size() + 1));
    if (version == 4) {
      if (format & 0x0C) continue;
      if ((format & 0x40) && !body.empty()) body = body.subspan(1);
      if ((format & 0x01) && body.size() >= 4) body = body.subspan(4);
      if (format & 0x02)
        f.data = internal::remove_unsync(body);
      else
        f.data.assign(body.begin(), body.end());
    } else {
      if (format & 0xC0) continue;
      if ((format & 0x20) && !body.empty()) body = body.subspan(1);
      f.data.assign(body.begin(), body.end());
    }
    if (id_is(f, "TORY"))
      f.id = make_id("TDOR");
    else if (id_is(f, "TYER"))
      f.id = make_id("TDRC");
    tag.frames.push_back(std::move(f));
  }
  return tag;
}

TagMap Tag::meta() const {
  TagMap map;
  for (const auto& f : frames) {
    if (!id_is(f, "TXXX")) continue;
    auto u = internal::decode_user_text(f.data);
    if (!u) continue;
    auto field = field_for_key(u->first);
    if (!field) continue;
    std::string value = std::move(u->second);
    if (*field == Field::Explicit)
      if (auto v = explicit_value(value)) value = *v;
    insert_first(map, *field, std::move(value));
  }
  for (const auto& f : frames) {
    if (id_is(f, "COMM")) {
      if (auto c = internal::decode_comment(f.data); c && is_description_comment(c->first))
        insert_first(map, Field::Description, std::move(c->second));
      continue;
    }
    for (const auto& s : kStandard) {
      if (!id_is(f, s.id) || f.data.empty()) continue;
      const std::string decoded = internal::decode_text(f.data[0], std::span(f.data).subspan(1));
      std::vector<std::string> pieces;
      std::size_t start = 0;
      for (std::size_t i = 0; i <= decoded.size(); ++i) {
        if (i < decoded.size() && decoded[i] != '\0') continue;
        auto piece = text::trim_white_space(std::string_view(decoded).substr(start, i - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        start = i + 1;
      }
      insert_first(map, s.field, metadata::internal::join(pieces, ", "));
    }
  }
  return map;
}

void Tag::apply(const TagMap& meta) {
  std::erase_if(frames, [](const Frame& f) { return !internal::keeps_frame(f); });
  auto value = [&](Field f) -> const std::string* {
    auto it = meta.find(f);
    return it == meta.end() || it->second.empty() ? nullptr : &it->second;
  };
  auto user = [&](Field f, std::string_view text) {
    frames.push_back(internal::user_text_frame(key(f), text));
  };
  if (auto v = value(Field::Title)) frames.push_back(internal::text_frame("TIT2", {*v}));
  if (auto v = value(Field::Artist)) frames.push_back(internal::text_frame("TPE1", {*v}));
  if (auto v = value(Field::Album)) frames.push_back(internal::text_frame("TALB", {*v}));
  if (auto v = value(Field::Composers)) {
    frames.push_back(internal::text_frame("TCOM", {metadata::internal::join(party_names(*v), ", ")}));
    user(Field::Composers, *v);
  }
  if (auto v = value(Field::Publishers)) {
    frames.push_back(internal::text_frame("TPUB", {metadata::internal::join(party_names(*v), ", ")}));
    user(Field::Publishers, *v);
  }
  if (auto v = value(Field::Isrc)) frames.push_back(internal::text_frame("TSRC", {normalise_isrc(*v)}));
  if (auto v = value(Field::Bpm)) {
    const std::string written = bpm_text(*v);
    frames.push_back(internal::text_frame("TBPM", {written}));
    if (written != *v) user(Field::Bpm, *v);
  }
  if (auto v = value(Field::Key)) frames.push_back(internal::text_frame("TKEY", {*v}));
  if (auto v = value(Field::Genre)) frames.push_back(internal::text_frame("TCON", list_values(*v)));
  if (auto v = value(Field::Mood)) frames.push_back(internal::text_frame("TMOO", list_values(*v)));
  if (auto v = value(Field::Description)) frames.push_back(internal::comment_frame(*v));
  for (Field f : {Field::Iswc, Field::Pro, Field::CatalogueNumber, Field::Instrumentation, Field::VersionType,
                  Field::Vocals, Field::TempoFeel, Field::Keywords}) {
    auto v = value(f);
    if (!v) continue;
    if (is_list_field(f))
      user(f, metadata::internal::join(list_values(*v), ", "));
    else
      user(f, *v);
  }
  if (auto v = value(Field::Explicit))
    if (auto flag = explicit_flag(*v)) user(Field::Explicit, *flag ? "1" : "0");
}

std::vector<std::byte> Tag::to_bytes() const {
  std::size_t frames_length = 0;
  for (const auto& f : frames) frames_length += 10 + f.data.size();
  std::vector<std::byte> out;
  out.reserve(10 + frames_length + 512);
  metadata::internal::put_text(out, "ID3");
  out.insert(out.end(), {std::byte{4}, std::byte{0}, std::byte{0}});
  put_syncsafe(out, static_cast<std::uint32_t>(frames_length + 512));
  for (const auto& f : frames) {
    metadata::internal::put_text(out, std::string_view(f.id.data(), 4));
    put_syncsafe(out, static_cast<std::uint32_t>(f.data.size()));
    out.insert(out.end(), {std::byte{0}, std::byte{0}});
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  out.resize(out.size() + 512, std::byte{0});
  return out;
}

Result<FoundTags> read_mp3(const std::filesystem::path& path) {
  QUOR_TRY(auto reader, Reader::open(path));
  std::vector<std::byte> head(10);
  auto n = reader.read(head);
  if (!n || *n < 10) return FoundTags{};
  if (metadata::internal::as_text(std::span(head).first(3)) != "ID3" || head[3] == std::byte{0xFF})
    return FoundTags{};
  const std::uint64_t length = internal::tag_length(head);
  if (length > internal::kMaxTag) return FoundTags{};
  head.resize(static_cast<std::size_t>(length));
  QUOR_TRY_VOID(reader.read_exact(std::span(head).subspan(10)));
  auto tag = Tag::parse(head);
  if (!tag) return FoundTags{};
  return FoundTags{tag->meta(), {"ID3"}};
}

Result<void> write_mp3(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const TagMap& meta) {
  if (metadata::internal::same_file(source, destination))
    return std::unexpected(QuorError::internal("metadata writes need a new file"));
  QUOR_TRY(auto reader, Reader::open(source));
  std::vector<std::byte> head(10);
  QUOR_TRY(auto n, reader.read(head));
  std::uint64_t old_length = 0;
  Tag tag;
  if (n == 10 && metadata::internal::as_text(std::span(head).first(3)) == "ID3" &&
      head[3] != std::byte{0xFF}) {
    old_length = internal::tag_length(head);
    if (old_length <= internal::kMaxTag) {
      head.resize(static_cast<std::size_t>(old_length));
      QUOR_TRY_VOID(reader.read_exact(std::span(head).subspan(10)));
      tag = Tag::parse(head).value_or(Tag{});
    }
  }
  QUOR_TRY_VOID(reader.seek(old_length));
  tag.apply(meta);
  const auto bytes = tag.to_bytes();
  return write_copy(source, destination, "metadata writes need a new file", [&](Writer& out) -> Result<void> {
    QUOR_TRY_VOID(out.write(bytes));
    QUOR_TRY(auto copied, copy_rest(reader, out, source));
    (void)copied;
    return {};
  });
}

}  // namespace quor_core::metadata::id3
