#include "quor-core/release/scrub.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"
#include "quor-core/library/name_words.hpp"
#include "quor-core/library/scan.hpp"

namespace quor_core::reports {
namespace {

struct Rule {
  std::unique_ptr<icu::RegexPattern> pattern;
  icu::UnicodeString replacement;
};

// Names of documents and archives a report must not carry, beside the audio and video formats the
// library knows and the DAW projects: among them Zelv's own specs, receipts and profiles, and the
// sessions and documents it writes, often named for a client.
constexpr std::string_view kDocumentExtensions[] = {"mid",         "midi",   "aaf", "zip",      "json",
                                                    "txt",         "pdf",    "csv", "zelvspec", "zelvcheck",
                                                    "zelvprofile", "fcpxml", "html"};

// Quotes and brackets a sentence puts around a name; the name inside may hold spaces.
constexpr std::pair<std::string_view, std::string_view> kDelimiters[] = {
    {"\"", "\""},         {"'", "'"},           {"`", "`"}, {"\u201C", "\u201D"},
    {"\u2018", "\u2019"}, {"\u00AB", "\u00BB"}, {"[", "]"},
};

std::string escaped(std::string_view delimiter) {
  return delimiter == "[" || delimiter == "]" ? fmt::format("\\{}", delimiter) : std::string(delimiter);
}

// The rules in the order they run. A path swallows the words after it that still belong to it:
// a word holding "/" or "\" (a folder name after a space), a word beginning with a letter that
// isn't lower-case ASCII ("Acme Corp", "Jane Doe"), and up to six more words ending in a file
// name ("jane doe final mix.wav"); it stops after ":", ";", ".", "!" or "?", which end a
// sentence's mention of it. Lower-case prose after a path stays. Quotes and brackets around a
// path or a file name go around "<path>" or "<file>". What is left of any path (a relative one,
// or a piece another rule missed) is caught last.
std::vector<std::pair<std::string, std::string>> rule_texts() {
  std::string ext;
  for (const std::string& e : internal::file_extensions()) ext += (ext.empty() ? "" : "|") + e;
  // A name ends where no word character follows. ICU's \b looks past format characters (a
  // direction mark, a zero-width space), so a name followed by one would keep it.
  const std::string word_end = R"((?!\w))";
  const std::string path_char = R"([^\s"'()])";
  const std::string name_char = R"([^\s"'()/\\])";
  const std::string file = fmt::format(R"({}+\.(?i:{}){})", name_char, ext, word_end);
  const std::string path_start = R"((?:~?/|[A-Za-z]:[\\/]|\\\\))";
  const std::string more = fmt::format(
      R"((?:(?<![:;.!?])\s+(?:[^\s"'()/\\\[]{0}*[/\\]{0}*|[^\W\d_a-z]{1}*|[\-\u2013\u2014&+]\s+[^\W\d_a-z]{1}*|(?:[^\s"'()/\\:;.!?]+\s+){{0,6}}(?:{2}|<file>)))*)",
      path_char, name_char, file);

  // The last folder's name, spaces, brackets and all, up to the first known extension.
  const std::string last = fmt::format(R"([^/\\"\n]*?\.(?i:{}){})", ext, word_end);
  const std::string before_path = R"((^|[\s"'(=:\[,;`{|<\u201C\u2018\u00AB\u2039]))";

  std::vector<std::pair<std::string, std::string>> rules;
  // A mailbox name in quotes goes with its address.
  rules.emplace_back(R"("[^"\n]+"@[\w-]+(?:\.[\w-]+)*)", "<email>");
  for (const auto& [open, close] : kDelimiters) {
    const std::string o = escaped(open);
    const std::string c = escaped(close);
    // The inside holds neither delimiter: an opening one that is never closed is looked past only
    // as far as the next one.
    const std::string inside =
        open == close ? fmt::format(R"([^{}\n]*)", c) : fmt::format(R"([^{}{}\n]*)", o, c);
    rules.emplace_back(fmt::format(R"({0}{1}{2}{3})", o, path_start, inside, c),
                       fmt::format("{}<path>{}", open, close));
    // A quoted name holds its extension anywhere ("Take.wav.bak", "Mix.wav "), and an apostrophe
    // between letters ("Jane's", "Couldn't") neither opens nor closes a quote it could be taken for.
    const bool apostrophe = close == "'" || close == "\u2019";
    const std::string name_inside = apostrophe ? fmt::format(R"((?:[^{0}\n]|{0}(?=\w))*)", c) : inside;
    rules.emplace_back(fmt::format(R"({0}{1}{2}\.(?i:{3}){5}{2}{4})", apostrophe ? R"((?<!\w))" : "", o,
                                   name_inside, ext, c, word_end),
                       fmt::format("{}<file>{}", open, close));
  }
  rules.emplace_back(fmt::format(R"([A-Za-z]:[\\/]{0}*[\\/]{1}{0}*{2})", path_char, last, more), "<path>");
  rules.emplace_back(fmt::format(R"([A-Za-z]:[\\/]{}*{})", path_char, more), "<path>");
  rules.emplace_back(fmt::format(R"(\\\\{}+{})", path_char, more), "<path>");
  rules.emplace_back(fmt::format(R"({0}(~|/){1}*/{2}{1}*{3})", before_path, path_char, last, more),
                     "$1<path>");
  rules.emplace_back(fmt::format(R"({0}(~|/){1}*/{1}*{2})", before_path, path_char, more), "$1<path>");
  // Credentials a log may carry: a member, setting or header whose name speaks of a password, a
  // secret, a token or a key, and a bearer token. The name stays; what it holds goes. An account
  // named as a JSON member goes as one named in a setting does.
  const std::string secret_name = R"([\w-]*(?i:password|passwd|pwd|secret|token|api_?key)[\w-]*)";
  const std::string json_text = R"("(?:[^"\\\n]|\\.)*")";
  rules.emplace_back(fmt::format(R"(("{}"\s*:\s*){})", secret_name, json_text), "$1\"<secret>\"");
  rules.emplace_back(fmt::format(R"re(("(?i:user|username|login|owner|account)"\s*:\s*){})re", json_text),
                     "$1\"<user>\"");
  rules.emplace_back(R"((?<![\w-])((?i:bearer)\s+)[^\s"',;]+)", "$1<secret>");
  rules.emplace_back(fmt::format(R"(((?<![\w-]){}\s*[=:]\s*)(?:{}|[^\s"',;&<]+))", secret_name, json_text),
                     "$1<secret>");
  // The mailbox, file and last-resort rules start only where a word (or a mailbox name) starts, so
  // that a long word without a match is looked at once rather than from each of its characters.
  rules.emplace_back(R"((?<![\w.+\-!#$%&'*?^~])[\w.+\-!#$%&'*?^~]+@[\w-]+(?:\.[\w-]+)*)", "<email>");
  // Who and where: an account or computer named in a setting, an account beside its number, a
  // computer's name after "host" (one with a dot, dash or digit) and any name on a local network.
  rules.emplace_back(R"(\b(?i:(user|username|login|owner|account|uid|gid))=[^\s,;]+)", "$1=<user>");
  rules.emplace_back(R"(\b(?i:(host|hostname))=[^\s,;]+)", "$1=<host>");
  rules.emplace_back(R"(\b(?i:(user|login|account))\s+[^\s<>"'(),;:]+(?=\s+\(?(?i:uid|gid)\b))", "$1 <user>");
  rules.emplace_back(R"(\b(?i:(host|hostname))\s+(?=[\w-]*[.\-\d])[\w.-]+)", "$1 <host>");
  rules.emplace_back(R"(\b[\w-]+\.(?i:local|lan|localdomain|internal)\b)", "<host>");
  rules.emplace_back(fmt::format(R"((?<!{}){})", name_char, file), "<file>");
  rules.emplace_back(fmt::format(R"((?<!\S)\S*[/\\]\S*{})", more), "<path>");
  return rules;
}

// Built once; a RegexPattern is safe to share read-only between threads.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> built = [] {
    std::vector<Rule> out;
    for (const auto& [pattern, replacement] : rule_texts()) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError where{};
      Rule rule;
      rule.pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
      if (U_FAILURE(status)) rule.pattern.reset();
      rule.replacement = icu::UnicodeString::fromUTF8(replacement);
      out.push_back(std::move(rule));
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

std::string first_code_points(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size() && count < limit) {
    (void)text::next_code_point(text, pos);
    ++count;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace

namespace internal {

const std::vector<std::string>& file_extensions() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    auto add = [&](std::string_view e) {
      // Only plain names go into the pattern; none of the lists holds anything else.
      if (e.empty() ||
          !std::ranges::all_of(e, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
        return;
      if (std::ranges::find(out, e) == out.end()) out.emplace_back(e);
    };
    for (std::string_view e : scan::known_extensions()) add(e);
    for (std::string_view e : projects::PROJECT_EXTENSIONS) add(e);
    for (std::string_view e : kDocumentExtensions) add(e);
    return out;
  }();
  return all;
}

}  // namespace internal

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
  return first_code_points(joined, limit);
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
  return first_code_points(out, limit);
}

}  // namespace quor_core::reports
