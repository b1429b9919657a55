/*
 * Checks how the tags of made files are described, built, merged, audited and stamped. The first
 * tests are pure: they compare literal inputs with the exact text or TagMap expected. The stamping
 * tests work on fixtures copied into scratch directories, so the fixtures themselves stay as they
 * are, and they read the result back through `read` and `audio_hash`. The last one also installs
 * the shared hook `apply::internal::after_tagging`, which must be cleared before another test
 * stamps a file.
 */
#include "quor-core/metadata/track.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/base/publish.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/metadata/test_support.hpp"

namespace quor_core::metadata::track {
namespace {

using K = stem_mix::StemKind;
using Strings = std::vector<std::string>;

// Whole lengths print without a fraction (30.0 as 30) while 7.5 keeps its own, and a kind outside
// the known three, such as "alt", passes through unchanged.
TEST(LengthVersion, LabelsWithOptionalLength) {
  struct Case {
    const char* kind;
    std::optional<double> seconds;
    const char* want;
  } cases[] = {{"full", 30.0, "30 s \u00B7 Full"},
               {"instrumental", 7.5, "7.5 s \u00B7 Instrumental"},
               {"underscore", std::nullopt, "Underscore"},
               {"Full", std::nullopt, "Full"},
               {"alt", 60.0, "60 s \u00B7 alt"}};
  for (const auto& c : cases) EXPECT_EQ(length_version(c.kind, c.seconds), c.want);
}

// A Vocals stem gives HasVocals wherever it stands in the list, while Fx alone or no kinds at all
// give DropVocals. The last row expects repeated Drums to be listed once and Other to add no
// label.
TEST(ForGroups, VocalsRuleAndInstrumentLabels) {
  struct Case {
    std::vector<K> kinds;
    MadeVocals rule;
    Strings instruments;
  } cases[] = {{{K::Bass, K::Drums}, MadeVocals::SetInstrumental, {"Bass", "Drums"}},
               {{K::Drums, K::Vocals}, MadeVocals::HasVocals, {"Drums", "Vocals"}},
               {{K::Fx}, MadeVocals::DropVocals, {}},
               {{}, MadeVocals::DropVocals, {}},
               {{K::Drums, K::Drums, K::StringsBrass, K::Other},
                MadeVocals::SetInstrumental,
                {"Drums", "Strings & Brass"}}};
  for (const auto& c : cases) {
    auto made = for_groups("v", c.kinds, true);
    EXPECT_EQ(made.vocals_rule, c.rule);
    EXPECT_EQ(made.instruments, c.instruments);
  }
  // An absent list is not the same as an empty one: `for_made` starts from the source's
  // instrumentation for the first and removes the field for the second.
  EXPECT_EQ(for_groups("v", {K::Bass}, false).instruments, std::nullopt);
}

TEST(ForMade, DropsIsrcAndSetsVersionVocalsAndInstruments) {
  const TagMap source{{Field::Title, "Song"},
                      {Field::Isrc, "GBABC2600012"},
                      {Field::Vocals, "yes"},
                      {Field::Instrumentation, "Piano, Lead Vocal, Choir, Strings, Trap kit"}};
  // The padded version comes out trimmed. SetInstrumental thins the source's own instrument list
  // even when the description gives none: Piano and Strings are expected to remain.
  auto m = for_made(source, {" 30 s \u00B7 Full ", std::nullopt, MadeVocals::SetInstrumental});
  EXPECT_EQ(m, (TagMap{{Field::Title, "Song"},
                       {Field::Instrumentation, "Piano, Strings"},
                       {Field::VersionType, "30 s \u00B7 Full"},
                       {Field::Vocals, "Instrumental"}}));

  // Cleaning turns the source's "yes" into "With vocals" before the rule applies, so HasVocals
  // keeps it; a "no" becomes "Instrumental" and is removed.
  m = for_made(source, {"", std::nullopt, MadeVocals::HasVocals});
  EXPECT_EQ(m.at(Field::Vocals), "With vocals");
  EXPECT_FALSE(m.contains(Field::Isrc));
  EXPECT_FALSE(m.contains(Field::VersionType));
  EXPECT_FALSE(
      for_made({{Field::Vocals, "no"}}, {"", std::nullopt, MadeVocals::HasVocals}).contains(Field::Vocals));
  EXPECT_FALSE(for_made(source, {"", std::nullopt, MadeVocals::DropVocals}).contains(Field::Vocals));
  EXPECT_EQ(for_made(source, {"", std::nullopt, MadeVocals::KeepSource}).at(Field::Vocals), "With vocals");

  // Ten labels with one blank leave nine, and the field takes eight, so I9 is cut. I8 being
  // present shows that blanks are dropped before the limit is counted.
  Strings ten;
  for (int i = 0; i < 10; ++i) ten.push_back(fmt::format(" I{} ", i));
  ten[1] = "  ";
  EXPECT_EQ(for_made({}, {"", ten, MadeVocals::KeepSource}).at(Field::Instrumentation),
            "I0, I2, I3, I4, I5, I6, I7, I8");
  EXPECT_FALSE(for_made(source, {"", Strings{}, MadeVocals::DropVocals}).contains(Field::Instrumentation));
}

TEST(Merged, FirstMapWins) {
  EXPECT_EQ(merged({{Field::Title, "A"}}, {{Field::Title, "B"}, {Field::Artist, "C"}}),
            (TagMap{{Field::Title, "A"}, {Field::Artist, "C"}}));
  // Cleaning comes first, so a value of spaces counts as lacking and the second map fills it.
  EXPECT_EQ(merged({{Field::Title, "  "}}, {{Field::Title, "B"}}), (TagMap{{Field::Title, "B"}}));
}

TEST(AuditLines, HeadlineCountsAndOneLinePerList) {
  Confirmation c{"Song", "acceptSure", {{Field::Genre, {"Rock", "Pop"}}, {Field::Mood, {}}}, {}};
  auto [headline, lines] = c.audit_lines();
  // The headline counts values, not fields: Genre brings two, and the empty Mood list adds neither
  // to the count nor a line.
  EXPECT_EQ(headline,
            "Track details confirmed (Accept the sure ones): 2 of Zelv's suggestions accepted, 0 values of "
            "your own");
  EXPECT_EQ(lines, Strings{"Genre: Rock, Pop (Zelv's suggestion, accepted)"});
  c = {"Song", "manual", {{Field::Key, {"Am"}}}, {{Field::Bpm, {"120"}}}};
  std::tie(headline, lines) = c.audit_lines();
  EXPECT_EQ(headline, "Track details confirmed: 1 of Zelv's suggestion accepted, 1 value of your own");
  EXPECT_EQ(lines, (Strings{"Key: Am (Zelv's suggestion, accepted)", "BPM: 120 (typed)"}));
}

TEST(Stamp, FillsMissingTagsWithoutTouchingAudioOrAFinishedFile) {
  const auto dir = testing::scratch("stamp");
  std::filesystem::create_directories(dir);
  const auto path = dir / "made.flac";
  std::filesystem::copy_file(testing::fixture("plain.flac"), path);
  const auto hash = audio_hash(path).value();

  auto changed = stamp(path, {{Field::Title, "Song"}, {Field::VersionType, "Full"}});
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(read(path)->meta, (TagMap{{Field::Title, "Song"}, {Field::VersionType, "Full"}}));
  EXPECT_EQ(audio_hash(path).value(), hash);

  // Values already in the file stay; nothing new means nothing written.
  const auto before = testing::bytes_of(path);
  // Equal bytes alone would not rule out an identical rewrite; the unchanged modification time
  // does.
  const auto mtime = std::filesystem::last_write_time(path);
  changed = stamp(path, {{Field::Title, "Other"}});
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
  EXPECT_EQ(testing::bytes_of(path), before);
  EXPECT_EQ(std::filesystem::last_write_time(path), mtime);
  // One directory entry means that the staged copy is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  auto missing = stamp(dir / "gone.wav", {{Field::Title, "x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
}

// The copy is staged under the name the leftover sweep knows (a kill mid-stamp leaves nothing
// that stays for good), and a copy whose stored audio differs never replaces the file.
TEST(Stamp, StagesUnderTheSweptNameAndRefusesChangedAudio) {
  const auto dir = testing::scratch("stamp-staged");
  std::filesystem::create_directories(dir);
  const auto path = dir / "made.wav";
  std::filesystem::copy_file(testing::fixture("plain.wav"), path);
  const auto before = testing::bytes_of(path);

  // Statics can be used inside the lambda without a capture. They outlive the test body, so the
  // names are cleared for a repeated run in the same process.
  static std::vector<std::string> staged_names;
  static bool damage = false;
  staged_names.clear();
  apply::internal::after_tagging = [](const std::filesystem::path& tagged) {
    staged_names.push_back(tagged.filename().string());
    if (!damage) return;
    auto bytes = testing::bytes_of(tagged);
    // XOR with a nonzero mask is certain to change the byte, whatever the fixture holds there.
    bytes[bytes.size() / 2] ^= std::byte{0x5A};
    testing::write_bytes(tagged, bytes);
  };
  // The refused stamp runs first, and the second uses the same path, so its success also shows
  // that the refusal left a usable file.
  damage = true;
  auto refused = stamp(path, {{Field::Title, "Song"}});
  damage = false;
  auto changed = stamp(path, {{Field::Title, "Song"}});
  // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
  // hook set for later tests.
  apply::internal::after_tagging = nullptr;

  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Tagging made.wav would have changed its audio, so it was left untagged.");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(read(path)->meta, (TagMap{{Field::Title, "Song"}}));
  EXPECT_NE(testing::bytes_of(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  ASSERT_EQ(staged_names.size(), 2u);
  for (const auto& name : staged_names) {
    long pid = 0;
    EXPECT_EQ(publish::internal::leftover_name(name, false, pid), publish::internal::LeftoverName::Staging)
        << name;
  }
}

}  // namespace
}  // namespace quor_core::metadata::track
