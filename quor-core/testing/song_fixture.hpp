// The song the cutdown tests plan, make and judge: a steady 40-bar song of `bar` seconds a bar
// (two by default) in 4/4 with one chord throughout, for tests alone. Header-only.
//
//   intro 0-4 | A 4-12 | B 12-20 (the hook) | A 20-28 | B 28-36 (the hook) | C 36-40
//   a real ending: the final hit on bar 39, then a two-second ring
//
//   const arrange::StructureMap map = song_fixture::forty_bars();
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quor-core/structure/arrange.hpp"

namespace quor_core::song_fixture {

[[nodiscard]] inline arrange::Section section(std::uint64_t start, std::uint64_t end, const char* label) {
  arrange::Section s;
  s.start = start;
  s.end = end;
  s.label = label;
  return s;
}

// A steady song of `bars` bars of `bar` seconds in 4/4: every stem in the one `group` always
// playing, the same chord, key and level throughout, no sections, hook or ending.
[[nodiscard]] inline arrange::StructureMap steady(std::size_t bars, double bar = 2.0,
                                                  std::string group = "drums") {
  arrange::StructureMap m;
  for (std::size_t i = 0; i <= bars; ++i) m.bars.push_back(bar * static_cast<double>(i));
  for (std::size_t i = 0; i < 4 * bars; ++i) m.beats.push_back(bar / 4 * static_cast<double>(i));
  m.meter = 4;
  m.duration = m.bars.back();
  m.grid = true;
  m.groups = {std::move(group)};
  m.bar_db.assign(bars, -10.0);
  m.active.assign(bars, {1});
  std::vector<double> chord(12, 0.0);
  chord[0] = 1.0;
  m.chroma.assign(bars, chord);
  m.bar_key.assign(bars, {0, "major"});
  m.fill.assign(bars, 0);
  m.lead_across.assign(bars + 1, false);
  return m;
}

// The forty-bar song above, its stems all in the one `group`.
[[nodiscard]] inline arrange::StructureMap forty_bars(double bar = 2.0, std::string group = "drums") {
  arrange::StructureMap m = steady(40, bar, std::move(group));
  m.intro_bar = 4;
  m.phrase = 4;
  m.sections = {section(0, 4, "intro"), section(4, 12, "A"),  section(12, 20, "B"),
                section(20, 28, "A"),   section(28, 36, "B"), section(36, 40, "C")};
  m.hook = arrange::Hook{};
  m.hook->label = "B";
  m.hook->sections = {2, 4};
  m.ending.kind = "real ending";
  m.ending.hit_bar = 39;
  m.ending.hit = bar * 39;
  m.ending.end = bar * 39 + 2.0;
  return m;
}

}  // namespace quor_core::song_fixture
