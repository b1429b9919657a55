#include "quor-core/metadata/formats/riff.hpp"

#include <algorithm>
#include <cmath>

#include "quor-core/audio/chunk_pad.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/metadata/formats/id3.hpp"
#include "quor-core/metadata/values.hpp"

namespace quor_core::metadata::riff {

namespace {

using Id = std::array<char, 4>;
using Bytes = std::span<const std::byte>;
using metadata::internal::as_text;

constexpr std::uint64_t kU32Max = 0xFFFFFFFFull;

Id make_id(std::string_view s) { return {s[0], s[1], s[2], s[3]}; }
bool is(const Id& id, std::string_view s) { return std::string_view(id.data(), 4) == s; }
bool is_id3(const Id& id) { return is(id, "ID3 ") || is(id, "id3 ") || is(id, "ID32"); }

void add_source(std::vector<std::string>& sources, std::string_view name) {
  if (std::find(sources.begin(), sources.end(), name) == sources.end()) sources.emplace_back(name);
}

std::uint64_t body_size(const Out& out) {
  if (auto* c = std::get_if<Chunk>(&out.body)) return c->size;
  return std::get<std::vector<std::byte>>(out.body).size();
}

std::uint64_t form_size_of(const std::vector<Out>& outs) {
  std::uint64_t total = 4;
  for (const auto& o : outs) {
    const auto s = body_size(o);
    total += 8 + s + (s % 2);
  }
  return total;
}

void put_u32(std::vector<std::byte>& out, std::uint32_t v, bool big) {
  if (big)
    metadata::internal::put_be32(out, v);
  else
    metadata::internal::put_le32(out, v);
}

// Writes header and chunks, copying source stretches and writing pad bytes anew, then the bytes
// the source held behind its form.
Result<void> write_chunks(Reader& source, Writer& out, const internal::Index& index, std::uint32_t form_size,
                          const std::vector<Out>& outs, bool big, bool is64) {
  std::vector<std::byte> head;
  metadata::internal::put_text(head, std::string_view(index.form_id.data(), 4));
  put_u32(head, form_size, big);
  metadata::internal::put_text(head, std::string_view(index.form_type.data(), 4));
  QUOR_TRY_VOID(out.write(head));
  bool data_marked = false;
  for (const auto& o : outs) {
    const std::uint64_t size = body_size(o);
    std::vector<std::byte> header;
    metadata::internal::put_text(header, std::string_view(o.id.data(), 4));
    std::uint32_t field = size >= kU32Max ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
    // ds64 sizes one data chunk, the first; a later one keeps its own size.
    if (is64 && is(o.id, "data") && !data_marked) {
      field = 0xFFFFFFFFu;
      data_marked = true;
    }
    put_u32(header, field, big);
    QUOR_TRY_VOID(out.write(header));
    if (auto* c = std::get_if<Chunk>(&o.body)) {
      Reader& in = o.from ? *o.from : source;
      QUOR_TRY_VOID(in.seek(c->offset));
      QUOR_TRY(auto copied, copy_exact(in, out, c->size, in.path()));
      (void)copied;
    } else {
      QUOR_TRY_VOID(out.write(std::get<std::vector<std::byte>>(o.body)));
    }
    if (size % 2) QUOR_TRY_VOID(out.write(std::vector<std::byte>{std::byte{0}}));
  }
  if (index.tail_size > 0) {
    QUOR_TRY_VOID(source.seek(index.tail_offset));
    QUOR_TRY(auto copied, copy_exact(source, out, index.tail_size, source.path()));
    (void)copied;
  }
  return {};
}

// Puts the 64-bit sizes into every ds64 chunk of a 64-bit form.
Result<void> patch_ds64(const Reader& file, std::vector<Out>& outs) {
  const std::uint64_t form_size = form_size_of(outs);
  std::uint64_t data_size = 0;
  for (const auto& o : outs)
    if (is(o.id, "data")) {
      data_size = body_size(o);
      break;
    }
  for (auto& o : outs) {
    if (!is(o.id, "ds64")) continue;
    std::vector<std::byte> body;
    if (auto* c = std::get_if<Chunk>(&o.body)) {
      QUOR_TRY(body, internal::read_chunk(file, *c));
    } else {
      body = std::get<std::vector<std::byte>>(o.body);
    }
    if (body.size() >= 16) {
      std::vector<std::byte> sizes;
      metadata::internal::put_le64(sizes, form_size);
      metadata::internal::put_le64(sizes, data_size);
      std::copy(sizes.begin(), sizes.end(), body.begin());
    }
    o.body = std::move(body);
  }
  return {};
}

std::vector<std::byte> new_id3(const TagMap& meta) {
  id3::Tag tag;
  tag.apply(meta);
  return tag.to_bytes();
}

std::string trim_nul_end(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
  return lines;
}

// Chunks the audio or the tags are read from: a form that ends before one of them is no form
// whose size can be trusted.
bool is_read(const Id& id, bool big) {
  if (is_id3(id)) return true;
  if (big) return is(id, "COMM") || is(id, "SSND") || is(id, "NAME") || is(id, "AUTH");
  return is(id, "fmt ") || is(id, "data") || is(id, "ds64") || is(id, "bext") || is(id, "LIST") ||
         is(id, "iXML");
}

// Where the form ends by its declared size, when that size is trusted (see `internal::chunks`)
// and leaves bytes behind it. `stop` is where the chunk walk ended; `ds64_form` the form size a
// ds64 chunk gives.
std::optional<std::uint64_t> trusted_form_end(const internal::Index& index, std::uint64_t field,
                                              std::optional<std::uint64_t> ds64_form, std::uint64_t stop,
                                              std::uint64_t length, bool big) {
  std::uint64_t size = field;
  if ((is(index.form_id, "RF64") || is(index.form_id, "BW64")) && ds64_form) {
    if (field != kU32Max && field != *ds64_form) return std::nullopt;
    size = *ds64_form;
  } else if (field == kU32Max) {
    return std::nullopt;
  }
  if (size == 0 || size >= length - 8) return std::nullopt;
  const std::uint64_t end = size + 8;
  const auto behind = std::find_if(index.chunks.begin(), index.chunks.end(),
                                   [&](const Chunk& c) { return c.offset - 8 >= end; });
  const std::uint64_t boundary = behind == index.chunks.end() ? stop : behind->offset - 8;
  if (boundary != end) return std::nullopt;
  if (std::any_of(behind, index.chunks.end(), [&](const Chunk& c) { return is_read(c.id, big); }))
    return std::nullopt;
  return end;
}

}  // namespace

namespace internal {

Result<Index> chunks(const Reader& file, bool big) {
  QUOR_TRY(const std::uint64_t length, file.size());
  QUOR_TRY(auto head, file.read_at(0, 12));
  Index index;
  std::copy_n(reinterpret_cast<const char*>(head.data()), 4, index.form_id.begin());
  std::copy_n(reinterpret_cast<const char*>(head.data()) + 8, 4, index.form_type.begin());
  if (length < 20) return index;
  std::optional<std::uint64_t> ds64_form, ds64_data;
  std::uint64_t offset = 20;
  while (offset <= length) {
    QUOR_TRY(auto h, file.read_at(offset - 8, 8));
    Chunk c;
    std::copy_n(reinterpret_cast<const char*>(h.data()), 4, c.id.begin());
    std::uint64_t size = big ? metadata::internal::be32(h, 4) : metadata::internal::le32(h, 4);
    if (is(c.id, "ds64") && size >= 16 && offset + 16 <= length) {
      QUOR_TRY(auto d, file.read_at(offset, 16));
      ds64_form = metadata::internal::le64(d, 0);
      ds64_data = metadata::internal::le64(d, 8);
    }
    if (is(c.id, "data") && size == kU32Max) size = ds64_data ? *ds64_data : length - offset;
    // A streaming writer that never came back to patch the size leaves 0: the audio runs to the
    // end, as the audio reader takes it, unless a whole chunk really follows an empty "data".
    if (is(c.id, "data") && size == 0 && !big && length > offset) {
      bool chunk_follows = false;
      if (length - offset >= 8) {
        QUOR_TRY(auto next, file.read_at(offset, 8));
        chunk_follows =
            std::all_of(next.begin(), next.begin() + 4,
                        [](std::byte b) { return b >= std::byte{0x20} && b < std::byte{0x7F}; }) &&
            metadata::internal::le32(next, 4) <= length - offset - 8;
      }
      if (!chunk_follows) size = length - offset;
    }
    c.offset = offset;
    c.cut = size > length - offset;
    c.size = std::min(size, length - offset);
    index.chunks.push_back(c);
    // A missing pad byte is accepted as the audio reader accepts it, so both find the same chunks.
    const std::uint64_t end = offset + c.size;
    std::vector<std::byte> after;
    if (const std::size_t look = chunk_pad::lookahead(end, c.size, length); look > 0) {
      QUOR_TRY(after, file.read_at(end, look));
    }
    offset = chunk_pad::next_chunk(end, c.size, after, length, big) + 8;
  }
  const std::uint64_t field = big ? metadata::internal::be32(head, 4) : metadata::internal::le32(head, 4);
  if (auto end = trusted_form_end(index, field, ds64_form, offset - 8, length, big)) {
    std::erase_if(index.chunks, [&](const Chunk& c) { return c.offset - 8 >= *end; });
    index.tail_offset = *end;
    index.tail_size = length - *end;
  }
  return index;
}

Result<std::vector<std::byte>> read_chunk(const Reader& file, const Chunk& chunk) {
  if (chunk.size > kMaxTagChunk)
    return std::unexpected(QuorError::invalid_audio("a tag chunk is unreasonably large"));
  return file.read_at(chunk.offset, static_cast<std::size_t>(chunk.size));
}

std::vector<std::pair<Id, std::vector<std::byte>>> info_entries(Bytes body) {
  std::vector<std::pair<Id, std::vector<std::byte>>> out;
  std::size_t pos = 4;
  while (pos + 8 <= body.size()) {
    Id id;
    std::copy_n(reinterpret_cast<const char*>(body.data() + pos), 4, id.begin());
    const std::uint64_t size = metadata::internal::le32(body, pos + 4);
    const std::size_t start = pos + 8;
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(start + size, body.size()));
    out.emplace_back(id, std::vector<std::byte>(body.begin() + static_cast<std::ptrdiff_t>(start),
                                                body.begin() + static_cast<std::ptrdiff_t>(end)));
    const std::uint64_t pad_at = start + size;
    const std::size_t look = chunk_pad::lookahead(pad_at, size, body.size());
    const Bytes after = look == 0 ? Bytes{} : body.subspan(static_cast<std::size_t>(pad_at), look);
    const std::uint64_t next = chunk_pad::next_chunk(pad_at, size, after, body.size(), false);
    if (next > body.size()) break;
    pos = static_cast<std::size_t>(next);
  }
  return out;
}

namespace {
constexpr std::pair<std::string_view, Field> kInfo[] = {{"INAM", Field::Title},
                                                        {"IART", Field::Artist},
                                                        {"IPRD", Field::Album},
                                                        {"ICMT", Field::Description},
                                                        {"IGNR", Field::Genre}};
}  // namespace

std::optional<Field> info_field(const Id& id) {
  for (const auto& [name, f] : kInfo)
    if (is(id, name)) return f;
  return std::nullopt;
}

std::vector<std::byte> list_body(std::string_view type,
                                 const std::vector<std::pair<Id, std::vector<std::byte>>>& entries) {
  std::vector<std::byte> body;
  metadata::internal::put_text(body, type);
  for (const auto& [id, value] : entries) {
    metadata::internal::put_text(body, std::string_view(id.data(), 4));
    metadata::internal::put_le32(body, static_cast<std::uint32_t>(value.size()));
    body.insert(body.end(), value.begin(), value.end());
    if (value.size() % 2) body.push_back(std::byte{0});
  }
  return body;
}

std::optional<std::vector<std::byte>> info_chunk(
    const std::vector<std::pair<Id, std::vector<std::byte>>>& old, const TagMap& meta,
    const FieldSet& fields) {
  std::vector<std::pair<Id, std::vector<std::byte>>> entries;
  for (const auto& e : old) {
    const auto f = info_field(e.first);
    if (!f || !has(fields, *f)) entries.push_back(e);
  }
  for (const auto& [name, f] : kInfo) {
    if (!has(fields, f)) continue;
    auto it = meta.find(f);
    if (it == meta.end()) continue;
    std::vector<std::byte> value;
    metadata::internal::put_text(value, it->second);
    value.push_back(std::byte{0});
    entries.emplace_back(make_id(name), std::move(value));
  }
  if (entries.empty()) return std::nullopt;
  return list_body("INFO", entries);
}

std::optional<std::pair<std::size_t, std::size_t>> element_text(std::string_view doc, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">", close = "</" + std::string(name) + ">";
  const auto from = doc.find(open);
  if (from == std::string_view::npos) return std::nullopt;
  const auto to = doc.find(close, from + open.size());
  if (to == std::string_view::npos) return std::nullopt;
  return std::pair{from + open.size(), to};
}

std::optional<std::pair<std::size_t, std::size_t>> user_section(std::string_view doc) {
  return element_text(doc, "USER");
}

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string unescape(std::string_view text) {
  std::string s(text);
  auto replace_all = [&](std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
      auto at = s.find(from, pos);
      if (at == std::string::npos) break;
      out.append(s, pos, at - pos);
      out += to;
      pos = at + from.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
  };
  replace_all("&lt;", "<");
  replace_all("&gt;", ">");
  replace_all("&quot;", "\"");
  replace_all("&apos;", "'");
  replace_all("&amp;", "&");
  return s;
}

std::optional<std::string> ixml_chunk(const std::optional<std::string>& old, const TagMap& meta,
                                      const FieldSet& fields) {
  std::vector<std::string> lines;
  for (const auto& [f, v] : meta) {
    if (old && !has(fields, f)) continue;
    std::string value = v;
    std::replace(value.begin(), value.end(), '\n', ' ');
    lines.push_back(std::string(key(f)) + ": " + value);
  }
  if (!old) {
    if (lines.empty()) return std::nullopt;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n<IXML_VERSION>2.10</IXML_VERSION>\n<USER>" +
           escape(text::join(lines, "\n")) + "</USER>\n</BWFXML>\n";
  }
  const std::string& doc = *old;
  if (auto section = user_section(doc)) {
    // Kept lines stay as their writer escaped them (character references, CDATA sections): only
    // the new lines are escaped here. Escaping never adds or removes a line feed, so a line's
    // field is read from its unescaped text.
    std::vector<std::string> kept;
    for (auto& line :
         split_lines(std::string_view(doc).substr(section->first, section->second - section->first))) {
      const std::string plain = unescape(line);
      if (text::trim_white_space(plain).empty()) continue;
      const auto colon = plain.find(':');
      // A line that opens or closes a CDATA section stays whatever it holds: dropping it would
      // leave the section open and swallow the rest of the document.
      const bool cdata_edge =
          line.find("<![CDATA[") != std::string::npos || line.find("]]>") != std::string::npos;
      if (colon != std::string::npos && !cdata_edge)
        if (auto f = field_for_key(std::string_view(plain).substr(0, colon)); f && has(fields, *f)) continue;
      kept.push_back(std::move(line));
    }
    for (const auto& line : lines) kept.push_back(escape(line));
    return doc.substr(0, section->first) + text::join(kept, "\n") + doc.substr(section->second);
  }
  const auto end = doc.rfind("</BWFXML>");
  if (end != std::string::npos)
    return doc.substr(0, end) + "<USER>" + escape(text::join(lines, "\n")) + "</USER>\n" + doc.substr(end);
  return doc;
}

std::array<std::byte, bext::kDescriptionSize> bext_text(std::string_view value) {
  std::array<std::byte, bext::kDescriptionSize> out{};
  std::size_t n = 0, pos = 0;
  while (pos < value.size() && n < out.size()) {
    const char32_t c = text::next_code_point(value, pos);
    out[n++] =
        ((c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n') ? static_cast<std::byte>(c) : std::byte{'?'};
  }
  return out;
}

namespace {
// Code points of the bytes 0x80 to 0xFF.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

std::string decoded(Bytes bytes, Legacy legacy) {
  const std::string_view raw = as_text(bytes);
  if (text::is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() + raw.size() / 2);
  for (unsigned char c : raw) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else if (legacy == Legacy::MacRoman)
      text::append_utf8(out, kMacRomanHigh[c - 0x80]);
    else
      text::append_utf8(out, c < 0xA0 ? kWindows1252High[c - 0x80] : char32_t{c});
  }
  return out;
}
}  // namespace

std::string chunk_text(Bytes bytes, Legacy legacy) {
  std::string s = trim_nul_end(decoded(bytes, legacy));
  return std::string(text::trim_white_space(s));
}

std::string damaged_chunk(std::string_view id) {
  // A misread header has an id of any bytes; only a readable one is worth naming.
  const bool readable =
      !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  const std::string what =
      readable ? "its \"" + std::string(text::trim_white_space(id)) + "\" chunk" : "a chunk";
  return "This file is damaged: " + what + " runs past the end of the file. Zelv leaves the file as it is.";
}

void put_loudness(std::vector<std::byte>& body, const BextLoudness& l) {
  if (body.size() < bext::kSize) body.resize(bext::kSize, std::byte{0});
  const unsigned version = bytes::le16(body, bext::kVersion);
  if (version < 2) {
    body[bext::kVersion] = std::byte{2};
    body[bext::kVersion + 1] = std::byte{0};
  }
  const std::optional<double> values[] = {l.value, l.range, l.max_true_peak, l.max_momentary,
                                          l.max_short_term};
  for (int i = 0; i < 5; ++i) {
    std::int32_t v = 0x7FFF;
    if (values[i] && std::isfinite(*values[i]))
      v = static_cast<std::int32_t>(
          std::clamp(numbers::round_half_away(*values[i] * 100.0), -32767.0, 32766.0));
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    body[bext::kLoudness + 2 * i] = static_cast<std::byte>(u & 0xFF);
    body[bext::kLoudness + 2 * i + 1] = static_cast<std::byte>(u >> 8);
  }
}

}  // namespace internal

using internal::read_chunk;

namespace {

Result<FoundTags> wav_meta(const Reader& file, const internal::Index& index) {
  FoundTags found;
  auto& meta = found.meta;
  for (const auto& c : index.chunks) {
    if (!is_id3(c.id)) continue;
    QUOR_TRY(auto body, read_chunk(file, c));
    auto tag = id3::Tag::parse(body);
    if (!tag) continue;
    auto m = tag->meta();
    if (!m.empty()) add_source(found.sources, "ID3");
    for (auto& [f, v] : m) insert_first(meta, f, std::move(v));
  }
  for (const auto& c : index.chunks) {
    if (!is(c.id, "iXML")) continue;
    QUOR_TRY(auto body, read_chunk(file, c));
    const std::string doc = text::lossy_utf8(as_text(body));
    auto section = internal::user_section(doc);
    if (!section) continue;
    const auto before = meta.size();
    for (auto& line : split_lines(internal::unescape(
             std::string_view(doc).substr(section->first, section->second - section->first)))) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      if (auto f = field_for_key(std::string_view(line).substr(0, colon)))
        insert_first(meta, *f, std::string(text::trim_white_space(std::string_view(line).substr(colon + 1))));
    }
    if (meta.size() > before) add_source(found.sources, "iXML");
  }
  for (const auto& c : index.chunks) {
    if (!is(c.id, "LIST")) continue;
    QUOR_TRY(auto body, read_chunk(file, c));
    if (body.size() < 4 || as_text(std::span(body).first(4)) != "INFO") continue;
    const auto before = meta.size();
    for (const auto& [id, value] : internal::info_entries(body))
      if (auto f = internal::info_field(id)) insert_first(meta, *f, internal::chunk_text(value));
    if (meta.size() > before) add_source(found.sources, "INFO");
  }
  for (const auto& c : index.chunks) {
    if (!is(c.id, "bext")) continue;
    QUOR_TRY(auto body, read_chunk(file, c));
    const auto before = meta.size();
    insert_first(meta, Field::Description,
                 internal::chunk_text(std::span(body).first(std::min(bext::kDescriptionSize, body.size()))));
    if (meta.size() > before) add_source(found.sources, "bext");
  }
  return found;
}

// Refuses a file whose tag chunks run past its end: what follows them was never there, and a
// rewrite would present the cut chunk as whole. A cut "data" or "SSND" is only a short recording.
Result<void> check_whole(const internal::Index& index) {
  for (const auto& c : index.chunks)
    if (c.cut && !is(c.id, "data") && !is(c.id, "SSND"))
      return std::unexpected(QuorError::message(internal::damaged_chunk(std::string_view(c.id.data(), 4))));
  return {};
}

// What becomes of an ID3 chunk: copied, dropped, or new bytes.
struct Id3Outcome {
  enum { copy, drop, replace } what = copy;
  std::vector<std::byte> bytes;
};

// The first ID3 chunk is rewritten for the changed fields; a later one only loses their old
// frames, so that the first chunk, which readers take first, speaks for them, and is dropped
// when nothing is left in it.
Result<Id3Outcome> rewritten_id3(const Reader& file, const Chunk& c, const TagMap& meta,
                                 const FieldSet& fields, bool first) {
  QUOR_TRY(auto body, read_chunk(file, c));
  auto tag = id3::Tag::parse(body);
  if (!tag) {
    if (!first) return Id3Outcome{};
    // A tag of a version to come would be lost; bytes that are no tag at all make way for one.
    if (body.size() >= 4 && as_text(std::span(body).first(3)) == "ID3" && body[3] != std::byte{0xFF})
      return std::unexpected(QuorError::message(std::string(id3::kUnknownVersion)));
    tag.emplace();
  }
  if (auto refused = tag->refusal()) return std::unexpected(QuorError::message(std::string(*refused)));
  if (first) {
    tag->apply(meta, fields);
    return Id3Outcome{Id3Outcome::replace, tag->to_bytes()};
  }
  const auto before = tag->frames.size();
  tag->apply(TagMap{}, fields);
  if (tag->frames.size() == before) return Id3Outcome{};
  if (tag->frames.empty()) return Id3Outcome{Id3Outcome::drop, {}};
  return Id3Outcome{Id3Outcome::replace, tag->to_bytes()};
}

}  // namespace

