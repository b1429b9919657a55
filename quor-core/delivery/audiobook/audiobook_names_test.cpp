// Roles, chapter numbers and ISBN names read from audiobook file names.
#include "quor-core/delivery/audiobook/audiobook_names.hpp"

#include <gtest/gtest.h>

namespace quor_core::delivery::audiobook {
namespace {

// Word order, case, separators, a leading number and a singular "credit" make no difference in
// these rows, but the words must be split: "OpeningCredits" gives no role. "Samples of Chapter 2"
// gives none either, so holding a role word isn't enough.
TEST(AudiobookNames, Roles) {
  using P = BookPart;
  const std::pair<std::string_view, std::optional<P>> cases[] = {
      {"Opening Credits.mp3", P::OpeningCredits},
      {"01_opening-credits.m4a", P::OpeningCredits},
      {"credits_opening.wav", P::OpeningCredits},
      {"00-opening-credit.mp3", P::OpeningCredits},
      {"End Credits.mp3", P::ClosingCredits},
      {"closing_credits.mp3", P::ClosingCredits},
      {"ISBN_sample.mp3", P::RetailSample},
      {"Retail Sample.mp3", P::RetailSample},
      {"retail samples.mp3", P::RetailSample},
      {"Audio-Sample.mp3", P::RetailSample},
      {"Sample Chapter.mp3", P::RetailSample},
      {"OpeningCredits.mp3", std::nullopt},
      {"Chapter 1.mp3", std::nullopt},
      {"Samples of Chapter 2.mp3", std::nullopt},
  };
  for (auto [name, part] : cases) EXPECT_EQ(part_of(name), part) << name;
}

TEST(AudiobookNames, ChapterNumbers) {
  // Of two bare numbers the first wins, so "Book 2024 05" gives 2024, while the five digits of
  // "Book 12345" give nothing. 4294967296 is one more than 32 bits can hold and must give no
  // number rather than wrap to 0.
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"chapter 12.mp3", 12},
      {"Chapter_12.mp3", 12},
      {"ch12.mp3", 12},
      {"Track07.mp3", 7},
      {"part 2 of 3.mp3", 2},
      {"chapters 5.mp3", 5},  // "chapters" is no key word; the bare number still counts
      {"03of12.mp3", 3},
      {"My Book 07.mp3", 7},
      {"Book 2024 05.mp3", 2024},
      {".chapter 3", 3},
      {"Chapter +4.mp3", 4},
      {"Chapter One.mp3", std::nullopt},
      {"chapter 4294967296.mp3", std::nullopt},
      {"Book 12345.mp3", std::nullopt},
  };
  for (auto [name, n] : cases) EXPECT_EQ(chapter_number(name), n) << name;
}

TEST(AudiobookNames, BookNamesAndIsbns) {
  using N = BookNaming;
  EXPECT_EQ(parse_book_name(N::IsbnNumbered, "9781234567897_07.mp3"), (BookName{"9781234567897", 7, {}}));
  EXPECT_EQ(parse_book_name(N::IsbnPartOfTotal, "9781234567897_1of3.mp3"), (BookName{"9781234567897", 1, 3}));
  EXPECT_EQ(parse_book_name(N::IsbnPartOfTotal, "9781234567897_1OF3.mp3"), (BookName{"9781234567897", 1, 3}));
  // An empty ISBN still parses: splitting the name and checking the ISBN are separate steps, and
  // isbn13_ok rejects "".
  EXPECT_EQ(parse_book_name(N::IsbnNumbered, "_07.mp3"), (BookName{"", 7, {}}));
  // The first two names are well formed, but for the other naming. "+7" is refused here although
  // chapter_number takes "+4".
  for (auto [naming, name] : {std::pair{N::IsbnNumbered, "9781234567897_1of3.mp3"},
                              {N::IsbnPartOfTotal, "9781234567897_07.mp3"},
                              {N::IsbnPartOfTotal, "9781234567897_1of.mp3"},
                              {N::IsbnPartOfTotal, "9781234567897_sample.mp3"},
                              {N::IsbnNumbered, "9781234567897_+7.mp3"},
                              {N::IsbnNumbered, "9781234567897.mp3"},
                              {N::IsbnNumbered, "9781234567897_.mp3"}})
    EXPECT_FALSE(parse_book_name(naming, name)) << name;

  // With weights 1 and 3 in turn, the first twelve digits sum to 133, so the check digit is 7.
  EXPECT_TRUE(isbn13_ok("9781234567897"));
  EXPECT_TRUE(isbn13_ok("9780306406157"));
  // In order: a wrong check digit, hyphens, twelve digits, fourteen digits, nothing.
  for (std::string_view s : {"9781234567898", "978-1-234-56789-7", "978123456789", "97812345678970", ""})
    EXPECT_FALSE(isbn13_ok(s)) << s;
}

}  // namespace
}  // namespace quor_core::delivery::audiobook
