/*
 * Pins down which files count as bounces, how they are ranked, and the exact reasons and
 * confidences reported. The assets are built in memory by one helper and go through the same chain
 * as in real use: ordering, then listing the earlier ones, then describing the final. Lists of
 * assets are kept in named variables wherever the ordered pointers are used in later statements.
 */
#include "quor-core/library/bounces.hpp"

#include <gtest/gtest.h>

#include "quor-core/testing/assets.hpp"

namespace quor_core::projects {
namespace {

using music_model::Confidence;

// The path doubles as the asset's id, so the tests can look up listed ids by path. Lossiness is
// judged by container and sample format, not by the extension, so a test that needs a real MP3
// sets the container itself.
model::Asset bounce_asset(std::string rel, double secs, std::optional<std::int64_t> modified = std::nullopt) {
  auto a = assets::audio_asset(rel, rel);
  a.audio->duration_secs = secs;
  a.modified_unix = modified;
  return a;
}

TEST(Bounces, WhichFilesAreBounces) {
  struct Case {
    const char* what;
    model::Asset asset;
    bool bounce;
  };
  auto mp3 = bounce_asset("Song Final.mp3", 200);
  // The name and length would both qualify it; only the missing audio facts rule it out.
  auto no_facts = bounce_asset("Song Mix.wav", 200);
  no_facts.audio = std::nullopt;
  // Too short and not named after the project, so it relies on its label.
  auto reference = bounce_asset("Ref.wav", 10);
  reference.label.group = lexicon::Group::Reference;
  // The project is "My Song" throughout. The 180 and 59 second rows lie on either side of the
  // one-minute limit, and the two folder rows show which kind of folder wins.
  const std::vector<Case> cases = {
      {"named after the project, 3 minutes", bounce_asset("My Song v2.wav", 180), true},
      {"named after the project, 59 seconds", bounce_asset("My Song v2.wav", 59), false},
      {"the project's words out of order", bounce_asset("Song My.wav", 180), false},
      {"in a session's audio folder", bounce_asset("Audio Files/My Song Mix.wav", 180), false},
      {"audio folder above a bounce folder", bounce_asset("Audio Files/Bounces/Take.wav", 5), true},
      {"a bounce word", bounce_asset("Thing Mixdown.wav", 5), true},
      {"labelled as a reference", reference, true},
      {"without audio facts", no_facts, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_bounce(c.asset, "My Song"), c.bounce) << c.what;
  // A blank project name has no words, so even a long file is not taken to be named after it.
  EXPECT_FALSE(is_bounce(bounce_asset("Whatever.wav", 500), "  "));
}

TEST(Bounces, TheFinalAndTheEarlierOnes) {
  // The only bounce.
  const std::vector<model::Asset> only = {bounce_asset("Song.wav", 180)};
  const auto one = order_bounces(only, "Song");
  ASSERT_EQ(one.size(), 1u);
  // A lone bounce gets high confidence although no earlier one was listed.
  EXPECT_EQ(final_bounce(one, 0),
            (FinalBounce{"Song.wav", "Song.wav", "The only bounce of the song.", Confidence::High}));
  // At 59 seconds the file is no bounce, so the list is empty and there is no record. The
  // temporary vector lives until the end of the full expression, long enough for the pointers into
  // it.
  EXPECT_EQ(final_bounce(order_bounces(std::vector{bounce_asset("Song.wav", 59)}, "Song"), 0), std::nullopt);

  // Two takes of one mix: the newer is final, the older listed with high confidence.
  const std::vector<model::Asset> takes = {bounce_asset("Song Mix take 2.wav", 180, 100),
                                           bounce_asset("Song Mix take 3.wav", 180, 200),
                                           bounce_asset("Song TV Mix.wav", 180, 50)};
  const auto ordered = order_bounces(takes, "Song");
  // The TV mix is still a bounce and is ranked; it is left out only when earlier ones are listed.
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0]->rel_path, "Song Mix take 3.wav");
  std::unordered_set<std::string> listed;
  const auto earlier = earlier_bounces(ordered, listed);
  ASSERT_EQ(earlier.size(), 1u);  // the TV mix is a variant, never an earlier bounce
  EXPECT_EQ(earlier[0].asset->rel_path, "Song Mix take 2.wav");
  // High because both signs hold: the stems match and 100 is before 200.
  EXPECT_EQ(earlier[0].confidence, Confidence::High);
  EXPECT_EQ(earlier[0].reason,
            "An earlier bounce, saved before the final. Song Mix take 3.wav is the final one.");
  EXPECT_EQ(earlier[0].keeper, "Song Mix take 3.wav");
  EXPECT_TRUE(listed.contains("Song Mix take 2.wav"));
  const auto f = final_bounce(ordered, earlier.size());
  ASSERT_TRUE(f);
  // The count covers every bounce, the TV mix included.
  EXPECT_EQ(f->reason, "The most recently saved, of 3 bounces, lossless.");
  // One earlier bounce was listed, which lifts low to medium.
  EXPECT_EQ(f->confidence, Confidence::Medium);

