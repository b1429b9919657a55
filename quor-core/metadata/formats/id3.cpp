/*
 * Reads, edits and rewrites the ID3 tags of MP3 data. Tag::parse turns an ID3v2.2, 2.3 or 2.4 tag
 * into a list of frames under ID3v2.4 ids, Tag::meta reduces that list to a field map, Tag::apply
 * replaces the frames of chosen fields, and Tag::to_bytes writes the result as ID3v2.4. tag_mp3
 * runs these in that order and copies the audio behind the new tag, while reading stops after
 * meta. Frames that can't be decoded are carried as stored, and Tag::refusal must be asked before
 * a write, since parse also returns tags it could read only in part.
 */
#include "quor-core/metadata/formats/id3.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"
#include "quor-core/metadata/values.hpp"

namespace quor_core::metadata::id3 {

namespace {

using Bytes = std::span<const std::byte>;

// Joins the low seven bits of four bytes, highest first: 00 00 02 01 gives 2 * 128 + 1 = 257. The
// caller must make sure that four bytes exist from at onwards.
std::uint32_t syncsafe(Bytes b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 7) | (std::to_integer<std::uint32_t>(b[at + i]) & 0x7F);
  return v;
}

// The largest number four syncsafe bytes hold.
constexpr std::uint64_t kMaxSyncsafe = 0x0FFFFFFF;

// The inverse of syncsafe: 257 goes out as 00 00 02 01. Bits above the lowest 28 are dropped, so
// larger values have to be ruled out beforehand.
void put_syncsafe(std::vector<std::byte>& out, std::uint32_t v) {
  for (int s = 21; s >= 0; s -= 7) out.push_back(static_cast<std::byte>((v >> s) & 0x7F));
}

bool id_is(const Frame& f, std::string_view id) { return std::string_view(f.id.data(), 4) == id; }

// Reads four characters without a length check, so a shorter id must not be passed.
std::array<char, 4> make_id(std::string_view id) { return {id[0], id[1], id[2], id[3]}; }

struct StandardFrame {
  std::string_view id;
  Field field;
};
// Text frames that stand for one field each. Tag::meta reads fields through this table and
// frame_field uses it to find what Tag::apply replaces, so an entry added here also needs a line
// in apply that writes the frame back.
constexpr StandardFrame kStandard[] = {
    {"TIT2", Field::Title},      {"TPE1", Field::Artist}, {"TALB", Field::Album}, {"TCOM", Field::Composers},
    {"TPUB", Field::Publishers}, {"TSRC", Field::Isrc},   {"TBPM", Field::Bpm},   {"TKEY", Field::Key},
    {"TCON", Field::Genre},      {"TMOO", Field::Mood},
};

// A comment without a description counts as the description field too; comments with another
// description belong to no field and survive an edit.
bool is_description_comment(std::string_view description) {
  return description.empty() || text::ascii_iequal(description, "description");
}

std::string trim_trailing_nul(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// Gives TBPM its whole number, so 128.5 becomes 129. Text that doesn't parse comes back unchanged,
// which also tells Tag::apply that no exact copy is needed beside it.
std::string bpm_text(std::string_view value) {
  auto number = metadata::internal::parse_decimal_comma(value);
  if (!number) return std::string(value);
  double v = *number;
  std::int64_t rounded = 0;
  // The limits are tested before the cast because converting a NaN or an out-of-range double to an
  // integer is undefined. As a double, the upper literal is 2^63, one more than the largest int64,
  // hence >= there.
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

// Undoes unsynchronisation by dropping one zero after each 0xFF: FF 00 E0 becomes FF E0, and FF 00
// 00 becomes FF 00.
std::vector<std::byte> remove_unsync(Bytes bytes) {
  // Whole runs between 0xFF bytes are copied at once: tags with pictures are mostly such runs.
  std::vector<std::byte> out;
  out.reserve(bytes.size());
  const std::byte* p = bytes.data();
  const std::byte* const end = p + bytes.size();
  while (p < end) {
    const void* ff = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
    if (!ff) {
      out.insert(out.end(), p, end);
      break;
    }
    const std::byte* next = static_cast<const std::byte*>(ff) + 1;
    out.insert(out.end(), p, next);
    // Only one zero is skipped, as a second one belongs to the data. A 0xFF at the very end has
    // nothing after it to test.
    if (next < end && *next == std::byte{0}) ++next;
    p = next;
  }
  return out;
}

// Turns frame text into UTF-8 by its encoding byte: 0 is Latin-1, where a byte is its own code
// point, 1 is UTF-16 with a byte-order mark, 2 is big-endian UTF-16, and other values are read as
// UTF-8. NULs between strings stay in the result so that callers can split on them.
std::string decode_text(std::byte encoding, Bytes bytes) {
  const auto enc = std::to_integer<int>(encoding);
  std::string out;
  if (enc == 0) {
    for (auto b : bytes) text::append_utf8(out, std::to_integer<char32_t>(b));
    return out;
  }
  if (enc == 1 || enc == 2) {
    // Each string of a UTF-16 frame (values end at a NUL unit) starts with its own byte-order
    // mark; one without a mark keeps the order of the string before it.
    bool big = enc == 2;
    // Each round decodes one string. FF FE 41 00 00 00 FF FE 42 00 gives "A", a NUL and "B"; an
    // odd byte left at the end is ignored.
    for (std::size_t at = 0; at + 1 < bytes.size();) {
      std::size_t end = at;
      while (end + 1 < bytes.size() && (bytes[end] != std::byte{0} || bytes[end + 1] != std::byte{0}))
        end += 2;
      std::size_t i = at;
      // Only encoding 1 looks for a mark. Until one is seen, its strings are taken as
      // little-endian.
      if (enc == 1 && end - at >= 2) {
        if (bytes[i] == std::byte{0xFE} && bytes[i + 1] == std::byte{0xFF})
          big = true, i += 2;
        else if (bytes[i] == std::byte{0xFF} && bytes[i + 1] == std::byte{0xFE})
          big = false, i += 2;
      }
      out += text::utf16_to_utf8(bytes.subspan(i, end - i), big);
      // Without a terminator this was the last string, so no NUL is added. A terminated last
      // string does leave a NUL at the end, which callers strip.
      if (end + 1 >= bytes.size()) break;
      out += '\0';
      at = end + 2;
    }
    return out;
  }
  return text::lossy_utf8(metadata::internal::as_text(bytes));
}

// Cuts at the first terminator, which ends up in neither half. When there is none, the whole input
// is the first half and the second is empty.
std::pair<Bytes, Bytes> split_terminated(std::byte encoding, Bytes bytes) {
  const auto enc = std::to_integer<int>(encoding);
  if (enc == 1 || enc == 2) {
    // UTF-16 is searched in steps of two, so zeros from neighbouring units don't count: 01 00 00
    // 41 holds two big-endian characters, not a terminator.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      if (bytes[i] == std::byte{0} && bytes[i + 1] == std::byte{0})
        return {bytes.first(i), bytes.subspan(i + 2)};
    return {bytes, {}};
  }
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == std::byte{0}) return {bytes.first(i), bytes.subspan(i + 1)};
  return {bytes, {}};
}

// Returns description and text. The body is an encoding byte, three language bytes, the
// description, its terminator and the text, so fewer than four bytes can't be a comment.
std::optional<std::pair<std::string, std::string>> decode_comment(Bytes body) {
  if (body.size() < 4) return std::nullopt;
  auto [d, t] = split_terminated(body[0], body.subspan(4));
  return std::pair{decode_text(body[0], d), trim_trailing_nul(decode_text(body[0], t))};
}

// Returns description and value. Unlike a comment, the body has no language bytes, so the
// description starts right after the encoding byte.
std::optional<std::pair<std::string, std::string>> decode_user_text(Bytes body) {
  if (body.empty()) return std::nullopt;
  auto [d, v] = split_terminated(body[0], body.subspan(1));
  return std::pair{decode_text(body[0], d), trim_trailing_nul(decode_text(body[0], v))};
}

// Decides which field, if any, a frame speaks for, and so which frames an edit may replace. Frames
// kept as stored have no field, because their bytes can't be decoded here; that is what carries
// them through Tag::apply.
std::optional<Field> frame_field(const Frame& frame) {
  if (frame.stored_flags) return std::nullopt;
  for (const auto& st : kStandard)
    if (id_is(frame, st.id)) return st.field;
  if (id_is(frame, "COMM"))
    if (auto c = decode_comment(frame.data); c && is_description_comment(c->first)) return Field::Description;
  if (id_is(frame, "TXXX"))
    if (auto u = decode_user_text(frame.data)) return field_for_key(u->first);
  return std::nullopt;
}

bool keeps_frame(const Frame& frame) { return !frame_field(frame).has_value(); }

// Encoding byte 3 marks UTF-8. Values are separated by a NUL with none after the last: "Rock" and
// "Pop" become 03, Rock, 00, Pop.
Frame text_frame(std::string_view id, const std::vector<std::string>& values) {
  Frame f{make_id(id), {std::byte{3}}};
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) f.data.push_back(std::byte{0});
    metadata::internal::put_text(f.data, values[i]);
  }
  return f;
}

