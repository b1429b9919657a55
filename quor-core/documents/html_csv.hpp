// The HTML page frame every HTML document shares (one self-contained page, a light and a dark
// colour scheme, the studio's brand header and footer), the footer label of PDF documents, HTML
// escaping and its reverse, and the CSV rows of summaries and logs. All pure text functions.
//
//   std::string page = doc::html_open(title, branding) + doc::html_header(branding, title, sub) +
//                      body + doc::html_close(branding, note);
//   out += doc::csv_row({"Folder", "=SUM(A1)"});   // "Folder,'=SUM(A1)\n"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quor-core/documents/brand.hpp"

namespace quor_core::doc {

// The page up to and including "<main>": head, style sheet, and the branding's accent colour.
[[nodiscard]] std::string html_open(std::string_view title, const brand::Branding& branding);
// The brand header (logo, name, contact line), the title, the subtitle and the studio's intro.
[[nodiscard]] std::string html_header(const brand::Branding& branding, std::string_view title,
                                      std::string_view subtitle);
// The footer and the end of the page. `note` is the document's own fixed text and may hold markup.
[[nodiscard]] std::string html_close(const brand::Branding& branding, std::string_view note);
// "Studio · Delivery report · prepared with Zelv Audio" and its shorter forms.
[[nodiscard]] std::string footer_label(const brand::Branding& branding, std::string_view document);

// `text` with &, <, > and the double quote escaped (the apostrophe is left).
[[nodiscard]] std::string esc(std::string_view text);
// `text` without tags, with &quot; &lt; &gt; &#39; and &amp; turned back.
[[nodiscard]] std::string plain(std::string_view text);

}  // namespace quor_core::doc
