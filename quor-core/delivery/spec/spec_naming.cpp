#include "quor-core/delivery/spec/spec_naming.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "fmt/format.h"
#include "quor-core/base/text.hpp"

namespace quor_core::delivery::spec {

// Names are short, so a real match takes microseconds; the limit only stops a pattern that
// backtracks without end (many {any} in a row against a long name). The engine counts in steps
// of roughly a millisecond.
constexpr std::int32_t kMatchTimeLimit = 200;

struct NamingPattern::Compiled {
  std::unique_ptr<icu::RegexPattern> regex;
  // The group numbers of title, version, bpm, key and isrc, in that order; 0 when absent.
  std::array<std::int32_t, 5> groups{};
};

namespace {

struct Placeholder {
  std::string_view name;
  std::string_view expression;
};

// The expressions in the engine's syntax; named groups are written "(?<name>…)".
constexpr std::array<Placeholder, 7> kPlaceholders{{
    {"title", R"((?<title>.+?))"},
    {"version", R"((?<version>[^_\-]+?))"},
    {"bpm", R"((?<bpm>\d{2,3}(?:\.\d+)?))"},
    {"key", "(?<key>[A-G](?:#|b|\u266F|\u266D)?\\s?(?:m|min|minor|maj|major)?)"},
    {"n", R"(\d+)"},
    {"isrc", R"((?<isrc>[A-Z]{2}-?[A-Z0-9]{3}-?\d{2}-?\d{5}))"},
    {"any", R"(.*?)"},
}};

constexpr std::array<std::string_view, 5> kGroupNames{"title", "version", "bpm", "key", "isrc"};

// Appends `literal` so that every character matches only itself: ASCII letters, digits, spaces
// and every non-ASCII character stand for themselves (none is special to the engine), other
// printable ASCII is escaped with a backslash, control characters are written by number.
void append_escaped(std::string& out, std::string_view literal) {
  std::size_t pos = 0;
  while (pos < literal.size()) {
    const char32_t c = text::next_code_point(literal, pos);
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{{{:02X}}}", static_cast<std::uint32_t>(c));
    } else if (c >= 0x80) {
      text::append_utf8(out, c);
    } else {
      const char ch = static_cast<char>(c);
      const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                         ch == ' ' || ch == '_';
      if (!plain) out += '\\';
      out += ch;
    }
  }
}

const Placeholder* find_placeholder(std::string_view name) {
  for (const auto& p : kPlaceholders) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

Result<NamingPattern> refuse(std::string sentence) {
  return std::unexpected(QuorError::message(std::move(sentence)));
}

icu::UnicodeString unicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

}  // namespace

Result<NamingPattern> naming_regex(std::string_view pattern) {
  if (text::trim_white_space(pattern).empty()) return refuse("The naming pattern is empty.");
  if (pattern.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2))
    return refuse("The naming pattern couldn't be read.");

  // Leading and trailing white space is literal text from here on.
  std::string expression = "(?i)^";
  std::size_t at = 0;
  while (true) {
    const std::size_t open = pattern.find('{', at);
    if (open == std::string_view::npos) break;
    append_escaped(expression, pattern.substr(at, open - at));
    const std::size_t close = pattern.find('}', open + 1);
    if (close == std::string_view::npos) return refuse("A { in the naming pattern has no closing }.");
    const std::string name = text::to_lower(pattern.substr(open + 1, close - open - 1));
    const Placeholder* placeholder = find_placeholder(name);
    if (placeholder == nullptr) {
      return refuse(
          fmt::format("The naming pattern uses {{{}}}, which Zelv doesn't know. Use title, version, bpm, "
                      "key, n, isrc or any.",
                      name));
    }
    expression += placeholder->expression;
    at = close + 1;
  }
  // A "}" before a placeholder's "{" is literal text, as earlier specifications may hold one.
  const std::string_view rest = pattern.substr(at);
  if (rest.find('}') != std::string_view::npos) return refuse("A } in the naming pattern has no opening {.");
  append_escaped(expression, rest);
  expression += '$';

  auto compiled = std::make_shared<NamingPattern::Compiled>();
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  compiled->regex.reset(icu::RegexPattern::compile(unicode(expression), 0, parse_error, status));
  if (U_FAILURE(status) || compiled->regex == nullptr) return refuse("The naming pattern couldn't be read.");
  for (std::size_t i = 0; i < kGroupNames.size(); ++i) {
    UErrorCode group_status = U_ZERO_ERROR;
    const std::int32_t number = compiled->regex->groupNumberFromName(unicode(kGroupNames[i]), group_status);
    compiled->groups[i] = U_SUCCESS(group_status) ? number : 0;
  }
  return NamingPattern(std::move(expression), std::move(compiled));
}

namespace {

// Runs the whole-name match; the matcher is returned only when the name fits.
std::unique_ptr<icu::RegexMatcher> run_match(const icu::RegexPattern& regex,
                                             const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(regex.matcher(input, status));
  if (U_FAILURE(status) || matcher == nullptr) return nullptr;
  matcher->setTimeLimit(kMatchTimeLimit, status);
  if (U_FAILURE(status)) return nullptr;
  const bool fits = matcher->matches(status);
  // A timed-out or overflowing match leaves a failure status: the name is not taken as fitting.
  if (U_FAILURE(status) || !fits) return nullptr;
  return matcher;
}

}  // namespace

bool NamingPattern::matches(std::string_view name) const {
  if (name.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  const icu::UnicodeString input = unicode(name);
  return run_match(*compiled_->regex, input) != nullptr;
}

std::optional<NamingParts> NamingPattern::match(std::string_view name) const {
  if (name.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  // The matcher reads `input` in place, so it must outlive the matcher.
  const icu::UnicodeString input = unicode(name);
  const auto matcher = run_match(*compiled_->regex, input);
  if (matcher == nullptr) return std::nullopt;

  NamingParts parts;
  std::array<std::optional<std::string>*, 5> slots{&parts.title, &parts.version, &parts.bpm, &parts.key,
                                                   &parts.isrc};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (compiled_->groups[i] == 0) continue;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString group = matcher->group(compiled_->groups[i], status);
    if (U_FAILURE(status)) continue;
    std::string utf8;
    group.toUTF8String(utf8);
    *slots[i] = std::move(utf8);
  }
  return parts;
}

}  // namespace quor_core::delivery::spec
