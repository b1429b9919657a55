// Tagged variants, flattened records, hex byte lists, hooks, command arguments, round trips through
// every source and writer, and float texts checked against Python and numpy.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/args.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::json {
namespace {

// The values double as indices into the word table in json_enum, so the two lists must keep the
// same order.
enum class Tag : std::uint8_t { Title, Artist, Album };
// The alias lets "name" read as index 0, while writing still gives "title". The index_in_content
// switch lets a Tag be given as a number when it is read from buffered content, which the Hooks
// test checks with 2 for "album".
const Enum& json_enum(const Tag*) {
  static const Enum e = Enum("Tag", {"title", "artist", "album"}).alias("name", 0).index_in_content();
  return e;
}

// The suffix is optional, so a text without that key reads as nullopt, and nullopt is written as
// null.
struct ToFile {
  std::string path;
  std::optional<std::string> suffix;
};
struct ToFolder {
  std::string folder;
  bool keep = false;
};
// It carries no data and has no table of its own, so its written form is just the tag object, and
// further keys beside the tag are ignored on reading.
struct Stay {};
using Target = std::variant<ToFile, ToFolder, Stay>;

const Table& json_table(const ToFile*) {
  static const Record<ToFile> t =
      record<ToFile>("ToFile").field<&ToFile::path>("path").field<&ToFile::suffix>("suffix");
  return t;
}
// The defaulted mark applies to the field named just before it: a missing "keep" is accepted,
// while "folder" stays required.
const Table& json_table(const ToFolder*) {
  static const Record<ToFolder> t = record<ToFolder>("ToFolder")
                                        .field<&ToFolder::folder>("folder")
                                        .field<&ToFolder::keep>("keep")
                                        .defaulted();
  return t;
}
// The order of the variants here is the order in which an unknown tag's error lists them. Each
// word is tied to a C++ type, so the text depends on the words and not on the positions in Target.
const Tagged& json_tagged(const Target*) {
  static const auto t = tagged<Target>("Target", "kind")
                            .variant<ToFile>("file")
                            .variant<ToFolder>("folder")
                            .variant<Stay>("stay");
  return t;
}

// A column target: the tag alone, or the tag with a field under "field".
struct Skip {};
// Unlike Skip it has no table, so the tests cover an empty alternative in both styles.
struct Keep {};
using Column = std::variant<Skip, Tag, Keep>;
// The word "field" serves twice: it is the key that holds the content and also the tag of the Tag
// alternative. Column(Tag::Artist) is therefore written as {"kind":"field","field":"artist"}.
const Tagged& json_tagged(const Column*) {
  static const auto t = tagged<Column>("Column", "kind")
                            .adjacent("field")
                            .variant<Skip>("skip")
                            .variant<Tag>("field")
                            .variant<Keep>("keep");
  return t;
}
// This is a record without fields. Reading {"kind":"skip","field":"nonsense"} succeeds because
// nothing looks into the content.
const Table& json_table(const Skip*) {
  static const Record<Skip> t = record<Skip>("Skip");
  return t;
}

struct Entry {
  std::string path;
  std::uint32_t rating = 0;
};
// Used on its own or flattened into Favourite, this one table decides the keys, so "path" is
// required in both places and "rating" may be left out.
const Table& json_table(const Entry*) {
  static const Record<Entry> t =
      record<Entry>("Entry").field<&Entry::path>("path").field<&Entry::rating>("rating").defaulted();
  return t;
}

// A favourite: its own keys beside the flattened entry's.
struct Favourite {
  std::string note;
  Entry entry;
  std::vector<Target> targets;
};
// The flatten mark belongs to the entry field, whose keys are written at its place between "note"
// and "targets". The key "entry" itself does not show up in the text.
const Table& json_table(const Favourite*) {
  static const Record<Favourite> t = record<Favourite>("Favourite")
                                         .field<&Favourite::note>("note")
                                         .field<&Favourite::entry>("entry")
                                         .flatten()
                                         .field<&Favourite::targets>("targets")
                                         .defaulted();
  return t;
}

// Hex bytes, an enum-keyed map and a post-read check that differs from plain required fields.
struct Features {
  std::vector<std::uint8_t> onsets;
  std::map<Tag, std::string> tags;
  std::optional<std::string> rule;
  std::optional<std::string> subject;
};
// Both rule and subject are optional, so a plain table would take their absence as null. The check
// turns a missing key into an error, and an empty string from it means the record is accepted. It
// goes by presence and not by value: "subject":null passes. The array form is exempt from it.
const Table& json_table(const Features*) {
  static const Record<Features> t =
      record<Features>("Features")
          .field<&Features::onsets>("onsets")
          .with<HexBytes>()
          .field<&Features::tags>("tags")
          .defaulted()
          .field<&Features::rule>("rule")
          .field<&Features::subject>("subject")
          .check([](Features&, const Presence& p) {
            return p.array_form() ? std::string() : first_missing(p, {"subject", "rule"});
          });
  return t;
}

// Folds both outcomes into one string: the error text on failure, otherwise the record written
// compactly again. One EXPECT_EQ can then check a refusal or a successful read, with fields that
// were filled in or dropped showing up in the rewritten text.
template <class T>
std::string text_of(const Expected<T>& r) {
  if (!r) return r.error().text();
  return *write(*r);
}

// With the tag last, the reader has met the other fields before it knows which type they belong
// to. Both orders must give the same record, written with the tag first.
TEST(Tagged, TheTagMayStandAnywhere) {
  for (const std::string_view text :
       {R"({"kind":"folder","folder":"/o","keep":true})", R"({"folder":"/o","keep":true,"kind":"folder"})"}) {
    EXPECT_EQ(text_of(read_text<Target>(text)), R"({"kind":"folder","folder":"/o","keep":true})") << text;
    EXPECT_EQ(text_of(read_value<Target>(*parse_value(text))),
              R"({"kind":"folder","folder":"/o","keep":true})");
  }
  // The unknown key holds an array, so skipping it has to step over a nested value as well.
  EXPECT_EQ(text_of(read_text<Target>(R"({"kind":"stay","anything":[1]})")), R"({"kind":"stay"})");
  EXPECT_EQ(*write(Target(ToFile{"/a", std::nullopt}), Layout::PrettySorted),
            "{\n  \"kind\": \"file\",\n  \"path\": \"/a\",\n  \"suffix\": null\n}");
}

// Columns count the bytes consumed so far. The errors for a missing, unknown or repeated key come
// at the closing brace: {"folder":"/o"} is 15 bytes long and is refused at column 15. Even the
// doubled "path" is reported at column 37, the end of its object, and not at the second key.
TEST(Tagged, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"folder":"/o"})", "missing field `kind` at line 1 column 15"},
      {R"({"kind":"disk"})",
       "unknown variant `disk`, expected one of `file`, `folder`, `stay` at line 1 column 15"},
      {R"({"kind":"file"})", "missing field `path` at line 1 column 15"},
      {R"({"kind":3,"path":"x"})",
       "invalid type: integer `3`, expected variant identifier at line 1 column 21"},
      {R"("file")",
       R"(invalid type: string "file", expected internally tagged enum Target at line 1 column 6)"},
      {R"({"kind":"file","path":"a","path":"b"})", "duplicate field `path` at line 1 column 37"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(read_text<Target>(c.text)), c.error) << c.text;
  // From a parsed value the repeated key has already gone.
  EXPECT_EQ(text_of(read_value<Target>(*parse_value(R"({"kind":"file","path":"a","path":"b"})"))),
            R"({"kind":"file","path":"b","suffix":null})");
}

