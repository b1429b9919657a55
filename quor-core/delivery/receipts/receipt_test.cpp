// Check receipts: the written file byte for byte, the loader's probe and its sentences, the
// members' forms, and the cap on a receipt read from someone else's folder.
#include "quor-core/delivery/receipts/receipt.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "quor-core/delivery/spec/spec_file.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::delivery::receipt {
namespace {

// These digits also stand inside the golden texts below, so a change here has to be made there as
// well.
constexpr std::string_view kSongSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr std::string_view kSpecSha = "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";

// A bare receipt: no identifier, nothing left out, no fixes and no cutdowns.
constexpr std::string_view kGoldenBare = R"json({
  "zelvcheck": 1,
  "zelvVersion": "0.1.0",
  "checked": "2026-03-01 14:05",
  "delivery": "Album",
  "passed": true,
  "verdict": "Passed: ready to deliver.",
  "specName": "A",
  "specRevision": 1,
  "specOrigin": "Not stated",
  "specSha256": "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae",
  "spec": {
    "zelvspec": 1,
    "name": "A",
    "revision": 1,
    "author": "",
    "notes": "",
    "audio": {
      "sampleRates": [],
      "bitDepths": [],
      "formats": [],
      "channels": []
    },
    "naming": null,
    "versions": [],
    "requireStems": false,
    "loudness": null,
    "truePeak": null,
    "maxLengthVarianceSecs": null,
    "nullTest": null
  },
  "files": [
    {
      "path": "Song.wav",
      "bytes": 1024,
      "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
    }
  ],
  "counts": {
    "pass": 3,
    "fail": 0,
    "warn": 0,
    "notChecked": 0,
    "failWarningOnly": 0
  },
  "results": [],
  "notes": [],
  "leftOut": [],
  "trust": ""
})json";

// Every member present: an identifier, a result, a fix record and one cutdown.
constexpr std::string_view kGoldenFull = R"json({
  "zelvcheck": 1,
  "zelvVersion": "0.1.0",
  "checked": "2026-03-01 14:05",
  "delivery": "Album",
  "passed": false,
  "verdict": "Needs work: 1 must-pass rule failed.",
  "specName": "A",
  "specRevision": 1,
  "specId": "lib-1",
  "specOrigin": "From the library's delivery notes",
  "specSha256": "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae",
  "spec": {
    "zelvspec": 1,
    "name": "A",
    "revision": 1,
    "author": "",
    "notes": "",
    "audio": {
      "sampleRates": [],
      "bitDepths": [],
      "formats": [],
      "channels": []
    },
    "naming": null,
    "versions": [],
    "requireStems": false,
    "loudness": null,
    "truePeak": null,
    "maxLengthVarianceSecs": null,
    "nullTest": null
  },
  "files": [],
  "counts": {
    "pass": 0,
    "fail": 1,
    "warn": 0,
    "notChecked": 0,
    "failWarningOnly": 0
  },
  "results": [
    {
      "rule": "truePeak",
      "outcome": "fail",
      "subject": "Song.wav",
      "track": null,
      "expected": "at most -1.0 dBTP",
      "found": "+0.4 dBTP",
      "evidence": "true peak over the file",
      "measured": true,
      "severity": "mustPass",
      "fix": "Lower the level.",
      "spans": []
    }
  ],
  "notes": [
    "One stem is in no track."
  ],
  "leftOut": [
    "Video files"
  ],
  "trust": "Checked on this computer.",
  "fixed": {
    "from": "Album",
    "changes": [
      "Converted to 24-bit."
    ],
    "leftToYou": [],
    "coming": []
  },
  "cutdowns": [
    {
      "length": 30.0,
      "files": [
        "Song 30.wav"
      ],
      "bars": "1-8, 49-56",
      "times": [
        [
          0.0,
          15.5
        ],
        [
          90.25,
          105.0
        ]
      ],
      "kind": "edit",
      "joins": 1,
      "joinsOk": true,
      "fixes": [],
      "finalHitIntact": true,
      "heard": [
        1
      ]
    }
  ]
})json";

