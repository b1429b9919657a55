/*
 * Builds a PDF in memory. Drawing calls append operators as text to the last page's content
 * stream, and finish turns pages and images into numbered objects, a cross-reference table and a
 * trailer. Measuring and escaping turn characters into the same WinAnsi bytes, so fit and wrap
 * judge a line by what will be drawn. Callers give y from the top, and the drawing methods
 * subtract it from kPageHeight because PDF counts from the bottom. Object numbers are computed
 * before the objects exist, so the order of pushes in finish must match that arithmetic.
 */
#include "quor-core/documents/pdf.hpp"

#include <algorithm>

#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/documents/pdf_font_widths.hpp"

namespace quor_core::pdf {
namespace {

constexpr char32_t kArrow = 0x2192;

// Two decimals, never "-0.00": readers accept it, but equal drawings should give equal bytes.
std::string num(float value) {
  std::string out = fmt::format("{:.2f}", value);
  // A value such as -0.004 only becomes a negative zero through rounding, so the test is on the
  // formatted text.
  if (out == "-0.00") out = "0.00";
  return out;
}

// Scales bytes to the 0 to 1 range of the colour operators, so 21 gives 0.082. Neighbouring levels
// lie about 0.0039 apart, so three decimals keep them distinct.
std::string colour_text(Colour c) {
  return fmt::format("{:.3f} {:.3f} {:.3f}", c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
}

// These names must match the /Font dictionary that finish writes for each page, where F1 to F3
// point to objects 3 to 5.
std::string_view resource(Font font) {
  switch (font) {
    case Font::Helvetica: return "F1";
    case Font::HelveticaBold: return "F2";
    case Font::Courier: return "F3";
  }
  return "F1";
}

// The WinAnsi bytes of `text` as they are drawn: each arrow becomes "to".
template <typename Each>
void each_byte(std::string_view text, Each&& each) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = text::next_code_point(text, pos);
    if (c == kArrow) {
      each(std::uint8_t{'t'});
      each(std::uint8_t{'o'});
    } else {
      each(win_ansi(c));
    }
  }
}

// Widths are in thousandths of the font size. The tables start at byte 32, so 'A' (65) is entry
// 33; a lower byte is measured as "?" to keep the index from wrapping.
unsigned byte_width(std::uint8_t byte, Font font) {
  if (font == Font::Courier) return 600;
  const auto& table = font == Font::Helvetica ? kHelveticaWidths : kHelveticaBoldWidths;
  return byte < 32 ? table['?' - 32] : table[byte - 32];
}

float points(unsigned thousandths, float size) { return size * static_cast<float>(thousandths) / 1000.0F; }

// Must give the same total as each_byte with byte_width, arrows included, or fit would cut at a
// different width than text_width reports.
unsigned char_width(char32_t c, Font font) {
  if (c == kArrow) return byte_width('t', font) + byte_width('o', font);
  return byte_width(win_ansi(c), font);
}

}  // namespace

std::uint8_t win_ansi(char32_t c) noexcept {
  // In these two ranges the WinAnsi byte equals the code point. Code points 127 to 159 are
  // controls and end up as "?".
  if ((c >= 32 && c <= 126) || (c >= 160 && c <= 255)) return static_cast<std::uint8_t>(c);
  switch (c) {
    case 0x20AC: return 0x80;
    case 0x201A: return 0x82;
    case 0x0192: return 0x83;
    case 0x201E: return 0x84;
    case 0x2026: return 0x85;
    case 0x2020: return 0x86;
    case 0x2021: return 0x87;
    case 0x02C6: return 0x88;
    case 0x2030: return 0x89;
    case 0x0160: return 0x8A;
    case 0x2039: return 0x8B;
    case 0x0152: return 0x8C;
    case 0x017D: return 0x8E;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    case 0x02DC: return 0x98;
    case 0x2122: return 0x99;
    case 0x0161: return 0x9A;
    case 0x203A: return 0x9B;
    case 0x0153: return 0x9C;
    case 0x017E: return 0x9E;
    case 0x0178: return 0x9F;
    default: return '?';
  }
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  each_byte(text, [&](std::uint8_t b) {
    // Left bare, a parenthesis could end the string early or unbalance it, and a backslash would
    // start an escape.
    if (b == '(' || b == ')' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b > 126) {
      // Three octal digits are the longest escape, so a digit that follows in the text isn't read
      // as part of it. Byte 0xE9 becomes \351.
      out += fmt::format("\\{:03o}", b);
    } else {
      out += static_cast<char>(b);
    }
  });
  return out;
}

