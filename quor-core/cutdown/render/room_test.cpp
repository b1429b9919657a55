#include "quor-core/cutdown/render/room.hpp"

#include <bit>
#include <cmath>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::cutdown::render {
namespace {

int room_test_floors_found = 0;

double room_test_first_value(std::span<const float> audio, std::uint32_t rate) {
  ++room_test_floors_found;
  return audio.empty() ? 0.0 : audio.front() + rate;
}

TEST(RoomCacheFloors, FoundOnceForTheSameSamplesAndApartForOthers) {
  room_test_floors_found = 0;
  const std::vector<float> a = {1, 2, 3, 4};
  const std::vector<float> b = {1, 2, 3, 4};  // equal values, other samples
  RoomCache cache;
  EXPECT_EQ(cache.floor(a, 10, room_test_first_value), 11.0);
  EXPECT_EQ(cache.floor(a, 10, room_test_first_value), 11.0);
  EXPECT_EQ(room_test_floors_found, 1);
  // The same start with another length, another rate or another buffer is not the same stem.
  (void)cache.floor(std::span<const float>(a).first(2), 10, room_test_first_value);
  EXPECT_EQ(cache.floor(a, 20, room_test_first_value), 21.0);
  (void)cache.floor(b, 10, room_test_first_value);
  EXPECT_EQ(room_test_floors_found, 4);
  // Filling the room budget leaves the floors alone.
  cache.make_room(RoomCache::kBudget + 1);
  EXPECT_EQ(cache.floor(a, 10, room_test_first_value), 11.0);
  EXPECT_EQ(room_test_floors_found, 4);
}

TEST(RoomTail, ResponsesAreRepeatableAndSeeded) {
  const auto a = internal::room_response(4000, 8000, 1, 1.0);
  EXPECT_EQ(a, internal::room_response(4000, 8000, 1, 1.0));
  EXPECT_NE(a, internal::room_response(4000, 8000, 2, 1.0));
  // It decays: the last tenth is far quieter than the first.
  double early = 0;
  double late = 0;
  for (std::size_t i = 0; i < 400; ++i) {
    early += a[i] * a[i];
    late += a[3600 + i] * a[3600 + i];
  }
  EXPECT_LT(late, early * 1e-2);
}

TEST(RoomTail, ConvolvesCutsAndPads) {
  TailContext context;
  const std::vector<double> impulse = {1.0};
  // An impulse gives the response itself.
  const auto same = room_tail(context, impulse, 100, 8000, 7, 0.5, 100);
  const auto response = internal::room_response(100, 8000, 7, 0.5);
  ASSERT_EQ(same->size(), 100U);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_NEAR((*same)[i], response[i], 1e-12);
  // Cut short, or padded with zeros past the convolution's 100 + 2 - 1 samples.
  EXPECT_EQ(room_tail(context, impulse, 100, 8000, 7, 0.5, 10)->size(), 10U);
  const auto padded = room_tail(context, std::vector<double>{1.0, 0.0}, 100, 8000, 7, 0.5, 150);
  ASSERT_EQ(padded->size(), 150U);
  for (std::size_t i = 101; i < 150; ++i) EXPECT_EQ((*padded)[i], 0.0);
  // The context made that response once.
  EXPECT_EQ(context.tails.size(), 1U);
  // Nothing in, or no room: silence of the asked length.
  const auto nothing_in = room_tail(context, {}, 100, 8000, 7, 0.5, 20);
  EXPECT_EQ(*nothing_in, std::vector<double>(20, 0.0));
  const auto no_room = room_tail(context, impulse, 0, 8000, 7, 0.5, 20);
  EXPECT_EQ(*no_room, std::vector<double>(20, 0.0));
}

TEST(RoomTail, TheCacheAnswersRepeatsAndEmptiesPastItsBudget) {
  RoomCache cache;
  TailContext first{{}, &cache};
  const std::vector<double> signal = {0.5, 0.25};
  const auto a = room_tail(first, signal, 50, 8000, 3, 1.0, 60);
  const std::size_t entries = cache.entries();
  EXPECT_EQ(entries, 2U);
  TailContext second{{}, &cache};
  const auto b = room_tail(second, signal, 50, 8000, 3, 1.0, 60);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(cache.entries(), entries);
  EXPECT_TRUE(second.tails.empty());
  // A charge past 192 MiB empties both maps.
  cache.make_room(RoomCache::kBudget);
  EXPECT_EQ(cache.entries(), 0U);
}

// Signals of one length share the response's transform through the cache: what each gives is,
// to the bit, what it gives without a cache, and a signal of another length is convolved at its own.
TEST(RoomTail, TheSharedResponseTransformGivesWhatAFreshOneGives) {
  RoomCache cache;
  TailContext cached{{}, &cache};
  for (const std::vector<double>& signal :
       {std::vector<double>{0.5, -0.25, 0.125}, std::vector<double>{0.1, 0.2, 0.3},
        std::vector<double>{0.7, 0.1}}) {
    TailContext fresh;
    const auto want = room_tail(fresh, signal, 997, 8000, 12345, 1.5, 1200);
    const auto got = room_tail(cached, signal, 997, 8000, 12345, 1.5, 1200);
    ASSERT_EQ(got->size(), want->size());
    for (std::size_t i = 0; i < want->size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>((*got)[i]), std::bit_cast<std::uint64_t>((*want)[i])) << i;
  }
}

}  // namespace
}  // namespace quor_core::cutdown::render