// The values behind kGoldenBare. The format number isn't set: the 1 in the text is the default of
// Receipt.
Receipt bare() {
  Receipt r;
  r.zelv_version = "0.1.0";
  r.checked = "2026-03-01 14:05";
  r.delivery = "Album";
  r.passed = true;
  r.verdict = "Passed: ready to deliver.";
  r.spec_name = "A";
  r.spec_revision = 1;
  r.spec_origin = "Not stated";
  r.spec_sha256 = kSpecSha;
  // Only the name is given. The empty lists, nulls and revision 1 in the golden spec are the
  // defaults of a new spec.
  r.spec.name = "A";
  r.files = {{"Song.wav", 1024, std::string(kSongSha)}};
  // In the order pass, fail, warn, not checked, fail for warning only, the same as in the written
  // text.
  r.counts = {3, 0, 0, 0, 0};
  return r;
}

// Starts from bare() and changes what differs, so the version, date, delivery and spec of both
// golden texts come from one place.
Receipt full() {
  Receipt r = bare();
  r.passed = false;
  r.verdict = "Needs work: 1 must-pass rule failed.";
  r.spec_id = "lib-1";
  r.spec_origin = "From the library's delivery notes";
  r.files.clear();
  r.counts = {0, 1, 0, 0, 0};
  // Track, severity and spans are left alone on purpose of the golden text: they must come out as
  // null, "mustPass" and an empty list.
  RuleResult result;
  result.rule = Rule::TruePeak;
  result.outcome = Outcome::Fail;
  result.subject = "Song.wav";
  result.expected = "at most -1.0 dBTP";
  result.found = "+0.4 dBTP";
  result.evidence = "true peak over the file";
  result.measured = true;
  result.fix = "Lower the level.";
  r.results = {result};
  r.notes = {"One stem is in no track."};
  r.left_out = {"Video files"};
  r.trust = "Checked on this computer.";
  // The members go in the order from, changes, left_to_you, coming. The last two are empty and are
  // still written, as [].
  r.fixed = fix::FixRecord{"Album", {"Converted to 24-bit."}, {}, {}};
  cutdown::deliver::EditRecord edit;
  // Written as 30.0: the length is a number with a fraction, and a whole value keeps its decimal
  // point.
  edit.length = 30;
  edit.files = {"Song 30.wav"};
  edit.bars = "1-8, 49-56";
  // Each pair is a start and an end in seconds, written as an array of two and not as an object
  // with names.
  edit.times = {{0.0, 15.5}, {90.25, 105.0}};
  edit.kind = "edit";
  edit.joins = 1;
  edit.joins_ok = true;
  edit.final_hit_intact = true;
  edit.heard = {1};
  r.cutdowns = std::vector<cutdown::deliver::EditRecord>{edit};
  return r;
}

// Gives a receipt that was read a text of its own, so a comparison with an expected error fails
// with "(read)" instead of touching an error that isn't there.
std::string message_of(const Result<Receipt>& r) { return r ? std::string("(read)") : r.error().text(); }

TEST(ReceiptFile, WrittenByteForByteAndReadBack) {
  // The text is compared to the last character, so the order of members, the indent and the
  // missing line break at the end are all part of the format.
  EXPECT_EQ(write(bare()), kGoldenBare);
  EXPECT_EQ(write(full()), kGoldenFull);
  // Golden text to receipt and back must give the same text, which catches a member that is
  // written but not read.
  for (std::string_view golden : {kGoldenBare, kGoldenFull}) {
    auto back = parse(golden);
    ASSERT_TRUE(back) << message_of(back);
    EXPECT_EQ(write(*back), golden);
  }
  auto back = parse(kGoldenFull);
  ASSERT_TRUE(back);
  // The two optional parts are compared as values too, as a check that doesn't go through the
  // writer.
  EXPECT_EQ(back->fixed, full().fixed);
  EXPECT_EQ(back->cutdowns, full().cutdowns);
  EXPECT_EQ(back->spec_id, "lib-1");
}

// The bare golden text with one member's line changed; an empty replacement drops the line.
std::string bare_with(std::string_view line, std::string_view replacement) {
  // Works on a copy, so the golden text stays the same for the next case.
  std::string text(kGoldenBare);
  const std::size_t at = text.find(line);
  // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. If the
  // line isn't found, the replace below throws, so a case can't run on unchanged text by mistake.
  EXPECT_NE(at, std::string::npos) << line;
  text.replace(at, line.size(), replacement);
  return text;
}

