// Text as every session writer puts it into XML (DAWproject, Final Cut XML, the Live set): the
// markup characters as entities and control characters dropped, so that no name a user gave a
// file can break the document or add markup to it.
//
//   out += fmt::format("<Track name=\"{}\"/>", session::xml_escape(item.name));
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quor_core::session {

// Whether a tab stays in the escaped text or goes with the other control characters.
enum class XmlTab : bool { Keep, Drop };

// `text` escaped for XML: the five markup characters as entities; control characters (U+0000 to
// U+001F, U+007F to U+009F) dropped, a tab only with `XmlTab::Drop`. Bytes that are not UTF-8
// are copied as they are: a writer that may meet them cleans the text first.
[[nodiscard]] std::string xml_escape(std::string_view text, XmlTab tab = XmlTab::Keep);

// A splice into a template's text: the bytes [start, end) become `text` (an insertion when
// start == end).
struct TextEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// `text` with every edit made, in one pass. Edits must not overlap; insertions at the same place
// come out in the reverse of their order in `edits`, before a replacement that starts there.
[[nodiscard]] std::string apply_edits(std::string_view text, std::vector<TextEdit> edits);

// The same result as pieces in order, for a writer that streams it without joining them: views
// into `text` and into the edits' texts, which must outlive them.
[[nodiscard]] std::vector<std::string_view> edit_pieces(std::string_view text,
                                                        const std::vector<TextEdit>& edits);

}  // namespace quor_core::session