// Sorted layout puts "field" before "kind", so a sorted text offers the content ahead of the tag
// and the reader has to cope with that order too.
TEST(Tagged, AdjacentForm) {
  EXPECT_EQ(*write(Column(Tag::Artist)), R"({"kind":"field","field":"artist"})");
  EXPECT_EQ(*write(Column(Keep{})), R"({"kind":"keep"})");
  EXPECT_EQ(*write(Column(Tag::Album), Layout::PrettySorted),
            "{\n  \"field\": \"album\",\n  \"kind\": \"field\"\n}");
  // An enumeration word may also be given as an object with the word as its key and null as its
  // value.
  EXPECT_EQ(text_of(read_text<Column>(R"({"field":{"title":null},"kind":"field"})")),
            R"({"kind":"field","field":"title"})");
  EXPECT_EQ(text_of(read_text<Column>(R"({"kind":"skip","field":"nonsense"})")), R"({"kind":"skip"})");
  // The Tag alternative needs its content, so the tag alone is refused here, while it is enough
  // for Skip and Keep.
  EXPECT_EQ(text_of(read_text<Column>(R"({"kind":"field"})")), "missing field `field` at line 1 column 16");
  // Errors from a parsed value carry no line or column, since the tree does not record where its
  // parts stood.
  EXPECT_EQ(text_of(read_value<Column>(*parse_value(R"({"kind":"field","field":"genre"})"))),
            "unknown variant `genre`, expected one of `title`, `artist`, `album`");
  EXPECT_EQ(text_of(read_value<Column>(*parse_value("[]"))),
            "invalid type: sequence, expected adjacently tagged enum Column");
}