TEST(ReceiptFile, MissingAndNullMembersTakeTheirDefaults) {
  // No "specId", "leftOut" or "trust": empty, and written back without "specId".
  std::string text(kGoldenBare);
  // Starts with the comma that ends the "notes" line, so the text is still valid JSON once it is
  // cut out.
  constexpr std::string_view kTail = ",\n  \"leftOut\": [],\n  \"trust\": \"\"";
  text.erase(text.find(kTail), kTail.size());
  auto r = parse(text);
  ASSERT_TRUE(r) << message_of(r);
  EXPECT_TRUE(r->spec_id.empty() && r->left_out.empty() && r->trust.empty());
  // "leftOut" and "trust" come back as [] and "" because the writer puts them in even when empty.
  // "specId" is the one of the three that is dropped.
  EXPECT_EQ(write(*r), kGoldenBare);

  // "fixed" and "cutdowns" given as null: absent, and not written back.
  text = bare_with("  \"trust\": \"\"\n", "  \"trust\": \"\",\n  \"fixed\": null,\n  \"cutdowns\": null\n");
  r = parse(text);
  ASSERT_TRUE(r) << message_of(r);
  EXPECT_FALSE(r->fixed || r->cutdowns);
  EXPECT_EQ(write(*r), kGoldenBare);

  // A present, empty "cutdowns" stays present.
  text = bare_with("  \"trust\": \"\"\n", "  \"trust\": \"\",\n  \"cutdowns\": []\n");
  // For "cutdowns", null and [] mean different things: null reads as absent and vanishes on
  // writing, while an empty list is kept. Folding the two together would break this round trip.
  r = parse(text);
  ASSERT_TRUE(r) << message_of(r);
  ASSERT_TRUE(r->cutdowns);
  EXPECT_TRUE(r->cutdowns->empty());
  EXPECT_EQ(write(*r), text);

  // An empty identifier is left out of the written text.
  Receipt blank_id = full();
  // Starts from the receipt that has an identifier, so its absence from the text can only come
  // from clearing it.
  blank_id.spec_id.clear();
  EXPECT_EQ(write(blank_id).find("specId"), std::string::npos);
}

TEST(ReceiptFile, TheLoaderProbesBeforeReading) {
  // Its verdict has the wrong type and its files are null, yet the answer must be that the receipt
  // is newer. The version is therefore looked at before the members, whose forms a later version
  // may have changed.
  const std::string newer_broken = R"({"zelvcheck":2,"verdict":5,"files":null})";
  struct Case {
    std::string text;
    std::string message;  // empty: reads
  };
  const std::vector<Case> cases = {
      {bare_with("\"zelvcheck\": 1", "\"zelvcheck\": 0"), ""},
      {bare_with("\"zelvcheck\": 1,", "\"zelvcheck\": 1, \"later\": {\"a\": [1, {\"b\": null}]},"), ""},
      {std::string(kGoldenBare) + "\n  \t\n", ""},
      {newer_broken, std::string(kNewerReceipt)},
      {bare_with("\"zelvcheck\": 1", "\"zelvcheck\": 7"), std::string(kNewerReceipt)},
      {bare_with("\"zelvcheck\": 1", "\"zelvcheck\": \"1\""), std::string(kNotAReceipt)},
      {bare_with("\"zelvcheck\": 1", "\"zelvcheck\": -1"), std::string(kNotAReceipt)},
      {bare_with("\"zelvcheck\": 1", "\"zelvcheck\": 1.5"), std::string(kNotAReceipt)},
      {bare_with("\"zelvcheck\": 1", "\"zelvcheck\": null"), std::string(kNotAReceipt)},
      {bare_with("\"zelvcheck\": 1,", ""), std::string(kNotAReceipt)},
      {bare_with("\"zelvcheck\": 1,", "\"zelvcheck\": 1, \"zelvcheck\": 1,"), std::string(kNotAReceipt)},
      {std::string(kGoldenBare) + " {}", "This receipt couldn't be read (it is cut short or damaged)."},
      // A receipt cut short, as by a copy that broke off, or with more after it, is damaged.
      {std::string(kGoldenBare).substr(0, 200),
       "This receipt couldn't be read (it is cut short or damaged)."},
      {"", std::string(kNotAReceipt)},
      {"[1,\"0.1.0\"]", std::string(kNotAReceipt)},
      {"[1]",
       "This receipt couldn't be read (invalid length 1, expected struct Receipt with 20 elements at line 1 "
       "column 3)."},
      {bare_with("  \"verdict\": \"Passed: ready to deliver.\",\n", ""),
       "This receipt couldn't be read (missing field `verdict` at line 49 column 1)."},
      {bare_with("  \"files\": [", "  \"files\": [],\n  \"files\": ["),
       "This receipt couldn't be read (duplicate field `files` at line 33 column 9)."},
      {bare_with("  \"results\": [],", "  \"results\": null,"),
       "This receipt couldn't be read (invalid type: null, expected a sequence at line 46 column 17)."},
      {bare_with("\"sha256\": \"9f86", "\"hash\": \"9f86"),
       "This receipt couldn't be read (missing field `sha256` at line 37 column 5)."},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    if (c.message.empty())
      EXPECT_TRUE(r) << c.text << "\n" << message_of(r);
    else
      EXPECT_EQ(message_of(r), c.message) << c.text;
    // Faults in the text share one kind, Message. Faults in reaching the file, tested with load
    // below, are Io.
    if (!r) {
      EXPECT_EQ(r.error().kind(), error::ErrorKind::Message);
    }
  }
}

