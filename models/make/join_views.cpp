// Renders splices through the engine's own edit rendering and writes the join detector's two views
// of each, for making the join detector. A development tool; it is built with the program but not
// installed.
//
//   zelv-join-views WIDE.f32 ZOOM.f32 JOBS.txt VIEWS.f32
//
// WIDE.f32 and ZOOM.f32 are the two filterbanks. Each line of JOBS.txt is one edit of one source:
//
//   SOURCE.f32 RATE LENGTH NSEG FROM TO ... NBARS T0 T1 ... NPROBE P...
//
// SOURCE.f32 holds interleaved stereo 32-bit floats at RATE; the edit plays the NSEG segments
// (bar line FROM to bar line TO, indices into the NBARS + 1 bar times T) for LENGTH seconds, the
// whole source as one stem. The views are taken at every join of the edit, or at the NPROBE times
// P of the edit when there are any. For each view, VIEWS.f32 gets the wide view (172 × 48 values)
// and then the zoom view (128 × 32), and standard output one line: the job's number, the time, and
// the engine's measurement of the join (click, level and tone 0 or 1) or "- - -" for a probe.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/cutdown/judge/judge.hpp"
#include "quor-core/cutdown/render/measure.hpp"
#include "quor-core/cutdown/render/render_edit.hpp"

namespace {

namespace judge = quor_core::cutdown::judge;
namespace render = quor_core::cutdown::render;

std::vector<float> read_floats(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<float> out;
  if (!in) return out;
  const auto bytes = static_cast<std::size_t>(in.tellg());
  out.resize(bytes / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zelv-join-views WIDE.f32 ZOOM.f32 JOBS.txt VIEWS.f32\n");
    return 2;
  }
  auto wide = judge::FrontEnd::make(judge::kWide, read_floats(argv[1]), "wide filterbank is the wrong size");
  auto zoom = judge::FrontEnd::make(judge::kZoom, read_floats(argv[2]), "zoom filterbank is the wrong size");
  if (!wide || !zoom) {
    std::fprintf(stderr, "%s\n", (!wide ? wide.error() : zoom.error()).text().c_str());
    return 1;
  }
  std::ifstream jobs(argv[3]);
  std::ofstream views(argv[4], std::ios::binary);
  std::string path;
  std::vector<float> source;
  std::size_t number = 0;
  for (std::string line; std::getline(jobs, line); ++number) {
    std::istringstream words(line);
    std::string wanted;
    std::uint32_t rate = 0;
    double length = 0;
    std::size_t segments = 0;
    if (!(words >> wanted >> rate >> length >> segments)) continue;
    quor_core::cutdown::Candidate candidate;
    for (std::size_t k = 0; k < segments; ++k) {
      std::uint64_t from = 0, to = 0;
      words >> from >> to;
      candidate.segments.emplace_back(from, to);
    }
    quor_core::arrange::StructureMap map;
    std::size_t bars = 0;
    words >> bars;
    map.bars.resize(bars + 1);
    for (double& t : map.bars) words >> t;
    std::size_t probes = 0;
    std::vector<double> at;
    if (words >> probes) {
      at.resize(probes);
      for (double& t : at) words >> t;
    }
    if (wanted != path) {
      source = read_floats(wanted);
      path = wanted;
    }
    render::RenderedEdit edit;
    if (segments > 0) {
      const render::EditStem stems[] = {{0, source, "other"}};
      const std::vector<double> crossfades(segments - 1, 1.0);
      edit = render::render_edit(stems, rate, map, candidate, length, crossfades, true);
    } else {
      edit.mix = source;
    }
    std::vector<render::Join> measured;
    if (at.empty()) {
      measured = render::measure_joins(edit.mix, source, rate, edit.joins);
      for (const auto& j : edit.joins) at.push_back(j.edit_at);
    }
    for (std::size_t k = 0; k < at.size(); ++k) {
      const auto heard = judge::around(edit.mix, rate, at[k]);
      if (!heard) continue;
      const auto w = wide->compute(heard->mono, heard->centre);
      const auto z = zoom->compute(heard->mono, heard->centre);
      views.write(reinterpret_cast<const char*>(w.data()),
                  static_cast<std::streamsize>(w.size() * sizeof(float)));
      views.write(reinterpret_cast<const char*>(z.data()),
                  static_cast<std::streamsize>(z.size() * sizeof(float)));
      if (k < measured.size()) {
        const auto& m = measured[k];
        std::printf("%zu %.4f %d %d %d\n", number, at[k], m.click ? 1 : 0, m.level_ok ? 1 : 0,
                    m.tone_ok ? 1 : 0);
      } else {
        std::printf("%zu %.4f - - -\n", number, at[k]);
      }
    }
  }
  return 0;
}
