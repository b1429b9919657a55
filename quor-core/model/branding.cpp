/*
 * Binds the two branding records to their JSON keys, turns a logo's stored Base64 into an HTML
 * data URI and prints dates. The data URI runs through three of the functions here: decode the
 * text, name the image type from the bytes, encode the bytes again. The three date functions share
 * one conversion to local calendar time and differ only in the text they print. Nothing is shared
 * between calls except the JSON tables, which are static and built on first use.
 */
#include "quor-core/model/branding.hpp"

#include <algorithm>
#include <chrono>

#include "fmt/format.h"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::brand {

// The order of the fields is also the order of the values in the array form, so moving a line
// changes how stored arrays are read.
const json::Table& json_table(const Logo*) {
  // clang-format off
  static const json::Record<Logo> t = json::record<Logo>("Logo")
      .field<&Logo::mime>("mime")
      .field<&Logo::data>("data")
      .field<&Logo::file_name>("fileName").defaulted();
  // clang-format on
  return t;
}

// Two markings with different effects: a logo or accent may be null, while the plain defaulted
// keys may be missing but not null.
const json::Table& json_table(const Branding*) {
  // clang-format off
  static const json::Record<Branding> t = json::record<Branding>("Branding")
      .field<&Branding::name>("name")
      .field<&Branding::logo>("logo").array_defaulted()
      .field<&Branding::accent>("accent").array_defaulted()
      .field<&Branding::title>("title").defaulted()
      .field<&Branding::intro>("intro").defaulted()
      .field<&Branding::footer>("footer").defaulted()
      .field<&Branding::contact>("contact").defaulted()
      .field<&Branding::credit_zelv>("creditZelv").defaulted();
  // clang-format on
  return t;
}

namespace {

bool blank(std::string_view text) { return text::trim_white_space(text).empty(); }

}  // namespace

// A logo or accent counts by being present, whatever it holds: an accent of "" already makes the
// branding not empty, while a title of spaces does not.
bool Branding::is_empty() const {
  return blank(name) && blank(title) && blank(intro) && blank(footer) && blank(contact) && !logo && !accent;
}

std::optional<std::string> Logo::data_uri() const {
  // The bytes are decoded and encoded afresh instead of pasting `data` in, because the decoder
  // accepts line breaks, missing padding and text after "=" that must not reach the URI.
  const auto bytes = base64_decode(data);
  if (!bytes) return std::nullopt;
  const ImageKind kind = image_kind(*bytes);
  if (kind == ImageKind::None) return std::nullopt;
  return fmt::format("data:{};base64,{}", kind == ImageKind::Png ? "image/png" : "image/jpeg",
                     base64_encode(*bytes));
}

ImageKind image_kind(std::span<const std::uint8_t> bytes) noexcept {
  static constexpr std::uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The size test has to come first: std::equal reads eight bytes from `bytes` without knowing
  // where it ends.
  if (bytes.size() >= 8 && std::equal(std::begin(kPng), std::end(kPng), bytes.begin())) return ImageKind::Png;
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ImageKind::Jpeg;
  return ImageKind::None;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become one 24-bit number, cut into four 6-bit indices: "ABC" is 0x414243, giving
    // 16, 20, 9, 3, which is "QUJD". The top index needs no mask, as nothing lies above bit 23.
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over; the absent ones count as zero bits and "=" stands in for the
  // characters they would fill. "A" gives indices 16 and 16, so "QQ==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  // `bits` holds the bits not yet written out and `count` how many there are. Before each
  // character count is 0, 2, 4 or 6, so adding six completes at most one byte.
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = 0;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
      continue;
    else if (c == '=')
      break;
    else
      return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    // For "QUI": 16 and 20 make 12 bits, which yield 65 ("A") and leave 4 bits; 8 brings that to
    // 10 bits, which yield 66 ("B"). The last 2 bits are never written.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
      bits &= (1U << count) - 1;
    }
  }
  return out;
}

std::string date_iso(std::int64_t unix_secs, std::int32_t offset_mins) {
  const numbers::Civil c = numbers::civil(unix_secs, offset_mins);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string date_time_iso(std::int64_t unix_secs, std::int32_t offset_mins) {
  const numbers::Civil c = numbers::civil(unix_secs, offset_mins);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

std::string date_time(std::int64_t unix_secs, std::int32_t offset_mins) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const numbers::Civil c = numbers::civil(unix_secs, offset_mins);
  // The month is used as an index, so it must be 1 to 12. The day is not padded, unlike in the ISO
  // forms.
  return fmt::format("{} {} {}, {:02}:{:02}", c.day, kMonths[c.month - 1], c.year, c.hour, c.minute);
}

}  // namespace quor_core::brand