Result<FoundTags> read_wav(const std::filesystem::path& path) {
  QUOR_TRY(auto file, Reader::open(path));
  QUOR_TRY(auto index, internal::chunks(file, false));
  return wav_meta(file, index);
}

Result<FoundTags> read_wav(std::span<const std::byte> bytes) {
  auto file = Reader::over(bytes);
  QUOR_TRY(auto index, internal::chunks(file, false));
  return wav_meta(file, index);
}

namespace {

void insert_before_data(std::vector<Out>& outs, Out chunk) {
  auto it = std::find_if(outs.begin(), outs.end(), [](const Out& o) { return is(o.id, "data"); });
  outs.insert(it, std::move(chunk));
}

// The length a chunk of `size` body bytes takes in the file: header, body and pad byte.
std::uint64_t span_of(std::uint64_t size) { return 8 + size + size % 2; }

bool is_padding(const Id& id) { return is(id, "JUNK") || is(id, "junk") || is(id, "PAD ") || is(id, "FLLR"); }

// A padding chunk taking `span` bytes of the file (at least 8), its body zeros.
Out padding(std::uint64_t span) { return {make_id("JUNK"), std::vector<std::byte>(span - 8, std::byte{0})}; }

// The place of the first data chunk among `outs` and where its body would begin in the file.
std::optional<std::pair<std::size_t, std::uint64_t>> data_landing(const std::vector<Out>& outs) {
  std::uint64_t at = 12;
  for (std::size_t i = 0; i < outs.size(); ++i) {
    if (is(outs[i].id, "data")) return std::pair{i, at + 8};
    at += span_of(body_size(outs[i]));
  }
  return std::nullopt;
}

// Lets the padding chunk nearest before the data (and after the format) take up whatever keeps
// the data's body from beginning at `target`. False when there is none or it is too short.
bool padded_to(std::vector<Out>& outs, std::uint64_t target) {
  const auto landing = data_landing(outs);
  if (!landing) return false;
  const auto [data, at] = *landing;
  if (at == target) return true;
  if ((at - target) % 2 != 0) return false;
  // Padding before the format chunk is not taken: the format would move, and it is stored audio.
  for (std::size_t i = data; i-- > 0 && !is(outs[i].id, "fmt ");) {
    if (!is_padding(outs[i].id)) continue;
    const std::uint64_t span = span_of(body_size(outs[i]));
    const std::uint64_t wanted = span + target - at;  // unsigned arithmetic wraps as it should
    if (at > target && span < (at - target) + 8) return false;
    outs[i] = padding(wanted);
    return true;
  }
  return false;
}

// A change written into the file where it lies keeps the audio where it lies, so that only the
// tags are rewritten: a padding chunk before the data takes up what the chunks before it grew or
// shrank by; failing that, a tag chunk that shrank is followed by padding for the rest, and a LIST
// or ID3 chunk that grew leaves padding of its old length and moves behind the audio, where
// readers look for it as well (only when it is the one chunk of its kind, so that which one
// readers take first stays). When the data still can't stay, the layout is left as it was, and
// the file is written whole.
void keep_audio_in_place(const internal::Index& index, std::vector<Out>& outs) {
  const auto data =
      std::find_if(index.chunks.begin(), index.chunks.end(), [](const Chunk& c) { return is(c.id, "data"); });
  const auto landing = data_landing(outs);
  if (data == index.chunks.end() || !landing || landing->second == data->offset) return;
  auto moved = outs;
  if (padded_to(moved, data->offset)) {
    outs = std::move(moved);
    return;
  }
  auto alone = [&](const Id& id) {
    return std::count_if(outs.begin(), outs.end(), [&](const Out& o) {
             return is_id3(id) ? is_id3(o.id) : is(o.id, std::string_view(id.data(), 4));
           }) == 1;
  };
  std::vector<Out> behind;
  for (std::size_t i = 0; i < moved.size() && !is(moved[i].id, "data"); ++i) {
    if (!moved[i].was) continue;
    const std::uint64_t old_span = span_of(*moved[i].was), new_span = span_of(body_size(moved[i]));
    if (new_span + 8 <= old_span) {
      moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(++i), padding(old_span - new_span));
    } else if (new_span > old_span && (is(moved[i].id, "LIST") || is_id3(moved[i].id)) &&
               alone(moved[i].id)) {
      behind.push_back(std::exchange(moved[i], padding(old_span)));
    }
  }
  for (auto& o : behind) moved.push_back(std::move(o));
  if (padded_to(moved, data->offset)) outs = std::move(moved);
}

