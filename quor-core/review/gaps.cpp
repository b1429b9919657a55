/*
 * Splits file names into words and numbers, then groups the names that are equal except at one
 * token. A group varying in a number is searched for holes, and a group varying in a left or right
 * word is searched for an absent side. find makes one pass over the files to fill its maps and
 * then reads the finished maps, because no hole or lone half can be judged until every name has
 * been seen.
 */
#include "quor-core/review/gaps.hpp"

#include <array>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"

namespace quor_core::gaps {
namespace {

// Words after which a number counts a take or version, never a series member.
constexpr std::array<std::string_view, 14> kVersionWords = {"v",     "tk",     "ver",    "rev",    "mix",
                                                            "take",  "edit",   "copy",   "pass",   "comp",
                                                            "print", "master", "bounce", "version"};

// The length test counts the dot, so ".wav" and ".aiff" come off while ".backup1", at eight bytes,
// stays part of the name. A dot in first place starts a hidden name and isn't taken for an
// extension.
std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && name.size() - dot <= 6) return name.substr(0, dot);
  return name;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return text::is_alphanumeric(c);
}

const std::string* word(const Tok& t) { return std::get_if<std::string>(&t); }

bool is_version_word(const Tok& t) {
  const auto* w = word(t);
  if (w == nullptr) return false;
  const std::string lower = text::to_lower(*w);
  for (auto v : kVersionWords)
    if (lower == v) return true;
  return false;
}

std::string joined(const std::vector<Tok>& tokens, bool lower) {
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += ' ';
    if (const auto* w = word(tokens[i]))
      out += lower ? text::to_lower(*w) : *w;
    else
      out += fmt::format("{}", std::get<std::uint32_t>(tokens[i]));
  }
  return out;
}

// Takes the tokens by value, so the caller's list stays as it was and can be reused for the next
// position.
std::vector<Tok> replaced(std::vector<Tok> tokens, std::size_t i, Tok with) {
  tokens[i] = std::move(with);
  return tokens;
}

using Key = std::pair<std::string, std::size_t>;

enum class Side { Left, Right };

// Accepts the full word or its single letter in either case, so "L" and "Right" can be halves of
// one pair.
std::optional<Side> side_of(const Tok& t) {
  const auto* w = word(t);
  if (w == nullptr) return std::nullopt;
  const std::string lower = text::to_lower(*w);
  if (lower == "left" || lower == "l") return Side::Left;
  if (lower == "right" || lower == "r") return Side::Right;
  return std::nullopt;
}

// A single capital such as "L" passes here as well as in first_upper.
bool all_upper(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (!text::is_uppercase(text::next_code_point(s, pos))) return false;
  return true;
}

bool first_upper(std::string_view s) {
  std::size_t pos = 0;
  return !s.empty() && text::is_uppercase(text::next_code_point(s, pos));
}

struct PairEntry {
  std::string id;
  std::vector<Tok> tokens;
  std::size_t position;
};

}  // namespace

void push_run(std::string& run, bool digits, std::vector<Tok>& tokens) {
  if (run.empty()) return;
  if (digits) {
    std::uint64_t value = 0;
    bool fits = true;
    for (char c : run) {
      // The value is at most 0xFFFFFFFF before each step, so multiplying by ten can't overflow 64
      // bits however long the run is. Leading zeros vanish here: "01" and "1" give the same
      // number.
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > 0xFFFFFFFFull) {
        fits = false;
        break;
      }
    }
    if (fits)
      tokens.emplace_back(static_cast<std::uint32_t>(value));
    else
      tokens.emplace_back(run);
  } else {
    tokens.emplace_back(run);
  }
  run.clear();
}

std::vector<Tok> tokens_of(std::string_view file_name) {
  const std::string_view stem = stem_of(file_name);
  std::vector<Tok> tokens;
  std::string run;
  bool run_digits = false;
  std::size_t pos = 0;
  while (pos < stem.size()) {
    const char32_t c = text::next_code_point(stem, pos);
    if (!alphanumeric(c)) {
      push_run(run, run_digits, tokens);
      continue;
    }
    const bool digit = is_ascii_digit(c);
    // A change between digits and letters ends a run without any separator, so "Take2b" gives
    // three tokens.
    if (!run.empty() && digit != run_digits) push_run(run, run_digits, tokens);
    run_digits = digit;
    // Appending after the flush matters: the character that ended the old run is the first of the
    // new one.
    text::append_utf8(run, c);
  }
  push_run(run, run_digits, tokens);
  return tokens;
}

std::string key_text(const std::vector<Tok>& tokens) { return joined(tokens, true); }
std::string display_text(const std::vector<Tok>& tokens) { return joined(tokens, false); }

std::string and_list(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  if (items.size() == 1) return items[0];
  if (items.size() == 2) return fmt::format("{} and {}", items[0], items[1]);
  std::string head;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) head += ", ";
    head += items[i];
  }
  return fmt::format("{}, and {}", head, items.back());
}

