// What an audiobook file's name says: its role (opening or closing credits, the retail sample, or
// an ordinary chapter), its chapter number, the ISBN and part of an ISBN-style name, and whether
// an ISBN-13 checks out. The book rules read every role and number through these; they keep no
// state, read no file and never fail (an unreadable name gives none or false).
//
//   part_of("01_opening-credits.m4a")                              // OpeningCredits
//   chapter_number("Track07.mp3")                                  // 7
//   parse_book_name(BookNaming::IsbnPartOfTotal, "9781234567897_1of3.mp3")  // {isbn, 1, 3}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quor-core/delivery/audiobook/audiobook.hpp"

namespace quor_core::delivery::audiobook {

enum class BookPart : std::uint8_t { OpeningCredits, ClosingCredits, RetailSample };

struct BookName {
  std::string isbn;  // the stem before its first '_', case kept (may be empty)
  std::uint32_t part = 0;
  std::optional<std::uint32_t> total;  // only for "ISBN_1of3"
  friend bool operator==(const BookName&, const BookName&) = default;
};

// The role a file name gives; none for an ordinary chapter. Names are compared lower-cased with
// '_', '-' and '.' read as blanks, so "Opening_Credits" and "00-opening-credit" both count.
[[nodiscard]] std::optional<BookPart> part_of(std::string_view file_name);

// The chapter number a file name holds: after "chapter", "ch", "part", "track" or "section";
// else before "of" ("03of12"); else the first word of one to four digits.
[[nodiscard]] std::optional<std::uint32_t> chapter_number(std::string_view file_name);

// The ISBN and part of "ISBN_07" (IsbnNumbered) or "ISBN_1of3" (IsbnPartOfTotal); none when the
// name doesn't have that shape. The ISBN itself is not judged here.
[[nodiscard]] std::optional<BookName> parse_book_name(BookNaming naming, std::string_view file_name);

// Exactly 13 ASCII digits whose last is the ISBN-13 check digit (no hyphens or blanks).
[[nodiscard]] bool isbn13_ok(std::string_view text) noexcept;

}  // namespace quor_core::delivery::audiobook
