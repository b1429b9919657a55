#include "quor-core/session/toolkit/xml_text.hpp"

#include "quor-core/base/text.hpp"

namespace quor_core::session {

std::string xml_escape(std::string_view raw, XmlTab tab) {
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t here = pos;
    const char32_t c = text::next_code_point(raw, pos);
    switch (c) {
      case '"': out += "&quot;"; continue;
      case '&': out += "&amp;"; continue;
      case '\'': out += "&apos;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      default: break;
    }
    if (c == '\t' && tab == XmlTab::Drop) continue;
    if ((c <= 0x1F && c != '\t') || (c >= 0x7F && c <= 0x9F)) continue;
    out.append(raw.substr(here, pos - here));
  }
  return out;
}

}  // namespace quor_core::session
