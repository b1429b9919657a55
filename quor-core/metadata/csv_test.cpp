/*
 * Checks the CSV layer from its JSON forms through reading a sheet to writing one. The JSON cases
 * cover columns, templates, links and table rows, with the exact refusals the readers give. The
 * reading cases follow a sheet along its path: bytes to text, text to records, headers to columns,
 * records to files. The writing cases go back the other way and, where they can, feed the written
 * text to the reader again, since the quoting and the apostrophe guard are agreements between the
 * two sides. A change to one side therefore tends to show up in the round-trip cases near the end.
 */
#include "quor-core/metadata/csv.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/testing/json_expect.hpp"

namespace quor_core::metadata::csv {
namespace {

// The expected text is compared as a whole, so key order counts, and the path target must leave
// "field" out instead of writing it as null.
TEST(CsvColumns, AreWrittenWithFieldOnlyForTheFieldKind) {
  const std::vector<Column> columns = {{"Path", {TargetKind::Path, std::nullopt}},
                                       {"ISRC", {TargetKind::Field, Field::Isrc}}};
  EXPECT_EQ(
      *json::write(columns),
      R"([{"header":"Path","target":{"kind":"path"}},{"header":"ISRC","target":{"kind":"field","field":"isrc"}}])");
  auto back = json::read_text<std::vector<Column>>(*json::write(columns));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, columns);
}

// The same target can arrive as an object with its keys in either order, as a [kind, content]
// pair, or with the kind itself written as a one-key map. Order matters for an index:
// {"field":0,"kind":"field"} gives Title, while {"kind":"field","field":0} is refused because a
// name is expected once the kind is known. Index 20 is one past the last field.
TEST(CsvTarget, ReaderCasesFromText) {
  struct Case {
    std::string_view text;
    Target want;
    // Empty when `text` must read as `want`; otherwise a part of the message that the refusal must
    // contain, in which case `want` isn't looked at.
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"kind":"fileName","field":null})", {TargetKind::FileName, std::nullopt}, ""},
      {R"({"field":"title","kind":"field"})", {TargetKind::Field, Field::Title}, ""},
      {R"({"kind":"field","field":"title"})", {TargetKind::Field, Field::Title}, ""},
      {R"({"field":0,"kind":"field"})", {TargetKind::Field, Field::Title}, ""},
      {R"({"kind":{"path":null}})", {TargetKind::Path, std::nullopt}, ""},
      {R"(["field","title"])", {TargetKind::Field, Field::Title}, ""},
      {R"(["ignore",null])", {TargetKind::Ignore, std::nullopt}, ""},
      {R"({"kind":"field"})", {}, "missing field `field`"},
      {R"({"kind":"fileName","field":"title"})", {}, "invalid type: string \"title\", expected unit"},
      {R"({"kind":"field","field":0})", {}, "invalid type: integer `0`"},
      {R"({"field":20,"kind":"field"})", {}, "expected variant index 0 <= i < 20"},
      {R"({"kind":"Path"})", {}, "unknown variant `Path`"},
      {R"({})", {}, "missing field `kind`"},
      {R"({"field":"title"})", {}, "missing field `kind`"},
      {R"({"kind":"path","kind":"path"})", {}, "duplicate field `kind`"},
      {R"(["ignore"])", {}, "invalid length 1"},
      {R"(["ignore",null,null])", {}, "fewer elements in array"},
      {R"({"kind":["path"]})", {}, "expected string or map"},
  };
  for (const Case& c : cases) {
    auto t = json::read_text<Target>(c.text);
    if (c.error.empty()) {
      // ASSERT leaves the whole test at the first failure, which is needed here because the next
      // line dereferences `t`.
      ASSERT_TRUE(t) << c.text << ": " << t.error().text();
      EXPECT_EQ(*t, c.want) << c.text;
    } else {
      ASSERT_FALSE(t) << c.text;
      // A search for a part, not an equality, so wording around the quoted piece may change
      // without breaking the case.
      EXPECT_NE(t.error().message.find(c.error), std::string::npos) << c.text << ": " << t.error().message;
    }
  }
}