std::vector<Gap> find(const std::vector<std::pair<std::string, std::string>>& files) {
  std::map<Key, std::map<std::uint32_t, std::vector<std::string>>> series;
  std::map<Key, std::vector<Tok>> first_seen;
  std::map<Key, std::array<std::vector<PairEntry>, 2>> pairs;

  for (const auto& [id, name] : files) {
    // One spelling of each accent: a Mac writes "é" as "e" and a combining accent, most other
    // systems as one character, and a folder gathered from both holds both.
    const std::vector<Tok> tokens = tokens_of(text::nfc(name));
    // Each number in a name is tried on its own, so a name with two numbers can belong to two
    // series, one for each position.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const auto* number = std::get_if<std::uint32_t>(&tokens[i]);
      if (number == nullptr || *number < 1 || *number > 24) continue;
      if (i > 0 && is_version_word(tokens[i - 1])) continue;
      bool other_word = false;
      // A name with no word besides the number says nothing about what it belongs to, so "01" and
      // "03" form no series.
      for (std::size_t j = 0; j < tokens.size() && !other_word; ++j) other_word = j != i && word(tokens[j]);
      if (!other_word) continue;
      // The "#" can't clash with a real token, because it isn't alphanumeric and tokens_of would
      // have dropped it. The position is part of the key, since find later needs to know which
      // token to replace.
      Key key{key_text(replaced(tokens, i, std::string("#"))), i};
      // Keeps the first file's tokens, so its spelling is used for every name in the message:
      // "bass 1" followed by "BASS 3" reports "bass 2".
      first_seen.try_emplace(key, tokens);
      series[key][*number].push_back(id);
    }
    if (tokens.size() > 1) {
      // Searches from the end and stops at the first side word found, so a file joins at most one
      // pair, by its last such word.
      for (std::size_t k = tokens.size(); k-- > 0;) {
        const auto side = side_of(tokens[k]);
        if (!side) continue;
        Key key{key_text(replaced(tokens, k, std::string("#"))), k};
        pairs[key][static_cast<std::size_t>(*side)].push_back({id, tokens, k});
        break;
      }
    }
  }

  std::vector<Gap> gaps;
  for (const auto& [key, by_number] : series) {
    if (by_number.size() < 2) continue;
    const std::uint32_t first = by_number.begin()->first;
    const std::uint32_t last = by_number.rbegin()->first;
    // A series starting at 3 or later may well be a deliberate excerpt, so only those starting at
    // 1 or 2 are judged.
    if (first != 1 && first != 2) continue;
    std::vector<std::uint32_t> missing;
    for (std::uint32_t n = first + 1; n < last; ++n)
      if (!by_number.contains(n)) missing.push_back(n);
    // One hole passes with two numbers present, two need three, and three need five. For 1 and 5,
    // three are missing and 6 is greater than 3, so nothing is reported.
    if (missing.empty() || missing.size() > 3 || 2 * missing.size() > by_number.size() + 1) continue;
    const auto& model = first_seen.at(key);
    auto name_of = [&](std::uint32_t n) { return display_text(replaced(model, key.second, n)); };
    std::vector<std::string> missing_names;
    for (auto n : missing) missing_names.push_back(name_of(n));
    std::vector<std::string> present_names;
    Gap gap;
    // The map runs in ascending order, so the identifiers follow the numbers, and files sharing a
    // number keep their input order.
    for (const auto& [n, ids] : by_number) {
      present_names.push_back(name_of(n));
      gap.ids.insert(gap.ids.end(), ids.begin(), ids.end());
    }
    gap.message =
        fmt::format("{} {} missing: there's {}.", and_list(missing_names),
                    text::by_count(missing.size(), "seems to be", "seem to be"), and_list(present_names));
    gaps.push_back(std::move(gap));
  }

  for (const auto& [key, sides] : pairs) {
    // One file on each side is enough to settle the pair; the counts needn't match.
    if (!sides[0].empty() && !sides[1].empty()) continue;
    const bool left = !sides[0].empty();
    const std::string present = left ? "left" : "right";
    const std::string absent = left ? "right" : "left";
    for (const auto& entry : sides[left ? 0 : 1]) {
      const std::string& written = std::get<std::string>(entry.tokens[entry.position]);
      const std::string lower = text::to_lower(written);
      // Answers in the form that was written: a letter gets a letter and a word gets a word.
      std::string replacement = lower == "l" ? "r" : lower == "r" ? "l" : absent;
      // Full capitals are tested before a leading capital, since "LEFT" satisfies both and must
      // give "RIGHT", not "Right".
      if (all_upper(written))
        replacement = text::to_upper(replacement);
      else if (first_upper(written))
        replacement = text::upper_first(replacement);
      const std::string name = display_text(entry.tokens);
      const std::string expected = display_text(replaced(entry.tokens, entry.position, replacement));
      gaps.push_back({{entry.id},
                      fmt::format("There's a {} side ({}) but no {} side ({}). If it's a stereo pair, the "
                                  "other half may be missing.",
                                  present, name, absent, expected)});
    }
  }
  return gaps;
}

}  // namespace quor_core::gaps