// A tag chunk written past what the readers take would leave a file whose tags no longer read,
// here or in the table afterwards.
Result<void> tags_fit(const std::vector<Out>& outs, std::string_view too_large) {
  for (const auto& o : outs)
    if (std::holds_alternative<std::vector<std::byte>>(o.body) && body_size(o) > internal::kMaxTagChunk)
      return std::unexpected(QuorError::message(std::string(too_large)));
  return {};
}

Result<void> finish_wav(Reader& file, CopySink& sink, const internal::Index& index, std::vector<Out>& outs,
                        std::string_view too_big) {
  const bool is64 = is(index.form_id, "RF64") || is(index.form_id, "BW64");
  if (form_size_of(outs) > kU32Max && !is64) return std::unexpected(QuorError::message(std::string(too_big)));
  QUOR_TRY_VOID(tags_fit(outs, kWavTagsTooLarge));
  return sink.write([&](Writer& out) -> Result<void> {
    if (out.is_recording()) keep_audio_in_place(index, outs);
    const std::uint64_t form_size = form_size_of(outs);
    if (form_size > kU32Max && !is64) return std::unexpected(QuorError::message(std::string(too_big)));
    // The 0xFFFFFFFF markers only mean something beside a ds64 chunk long enough to hold the real
    // sizes. A 64-bit form without one keeps plain sizes where they fit: a marked data chunk with
    // nothing to size it runs to the end of the file and would swallow the chunks written after it.
    const bool sized = is64 && std::any_of(outs.begin(), outs.end(), [](const Out& o) {
                         return is(o.id, "ds64") && body_size(o) >= 16;
                       });
    if (sized) QUOR_TRY_VOID(patch_ds64(file, outs));
    const std::uint32_t field =
        sized || form_size > kU32Max ? 0xFFFFFFFFu : static_cast<std::uint32_t>(form_size);
    return write_chunks(file, out, index, field, outs, false, sized);
  });
}

