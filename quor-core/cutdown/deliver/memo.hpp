// What an analysed track keeps between the commands that share it, so that a second audition,
// "Another edit" or run of the same track prepares, plans and searches nothing again: the
// prepared mixes with the room tails and made edits the engine keeps beside them, made on first
// use, and the labelled plan of each length. Bounded: the room tails by their byte budget, the
// made edits by their count, the plans to the last `kPlans` lengths asked, the edits heard to
// `kHeardBytes` of samples.
//
//   deliver::Ready& ready = deliver::ready_of(track);        // made once per track
//   auto planned = deliver::memo_plan(track, 30.0, [&] { return plan_it(); });
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quor-core/cutdown/deliver/cache.hpp"
#include "quor-core/cutdown/plan.hpp"
#include "quor-core/cutdown/render/make.hpp"
#include "quor-core/cutdown/render/prepare.hpp"
#include "quor-core/cutdown/render/room.hpp"

namespace quor_core::cutdown::deliver {

// What the engine renders a track from: its parts, each mix type's stems and mix, and the caches
// the renderings of one track share. Borrows the track's audio; made once per track and then
// only read (the caches lock themselves).
struct Ready {
  std::vector<render::Part> parts;
  render::PreparedTrack prepared;
  render::RoomCache rooms;
  render::MadeCache made_cache;
  [[nodiscard]] render::MakeTrack make_track(const std::atomic<bool>* stop);
};
// The track's own, made on first use and kept with it; a second caller waits while
// the first prepares.
[[nodiscard]] Ready& ready_of(const Analysed& track);

// An edit made for an audition: its record and its mixes (not its stems), kept so that hearing
// it again only writes the file.
struct Heard {
  render::Made made;
  std::vector<render::MadeAudio> mixes;
  std::uint64_t bytes = 0;
};

struct TrackMemo::State {
  static constexpr std::size_t kPlans = 32;
  static constexpr std::uint64_t kHeardBytes = 256ULL * 1024 * 1024;
  std::mutex ready_mutex;  // held while the track is prepared: a second caller waits for the first
  std::unique_ptr<Ready> ready;
  std::mutex plans_mutex;  // held for one lookup or one store, never while planning
  std::map<std::uint64_t, std::shared_ptr<const Planned>> plans;  // by the length's bit pattern
  std::deque<std::uint64_t> plan_order;                           // oldest first
  std::mutex heard_mutex;                                         // held for one lookup or one store
  std::map<std::string, std::shared_ptr<const Heard>> heard;      // by the plan's decision key
  std::deque<std::string> heard_order;                            // oldest first
  std::uint64_t heard_bytes = 0;
};

// The plan of `length` (already checked and rounded) kept with the track: `make` is called the
// first time a length is asked, outside the lock; two first asks at once may both plan, and the
// later store wins. The oldest length is forgotten once `kPlans` are kept. A plan Stop ended is
// returned but not kept.
[[nodiscard]] std::shared_ptr<const Planned> memo_plan(const Analysed& track, double length,
                                                       const std::function<Planned()>& make);

// The edit heard before for the plan with decision key `key`, or none.
[[nodiscard]] std::shared_ptr<const Heard> heard_before(const Analysed& track, const std::string& key);

// Keeps `made`'s record and mixes under `key`; the oldest are forgotten once their samples pass
// `kHeardBytes` (an edit larger than that alone is not kept).
void keep_heard(const Analysed& track, const std::string& key, const render::MadeCutdown& made);

}  // namespace quor_core::cutdown::deliver
