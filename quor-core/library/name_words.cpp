/*
 * Splits file names into lower-cased words and answers questions about them by looking those words
 * up in fixed lists. Most checks first cut the extension with name_stem and then pass the rest
 * through lowercase_words, so their lists must be in lower case. Folder names are compared whole
 * instead. No function keeps state or touches the disk.
 */
#include "quor-core/library/name_words.hpp"

#include <algorithm>

#include "quor-core/base/text.hpp"

namespace quor_core::projects {
namespace {

bool contains(std::span<const std::string_view> list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

// The value of a word of `min` to `max` ASCII digits, or -1.
int digits_value(const std::string& word, std::size_t min, std::size_t max) {
  // The length limit also keeps the sum below from overflowing; callers here allow at most four
  // digits.
  if (word.size() < min || word.size() > max) return -1;
  int value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Whether the three words from `at` spell a date: a four-digit year first or last, and two
// numbers of one or two digits between 1 and 31 ("2024 03 30", "30 03 2024").
bool date_at(const std::vector<std::string>& words, std::size_t at) {
  if (at + 3 > words.size()) return false;
  auto day_or_month = [](const std::string& w) {
    const int v = digits_value(w, 1, 2);
    return v >= 1 && v <= 31;
  };
  auto year = [](const std::string& w) { return digits_value(w, 4, 4) >= 0; };
  const std::string& a = words[at];
  const std::string& b = words[at + 1];
  const std::string& c = words[at + 2];
  // Day and month are not told apart, so "2024 30 03" passes as well as "2024 03 30".
  return day_or_month(b) && ((year(a) && day_or_month(c)) || (day_or_month(a) && year(c)));
}

}  // namespace

std::vector<std::string> lowercase_words(std::string_view text) {
  // Lower-casing can change a character's byte length, so all positions below refer to the lowered
  // text.
  const std::string lower = text::to_lower(text);
  std::vector<std::string> words;
  std::string word;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(lower, pos);
    if (text::is_alphanumeric(c)) {
      word.append(lower, start, pos - start);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is cleared before the next word is
      // gathered.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string_view name_stem(std::string_view file_name) {
  // The result is a view into the argument and lives no longer than its text. "a.b.wav" gives
  // "a.b", and ".wav" stays whole.
  const auto dot = file_name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

int name_maturity(std::string_view file_name) {
  const auto words = lowercase_words(name_stem(file_name));
  auto any = [&](std::initializer_list<std::string_view> of) {
    return std::ranges::any_of(words,
                               [&](const std::string& w) { return std::ranges::find(of, w) != of.end(); });
  };
  // The order of the tests settles mixed names: "final master" gives 3 and "rough final" gives 2.
  if (any({"master", "mastered"})) return 3;
  if (any({"final"})) return 2;
  if (any({"rough", "demo", "wip", "draft"})) return 0;
  return 1;
}

bool looks_like_copy(std::string_view file_name) {
  const std::string_view stem = name_stem(file_name);
  const auto words = lowercase_words(stem);
  if (std::ranges::find(words, std::string("copy")) != words.end()) return true;
  std::string_view trimmed = stem;
  while (!trimmed.empty()) {
    // Trailing white space in the Unicode sense: drop whole characters from the end.
    std::size_t start = trimmed.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(trimmed[start]) & 0xC0) == 0x80) --start;
    // Decoding moves the position forward, so a copy is used and `start` still marks where to cut.
    std::size_t pos = start;
    if (!text::is_white_space(text::next_code_point(trimmed, pos))) break;
    trimmed = trimmed.substr(0, start);
  }
  // Any closing bracket counts, not just a number in brackets: "Mix (Final).wav" is a copy too.
  return trimmed.ends_with(')');
}

bool in_folder_named(const std::filesystem::path& relative, std::span<const std::string_view> names) {
  std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
  if (parts.size() < 2) return false;
  // The last part is the file's own name, which must not match as a folder.
  parts.pop_back();
  return std::ranges::any_of(parts, [&](const std::filesystem::path& part) {
    return contains(names, text::to_lower(text::lossy_utf8(part.native())));
  });
}

bool has_word(std::string_view file_name, std::span<const std::string_view> words) {
  return std::ranges::any_of(lowercase_words(name_stem(file_name)),
                             [&](const std::string& w) { return contains(words, w); });
}

bool has_variant_word(std::string_view file_name) {
  const auto words = lowercase_words(name_stem(file_name));
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (date_at(words, i)) {
      // Together with the loop's own step this passes all three words, so the "30" of "Mix
      // 2024-03-30" is never looked up, while the one in "Mix 30" is.
      i += 2;
      continue;
    }
    if (contains(VARIANT_WORDS, words[i])) return true;
  }
  return false;
}

}  // namespace quor_core::projects