std::vector<std::byte> text_bytes(std::string_view text) {
  std::vector<std::byte> out;
  metadata::internal::put_text(out, text);
  return out;
}

bool any_info_field(const FieldSet& fields) {
  for (const auto& [name, f] : internal::kInfo)
    if (has(fields, f)) return true;
  return false;
}

}  // namespace

Result<void> tag_wav(Reader& file, CopySink& sink, const TagMap& meta) {
  QUOR_TRY(auto index, internal::chunks(file, false));
  if (!is(index.form_type, "WAVE")) return std::unexpected(QuorError::invalid_audio("not a WAVE file"));
  QUOR_TRY_VOID(check_whole(index));
  QUOR_TRY(auto old, wav_meta(file, index));
  const FieldSet fields = changed_fields(old.meta, meta);
  if (fields.none()) return sink.unchanged();
  const auto d = meta.find(Field::Description);
  const std::string description = d == meta.end() ? std::string() : d->second;
  const auto od = old.meta.find(Field::Description);
  const std::string old_description = od == old.meta.end() ? std::string() : od->second;

  std::vector<Out> outs;
  bool info_seen = false, bext_seen = false, ixml_seen = false, id3_seen = false;
  for (const auto& c : index.chunks) {
    if (is(c.id, "LIST") && c.size >= 4) {
      QUOR_TRY(auto type, file.read_at(c.offset, 4));
      if (as_text(type) == "INFO") {
        QUOR_TRY(auto body, read_chunk(file, c));
        const bool first = !info_seen;
        info_seen = true;
        // Entries of unchanged fields keep their bytes, whatever encoding their writer used.
        const auto entries = internal::info_entries(body);
        const bool touched = std::any_of(entries.begin(), entries.end(),
                                         [&](const auto& e) {
                                           const auto f = internal::info_field(e.first);
                                           return f && has(fields, *f);
                                         }) ||
                             (first && any_info_field(fields));
        if (!touched) {
          outs.push_back({c.id, c});
          continue;
        }
        if (auto rebuilt = internal::info_chunk(entries, first ? meta : TagMap{}, fields))
          outs.push_back({c.id, std::move(*rebuilt), c.size});
        continue;
      }
    } else if (is(c.id, "bext") && !bext_seen) {
      bext_seen = true;
      // A recorder's notes in the Description (take, speed, scene) are not the file's comment:
      // a new comment leaves them alone unless they were the description that was read. Removing
      // the description clears them too: readers fall back on them, so kept notes would come
      // back as the description the user just removed.
      if (has(fields, Field::Description)) {
        QUOR_TRY(auto body, read_chunk(file, c));
        const auto current =
            internal::chunk_text(std::span(body).first(std::min(bext::kDescriptionSize, body.size())));
        if (current.empty() || current == old_description || description.empty()) {
          if (body.size() < bext::kSize) body.resize(bext::kSize, std::byte{0});
          const auto text = internal::bext_text(description);
          std::copy(text.begin(), text.end(), body.begin());
          outs.push_back({c.id, std::move(body), c.size});
          continue;
        }
      }
    } else if (is(c.id, "iXML") && !ixml_seen) {
      ixml_seen = true;
      QUOR_TRY(auto body, read_chunk(file, c));
      // Worked on as bytes: lines of other writers keep their bytes, valid UTF-8 or not.
      auto doc = internal::ixml_chunk(trim_nul_end(std::string(as_text(body))), meta, fields);
      outs.push_back({c.id, text_bytes(doc.value_or("")), c.size});
      continue;
    } else if (is_id3(c.id)) {
      const bool first = !id3_seen;
      id3_seen = true;
      QUOR_TRY(auto rewritten, rewritten_id3(file, c, meta, fields, first));
      if (rewritten.what == Id3Outcome::replace)
        outs.push_back({first ? make_id("id3 ") : c.id, std::move(rewritten.bytes), c.size});
      else if (rewritten.what == Id3Outcome::copy)
        outs.push_back({c.id, c});
      continue;
    }
    outs.push_back({c.id, c});
  }
  if (!bext_seen && has(fields, Field::Description) && !description.empty()) {
    std::vector<std::byte> body(bext::kSize, std::byte{0});
    const auto text = internal::bext_text(description);
    std::copy(text.begin(), text.end(), body.begin());
    body[bext::kVersion] = std::byte{1};
    insert_before_data(outs, {make_id("bext"), std::move(body)});
  }
  // New chunks say what changed; the unchanged values stay where they were found.
  const TagMap changed = only(meta, fields);
  if (!info_seen)
    if (auto info = internal::info_chunk({}, changed)) outs.push_back({make_id("LIST"), std::move(*info)});
  if (!ixml_seen)
    if (auto doc = internal::ixml_chunk(std::nullopt, changed))
      outs.push_back({make_id("iXML"), text_bytes(*doc)});
  if (!id3_seen && !changed.empty()) outs.push_back({make_id("id3 "), new_id3(changed)});
  return finish_wav(file, sink, index, outs,
                    "This WAV would be over 4 GB with its tags. Convert it to RF64 first.");
}

