// Duplicate sample sets.
#include "quor-core/samples/duplicates.hpp"

#include <gtest/gtest.h>

#include "quor-core/base/hash.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::samples {
namespace {

// Gives every item the same usable length, rate and channel count and no problem, so path, size
// and hashes alone tell two items apart until a test changes a field.
SampleItem dup_item(const std::string& rel, std::uint64_t size, std::optional<std::string> file_hash,
                    std::optional<std::string> audio_hash = std::nullopt) {
  SampleItem i;
  i.id = "id:" + rel;
  i.rel_path = rel;
  i.size_bytes = size;
  i.duration_secs = 1.0;
  i.sample_rate = 44100;
  i.channels = 2;
  i.file_hash = std::move(file_hash);
  i.audio_hash = std::move(audio_hash);
  return i;
}

TEST(DuplicateSets, ExactAndSameAudioSetsKeepTheSampleNearestTheTop) {
  std::vector<SampleItem> items = {
      dup_item("Packs/A/kick.wav", 100, "f1"),
      dup_item("Kicks/kick.wav", 100, "f1"),
      // Same decoded audio, different tags.
      dup_item("a/x.wav", 120, "f2", "a1"),
      dup_item("b/y.wav", 130, "f3", "a1"),
      // Same audio at another rate: not the same.
      dup_item("c/z.wav", 130, "f4", "a1"),
      dup_item("lonely.wav", 5, "f5"),
  };
  // The audio hash still equals that of a/x.wav and b/y.wav, so the rate alone must keep this item
  // out of their set.
  items[4].sample_rate = 48000;
  const auto sets = duplicates(items);
  ASSERT_EQ(sets.size(), 2u);
  // Both paths are one folder deep, so the path decides and a/x.wav stays. The spare space is then
  // the 130 bytes of b/y.wav, more than the other set's 100, which puts this set first.
  EXPECT_EQ(sets[0].members, (std::vector<std::string>{"id:a/x.wav", "id:b/y.wav"}));
  EXPECT_FALSE(sets[0].exact);
  EXPECT_EQ(sets[0].spare_bytes, 130u);
  // Kicks/kick.wav is one folder deep and Packs/A/kick.wav two, so the second is the spare
  // although it came first in the input.
  EXPECT_EQ(sets[1].keep, "id:Kicks/kick.wav");
  EXPECT_TRUE(sets[1].exact);
  EXPECT_EQ(sets[1].spare_bytes, 100u);
  // The id hashes the member ids in keeping order, joined by "|", so a change to the order or the
  // separator changes every id.
  EXPECT_EQ(sets[1].id, hash::hex_prefix(hash::blake3("id:Kicks/kick.wav|id:Packs/A/kick.wav"), 16));
  EXPECT_EQ(
      *json::write(sets[1], json::Layout::Compact),
      R"({"id":")" + sets[1].id +
          R"(","exact":true,"keep":"id:Kicks/kick.wav","members":["id:Kicks/kick.wav","id:Packs/A/kick.wav"],"spareBytes":100})");
}

TEST(DuplicateSets, JoinedTransitivelyAndUnusableItemsLeftOut) {
  std::vector<SampleItem> items = {
      dup_item("A/b/x.wav", 10, "f1", "a1"), dup_item("a/B/y.wav", 10, "f1"),  // shares the file hash with x
      dup_item("q/r/z.wav", 10, "f9", "a1"),                                   // shares the audio with x
      dup_item("bad.wav", 10, "f1"),         dup_item("silent.wav", 10, "f1"),
      dup_item("unknown.wav", 10, "f1"),
  };
  // These three share file hash f1 with x.wav, so only the problem, the zero length and the
  // unknown length can keep them out.
  items[3].problem = "Zelv couldn't read this file.";
  items[4].duration_secs = 0.0;
  items[5].duration_secs.reset();
  const auto sets = duplicates(items);
  ASSERT_EQ(sets.size(), 1u);
  // Same depth: "a/b/x.wav" sorts before "a/b/y.wav" once lower-cased.
  EXPECT_EQ(sets[0].members, (std::vector<std::string>{"id:A/b/x.wav", "id:a/B/y.wav", "id:q/r/z.wav"}));
  // y.wav and z.wav share no hash and meet only through x.wav. One member with other file bytes,
  // here f9, is enough to make the set inexact.
  EXPECT_FALSE(sets[0].exact);
  EXPECT_TRUE(duplicates(std::vector<SampleItem>{items[0]}).empty());
}

// Each name gives two equal files, so a set's spare space is the size of one copy. The smallest
// pair goes in first and must come out last.
TEST(DuplicateSets, SortedBySpareBytesThenId) {
  std::vector<SampleItem> items;
  for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{{"p", 10}, {"q", 30}, {"r", 30}})
    for (int copy = 0; copy < 2; ++copy)
      items.push_back(dup_item(name + std::to_string(copy) + ".wav", static_cast<std::uint64_t>(size), name));
  const auto sets = duplicates(items);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].spare_bytes, 30u);
  EXPECT_EQ(sets[1].spare_bytes, 30u);
  // The ids are hashes, so which of q and r comes first can't be told from their names; only the
  // order of the ids is checked.
  EXPECT_LT(sets[0].id, sets[1].id);
  EXPECT_EQ(sets[2].spare_bytes, 10u);
}

}  // namespace
}  // namespace quor_core::samples
