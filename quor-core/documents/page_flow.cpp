/*
 * Lays blocks out down the page by moving one shared position, y, which counts points from the
 * top. A block makes room through break_if, moves y and draws, and leaves y at its lower end for
 * the next one. break_if writes the footer of the page it leaves, so the last page gets its footer
 * only from close, which must therefore be the final call. Text drawn is placed by its baseline,
 * boxes and lines by their top.
 */
#include "quor-core/documents/page_flow.hpp"

#include <algorithm>

#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/model/group_style.hpp"

namespace quor_core::doc {
namespace {

using pdf::Font;

std::string trimmed_text(std::string_view text) { return std::string(text::trim_white_space(text)); }

// Every kind of image the variant holds must have a width and a height, both 32-bit, or the visit
// doesn't compile.
std::pair<std::uint32_t, std::uint32_t> pixel_size(const pdf::Image& image) {
  return std::visit([](const auto& kind) { return std::pair{kind.width, kind.height}; }, image.kind);
}

}  // namespace

Flow::Flow(std::string footer, const brand::Branding& branding) : label(std::move(footer)) {
  // The first page has to exist from the start: the footer takes its page number from the number
  // of pages.
  pdf.pages.emplace_back();
  if (branding.accent) {
    if (const auto rgb = style::parse_hex(*branding.accent)) accent = *rgb;
  }
}

// Reaching 774 exactly still fits: at y 750 a height of 24 stays and 25 breaks. It only makes room
// and splits nothing, so a block higher than a page must be divided by its caller.
void Flow::break_if(float height) {
  if (y + height <= kBottom) return;
  // Has to come before the new page is added, or the footer would land there with the wrong
  // number.
  page_footer();
  pdf.pages.emplace_back();
  y = kTop;
}

void Flow::page_footer() {
  const std::string text = fmt::format("{} \u00b7 page {}", label, pdf.pages.size());
  pdf.text(pdf::fit(text, Font::Helvetica, 8, kContentWidth), Font::Helvetica, kFaint, kLeft, kFooterBaseline,
           8);
}

void Flow::header(const brand::Branding& branding, std::string_view title, std::string_view subtitle) {
  const std::string name = trimmed_text(branding.name);
  const std::string contact = trimmed_text(branding.contact);
  float text_width = kContentWidth;
  float bottom = y;
  bool logo_drawn = false;
  if (branding.logo) {
    if (auto image = brand::pdf_image(*branding.logo)) {
      const auto [w, h] = pixel_size(*image);
      // The smaller ratio keeps the proportions inside 160 by 44: 800 × 200 gives min(0.2, 0.22),
      // so 160 × 40. Small logos grow: 10 × 1 becomes 160 × 16.
      const float scale = std::min(160.0F / static_cast<float>(w), 44.0F / static_cast<float>(h));
      const float dw = static_cast<float>(w) * scale;
      const float dh = static_cast<float>(h) * scale;
      pdf.images.push_back(std::move(*image));
      // The image just stored is the last one, hence the index; its right edge meets the right
      // margin.
      pdf.image(pdf.images.size() - 1, kLeft + kContentWidth - dw, y, dw, dh);
      // Room for the widest logo, 160, and a gap of 16: 499 - 160 - 16. It is the same for a
      // narrower logo.
      text_width = 323;
      bottom = y + dh;
      logo_drawn = true;
    }
  }
  if (logo_drawn || !name.empty() || !contact.empty()) {
    float t = y;
    if (!name.empty()) {
      t += 14;
      pdf.text(pdf::fit(name, Font::HelveticaBold, 12, text_width), Font::HelveticaBold, kInk, kLeft, t, 12);
    }
    if (!contact.empty()) {
      t += 13;
      pdf.text(pdf::fit(contact, Font::Helvetica, 8.5F, text_width), Font::Helvetica, kMuted, kLeft, t, 8.5F);
    }
    // The accent rule goes below whichever reaches lower, logo or text. A 40 high logo ends at 88
    // and beats a name and contact line ending at 75, so the rule starts at 98.
    y = std::max(bottom, t) + 10;
    pdf.rect(accent, kLeft, y, kContentWidth, 2.5F);
    y += 8;
  }
  y += 24;
  pdf.text(pdf::fit(title, Font::HelveticaBold, 22, kContentWidth), Font::HelveticaBold, kInk, kLeft, y, 22);
  if (!subtitle.empty()) {
    y += 4;
    para(subtitle, kMuted, 10, 0);
  }
  if (const std::string intro = trimmed_text(branding.intro); !intro.empty()) {
    y += 6;
    para(intro, kInk, 10, 0);
  }
}

void Flow::para(std::string_view text, pdf::Colour colour, float size, float indent) {
  const float line_height = 1.45F * size;
  for (const std::string& line : pdf::wrap(text, Font::Helvetica, size, kContentWidth - indent)) {
    // Checked line by line, so a paragraph may run on over a page break.
    break_if(line_height);
    y += line_height;
    pdf.text(line, Font::Helvetica, colour, kLeft + indent, y, size);
  }
}

void Flow::facts(const std::vector<Fact>& facts) {
  // Also keeps the division by the number of facts below from meeting zero.
  if (facts.empty()) return;
  y += 16;
  // The gap is added before the check, so it disappears when the row moves to a new page.
  break_if(40);
  pdf.rect(kSoft, kLeft, y, kContentWidth, 40);
  const float share = kContentWidth / static_cast<float>(facts.size());
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const float x = kLeft + static_cast<float>(i) * share + 10;
    pdf.text(facts[i].label, Font::Helvetica, kFaint, x, y + 15, 8);
    // Starts 10 inside its share and is cut to share - 16, which leaves 6 before the next one.
    // Four facts get 124.75 each and 108.75 for the value.
    pdf.text(pdf::fit(facts[i].value, Font::HelveticaBold, 10, share - 16), Font::HelveticaBold, kInk, x,
             y + 30, 10);
  }
  y += 40;
}