namespace {

Result<void> tag_wav_loudness(Reader& file, CopySink& sink, const BextLoudness& loudness) {
  QUOR_TRY(auto index, internal::chunks(file, false));
  if (!is(index.form_type, "WAVE")) return std::unexpected(QuorError::invalid_audio("not a WAVE file"));
  std::vector<Out> outs;
  bool bext_seen = false;
  for (const auto& c : index.chunks) {
    if (is(c.id, "bext") && !bext_seen) {
      bext_seen = true;
      QUOR_TRY(auto body, read_chunk(file, c));
      internal::put_loudness(body, loudness);
      outs.push_back({c.id, std::move(body)});
      continue;
    }
    outs.push_back({c.id, c});
  }
  if (!bext_seen) {
    std::vector<std::byte> body(bext::kSize, std::byte{0});
    internal::put_loudness(body, loudness);
    insert_before_data(outs, {make_id("bext"), std::move(body)});
  }
  return finish_wav(file, sink, index, outs,
                    "This WAV would be over 4 GB with a bext chunk. Convert it to RF64 first.");
}

constexpr std::string_view kSameLoudness =
    "Zelv writes the loudness into a new copy, so the copy can't replace the file it is made from. Choose "
    "another name or folder for it.";

}  // namespace

Result<void> write_wav(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const TagMap& meta) {
  return write_tagged(source, destination, kSameFile,
                      [&](Reader& file, CopySink& sink) { return tag_wav(file, sink, meta); });
}

