/*
 * Reads a role, a chapter number, or an ISBN and part out of a file name, and checks ISBN-13
 * digits. Roles and chapter numbers are sought in a normalised stem, as phrases or as
 * blank-separated words. The ISBN reader takes the stem as it is, because it needs the '_' that
 * normalising would turn into a blank.
 */
#include "quor-core/delivery/audiobook/audiobook_names.hpp"

#include <algorithm>
#include <vector>

#include "quor-core/base/text.hpp"
#include "quor-core/delivery/versions/tracks.hpp"

namespace quor_core::delivery::audiobook {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The stem lower-cased with '_', '-' and '.' read as blanks.
std::string normalised(std::string_view file_name) {
  std::string s = text::to_lower(versions::name_stem(file_name));
  std::ranges::replace_if(
      s, [](char c) { return c == '_' || c == '-' || c == '.'; }, ' ');
  return s;
}

std::vector<std::string> words_of(const std::string& normal) {
  std::vector<std::string> out;
  for (auto w : text::split_white_space(normal)) out.emplace_back(w);
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool has_word(const std::vector<std::string>& words, std::string_view w) {
  return std::ranges::find(words, w) != words.end();
}

// ASCII digits with at most one leading '+', at most 4,294,967,295.
std::optional<std::uint32_t> number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps v within 32 bits before the next step, so the 64-bit sum
    // can't overflow. "4294967296" gives none instead of wrapping to 0.
    if (v > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<BookPart> part_of(std::string_view file_name) {
  const std::string n = normalised(file_name);
  const auto words = words_of(n);
  // The phrase also matches "opening credits", and the word test lets other words stand between
  // the two. Opening is tried first, so a name holding both kinds of credits counts as opening.
  if (contains(n, "opening credit") || (has_word(words, "opening") && has_word(words, "credits")) ||
      contains(n, "open credit"))
    return BookPart::OpeningCredits;
  if (contains(n, "closing credit") || contains(n, "end credit") ||
      (has_word(words, "closing") && has_word(words, "credits")))
    return BookPart::ClosingCredits;
  if (contains(n, "retail sample") || has_word(words, "sample") || contains(n, "audio sample"))
    return BookPart::RetailSample;
  return std::nullopt;
}

std::optional<std::uint32_t> chapter_number(std::string_view file_name) {
  const auto words = words_of(normalised(file_name));
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The number may be joined to the key ("track07" gives 7) or be the next word ("chapter_3"
    // gives 3). "chapter3" also starts with "ch", but "apter3" is no number, so a short key can't
    // spoil a longer one. When nothing can be read, the search goes on.
    for (std::string_view key : {"chapter", "ch", "part", "track", "section"}) {
      if (!words[i].starts_with(key)) continue;
      std::optional<std::uint32_t> n;
      if (words[i] == key) {
        if (i + 1 < words.size()) n = number(words[i + 1]);
      } else {
        n = number(std::string_view(words[i]).substr(key.size()));
      }
      if (n) return n;
    }
  }
  for (const auto& w : words) {
    // Starting at 1 asks for something before the "of", so the plain word "of" is passed over.
    // "03of12" is cut at 2 and gives 3.
    const auto of = w.find("of", 1);
    if (of == std::string::npos) continue;
    if (auto n = number(std::string_view(w).substr(0, of))) return n;
  }
  // The length limit keeps an ISBN from being taken for a chapter: "9781234567897_02.mp3" gives 2.
  for (const auto& w : words)
    if (w.size() <= 4 && std::ranges::all_of(w, is_digit)) return number(w);
  return std::nullopt;
}

std::optional<BookName> parse_book_name(BookNaming naming, std::string_view file_name) {
  const std::string_view stem = versions::name_stem(file_name);
  const auto underscore = stem.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  BookName out{.isbn = std::string(stem.substr(0, underscore)), .part = 0, .total = std::nullopt};
  const std::string_view rest = stem.substr(underscore + 1);
  if (naming == BookNaming::IsbnNumbered) {
    // The digits are checked first because number() would accept a leading '+'.
    if (rest.empty() || !std::ranges::all_of(rest, is_digit)) return std::nullopt;
    auto n = number(rest);
    if (!n) return std::nullopt;
    out.part = *n;
    return out;
  }
  const std::string lower = text::to_lower(rest);
  const auto of = lower.find("of");
  if (of == std::string::npos) return std::nullopt;
  // For "1of3" the cut is at 1, leaving "1" and "3". An empty side makes number() give none, so
  // "1of" is refused.
  auto part = number(std::string_view(lower).substr(0, of));
  auto total = number(std::string_view(lower).substr(of + 2));
  if (!part || !total) return std::nullopt;
  out.part = *part;
  out.total = *total;
  return out;
}

bool isbn13_ok(std::string_view s) noexcept {
  if (s.size() != 13 || !std::ranges::all_of(s, is_digit)) return false;
  int sum = 0;
  // The weights alternate 1 and 3 from the left. For 9781234567897 the sum is 133, so the check
  // digit is 10 - 3 = 7. The outer remainder turns 10 into 0 when the sum ends in 0.
  for (std::size_t i = 0; i < 12; ++i) sum += (s[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return s[12] - '0' == (10 - sum % 10) % 10;
}

}  // namespace quor_core::delivery::audiobook