// The bytes are UTF-8, language "eng" and an empty description closed by its NUL. Tag::apply
// relies on this layout when it keeps the first four bytes and swaps the language.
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

namespace {
// clang-format off
constexpr std::string_view kV1Genres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave",
    "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",
    "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad",
    "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall",
};
// clang-format on

void put_latin1(std::span<std::byte> slot, std::string_view value) {
  // Clearing the slot first removes the rest of a longer old value. A value that fills the slot is
  // cut there and has no terminating zero.
  std::fill(slot.begin(), slot.end(), std::byte{0});
  std::size_t n = 0, pos = 0;
  while (pos < value.size() && n < slot.size()) {
    const char32_t c = text::next_code_point(value, pos);
    // One code point takes one byte whatever its UTF-8 length; those beyond Latin-1 become a
    // question mark, so the length in characters is kept.
    slot[n++] = c <= 0xFF ? static_cast<std::byte>(c) : std::byte{'?'};
  }
}
}  // namespace

// The position in the table is the genre number stored in an ID3v1 tag, so entries must not be
// reordered: 17 is "Rock". Numbers past the end give nothing.
std::optional<std::string_view> v1_genre(std::size_t index) noexcept {
  if (index >= std::size(kV1Genres)) return std::nullopt;
  return kV1Genres[index];
}