Result<std::vector<std::byte>> write_wav(std::span<const std::byte> source, const TagMap& meta) {
  return tagged_bytes(source, [&](Reader& file, CopySink& sink) { return tag_wav(file, sink, meta); });
}

Result<void> write_wav_loudness(const std::filesystem::path& source, const std::filesystem::path& destination,
                                const BextLoudness& loudness) {
  return write_tagged(source, destination, kSameLoudness,
                      [&](Reader& file, CopySink& sink) { return tag_wav_loudness(file, sink, loudness); });
}

Result<std::vector<std::byte>> write_wav_loudness(std::span<const std::byte> source,
                                                  const BextLoudness& loudness) {
  return tagged_bytes(source,
                      [&](Reader& file, CopySink& sink) { return tag_wav_loudness(file, sink, loudness); });
}

namespace {

// Chunks that describe the original's audio as it was stored, not the converted one: the
// converted file has its own, or they would be false of it (sampler loops land between samples).
bool describes_stored_audio(const Id& id) {
  for (const std::string_view kind : {"fmt ", "data", "fact", "ds64", "PEAK", "levl", "smpl", "MD5 "})
    if (is(id, kind)) return true;
  return is_padding(id);
}

// Whether a chunk of the original goes into a converted copy at all.
bool carried_over(const Chunk& c) { return !c.cut && !describes_stored_audio(c.id); }

void set_le32(std::vector<std::byte>& body, std::size_t at, std::uint64_t value) {
  const auto v = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kU32Max));
  for (std::size_t i = 0; i < 4; ++i) body[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

std::uint64_t at_new_rate(std::uint64_t frames, const Conversion& how) {
  return numbers::rescale(frames, how.from_rate, how.to_rate);
}

// Each cue point's position and sample offset, in frames of the new rate.
void move_cues(std::vector<std::byte>& body, const Conversion& how) {
  constexpr std::size_t kPoint = 24, kPosition = 4, kSampleOffset = 20;
  const std::uint64_t points = body.size() >= 4 ? metadata::internal::le32(body, 0) : 0;
  for (std::size_t i = 0; i < points && 4 + kPoint * (i + 1) <= body.size(); ++i) {
    const std::size_t at = 4 + kPoint * i;
    set_le32(body, at + kPosition, at_new_rate(metadata::internal::le32(body, at + kPosition), how));
    set_le32(body, at + kSampleOffset, at_new_rate(metadata::internal::le32(body, at + kSampleOffset), how));
  }
}

// A labelled region's length ("ltxt"), in frames of the new rate; labels and notes stay.
std::vector<std::byte> moved_labels(std::span<const std::byte> body, const Conversion& how) {
  auto entries = internal::info_entries(body);
  for (auto& [id, value] : entries)
    if (is(id, "ltxt") && value.size() >= 8)
      set_le32(value, 4, at_new_rate(metadata::internal::le32(value, 4), how));
  return internal::list_body("adtl", entries);
}

// The text of the first `element` of the document becomes `value`, when it has one.
void set_element(std::string& doc, std::string_view element, std::string_view value) {
  if (const auto text = internal::element_text(doc, element))
    doc.replace(text->first, text->second - text->first, value);
}

// The original's bext with what the conversion made of it: the converted file's time reference,
// and no loudness, which was measured on other audio.
std::vector<std::byte> carried_bext(std::vector<std::byte> body, std::span<const std::byte> converted) {
  if (body.size() < bext::kSize) body.resize(bext::kSize, std::byte{0});
  if (converted.size() >= bext::kTimeReference + 8)
    std::copy_n(converted.begin() + bext::kTimeReference, 8, body.begin() + bext::kTimeReference);
  if (bytes::le16(body, bext::kVersion) >= 2) internal::put_loudness(body, {});
  return body;
}

// What of the original's chunk `c` the converted file takes; none for a chunk it can't.
Result<std::optional<Out>> carried(Reader& original, const Chunk& c, const Conversion& how) {
  if (!carried_over(c)) return std::optional<Out>{};
  if (is(c.id, "cue ")) {
    QUOR_TRY(auto body, read_chunk(original, c));
    move_cues(body, how);
    return std::optional<Out>(Out{c.id, std::move(body)});
  }
  if (is(c.id, "iXML")) {
    QUOR_TRY(auto body, read_chunk(original, c));
    std::string doc(as_text(body));
    set_element(doc, "FILE_SAMPLE_RATE", std::to_string(how.to_rate));
    set_element(doc, "AUDIO_BIT_DEPTH", std::to_string(how.bits));
    return std::optional<Out>(Out{c.id, text_bytes(doc)});
  }
  if (is(c.id, "LIST") && c.size >= 4) {
    QUOR_TRY(auto type, original.read_at(c.offset, 4));
    if (as_text(type) == "adtl") {
      QUOR_TRY(auto body, read_chunk(original, c));
      return std::optional<Out>(Out{c.id, moved_labels(body, how)});
    }
  }
  Out out{c.id, c};
  out.from = &original;
  return std::optional<Out>(std::move(out));
}

Result<void> carry_into(Reader& original, Reader& converted, CopySink& sink, const Conversion& how) {
  QUOR_TRY(const auto from, internal::chunks(original, false));
  QUOR_TRY(const auto index, internal::chunks(converted, false));
  if (!is(index.form_type, "WAVE")) return std::unexpected(QuorError::invalid_audio("not a WAVE file"));
  if (!is(from.form_type, "WAVE")) return sink.unchanged();
  std::vector<Out> before, after;
  std::optional<std::vector<std::byte>> bext_body;
  bool past_data = false;
  for (const auto& c : from.chunks) {
    if (is(c.id, "data")) past_data = true;
    if (is(c.id, "bext")) {
      // Only the first: it is the one readers take.
      if (!bext_body && !c.cut) {
        QUOR_TRY(bext_body, read_chunk(original, c));
      }
      continue;
    }
    QUOR_TRY(auto out, carried(original, c, how));
    if (out) (past_data ? after : before).push_back(std::move(*out));
  }
  if (!bext_body && before.empty() && after.empty()) return sink.unchanged();
  std::vector<Out> outs;
  bool placed = false;
  for (const auto& c : index.chunks) {
    if (is(c.id, "data") && !placed) {
      std::move(before.begin(), before.end(), std::back_inserter(outs));
      placed = true;
    }
    if (is(c.id, "bext") && bext_body) {
      QUOR_TRY(const auto own, read_chunk(converted, c));
      outs.push_back({c.id, carried_bext(std::move(*std::exchange(bext_body, std::nullopt)), own)});
      continue;
    }
    outs.push_back({c.id, c});
  }
  if (!placed) std::move(before.begin(), before.end(), std::back_inserter(outs));
  std::move(after.begin(), after.end(), std::back_inserter(outs));
  return finish_wav(converted, sink, index, outs,
                    "This WAV would be over 4 GB with its tags. Convert it to RF64 first.");
}

}  // namespace

