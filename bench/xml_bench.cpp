// Reading a large DAW template: thousands of elements with attributes, text and entities.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "quor-core/base/xml.hpp"

namespace {

// Each track adds five elements (Track, Channel, Volume, Pan and Notes) inside Project and
// Structure, so 10,000 tracks give 50,002 elements.
std::string large_template(int tracks) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project version=\"1.0\">\n  <Structure>\n";
  for (int t = 0; t < tracks; ++t) {
    // The one argument fills all six {0} places, which keeps ids distinct from track to track.
    // Entities appear both in an attribute and in text.
    doc += fmt::format(
        "    <Track contentType=\"audio\" loaded=\"true\" id=\"track{0}\" name=\"Kick &amp; Snare {0}\" "
        "color=\"#a2eabf\">\n      <Channel audioChannels=\"2\" role=\"regular\" solo=\"false\" "
        "id=\"ch{0}\">\n"
        "        <Volume value=\"1.0\" min=\"0.0\" max=\"2.0\" unit=\"linear\" id=\"v{0}\" "
        "name=\"Volume\"/>\n"
        "        <Pan value=\"0.5\" min=\"0.0\" max=\"1.0\" unit=\"normalized\" id=\"p{0}\" name=\"Pan\"/>\n"
        "      </Channel>\n      <Notes>take {0} &lt;final&gt;</Notes>\n    </Track>\n",
        t);
  }
  doc += "  </Structure>\n</Project>\n";
  return doc;
}

void BM_XmlParse(benchmark::State& state) {
  const std::string doc = large_template(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto root = quor_core::xml::parse(doc);
    benchmark::DoNotOptimize(root);
  }
  // Bytes per second makes the four sizes comparable: if parsing cost grows in step with the text,
  // the rate stays about level from 100 to 10,000 tracks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_XmlParse)->Arg(100)->Arg(1000)->Arg(3000)->Arg(10000);

}  // namespace
