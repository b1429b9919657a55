/*
 * Turns a file name into a lower-cased stem in one pass: a short extension goes, accents are
 * composed, separators become blanks, then two ICU patterns blank out first the version words and
 * then the tempo and key words. The marked flag compares the text around the first removal only,
 * so a tempo or key never sets it.
 */
#include "quor-core/library/version_stem.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "quor-core/base/text.hpp"

namespace quor_core::review {
namespace {

constexpr std::string_view kVersionPattern =
    R"((?i)\((\d+)\)|\bcopy(\s*\d+)?\b|\b(final|finale|fin|new|newer|newest|old|older|latest|updated?|fixed|fix|edit(ed)?|alt|bounced?|print(ed)?)(\s*\d+)?\b|\b(v|ver|version|rev|take)\s*\d+\b|\b\d{4}[-\s]?\d{2}[-\s]?\d{2}\b|\b\d{6}\b)";
constexpr std::string_view kNoisePattern =
    R"((?i)\b\d{2,3}(\.\d+)?\s*bpm\b|\bbpm\s*\d{2,3}\b|\b[a-g](#|b)?(m|min|minor|maj|major)\b|\bkey\s*[a-g](#|b)?\b)";

icu::UnicodeString unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Compiled once; a pattern object is shared read-only and each call makes its own matcher.
const icu::RegexPattern& compiled(std::string_view text, const char* what) {
  // The pattern is never freed: each caller keeps the reference in a function-local static, so
  // this runs once per pattern. Calling it per file name would leak.
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  icu::RegexPattern* pattern = icu::RegexPattern::compile(unicode(text), 0, parse, status);
  if (U_FAILURE(status) || pattern == nullptr) {
    fprintf(stderr, "Internal error: %s\n", what);
    std::abort();
  }
  return *pattern;
}

const icu::RegexPattern& version_pattern() {
  static const icu::RegexPattern& p = compiled(kVersionPattern, "static version pattern is valid");
  return p;
}
const icu::RegexPattern& noise_pattern() {
  static const icu::RegexPattern& p = compiled(kNoisePattern, "static noise pattern is valid");
  return p;
}

// Each match becomes a blank, not nothing, so "song(2)mix" gives "song mix" rather than one joined
// word. An ICU failure hands the input back unchanged, which the caller sees as no match.
icu::UnicodeString replace_all(const icu::RegexPattern& pattern, const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  if (U_FAILURE(status)) return input;
  icu::UnicodeString out = matcher->replaceAll(icu::UnicodeString(u" "), status);
  return U_FAILURE(status) ? input : out;
}

}  // namespace

VersionStem version_stem(std::string_view file_name) {
  std::string_view name = file_name;
  const auto dot = name.rfind('.');
  // The dot and at most five characters after it count as an extension; a leading dot doesn't, so
  // ".take" keeps its name.
  if (dot != std::string_view::npos && dot != 0 && name.size() - dot <= 6) name = name.substr(0, dot);
  // One spelling of each accent, so that names written on a Mac and elsewhere share their stem.
  std::string spaced = text::nfc(name);
  // An underscore is a word character to the regex, so without this "song_v2" would have no \b
  // before the "v" and keep its version.
  for (char& c : spaced)
    if (c == '-' || c == '.' || c == '_') c = ' ';
  const icu::UnicodeString before = unicode(spaced);
  const icu::UnicodeString unversioned = replace_all(version_pattern(), before);
  VersionStem out;
  out.marked = unversioned != before;
  const std::string quiet = utf8(replace_all(noise_pattern(), unversioned));
  // Splitting and rejoining collapses the blanks left by removals: "Blue_Sky-v2 120bpm.wav" ends
  // as "blue sky", marked. A name made only of removed words gives an empty stem.
  for (const auto word : text::split_white_space(quiet)) {
    if (!out.stem.empty()) out.stem += ' ';
    out.stem += text::to_lower(word);
  }
  return out;
}

}  // namespace quor_core::review