// Unlike the target cases, these read from an already parsed value and compare whole messages.
TEST(CsvColumns, ListAndTemplateRefusals) {
  auto columns = [](std::string_view text) {
    // The parse result is dereferenced unchecked, so each text passed in must be valid JSON; what
    // is being refused is its shape.
    return json::read_value<std::vector<Column>>(*json::parse_value(text));
  };
  EXPECT_TRUE(columns(R"([["Title",{"kind":"field","field":"title"}]])"));
  EXPECT_EQ(columns(R"({"a":1})").error().message, "invalid type: map, expected a sequence");
  // The target here is complete, so the message must be about the header alone. With both keys
  // missing, as in the next case, the header is still the one named.
  EXPECT_EQ(columns(R"([{"target":{"kind":"path"}}])").error().message, "missing field `header`");
  EXPECT_EQ(columns(R"([{}])").error().message, "missing field `header`");

  auto tpl = [](std::string_view text) {
    return json::read_value<std::optional<Template>>(*json::parse_value(text));
  };
  // Two layers: the star opens the Result, which must have succeeded, and EXPECT_FALSE then looks
  // at the optional inside. A null is a successful read of "no template", not an error.
  EXPECT_FALSE(*tpl("null"));
  // Two rows of different lengths under a single header, one of them matched to no file: the
  // reader takes the lists as they come and doesn't make them agree.
  auto t = tpl(R"({"headers":["Title"],"rows":[["Rain"],["Sun","x"]],"rowFiles":["a.wav",null]})");
  ASSERT_TRUE(t && *t);
  EXPECT_EQ(**t, (Template{{"Title"}, {{"Rain"}, {"Sun", "x"}}, {"a.wav", std::nullopt}}));
  EXPECT_EQ(*json::write(**t),
            R"({"headers":["Title"],"rows":[["Rain"],["Sun","x"]],"rowFiles":["a.wav",null]})");
  // An empty list is accepted, but a missing one is not, so a sender must write "rowFiles" even
  // when there are no rows.
  EXPECT_EQ(tpl(R"({"headers":[],"rows":[]})").error().message, "missing field `rowFiles`");
  EXPECT_EQ(tpl(R"({"headers":[],"rows":[],"rowFiles":[3]})").error().message,
            "invalid type: integer `3`, expected a string");
  EXPECT_EQ(tpl(R"({"headers":[],"rows":[[1]],"rowFiles":[]})").error().message,
            "invalid type: integer `1`, expected a string");
}

// A link is either null as a whole or complete; null inside it, for a single key, is refused. The
// array form reports a missing value by length, since it has no key to name.
TEST(CsvLink, NullIsNoLinkAndEveryKeyIsRequired) {
  auto link = [](std::string_view text) {
    return json::read_value<std::optional<Link>>(*json::parse_value(text));
  };
  EXPECT_FALSE(*link("null"));
  auto l = link(R"({"relation":"version","parentTitle":"Rain","parentFile":"rain.wav","version":"30s"})");
  ASSERT_TRUE(l && *l);
  EXPECT_EQ((*l)->version, "30s");
  EXPECT_EQ(link(R"({"relation":"v","parentTitle":"R","parentFile":"r"})").error().message,
            "missing field `version`");
  EXPECT_EQ(link(R"(["v","R","r"])").error().message,
            "invalid length 3, expected struct Link with 4 elements");
  EXPECT_EQ(link(R"({"relation":null,"parentTitle":"R","parentFile":"r","version":"v"})").error().message,
            "invalid type: null, expected a string");
}

}  // namespace
}  // namespace quor_core::metadata::csv

// ---- the table files CSV import and export work on ----

namespace quor_core::metadata {
namespace {

using json_expect::from_value;

// The list mixes the two forms on purpose: a two-value array with its link left out, an object
// with a full link and an extra key, and an object with a null link. The extra "note" is skipped,
// and an empty path passes, because the path isn't checked at this stage.
TEST(TableFiles, ReadsAListInOrder) {
  using Files = std::vector<csv::TableFile>;
  EXPECT_EQ(*from_value<Files>("[]"), Files{});
  const Files files{{"a.wav", {{Field::Title, "One"}}, std::nullopt},
                    {"b.wav", {}, csv::Link{"cutdown", "One", "a.wav", "30s"}},
                    {"", {}, std::nullopt}};
  EXPECT_EQ(
      *from_value<Files>(
          R"([["a.wav",{"title":"One"}],{"relPath":"b.wav","meta":{},"link":{"relation":"cutdown","parentTitle":"One","parentFile":"a.wav","version":"30s"},"note":"x"},{"relPath":"","meta":{},"link":null}])"),
      files);
}

// An unknown key is refused inside "meta", although one beside "relPath" is ignored: the keys of
// "meta" are field names, and a misspelt one would otherwise lose a value silently. An array needs
// its first two values, may leave out the link, and can't hold a fourth.
TEST(TableFiles, RefusesOtherShapesAndUnknownFields) {
  json_expect::expect_reads<std::vector<csv::TableFile>>(
      {
          {"{}", "invalid type: map, expected a sequence"},
          {"null", "invalid type: null, expected a sequence"},
          {R"([["a.wav"]])", "invalid length 1, expected struct TableFile with 3 elements"},
          {R"([["a.wav",{},null,1]])", "invalid length 4, expected fewer elements in array"},
          {R"([{"relPath":"a.wav","meta":{"colour":"red"}}])",
           std::string("unknown variant `colour`") + json_expect::kFieldNames},
          {R"([{"relPath":"a.wav","meta":{"title":1}}])", "invalid type: integer `1`, expected a string"},
          {R"([{"relPath":"a.wav"}])", "missing field `meta`"},
      },
      false, json_expect::Position::Dropped);
}

}  // namespace
}  // namespace quor_core::metadata

// ---- reading a sheet ----

