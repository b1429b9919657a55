// Top-to-bottom layout of a branded A4 document on the PDF writer: a title block with the
// studio's logo, name and contact line, paragraphs, a row of key facts, coloured callouts and
// tables, a footer on every page, and a page break wherever the next block would run past the
// bottom. Callers may draw on `pdf` themselves and move `y`; blocks start from the current `y`.
//
//   doc::Flow flow(doc::footer_label(branding, "Delivery report"), branding);
//   flow.header(branding, "Delivery report", subtitle);
//   flow.para("Every file passed.", doc::kInk, 10, 0);
//   std::string bytes = std::move(flow).close(branding, note, "Delivery report");
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/documents/brand.hpp"
#include "quor-core/documents/pdf.hpp"

namespace quor_core::doc {

// The colours of the documents, the same as the HTML style sheet's light theme.
inline constexpr pdf::Colour kInk{21, 23, 28};
inline constexpr pdf::Colour kMuted{85, 90, 102};
inline constexpr pdf::Colour kFaint{138, 143, 153};
inline constexpr pdf::Colour kLine{225, 227, 232};
inline constexpr pdf::Colour kSoft{244, 245, 247};
inline constexpr pdf::Colour kPass{27, 127, 59};
inline constexpr pdf::Colour kCrit{198, 40, 40};
inline constexpr pdf::Colour kWarn{168, 101, 0};

// Page geometry in points, y from the top.
inline constexpr float kLeft = 48;
inline constexpr float kContentWidth = 499;
inline constexpr float kTop = 48;
inline constexpr float kBottom = 774;  // the lowest y a block may reach
inline constexpr float kFooterBaseline = 814;

struct Column {
  float x = 0;  // from the left margin
  float width = 0;
  std::string label;
};

struct Cell {
  std::string text;
  pdf::Font font = pdf::Font::Helvetica;
  pdf::Colour colour = kInk;
};

struct Fact {
  std::string label;
  std::string value;
};

struct Flow {
  pdf::Pdf pdf;
  std::string label;  // the footer label of every page
  float y = kTop;
  pdf::Colour accent = kInk;

  // One empty page; the accent is the branding's, or ink when it has none that parses.
  Flow(std::string label, const brand::Branding& branding);

  // The title block, drawn first at the top of page 1: logo, name and contact line, accent
  // rule, title, subtitle and the studio's intro.
  void header(const brand::Branding& branding, std::string_view title, std::string_view subtitle);
  void para(std::string_view text, pdf::Colour colour, float size, float indent);
  void facts(const std::vector<Fact>& facts);
  void callout(std::string_view text, pdf::Colour bar, float size);
  void table_header(const std::vector<Column>& columns);
  void table_row(const std::vector<Column>& columns, const std::vector<Cell>& cells);
  // "{label} · page {n}" at the foot of the current page.
  void page_footer();
  // Starts a new page when a block of `height` would run past the bottom.
  void break_if(float height);
  // The closing words, the note, the credit line and the last footer; the PDF's bytes.
  [[nodiscard]] std::string close(const brand::Branding& branding, std::string_view note,
                                  std::string_view title) &&;

 private:
  // One shaded box with its bar holding `lines`, from the current y.
  void callout_box(std::span<const std::string> lines, pdf::Colour bar, float size);
};

}  // namespace quor_core::doc
