#include "quor-core/base/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quor_core::text {
namespace {

TEST(Utf8, ValidityAndLossyConversion) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xB5", true, "\xF0\x9F\x8E\xB5"},
      {"a\xC3", false, "a\uFFFD"},  // truncated at the end
      {"\xE2\x82"
       "A",
       false,
       "\uFFFD"
       "A"},                                                    // maximal subpart is one replacement
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},                      // overlong lead is never valid
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xFF\xFE", false, "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.in;
  }
}

TEST(CodePoints, WalkMatchesLossyConversion) {
  struct Case {
    std::string in;
    std::vector<char32_t> points;
  } cases[] = {
      {"", {}},
      {"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5", {U'a', 0xE9, 0x4E2D, 0x1F3B5}},
      {"\xE2\x82"
       "A",
       {0xFFFD, U'A'}},
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},
      {"x\xED\xA0\x80", {U'x', 0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"\xF0\x9F\x8E", {0xFFFD}},  // truncated four-byte sequence
  };
  for (const auto& c : cases) {
    std::vector<char32_t> got;
    std::string rebuilt;
    for (std::size_t pos = 0; pos < c.in.size();) {
      got.push_back(next_code_point(c.in, pos));
      append_utf8(rebuilt, got.back());
    }
    EXPECT_EQ(got, c.points) << c.in;
    EXPECT_EQ(count_code_points(c.in), c.points.size()) << c.in;
    EXPECT_EQ(rebuilt, lossy_utf8(c.in)) << c.in;
  }
}