Result<bool> carries_anything(const std::filesystem::path& original) {
  QUOR_TRY(auto file, Reader::open(original));
  QUOR_TRY(const auto index, internal::chunks(file, false));
  return is(index.form_type, "WAVE") && std::any_of(index.chunks.begin(), index.chunks.end(), carried_over);
}

Result<void> carry_wav(const std::filesystem::path& original, const std::filesystem::path& converted,
                       const std::filesystem::path& destination, const Conversion& how) {
  QUOR_TRY(auto from, Reader::open(original));
  return write_tagged(converted, destination, kSameFile,
                      [&](Reader& file, CopySink& sink) { return carry_into(from, file, sink, how); });
}

namespace {

Result<FoundTags> aiff_meta(const Reader& file, const internal::Index& index) {
  FoundTags found;
  for (const auto& c : index.chunks) {
    if (!is_id3(c.id)) continue;
    QUOR_TRY(auto body, read_chunk(file, c));
    auto tag = id3::Tag::parse(body);
    if (!tag) continue;
    add_source(found.sources, "ID3");
    for (auto& [f, v] : tag->meta()) insert_first(found.meta, f, std::move(v));
  }
  const auto before = found.meta.size();
  for (const auto& c : index.chunks) {
    if (!is(c.id, "NAME") && !is(c.id, "AUTH")) continue;
    QUOR_TRY(auto body, read_chunk(file, c));
    insert_first(found.meta, is(c.id, "NAME") ? Field::Title : Field::Artist,
                 internal::chunk_text(body, internal::Legacy::MacRoman));
  }
  if (found.meta.size() > before) add_source(found.sources, "AIFF text");
  return found;
}

}  // namespace