// Ignores ASCII case, and spelling must otherwise match the table exactly.
std::optional<std::size_t> v1_genre_index(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(kV1Genres); ++i)
    if (text::ascii_iequal(kV1Genres[i], name)) return i;
  return std::nullopt;
}

// Edits a 128-byte ID3v1 tail in place. Only the slots of the given fields are touched; one of
// those without a value in meta is cleared to zeros.
void update_v1(std::span<std::byte, 128> tail, const TagMap& meta, const FieldSet& fields) {
  // A zero before a non-zero last comment byte marks the ID3v1.1 track number, which keeps its place.
  const std::size_t comment = tail[125] == std::byte{0} && tail[126] != std::byte{0} ? 28 : 30;
  const std::pair<Field, std::span<std::byte>> slots[] = {{Field::Title, tail.subspan(3, 30)},
                                                          {Field::Artist, tail.subspan(33, 30)},
                                                          {Field::Album, tail.subspan(63, 30)},
                                                          {Field::Description, tail.subspan(97, comment)}};
  for (const auto& [field, slot] : slots) {
    if (!has(fields, field)) continue;
    auto it = meta.find(field);
    put_latin1(slot, it == meta.end() ? std::string_view() : std::string_view(it->second));
  }
  // ID3v1 has room for one genre, so the first listed genre that the table knows is taken:
  // Vaporwave followed by Rock stores 17. With no match, 0xFF is stored.
  if (has(fields, Field::Genre)) {
    std::optional<std::size_t> index;
    if (auto it = meta.find(Field::Genre); it != meta.end())
      for (const auto& g : list_values(it->second))
        if ((index = v1_genre_index(g))) break;
    tail[127] = static_cast<std::byte>(index ? *index : 0xFF);
  }
}

// The size in the header leaves out the ten header bytes, and also the ten of a footer when flag
// 0x10 announces one. A stored size of 257 thus gives 267, or 277 with a footer. The header must
// hold ten bytes.
std::uint64_t tag_length(Bytes header) noexcept {
  std::uint64_t length = std::uint64_t{syncsafe(header, 6)} + 10;
  if ((std::to_integer<unsigned>(header[5]) & 0x10) != 0) length += 10;
  return length;
}

}  // namespace internal