TEST(CodePoints, AppendReplacesValuesThatAreNotScalars) {
  std::string out;
  append_utf8(out, 0x7F);
  append_utf8(out, 0x80);
  append_utf8(out, 0x7FF);
  append_utf8(out, 0x800);
  append_utf8(out, 0xFFFF);
  append_utf8(out, 0x10000);
  EXPECT_EQ(out, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80");
  out.clear();
  append_utf8(out, 0xD800);
  append_utf8(out, 0xDFFF);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\uFFFD\uFFFD\uFFFD");
}

TEST(CaseMapping, FullMappingsInTheRootLocale) {
  struct Case {
    std::string in, lower, upper;
  } cases[] = {
      {"", "", ""},
      {"Straße", "straße", "STRASSE"},  // one letter becomes two
      // Capital sigma lower-cases to the final form at the end of a word only.
      {"ΟΔΟΣ ΣΑΣ", "οδος σας", "ΟΔΟΣ ΣΑΣ"},
      {"Σ", "σ", "Σ"},
      {"ὈΔΥΣΣΕΎΣ", "ὀδυσσεύς", "ὈΔΥΣΣΕΎΣ"},
      // Turkish letters get their root-locale mappings, never the Turkish ones.
      {"I", "i", "I"},
      {"i", "i", "I"},
      {"ı", "ı", "I"},
      {"İ", "i\xCC\x87", "İ"},  // dotted capital I keeps its dot as a combining mark
      {"ŉ", "ŉ", "ʼN"},         // lengths change with the mapping
      {"ǅ", "ǆ", "Ǆ"},          // title-case digraph
      {"ＡＢＣ", "ａｂｃ", "ＡＢＣ"},
      {"123 -_.!/\t", "123 -_.!/\t", "123 -_.!/\t"},
      {"日本語 🎵", "日本語 🎵", "日本語 🎵"},
      // Damaged bytes pass through untouched; the letters around them are still mapped.
      {"A\xFF"
       "b\xC3",
       "a\xFF"
       "b\xC3",
       "A\xFF"
       "B\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
  }
}

TEST(CaseMapping, UpperFirstTouchesOnlyTheFirstCharacter) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"ßa", "SSa"},
      {"élan vital", "Élan vital"},
      {"aBC", "ABC"},
      {"a straße", "A straße"},
      {"1st", "1st"},
      {"ǆungla", "Ǆungla"},  // upper case, not title case
      {"\xFF"
       "a",
       "\xFF"
       "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(upper_first(c.in), c.out) << c.in;
}

TEST(Normalisation, ComposedAndDecomposedSpellingsMeet) {
  EXPECT_EQ(nfc("E\u0301lectro"), "\u00C9lectro");
  EXPECT_EQ(nfc("\u00C9lectro"), "\u00C9lectro");
  EXPECT_EQ(nfc("Rock"), "Rock");
  EXPECT_EQ(nfc(""), "");
  EXPECT_EQ(nfc("caf\xC3"), "caf\xC3");  // damaged bytes stay as they are
  // Names a Mac's drive takes for one meet; names it tells apart don't.
  EXPECT_EQ(name_clash_key("CAF\u00C9.wav"), name_clash_key("cafe\u0301.wav"));
  EXPECT_EQ(name_clash_key("\u0394\u03AD\u03BB\u03C4\u03B1"),
            name_clash_key("\u03B4\u03AD\u03BB\u03C4\u03B1"));
  EXPECT_NE(name_clash_key("cafe.wav"), name_clash_key("caf\u00E9.wav"));
}

TEST(CharacterProperties, Table) {
  struct Case {
    char32_t c;
    bool alphabetic, numeric, white_space, lowercase, uppercase;
  } cases[] = {
      {U'a', true, false, false, true, false},
      {U'Z', true, false, false, false, true},
      {U'5', false, true, false, false, false},
      {0x0663, false, true, false, false, false},  // Arabic-Indic digit three (Nd)
      {0x2167, true, true, false, false, true},    // Roman numeral eight (Nl)
      {0x00BD, false, true, false, false, false},  // vulgar fraction one half (No)
      {0x00B2, false, true, false, false, false},  // superscript two (No)
      {0x4E2D, true, false, false, false, false},  // CJK ideograph: a letter without case
      {0x00DF, true, false, false, true, false},   // sharp s
      {0x02B0, true, false, false, true, false},   // modifier letter small h
      {0x0345, true, false, false, true, false},   // combining iota: alphabetic, not a letter
      {U'_', false, false, false, false, false},
      {U'-', false, false, false, false, false},
      {U' ', false, false, true, false, false},
      {U'\t', false, false, true, false, false},
      {0x000B, false, false, true, false, false},   // vertical tab
      {0x0085, false, false, true, false, false},   // next line
      {0x00A0, false, false, true, false, false},   // no-break space
      {0x3000, false, false, true, false, false},   // ideographic space
      {0x2028, false, false, true, false, false},   // line separator
      {0x200B, false, false, false, false, false},  // zero-width space is not white space
      {0x001C, false, false, false, false, false},  // file separator is not either
      {0xFEFF, false, false, false, false, false},  // byte-order mark
      {0xFFFD, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric);
    EXPECT_EQ(is_white_space(c.c), c.white_space);
    EXPECT_EQ(is_lowercase(c.c), c.lowercase);
    EXPECT_EQ(is_uppercase(c.c), c.uppercase);
  }
}

TEST(WhiteSpace, TrimAndSplitUseTheUnicodeProperty) {
  struct Case {
    std::string in, trimmed;
    std::vector<std::string> words;
  } cases[] = {
      {"", "", {}},
      {" \t\n ", "", {}},
      {"one", "one", {"one"}},
      {"  a b  ", "a b", {"a", "b"}},
      {"\u3000x\u00A0\u00A0y\u0085", "x\u00A0\u00A0y", {"x", "y"}},
      {"a\tb\r\nc\u2028d", "a\tb\r\nc\u2028d", {"a", "b", "c", "d"}},
      {"\u200Bx\u200B", "\u200Bx\u200B", {"\u200Bx\u200B"}},  // zero-width space stays
      {" \xFF b\xC3 ", "\xFF b\xC3", {"\xFF", "b\xC3"}},      // damaged bytes are kept, never white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.trimmed) << c.in;
    std::vector<std::string> words;
    for (const auto w : split_white_space(c.in)) words.emplace_back(w);
    EXPECT_EQ(words, c.words) << c.in;
  }
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  struct Case {
    std::string_view in;
    std::string_view lower;
  };
  const Case cases[] = {
      {"", ""},
      {"Mix_Take2.WAV", "mix_take2.wav"},
      {"@AZ[`az{", "@az[`az{"},  // the bytes on either side of the letters stay
      {"ÉCOLE Straße İ", "École straße İ"},
      {std::string_view("A\0\xFF", 3), std::string_view("a\0\xFF", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lower(c.in), c.lower) << c.in;
    EXPECT_TRUE(ascii_iequal(c.in, c.lower)) << c.in;
  }
  static_assert(ascii_lower('Q') == 'q' && ascii_lower('[') == '[' && ascii_lower('q') == 'q');

  struct Pair {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Pair pairs[] = {
      {"Thumbs.db", "THUMBS.DB", true},
      {"", "", true},
      {"abc", "ab", false},
      {"@", "`", false},  // one bit apart, but neither is a letter
      {"[", "{", false},
      {"É", "é", false},  // not ASCII: left to the full mappings
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(ascii_iequal(p.a, p.b), p.equal) << p.a << " / " << p.b;
    EXPECT_EQ(ascii_iequal(p.b, p.a), p.equal) << p.b << " / " << p.a;
  }
}

TEST(Join, SeparatorBetweenEachTwoParts) {
  struct Case {
    std::vector<std::string> parts;
    std::string_view separator;
    std::string_view joined;
  };
  const Case cases[] = {
      {{}, ", ", ""},
      {{"one"}, ", ", "one"},
      {{"a", "b", "c"}, ", ", "a, b, c"},
      {{"", "a"}, " ", " a"},  // an empty first part still takes its separator
      {{"a", "", "b"}, ", ", "a, , b"},
      {{"a", "b"}, "", "ab"},
      {{"x", "y"}, " \u00B7 ", "x \u00B7 y"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.parts, c.separator), c.joined) << c.joined;
}

TEST(CsvField, FieldsAndRowsOfTheDocuments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"-", "'-"},
      {"a,b", "\"a,b\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"@cmd", "'@cmd"},
      {"+", "'+"},
      {"-12.5", "-12.5"},
      {"+3", "+3"},
      {"-1e-3", "-1e-3"},
      {"-.5", "-.5"},
      {"-inf", "-inf"},
      {"+NaN", "+NaN"},
      {"-1e", "'-1e"},
      {"-12.5x", "'-12.5x"},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\r", "\"cr\r\""},
      // Spreadsheets that drop a leading tab or carriage return would run what follows.
      {"\t=cmd", "'\t=cmd"},
      {"\r=cmd", "\"'\r=cmd\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_field(in), out) << in;
  EXPECT_EQ(csv_row({}), "\n");
  EXPECT_EQ(csv_row({"a", "", "=1+1", "x,y"}), "a,,'=1+1,\"x,y\"\n");
}

TEST(CsvField, FormulasMadeInertNumbersKeptAndFieldsQuoted) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"12", "12"},
      {"semi;colon\ttab", "semi;colon\ttab"},
      // Quoted when a comma, a double quote, a line feed or a carriage return is inside.
      {"WAV, AIFF or FLAC", "\"WAV, AIFF or FLAC\""},
      {"\"Song\" fits x.", "\"\"\"Song\"\" fits x.\""},
      {"two\nlines", "\"two\nlines\""},
      {"a\rb", "\"a\rb\""},
      // What a spreadsheet would run gets an apostrophe first, then the quoting.
      {"=SUM(A1)", "'=SUM(A1)"},
      {"=1", "'=1"},
      {"@cmd", "'@cmd"},
      {"+", "'+"},
      {"-", "'-"},
      {"-14.0 LUFS", "'-14.0 LUFS"},
      {"-1e", "'-1e"},
      {"-12.5x", "'-12.5x"},
      {"- 1", "'- 1"},
      {"\tx", "'\tx"},
      {"\t12", "'\t12"},
      {"\r", "\"'\r\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"-1,5", "\"'-1,5\""},
      // A plain number stays a number.
      {"-12.5", "-12.5"},
      {"+3", "+3"},
      {"-1e-3", "-1e-3"},
      {"-.5", "-.5"},
      {"+7.", "+7."},
      {"-inf", "-inf"},
      {"-Infinity", "-Infinity"},
      {"+NaN", "+NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv_field(c.in), c.out) << c.in;
    EXPECT_EQ(csv_runs_as_formula(c.in), c.out.starts_with('\'') || c.out.starts_with("\"'")) << c.in;
  }
}

TEST(CsvField, AlwaysQuotedCellsFollowTheSameRule) {
  // Tables whose text columns are always in quotes guard exactly what the plain field guards:
  // a tab or carriage return first is guarded too, and a plain number ("-0.00") never is.
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"Kick", "\"Kick\""},
      {"a=b", "\"a=b\""},
      {"=Band 30.wav", "\"'=Band 30.wav\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tTab", "\"'\tTab\""},
      {"\rCR", "\"'\rCR\""},
      {"-0.00", "\"-0.00\""},
      {"-3.5", "\"-3.5\""},
      {"+1", "\"+1\""},
      {"-3.5 dB", "\"'-3.5 dB\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_field(c.in, CsvQuotes::Always), c.out) << c.in;
}

TEST(Count, TheWordAgreesWithTheNumber) {
  EXPECT_EQ(count(0, "file", "files"), "0 files");
  EXPECT_EQ(count(1, "file", "files"), "1 file");
  EXPECT_EQ(count(2, "copy", "copies"), "2 copies");
  EXPECT_EQ(count(1, "delivery", "deliveries"), "1 delivery");
  EXPECT_EQ(count(18446744073709551615ull, "file", "files"), "18446744073709551615 files");
  static_assert(by_count(1, "has", "have") == "has" && by_count(0, "has", "have") == "have");
}

TEST(PercentEncode, KeepsUnreservedBytesOnly) {
  EXPECT_EQ(percent_encode("abc-._~XYZ09"), "abc-._~XYZ09");
  EXPECT_EQ(percent_encode("a+b"), "a%2Bb");
  EXPECT_EQ(percent_encode("a b#1?x/y"), "a%20b%231%3Fx%2Fy");
  EXPECT_EQ(percent_encode("é"), "%C3%A9");
  EXPECT_EQ(percent_encode(std::string_view("\xff\0", 2)), "%FF%00");
}

}  // namespace
}  // namespace quor_core::text
