/*
 * Keeps costly results with an analysed track so that later commands can reuse them. The functions
 * take a const track and reach its changeable State through the memo, where render inputs, plans
 * and heard edits sit under separate mutexes. Plans and heard edits go out as shared pointers, so
 * dropping one here leaves a caller's copy alive; the render inputs go out by reference.
 */
#include "quor-core/cutdown/deliver/memo.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "quor-core/cutdown/render/roles.hpp"

namespace quor_core::cutdown::deliver {

TrackMemo::TrackMemo() : state_(std::make_unique<State>()) {}
// A copied or moved track starts with an empty State, since a kept Ready borrows the audio of the
// track it was made for.
TrackMemo::TrackMemo(const TrackMemo& /*unused*/) : TrackMemo() {}
TrackMemo::TrackMemo(TrackMemo&& /*unused*/) : TrackMemo() {}
TrackMemo& TrackMemo::operator=(const TrackMemo& other) {
  // Destroys any Ready kept so far, so a reference from ready_of must not be held across an
  // assignment.
  if (this != &other) state_ = std::make_unique<State>();
  return *this;
}
TrackMemo& TrackMemo::operator=(TrackMemo&& other) {
  if (this != &other) state_ = std::make_unique<State>();
  return *this;
}
TrackMemo::~TrackMemo() = default;

render::MakeTrack Ready::make_track(const std::atomic<bool>* stop) {
  render::MakeTrack t = render::make_track(prepared, parts);
  t.stop = stop;
  // The result points into this Ready, which must outlive it.
  t.rooms = &rooms;
  t.made_cache = &made_cache;
  return t;
}

Ready& ready_of(const Analysed& track) {
  auto& state = track.memo.state();
  const std::lock_guard lock(state.ready_mutex);
  if (!state.ready) {
    // Built aside and stored last, so a throw while preparing leaves `ready` null and the next
    // call starts over.
    auto out = std::make_unique<Ready>();
    out->parts = parts_of(track.grouped);
    arrange::Roles roles =
        track.roles ? *track.roles : render::stem_roles(track.map, out->parts, track.grouped.rate);
    out->prepared = render::prepare_track(track.map, out->parts, track.grouped.rate, std::move(roles));
    state.ready = std::move(out);
  }
  return *state.ready;
}

std::shared_ptr<const Planned> memo_plan(const Analysed& track, double length,
                                         const std::function<Planned()>& make) {
  auto& state = track.memo.state();
  const auto key = std::bit_cast<std::uint64_t>(length);
  {
    const std::lock_guard lock(state.plans_mutex);
    if (const auto found = state.plans.find(key); found != state.plans.end()) return found->second;
  }
  auto planned = std::make_shared<const Planned>(make());
  if (planned->stopped) return planned;  // an unfinished search is no answer to keep
  const std::lock_guard lock(state.plans_mutex);
  // A racing second store finds the key and swaps the plan alone, so the order lists a length
  // once.
  if (!state.plans.contains(key)) state.plan_order.push_back(key);
  state.plans[key] = planned;
  while (state.plan_order.size() > TrackMemo::State::kPlans) {
    state.plans.erase(state.plan_order.front());
    state.plan_order.pop_front();
  }
  return planned;
}

std::shared_ptr<const Heard> heard_before(const Analysed& track, const std::string& key) {
  auto& state = track.memo.state();
  const std::lock_guard lock(state.heard_mutex);
  const auto found = state.heard.find(key);
  return found == state.heard.end() ? nullptr : found->second;
}

void keep_heard(const Analysed& track, const std::string& key, const render::MadeCutdown& made) {
  auto heard = std::make_shared<Heard>();
  heard->made = made.made;
  for (const auto& a : made.audio) {
    heard->mixes.push_back(render::MadeAudio{a.name, {}, a.mix, a.cuts});
    heard->bytes += a.mix.size() * sizeof(float);
  }
  // Checked before the eviction loop, which would otherwise empty the memo for an edit that can't
  // fit.
  if (heard->bytes > TrackMemo::State::kHeardBytes) return;
  auto& state = track.memo.state();
  const std::lock_guard lock(state.heard_mutex);
  // The old edit goes first: its bytes must leave the total, and emplace would not replace it.
  if (const auto old = state.heard.find(key); old != state.heard.end()) {
    state.heard_bytes -= old->second->bytes;
    state.heard.erase(old);
    std::erase(state.heard_order, key);
  }
  // With 200 MiB kept and 100 MiB arriving, the oldest edits go until at most 156 MiB remain.
  while (!state.heard_order.empty() && state.heard_bytes + heard->bytes > TrackMemo::State::kHeardBytes) {
    const auto oldest = state.heard.find(state.heard_order.front());
    state.heard_bytes -= oldest->second->bytes;
    state.heard.erase(oldest);
    state.heard_order.pop_front();
  }
  state.heard_bytes += heard->bytes;
  state.heard_order.push_back(key);
  state.heard.emplace(key, std::move(heard));
}

}  // namespace quor_core::cutdown::deliver