// The input mixes the keys of both records and adds an unknown one, which is dropped. The
// rewritten text follows the table order, with the default empty "targets" filled in.
TEST(Flatten, KeysStandBesideTheEnclosingRecord) {
  const std::string_view text = R"({"path":"/k.wav","note":"good","extra":1,"rating":4})";
  Favourite expected{"good", {"/k.wav", 4}, {}};
  const std::string written = R"({"note":"good","path":"/k.wav","rating":4,"targets":[]})";
  EXPECT_EQ(*write(expected), written);
  EXPECT_EQ(text_of(read_text<Favourite>(text)), written);
  EXPECT_EQ(text_of(read_value<Favourite>(*parse_value(text))), written);
  EXPECT_EQ(text_of(read_text<Favourite>(R"({"note":"x"})")), "missing field `path` at line 1 column 12");
  // A record with a flattened part has no array form. The opening bracket is only peeked at when
  // this fails, so nothing has been consumed and the column is 0.
  EXPECT_EQ(text_of(read_text<Favourite>(R"(["x","/p"])")),
            "invalid type: sequence, expected struct Favourite at line 1 column 0");
  EXPECT_EQ(text_of(read_text<Favourite>(R"({"note":"x","path":"/a","path":"/b"})")),
            "duplicate field `path` at line 1 column 36");
  EXPECT_EQ(*write(expected, Layout::PrettySorted),
            "{\n  \"note\": \"good\",\n  \"path\": \"/k.wav\",\n  \"rating\": 4,\n  \"targets\": []\n}");
}