  // A copy of the final saved after it is listed as what it is, not as an earlier bounce.
  const std::vector<model::Asset> copy_later = {bounce_asset("Song.wav", 180, 100),
                                                bounce_asset("Song (1).wav", 180, 200)};
  // The copy mark is compared before the time, so Song.wav saved at 100 beats its copy saved at
  // 200.
  const auto by_name = order_bounces(copy_later, "Song");
  std::unordered_set<std::string> none;
  const auto later = earlier_bounces(by_name, none);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].asset->rel_path, "Song (1).wav");
  EXPECT_EQ(later[0].reason, "Another bounce of the song, saved after the final. Song.wav is the final one.");
  // Only the stem speaks for it, as its time is after the final's, hence medium.
  EXPECT_EQ(later[0].confidence, Confidence::Medium);

  // Already listed by a duplicate group: not again, and no medium confidence from it.
  std::unordered_set<std::string> taken = {"Song Mix take 2.wav"};
  // Take 2 is skipped because its id is already in the set, and the TV mix because it is a
  // variant, so nothing remains.
  EXPECT_TRUE(earlier_bounces(ordered, taken).empty());
  EXPECT_EQ(final_bounce(ordered, 0)->confidence, Confidence::Low);
}

// The final is called the most recently saved only when no bounce was saved after it.
TEST(Bounces, TheFinalIsCalledTheNewestOnlyWhenItIs) {
  struct Case {
    const char* what;
    std::vector<model::Asset> files;
    const char* reason;
  };
  auto mp3 = bounce_asset("Song Mix.mp3", 180, 300);
  // Makes the file lossy, which is compared before the time, so saving it at 300 does not put it
  // ahead of the WAV saved at 100.
  mp3.container = model::Container::Mp3;
  // Song.wav is the final in every row, so only the wording changes. The tie shows that an equal
  // time does not count as later; the last row shows that a final without a time is not called the
  // newest when another bounce has one.
  const std::vector<Case> cases = {
      {"newest",
       {bounce_asset("Song.wav", 180, 200), bounce_asset("Song Mix.wav", 180, 100)},
       "The most recently saved, of 2 bounces, lossless."},
      {"tied with its copy",
       {bounce_asset("Song.wav", 180, 200), bounce_asset("Song (1).wav", 180, 200)},
       "The most recently saved, of 2 bounces, lossless."},
      {"a rough mix saved later",
       {bounce_asset("Song.wav", 180, 100), bounce_asset("Song rough.wav", 180, 200)},
       "Picked by name and format, of 2 bounces, lossless."},
      {"a copy saved later",
       {bounce_asset("Song.wav", 180, 100), bounce_asset("Song (1).wav", 180, 200)},
       "Picked by name and format, of 2 bounces, lossless."},
      {"an MP3 saved later",
       {bounce_asset("Song.wav", 180, 100), mp3},
       "Picked by name and format, of 2 bounces, lossless."},
      {"no time of its own",
       {bounce_asset("Song.wav", 180), bounce_asset("Song rough.wav", 180, 200)},
       "Picked by name and format, of 2 bounces, lossless."},
  };
  for (const auto& c : cases) {
    const auto ordered = order_bounces(c.files, "Song");
    // Stops the test here on a wrong count, since the lines below index the first element.
    ASSERT_EQ(ordered.size(), 2u) << c.what;
    EXPECT_EQ(ordered[0]->rel_path, "Song.wav") << c.what;
    // The 0 affects only the confidence, which is not checked here.
    EXPECT_EQ(final_bounce(ordered, 0)->reason, c.reason) << c.what;
  }
}

