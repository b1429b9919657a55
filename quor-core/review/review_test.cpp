#include "quor-core/review/review.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/assets.hpp"

namespace quor_core::review {
namespace {

using assets::audio_asset;

TEST(Review, EmptyFolder) {
  const auto r = review({}, {});
  EXPECT_EQ(
      json::write(r).value(),
      R"({"groups":[],"findings":[],"session":{"tempo":null,"key":null,"sampleRate":null,"warnings":[]},"pairs":[]})");
}

TEST(Review, SetAsideCopiesKeepTheirNotesButLeaveTheSession) {
  std::vector<model::Asset> v = {audio_asset("top", "Bass.wav"), audio_asset("old", "Old/Bass.wav"),
                                 audio_asset("l", "Pad L.wav"), audio_asset("r", "Pad R.wav")};
  v[0].file_hash = v[1].file_hash = "same";
  v[1].audio->sample_rate = 44100;  // the copy's own note still comes
  v[1].tempo_bpm = 90.0f;           // but its tempo does not vote
  v[2].tempo_bpm = 120.0f;
  const auto r = review(v, {});
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].keeper, r.groups[0].members.front());
  EXPECT_EQ(r.groups[0].members, (std::vector<std::string>{"top", "old"}));
  ASSERT_TRUE(r.session.tempo);
  EXPECT_EQ(r.session.tempo->value, 120.0f);
  EXPECT_EQ(r.session.tempo->voters, 1u);
  // Per-file notes come for every audio file, the set-aside copy included.
  ASSERT_EQ(r.findings.size(), 2u) << json::write(r.findings).value();
  EXPECT_EQ(r.findings[0].asset_id, "old");
  EXPECT_EQ(r.findings[0].code, "sample-rate");
  EXPECT_EQ(r.findings[1].asset_id, "old");
  EXPECT_EQ(r.findings[1].code, "tempo-disagrees");
  ASSERT_EQ(r.pairs.size(), 1u);
  EXPECT_EQ(r.pairs[0].left, "l");
  const auto text = json::write(r).value();
  EXPECT_EQ(text.substr(0, 10), R"({"groups":)");
  EXPECT_NE(text.find(R"(,"pairs":[{"left":"l","right":"r","name":"Pad")"), std::string::npos);

  // A video copy groups, but gets no notes.
  model::Asset clip;
  clip.id = "clip";
  clip.rel_path = clip.file_name = "clip.mov";
  clip.kind = model::AssetKind::Video;
  clip.file_hash = "v";
  model::Asset clip2 = clip;
  clip2.id = "clip2";
  clip2.rel_path = clip2.file_name = "Old/clip.mov";
  const std::vector<model::Asset> videos = {clip, clip2};
  const auto rv = review(videos, {});
  EXPECT_EQ(rv.groups.size(), 1u);
  EXPECT_TRUE(rv.findings.empty());
}

// The two halves of a stereo sound bounced as mono files hit together and sound alike, yet they
// are one sound, not two takes of it: they pair, and neither is set aside as a copy of the other.
TEST(Review, StereoHalvesPairInsteadOfGroupingAsOneRecording) {
  std::vector<model::Asset> v = {audio_asset("l", "Piano L.wav"), audio_asset("r", "Piano R.wav")};
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i].audio_hash = std::string(1, static_cast<char>('a' + i));
    v[i].label.group = lexicon::Group::Keys;
    v[i].features.emplace();
    v[i].features->profile.centroid_hz = 900;
    v[i].features->onsets.assign(600, 0);
    for (std::size_t f = 0; f < 600; f += 7 + f % 5) v[i].features->onsets[f] = 200;
  }
  const auto r = review(v, {});
  ASSERT_EQ(r.pairs.size(), 1u) << json::write(r).value();
  EXPECT_EQ(r.pairs[0].left, "l");
  EXPECT_EQ(r.pairs[0].right, "r");
  EXPECT_TRUE(std::ranges::none_of(r.findings, [](const Finding& f) { return f.code == "missing-stem"; }))
      << json::write(r.findings).value();
  EXPECT_TRUE(r.groups.empty()) << json::write(r.groups).value();
  // Named as halves of two different sounds, the same files are still one recording.
  v[1].rel_path = v[1].file_name = "Strings R.wav";
  EXPECT_EQ(review(v, {}).groups.size(), 1u);
}

