// Sample items: the class decision and its witnesses, the small pictures, and the file hash.
#include "quor-core/samples/items.hpp"

#include <gtest/gtest.h>

#include "quor-core/base/hash.hpp"
#include "quor-core/samples/class_words.hpp"
#include "quor-core/samples/names.hpp"
#include "quor-core/tagging/corrections.hpp"
#include "quor-core/tagging/names.hpp"
#include "quor-core/testing/assets.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::samples {
namespace {

using music_model::Confidence;

// A sound of `secs` seconds at `rel`, with sound features but nothing heard and no classifier input.
model::Asset items_sound(const std::string& rel, double secs) {
  model::Asset a = assets::audio_asset("id-" + rel, rel);
  a.audio->duration_secs = secs;
  a.features = features::SoundFeatures{};
  return a;
}

// Checks the word table without any sound. A row with no class expects no match at all, so its
// empty word is never compared.
TEST(SampleWords, ClassWordsDecideAsTheTableSays) {
  struct Case {
    std::string name;
    std::optional<SampleClass> cls;
    std::string word;
  } cases[] = {
      {"Kick 808 Hard.wav", SampleClass::Kick, "kick"},  // a drum hit beside an 808 word
      {"808 Sub.wav", SampleClass::Bass808, "808"},      // strong before weak
      {"sub snare.wav", SampleClass::Snare, "snare"},    // no 808 word: the strong one
      {"BD 01.wav", SampleClass::Kick, "bd"},           {"Pad.wav", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto m = word_match(lexicon::tokenize(c.name));
    // Stops the test on a mismatch, because the checks below read the expected class without
    // testing it again.
    ASSERT_EQ(m.has_value(), c.cls.has_value()) << c.name;
    if (m) {
      EXPECT_EQ(m->sample_class, *c.cls) << c.name;
      EXPECT_EQ(m->word, c.word) << c.name;
    }
  }
  // A loop word, a tempo or a weak word such as bd each make a name unsure; a strong word followed
  // by a number stays sure.
  EXPECT_FALSE(named_surely("Kick Loop.wav"));
  EXPECT_FALSE(named_surely("Kick 120 BPM.wav"));
  EXPECT_FALSE(named_surely("BD.wav"));
  EXPECT_TRUE(named_surely("Snare 3.wav"));
}

// Each block gives the item just the evidence needed to reach one branch of the decision, so a
// change in the order of witnesses shows up as a different reason.
TEST(SampleItems, TheFirstWitnessDecidesAndAgreementRaisesConfidence) {
  {
    // The strong word gives high confidence by itself, without help from a folder or a heard tag.
    const SampleItem kick = item_from(items_sound("Kick 808 Hard.wav", 0.5));
    EXPECT_EQ(kick.sample_class, SampleClass::Kick);
    EXPECT_EQ(kick.reason, "Named “kick”");
    EXPECT_EQ(kick.confidence, Confidence::High);
    EXPECT_EQ(kick.pack, std::nullopt);  // at the top of the library
  }
  {
    // bd is a weak word and Drums adds no matching class, so only the name agrees and the
    // confidence stays medium. The Kicks folder below adds the second agreeing witness.
    const SampleItem bd = item_from(items_sound("Drums/BD 01.wav", 0.5));
    EXPECT_EQ(bd.reason, "Named “bd”");
    EXPECT_EQ(bd.confidence, Confidence::Medium);
    EXPECT_EQ(bd.pack, "Drums");
    EXPECT_EQ(item_from(items_sound("Kicks/BD 01.wav", 0.5)).confidence, Confidence::High);
    model::Asset heard = items_sound("BD 01.wav", 0.5);
    // 0.3 is the lowest score that counts as agreement. At 0.29 the name stands alone again.
    heard.features->heard = {{"Bass drum", 0.3f}};
    EXPECT_EQ(item_from(heard).confidence, Confidence::High);
    heard.features->heard = {{"Bass drum", 0.29f}};
    EXPECT_EQ(item_from(heard).confidence, Confidence::Medium);
  }
  {
    // "Percussion" counts half: 0.25 passes the short-sound threshold but not the long one.
    model::Asset perc = items_sound("thing.wav", 0.4);
    perc.features->heard = {{"Percussion", 0.5f}};
    const SampleItem short_one = item_from(perc);
    EXPECT_EQ(short_one.sample_class, SampleClass::Perc);
    EXPECT_EQ(short_one.reason, "Sounds like percussion");
    EXPECT_EQ(short_one.confidence, Confidence::Low);
    // At three seconds the threshold is 0.3, so the halved score of 0.25 no longer decides, and no
    // later witness has anything to say.
    perc.audio->duration_secs = 3.0;
    EXPECT_EQ(item_from(perc).reason, "Not clear enough to name");
  }
  // The limit is exclusive: exactly 8 seconds is still just unclear, and anything longer is called
  // a possible song or stem.
  EXPECT_EQ(item_from(items_sound("thing.wav", 8.0)).reason, "Not clear enough to name");
  EXPECT_EQ(item_from(items_sound("thing.wav", 8.01)).reason, "Long and not a loop: perhaps a song or stem");
  {
    model::Asset unreadable = items_sound("Kicks/snare thing.wav", 0.5);
    // Both the missing audio and the critical issue are needed to reach the unreadable branch. The
    // folder says kick and the name says snare, which shows that folders aren't used there.
    unreadable.audio.reset();
    unreadable.features.reset();
    unreadable.issues = {
        {"unreadable", "Zelv couldn't read this file.", model::IssueSeverity::Critical, false}};
    const SampleItem item = item_from(unreadable);
    EXPECT_EQ(item.sample_class, SampleClass::Snare);
    EXPECT_EQ(item.reason, "Couldn't be read, so only the name was used");
    EXPECT_EQ(item.problem, "Zelv couldn't read this file.");
    // The length comes only from decoded audio, so it must stay empty here.
    EXPECT_EQ(item.duration_secs, std::nullopt);
  }
  {
    model::Asset bright = items_sound("x.wav", 0.2);
    // 0.8 is above 0.5, 7000 Hz above 4500 and 0.2 seconds below 2, so the first profile rule
    // fits. The name, the folders and the tags are silent, which lets the profile decide.
    bright.features->profile.high = 0.8f;
    bright.features->profile.centroid_hz = 7000;
    const SampleItem hat = item_from(bright);
    EXPECT_EQ(hat.sample_class, SampleClass::Hat);
    EXPECT_EQ(hat.reason, "Bright and airy, like a hat");
  }
}

TEST(SampleItems, LevelAndPictures) {
  model::Asset a = items_sound("x.wav", 1.0);
  // Fresh stats hold no loudness, so the level must stay empty instead of becoming minus infinity.
  a.stats = model::AudioStats{};
  EXPECT_EQ(item_from(a).level_db, std::nullopt);
  a.stats->loudest_rms = 0.5f;
  // 20 × log10(0.5) is about -6.02, kept to one decimal.
  EXPECT_FLOAT_EQ(*item_from(a).level_db, -6.0f);

  EXPECT_EQ(wave_hex({}), "");
  // Fewer points than columns: each column takes the point under its start; above 1 is capped.
  const std::string few = wave_hex({{-0.5f, 0.f}, {0.25f, 2.f}});
  ASSERT_EQ(few.size(), 96u);
  EXPECT_EQ(few.substr(0, 2), "80");  // 0.5 × 255 = 127.5, rounded away from zero
  // The last column reads the second point, whose peak of 2 is capped to 1 and written as 255.
  EXPECT_EQ(few.substr(94, 2), "ff");
}

TEST(SampleItems, FileHashMatchesB3sum) {
  QUOR_NEED_TOOLS("b3sum");
  temp_dir::TempDir dir("items-hash");
  // At 20004 bytes the file spans many of BLAKE3's 1024-byte chunks, so the hashing of the whole
  // tree is compared and not just a single chunk.
  const auto file = dir.write("a.bin", std::string(20000, 'x') + "tail");
  const auto digest = hash_of(file);
  ASSERT_TRUE(digest);
  const auto sum = tools::run("b3sum", {"--no-names", file.string()});
  ASSERT_TRUE(sum.ok());
  // A 32-byte digest is 64 hex digits; the cut drops the line end that the tool prints.
  EXPECT_EQ(hash::to_hex(*digest), sum.out.substr(0, 64));
  EXPECT_FALSE(hash_of(dir.path() / "missing.bin"));
}

TEST(SampleItems, FollowMovesRenamesOnlyWhatMoved) {
  ItemMap items;
  for (const char* rel : {"a/kick.wav", "b.wav"}) {
    SampleItem i;
    i.rel_path = rel;
    i.suggested_name = "old";
    items[rel] = i;
  }
  // One move is a plain rename and the other sets a file aside, so both ways of treating the
  // suggested name are covered.
  const std::vector<tidy::TidyMove> moves = {{"1", "a/kick.wav", "Kicks/Kick 1.wav", 3, false},
                                             {"2", "b.wav", "Set aside/Duplicates/b.wav", 3, true}};
  const ItemMap moved = follow_moves("/lib", items, moves);
  ASSERT_EQ(moved.size(), 2u);
  const SampleItem& kick = moved.at("Kicks/Kick 1.wav");
  // The absolute path is built from the root given to follow_moves; the items had none before.
  EXPECT_EQ(kick.abs_path, "/lib/Kicks/Kick 1.wav");
  EXPECT_EQ(kick.file_name, "Kick 1.wav");
  EXPECT_EQ(kick.suggested_name, "Kick 1");
  // The path changed but the suggestion didn't, because the move is marked as set aside.
  EXPECT_EQ(moved.at("Set aside/Duplicates/b.wav").suggested_name, "old");
}

// Sets the process-wide corrections folder, so it runs in a process of its own.
TEST(SampleCorrectionsOnDisk, ACorrectionBeatsTheClassifierAndHeardTagsButNotANameWord) {
  temp_dir::TempDir dir("items-corrections");
  model::Asset snare = items_sound("hit.wav", 0.3);
  snare.features->ear.assign(40, 90);
  snare.features->profile = {0.2f, 0.6f, 0.3f, 2500, 0.5f, 12, 0.4f, 0.1f, 0.2f};
  snare.features->heard = {{"Snare drum", 0.9f}};
  const SampleItem heard = item_from(snare);
  // Only a first answer other than Clap lets the later change to Clap prove that the correction
  // was used.
  EXPECT_NE(heard.sample_class, SampleClass::Clap);  // the classifier's or the tagger's answer
  // 50 input bytes make 100 hex digits. The correction below is made from this text, so the test
  // can't go on without it.
  ASSERT_EQ(heard.ear.size(), 100u);

  // The folder must be set before the next item_from call, which looks the corrections up there.
  oneshot::set_data_dir(dir.path());
  const auto correction = oneshot::correction(heard.ear, SampleClass::Clap, heard.sample_class, "hit.wav");
  ASSERT_TRUE(correction);
  ASSERT_TRUE(oneshot::record_corrections(dir.path(), std::vector{*correction}));

  const SampleItem corrected = item_from(snare);
  EXPECT_EQ(corrected.sample_class, SampleClass::Clap);
  EXPECT_EQ(corrected.reason, "Like sounds you typed as clap");
  // The heard snare disagrees with Clap, and neither name nor folder says anything, so nothing
  // raises the medium confidence.
  EXPECT_EQ(corrected.confidence, Confidence::Medium);
  // Both fields change together because the name words come from the file name and the folder
  // words from the relative path. The correction still matches the sound, but the name is asked
  // first.
  snare.rel_path = snare.file_name = "Snare 2.wav";
  EXPECT_EQ(item_from(snare).reason, "Named “snare”");

  // An item kept from an earlier scan meets the correction too, with a name to match.
  SampleItem kept = heard;
  // Works on the stored item alone, without the asset: the item keeps its classifier input as hex,
  // and the suggested name is rebuilt to fit the new class.
  apply_corrections(kept);
  EXPECT_EQ(kept.sample_class, SampleClass::Clap);
  EXPECT_EQ(kept.suggested_name, "Clap - hit");
}

}  // namespace
}  // namespace quor_core::samples