float text_width(std::string_view text, Font font, float size) {
  unsigned sum = 0;
  each_byte(text, [&](std::uint8_t b) { sum += byte_width(b, font); });
  return points(sum, size);
}

std::string fit(std::string_view text, Font font, float size, float max_width) {
  if (text_width(text, font, size) <= max_width) return std::string(text);
  // Prefix widths by character, so each shorter remainder is measured without re-walking it.
  std::vector<std::size_t> ends;  // byte end of each character
  std::vector<unsigned> sums;     // width of the text up to and including each character
  unsigned sum = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = text::next_code_point(text, pos);
    sum += char_width(c, font);
    // pos is already past the character, so a cut at any of these offsets never splits a
    // multi-byte sequence.
    ends.push_back(pos);
    sums.push_back(sum);
  }
  const unsigned ellipsis = byte_width(0x85, font);
  // Starts one character short, since the whole text has already failed. With Courier at size 10
  // and a limit of 20, "abcd" is tried as "abc…" (24 points), then "ab…" (18), which is returned.
  for (std::size_t keep = ends.size(); keep-- > 0;) {
    // `keep` characters remain once the last one of the previous remainder is removed.
    const unsigned width = (keep == 0 ? 0 : sums[keep - 1]) + ellipsis;
    // With nothing left to remove, the ellipsis is returned even if it alone is wider than
    // max_width.
    if (keep == 0 || points(width, size) <= max_width) {
      std::string out(text.substr(0, keep == 0 ? 0 : ends[keep - 1]));
      out += "\u2026";
      return out;
    }
  }
  // Only an empty text gets here, when max_width is negative.
  return "\u2026";
}

