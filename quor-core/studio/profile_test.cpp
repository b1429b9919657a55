/*
 * Pins down the profile format and the sentences users see. Two golden texts fix the written form,
 * and tables of bad input fix the exact refusals of `parse` and of the branding reader. The file
 * tests go through a temporary directory to check the size limit, the UTF-8 check and saving after
 * tidying. The last two tests compare the lines of `summary` and `problems`, including their
 * order, so a change of wording or order in the code has to be made here too.
 */
#include "quor-core/studio/profile.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::profile {
namespace {

using lexicon::Group;

// Written by hand from the profile's key tables: a profile holding only its marker and name.
constexpr std::string_view kGoldenBare = R"({
  "zelvprofile": 1,
  "name": "North Studio",
  "revision": 1,
  "author": "",
  "notes": "",
  "naming": {
    "numberFiles": true,
    "groupFolders": true,
    "namePrefix": ""
  },
  "build": null,
  "style": {
    "names": {},
    "colours": {}
  },
  "lexicon": [],
  "specs": [],
  "branding": null
})";

// The form that the mixed-up input of the round-trip test must take once written: keys in table
// order, defaults filled in, and "leadVocal" turned into "vocals".
constexpr std::string_view kGoldenFull = R"({
  "zelvprofile": 1,
  "name": "North Studio",
  "revision": 3,
  "author": "Ana",
  "notes": "House rules",
  "naming": {
    "numberFiles": false,
    "groupFolders": true,
    "namePrefix": "NS_"
  },
  "build": {
    "daw": "logic",
    "sampleRate": null,
    "format": "i24",
    "aaf": false
  },
  "style": {
    "names": {
      "drums": "DRM",
      "vocals": "VOX"
    },
    "colours": {}
  },
  "lexicon": [
    {
      "term": "gtr",
      "group": "guitars",
      "instrument": null
    }
  ],
  "specs": [],
  "branding": {
    "name": "North",
    "logo": {
      "mime": "image/png",
      "data": "iVBORw0KGgo=",
      "fileName": ""
    },
    "accent": null,
    "title": "",
    "intro": "",
    "footer": "",
    "contact": "",
    "creditZelv": true
  }
})";

// With just the two required members given, the comparison with the golden text shows that the
// defaults are written out and not left off, and that absent build and branding appear as null.
TEST(StudioProfile, ABareProfileReadsWithEveryDefaultAndWritesAllElevenKeys) {
  auto p = parse(R"({"zelvprofile":1,"name":"North Studio"})");
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->revision, 1u);
  EXPECT_TRUE(p->naming.number_files && p->naming.group_folders);
  EXPECT_FALSE(p->build || p->branding);
  EXPECT_EQ(to_text(*p), kGoldenBare);
}

TEST(StudioProfile, MembersRoundTripInTheirWrittenForms) {
  // The input differs from the golden text on purpose: "namePrefix" comes before "numberFiles",
  // "groupFolders" and "sampleRate" are missing, and branding holds an unknown key "colour" that
  // must be ignored.
  const std::string input =
      R"({"zelvprofile":1,"name":"North Studio","revision":3,"author":"Ana","notes":"House rules",
    "naming":{"namePrefix":"NS_","numberFiles":false},
    "build":{"daw":"logic","format":"i24"},
    "style":{"names":{"leadVocal":"VOX","drums":"DRM"}},
    "lexicon":[{"term":"gtr","group":"guitars","instrument":null}],
    "branding":{"name":"North","logo":{"mime":"image/png","data":"iVBORw0KGgo="},"colour":"x"}})";
  auto p = parse(input);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(to_text(*p), kGoldenFull);
  // The written form must read back and write out unchanged, so saving a profile again doesn't
  // alter its text.
  auto again = parse(kGoldenFull);
  ASSERT_TRUE(again);
  EXPECT_EQ(to_text(*again), kGoldenFull);
  // Of "vocals", "leadVocal" and "backingVocals", the later key in byte order wins: "vocals".
  auto vocals = parse(
      R"({"zelvprofile":1,"name":"A","style":{"names":{"vocals":"V","leadVocal":"L","backingVocals":"B"}}})");
  ASSERT_TRUE(vocals);
  EXPECT_EQ(vocals->style.names.at(Group::Vocals), "V");
}