Result<void> tag_aiff(Reader& file, CopySink& sink, const TagMap& meta) {
  QUOR_TRY(auto index, internal::chunks(file, true));
  if (!is(index.form_id, "FORM") || !(is(index.form_type, "AIFF") || is(index.form_type, "AIFC")))
    return std::unexpected(QuorError::invalid_audio("not an AIFF file"));
  QUOR_TRY_VOID(check_whole(index));
  QUOR_TRY(auto old, aiff_meta(file, index));
  const FieldSet fields = changed_fields(old.meta, meta);
  if (fields.none()) return sink.unchanged();
  std::vector<Out> outs;
  bool id3_seen = false;
  const std::pair<const char*, Field> texts[] = {{"NAME", Field::Title}, {"AUTH", Field::Artist}};
  bool text_seen[2] = {false, false};
  for (const auto& c : index.chunks) {
    bool handled = false;
    for (int k = 0; k < 2; ++k) {
      if (!is(c.id, texts[k].first)) continue;
      handled = true;
      // Text chunks of unchanged fields stay as they are, in their place and encoding.
      if (!has(fields, texts[k].second)) {
        outs.push_back({c.id, c});
      } else if (!text_seen[k]) {
        if (auto it = meta.find(texts[k].second); it != meta.end()) {
          std::vector<std::byte> body;
          metadata::internal::put_text(body, it->second);
          outs.push_back({c.id, std::move(body)});
        }
      }
      text_seen[k] = true;
    }
    if (handled) continue;
    if (is_id3(c.id)) {
      const bool first = !id3_seen;
      id3_seen = true;
      QUOR_TRY(auto rewritten, rewritten_id3(file, c, meta, fields, first));
      if (rewritten.what == Id3Outcome::replace)
        outs.push_back({first ? make_id("ID3 ") : c.id, std::move(rewritten.bytes)});
      else if (rewritten.what == Id3Outcome::copy)
        outs.push_back({c.id, c});
      continue;
    }
    outs.push_back({c.id, c});
  }
  for (int k = 0; k < 2; ++k) {
    if (text_seen[k] || !has(fields, texts[k].second)) continue;
    auto it = meta.find(texts[k].second);
    if (it == meta.end()) continue;
    std::vector<std::byte> body;
    metadata::internal::put_text(body, it->second);
    outs.push_back({make_id(texts[k].first), std::move(body)});
  }
  if (const TagMap changed = only(meta, fields); !id3_seen && !changed.empty())
    outs.push_back({make_id("ID3 "), new_id3(changed)});
  const std::uint64_t form_size = form_size_of(outs);
  if (form_size > kU32Max)
    return std::unexpected(QuorError::message("This AIFF would be over 4 GB with its tags."));
  QUOR_TRY_VOID(tags_fit(outs, kAiffTagsTooLarge));
  return sink.write([&](Writer& out) {
    return write_chunks(file, out, index, static_cast<std::uint32_t>(form_size), outs, true, false);
  });
}

Result<FoundTags> read_aiff(const std::filesystem::path& path) {
  QUOR_TRY(auto file, Reader::open(path));
  QUOR_TRY(auto index, internal::chunks(file, true));
  return aiff_meta(file, index);
}

Result<FoundTags> read_aiff(std::span<const std::byte> bytes) {
  auto file = Reader::over(bytes);
  QUOR_TRY(auto index, internal::chunks(file, true));
  return aiff_meta(file, index);
}

Result<void> write_aiff(const std::filesystem::path& source, const std::filesystem::path& destination,
                        const TagMap& meta) {
  return write_tagged(source, destination, kSameFile,
                      [&](Reader& file, CopySink& sink) { return tag_aiff(file, sink, meta); });
}

Result<std::vector<std::byte>> write_aiff(std::span<const std::byte> source, const TagMap& meta) {
  return tagged_bytes(source, [&](Reader& file, CopySink& sink) { return tag_aiff(file, sink, meta); });
}

}  // namespace quor_core::metadata::riff