// Digits are taken two at a time, a pair with a non-hex character is dropped whole, and an odd
// last digit is ignored. Reading therefore does not fail on bad digits, but a value that is not a
// string is still refused.
TEST(HexBytes, WrittenLowerCaseAndReadForgivingly) {
  EXPECT_EQ(hex_from_bytes({0x00, 0xab, 0x0f}), "00ab0f");
  EXPECT_EQ(hex_from_bytes({}), "");
  // In "zz0a" the pair "zz" goes and 0x0a stays. The two bytes of the accented letter form one bad
  // pair, so "cd" after it keeps its alignment. That literal is split in two because a hex escape
  // would otherwise swallow the following "cd" as further digits.
  struct Case {
    std::string_view text;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"0A1", {0x0a}},
      {"zz0a", {0x0a}},
      {"ABcd", {0xab, 0xcd}},
      {"abc", {0xab}},
      {"ab\xC3\xA9"
       "cd",
       {0xab, 0xcd}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(bytes_from_hex(c.text), c.bytes) << c.text;
  // The pairs are 0A, zz, 0b and a lone 1, which leaves 0a and 0b. Writing follows the table
  // order, so "rule" comes before "subject" although the input had them the other way round.
  EXPECT_EQ(text_of(read_text<Features>(R"({"onsets":"0Azz0b1","subject":"s","rule":"r"})")),
            R"({"onsets":"0a0b","tags":{},"rule":"r","subject":"s"})");
  // The column is 12, just after the number, because a scalar of the wrong type is read whole
  // before it is named in the error.
  EXPECT_EQ(text_of(read_text<Features>(R"({"onsets":12})")),
            "invalid type: integer `12`, expected a string at line 1 column 12");
}

TEST(Hooks, PostReadCheckAndEnumKeys) {
  // The check names "subject" before "rule", unlike their order in the table.
  EXPECT_EQ(text_of(read_text<Features>(R"({"onsets":""})")), "missing field `subject` at line 1 column 13");
  // A null subject counts as present, so the check moves on to the next name and reports "rule".
  EXPECT_EQ(text_of(read_value<Features>(*parse_value(R"({"onsets":"","subject":null})"))),
            "missing field `rule`");
  // Enum-keyed maps are written in declaration order; an alias reads as its word.
  EXPECT_EQ(
      text_of(read_text<Features>(R"({"onsets":"","tags":{"album":"a","name":"t"},"subject":"","rule":""})")),
      R"({"onsets":"","tags":{"title":"t","album":"a"},"rule":"","subject":""})");
  // The map itself holds Title before Album, by enum value. Sorted layout orders the written words
  // instead, so "album" comes first.
  Features sorted{{}, {{Tag::Title, "t"}, {Tag::Album, "a"}}, std::nullopt, std::nullopt};
  EXPECT_EQ(*write(sorted, Layout::PrettySorted),
            "{\n  \"onsets\": \"\",\n  \"rule\": null,\n  \"subject\": null,\n  \"tags\": {\n"
            "    \"album\": \"a\",\n    \"title\": \"t\"\n  }\n}");
  // From buffered content an enumeration may be given by its index.
  EXPECT_EQ(text_of(read_content<Tag>(*parse_content("2"))), R"("album")");
  EXPECT_EQ(text_of(read_content<Tag>(*parse_content("3"))),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // An index is accepted from buffered content but not from a parsed value, so the same 2 that
  // gave "album" above is refused here.
  EXPECT_EQ(text_of(read_value<Tag>(*parse_value("2"))), "invalid type: integer `2`, expected string or map");
}

// Errors name the argument and the command and then give the cause, which is either the absent key
// or the reader's own description.
TEST(CommandArgs, MissingAndUnreadableArguments) {
  const Value args = *parse_value(R"({"root":"/d","limit":"ten","gap":null,"fav":{"note":"n"}})");
  EXPECT_EQ(*arg<std::string>(args, "delivery_check", "root"), "/d");
  EXPECT_EQ(
      arg<std::string>(args, "delivery_check", "spec").error().display(),
      "invalid args `spec` for command `delivery_check`: command delivery_check missing required key spec");
  EXPECT_EQ(arg<std::uint32_t>(args, "delivery_check", "limit").error().display(),
            R"(invalid args `limit` for command `delivery_check`: invalid type: string "ten", expected u32)");
  // The flattened entry's missing "path" is reported under the argument's name "fav", since the
  // cause is worded by the record reader.
  EXPECT_EQ(arg<Favourite>(args, "fav_add", "fav").error().display(),
            "invalid args `fav` for command `fav_add`: missing field `path`");
  // The star unwraps the Expected, so what is tested is the optional inside it. A null and an
  // absent key both succeed with nothing in it. The last line has no star: the text "ten" is not a
  // double, so there the Expected itself holds the error.
  EXPECT_FALSE(*optional_arg<double>(args, "c", "gap"));
  EXPECT_FALSE(*optional_arg<double>(args, "c", "nothing"));
  EXPECT_FALSE(optional_arg<double>(args, "c", "limit"));
}

// Each text is read back through the direct reader, a parsed value and buffered content, and the
// result is compared in compact form with the original. That makes key order and white space
// irrelevant, while a lost or altered field still shows.
TEST(RoundTrip, EveryWriterAndSourceGiveTheSameRecord) {
  Favourite fav;
  // An accented letter, a tab and quotes make the writer escape and the reader decode.
  fav.note = "n\u00e9\t\"q\"";
  fav.entry.path = "/a/\u00e9.wav";
  fav.entry.rating = 7;
  fav.targets.emplace_back(ToFile{"/x", ".bak"});
  fav.targets.emplace_back(ToFolder{"/y", true});
  fav.targets.emplace_back(Stay{});
  // The bytes 0, 1 and 254 show that leading zeros are kept: they become "0001fe".
  Features feat{{0, 1, 254}, {{Tag::Album, "A"}, {Tag::Title, "T"}}, "r", "s"};
  const std::string fav_compact = *write(fav);
  const std::string feat_compact = *write(feat);
  for (const Layout layout : {Layout::Compact, Layout::Pretty, Layout::PrettySorted}) {
    const std::string fav_text = *write(fav, layout);
    const std::string feat_text = *write(feat, layout);
    EXPECT_EQ(text_of(read_text<Favourite>(fav_text)), fav_compact);
    EXPECT_EQ(text_of(read_value<Favourite>(*parse_value(fav_text))), fav_compact);
    EXPECT_EQ(text_of(read_content<Favourite>(*parse_content(fav_text))), fav_compact);
    EXPECT_EQ(text_of(read_text<Features>(feat_text)), feat_compact);
    EXPECT_EQ(text_of(read_value<Features>(*to_value(feat))), feat_compact);
    EXPECT_EQ(text_of(read_content<Features>(*parse_content(feat_text))), feat_compact);
  }
  // A parsed value written out lists its keys by bytes.
  EXPECT_EQ(write_value(*to_value(feat)),
            R"({"onsets":"0001fe","rule":"r","subject":"s","tags":{"album":"A","title":"T"}})");
}

// Damaged text never breaks a reader: each either reads or gives one of the fixed descriptions,
// and what reads writes back to text that reads the same.
TEST(Damage, MutatedTextGivesOnlyKnownDescriptions) {
  // There are three seeds, the first two lines being one joined literal, and the loop below picks
  // one by round % 3. They have the forms of a Favourite, a Features and a free array with awkward
  // numbers, empty containers and a surrogate pair.
  const std::string seeds[] = {
      R"({"note":"n\u00e9","path":"/a","rating":3,"targets":[{"kind":"file","path":"/x","suffix":null},)"
      R"({"kind":"folder","folder":"/y","keep":true},{"kind":"stay"}]})",
      R"({"onsets":"00ff","tags":{"title":"t","album":"a"},"rule":"r","subject":"s"})",
      R"([["a",1.5e-7,-0,18446744073709551616,true,null,{"k":[[],{}]}],"\ud83d\ude00\t"])",
  };
  // These are beginnings of messages, compared by prefix, because the rest may quote names or
  // values from the damaged text. A new kind of error message has to be added here or this test
  // will report it.
  const std::string_view known[] = {
      "EOF while parsing",        "expected `",
      "expected ident",           "expected value",
      "invalid escape",           "invalid number",
      "number out of range",      "invalid unicode code point",
      "control character",        "key must be a string",
      "lone leading surrogate",   "trailing comma",
      "trailing characters",      "unexpected end of hex escape",
      "recursion limit exceeded", "invalid type: ",
      "invalid value: ",          "missing field `",
      "duplicate field `",        "invalid length ",
      "unknown variant `",
  };
  auto is_known = [&](const std::string& message) {
    for (const std::string_view k : known)
      if (message.starts_with(k)) return true;
    return false;
  };
  // The seed is fixed and the engine's output is set by the standard, so a failing round comes up
  // again on the next run.
  std::mt19937 rng(5);
  // Mostly characters that matter to the grammar, plus a control character and bytes above 0x7f.
  // Bytes are picked one at a time, so half of a two-byte character can land alone and make
  // invalid UTF-8.
  const char bytes[] = "{}[],:\"\\ue0-+.9nulltrfas \x01\x7f\xc3\xa9\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[static_cast<std::size_t>(round) % 3];
    // Each round applies one to three edits, all drawn from the one generator.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
      // The position may equal the size, which for an insertion means appending. Erasing and
      // overwriting have no byte there, hence their checks, and such an edit does nothing.
      const std::size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, 1, bytes[rng() % (sizeof bytes - 1)]); break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = bytes[rng() % (sizeof bytes - 1)];
      }
    }
    auto value = parse_value(text);
    if (value) {
      auto again = parse_value(write_value(*value));
      // An assertion is needed here, since the next line dereferences the result.
      ASSERT_TRUE(again) << text;
      EXPECT_EQ(*again, *value) << text;
    } else {
      EXPECT_TRUE(is_known(value.error().message)) << value.error().message;
      // Text errors count lines from 1. A line of 0 would mean an error without a position.
      EXPECT_GE(value.error().line, 1u);
    }
    // Most damaged texts do not fit the record, and that is fine: what matters is that a refusal
    // uses a known description.
    auto fav = read_text<Favourite>(text);
    if (!fav) {
      EXPECT_TRUE(is_known(fav.error().message)) << fav.error().message;
    }
    auto feat = read_text<Features>(text);
    if (!feat) {
      EXPECT_TRUE(is_known(feat.error().message)) << feat.error().message;
    }
    if (value) {
      // The tree has passed the syntax check and lost its repeated keys, so failures here come
      // from the record's shape.
      auto from_tree = read_value<Favourite>(*value);
      if (!from_tree) {
        EXPECT_TRUE(is_known(from_tree.error().message)) << from_tree.error().message;
      }
    }
  }
}