TEST(StudioProfile, MarkerAndMemberRefusals) {
  struct Case {
    std::string_view text, said;
  };
  // The cases follow the order of the checks in `parse`: the JSON itself, the marker, the newer
  // format, then the members. The case with marker 2 also has a wrong name and build, and must
  // still be refused as newer. The array case shows that a record may also come as a list:
  // "sampleRate" may be absent there, so the length reported is 2, where "format" is missing.
  const Case cases[] = {
      {"{not json", kNotJson},
      {R"([1,"A"])", kNotProfile},
      {R"({"name":"A"})", kNotProfile},
      {R"({"zelvprofile":0,"name":"A"})", kNotProfile},
      {R"({"zelvprofile":1.0,"name":"A"})", kNotProfile},
      {R"({"zelvprofile":-1,"name":"A"})", kNotProfile},
      {R"({"zelvprofile":"1","name":"A"})", kNotProfile},
      {R"({"zelvprofile":2,"name":7,"build":"?"})", kNewer},
      {R"({"zelvprofile":1})", "This studio profile is damaged or incomplete: missing field `name`."},
      {R"({"zelvprofile":1,"name":"A","build":{"format":"i24"}})",
       "This studio profile is damaged or incomplete: missing field `daw`."},
      {R"({"zelvprofile":1,"name":"A","build":["reaper"]})",
       "This studio profile is damaged or incomplete: invalid length 2, expected struct BuildDefaults with 4 "
       "elements."},
      {R"({"zelvprofile":1,"name":"A","build":{"daw":"reaper","format":"i24","sampleRate":4294967296}})",
       "This studio profile is damaged or incomplete: invalid value: integer `4294967296`, expected u32."},
      {R"({"zelvprofile":1,"name":"A","revision":-1})",
       "This studio profile is damaged or incomplete: invalid value: integer `-1`, expected u32."},
      {R"({"zelvprofile":1,"name":"A","naming":null})",
       "This studio profile is damaged or incomplete: invalid type: null, expected struct NamingRules."},
      {R"({"zelvprofile":1,"name":"A","branding":{"title":"x"}})",
       "This studio profile is damaged or incomplete: missing field `name`."},
      {R"({"zelvprofile":1,"name":"A","branding":{"name":"B","title":null}})",
       "This studio profile is damaged or incomplete: invalid type: null, expected a string."},
      {R"({"zelvprofile":1,"name":"A","branding":{"name":"B","logo":{"mime":"image/png"}}})",
       "This studio profile is damaged or incomplete: missing field `data`."},
      {R"({"zelvprofile":1,"name":"A","style":{"names":{"drums":1}}})",
       "This studio profile is damaged or incomplete: invalid type: integer `1`, expected a string."},
      {R"({"zelvprofile":1,"name":"A","lexicon":[{"term":"x"}]})",
       "This studio profile is damaged or incomplete: missing field `group`."},
  };
  // The input is printed with each failure, since the cases share these few lines.
  for (const Case& c : cases) {
    auto p = parse(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().display(), c.said) << c.text;
  }
}