TEST(Bounces, ABounceDatedTheFifteenthOrThirtiethIsStillAnEarlierOne) {
  const std::vector<model::Asset> dated = {bounce_asset("Song Mix 2024-03-30.wav", 180, 100),
                                           bounce_asset("Song Mix 15.04.2024.wav", 180, 150),
                                           bounce_asset("Song Mix 2024-05-02.wav", 180, 200)};
  const auto ordered = order_bounces(dated, "Song");
  // All three must be bounces before the listing can be judged.
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0]->rel_path, "Song Mix 2024-05-02.wav");
  std::unordered_set<std::string> listed;
  const auto earlier = earlier_bounces(ordered, listed);
  // Both are listed, so neither the 30 nor the 15 in a date was taken for a variant word.
  ASSERT_EQ(earlier.size(), 2u);
  // The listing keeps the ranking, newest first: 150 before 100.
  EXPECT_EQ(earlier[0].asset->rel_path, "Song Mix 15.04.2024.wav");
  EXPECT_EQ(earlier[1].asset->rel_path, "Song Mix 2024-03-30.wav");
  // High needs matching stems as well as an earlier time, so the differing dates must not keep the
  // stems apart.
  EXPECT_EQ(earlier[1].confidence, Confidence::High);
}

TEST(Bounces, OrderPutsMaturityBeforeLosslessAndCriticalLast) {
  std::vector<model::Asset> files = {bounce_asset("Song Mix.wav", 180, 300),
                                     bounce_asset("Song Final.mp3", 180, 100),
                                     bounce_asset("Song Master.wav", 180, 50)};
  files[1].container = model::Container::Mp3;
  // The critical issue sends this file to the end despite its name.
  files[2].issues.push_back({"clipped", "Clips.", model::IssueSeverity::Critical, true});
  const auto ordered = order_bounces(files, "Song");
  ASSERT_EQ(ordered.size(), 3u);
  // The name wins although this file is lossy and was saved at 100, before the plain mix at 300.
  EXPECT_EQ(ordered[0]->rel_path, "Song Final.mp3");
  EXPECT_EQ(ordered[2]->rel_path, "Song Master.wav");
  const auto f = final_bounce(ordered, 0);
  // No ", lossless" at the end, because the final is an MP3.
  EXPECT_EQ(f->reason, "Named as the final mix, of 3 bounces.");
  // The name alone gives high confidence, even with no earlier bounce listed.
  EXPECT_EQ(f->confidence, Confidence::High);

  // Ties: a file without a time after one with it, then the longer, then the path.
  std::vector<model::Asset> ties = {bounce_asset("b mix.wav", 100), bounce_asset("a mix.wav", 100),
                                    bounce_asset("c mix.wav", 200), bounce_asset("d mix.wav", 1, 5)};
  // None of these is named after project "x"; the word "mix" alone qualifies them, even the one
  // lasting a second.
  const auto t = order_bounces(ties, "x");
  ASSERT_EQ(t.size(), 4u);
  // Having a time outweighs length: one second with a time beats 200 seconds without.
  EXPECT_EQ(t[0]->rel_path, "d mix.wav");
  EXPECT_EQ(t[1]->rel_path, "c mix.wav");
  // Equal in all else, a and b fall back to the path, which reverses their input order.
  EXPECT_EQ(t[2]->rel_path, "a mix.wav");
}

}  // namespace
}  // namespace quor_core::projects
