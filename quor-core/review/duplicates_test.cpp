/*
 * Exercises the grouping passes and the waveform comparison on assets built in memory. A shared
 * helper supplies a plain audio asset, and each test sets the facts that steer the pass it is
 * after. Several tests change the same vector step by step and group it again, so their statements
 * depend on the order they stand in.
 */
#include "quor-core/review/duplicates.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/assets.hpp"

namespace quor_core::review {
namespace {

using assets::audio_asset;
using music_model::Confidence;

// Builds a repeatable onset track: the same seed gives the same frames, since unsigned arithmetic
// wraps in a defined way. The top byte is tested because the low bits of such a generator repeat
// quickly. 37 of its 256 values divide by 7, so about one frame in seven becomes an attack.
std::vector<std::uint8_t> attacks(std::size_t frames, std::uint32_t seed) {
  std::vector<std::uint8_t> e(frames, 0);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < frames; ++i) {
    x = x * 1664525u + 1013904223u;
    if ((x >> 24) % 7 == 0) e[i] = 220;
  }
  return e;
}

model::Asset with_hash(std::string id, std::string path, std::string hash) {
  auto a = audio_asset(std::move(id), std::move(path));
  a.file_hash = std::move(hash);
  return a;
}

TEST(CleanGroups, ExactGroupKeepsTheTopCopyAndClaimsTheRest) {
  // The deeper copy comes first in the input, so the expected order can only come from the
  // ranking.
  std::vector<model::Asset> v = {with_hash("deep", "Archive/Mix.wav", "h1"),
                                 with_hash("top", "Mix.wav", "h1"), with_hash("alone", "Other.wav", "h2")};
  // Equal audio hashes would make these two a sameAudio pair as well if the exact pass did not
  // claim one of them.
  v[0].audio_hash = v[1].audio_hash = "a1";
  const auto groups = clean_groups(v);
  ASSERT_EQ(groups.size(), 1u);  // the claimed copy joins no sameAudio or versions group
  const auto& g = groups[0];
  EXPECT_EQ(g.kind, GroupKind::Exact);
  EXPECT_EQ(g.members, (std::vector<std::string>{"top", "deep"}));
  EXPECT_EQ(g.keeper, "top");
  EXPECT_EQ(g.reason, "Byte-for-byte the same. Keeping Mix.wav, the one nearest the top of the folder.");
  EXPECT_EQ(g.confidence, Confidence::High);
  // Six characters for "exact-" plus 12 hex digits.
  EXPECT_EQ(g.id.size(), 18u);
  EXPECT_EQ(g.id, group_id(GroupKind::Exact, {"deep", "top"}));
  EXPECT_EQ(g.id, group_id(GroupKind::Exact, {"top", "deep"}));
  // Pins the written form too, including the field order and the lower-case enum words.
  const auto text = json::write(g).value();
  EXPECT_EQ(
      text,
      R"({"id":")" + g.id +
          R"(","kind":"exact","members":["top","deep"],"keeper":"top","reason":"Byte-for-byte the same. Keeping Mix.wav, the one nearest the top of the folder.","confidence":"high"})");

  // A copy marker loses against the plain name; two videos group too.
  std::vector<model::Asset> named = {with_hash("copy", "Bass copy.wav", "h"),
                                     with_hash("plain", "Bass.wav", "h")};
  EXPECT_EQ(clean_groups(named).at(0).keeper, "plain");
  // Sets no audio facts, so only the pass keyed on file hash can group these assets.
  auto video = [](std::string id, std::string path) {
    model::Asset a;
    a.id = std::move(id);
    a.rel_path = a.file_name = std::move(path);
    a.kind = model::AssetKind::Video;
    a.file_hash = "vh";
    return a;
  };
  std::vector<model::Asset> videos = {video("v1", "a.mov"), video("v2", "b.mov")};
  EXPECT_EQ(clean_groups(videos).size(), 1u);
}

TEST(CleanGroups, SameAudioNeedsRateAndChannels) {
  // The compressed file is first in the input and nearer the top, yet the uncompressed one is
  // expected to be kept.
  auto mp3 = audio_asset("mp3", "Song.mp3");
  mp3.container = model::Container::Mp3;
  mp3.audio->sample_format = model::SampleFormat::Compressed;
  auto wav = audio_asset("wav", "Decoded/Song.wav");
  mp3.audio_hash = wav.audio_hash = "same";
  std::vector<model::Asset> v = {mp3, wav};
  const auto groups = clean_groups(v);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].kind, GroupKind::SameAudio);
  EXPECT_EQ(groups[0].keeper, "wav");
  EXPECT_EQ(groups[0].reason,
            "The audio is identical, sample for sample, in different files. Keeping Decoded/Song.wav.");

  // The hashes still match, but a different rate changes the key and splits the pair.
  v[1].audio->sample_rate = 44100;
  v[1].file_name = v[1].rel_path = "Other.wav";  // and no versions group by name either
  EXPECT_TRUE(clean_groups(v).empty());
  EXPECT_TRUE(clean_groups(std::vector<model::Asset>{audio_asset("one", "One.wav")}).empty());
}

