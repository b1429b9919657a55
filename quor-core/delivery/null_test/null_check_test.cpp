// The null tests of a check: the main mix, cutdown stem folders, the jobs made per track, their
// results and progress.
#include "quor-core/delivery/null_test/null_check.hpp"

#include <gtest/gtest.h>

// Facts and tracks are built with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery {
namespace {

using music_model::Confidence;
using versions::FoundVersion;
using versions::TrackVersions;
using versions::VersionKind;

// A file known only by its path and its version guess, which is all that `main_mix` looks at.
FileFacts mix(std::string path, std::vector<VersionKind> kinds, Confidence c) {
  FileFacts f;
  f.rel_path = path;
  f.version = versions::VersionGuess{.kinds = std::move(kinds), .confidence = c};
  return f;
}

// Walks through the three steps of the choice by changing the same three files between the checks.
TEST(NullCheck, MainMix) {
  TrackVersions t{.track = "Song",
                  .found = {FoundVersion{VersionKind::FullMix, {"a.wav", "b.wav", "c.wav"}}}};
  std::vector<FileFacts> files = {mix("a.wav", {VersionKind::FullMix}, Confidence::High),
                                  mix("b.wav", {VersionKind::FullMix}, Confidence::Medium),
                                  mix("c.wav", {VersionKind::FullMix}, Confidence::High)};
  EXPECT_EQ(main_mix(t, files), "c.wav");  // equal confidences: the later
  // With c.wav at low confidence, a.wav is the best left: b.wav's medium doesn't reach its high.
  files[2].version->confidence = Confidence::Low;
  EXPECT_EQ(main_mix(t, files), "a.wav");
  // No file is purely a full mix any more. b.wav is the only one without a cutdown among its
  // kinds, so the second step picks it even though it was guessed as clean.
  for (auto& f : files) f.version->kinds = {VersionKind::FullMix, VersionKind::Cut30};
  files[1].version->kinds = {VersionKind::Clean};
  EXPECT_EQ(main_mix(t, files), "b.wav");
  // Now all three carry a cutdown, and the track's first full mix is the last resort.
  files[1].version->kinds = {VersionKind::Cut15};
  EXPECT_EQ(main_mix(t, files), "a.wav");
  // A track with no versions found has no main mix, whatever files there are.
  EXPECT_FALSE(main_mix(TrackVersions{}, files));
}

// The folder name must come back as spelled, capital S included, because it is later compared with
// the name of a version file. A null expectation means that the stem goes with the main mix.
TEST(NullCheck, CutFolders) {
  const std::pair<const char*, const char*> cases[] = {
      {"Song 30s/Bass.wav", "Song 30s"},
      {"Stems 30/a.wav", "Stems 30"},
      {"Stems 30sec/a.wav", "Stems 30sec"},
      {"X/Stems 30S/a.wav", "Stems 30S"},
      // The version guess reads these two as cutdowns, though the last-word test alone would not.
      {"30/a.wav", "30"},
      {"Stems 30secs/a.wav", "Stems 30secs"},
      {"Stems 30secx/a.wav", nullptr},
      {"Stems thirty/a.wav", nullptr},
      {"Bass.wav", nullptr},
      {"Stems/a.wav", nullptr},
  };
  for (auto [path, folder] : cases) {
    auto got = cut_folder(path);
    if (folder == nullptr) {
      EXPECT_FALSE(got) << path;
    } else {
      EXPECT_EQ(got, folder) << path;
    }
  }
}

// Four tracks cover the four outcomes: two jobs in one track, stems without a full mix, a cutdown
// folder without its mix, and no stems at all.
TEST(NullCheck, JobsResultsAndProgress) {
  spec::DeliverySpec s;
  s.null_test = spec::NullRule{.max_residual_db = -50};
  // These names exist only as facts. Under "/nowhere" no file can be opened, so each job ends as
  // one that couldn't run.
  std::vector<FileFacts> files = {mix("Song.wav", {VersionKind::FullMix}, Confidence::High),
                                  mix("Song 30s.wav", {VersionKind::Cut30}, Confidence::High)};
  std::vector<TrackVersions> tracks = {
      TrackVersions{.track = "Song",
                    .found = {FoundVersion{VersionKind::FullMix, {"Song.wav"}},
                              FoundVersion{VersionKind::Cut30, {"Song 30s.wav"}}},
                    .stems = {"Song 30s/Bass.wav", "Stems/Bass.wav", "Stems/Drums.wav"}},
      TrackVersions{.track = "Other",
                    .found = {FoundVersion{VersionKind::Instrumental, {"x.wav"}}},
                    .stems = {"Stems/x.wav"}},
      TrackVersions{.track = "Cut only",
                    .found = {FoundVersion{VersionKind::FullMix, {"Song.wav"}}},
                    .stems = {"Cut only 60s/a.wav"}},
      TrackVersions{.track = "No stems"}};
  RuleResults results({});
  std::vector<CheckProgress> sent;
  std::atomic<bool> cancel{false};
  auto nulls = run_null_tests(
      "/nowhere", s, files, tracks, results, [&](CheckProgress p) { sent.push_back(p); }, cancel);
  ASSERT_TRUE(nulls);
  EXPECT_TRUE(nulls->empty());  // nothing ran to a result
  const auto& r = results.list();
  // "Song" gives two results, the main test first since the empty group name sorts before "Song
  // 30s". "Other" and "Cut only" give one each, and "No stems" gives none.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].subject, "Song");
  EXPECT_EQ(r[0].found, "couldn't run");
  EXPECT_EQ(r[0].expected, "residual at most -50 dB");
  EXPECT_EQ(r[1].subject, "Song (Song 30s)");
  EXPECT_EQ(r[1].track, "Song");
  EXPECT_EQ(r[2].evidence, "Other has stems but no full mix to test them against.");
  EXPECT_EQ(r[2].found, "no full mix");
  // This track does have a full mix, but its only stems sit in "Cut only 60s" and no version file
  // has that name, so the evidence differs from that of "Other".
  EXPECT_EQ(r[3].evidence,
            "Cut only's stems are cutdowns' stems with no cutdown of their name to test them against.");
  for (const auto& x : r) {
    EXPECT_EQ(x.outcome, Outcome::NotChecked);
    EXPECT_TRUE(x.measured);
  }
  // Three tracks with stems send one message each, with `done` at 0, 1 and 2, then a closing one
  // at 3 of 3.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(std::get<NullTestProgress>(sent[0]).track, "Song");
  EXPECT_EQ(std::get<NullTestProgress>(sent[2]).done, 2u);
  EXPECT_EQ(std::get<NullTestProgress>(sent[3]).track, "");
  EXPECT_EQ(std::get<NullTestProgress>(sent[3]).done, 3u);

  // With the flag set beforehand the run must return the cancelled error, not an empty list.
  cancel = true;
  RuleResults more({});
  auto stopped = run_null_tests(
      "/nowhere", s, files, tracks, more, [](CheckProgress) {}, cancel);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_cancelled());

  // Without stems there is nothing to count, so even the closing message must not be sent.
  sent.clear();
  cancel = false;
  std::vector<TrackVersions> stemless = {TrackVersions{.track = "A"}};
  ASSERT_TRUE(run_null_tests(
      "/nowhere", s, files, stemless, more, [&](CheckProgress p) { sent.push_back(p); }, cancel));
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace quor_core::delivery
