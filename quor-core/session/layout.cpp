/*
 * Sorts a plan's items into lone tracks and group tracks. The presence of a mix alone picks the
 * method: gathering by submix bus, or else joining neighbours of one instrument group. Both walk
 * the items in order, so member lists ascend and an entry stands where its first item does.
 */
#include "quor-core/session/layout.hpp"

#include <algorithm>

namespace quor_core::session {
namespace {

std::vector<Entry> by_group_runs(const build::BuildPlan& plan) {
  std::vector<Entry> out;
  const auto& items = plan.items;
  for (std::size_t b = 0; b < items.size();) {
    std::size_t end = b + 1;
    while (end < items.size() && items[end].group == items[b].group) ++end;
    // The run is [b, end); drums, drums, bass, drums gives one group and two singles, as separated
    // runs are not joined.
    if (end - b == 1) {
      out.emplace_back(Single{b});
    } else {
      Group g{.name = plan.style.name(items[b].group),
              .members = {},
              .bus = std::nullopt,
              .group = items[b].group};
      for (std::size_t i = b; i < end; ++i) g.members.push_back(i);
      out.emplace_back(std::move(g));
    }
    b = end;
  }
  return out;
}

std::vector<Entry> by_buses(const build::BuildPlan& plan, const mix::Mix& mix) {
  std::vector<Entry> out;
  for (std::size_t j = 0; j < plan.items.size(); ++j) {
    const auto& item = plan.items[j];
    const mix::BusMix* bus = nullptr;
    if (item.mix && item.mix->channel.output) {
      const auto it = std::ranges::find(mix.buses, *item.mix->channel.output, &mix::BusMix::id);
      if (it != mix.buses.end() && it->role == "submix") bus = &*it;
    }
    if (bus == nullptr) {
      out.emplace_back(Single{j});
      continue;
    }
    // Groups are matched by bus id, so tracks far apart meet in one entry. A bus with one track
    // still forms a group, coloured by its first member.
    const auto existing = std::ranges::find_if(out, [&](const Entry& e) {
      const auto* g = std::get_if<Group>(&e);
      return g != nullptr && g->bus == bus->id;
    });
    if (existing != out.end()) {
      std::get<Group>(*existing).members.push_back(j);
    } else {
      out.emplace_back(Group{.name = bus->name, .members = {j}, .bus = bus->id, .group = item.group});
    }
  }
  return out;
}

}  // namespace

std::vector<Entry> layout(const build::BuildPlan& plan) {
  return plan.mix ? by_buses(plan, plan.mix->mix) : by_group_runs(plan);
}

}  // namespace quor_core::session