void Flow::callout(std::string_view text, pdf::Colour bar, float size) {
  const auto lines = pdf::wrap(text, Font::Helvetica, size, 485);
  const float line_height = size + 4;
  // Lines a box holds between the top and the bottom of a page, past its 4 above and 6 inside.
  const auto lines_in = [&](float top) {
    // At size 11 a fresh page holds (774 - 48 - 10) / 15 = 47 lines. The clamp matters below the
    // bottom, where a negative number can't be converted to an unsigned one.
    return static_cast<std::size_t>(std::max(0.0F, (kBottom - top - 10) / line_height));
  };
  // A box that fits on a page moves to the next one whole; a longer one goes on over as many
  // pages as it needs, so that none of its lines is drawn below the page.
  if (const std::size_t page = lines_in(kTop); page > 0 && lines.size() > page) {
    for (std::size_t first = 0; first < lines.size();) {
      break_if(10 + line_height);  // not one more line fits here
      // At least one line is taken each time, so the loop moves on even if rounding makes lines_in
      // give 0.
      const std::size_t take = std::min(std::max<std::size_t>(1, lines_in(y)), lines.size() - first);
      callout_box(std::span(lines).subspan(first, take), bar, size);
      first += take;
    }
    return;
  }
  // Must match what callout_box adds to y: 4 above, the lines, and 6 inside.
  break_if(4 + static_cast<float>(lines.size()) * line_height + 6);
  callout_box(lines, bar, size);
}

// Doesn't check for room; callout has done so before each call.
void Flow::callout_box(std::span<const std::string> lines, pdf::Colour bar, float size) {
  const float line_height = size + 4;
  const float box = static_cast<float>(lines.size()) * line_height + 6;
  y += 4;
  pdf.rect(kSoft, kLeft, y, kContentWidth, box);
  pdf.rect(bar, kLeft, y, 2.5F, box);
  for (std::size_t i = 0; i < lines.size(); ++i)
    pdf.text(lines[i], Font::Helvetica, kInk, 58, y + static_cast<float>(i + 1) * line_height, size);
  y += box;
}

void Flow::table_header(const std::vector<Column>& columns) {
  // Covers the 12 and 5 added below. Rows check for themselves, so labels aren't repeated when a
  // table runs on to another page.
  break_if(18);
  y += 12;
  for (const Column& column : columns)
    pdf.text(column.label, Font::Helvetica, kFaint, kLeft + column.x, y, 8);
  y += 5;
  pdf.hline(kLine, kLeft, y, kContentWidth);
}

void Flow::table_row(const std::vector<Column>& columns, const std::vector<Cell>& cells) {
  break_if(17);
  y += 13;
  // Surplus cells or columns are left out, so the two lists may differ in length.
  for (std::size_t i = 0; i < std::min(columns.size(), cells.size()); ++i) {
    const Cell& cell = cells[i];
    pdf.text(pdf::fit(cell.text, cell.font, 8.5F, columns[i].width - 4), cell.font, cell.colour,
             kLeft + columns[i].x, y, 8.5F);
  }
  y += 4;
  pdf.hline(kLine, kLeft, y, kContentWidth);
}

// Takes the flow as an rvalue because finishing moves the PDF out of it; nothing can be drawn on
// it afterwards.
std::string Flow::close(const brand::Branding& branding, std::string_view note, std::string_view title) && {
  y += 10;
  if (const std::string closing = trimmed_text(branding.footer); !closing.empty()) {
    para(closing, kInk, 9.5F, 0);
    y += 4;
  }
  if (!note.empty()) para(note, kFaint, 8, 0);
  if (branding.credit_zelv && !branding.is_empty()) para("Prepared with Zelv Audio.", kFaint, 8, 0);
  // Comes after the last paragraph, which may itself have started a new page.
  page_footer();
  return std::move(pdf).finish(title);
}

}  // namespace quor_core::doc
