// Likely omissions in a session's file names: a numbered series with a hole in it ("Bass 1",
// "Bass 2", "Bass 4") and one half of a left/right pair without the other ("Strings L" alone).
// Only names are read; the same input always gives the same gaps.
//
//   auto gaps = gaps::find({{"a", "Bass 1.wav"}, {"b", "Bass 2.wav"}, {"c", "Bass 4.wav"}});
//   // one gap, ids a b c: "Bass 3 seems to be missing: there's Bass 1, Bass 2, and Bass 4."
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quor_core::gaps {

// One token of a name: a word as written (case kept), or a number that fits 32 bits.
using Tok = std::variant<std::string, std::uint32_t>;

// One likely omission: the files it concerns and the sentence for the user.
struct Gap {
  std::vector<std::string> ids;
  std::string message;
  bool operator==(const Gap&) const = default;
};

// The gaps among (identifier, file name) pairs: every series gap first (by pattern text in byte
// order, then token position), then every lone left/right half. Never fails.
[[nodiscard]] std::vector<Gap> find(const std::vector<std::pair<std::string, std::string>>& files);

// The tokens of a file name, its short extension (up to five bytes after the dot) taken off.
[[nodiscard]] std::vector<Tok> tokens_of(std::string_view file_name);

// Words lower-cased (full mapping), numbers in decimal, one space between tokens.
[[nodiscard]] std::string key_text(const std::vector<Tok>& tokens);
// Words as written, numbers in decimal, one space between tokens.
[[nodiscard]] std::string display_text(const std::vector<Tok>& tokens);

// "", "a", "a and b", "a, b, and c".
[[nodiscard]] std::string and_list(const std::vector<std::string>& items);

// Ends the run being built: a letter run becomes a word, a digit run a number (a word of digits
// when past 32 bits); an empty run adds nothing. The run is emptied.
void push_run(std::string& run, bool digits, std::vector<Tok>& tokens);

}  // namespace quor_core::gaps
