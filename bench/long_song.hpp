// A made-up song of any number of bars for timing the cutdown planner: bars of about two seconds
// whose tempo drifts by a few percent over the song (as a played tempo does: joins between far
// apart bars fail, and few lengths land on the 4-bar grid),
// sections of 8 and 16 bars with a recurring chorus as the hook, a bridge and quiet stretches,
// lead phrases, drum fills, and a bar similarity table where bars of alike sections match. The
// same count always gives the same song.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quor-core/structure/arrange.hpp"

namespace zelv_bench {

inline quor_core::arrange::StructureMap long_song(std::size_t bars) {
  quor_core::arrange::StructureMap m;
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL ^ bars;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / static_cast<double>(1ULL << 53);
  };
  double at = 0;
  for (std::size_t i = 0; i <= bars; ++i) {
    m.bars.push_back(at);
    at += 2.07 * (1.0 + 0.03 * std::sin(0.02 * static_cast<double>(i))) + 0.002 * next();
  }
  for (std::size_t i = 0; i + 1 < m.bars.size(); ++i) {
    for (int k = 0; k < 4; ++k) m.beats.push_back(m.bars[i] + (m.bars[i + 1] - m.bars[i]) * k / 4.0);
  }
  m.meter = 4;
  m.duration = m.bars.back() + 1.5;
  m.grid = true;
  m.groups = {"drums", "bass", "keys", "vocals"};
  m.lead_groups = {"vocals"};
  m.phrase = 4;
  m.intro_bar = 4;

  // Sections: intro, then verse (A, 16) / chorus (B, 8) / a bridge (C) now and then / a quiet
  // break, to the last four bars as an outro.
  const char* cycle[] = {"A", "B", "A", "B", "C", "B", "quiet", "A", "B"};
  const std::uint64_t lengths[] = {16, 8, 16, 8, 8, 8, 4, 16, 8};
  const auto add = [&m](std::uint64_t start, std::uint64_t end, const char* label) {
    quor_core::arrange::Section s;
    s.start = start;
    s.end = end;
    s.label = label;
    m.sections.push_back(s);
  };
  add(0, 4, "intro");
  m.hook = quor_core::arrange::Hook{};
  std::uint64_t b = 4;
  for (std::size_t k = 0; b + 4 < bars; k = (k + 1) % 9) {
    const std::uint64_t end = std::min<std::uint64_t>(b + lengths[k], bars - 4);
    if (end <= b) break;
    if (std::string(cycle[k]) == "B") m.hook->sections.push_back(m.sections.size());
    add(b, end, cycle[k]);
    b = end;
  }
  add(b, bars, "D");

  std::vector<int> kind(bars, 0);
  for (const auto& s : m.sections) {
    for (auto i = s.start; i < s.end; ++i) kind[i] = s.label[0];
  }
  for (std::size_t i = 0; i < bars; ++i) {
    const bool quiet = kind[i] == 'q';
    m.bar_db.push_back((quiet ? -22.0 : (kind[i] == 'B' ? -9.0 : -12.0)) + 5.0 * next());
    m.active.push_back(quiet ? std::vector<std::uint8_t>{0, 0, 1, 0} : std::vector<std::uint8_t>{1, 1, 1, 1});
    std::vector<double> chord(12, 0.0);
    const std::size_t progression[] = {0, 7, 9, 5, 2, 4, 11, 1};
    chord[static_cast<std::size_t>(kind[i]) % 12] = 0.5;
    chord[progression[i % 8]] += 0.8;
    m.chroma.push_back(chord);
    m.bar_key.push_back({0, "major"});
    m.fill.push_back(i % 8 == 7 ? 1 : 0);
  }
  m.lead_across.assign(bars + 1, false);
  for (std::size_t i = 0; i + 1 < bars; ++i) {
    if (kind[i] == 'A' && i % 4 == 1) {
      m.lead_across[i + 1] = true;
      m.lead_spans.emplace_back(m.bars[i + 1] - 0.6, m.bars[i + 1] + 0.4);
    }
  }
  m.lead_spans_in = m.lead_spans;
  m.lead_spans_out = m.lead_spans;
  m.ending.kind = "real ending";
  m.ending.hit_bar = bars - 1;
  m.ending.hit = m.bars[bars - 1] + 0.1;
  m.ending.end = m.bars[bars] + 1.0;

  m.similarity.assign(bars * bars, 0.0F);
  for (std::size_t i = 0; i < bars; ++i) {
    for (std::size_t j = 0; j < bars; ++j) {
      const bool alike = kind[i] == kind[j] && i % 16 == j % 16;
      m.similarity[i * bars + j] = static_cast<float>(i == j ? 1.0 : (alike ? 0.92 : 0.5) + 0.05 * next());
    }
  }
  return m;
}

}  // namespace zelv_bench
