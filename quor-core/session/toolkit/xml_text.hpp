// Text as every session writer puts it into XML (DAWproject, Final Cut XML, the Live set): the
// markup characters as entities and control characters dropped, so that no name a user gave a
// file can break the document or add markup to it.
//
//   out += fmt::format("<Track name=\"{}\"/>", session::xml_escape(item.name));
#pragma once

#include <string>
#include <string_view>

namespace quor_core::session {

// Whether a tab stays in the escaped text or goes with the other control characters.
enum class XmlTab : bool { Keep, Drop };

// `text` escaped for XML: the five markup characters as entities; control characters (U+0000 to
// U+001F, U+007F to U+009F) dropped, a tab only with `XmlTab::Drop`. Bytes that are not UTF-8
// are copied as they are: a writer that may meet them cleans the text first.
[[nodiscard]] std::string xml_escape(std::string_view text, XmlTab tab = XmlTab::Keep);

}  // namespace quor_core::session
