#include "quor-core/release/scrub.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

#include "quor-core/base/text.hpp"

namespace quor_core::reports {
namespace {

struct Rule {
  std::unique_ptr<icu::RegexPattern> pattern;
  icu::UnicodeString replacement;
};

// The lead characters of pattern 2 include "[", ",", ";" and "`": error texts of the file layer
// quote paths as "[/home/…/mix.wav]", and lists put a path right after a comma. The last rule
// catches what the others leave of a path: the folder names after a space inside a path, and
// relative paths.
constexpr std::array<std::pair<const char*, const char*>, 5> kRules = {{
    {R"([A-Za-z]:[\\/][^\s"'()]*)", "<path>"},
    {R"((^|[\s"'(=:\[,;`])(~|/)[^\s"'()]*/[^\s"'()]*)", "$1<path>"},
    {R"([\w.+-]+@[\w-]+\.[\w.-]+)", "<email>"},
    {R"([^\s"'()/\\]+\.(?i:wav|wave|aif|aiff|flac|mp3|m4a|ogg|opus|caf|w64|rf64|mid|midi|als|rpp|ptx|dawproject|aaf|zip|json|txt|pdf|csv)\b)",
     "<file>"},
    {R"(\S*/\S*)", "<path>"},
}};

// Built once; a RegexPattern is safe to share read-only between threads.
const std::array<Rule, kRules.size()>& rules() {
  static const std::array<Rule, kRules.size()> built = [] {
    std::array<Rule, kRules.size()> out;
    for (std::size_t i = 0; i < kRules.size(); ++i) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError where{};
      out[i].pattern.reset(
          icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kRules[i].first), 0, where, status));
      if (U_FAILURE(status)) out[i].pattern.reset();
      out[i].replacement = icu::UnicodeString::fromUTF8(kRules[i].second);
    }
    return out;
  }();
  return built;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Every pattern is fixed and linear on these short inputs; a rule whose matcher fails leaves the
// text as it was, which only the last-resort rule then has to cover.
std::string apply_rules(std::string text) {
  icu::UnicodeString current = icu::UnicodeString::fromUTF8(text);
  for (const Rule& rule : rules()) {
    if (!rule.pattern) continue;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(current, status));
    if (U_FAILURE(status) || !matcher) continue;
    icu::UnicodeString replaced = matcher->replaceAll(rule.replacement, status);
    if (U_SUCCESS(status)) current = std::move(replaced);
  }
  std::string out;
  current.toUTF8String(out);
  return out;
}

std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size() && count < limit) {
    (void)text::next_code_point(text, pos);
    ++count;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace

std::string scrub(std::string_view input, std::size_t limit) {
  std::string flat;
  flat.reserve(input.size());
  for (std::size_t pos = 0; pos < input.size();) {
    const char32_t c = text::next_code_point(input, pos);
    text::append_utf8(flat, is_control(c) ? U' ' : c);
  }
  const std::string replaced = apply_rules(std::move(flat));
  std::string joined;
  for (std::string_view word : text::split_white_space(replaced)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return first_characters(joined, limit);
}

std::string scrub_lines(std::string_view input, std::size_t limit) {
  constexpr std::size_t kLineLimit = 400;
  std::string out;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string clean = scrub(line, kLineLimit);
    if (!clean.empty()) {
      if (!out.empty()) out += '\n';
      out += clean;
    }
    start = end + 1;
  }
  return first_characters(out, limit);
}

}  // namespace quor_core::reports
