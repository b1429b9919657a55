#include "quor-core/review/review.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quor_core::review