// Both assets start from the same onset track, and the thinning clears at most 7 of 600 frames.
// Their names share no stem, so a group can come only from the similar pass.
TEST(CleanGroups, SimilarRecordingsSuggestTheLongest) {
  auto a = audio_asset("short", "Vox.wav"), b = audio_asset("long", "Lead.mp3");
  for (auto* x : {&a, &b}) {
    x->features.emplace();
    x->features->onsets = attacks(600, 5);
    x->features->profile.centroid_hz = 1500;
    x->label.group = lexicon::Group::Vocals;
  }
  // The hashes must differ, because the similar pass turns away pairs with equal hashes or none.
  a.audio_hash = "x";
  b.audio_hash = "y";
  // The longer file stands second in the input, so being chosen as keeper shows that length
  // decided.
  a.audio->duration_secs = 180;
  b.audio->duration_secs = 190;
  // Thin out b so the match is below perfect but well above the threshold.
  for (std::size_t i = 0; i < b.features->onsets.size(); i += 97) b.features->onsets[i] = 0;
  std::vector<model::Asset> v = {a, b};
  auto groups = clean_groups(v);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].kind, GroupKind::Similar);
  EXPECT_EQ(groups[0].keeper, "long");
  EXPECT_EQ(groups[0].confidence, Confidence::Medium);
  // Checks the text around the percentage and leaves the exact figure open.
  EXPECT_NE(groups[0].reason.find("% match) though the files differ"), std::string::npos);
  EXPECT_NE(groups[0].reason.find("Suggesting Lead.mp3, the longest."), std::string::npos);

  // Different instrument groups are never compared; equal audio hashes neither.
  v[1].label.group = lexicon::Group::Keys;
  EXPECT_TRUE(clean_groups(v).empty());
  v[1].label.group = lexicon::Group::Vocals;
  v[1].audio_hash = "x";
  v[1].file_hash = "f1";
  // Looks only for the absence of a similar group, as equal audio hashes may rightly form a
  // sameAudio group here.
  EXPECT_TRUE(std::ranges::none_of(clean_groups(v),
                                   [](const CleanGroup& g) { return g.kind == GroupKind::Similar; }));
}

TEST(CleanGroups, VersionsByStem) {
  auto t1 = audio_asset("t1", "Lead Vox take 1.wav"), t2 = audio_asset("t2", "Lead Vox take 2.wav");
  // The later time belongs to the second take, which must move to the front to become keeper.
  t1.modified_unix = 100;
  t2.modified_unix = 200;
  std::vector<model::Asset> takes = {t1, t2};
  auto g = clean_groups(takes);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].kind, GroupKind::Versions);
  EXPECT_EQ(g[0].keeper, "t2");
  // Equal lengths but no waveforms: similarity 0, so marked names alone make it, medium.
  EXPECT_EQ(g[0].confidence, Confidence::Medium);
  EXPECT_EQ(g[0].reason,
            "2 versions of the same part. Suggesting Lead Vox take 2.wav, the most recently changed complete "
            "file.");

  // A keeper with a problem is not called complete.
  takes[1].issues.push_back({"clipping", "", model::IssueSeverity::Warning, true});
  EXPECT_EQ(clean_groups(takes).at(0).reason,
            "2 versions of the same part. Suggesting Lead Vox take 2.wav, the most recently changed.");

  // Unmarked names need similar overviews.
  auto intro_a = audio_asset("a", "Intro.wav"), intro_b = audio_asset("b", "intro.aif");
  intro_a.waveform.emplace();
  intro_b.waveform.emplace();
  // Eight identical ramps of 32 points; at two points per column both reduce to the same shape and
  // correlate at 1.
  for (int i = 0; i < 256; ++i) {
    intro_a.waveform->maxs.push_back(static_cast<float>(i % 32) / 32.0f);
    intro_b.waveform->maxs.push_back(static_cast<float>(i % 32) / 32.0f);
  }
  std::vector<model::Asset> intros = {intro_a, intro_b};
  ASSERT_EQ(clean_groups(intros).size(), 1u);
  EXPECT_EQ(clean_groups(intros)[0].confidence, Confidence::High);
  // Turning the ramps upside down makes the correlation negative, below the 0.5 that unmarked
  // names need.
  for (auto& x : intros[1].waveform->maxs) x = 1.0f - x;
  EXPECT_TRUE(clean_groups(intros).empty());
}

TEST(EnvelopeSimilarity, FlatAndMissingOverviews) {
  auto a = audio_asset("a", "a.wav"), b = audio_asset("b", "b.wav");
  EXPECT_EQ(envelope_similarity(a, b), 0.0);
  a.waveform.emplace();
  b.waveform.emplace();
  // The lengths 10 and 300 differ on purpose: both reduce to 128 flat columns, so only the means
  // count. A gap of 0.02 gives 1, and the gap of 0.1 further down gives 0.
  a.waveform->maxs.assign(10, 0.5f);
  b.waveform->maxs.assign(300, 0.52f);
  EXPECT_EQ(envelope_similarity(a, b), 1.0);
  b.waveform->maxs.assign(300, 0.6f);
  EXPECT_EQ(envelope_similarity(a, b), 0.0);
}

}  // namespace
}  // namespace quor_core::review