TEST(Branding, ReaderAndWriterCases) {
  // The JSON given here must be valid, because the parsed tree is dereferenced without a check;
  // the cases are about the reader, not the parser.
  auto read = [](std::string_view text) {
    return json::read_value<std::optional<brand::Branding>>(*json::parse_value(text));
  };
  // Keys are matched by exact case, so "Name" is an unknown key and is ignored, not taken as a
  // second name.
  auto only_name = read(R"({"name":"A","Name":"ignored"})");
  ASSERT_TRUE(only_name && *only_name);
  EXPECT_EQ(
      *json::write(**only_name),
      R"({"name":"A","logo":null,"accent":null,"title":"","intro":"","footer":"","contact":"","creditZelv":true})");
  // The list form needs the name alone; the members after it take their defaults and the result
  // equals the object form.
  EXPECT_EQ(*read(R"(["A"])"), *only_name);
  // The star unwraps the result of the read, and what must be false is the optional inside it:
  // null is a successful read of no branding.
  EXPECT_FALSE(*read("null"));
  auto off = read(R"({"name":"A","creditZelv":false,"accent":null})");
  ASSERT_TRUE(off);
  EXPECT_FALSE((*off)->credit_zelv);
  struct Case {
    std::string_view text, error;
  };
  // An object without a name gives "missing field", while an empty list gives a length, because a
  // list has no keys to report. Null is refused for "creditZelv" and "fileName", although "accent"
  // takes it.
  const Case bad[] = {
      {"{}", "missing field `name`"},
      {"[]", "invalid length 0, expected struct Branding with 8 elements"},
      {"7", "invalid type: integer `7`, expected struct Branding"},
      {R"({"name":"A","creditZelv":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"A","logo":["image/png"]})", "invalid length 1, expected struct Logo with 3 elements"},
      {R"({"name":"A","logo":{"mime":"m","data":"d","fileName":null}})",
       "invalid type: null, expected a string"},
      {R"({"name":"A","logo":{"fileName":"f"}})", "missing field `mime`"},
  };
  for (const Case& c : bad) {
    auto b = read(c.text);
    ASSERT_FALSE(b) << c.text;
    // This is the reader's bare message, without the opening words and full stop that `parse` puts
    // around it.
    EXPECT_EQ(b.error().message, c.error);
  }
  // An empty file name is still written, so the key is there in the text.
  EXPECT_EQ(*json::write(brand::Logo{"image/jpeg", "/9j/", ""}),
            R"({"mime":"image/jpeg","data":"/9j/","fileName":""})");
}

TEST(StudioProfileFile, SizeLimitAndSaveThroughTidying) {
  temp_dir::TempDir dir("profile");
  const std::string body = R"({"zelvprofile":1,"name":"A")";
  // Pads the profile with spaces before the closing brace to reach exactly `total` bytes. The body
  // has 27 bytes, so the limit of 4,194,304 takes 4,194,276 spaces and the brace. The stream is a
  // temporary that closes at the end of its statement, so the file is complete before `load` opens
  // it.
  auto sized = [&](std::size_t total) {
    std::ofstream(dir / "p.zelvprofile", std::ios::binary)
        << body << std::string(total - body.size() - 1, ' ') << "}";
    return load(dir / "p.zelvprofile");
  };
  auto exact = sized(kMaxFileBytes);
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(exact->name, "A");
  // One byte more is refused for its size, although the JSON is still valid.
  auto over = sized(kMaxFileBytes + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), kTooBig);
  EXPECT_EQ(load(dir / "missing").error().kind(), quor_core::error::ErrorKind::Io);
  // The byte 0xff can't occur in UTF-8, so this must fail as Io before the parser sees it.
  std::ofstream(dir / "bad.zelvprofile", std::ios::binary) << "{\"zelvprofile\":1,\"name\":\"\xff\"}";
  EXPECT_EQ(load(dir / "bad.zelvprofile").error().kind(), quor_core::error::ErrorKind::Io);

  StudioProfile p;
  p.zelvprofile = 7;
  p.name = "   ";
  // Twelve letters and a space: 13 code points as entered, 12 once tidied.
  p.naming.name_prefix = "abcdefghijkl ";
  p.branding = brand::Branding{};
  p.branding->name = "  ";
  // The problems are those of the profile as entered. The branding with a blank name adds none,
  // and tidying drops it below.
  EXPECT_EQ(p.problems(), (std::vector<std::string>{"The profile needs a name.",
                                                    "The name prefix is longer than 12 characters."}));
  // `save` writes what it is given, so the marker 7 becomes 1 through `tidied`. Without that call
  // the file would be refused as newer when opened.
  ASSERT_TRUE(save(dir / "s.zelvprofile", p.tidied()));
  auto back = load(dir / "s.zelvprofile");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->zelvprofile, 1u);
  EXPECT_EQ(back->name, "");
  EXPECT_EQ(back->naming.name_prefix, "abcdefghijkl");
  EXPECT_FALSE(back->branding);
  // The folder "none" doesn't exist, and saving must fail rather than create it.
  EXPECT_FALSE(save(dir / "none" / "s.zelvprofile", p));

  // What is saved opens again: a profile too big to open is not written at all.
  p.notes = std::string(kMaxFileBytes, 'n');
  auto big = save(dir / "big.zelvprofile", p);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), kTooBigToSave);
  EXPECT_FALSE(std::filesystem::exists(dir / "big.zelvprofile"));
}