// A file set aside as a copy is still in the folder: the numbering and the stereo halves count it,
// so no note calls it missing.
TEST(Review, SetAsideCopiesAreNotReportedMissing) {
  std::vector<model::Asset> v = {audio_asset("b1", "Bass 1.wav"), audio_asset("b2", "Bass 2.wav"),
                                 audio_asset("b3", "Bass 3.wav"), audio_asset("l", "Pad L.wav"),
                                 audio_asset("r", "Pad R.wav")};
  v[0].file_hash = v[1].file_hash = "bass";  // Bass 2 is a copy of Bass 1
  v[3].file_hash = v[4].file_hash = "pad";   // a mono pad bounced to both sides
  const auto r = review(v, {});
  ASSERT_EQ(r.groups.size(), 2u);
  EXPECT_TRUE(std::ranges::none_of(r.findings, [](const Finding& f) { return f.code == "missing-stem"; }))
      << json::write(r.findings).value();
  // A number that no file carries is still reported.
  v.erase(v.begin() + 2);
  v.push_back(audio_asset("b4", "Bass 4.wav"));
  const auto gap = review(v, {});
  ASSERT_EQ(gap.findings.size(), 1u) << json::write(gap.findings).value();
  EXPECT_EQ(gap.findings[0].message, "Bass 3 seems to be missing: there's Bass 1, Bass 2, and Bass 4.");
}

// A folder gathered from a Mac and from elsewhere spells the same accent two ways: "é" as one
// character, or as "e" and a combining accent. The names still pair, number and version as one.
TEST(Review, AccentsSpelledTwoWaysAreOneName) {
  const std::string composed = "Caf\xC3\xA9";     // é as one character
  const std::string decomposed = "Cafe\xCC\x81";  // e and a combining acute accent
  std::vector<model::Asset> v = {
      audio_asset("l", composed + " L.wav"),        audio_asset("r", decomposed + " R.wav"),
      audio_asset("o1", "\xC3\x89t\xC3\xA9 1.wav"), audio_asset("o2", "E\xCC\x81te\xCC\x81 2.wav"),
      audio_asset("v1", composed + " Mix v1.wav"),  audio_asset("v2", decomposed + " Mix v2.wav")};
  v[4].audio->channels = v[5].audio->channels = 2;
  v[4].modified_unix = 100;
  v[5].modified_unix = 200;
  const auto r = review(v, {});
  ASSERT_EQ(r.pairs.size(), 1u) << json::write(r).value();
  EXPECT_EQ(r.pairs[0].left, "l");
  EXPECT_EQ(r.pairs[0].right, "r");
  EXPECT_TRUE(r.findings.empty()) << json::write(r.findings).value();
  ASSERT_EQ(r.groups.size(), 1u) << json::write(r.groups).value();
  EXPECT_EQ(r.groups[0].kind, GroupKind::Versions);
  EXPECT_EQ(r.groups[0].members, (std::vector<std::string>{"v2", "v1"}));
  // A missing number is named with the accent as one character, whichever way the files wrote it.
  v[3].rel_path = v[3].file_name = "E\xCC\x81te\xCC\x81 3.wav";
  const auto gap = review(v, {});
  ASSERT_EQ(gap.findings.size(), 1u) << json::write(gap.findings).value();
  EXPECT_EQ(gap.findings[0].message,
            "\xC3\x89t\xC3\xA9 2 seems to be missing: there's \xC3\x89t\xC3\xA9 1 and \xC3\x89t\xC3\xA9 3.");
}

}  // namespace
}  // namespace quor_core::review
