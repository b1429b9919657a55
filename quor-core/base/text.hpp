// Text helpers shared by the engine: UTF-8 checks and lossy conversion, code-point iteration,
// full Unicode case mapping and character properties, ASCII case folding for the program's own
// words, joining, counts with the word that agrees, and the one quoting of a CSV field.
//
//   quor_core::text::lossy_utf8("caf\xC3")    // "caf\uFFFD"
//   quor_core::text::to_upper("straße")       // "STRASSE"
//   quor_core::text::trim_white_space(" a ")  // "a"
//   quor_core::text::csv_field("=SUM(A1)")    // "'=SUM(A1)"
//   quor_core::text::count(1, "file", "files") // "1 file"
//
// Case mapping uses the root locale, never the user's: a Turkish machine lower-cases "I" to "i"
// like every other, so names compare the same everywhere. Mappings may change a text's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor_core::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The longest start of `text` of at most `max_bytes` bytes that doesn't end inside a UTF-8
// sequence (a name that stops inside a letter isn't UTF-8, and some drives refuse it); a view
// into `text`.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept;

// --- Code points -------------------------------------------------------------------------------

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point starting at byte `pos` of `text` (which must be below `text.size()`); moves `pos`
// past it. An ill-formed sequence gives U+FFFD and moves past its maximal subpart, so walking a
// text this way sees exactly the characters of `lossy_utf8(text)`.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;

// Appends `c` as UTF-8; a surrogate or a value past U+10FFFF is appended as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// UTF-16 code units (two bytes each, big- or little-endian) as UTF-8: surrogate pairs joined, an
// unpaired surrogate becoming U+FFFD, and an odd last byte ignored.
[[nodiscard]] std::string utf16_to_utf8(std::span<const std::byte> units, bool big_endian);

// Number of code points in `text`, counting each ill-formed subsequence as one (as U+FFFD).
[[nodiscard]] std::size_t count_code_points(std::string_view text) noexcept;

// --- Case mapping (full Unicode mappings, root locale) -----------------------------------------
// Context is honoured ("ΟΔΟΣ" lower-cases to "οδος" with a final sigma) and one character may
// become several ("ß" upper-cases to "SS"). Bytes that are not well-formed UTF-8 are kept as they
// are, so two different names never become the same text by case mapping their damage away.

[[nodiscard]] std::string to_lower(std::string_view text);
[[nodiscard]] std::string to_upper(std::string_view text);

// `text` in Unicode normalisation form C: "e" followed by a combining acute accent becomes "é", so
// two spellings that differ only in how their accents are stored compare equal. Text that is not
// well-formed UTF-8 is returned unchanged.
[[nodiscard]] std::string nfc(std::string_view text);

// What two file names share when a drive takes them for one: a Mac's drive tells neither letter
// case nor the way accents are stored apart ("Café", "CAFÉ" and "cafe" with a combining accent).
[[nodiscard]] std::string name_clash_key(std::string_view name);

// `text` with its first character upper-cased by the full mapping ("ßa" gives "SSa") and the rest
// unchanged; an empty text, or one starting with an ill-formed sequence, is returned unchanged.
[[nodiscard]] std::string upper_first(std::string_view text);

// --- ASCII case (bytes) ------------------------------------------------------------------------
// For words the program defines itself (extensions, fixed names, markers): only 'A' to 'Z' change
// and every other byte, UTF-8 sequences included, is kept. Names people wrote are compared with
// the full mappings above where a behaviour says so.

[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string ascii_lower(std::string_view text);

// Whether `a` and `b` are the same bytes once both are lower-cased in ASCII.
[[nodiscard]] bool ascii_iequal(std::string_view a, std::string_view b) noexcept;

// --- Character properties (Unicode, on code points) --------------------------------------------

[[nodiscard]] bool is_alphabetic(char32_t c) noexcept;    // the Alphabetic property
[[nodiscard]] bool is_numeric(char32_t c) noexcept;       // categories Nd, Nl and No
[[nodiscard]] bool is_alphanumeric(char32_t c) noexcept;  // alphabetic or numeric
[[nodiscard]] bool is_mark(char32_t c) noexcept;          // categories Mn, Mc and Me (accents, viramas)
[[nodiscard]] bool is_white_space(char32_t c) noexcept;   // the White_Space property
[[nodiscard]] bool is_lowercase(char32_t c) noexcept;     // the Lowercase property
[[nodiscard]] bool is_uppercase(char32_t c) noexcept;     // the Uppercase property

// --- White space (the White_Space property) ----------------------------------------------------

// `text` without White_Space characters at either end; a view into `text`.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// The non-empty runs of `text` between White_Space characters, in order; views into `text`.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

// --- Joining -----------------------------------------------------------------------------------

// `parts` with `separator` between each two, empty parts included ({"a", "", "b"} with ", " gives
// "a, , b"); no parts give the empty text.
[[nodiscard]] std::string join(std::span<const std::string> parts, std::string_view separator);

// --- Counts ------------------------------------------------------------------------------------
// Every text that counts things says so through these, so that none reads "1 files".

// `n`, a space and the word that agrees with it: "1 file", "0 files", "12 files".
[[nodiscard]] std::string count(std::uint64_t n, std::string_view one, std::string_view many);

// The word alone that agrees with `n`: `one` for exactly one, `many` for any other number
// ("1 file has", "2 files have").
[[nodiscard]] constexpr std::string_view by_count(std::uint64_t n, std::string_view one,
                                                  std::string_view many) noexcept {
  return n == 1 ? one : many;
}

// --- CSV ---------------------------------------------------------------------------------------
// Every CSV the program writes quotes its fields this one way. Fields come from other people's
// files and folders, and a spreadsheet runs a field that starts with "=", "+", "-" or "@" as a
// formula (some first drop a leading tab or carriage return), so such a field is made inert with
// a leading apostrophe. A plain decimal number ("-12.5", "+3", "-1e-3", "-inf") is no formula and
// stays a number the spreadsheet can sort and add.

// Whether `field` starts with "=", "+", "-", "@", a tab or a carriage return and is not a plain
// decimal number (an optional sign, then digits with an optional point and exponent, or the words
// for infinity and not-a-number in any case).
[[nodiscard]] bool csv_runs_as_formula(std::string_view field) noexcept;

// When a field goes in double quotes: only when it must (it holds a comma, a double quote, a line
// feed or a carriage return), or always (tables whose text columns are always quoted).
enum class CsvQuotes { WhenNeeded, Always };

// `text` as one CSV field: a leading apostrophe when `csv_runs_as_formula`; then, as `quotes`
// says, the whole in double quotes with each double quote doubled. Anything else, the empty text
// included, is kept as it is.
[[nodiscard]] std::string csv_field(std::string_view text, CsvQuotes quotes = CsvQuotes::WhenNeeded);

// The fields through `csv_field`, joined by commas, ended by a line feed.
[[nodiscard]] std::string csv_row(std::initializer_list<std::string_view> fields);

// --- Links ---------------------------------------------------------------------------------------

// UTF-8 bytes for a link: letters, digits and "-._~" kept, every other byte "%XX" (upper case), so
// a "#", "?" or "/" in a file name never changes what the link points to.
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace quor_core::text