TEST(StudioProfileSummary, Lines) {
  StudioProfile p;
  p.name = "North";
  // A default profile still gives its naming line, and nothing else.
  EXPECT_EQ(p.summary(),
            std::vector<std::string>{"Naming: numbered tracks, a folder per group when tidying"});
  // The blanks around the prefix must not show in the summary line.
  p.naming = NamingRules{false, false, " NS_ "};
  p.style.names[Group::Drums] = "Kit";
  p.lexicon = {lexicon::UserTerm{"tabla", Group::Drums, std::nullopt}};
  p.specs.resize(2);
  p.specs[0].name = "TV";
  p.specs[1].name = "Radio";
  p.branding = brand::Branding{};
  p.branding->name = " North ";
  p.branding->logo = brand::Logo{"image/png", "AA==", "a.png"};
  // Logic has its flag off and must still mention the AAF, Pro Tools has it on and must not, and
  // the two cases with Other follow the flag. The rates cover a whole number of kHz, a fraction
  // and none.
  struct Case {
    BuildDefaults build;
    std::string line;
  } cases[] = {
      {{build::Daw::Logic, 44100, build::PcmFormat::i24, false},
       "Bounces for Logic Pro at 44.1 kHz, 24-bit, with an AAF"},
      {{build::Daw::ProTools, 48000, build::PcmFormat::i16, true}, "Bounces for Pro Tools at 48 kHz, 16-bit"},
      {{build::Daw::Other, std::nullopt, build::PcmFormat::f32, true},
       "Bounces for another DAW at the files' own rate, 32-bit float, with an AAF"},
      {{build::Daw::Other, 88200, build::PcmFormat::f32, false},
       "Bounces for another DAW at 88.2 kHz, 32-bit float"},
  };
  for (const auto& c : cases) {
    p.build = c.build;
    // The whole list is compared each time, so the cases also show that changing the build touches
    // just the second line.
    EXPECT_EQ(p.summary(),
              (std::vector<std::string>{"Naming: unnumbered tracks, names start \"NS_\"", c.line,
                                        "Groups: 1 renamed, 0 recoloured", "1 naming term",
                                        "Delivery specs: TV, Radio", "Report branding: North, with a logo"}));
  }
}

TEST(StudioProfileProblems, NamingTermsAndSpecs) {
  StudioProfile p;
  p.name = "North";
  // The first three are one term once trimmed and lower-cased. The first passes, the next two are
  // reported in their own spelling, and the last is blank.
  p.lexicon = {{"Sub", Group::Bass, std::nullopt},
               {" sub ", Group::Bass, std::nullopt},
               {"SUB", Group::Bass, std::nullopt},
               {"   ", Group::Bass, std::nullopt}};
  p.specs.resize(1);  // a spec without a name has problems of its own
  const auto problems = p.problems();
  // The checks below index the first entry and step back three from the end, so a shorter list
  // must stop the test here.
  ASSERT_GE(problems.size(), 4u);
  EXPECT_TRUE(problems[0].starts_with("Spec \"\": ")) << problems[0];
  // Counting from the end keeps the test independent of how many problems the unnamed spec has.
  EXPECT_EQ(std::vector<std::string>(problems.end() - 3, problems.end()),
            (std::vector<std::string>{"The naming term \"sub\" is there twice.",
                                      "The naming term \"SUB\" is there twice.", "A naming term is blank."}));
}

}  // namespace
}  // namespace quor_core::profile
