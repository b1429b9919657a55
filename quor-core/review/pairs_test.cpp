/*
 * Checks how side markers are read from file names, then which files `find` joins into pairs. The
 * pairing cases build assets with `mono`, alike in rate and length unless a case says otherwise,
 * and hand them over through `refs` as the pointers `find` takes. Expected results cover the
 * pair's name, confidence, reason, JSON text and order.
 */
#include "quor-core/review/pairs.hpp"

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/assets.hpp"

namespace quor_core::pairs {
namespace {

using assets::audio_asset;

// The pointers lead into `v` itself, so the vector must outlive the result and not grow meanwhile;
// the cases keep theirs in named locals for that. Looping by value would leave pointers to a dead
// copy.
std::vector<const model::Asset*> refs(const std::vector<model::Asset>& v) {
  std::vector<const model::Asset*> out;
  for (const auto& a : v) out.push_back(&a);
  return out;
}

// `audio_asset` must have filled `audio`, which is dereferenced here unchecked.
model::Asset mono(std::string id, std::string path, std::uint64_t frames = 1000000,
                  std::uint32_t rate = 48000) {
  auto a = audio_asset(std::move(id), std::move(path));
  a.audio->frames = frames;
  a.audio->sample_rate = rate;
  return a;
}

TEST(SideFromName, MarkersAfterSeparators) {
  using R = std::optional<std::pair<std::string, Side>>;
  // An extension is optional, as "Piano-R" shows. "PianoL.wav" has no separator before its letter,
  // and "_L.wav" has one but leaves no common name, so both give none.
  const std::vector<std::pair<std::string, R>> cases = {
      {"Piano L.wav", R{{"Piano", Side::Left}}},
      {"Piano (L).wav", R{{"Piano", Side::Left}}},
      {"Piano_left.aif", R{{"Piano", Side::Left}}},
      {"Piano-R", R{{"Piano", Side::Right}}},
      {"Piano [right]", R{{"Piano", Side::Right}}},
      {"Kick.L.wav", R{{"Kick", Side::Left}}},
      {"Drums_L", R{{"Drums", Side::Left}}},
      {"Drums-LEFT.wav", R{{"Drums", Side::Left}}},
      {"PianoL.wav", std::nullopt},
      {"Pianoleft", std::nullopt},
      {"Bell.wav", std::nullopt},
      {"R.wav", std::nullopt},
      {"L.aif", std::nullopt},
      {"Left.wav", std::nullopt},
      {"_L.wav", std::nullopt},
      {")).wav", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(side_from_name(name), want) << name;
}

TEST(Pairs, RateLengthAndFolderDecide) {
  {
    const std::vector<model::Asset> v = {mono("l", "Piano L.wav"), mono("r", "Piano R.wav")};
    const auto p = find(refs(v));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0],
              (StereoPair{"l", "r", "Piano", "Named as a left/right pair, same rate and exact same length.",
                          music_model::Confidence::High}));
    // Pins the key order of the JSON, where `confidence` comes before `reason` although the struct
    // declares them the other way round.
    EXPECT_EQ(
        json::write(p[0]).value(),
        R"({"left":"l","right":"r","name":"Piano","confidence":"high","reason":"Named as a left/right pair, same rate and exact same length."})");
  }
  {
    // 9,000 frames short of 1,000,000 is 0.9 %: still a pair, but only at medium confidence.
    const std::vector<model::Asset> v = {mono("l", "Piano L.wav", 1000000), mono("r", "Piano R.wav", 991000)};
    const auto p = find(refs(v));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].confidence, music_model::Confidence::Medium);
    EXPECT_EQ(p[0].reason, "Named as a left/right pair, same rate, lengths within 1%.");
  }
  const std::vector<std::vector<model::Asset>> unpaired = {
      {mono("l", "Piano L.wav", 1000000), mono("r", "Piano R.wav", 989000)},  // 1.1 %
      {mono("l", "Piano L.wav"), mono("r", "Piano R.wav", 1000000, 44100)},   // rates
      {mono("l", "Takes/Piano L.wav"), mono("r", "Takes/Old/Piano R.wav")},   // folders
  };
  for (const auto& v : unpaired) EXPECT_TRUE(find(refs(v)).empty()) << v[1].rel_path;
  // Name, folder, rate and length all fit here; the second channel alone rules the file out as a
  // half.
  auto stereo = mono("l", "Pad L.wav");
  stereo.audio->channels = 2;
  const std::vector<model::Asset> with_stereo = {stereo, mono("r", "Pad R.wav")};
  EXPECT_TRUE(find(refs(with_stereo)).empty());
}

TEST(Pairs, CaseFirstRightPartnerAndNameOrder) {
  // Case differs in the name, the marker and the extension. The pair takes the left file's
  // spelling, and `at(0)` throws instead of reading past the end if nothing paired.
  const std::vector<model::Asset> cased = {mono("l", "piano l.wav"), mono("r", "PIANO R.WAV")};
  EXPECT_EQ(find(refs(cased)).at(0).name, "piano");

  // The left file is tried against the first free right partner only.
  const std::vector<model::Asset> two_rights = {mono("l", "Gtr L.wav"), mono("r1", "Gtr R.wav", 5),
                                                mono("r2", "Gtr (R).wav")};
  // `r1` comes first and fails on length, 5 frames against 1,000,000, so `l` stays single even
  // though `r2` matches it exactly.
  EXPECT_TRUE(find(refs(two_rights)).empty());

  // Given with Zither first, and a plain byte comparison would leave it there, since "Z" sorts
  // before "a"; only lower-casing puts alto ahead.
  const std::vector<model::Asset> names = {mono("zl", "Zither L.wav"), mono("zr", "Zither R.wav"),
                                           mono("al", "alto L.wav"), mono("ar", "alto R.wav")};
  const auto p = find(refs(names));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].name, "alto");
  EXPECT_EQ(p[1].name, "Zither");
}

}  // namespace
}  // namespace quor_core::pairs