TEST(ReceiptFile, AnArrayOfItsValuesMayStopAfterTheNotes) {
  // The values are taken out of the golden text, so the array below can't drift away from the
  // object form.
  auto value = json::parse_value(kGoldenFull);
  ASSERT_TRUE(value);
  // Values in written order, from the compact text of the receipt with every member present.
  std::vector<std::string> values;
  // An array has no names, so a value is known by its place alone. This list has to follow the
  // written order exactly; two keys swapped would put values into the wrong members.
  for (std::string_view key :
       {"zelvcheck",    "zelvVersion", "checked",    "delivery",   "passed", "verdict", "specName",
        "specRevision", "specId",      "specOrigin", "specSha256", "spec",   "files",   "counts",
        "results",      "notes",       "leftOut",    "trust",      "fixed",  "cutdowns"})
    values.push_back(json::write_value(*value->find(key)));
  // The first n values as a JSON array, with a comma before each but the first: n = 2 gives
  // [1,"0.1.0"].
  const auto array_of = [&](std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + values[i];
    return text + "]";
  };
  // Read with json::read_text and not with parse, whose look at the version turns away an array
  // such as [1,"0.1.0"].
  auto all = json::read_text<Receipt>(array_of(20));
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(write(*all), kGoldenFull);
  // Sixteen values end with the notes. The four after them, leftOut, trust, fixed and cutdowns,
  // take their defaults; with fifteen the notes are missing too, and that is an error.
  auto sixteen = json::read_text<Receipt>(array_of(16));
  ASSERT_TRUE(sixteen) << sixteen.error().text();
  EXPECT_FALSE(sixteen->fixed || sixteen->cutdowns);
  EXPECT_TRUE(sixteen->left_out.empty());
  EXPECT_EQ(json::read_text<Receipt>(array_of(15)).error().message,
            "invalid length 15, expected struct Receipt with 20 elements");
}

TEST(ReceiptMembers, HashedFilesAndCounts) {
  using Files = std::vector<HashedFile>;
  // One list holds both forms, an array by place and an object by name. The extra "note" in the
  // object is ignored.
  auto files =
      json::read_text<Files>(R"([["a.wav",1,"ab"],{"path":"b.wav","bytes":2,"sha256":"cd","note":"x"}])");
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (Files{{"a.wav", 1, "ab"}, {"b.wav", 2, "cd"}}));
  // Unlike a receipt, a file entry has no values that may be left off the end: all three are
  // needed.
  EXPECT_EQ(json::read_text<Files>(R"([["a.wav",1]])").error().message,
            "invalid length 2, expected struct HashedFile with 3 elements");
  // A second digest for the same entry is refused instead of the last one winning.
  EXPECT_EQ(json::read_text<Files>(R"([{"path":"a","bytes":1,"sha256":"a","sha256":"b"}])").error().message,
            "duplicate field `sha256`");
  // Sizes are unsigned, so -1 is an error and doesn't wrap round to a huge number.
  EXPECT_EQ(json::read_text<Files>(R"([{"path":"a","bytes":-1,"sha256":"a"}])").error().message,
            "invalid value: integer `-1`, expected u64");
  // A single object isn't taken for a list of one.
  EXPECT_EQ(json::read_text<Files>(R"({"path":"a"})").error().message,
            "invalid type: map, expected a sequence");
}