namespace {

// ID3v2.2 frame ids and their later forms. Year, date, time and original year take their
// ID3v2.3 names first and are then merged like those of a 2.3 tag.
constexpr std::pair<std::string_view, std::string_view> kV22[] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"}, {"GEO", "GEOB"},
    {"IPL", "TIPL"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"POP", "POPM"}, {"REV", "RVRB"}, {"SLT", "SYLT"},
    {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCR", "TCOP"},
    {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"},
    {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"},
    {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"},
    {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"},
    {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"},
    {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"},
    {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"WXX", "WXXX"}, {"TCP", "TCMP"}, {"TST", "TSOT"},
    {"TSP", "TSOP"}, {"TSA", "TSOA"}, {"TS2", "TSO2"}, {"TSC", "TSOC"}, {"GP1", "GRP1"}, {"MVN", "MVNM"},
    {"MVI", "MVIN"}, {"PCS", "PCST"}, {"TDS", "TDES"}, {"TID", "TGID"}, {"WFD", "WFED"},
};

// Zero bytes fail this test, which is how both frame loops recognise the padding behind the last
// frame.
bool frame_id_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A 2.2 picture names its image format in three letters where APIC has a MIME type.
std::vector<std::byte> picture_from_v22(Bytes body) {
  // Too short to hold the encoding and the format, so the body passes through as it is.
  if (body.size() < 4) return {body.begin(), body.end()};
  std::string format(metadata::internal::as_text(body.subspan(1, 3)));
  std::string mime;
  // JPG needs its own case because the MIME type is image/jpeg; PNG simply becomes image/png. The
  // marker "-->" says that the data is a link and must stay as it is.
  if (text::ascii_iequal(format, "JPG"))
    mime = "image/jpeg";
  else if (format == "-->")
    mime = format;
  else
    mime = "image/" + text::to_lower(format);
  std::vector<std::byte> out{body[0]};
  metadata::internal::put_text(out, mime);
  out.push_back(std::byte{0});
  // What follows the format, from the picture type on, has the same layout in both versions and is
  // copied unchanged.
  out.insert(out.end(), body.begin() + 4, body.end());
  return out;
}

std::string frame_text(const Frame& f) {
  if (f.data.empty()) return {};
  std::string t = internal::decode_text(f.data[0], std::span(f.data).subspan(1));
  while (!t.empty() && t.back() == '\0') t.pop_back();
  return std::string(text::trim_white_space(t));
}

bool all_digits(std::string_view s, std::size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Renames the year frames of a 2.2 or 2.3 tag; a year with its day and month (and time) becomes
// one recording date, so that the day is not left behind in a frame a 2.4 tag doesn't have.
void upgrade_dates(Tag& tag) {
  Frame* year = nullptr;
  for (auto& f : tag.frames) {
    if (id_is(f, "TORY")) f.id = make_id("TDOR");
    if (id_is(f, "TYER")) {
      f.id = make_id("TDRC");
      // Only the first year frame is merged with the day and time; further ones are just renamed.
      if (!year) year = &f;
    }
  }
  if (!year) return;
  auto find = [&](std::string_view id) -> const Frame* {
    for (const auto& f : tag.frames)
      if (id_is(f, id)) return &f;
    return nullptr;
  };
  const Frame* date = find("TDAT");
  const std::string y = frame_text(*year);
  const std::string d = date ? frame_text(*date) : std::string();
  // Merging needs exactly four digits in both frames. Otherwise the renamed year stands alone and
  // TDAT and TIME stay in the tag.
  if (!all_digits(y, 4) || !all_digits(d, 4)) return;
  // TDAT holds the day before the month, so the halves are swapped: 1999 with 2503 and a time of
  // 1430 becomes 1999-03-25T14:30.
  std::string when = y + "-" + d.substr(2, 2) + "-" + d.substr(0, 2);
  const Frame* time = find("TIME");
  const std::string t = time ? frame_text(*time) : std::string();
  const bool with_time = all_digits(t, 4);
  if (with_time) when += "T" + t.substr(0, 2) + ":" + t.substr(2, 2);
  // The pointer into the frame list is used for the last time here, before erase_if moves the
  // elements. TIME is removed only if its value went into the date.
  year->data = internal::text_frame("TDRC", {when}).data;
  std::erase_if(tag.frames,
                [&](const Frame& f) { return id_is(f, "TDAT") || (with_time && id_is(f, "TIME")); });
}

// Walks ID3v2.2 frames, whose six-byte headers are a three-letter id and a three-byte big-endian
// size: 00 01 02 means 258 bytes.
Tag parse_v22(Bytes raw) {
  Tag tag;
  std::size_t pos = 0;
  while (pos + 6 <= raw.size()) {
    const std::string_view id = metadata::internal::as_text(raw.subspan(pos, 3));
    if (!std::all_of(id.begin(), id.end(), frame_id_char)) break;
    const std::uint64_t fsize = (std::to_integer<std::uint64_t>(raw[pos + 3]) << 16) |
                                (std::to_integer<std::uint64_t>(raw[pos + 4]) << 8) |
                                std::to_integer<std::uint64_t>(raw[pos + 5]);
    const std::size_t start = pos + 6;
    // A frame that claims more than is left is cut to the end of the tag. The flag lets its
    // readable part be shown but makes refusal() stop a write.
    if (start + fsize > raw.size()) tag.damaged = true;
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(start + fsize, raw.size()));
    Bytes body = raw.subspan(start, end - start);
    pos = end;
    if (id == "PIC") {
      tag.frames.push_back({make_id("APIC"), picture_from_v22(body)});
      continue;
    }
    auto it = std::find_if(std::begin(kV22), std::end(kV22), [&](const auto& e) { return e.first == id; });
    // A frame with no later form can't be written in ID3v2.4. Its id is noted rather than dropped
    // silently, so that refusal() can report it.
    if (it == std::end(kV22)) {
      tag.unconvertible.emplace_back(id);
      continue;
    }
    tag.frames.push_back({make_id(it->second), {body.begin(), body.end()}});
  }
  return tag;
}

// A compressed or encrypted frame, which the program can't read, kept as stored so that a write
// carries it over: an ID3v2.3 frame is given its ID3v2.4 flags and the data length its
// compression needs; its compressed bytes stay as they were. False when the frame is too short
// for what its flags say or its size can't be said in ID3v2.4.
bool keep_stored(Frame& f, int version, std::byte status, unsigned format, Bytes body, bool whole_unsync) {
  // The bytes are kept without undoing unsynchronisation. As to_bytes writes a header without the
  // whole-tag flag, the frame's own 0x02 bit has to say it instead.
  if (version == 4) {
    f.stored_flags = std::array{status, std::byte(format | (whole_unsync ? 0x02u : 0u))};
    f.data.assign(body.begin(), body.end());
    return true;
  }
  const bool compressed = (format & 0x80) != 0, encrypted = (format & 0x40) != 0,
             grouped = (format & 0x20) != 0;
  // In ID3v2.3 the flags put extra bytes before the data: four for the uncompressed size, one for
  // the encryption method and one for the group. The body must hold at least those.
  const std::size_t extra = (compressed ? 4 : 0) + (encrypted ? 1 : 0) + (grouped ? 1 : 0);
  if (body.size() < extra) return false;
  std::size_t at = 0;
  std::uint32_t length = 0;
  if (compressed) {
    length = metadata::internal::be32(body, 0);
    // ID3v2.4 stores this length in syncsafe form, which has 28 bits.
    if (length >= (1u << 28)) return false;
    at = 4;
  }
  // The order of these two reads matters, since each moves the position: the method comes before
  // the group in ID3v2.3.
  const std::optional<std::byte> method = encrypted ? std::optional(body[at++]) : std::nullopt;
  const std::optional<std::byte> group = grouped ? std::optional(body[at++]) : std::nullopt;
  const unsigned s = std::to_integer<unsigned>(status);
  // The three status bits sit one place lower in ID3v2.4, so 0x80 becomes 0x40 and 0x20 becomes
  // 0x10.
  const unsigned status24 = ((s & 0x80) >> 1) | ((s & 0x40) >> 1) | ((s & 0x20) >> 1);
  // Compression sets two bits, 0x08 for itself and 0x01 for the data length that goes with it.
  const unsigned format24 = (grouped ? 0x40u : 0u) | (compressed ? 0x09u : 0u) | (encrypted ? 0x04u : 0u);
  f.stored_flags = std::array{std::byte(status24), std::byte(format24)};
  // ID3v2.4 wants the group first, then the method, then the length, which is not the order they
  // were read in.
  if (group) f.data.push_back(*group);
  if (method) f.data.push_back(*method);
  if (compressed) put_syncsafe(f.data, length);
  f.data.insert(f.data.end(), body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  return true;
}

}  // namespace

// Frames without a later form are reported ahead of damage when a tag has both. Nothing means that
// the tag may be rewritten.
std::optional<std::string_view> Tag::refusal() const {
  if (!unconvertible.empty()) return kOldFrames;
  if (damaged) return kDamagedFrame;
  return std::nullopt;
}

// Returns nothing for data that isn't an ID3v2.2, 2.3 or 2.4 tag. Damage inside a tag doesn't fail
// the parse; it is recorded in the result, so reading still gets the good frames.
std::optional<Tag> Tag::parse(Bytes bytes) {
  if (bytes.size() < 10 || metadata::internal::as_text(bytes.first(3)) != "ID3") return std::nullopt;
  const int version = std::to_integer<int>(bytes[3]);
  if (version != 2 && version != 3 && version != 4) return std::nullopt;
  const unsigned flags = std::to_integer<unsigned>(bytes[5]);
  const std::size_t size = syncsafe(bytes, 6);
  // Cut to the bytes at hand, so a declared size beyond the input can't lead to reads past its
  // end.
  Bytes raw = bytes.subspan(10, std::min(size, bytes.size() - 10));
  // Holds the cleaned bytes that raw points into, so it has to live as long as the frame loop.
  std::vector<std::byte> unsynced;
  // In 2.2 and 2.3 the header's flag covers the whole tag; in 2.4 it says that every frame is
  // unsynchronised, whether or not the frame's own flag says so too.
  const bool whole_unsync = (flags & 0x80) != 0;
  if (version < 4 && whole_unsync) {
    unsynced = internal::remove_unsync(raw);
    raw = unsynced;
  }
  if (version == 2) {
    if (flags & 0x40) {  // a compressed 2.2 tag: no scheme for it was ever settled
      Tag tag;
      tag.unconvertible.emplace_back("compressed tag");
      return tag;
    }
    Tag tag = parse_v22(raw);
    upgrade_dates(tag);
    return tag;
  }
  std::size_t pos = 0;
  // Skips the extended header. Its size includes its own four bytes in ID3v2.4 but not in 2.3,
  // hence the 4 added: a stored 6 skips ten bytes. A size too large just ends at the end of the
  // tag.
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
      ok = ok && frame_id_char(c);
      f.id[i] = c;
    }
    if (!ok) break;
    // Frame sizes are syncsafe in ID3v2.4 and plain big-endian in 2.3: 00 00 02 01 is 257 in the
    // first and 513 in the second.
    const std::uint64_t fsize =
        version == 4 ? syncsafe(raw, pos + 4) : metadata::internal::be32(raw, pos + 4);
    const unsigned format = std::to_integer<unsigned>(raw[pos + 9]);
    const std::size_t start = pos + 10;
    if (start + fsize > raw.size()) tag.damaged = true;
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(start + fsize, raw.size()));
    Bytes body = raw.subspan(start, end - start);
    pos = static_cast<std::size_t>(std::min<std::uint64_t>(start + fsize, raw.size() + 1));
    // These bits mean compressed or encrypted, and they sit in different places in the two
    // versions. If keep_stored fails, the frame goes in without data and the damage flag blocks a
    // write.
    if (version == 4 ? (format & 0x0C) != 0 : (format & 0xC0) != 0) {
      if (!keep_stored(f, version, raw[start - 2], format, body, whole_unsync)) tag.damaged = true;
      tag.frames.push_back(std::move(f));
      continue;
    }
    if (version == 4) {
      // The group byte and the four-byte data length come before the content and are taken off in
      // that order. The frame is later written with zero flags, so they must not stay in its data.
      if ((format & 0x40) && !body.empty()) body = body.subspan(1);
      if ((format & 0x01) && body.size() >= 4) body = body.subspan(4);
      if ((format & 0x02) || whole_unsync)
        f.data = internal::remove_unsync(body);
      else
        f.data.assign(body.begin(), body.end());
    } else {
      // A group byte is the only extra left here, as compressed and encrypted frames were handled
      // above.
      if ((format & 0x20) && !body.empty()) body = body.subspan(1);
      f.data.assign(body.begin(), body.end());
    }
    tag.frames.push_back(std::move(f));
  }
  // ID3v2.2 tags had this done before their early return; ID3v2.4 tags already use TDRC.
  if (version == 3) upgrade_dates(tag);
  return tag;
}

TagMap Tag::meta() const {
  TagMap map;
  // User text goes first because Tag::apply keeps full values there beside shortened standard
  // frames: a BPM of 128.5 is offered to the map before the 129 of TBPM.
  for (const auto& f : frames) {
    if (!id_is(f, "TXXX") || f.stored_flags) continue;
    auto u = internal::decode_user_text(f.data);
    if (!u) continue;
    auto field = field_for_key(u->first);
    if (!field) continue;
    std::string value = std::move(u->second);
    // A recognised value is brought to its standard form; others stay as they were stored.
    if (*field == Field::Explicit)
      if (auto v = explicit_value(value)) value = *v;
    insert_first(map, *field, std::move(value));
  }
  for (const auto& f : frames) {
    if (f.stored_flags) continue;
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
      // Runs one step past the end so that a last piece without a NUL is taken too. Pieces are
      // trimmed and empty ones skipped, so "Rock", NUL, " Pop ", NUL gives "Rock, Pop".
      for (std::size_t i = 0; i <= decoded.size(); ++i) {
        if (i < decoded.size() && decoded[i] != '\0') continue;
        auto piece = text::trim_white_space(std::string_view(decoded).substr(start, i - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        start = i + 1;
      }
      insert_first(map, s.field, text::join(pieces, ", "));
    }
  }
  return map;
}

void Tag::apply(const TagMap& meta) { apply(meta, FieldSet{}.set()); }

// Works in two steps: frames of the selected fields are taken out, then new ones are added from
// meta. A selected field that is missing or empty in meta is thereby removed, and frames of other
// fields stay untouched.
void Tag::apply(const TagMap& meta, const FieldSet& fields) {
  auto value = [&](Field f) -> const std::string* {
    if (!has(fields, f)) return nullptr;
    auto it = meta.find(f);
    return it == meta.end() || it->second.empty() ? nullptr : &it->second;
  };
  // The new description takes the place of the first description comment, in its language;
  // comments in other languages say the same in those languages and are kept.
  const std::string* description = value(Field::Description);
  std::optional<std::size_t> comment_at;
  std::array<std::byte, 3> language{std::byte{'e'}, std::byte{'n'}, std::byte{'g'}};
  std::string comment_description;
  std::vector<Frame> kept;
  kept.reserve(frames.size());
  for (auto& f : frames) {
    const auto field = internal::frame_field(f);
    if (!field || !has(fields, *field)) {
      kept.push_back(std::move(f));
      continue;
    }
    // Old frames of a selected field end here and are dropped. Only description comments go on,
    // and only when there is a new description to write.
    if (*field != Field::Description || !id_is(f, "COMM") || !description) continue;
    // These bytes exist, because frame_field found a description in this comment and
    // decode_comment requires at least four.
    const std::array<std::byte, 3> lang{f.data[1], f.data[2], f.data[3]};
    if (!comment_at) {
      comment_at = kept.size();
      language = lang;
      comment_description = internal::decode_comment(f.data)->first;
      // The old comment is kept as a placeholder, so that its index stays taken until the new
      // comment overwrites it. Later description comments in the same language are dropped.
      kept.push_back(std::move(f));
    } else if (lang != language) {
      kept.push_back(std::move(f));
    }
  }
  frames = std::move(kept);
  auto user = [&](Field f, std::string_view text) {
    frames.push_back(internal::user_text_frame(key(f), text));
  };
  if (auto v = value(Field::Title)) frames.push_back(internal::text_frame("TIT2", {*v}));
  if (auto v = value(Field::Artist)) frames.push_back(internal::text_frame("TPE1", {*v}));
  if (auto v = value(Field::Album)) frames.push_back(internal::text_frame("TALB", {*v}));
  if (auto v = value(Field::Composers)) {
    // TCOM gets just the names for other players, while the user text frame holds the whole value
    // for Tag::meta to read back. TPUB below works the same way.
    frames.push_back(internal::text_frame("TCOM", {text::join(party_names(*v), ", ")}));
    user(Field::Composers, *v);
  }
  if (auto v = value(Field::Publishers)) {
    frames.push_back(internal::text_frame("TPUB", {text::join(party_names(*v), ", ")}));
    user(Field::Publishers, *v);
  }
  if (auto v = value(Field::Isrc)) frames.push_back(internal::text_frame("TSRC", {normalise_isrc(*v)}));
  if (auto v = value(Field::Bpm)) {
    const std::string written = bpm_text(*v);
    frames.push_back(internal::text_frame("TBPM", {written}));
    // The exact value is stored only when rounding changed it: 128.5 is kept beside 129, while 128
    // needs no second frame.
    if (written != *v) user(Field::Bpm, *v);
  }
  if (auto v = value(Field::Key)) frames.push_back(internal::text_frame("TKEY", {*v}));
  // Each genre becomes a string of its own in the frame, which Tag::meta joins again with commas.
  if (auto v = value(Field::Genre)) frames.push_back(internal::text_frame("TCON", list_values(*v)));
  if (auto v = value(Field::Mood)) frames.push_back(internal::text_frame("TMOO", list_values(*v)));
  if (description) {
    Frame comment = internal::comment_frame(*description);
    if (comment_at) {
      // Keeps the encoding and language bytes, then rebuilds the rest with the old comment's
      // language and description around the new text.
      comment.data.resize(4);
      std::copy(language.begin(), language.end(), comment.data.begin() + 1);
      metadata::internal::put_text(comment.data, comment_description);
      comment.data.push_back(std::byte{0});
      metadata::internal::put_text(comment.data, *description);
      // The index still holds, since new frames were only added at the end.
      frames[*comment_at] = std::move(comment);
    } else {
      frames.push_back(std::move(comment));
    }
  }
  // These fields have no entry in kStandard and live in user text frames alone.
  for (Field f : {Field::Iswc, Field::Pro, Field::CatalogueNumber, Field::Instrumentation, Field::VersionType,
                  Field::Vocals, Field::TempoFeel, Field::Keywords}) {
    auto v = value(f);
    if (!v) continue;
    if (is_list_field(f))
      user(f, text::join(list_values(*v), ", "));
    else
      user(f, *v);
  }
  // A value that can't be read as a flag isn't written, though the old frame is already gone by
  // then.
  if (auto v = value(Field::Explicit))
    if (auto flag = explicit_flag(*v)) user(Field::Explicit, *flag ? "1" : "0");
}

// Writes an ID3v2.4 tag, aiming at the given total length. If the frames need 1000 bytes and the
// length is 2048, the padding is 1038; if they don't fit, or no length is given, 512 bytes of
// padding are added.
std::vector<std::byte> Tag::to_bytes(std::optional<std::uint64_t> length) const {
  std::size_t frames_length = 0;
  for (const auto& f : frames) frames_length += 10 + f.data.size();
  std::size_t padding = 512;
  // The second test keeps the size in the header within what put_syncsafe can express.
  if (length && *length >= 10 + frames_length && *length - 10 <= kMaxSyncsafe)
    padding = static_cast<std::size_t>(*length - 10 - frames_length);
  std::vector<std::byte> out;
  out.reserve(10 + frames_length + padding);
  metadata::internal::put_text(out, "ID3");
  out.insert(out.end(), {std::byte{4}, std::byte{0}, std::byte{0}});
  put_syncsafe(out, static_cast<std::uint32_t>(frames_length + padding));
  for (const auto& f : frames) {
    metadata::internal::put_text(out, std::string_view(f.id.data(), 4));
    put_syncsafe(out, static_cast<std::uint32_t>(f.data.size()));
    // Only frames kept as stored carry flags. The others were decoded to plain data, so theirs are
    // zero.
    const auto flags = f.stored_flags.value_or(std::array<std::byte, 2>{});
    out.insert(out.end(), flags.begin(), flags.end());
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  out.resize(out.size() + padding, std::byte{0});
  return out;
}

namespace {

struct Leading {
  std::uint64_t length = 0;  // 0 when the file starts with no tag
  std::vector<std::byte> bytes;
};

// The tag at the start of a file. Its declared length is checked against the file's before any
// of it is read, so a damaged size can neither cost a large allocation nor swallow the audio.
Result<Leading> leading_tag(Reader& reader, std::uint64_t file_size) {
  Leading out;
  std::array<std::byte, 10> head{};
  QUOR_TRY(auto n, reader.read(head));
  // A version byte of 0xFF doesn't occur in a tag header. Such data, or fewer than ten bytes,
  // counts as having no tag, which the zero length tells the caller.
  if (n < head.size() || metadata::internal::as_text(std::span(head).first(3)) != "ID3" ||
      head[3] == std::byte{0xFF})
    return out;
  out.length = internal::tag_length(head);
  if (out.length > file_size) return std::unexpected(QuorError::message(std::string(kDamagedTag)));
  if (out.length > internal::kMaxTag) return std::unexpected(QuorError::message(std::string(kTagTooLarge)));
  out.bytes.reserve(static_cast<std::size_t>(out.length));
  out.bytes.assign(head.begin(), head.end());
  out.bytes.resize(static_cast<std::size_t>(out.length));
  // The reader already stands behind the ten header bytes, so the rest is read in after them.
  QUOR_TRY_VOID(reader.read_exact(std::span(out.bytes).subspan(10)));
  return out;
}

// A tag of an unknown version reads as no tags at all, whereas tag_mp3 reports an error for it,
// because rewriting would lose it.
Result<FoundTags> mp3_tags(Reader& reader) {
  QUOR_TRY(const std::uint64_t size, reader.size());
  QUOR_TRY(auto leading, leading_tag(reader, size));
  if (leading.length == 0) return FoundTags{};
  auto tag = Tag::parse(leading.bytes);
  if (!tag) return FoundTags{};
  return FoundTags{tag->meta(), {"ID3"}};
}

}  // namespace

// Replaces the leading tag and, if present, updates the ID3v1 tail. All checks come before
// sink.write is called, so a refused tag gets no output.
Result<void> tag_mp3(Reader& reader, CopySink& sink, const TagMap& meta) {
  QUOR_TRY(const std::uint64_t size, reader.size());
  QUOR_TRY(auto leading, leading_tag(reader, size));
  Tag tag;
  if (leading.length > 0) {
    auto parsed = Tag::parse(leading.bytes);
    if (!parsed) return std::unexpected(QuorError::message(std::string(kUnknownVersion)));
    if (auto refused = parsed->refusal()) return std::unexpected(QuorError::message(std::string(*refused)));
    tag = std::move(*parsed);
  }
  // Frees the raw tag, as its frames have been copied out; the length is still needed below.
  leading.bytes = {};
  const FieldSet fields = changed_fields(tag.meta(), meta);
  // When no field differs from what the tag already says, the sink is told so and no new tag is
  // made.
  if (fields.none()) return sink.unchanged();

  // An ID3v1 tail says title, artist, album, comment and genre too; players that read it beside
  // the new tag would otherwise show the old values.
  std::optional<std::array<std::byte, 128>> tail;
  // The tail has to lie wholly behind the leading tag. This also keeps the subtraction for the
  // audio length from going below zero.
  if (size >= leading.length + 128) {
    QUOR_TRY(auto last, reader.read_at(size - 128, 128));
    if (metadata::internal::as_text(std::span(last).first(3)) == "TAG") {
      tail.emplace();
      std::copy(last.begin(), last.end(), tail->begin());
    }
  }
  // What lies between the two tags: 5,000,000 bytes with a 2,048-byte tag and a tail leave
  // 4,997,824.
  const std::uint64_t audio = size - leading.length - (tail ? 128 : 0);
  if (tail) internal::update_v1(*tail, meta, fields);
  // With empty metadata the tail is left out of the copy, so clearing all fields removes the old
  // ID3v1 tag as well.
  const bool keep_tail = tail && !meta.empty();

  // The audio copy starts at the reader's position, so it has to stand just past the old tag, or
  // the old tag's bytes would go out as audio.
  QUOR_TRY_VOID(reader.seek(leading.length));
  tag.apply(meta, fields);
  // A tag whose frames still fit keeps its length, and the audio its place.
  const auto bytes = tag.to_bytes(leading.length > 0 ? std::optional(leading.length) : std::nullopt);
  // Past the limit the reader takes, the copy's tags would no longer read back.
  if (bytes.size() > internal::kMaxTag)
    return std::unexpected(QuorError::message(std::string(kNewTagTooLarge)));
  // The order of the writes is the layout of the output: new tag, audio without either tag, then
  // the updated tail.
  return sink.write([&](Writer& out) -> Result<void> {
    QUOR_TRY_VOID(out.write(bytes));
    QUOR_TRY(auto copied, copy_exact(reader, out, audio, reader.path()));
    (void)copied;
    if (keep_tail) QUOR_TRY_VOID(out.write(*tail));
    return {};
  });
}

Result<FoundTags> read_mp3(const std::filesystem::path& path) {
  QUOR_TRY(auto reader, Reader::open(path));
  return mp3_tags(reader);
}

Result<FoundTags> read_mp3(std::span<const std::byte> bytes) {
  auto reader = Reader::over(bytes);
  return mp3_tags(reader);
}

// Both write_mp3 forms hand the same tag_mp3 to a helper that supplies reader and sink, so files
// and memory buffers follow the same rules.
Result<void> write_mp3(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const TagMap& meta) {
  return write_tagged(source, destination, kSameFile,
                      [&](Reader& reader, CopySink& sink) { return tag_mp3(reader, sink, meta); });
}

Result<std::vector<std::byte>> write_mp3(std::span<const std::byte> source, const TagMap& meta) {
  return tagged_bytes(source, [&](Reader& reader, CopySink& sink) { return tag_mp3(reader, sink, meta); });
}

}  // namespace quor_core::metadata::id3