// (sign, significant digits, exponent of the first digit) of a number's text in any notation.
std::string digits_of(std::string s) {
  // Both "-0.00125" and "-1.25e-3" become "-125e-3". For the first, the digits are 000125 with one
  // before the point; dropping three zeros takes int_len from 1 to -2, and -2 - 1 gives the
  // exponent -3. Zero has no significant digit, so its result would depend on the notation.
  std::string sign;
  if (!s.empty() && s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  int exp = 0;
  // The exponent is cut off before the digits are looked at. std::stoi takes a leading plus, so
  // "e+10" needs no special handling.
  if (const auto e = s.find_first_of("eE"); e != std::string::npos) {
    exp = std::stoi(s.substr(e + 1));
    s.resize(e);
  }
  const auto point = s.find('.');
  std::string digits = s;
  // Without a point all characters are integer digits. A point at the very end, as in "1.e+10", is
  // fine as well, because the part after it is then empty.
  int int_len = static_cast<int>(s.size());
  if (point != std::string::npos) {
    digits = s.substr(0, point) + s.substr(point + 1);
    int_len = static_cast<int>(point);
  }
  // Each leading zero removed moves the first digit one place to the right, so int_len drops with
  // it. Trailing zeros do not move the first digit and leave it alone: "1500" becomes "15e3".
  while (!digits.empty() && digits[0] == '0') {
    digits.erase(0, 1);
    --int_len;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return sign + digits + "e" + std::to_string(int_len - 1 + exp);
}

// The notations differ between the writers, so texts are compared by sign, digits and exponent
// through digits_of. Too many or wrong digits then count as a mismatch, while 100 against 1e+02
// does not.
TEST(FloatTexts, ShortestDigitsAgreeWithPythonAndNumpy) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED(tools::have_python_modules({"numpy"}), "python3 with numpy");
  std::mt19937_64 rng(20261216);
  std::vector<double> doubles;
  std::vector<float> floats;
  // Random bit patterns spread over the whole exponent range, subnormal numbers included.
  // Infinities, NaN and zero are left out.
  for (int i = 0; i < 3000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d) && d != 0) doubles.push_back(d);
    std::uint32_t fbits = static_cast<std::uint32_t>(rng());
    float f;
    std::memcpy(&f, &fbits, sizeof f);
    if (std::isfinite(f) && f != 0) floats.push_back(f);
    // Ordinary magnitudes too, where plain notation is used.
    const double u =
        std::ldexp(static_cast<double>(rng() >> 11), -53) * std::pow(10.0, static_cast<int>(rng() % 30) - 10);
    // The factor from rng() >> 11 has 53 bits and lies in [0, 1), and the power runs from 1e-10 to
    // 1e19.
    doubles.push_back(u);
    floats.push_back(static_cast<float>(u));
  }
  const temp_dir::TempDir dir("json-floats");
  {
    // The stream is a temporary, so it is closed at the end of the statement and the file is
    // complete before Python opens it. The bytes are written as they lie in memory and read as
    // little-endian, so the host must be little-endian too.
    std::ofstream(dir / "d.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(doubles.data()),
               static_cast<std::streamsize>(doubles.size() * 8));
    std::ofstream(dir / "f.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(floats.data()), static_cast<std::streamsize>(floats.size() * 4));
    // Doubles are printed with repr. Floats go through numpy instead, because turning one into a
    // Python float would print the digits needed for a double. The "--" line separates the two
    // lists.
    std::ofstream(dir / "p.py") << "import sys, numpy as np\n"
                                   "d = np.fromfile(sys.argv[1] + '/d.bin', dtype='<f8')\n"
                                   "f = np.fromfile(sys.argv[1] + '/f.bin', dtype='<f4')\n"
                                   "for x in d: print(repr(float(x)))\n"
                                   "print('--')\n"
                                   "for x in f: print(np.format_float_scientific(x, unique=True))\n";
  }
  const tools::Ran reference = tools::run("python3", {(dir / "p.py").native(), dir.path().native()});
  ASSERT_TRUE(reference.ok());
  std::vector<std::string> lines;
  std::istringstream printed(reference.out);
  for (std::string line; std::getline(printed, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // The loops below index into lines, so a short or long output has to stop the test here. The
  // extra one is the separator line.
  ASSERT_EQ(lines.size(), doubles.size() + floats.size() + 1);
  int mismatches = 0;
  for (std::size_t i = 0; i < doubles.size(); ++i) {
    std::string ours;
    append_f64(ours, doubles[i]);
    // The count goes up for each mismatch because it is increased before the comparison, but only
    // the first nine are printed. The second loop goes on with the same count, so the limit covers
    // both.
    if (digits_of(ours) != digits_of(lines[i]) && ++mismatches < 10)
      ADD_FAILURE() << ours << " vs " << lines[i];
  }
  for (std::size_t i = 0; i < floats.size(); ++i) {
    std::string ours;
    append_f32(ours, floats[i]);
    // The floats start after all doubles and the separator.
    const std::string& theirs = lines[doubles.size() + 1 + i];
    if (digits_of(ours) != digits_of(theirs) && ++mismatches < 10) ADD_FAILURE() << ours << " vs " << theirs;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace quor_core::json
