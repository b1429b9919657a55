// The metadata rules: required fields, well-formed codes and values that agree across a track.
#include "quor-core/delivery/metarules.hpp"

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::delivery::metarules {
namespace {

using metadata::Field;
using metadata::TagMap;
using versions::FoundVersion;
using versions::TrackVersions;
using versions::VersionKind;

// Test facts for one file. `file_name` is what follows the last slash: "Stems/k.wav" gives
// "k.wav". Without a slash `rfind` returns npos, and npos + 1 wraps round to 0, so "a.wav" is kept
// whole.
FileFacts facts(std::string rel, bool stem = false) {
  FileFacts f;
  f.rel_path = std::move(rel);
  f.file_name = f.rel_path.substr(f.rel_path.rfind('/') + 1);
  f.is_stem = stem;
  return f;
}

// Runs the rules into a fresh result list and hands the list over, so each call is judged apart
// from earlier ones. `tags` must hold an entry for the paths a test puts in `files` or `tracks`.
std::vector<RuleResult> check(const spec::MetadataRules& rules, const std::vector<FileFacts>& files,
                              const std::vector<TrackVersions>& tracks, const FileTags& tags) {
  RuleResults results({});
  metadata_rules(rules, files, tracks, tags, results);
  return std::move(results).take();
}

// Five files give nine results: five for the codes rule and four for required fields, since the
// stem is excused from the latter. They come in file order with required before codes: a.wav is 0
// and 1, the stem 2, bad.wav 3 and 4, iswc.wav 5 and 6, split.wav 7 and 8.
TEST(MetadataRules, RequiredFieldsAndCodes) {
  const spec::MetadataRules rules{.required = {Field::Title, Field::Composers},
                                  .required_on_stems = false,
                                  .valid_codes = true,
                                  .same_across_versions = {}};
  const std::vector<FileFacts> files = {facts("a.wav"), facts("Stems/k.wav", true), facts("bad.wav"),
                                        facts("iswc.wav"), facts("split.wav")};
  // Just a.wav and the stem belong to a track. The other three files are in none, which is why the
  // results for bad.wav are expected to carry no track.
  const std::vector<TrackVersions> tracks = {{.track = "Song",
                                              .track_key = "song",
                                              .found = {{VersionKind::FullMix, {"a.wav"}}},
                                              .missing = {},
                                              .stems = {"Stems/k.wav"}}};
  FileTags tags;
  tags["a.wav"] = TagMap{{Field::Title, "Song"}};
  tags["Stems/k.wav"] = TagMap{};
  tags["bad.wav"] = std::string("This file doesn't look like valid audio: no data chunk.");
  // The check digit is wrong on purpose. Weighting the nine digits 0 3 4 5 2 4 6 8 0 by their
  // positions 1 to 9 and adding 1 gives 179, so the right last digit is 1, not 2.
  tags["iswc.wav"] = TagMap{{Field::Title, "X"}, {Field::Composers, "Jo"}, {Field::Iswc, "T-034.524.680-2"}};
  // The shares add up to 90% and the two IPIs are written with 11 and 9 digits. Neither may fail
  // the codes rule, which looks at the form of the codes alone.
  tags["split.wav"] = TagMap{{Field::Title, "X"},
                             {Field::Composers, "Jo 50% (PRS, IPI 00123456789); Al 40% (PRS, IPI 987654321)"},
                             {Field::Isrc, "GB-ABC-26-00012"}};
  const auto r = check(rules, files, tracks, tags);
  ASSERT_EQ(r.size(), 9u);  // no required-fields result for the stem

  // Title is present, so `found` names Composers alone while `expected` still lists both required
  // fields.
  EXPECT_EQ(r[0].rule, Rule::MetadataRequired);
  EXPECT_EQ(r[0].outcome, Outcome::Fail);
  EXPECT_EQ(r[0].track, "Song");
  EXPECT_EQ(r[0].expected, "has Title, Composers");
  EXPECT_EQ(r[0].found, "missing Composers");
  EXPECT_EQ(
      r[0].evidence,
      "No value for Composers in this file's tags. Zelv doesn't fill it in: add it in Metadata and write a "
      "tagged copy.");
  // A file with none of the three codes is not checked rather than passed: there was nothing to
  // judge.
  EXPECT_EQ(r[1].rule, Rule::MetadataCodes);
  EXPECT_EQ(r[1].outcome, Outcome::NotChecked);
  EXPECT_EQ(r[1].evidence, "This file has no ISRC, ISWC or IPI to check.");
  EXPECT_EQ(r[2].subject, "Stems/k.wav");
  EXPECT_EQ(r[2].rule, Rule::MetadataCodes);

  // A file whose tags couldn't be read gets the same answer from both rules, with the stored
  // sentence quoted. Its fields must not be reported as missing, because nobody knows whether they
  // are.
  for (int i : {3, 4}) {
    EXPECT_EQ(r[i].outcome, Outcome::NotChecked);
    EXPECT_EQ(r[i].found, "couldn't measure");
    EXPECT_EQ(r[i].evidence,
              "Zelv couldn't read this file's tags: This file doesn't look like valid audio: no data chunk.");
    EXPECT_FALSE(r[i].track);
  }
  EXPECT_EQ(r[5].outcome, Outcome::Pass);
  EXPECT_EQ(r[6].outcome, Outcome::Fail);
  EXPECT_EQ(r[6].found, "1 not right");
  EXPECT_NE(r[6].evidence.find("wrong check digit"), std::string::npos) << r[6].evidence;
  // Shares adding up to 90% are no code problem.
  EXPECT_EQ(r[8].outcome, Outcome::Pass);
  EXPECT_EQ(r[8].found, "well formed");
  for (const auto& x : r) EXPECT_TRUE(x.measured);
}

// Two spellings of the same parties must compare equal: the order, the letter case, the hyphens in
// an IPI and its leading zeros (00123456789 against 123-456-789) don't count, but a different
// share does.
TEST(MetadataRules, ComparableForms) {
  EXPECT_EQ(
      comparable(Field::Composers, "Jo Ng 50% (PRS, IPI 00123456789); al b 50% (ascap, IPI 987-654-321)"),
      comparable(Field::Composers, "AL B 50% (ASCAP, IPI 987654321); jo ng 50% (prs, IPI 123-456-789)"));
  EXPECT_NE(comparable(Field::Composers, "Jo 50%"), comparable(Field::Composers, "Jo 60%"));
  EXPECT_EQ(comparable(Field::Isrc, "GB-ABC-26-00012"), comparable(Field::Isrc, "gbabc2600012"));
  EXPECT_EQ(comparable(Field::Album, "Night "), "Night");
  // Other fields are trimmed but keep their case, so "Rock" and "rock" are a difference.
  EXPECT_NE(comparable(Field::Genre, "Rock"), comparable(Field::Genre, "rock"));
}

// The per-file rules are switched off and the file list is empty, so the results here come from
// the track rule alone, one per track.
TEST(MetadataRules, SameAcrossVersions) {
  const spec::MetadataRules rules{.required = {},
                                  .required_on_stems = false,
                                  .valid_codes = false,
                                  .same_across_versions = {Field::Album, Field::Genre}};
  const auto track = [](std::string name, std::vector<std::string> files) {
    return TrackVersions{.track = std::move(name),
                         .track_key = "",
                         .found = {{VersionKind::FullMix, files}},
                         .missing = {},
                         .stems = {}};
  };
  FileTags tags;
  tags["a.wav"] = TagMap{{Field::Album, "Night"}, {Field::Genre, "Rock"}};
  tags["b.wav"] = TagMap{{Field::Album, "Night "}, {Field::Genre, "Rock"}};
  // This file differs in both ways the rule reports: Album has another letter case, and Genre is
  // absent.
  tags["c.wav"] = TagMap{{Field::Album, "night"}};
  tags["d.wav"] = std::string("Couldn't read.");
  tags["e.wav"] = std::string("Couldn't read.");
  // The two differences are counted per field, not per file. "Night " is trimmed and so groups
  // with "Night" on a.wav and b.wav, leaving c.wav alone with "night".
  auto r = check(rules, {}, {track("Song", {"a.wav", "b.wav", "c.wav"})}, tags);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].outcome, Outcome::Fail);
  EXPECT_EQ(r[0].subject, "Song");
  EXPECT_EQ(r[0].expected, "the same Album, Genre on every version and stem");
  EXPECT_EQ(r[0].found, "2 difference(s)");
  EXPECT_EQ(r[0].evidence,
            "Album differs: \"Night\" on a.wav, b.wav; \"night\" on c.wav. Genre is missing on c.wav (the "
            "other files "
            "have it). Zelv doesn't choose which is right: correct them in Metadata.");

  // Three tracks, three endings: a single file has nothing to compare with, one readable file out
  // of three is too few, and two readable files out of three are compared with the unread one
  // mentioned in the evidence.
  r = check(rules, {},
            {track("My Song", {"a.wav"}), track("Two", {"a.wav", "d.wav", "e.wav"}),
             track("Four", {"a.wav", "b.wav", "d.wav"})},
            tags);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].evidence, "My Song has only one file, so there's nothing to compare.");
  EXPECT_EQ(r[1].evidence, "Only 1 of 3 files' tags could be read, so they can't be compared.");
  EXPECT_EQ(r[2].outcome, Outcome::Pass);
  EXPECT_EQ(r[2].found, "same on 2 files");
  EXPECT_EQ(r[2].evidence,
            "Every file of Four carries the same values. 1 file(s) couldn't be read and weren't compared.");
  EXPECT_TRUE(check(rules, {}, {}, tags).empty());
}

// One file of each kind: readable, already failed during the check, and absent from the folder.
// Each must get an entry.
TEST(MetadataRules, ReadTags) {
  temp_dir::TempDir dir;
  wav_fixture::write_wav(dir.path() / "a.wav", {.rate = 8000, .channels = 1, .bits = 16},
                         std::vector<float>(800, 0.1f));
  // broken.wav is never written to the folder, so getting its earlier error back shows that the
  // stored error wins over a new attempt to read the file, which would fail differently.
  auto broken = facts("broken.wav");
  broken.error = "This file doesn't look like valid audio: nothing in it.";
  const auto tags = read_tags(dir.path(), {facts("a.wav"), broken, facts("gone.wav")});
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<TagMap>(tags.at("a.wav")));
  EXPECT_EQ(std::get<std::string>(tags.at("broken.wav")), *broken.error);
  EXPECT_TRUE(std::get<std::string>(tags.at("gone.wav")).starts_with("Couldn't access"))
      << std::get<std::string>(tags.at("gone.wav"));
}

}  // namespace
}  // namespace quor_core::delivery::metarules