// Fills each line greedily, and any run of white space becomes one space. With Courier at size 10
// and a limit of 30, "ab cd ef" gives "ab cd" (exactly 30 points) and "ef".
std::vector<std::string> wrap(std::string_view text, Font font, float size, float max_width) {
  std::vector<std::string> lines;
  std::string line;
  for (std::string_view word : text::split_white_space(text)) {
    if (!line.empty()) {
      std::string joined = line + ' ' + std::string(word);
      if (text_width(joined, font, size) <= max_width) {
        line = std::move(joined);
        continue;
      }
      lines.push_back(std::move(line));
    }
    line = std::string(word);
    // The cut word stays the open line, so a short next word may still join it.
    if (text_width(line, font, size) > max_width) line = fit(line, font, size, max_width);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string& Pdf::current_page() {
  if (pages.empty()) pages.emplace_back();
  return pages.back();
}

void Pdf::rect(Colour colour, float x, float y, float width, float height) {
  // The re operator takes the lower-left corner, so the height is subtracted too: a box at y 72,
  // 20 high, starts at 842 - 72 - 20 = 750.
  current_page() += fmt::format("{} rg {} {} {} {} re f\n", colour_text(colour), num(x),
                                num(kPageHeight - y - height), num(width), num(height));
}

void Pdf::text(std::string_view text, Font font, Colour colour, float x, float y, float size) {
  // Font and colour are set on every call, so no text depends on what was drawn before it.
  current_page() += fmt::format("BT /{} {} Tf {} rg {} {} Td ({}) Tj ET\n", resource(font), num(size),
                                colour_text(colour), num(x), num(kPageHeight - y), escape(text));
}

void Pdf::hline(Colour colour, float x, float y, float width) {
  current_page() += fmt::format("{} RG 0.5 w {} {} m {} {} l S\n", colour_text(colour), num(x),
                                num(kPageHeight - y), num(x + width), num(kPageHeight - y));
}

void Pdf::image(std::size_t index, float x, float y, float width, float height) {
  if (index >= images.size()) return;
  // PDF draws an image into a unit square, which cm scales and moves into the box. q and Q confine
  // that matrix, or later drawings would be scaled as well.
  current_page() += fmt::format("q {} 0 0 {} {} {} cm /Im{} Do Q\n", num(width), num(height), num(x),
                                num(kPageHeight - y - height), index);
}

// The dictionary must arrive still open, as this closes it. /Length counts the data alone, not the
// newline before endstream.
std::string stream_object(std::string_view dictionary, std::string_view data) {
  std::string out = fmt::format("{} /Length {} >>\nstream\n", dictionary, data.size());
  out += data;
  out += "\nendstream";
  return out;
}

std::string Pdf::finish(std::string_view title) && {
  const std::size_t n = pages.size();
  std::vector<std::string> objects;  // object i + 1
  std::string kids;
  // Objects 1 to 6 are the catalogue, page tree, three fonts and document information. Page j is
  // then object 7 + 2j and its content 8 + 2j, so two pages are 7 and 9.
  for (std::size_t j = 0; j < n; ++j) kids += fmt::format("{}{} 0 R", j == 0 ? "" : " ", 7 + 2 * j);
  objects.emplace_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
  for (std::string_view base : {"Helvetica", "Helvetica-Bold", "Courier"})
    objects.push_back(
        fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding /WinAnsiEncoding >>", base));
  objects.push_back(fmt::format("<< /Title ({}) /Producer (Zelv Audio) >>", escape(title)));

  // Image object numbers follow the pages; an image with alpha takes two.
  std::string xobjects;
  std::size_t next = 7 + 2 * n;
  for (std::size_t i = 0; i < images.size(); ++i) {
    xobjects += fmt::format("{}/Im{} {} 0 R", i == 0 ? "" : " ", i, next);
    const auto* png = std::get_if<Image::Png>(&images[i].kind);
    // Must count exactly the objects pushed for images further down. After two pages, an image
    // with alpha takes 11 and 12, and the next one is 13.
    next += png != nullptr && png->alpha ? 2 : 1;
  }
  const std::string image_resources = images.empty() ? "" : fmt::format(" /XObject << {} >>", xobjects);
  for (std::size_t j = 0; j < n; ++j) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 4 0 R "
        "/F3 5 0 R >>{} >> /Contents {} 0 R >>",
        image_resources, 8 + 2 * j));
    std::string content = fmt::format("<< /Length {} >>\nstream\n", pages[j].size());
    content += pages[j];
    content += "\nendstream";
    objects.push_back(std::move(content));
  }
  for (const Image& image : images) {
    if (const auto* jpeg = std::get_if<Image::Jpeg>(&image.kind)) {
      objects.push_back(stream_object(
          fmt::format(
              "<< /Type /XObject /Subtype /Image /Width {} /Height {} /BitsPerComponent 8 /ColorSpace {} "
              "/Filter /DCTDecode",
              jpeg->width, jpeg->height, jpeg->components == 1 ? "/DeviceGray" : "/DeviceRGB"),
          jpeg->bytes));
      continue;
    }
    const auto& png = std::get<Image::Png>(image.kind);
    const std::string head = fmt::format(
        "<< /Type /XObject /Subtype /Image /Width {} /Height {} /BitsPerComponent 8", png.width, png.height);
    // Objects are numbered from 1, so this is the number the image is about to get. Its mask must
    // be pushed straight after it to become self + 1.
    const std::size_t self = objects.size() + 1;
    objects.push_back(stream_object(
        fmt::format("{} /ColorSpace {} /Filter /FlateDecode{}", head, png.gray ? "/DeviceGray" : "/DeviceRGB",
                    png.alpha ? fmt::format(" /SMask {} 0 R", self + 1) : std::string()),
        png.samples));
    if (png.alpha)
      objects.push_back(
          stream_object(fmt::format("{} /ColorSpace /DeviceGray /Filter /FlateDecode", head), *png.alpha));
  }

  // An estimate for reserve only; a wrong guess costs a reallocation, not correctness.
  std::size_t total = 64;
  for (const auto& object : objects) total += object.size() + 32;
  std::string out;
  out.reserve(total + 20 * objects.size() + 128);
  // The four bytes above 127 in the second line mark the file as binary for tools that might treat
  // it as text.
  out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  offsets.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object's header is written, because the table must point at its number.
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n", i + 1);
    out += objects[i];
    out += "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Each entry must be exactly 20 bytes, as readers find them by position; the space before the
  // newline is part of that.
  for (std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 6 0 R >>\nstartxref\n{}\n%%EOF\n",
                     objects.size() + 1, xref);
  return out;
}

}  // namespace quor_core::pdf
