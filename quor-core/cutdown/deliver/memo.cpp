#include "quor-core/cutdown/deliver/memo.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "quor-core/cutdown/render/roles.hpp"

namespace quor_core::cutdown::deliver {

TrackMemo::TrackMemo() : state_(std::make_unique<State>()) {}
TrackMemo::TrackMemo(const TrackMemo& /*unused*/) : TrackMemo() {}
TrackMemo::TrackMemo(TrackMemo&& /*unused*/) : TrackMemo() {}
TrackMemo& TrackMemo::operator=(const TrackMemo& other) {
  if (this != &other) state_ = std::make_unique<State>();
  return *this;
}
TrackMemo& TrackMemo::operator=(TrackMemo&& other) {
  if (this != &other) state_ = std::make_unique<State>();
  return *this;
}
TrackMemo::~TrackMemo() = default;

Ready& ready_of(const Analysed& track) {
  auto& state = track.memo.state();
  const std::lock_guard lock(state.ready_mutex);
  if (!state.ready) {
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
  const std::lock_guard lock(state.plans_mutex);
  if (!state.plans.contains(key)) state.plan_order.push_back(key);
  state.plans[key] = planned;
  while (state.plan_order.size() > TrackMemo::State::kPlans) {
    state.plans.erase(state.plan_order.front());
    state.plan_order.pop_front();
  }
  return planned;
}

}  // namespace quor_core::cutdown::deliver
