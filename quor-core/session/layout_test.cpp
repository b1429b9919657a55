/*
 * Checks both ways of arranging items by comparing whole entry lists, so order, names, members and
 * colours are all pinned. `Group` alone means the instrument group here, and the group track has
 * to be written `session::Group`.
 */
#include "quor-core/session/layout.hpp"

#include <gtest/gtest.h>

namespace quor_core::session {
namespace {

using lexicon::Group;
using Members = std::vector<std::size_t>;

build::BuildPlan layout_plan_of(std::initializer_list<Group> groups) {
  build::BuildPlan plan;
  for (const Group g : groups) {
    build::PlanItem item;
    item.group = g;
    plan.items.push_back(item);
  }
  return plan;
}

void feed_bus(build::PlanItem& item, std::string bus) {
  item.mix = mix::TrackMix{};
  item.mix->channel.output = std::move(bus);
}

TEST(SessionLayout, RunsOfOneGroupBecomeGroupTracks) {
  auto plan = layout_plan_of({Group::Drums, Group::Drums, Group::Bass, Group::Drums});
  EXPECT_EQ(layout(plan),
            (std::vector<Entry>{session::Group{"Drums", Members{0, 1}, std::nullopt, Group::Drums}, Single{2},
                                Single{3}}));

  struct Case {
    std::string style_name;
    std::string group_name;
  };
  // A blank style name falls back to the default and others are trimmed, whereas the bus name `
  // Drum Bus` in the next test keeps its space.
  for (const auto& c : {Case{"   ", "Drums"}, Case{"  Kit ", "Kit"}}) {
    plan.style.names[Group::Drums] = c.style_name;
    ASSERT_FALSE(layout(plan).empty());
    EXPECT_EQ(std::get<session::Group>(layout(plan)[0]).name, c.group_name) << "'" << c.style_name << "'";
  }
  EXPECT_TRUE(layout(build::BuildPlan{}).empty());
}

TEST(SessionLayout, WithAMixSubmixBusesGatherTheirTracksWherever) {
  auto plan =
      layout_plan_of({Group::Drums, Group::Bass, Group::Keys, Group::Fx, Group::Vocals, Group::Vocals});
  plan.mix = build::FolderMix{};
  plan.mix->mix.buses = {{.id = "b1", .name = " Drum Bus", .color = {}, .role = "submix", .channel = {}},
                         {.id = "fx", .name = "Verb", .color = {}, .role = "effect", .channel = {}},
                         {.id = "b2", .name = "Keys Bus", .color = {}, .role = "submix", .channel = {}}};
  feed_bus(plan.items[0], "b1");
  feed_bus(plan.items[3], "b1");
  feed_bus(plan.items[1], "fx");       // not a submix
  feed_bus(plan.items[4], "missing");  // not in the mix
  feed_bus(plan.items[2], "b2");       // alone on its bus
  // Items 4 and 5 are neighbouring vocals yet stay single, because instrument groups play no part
  // once there is a mix.
  EXPECT_EQ(
      layout(plan),
      (std::vector<Entry>{session::Group{" Drum Bus", Members{0, 3}, "b1", Group::Drums}, Single{1},
                          session::Group{"Keys Bus", Members{2}, "b2", Group::Keys}, Single{4}, Single{5}}));
  // The mix is still set, only without buses, so no output resolves and six items give six
  // singles; grouping by instrument would have given five entries.
  plan.mix->mix.buses.clear();
  EXPECT_EQ(layout(plan).size(), plan.items.size());
}

}  // namespace
}  // namespace quor_core::session
