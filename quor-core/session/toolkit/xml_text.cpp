/*
 * Escapes text for XML and splices edits into a template's text. Both work on bytes and copy the
 * untouched stretches as they stand. apply_edits joins what edit_pieces lists, so a joined and a
 * streamed result agree.
 */
#include "quor-core/session/toolkit/xml_text.hpp"

#include <algorithm>

#include "quor-core/base/text.hpp"

namespace quor_core::session {

std::string xml_escape(std::string_view raw, XmlTab tab) {
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    // next_code_point moves `pos` on, so the start is kept to copy the character's own bytes
    // afterwards.
    const std::size_t here = pos;
    const char32_t c = text::next_code_point(raw, pos);
    switch (c) {
      // `continue` goes on with the while loop, so the character itself is not appended after its
      // entity.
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

std::vector<std::string_view> edit_pieces(std::string_view text, const std::vector<TextEdit>& edits) {
  // Each place in turn; at one place the edits later in the list first, a replacement last.
  std::vector<std::size_t> order(edits.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const TextEdit& x = edits[a];
    const TextEdit& y = edits[b];
    if (x.start != y.start) return x.start < y.start;
    // An insertion ends where it starts, so it sorts ahead of a replacement at the same place.
    if (x.end != y.end) return x.end < y.end;
    return a > b;
  });
  std::vector<std::string_view> pieces;
  // At most one untouched stretch and one text for each edit, plus the tail.
  pieces.reserve(edits.size() * 2 + 1);
  std::size_t at = 0;
  for (std::size_t i : order) {
    const TextEdit& e = edits[i];
    if (e.start > at) pieces.push_back(text.substr(at, e.start - at));
    pieces.emplace_back(e.text);
    at = std::max(at, e.end);
  }
  if (at < text.size()) pieces.push_back(text.substr(at));
  return pieces;
}

std::string apply_edits(std::string_view text, std::vector<TextEdit> edits) {
  const auto pieces = edit_pieces(text, edits);
  std::size_t size = 0;
  for (const auto piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const auto piece : pieces) out += piece;
  return out;
}

}  // namespace quor_core::session
