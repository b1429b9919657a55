#include "quor-core/library/name_words.hpp"

#include <algorithm>

#include "quor-core/base/text.hpp"

namespace quor_core::projects {
namespace {

bool contains(std::span<const std::string_view> list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

}  // namespace

std::vector<std::string> lowercase_words(std::string_view text) {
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
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string_view name_stem(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

int name_maturity(std::string_view file_name) {
  const auto words = lowercase_words(name_stem(file_name));
  auto any = [&](std::initializer_list<std::string_view> of) {
    return std::ranges::any_of(words,
                               [&](const std::string& w) { return std::ranges::find(of, w) != of.end(); });
  };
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
    std::size_t pos = start;
    if (!text::is_white_space(text::next_code_point(trimmed, pos))) break;
    trimmed = trimmed.substr(0, start);
  }
  return trimmed.ends_with(')');
}

bool in_folder_named(const std::filesystem::path& relative, std::span<const std::string_view> names) {
  std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
  if (parts.size() < 2) return false;
  parts.pop_back();
  return std::ranges::any_of(parts, [&](const std::filesystem::path& part) {
    return contains(names, text::to_lower(text::lossy_utf8(part.native())));
  });
}

bool has_word(std::string_view file_name, std::span<const std::string_view> words) {
  return std::ranges::any_of(lowercase_words(name_stem(file_name)),
                             [&](const std::string& w) { return contains(words, w); });
}

}  // namespace quor_core::projects
