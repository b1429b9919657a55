// The one PDF writer of the program: A4 pages of filled rectangles, single lines of text in the
// three standard Type 1 fonts (never embedded), horizontal rules and images, finished into a
// PDF 1.4 file in memory. It does no layout; it measures, cuts and breaks text for the layout code
// that does. Positions are points from the top-left corner, y growing downwards.
//
//   pdf::Pdf doc;
//   doc.text("Hello", pdf::Font::Helvetica, {21, 23, 28}, 48, 72, 10);   // starts page 1
//   doc.pages.emplace_back();                                           // a new page
//   std::string bytes = std::move(doc).finish("Delivery report");
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/documents/pdf_image.hpp"

namespace quor_core::pdf {

inline constexpr float kPageWidth = 595;
inline constexpr float kPageHeight = 842;

using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

enum class Font : std::uint8_t { Helvetica, HelveticaBold, Courier };

struct Pdf {
  std::vector<std::string> pages;  // one content stream per page; the last is the current page
  std::vector<Image> images;       // shown by index on any page

  void rect(Colour colour, float x, float y, float width, float height);
  // One line of text starting at x with its baseline at y; nothing is cut or wrapped.
  void text(std::string_view text, Font font, Colour colour, float x, float y, float size);
  void hline(Colour colour, float x, float y, float width);  // a rule 0.5 thick
  // The image stretched into the box; an index past `images` draws nothing.
  void image(std::size_t index, float x, float y, float width, float height);
  [[nodiscard]] std::string finish(std::string_view title) &&;

 private:
  std::string& current_page();
};

// Width in points of `text` at `size`, measured as it is drawn (WinAnsi bytes, arrows as "to").
[[nodiscard]] float text_width(std::string_view text, Font font, float size);
// `text` unchanged when it fits in `max_width`, else cut a character at a time and ended by "…".
[[nodiscard]] std::string fit(std::string_view text, Font font, float size, float max_width);
// `text` broken at white space into lines no wider than `max_width` (a single over-wide word is
// cut by fit); no lines for a blank text.
[[nodiscard]] std::vector<std::string> wrap(std::string_view text, Font font, float size, float max_width);
// The WinAnsiEncoding byte of `c`; "?" for anything the encoding lacks, controls included.
[[nodiscard]] std::uint8_t win_ansi(char32_t c) noexcept;
// `text` as the ASCII body of a PDF literal string.
[[nodiscard]] std::string escape(std::string_view text);
// Ends an image dictionary begun in `dictionary`: its length, and the data as a stream.
[[nodiscard]] std::string stream_object(std::string_view dictionary, std::string_view data);

}  // namespace quor_core::pdf