class ReceiptLoad : public ::testing::Test {
 protected:
  // Has to stay above dir_: members are set up in the order they are declared, and dir_ is read
  // from this one. Each test gets a new fixture and so a folder of its own.
  temp_dir::TempDir tmp_{"receipt"};
  const std::filesystem::path dir_ = tmp_.path();
};

TEST_F(ReceiptLoad, ReadsAFileAndRefusesOneOverTheCapUnread) {
  const auto path = dir_ / "Album.zelvcheck";
  // The stream is a temporary and closes at the end of the statement, so the bytes are in the file
  // before load opens it. The extra line break has to be tolerated.
  std::ofstream(path, std::ios::binary) << kGoldenBare << '\n';
  auto r = load(path);
  ASSERT_TRUE(r) << message_of(r);
  EXPECT_EQ(write(*r), kGoldenBare);

  // A sparse file just over the cap: refused before anything is read into memory.
  const auto huge = dir_ / "Huge.zelvcheck";
  std::ofstream(huge, std::ios::binary) << kGoldenBare;
  // 64 MiB and one byte, 67,108,865 in all, the smallest size over the cap. Growing a file this
  // way fills it with zeros and needn't take up that room on disk.
  std::filesystem::resize_file(huge, 64ull * 1024 * 1024 + 1);
  // The text begins as a valid receipt, and what follows it would count as damage. Getting the
  // message about size shows that the size was looked at first.
  EXPECT_EQ(message_of(load(huge)), kReceiptTooLarge);

  auto missing = load(dir_ / "None.zelvcheck");
  ASSERT_FALSE(missing);
  // A file that isn't there is an Io error, not a damaged receipt.
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);

  // A receipt saved again in Latin-1 after an edit: the file is named, not called a non-receipt.
  std::string latin1(kGoldenBare);
  // The 7 characters replaced are the word and its two quotes. The byte FC is "ü" in Latin-1 and
  // never occurs in valid UTF-8.
  latin1.replace(latin1.find("\"Album\""), 7, "\"Alb\xfcm\"");
  const auto edited = dir_ / "Edited.zelvcheck";
  std::ofstream(edited, std::ios::binary) << latin1;
  auto refused = load(edited);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), error::ErrorKind::Io);
  // The whole sentence is compared, path included, so the reader learns which file to save again.
  EXPECT_EQ(refused.error().display(), "Couldn't access " + edited.string() + ": it isn't UTF-8 text");
}

TEST_F(ReceiptLoad, TheSpecOfAReceiptOrOfASpecFile) {
  std::ofstream(dir_ / "Album.zelvcheck", std::ios::binary) << kGoldenBare << '\n';
  // Given a receipt, spec_in returns the spec held inside it and drops the rest.
  auto from_receipt = spec_in(dir_ / "Album.zelvcheck");
  ASSERT_TRUE(from_receipt) << from_receipt.error().display();
  EXPECT_EQ(from_receipt->name, "A");

  spec::DeliverySpec given;
  given.name = "Podcast";
  given.revision = 3;
  // Written by the project's own saver, so the test doesn't hold a second copy of the spec format.
  ASSERT_TRUE(spec::save(dir_ / "Podcast.zelvspec", given));
  auto from_spec = spec_in(dir_ / "Podcast.zelvspec");
  ASSERT_TRUE(from_spec) << from_spec.error().display();
  EXPECT_EQ(from_spec->name, "Podcast");
  EXPECT_EQ(from_spec->revision, 3u);

  // Only the exact extension marks a receipt: a receipt under another name is read as a spec, and
  // a file named only ".zelvcheck" has no extension at all.
  std::filesystem::copy_file(dir_ / "Album.zelvcheck", dir_ / "Album.ZELVCHECK");
  // A leading dot makes a hidden file's name, not an extension, so std::filesystem reports an
  // empty extension here.
  std::filesystem::copy_file(dir_ / "Album.zelvcheck", dir_ / ".zelvcheck");
  for (const char* name : {"Album.ZELVCHECK", ".zelvcheck"}) {
    auto read = spec_in(dir_ / name);
    ASSERT_FALSE(read) << name;
    // Compared with what spec::load says about the same file, not with fixed words: it shows which
    // reader was chosen and holds when the wording changes.
    EXPECT_EQ(read.error().display(), spec::load(dir_ / name).error().display()) << name;
  }
}

}  // namespace
}  // namespace quor_core::delivery::receipt