namespace quor_core::metadata::csv {
namespace {

using Records = std::vector<std::vector<std::string>>;

// `name` is just the label printed when a case fails.
TEST(CsvSheetParse, DialectCases) {
  struct Case {
    std::string_view name;
    std::string text;
    Records want;
  };
  // The delimiter is settled on the first record and then applies to the whole sheet. In "a,b;c"
  // comma and semicolon count one each, so the later candidate, semicolon, wins and "a,b" stays
  // one cell. With no delimiter at all the three counts tie at zero and tab wins, which is why
  // "Rain, Pop" isn't split. "sep=,a" has text after the delimiter, so it is an ordinary record,
  // and its one comma gives the cells "sep=" and "a".
  const Case cases[] = {
      {"mark dropped, semicolons",
       "\xEF\xBB\xBFTitle;Genre\r\nRain;Pop\r\n",
       {{"Title", "Genre"}, {"Rain", "Pop"}}},
      {"semicolon wins a tie with comma", "a,b;c\nd,e;f", {{"a,b", "c"}, {"d,e", "f"}}},
      {"tab wins every tie", "a\tb,c;d\n", {{"a", "b,c;d"}}},
      {"no delimiter: tab, one column", "Title\nRain, Pop\n", {{"Title"}, {"Rain, Pop"}}},
      {"quoted delimiters and line breaks",
       "a,b\n\"x,\r\ny\",\"say \"\"hi\"\"\"\n",
       {{"a", "b"}, {"x,\r\ny", "say \"hi\""}}},
      {"quote inside a field is plain", "a,b\nab\"c,d\n", {{"a", "b"}, {"ab\"c", "d"}}},
      {"text after a closing quote joins", "a,b\n\"ab\"cd,e\n", {{"a", "b"}, {"abcd", "e"}}},
      {"blank and empty-quoted lines dropped", "a,b\n\n\"\"\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"no final line end keeps the record", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"a lone CR ends a line", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"an open quote takes the rest", "a,b\n\"1,2\n3", {{"a", "b"}, {"1,2\n3"}}},
      {"a record of two empty fields stays", "a,b\n,\n", {{"a", "b"}, {"", ""}}},
      {"quoted delimiters don't count",
       "Title,\"Artist; feat.\"\nRain,\"A; B\"\n",
       {{"Title", "Artist; feat."}, {"Rain", "A; B"}}},
      {"a quoted tab doesn't count", "a,\"b\tc\"\n", {{"a", "b\tc"}}},
      {"a quoted line break stays in the first record", "\"a\nb\",c\n1,2\n", {{"a\nb", "c"}, {"1", "2"}}},
      {"a first line naming the delimiter is no record and outranks the count",
       "\xEF\xBB\xBFSEP=;\r\na,b,c;d\r\n1,2;3\r\n",
       {{"a,b,c", "d"}, {"1,2", "3"}}},
      {"a named tab", "sep=\t\nTitle,x\tGenre\n", {{"Title,x", "Genre"}}},
      {"sep= with more on its line is a cell", "sep=,a\n1,2\n", {{"sep=", "a"}, {"1", "2"}}},
      {"only a line naming the delimiter", "sep=,", {}},
      {"only a mark", "\xEF\xBB\xBF", {}},
      {"only blank lines", "\r\n\n\r", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.name;
}

// A sheet saved as "Unicode text": UTF-16 behind its byte-order mark, tab-separated, either byte
// order. It reads as the same sheet its UTF-8 twin gives, not as every other character a NUL.
TEST(CsvSheetDecode, Utf16WithAByteOrderMarkIsRead) {
  // The sample needs all three sizes: ASCII, é, which is two bytes in UTF-8 but one UTF-16 unit,
  // and a character above U+FFFF, which takes a surrogate pair.
  const std::string utf8 = "File\tTitle\r\na.wav\tCaf\xC3\xA9 \xF0\x9F\x8E\xB5\r\n";
  // Encodes `utf8` as UTF-16 in the asked byte order, with the matching mark in front; without
  // that mark `decode_sheet` would not take the bytes for UTF-16.
  const auto utf16 = [&](bool big) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    // No step in the loop header: `next_code_point` moves `pos` past the character it returns.
    for (std::size_t pos = 0; pos < utf8.size();) {
      const char32_t c = text::next_code_point(utf8, pos);
      std::vector<char16_t> units;
      // Above U+FFFF the offset from 0x10000 is split into its upper and lower ten bits. U+1F3B5
      // gives the offset 0xF3B5, so 0x3C and 0x3B5, and the pair is D83C DFB5.
      if (c < 0x10000)
        units = {static_cast<char16_t>(c)};
      else
        units = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                 static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
      for (const char16_t u : units) {
        // The unit for é is 0x00E9, written as 00 E9 in big-endian order and E9 00 in
        // little-endian.
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big ? std::string{hi, lo} : std::string{lo, hi};
      }
    }
    return out;
  };
  for (const bool big : {false, true}) {
    EXPECT_EQ(decode_sheet(utf16(big)), utf8) << (big ? "big-endian" : "little-endian");
    EXPECT_EQ(parse(decode_sheet(utf16(big))), parse(utf8));
  }
  // A lone surrogate is a replacement character, and an odd last byte is dropped.
  EXPECT_EQ(decode_sheet(std::string("\xFF\xFE"
                                     "A\0\x00\xD8"
                                     "B\0C",
                                     9)),
            "A\xEF\xBF\xBD"
            "B");
}

// The choice is made for the whole text: one byte that doesn't fit UTF-8, such as E9 before a
// space, turns every byte into a character of its own. Some literals are cut in two because a hex
// escape takes as many hex digits as follow it, so "\x80" and "5" written together would be one
// escape.
TEST(CsvSheetDecode, Utf8StaysAndOtherBytesAreWindows1252) {
  // A valid UTF-8 file is left as it is, é included.
  EXPECT_EQ(decode_sheet("Caf\xC3\xA9 \xE2\x80\x9CNoir\xE2\x80\x9D"),
            "Caf\xC3\xA9 \xE2\x80\x9CNoir\xE2\x80\x9D");
  // An export from a Windows spreadsheet: E9 is é, 93/94 are curly quotes, 96 an en dash, 80 the
  // euro sign, not the C1 control characters a plain Latin-1 reading would put into the tags.
  EXPECT_EQ(decode_sheet("Caf\xE9 \x93Noir\x94 \x96 \x80"
                         "5"),
            "Caf\xC3\xA9 \xE2\x80\x9CNoir\xE2\x80\x9D \xE2\x80\x93 \xE2\x82\xAC"
            "5");
  // Bytes the code page leaves undefined keep their Latin-1 meaning.
  EXPECT_EQ(decode_sheet("\x81\xFF"), "\xC2\x81\xC3\xBF");
  // Looks for the C1 range itself instead of one expected text. The sample must not hold a byte
  // the code page leaves undefined: 81, for instance, does come back as U+0081.
  const std::string decoded = decode_sheet("Title\n\x93Rain\x94 \x96 Live\n");
  for (std::size_t pos = 0; pos < decoded.size();) {
    const char32_t c = text::next_code_point(decoded, pos);
    EXPECT_FALSE(c >= 0x80 && c <= 0x9F) << "control character U+" << std::hex << static_cast<unsigned>(c);
  }
}

// A meaning goes to the first column that claims it, so "Track Title" takes Title and the plain
// "Title" after it is ignored. Genre is a list field and may be claimed twice, which lets "Genre
// 1" and "Genre 2" both feed it.
TEST(CsvSheetAutoMap, HeaderWordsAndRepeats) {
  const std::vector<std::string> headers = {"Track Title", "Title",   "Composer(s)", "Genre 1", "Genre 2",
                                            "File name",   "Version", "Colour",      "CAT #",   "Tempo"};
  const auto cols = auto_map(headers);
  ASSERT_EQ(cols.size(), headers.size());
  // Lined up with `headers` by position, two targets to a line.
  const std::vector<Target> want = {
      {TargetKind::Field, Field::Title},       {TargetKind::Ignore, std::nullopt},
      {TargetKind::Field, Field::Composers},   {TargetKind::Field, Field::Genre},
      {TargetKind::Field, Field::Genre},       {TargetKind::FileName, std::nullopt},
      {TargetKind::Field, Field::VersionType}, {TargetKind::Ignore, std::nullopt},
      {TargetKind::Ignore, std::nullopt},      {TargetKind::Field, Field::Bpm}};
  for (std::size_t i = 0; i < cols.size(); ++i) {
    // The header keeps its own spelling; the simplified form serves the lookup and isn't stored.
    EXPECT_EQ(cols[i].header, headers[i]);
    EXPECT_EQ(cols[i].target, want[i]) << headers[i];
  }
  // Punctuation between the words is dropped like spaces.
  EXPECT_EQ(auto_map(std::vector<std::string>{"Mood-1"}).front().target,
            (Target{TargetKind::Field, Field::Mood}));
}

// The table most import cases share, built anew on each call. Two files have the stem "sun", so
// that name alone can't decide, and the third has no title. Passed straight into `import_csv`, the
// temporary lives until that call has returned, which is long enough because the result holds its
// own strings.
std::vector<TableFile> sheet_files() {
  return {{"album/rain song.wav", {{Field::Title, "Rain"}}, std::nullopt},
          {"sun.wav", {{Field::Title, "Morning"}}, std::nullopt},
          {"other/sun.flac", {}, std::nullopt}};
}

// Each record gets its file from a different test, and the last from none. A record falls through
// to the next test when the earlier one finds no file or more than one.
TEST(CsvSheetImport, MatchesByPathNameAndTitle) {
  const std::string text =
      "Path;File name;Title;Genre 1;Genre 2\n"
      "Album\\Rain Song.wav;;;Rock;Pop, Rock\n"  // path with backslashes, any case
      ";Rain Song.mp3;;;\n"                      // third name test: one file of that stem
      ";sun.aiff;morning;;\n"                    // two files named sun: the title decides
      ";;Nothing here;;\n";
  auto r = import_csv(text, sheet_files(), std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->rows.size(), 4u);
  // The path is given as the table spells it, not as the sheet does.
  EXPECT_EQ(r->rows[0].rel_path, "album/rain song.wav");
  EXPECT_EQ(r->rows[0].matched_by, "path");
  // The two genre columns are joined into one list, "Rock" and "Pop, Rock", and the repeated Rock
  // is dropped. The empty title cell leaves no entry at all, so it can't be mistaken for a title
  // to be cleared.
  EXPECT_EQ(r->rows[0].values, (FieldMap{{Field::Genre, "Rock, Pop"}}));
  EXPECT_EQ(r->rows[1].matched_by, "file name");
  EXPECT_EQ(r->rows[1].rel_path, "album/rain song.wav");
  EXPECT_EQ(r->rows[2].matched_by, "title");
  EXPECT_EQ(r->rows[2].rel_path, "sun.wav");
  // An unmatched record stays in the preview with its values, so it can still be shown.
  EXPECT_EQ(r->rows[3].rel_path, std::nullopt);
  EXPECT_EQ(r->rows[3].matched_by, std::nullopt);
  EXPECT_EQ(r->rows[3].values, (FieldMap{{Field::Title, "Nothing here"}}));
  EXPECT_EQ(r->files_without_row, std::vector<std::string>{"other/sun.flac"});
  EXPECT_EQ(r->notes,
            (std::vector<std::string>{"Rows 1 and 2 are both for album/rain song.wav; the later one wins.",
                                      "1 row didn't match a file in the table."}));
  // The template holds the sheet as it came: `row_files` runs parallel to its rows, and the cells
  // keep their backslashes and capitals although the matching overlooked both.
  EXPECT_EQ(r->sheet_template.headers, r->headers);
  EXPECT_EQ(r->sheet_template.row_files,
            (std::vector<std::optional<std::string>>{"album/rain song.wav", "album/rain song.wav", "sun.wav",
                                                     std::nullopt}));
  EXPECT_EQ(r->sheet_template.rows[0][0], "Album\\Rain Song.wav");
  const auto json_text = json::write(*r);
  ASSERT_TRUE(json_text);
  EXPECT_TRUE(
      json_text->starts_with(R"({"headers":["Path","File name","Title","Genre 1","Genre 2"],"columns":[)"))
      << *json_text;
  // The number counts data records from 1, leaving out the header. A record without a file writes
  // its two match keys as null instead of omitting them.
  EXPECT_NE(json_text->find(R"({"row":4,"relPath":null,"matchedBy":null,"values":{"title":"Nothing here"}})"),
            std::string::npos)
      << *json_text;
}

TEST(CsvSheetImport, NotesAndEdges) {
  // A name shared by two files is no match; the title test then finds nothing either.
  auto twice =
      import_csv("File name\nsun.mp3\nsun.mp3\nx\nsun.wav\nother/SUN.FLAC\n", sheet_files(), std::nullopt);
  // Rows 4 and 5 each reach a different file, so the note on unmatched rows counts the first
  // three.
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->rows[0].rel_path, std::nullopt);
  EXPECT_EQ(twice->rows[3].rel_path, "sun.wav");  // the exact name is one file
  EXPECT_EQ(twice->rows[4].rel_path, "other/sun.flac");
  EXPECT_EQ(twice->notes.back(), "3 rows didn't match a file in the table.");

  // Three records for one file: notes for rows 1 and 2, then 2 and 5.
  auto three = import_csv("Title\nRain\nrain\nx\ny\nRAIN\n", sheet_files(), std::nullopt);
  ASSERT_TRUE(three);
  // A repeat is paired with the record that last claimed the file, so row 5 is set against row 2
  // and not row 1. The unmatched x and y still take up numbers 3 and 4.
  EXPECT_EQ(three->notes,
            (std::vector<std::string>{"Rows 1 and 2 are both for album/rain song.wav; the later one wins.",
                                      "Rows 2 and 5 are both for album/rain song.wav; the later one wins.",
                                      "2 rows didn't match a file in the table."}));

  // No identifying column: the note comes first and nothing matches.
  auto none = import_csv("Genre,Mood\nRock,Calm\n", sheet_files(), std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(
      none->notes.front(),
      "No column names the file, its path or its title, so rows can't be matched to files. Set one column "
      "to File name.");

  // Only a header row.
  auto header_only = import_csv("Title,Genre\r\n", sheet_files(), std::nullopt);
  ASSERT_TRUE(header_only);
  // A header with nothing under it is a valid, if useless, sheet: no error, no rows, and the whole
  // table listed as having no row.
  EXPECT_TRUE(header_only->rows.empty());
  EXPECT_TRUE(header_only->sheet_template.rows.empty());
  EXPECT_EQ(header_only->files_without_row.size(), 3u);

  // The last text has a line, but a record of one empty field is dropped, so it holds no record
  // any more than the others do.
  for (std::string_view empty : {"", "\n\n", "\xEF\xBB\xBF", "\"\"\n"}) {
    auto e = import_csv(empty, sheet_files(), std::nullopt);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().display(), "This CSV is empty.");
  }
}

// One record per sheet, so a failure points at a single matching rule.
TEST(CsvSheetImport, WhichFileEachTestPicks) {
  // A table where paths differ only in case, names repeat in other folders, and titles and names
  // point at the same file or at different ones.
  const std::vector<TableFile> files = {
      {"A/Cue.wav", {{Field::Title, "Storm"}}, std::nullopt},
      {"a/cue.wav", {}, std::nullopt},
      {"B/Theme.wav", {{Field::Title, "theme"}}, std::nullopt},
      {"C/Dawn.wav", {{Field::Title, "Dusk"}}, std::nullopt},
      {"D/Dusk.flac", {}, std::nullopt},
      {"E/Calm.wav", {{Field::Title, "Calm"}}, std::nullopt},
      {"F/Calm.mp3", {}, std::nullopt},
      {"G/Rain.wav", {}, std::nullopt},
      {"H/RAIN.WAV", {}, std::nullopt},
  };
  struct Case {
    const char* sheet;
    std::optional<std::string> file;
    std::optional<std::string> by;
  };
  // A name is tried exactly, then in any case, then by its stem, and a step counts when it finds
  // exactly one file. "CUE.wav" has no exact match, two in any case and two by stem, hence none. A
  // title is compared with both the titles and the stems, and the files found are counted once
  // each: "Theme" meets B/Theme.wav both ways and still matches, "Dawn" reaches C/Dawn.wav by its
  // stem, while "Dusk" is the title of one file and the stem of another.
  const Case cases[] = {
      {"Path\nA\\CUE.WAV\n", "A/Cue.wav", "path"},  // the first of two in any case
      {"Path\na/cue.wav\n", "A/Cue.wav", "path"},
      {"File name\nCue.wav\n", "A/Cue.wav", "file name"},  // exactly one of that exact name
      {"File name\nCUE.wav\n", std::nullopt, std::nullopt},
      {"File name\nRain.wav\n", "G/Rain.wav", "file name"},
      {"File name\nrain.wav\n", std::nullopt, std::nullopt},  // two in any case, two by stem
      {"File name\ntheme.aiff\n", "B/Theme.wav", "file name"},
      {"Title\nSTORM\n", "A/Cue.wav", "title"},
      {"Title\nTheme\n", "B/Theme.wav", "title"},     // title and name of one file count once
      {"Title\nDusk\n", std::nullopt, std::nullopt},  // one file's title, another's name
      {"Title\nDawn\n", "C/Dawn.wav", "title"},
      {"Title\nCalm\n", std::nullopt, std::nullopt},  // a title and a second file's name
      {"Title\nCue\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = import_csv(c.sheet, files, std::nullopt);
    ASSERT_TRUE(r) << c.sheet;
    ASSERT_EQ(r->rows.size(), 1u) << c.sheet;
    EXPECT_EQ(r->rows[0].rel_path, c.file) << c.sheet;
    EXPECT_EQ(r->rows[0].matched_by, c.by) << c.sheet;
  }
}

// Two given columns fit a sheet of two headers and are returned unchanged; one column for two
// headers is put aside whole, and the headers are mapped automatically instead of filling the gap.
TEST(CsvSheetImport, GivenColumnsAreUsedOnlyWhenTheyFitTheHeaders) {
  const std::vector<Column> one = {{"A", {TargetKind::FileName, std::nullopt}}};
  const std::vector<Column> two = {{"A", {TargetKind::Field, Field::Title}},
                                   {"B", {TargetKind::Ignore, std::nullopt}}};
  auto fits = import_csv("A,B\nrain,Rock\n", sheet_files(), two);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->columns, two);
  EXPECT_EQ(fits->rows[0].matched_by, "title");
  auto differs = import_csv("Title,Genre\nrain,Rock\n", sheet_files(), one);
  ASSERT_TRUE(differs);
  EXPECT_EQ(differs->columns, auto_map(std::vector<std::string>{"Title", "Genre"}));
}

TEST(CsvSheetImport, DropsTheFormulaGuardOfAnExport) {
  // What an export guarded comes back as the value it was, and still matches its file.
  const std::vector<TableFile> files = {{"-intro.wav", {}, std::nullopt}};
  auto r = import_csv("File name,Title,Description\n'-intro.wav,'=HYPERLINK(\"x\"),'it's fine\n", files,
                      std::nullopt);
  ASSERT_TRUE(r);
  // The guard has to come off before the matching, or "'-intro.wav" would name no file in the
  // table.
  EXPECT_EQ(r->rows[0].rel_path, "-intro.wav");
  // The apostrophe of "'it's fine" stays, because the letter after it couldn't start a formula.
  EXPECT_EQ(r->rows[0].values,
            (FieldMap{{Field::Title, "=HYPERLINK(\"x\")"}, {Field::Description, "'it's fine"}}));
}

// ---- writing a sheet ----

TEST(CsvSheetText, QuotesOnlyWhatNeedsIt) {
  // Semicolons and tabs are quoted although the cells are joined by commas: the reader counts all
  // three outside quotes to find the delimiter. An empty last cell still gets its comma before it.
  EXPECT_EQ(to_text({{"a", "b,c", "d;e", "say \"hi\"", "x\ny", " lead", "trail ", "tab\there", ""}}),
            "\xEF\xBB\xBF"
            "a,\"b,c\",\"d;e\",\"say \"\"hi\"\"\",\"x\ny\",\" lead\",\"trail \",\"tab\there\",\r\n");
  // A row without cells is still a line of its own.
  EXPECT_EQ(to_text({{}, {}}), "\xEF\xBB\xBF\r\n\r\n");
}

// A sheet Zelv writes reads back as written, whatever its header cells hold: a customer's header
// with semicolons, tabs or a line break used to turn the whole sheet over to another delimiter.
TEST(CsvSheetText, WrittenRowsReadBack) {
  // In the second table an unquoted header would read a;b;c,d, with two semicolons against one
  // comma, and the reader would split the sheet at semicolons.
  const Records tables[] = {
      {{"Title", "Artist; feat."}, {"Rain", "A; B"}},
      {{"a;b;c", "d"}, {"1", "2"}},
      {{"Title", "Notes\tand more"}, {"Rain", "x\ty"}},
      {{"Two\nlines", "Title"}, {"a,b", "c"}},
  };
  // The label takes the second header cell, so each table needs at least two columns; the promise
  // of reading back asks for that as well.
  for (const auto& rows : tables) EXPECT_EQ(parse(to_text(rows)), rows) << rows[0][1];
}

TEST(CsvSheetExport, ProductLayoutAndPlainColumns) {
  const auto m = zelv_mapping();
  EXPECT_EQ(m.name, "Zelv (every field)");
  // 26 is the file name and path at 0 and 1, the 20 fields at 2 to 21, and the four link columns
  // at 22 to 25. The indexes used below rest on this order.
  ASSERT_EQ(m.columns.size(), 26u);
  EXPECT_EQ(m.columns[10].header, "Catalogue number");
  EXPECT_EQ(m.columns[25].header, "Version");
  EXPECT_EQ(m.columns[25].target.kind, TargetKind::VersionOf);
  EXPECT_EQ(
      *json::write(Mapping{"L", {m.columns[0], m.columns[2]}}),
      R"({"name":"L","columns":[{"header":"File name","target":{"kind":"fileName"}},{"header":"Title","target":{"kind":"field","field":"title"}}]})");

  const std::vector<TableFile> files = {{"album/rain song.wav",
                                         {{Field::Title, "Rain"}, {Field::Genre, "Rock, Pop, Jazz"}},
                                         Link{"Main", "Rain", "", ""}}};
  const auto rows = export_rows(files, m.columns, std::nullopt);
  ASSERT_EQ(rows.size(), 2u);
  // The file name is the part of the path after the last slash.
  EXPECT_EQ(rows[1][0], "rain song.wav");
  EXPECT_EQ(rows[1][1], "album/rain song.wav");
  EXPECT_EQ(rows[1][2], "Rain");
  // This layout has a single genre column, so the list goes into it undivided.
  EXPECT_EQ(rows[1][14], "Rock, Pop, Jazz");
  EXPECT_EQ(rows[1][22], "Main");

  const Column ignore{"X", {TargetKind::Ignore, std::nullopt}};
  // Ignored columns take no cell, not even an empty one, yet the header row and the file's row are
  // still written, each as a bare line end.
  EXPECT_EQ(export_csv(files, std::vector<Column>{ignore, ignore}, std::nullopt), "\xEF\xBB\xBF\r\n\r\n");
  // An empty table still gives the header row.
  EXPECT_EQ(export_csv({}, std::vector<Column>{m.columns[2]}, std::nullopt), "\xEF\xBB\xBFTitle\r\n");
}

TEST(CsvSheetExport, ListFieldsSpreadOverTheirColumns) {
  const Column g{"G", {TargetKind::Field, Field::Genre}};
  // Writes one file's genres into `n` genre columns and returns the file's row, which is index 1
  // because the header row comes first.
  const auto cells = [&](std::string genre, std::size_t n) {
    const std::vector<TableFile> files = {{"a.wav", {{Field::Genre, genre}}, std::nullopt}};
    return export_rows(files, std::vector<Column>(n, g), std::nullopt)[1];
  };
  // The last column takes whatever is left, so nothing is lost when there are more entries than
  // columns; spare columns are filled with empty cells, as with four columns below.
  EXPECT_EQ(cells("Rock, Pop, Jazz", 2), (std::vector<std::string>{"Rock", "Pop, Jazz"}));
  EXPECT_EQ(cells("Rock, Pop, Jazz", 3), (std::vector<std::string>{"Rock", "Pop", "Jazz"}));
  EXPECT_EQ(cells("Rock, Pop, Jazz", 4), (std::vector<std::string>{"Rock", "Pop", "Jazz", ""}));
  EXPECT_EQ(cells("Rock", 2), (std::vector<std::string>{"Rock", ""}));
}

TEST(CsvSheetExport, TemplateRowsKeepTheirOwnCells) {
  // The rows are uneven on purpose, with four, six and four cells under five headers. The output
  // is made as wide as the headers: short rows are filled up with empty cells and long ones cut.
  const Template sheet{{"File", "Title", "Notes", "Genre", "Extra"},
                       {{"RAIN.WAV", "old", "keep me", "old genre"},
                        {"gone.wav", "Gone", "=SUM(A1)", "x", "y", "past the headers"},
                        {"rain again", "old2", "", ""}},
                       {"rain.wav", "gone.wav", "rain.wav"}};
  // One column fewer than the headers. "Extra" has no column, so nothing from the table is written
  // there and its own cells stay, just as for the ignored "Notes".
  const std::vector<Column> columns = {{"File", {TargetKind::FileName, std::nullopt}},
                                       {"Title", {TargetKind::Field, Field::Title}},
                                       {"Notes", {TargetKind::Ignore, std::nullopt}},
                                       {"Genre", {TargetKind::Field, Field::Genre}}};
  // "gone.wav" is missing from this table although the template names it, so that row is copied
  // without changes. The second file is one the sheet never named and must end up as an added row.
  const std::vector<TableFile> files = {
      {"rain.wav", {{Field::Title, "Rain"}}, std::nullopt},
      {"new/=cmd.wav", {{Field::Title, "=HYPERLINK(\"http://x\",\"y\")"}}, std::nullopt}};
  const auto rows = export_rows(files, columns, sheet);
  const Records want = {
      {"File", "Title", "Notes", "Genre", "Extra"},
      {"RAIN.WAV", "Rain", "keep me", "", ""},     // its own file-name cell, no genre now
      {"gone.wav", "Gone", "=SUM(A1)", "x", "y"},  // the user's own cells, as they were, cut
      {"rain again", "Rain", "", "", ""},          // a second row for the same file
      {"'=cmd.wav", "'=HYPERLINK(\"http://x\",\"y\")", "", "", ""},  // appended: values guarded
  };
  EXPECT_EQ(rows, want);
  // The text read back by the import gives the values as they were in the table.
  auto back = import_csv(to_text(rows), files, std::nullopt);
  ASSERT_TRUE(back);
  // Index 3 is the added row, after the three from the template. With the guard off, its cell
  // reads "=cmd.wav", which finds the file in its folder by name.
  EXPECT_EQ(back->rows[3].rel_path, "new/=cmd.wav");
  EXPECT_EQ(back->rows[3].values.at(Field::Title), "=HYPERLINK(\"http://x\",\"y\")");
}

// The matches are crossed on purpose: the row showing a.wav belongs to b.wav and the other way
// round. Values follow `row_files`, not the text of the cell, and the path cells stay as they
// were. The second a.wav entry fills no template row, so it gets one of its own at the end, and
// its title isn't lost.
TEST(CsvSheetExport, APathTheTableHoldsTwiceFillsItsRowFromTheFirst) {
  const Template sheet{{"File", "Title"}, {{"a.wav", "old"}, {"b.wav", "old"}}, {"b.wav", "a.wav"}};
  const std::vector<Column> columns = {{"File", {TargetKind::Path, std::nullopt}},
                                       {"Title", {TargetKind::Field, Field::Title}}};
  const std::vector<TableFile> files = {{"a.wav", {{Field::Title, "First"}}, std::nullopt},
                                        {"b.wav", {{Field::Title, "Bee"}}, std::nullopt},
                                        {"a.wav", {{Field::Title, "Second"}}, std::nullopt}};
  const Records want = {{"File", "Title"}, {"a.wav", "Bee"}, {"b.wav", "First"}, {"a.wav", "Second"}};
  EXPECT_EQ(export_rows(files, columns, sheet), want);
}

TEST(CsvSheetExport, ValuesReadBackThroughTheFormulaGuard) {
  // A value that itself starts with the guard's apostrophe keeps it, and one guarded for its
  // leading tab or carriage return loses the guard again on reading.
  const std::vector<Column> columns = {{"Path", {TargetKind::Path, std::nullopt}},
                                       {"Title", {TargetKind::Field, Field::Title}}};
  // Pairs a title with what it must be after one export and import. "'=x" is written as "''=x" and
  // loses one apostrophe on reading, which restores it. "'Til Dawn" is neither guarded nor
  // stripped. Titles starting with a tab or carriage return come back without it, since the reader
  // also trims the cell.
  const struct {
    std::string title;
    std::string back;
  } cases[] = {
      {"=SUM(A1)", "=SUM(A1)"},   {"-5 dB", "-5 dB"}, {"+44", "+44"},
      {"'Til Dawn", "'Til Dawn"}, {"'=x", "'=x"},     {"'-' mix", "'-' mix"},
      {"''=y", "''=y"},           {"\t=1", "=1"},     {"\r@a", "@a"},
  };
  for (const auto& c : cases) {
    const std::vector<TableFile> files = {{"a.wav", {{Field::Title, c.title}}, std::nullopt}};
    // The same files serve both directions, and the path column gives the one row its identity, so
    // the title is free to hold anything.
    auto back = import_csv(export_csv(files, columns, std::nullopt), files, std::nullopt);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->rows.size(), 1u) << c.title;
    EXPECT_EQ(back->rows[0].values.at(Field::Title), c.back) << c.title;
  }
}

}  // namespace
}  // namespace quor_core::metadata::csv
