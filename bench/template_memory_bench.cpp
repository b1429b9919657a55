// Peak memory of reading a DAW template, as a multiple of the template's text: each case runs in a
// child process, whose highest resident size is compared before and after the read.
//
//   zelv-bench --benchmark_filter=TemplateMemory
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "quor-core/base/xml.hpp"
#include "quor-core/session/reaper/template.hpp"

namespace {

long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The growth of the highest resident size while `read` runs, in bytes, measured in a child.
double peak_growth(const std::function<void()>& read) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const long before = max_rss_kib();
    read();
    const long grown = (max_rss_kib() - before) * 1024;
    (void)::write(fds[1], &grown, sizeof grown);
    ::_exit(0);
  }
  ::close(fds[1]);
  long grown = -1;
  (void)::read(fds[0], &grown, sizeof grown);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<double>(grown);
}

void report(benchmark::State& state, const std::string& text, const std::function<void()>& read) {
  double growth = 0;
  for (auto _ : state) growth = peak_growth(read);
  state.counters["textMB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peakMB"] = growth / 1e6;
  state.counters["xText"] = growth / static_cast<double>(text.size());
}

// A project of 5,000 tracks with an item each, about 3 MB, as a REAPER project is written.
std::string reaper_project() {
  std::string text = "<REAPER_PROJECT 0.1 \"7.0\"\n  TEMPO 120 4 4\n";
  for (int i = 0; i < 5000; ++i) {
    text += "  <TRACK {00000000-0000-0000-0000-000000000000}\n    NAME \"Track " + std::to_string(i) +
            "\"\n    VOLPAN 1 0 -1 -1 1\n    ISBUS 0 0\n    <ITEM\n      POSITION 0\n      LENGTH 10\n"
            "      <SOURCE WAVE\n        FILE \"Audio/take.wav\"\n      >\n    >\n  >\n";
  }
  return text + ">\n";
}

// A Live set's kind of XML: many small elements with one value each, about 30 MB.
std::string live_like_xml() {
  std::string text = "<Ableton MinorVersion=\"12.0_12049\">\n\t<LiveSet>\n\t\t<Tracks>\n";
  for (int i = 0; i < 20000; ++i) {
    text += "\t\t\t<AudioTrack Id=\"" + std::to_string(i) + "\">\n";
    for (int k = 0; k < 25; ++k) text += "\t\t\t\t<Manual Value=\"0\" />\n\t\t\t\t<LomId Value=\"0\" />\n";
    text += "\t\t\t</AudioTrack>\n";
  }
  return text + "\t\t</Tracks>\n\t</LiveSet>\n</Ableton>\n";
}

void BM_TemplateMemoryReaper(benchmark::State& state) {
  const std::string text = reaper_project();
  report(state, text, [&] { benchmark::DoNotOptimize(quor_core::templates::rpp::parse(text)); });
}
BENCHMARK(BM_TemplateMemoryReaper)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TemplateMemoryXml(benchmark::State& state) {
  const std::string text = live_like_xml();
  report(state, text, [&] { benchmark::DoNotOptimize(quor_core::xml::parse(text)); });
}
BENCHMARK(BM_TemplateMemoryXml)->Unit(benchmark::kMillisecond)->Iterations(1);

// Hostile templates of 20 MB: empty track blocks, and the smallest XML elements over and over.
// Both are refused before they cost more than a little.
void BM_TemplateMemoryReaperEmptyTracks(benchmark::State& state) {
  std::string text = "<REAPER_PROJECT\n";
  while (text.size() < 20'000'000) text += "<TRACK\n>\n";
  text += ">\n";
  report(state, text, [&] { benchmark::DoNotOptimize(quor_core::templates::rpp::parse(text)); });
}
BENCHMARK(BM_TemplateMemoryReaperEmptyTracks)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TemplateMemoryXmlFlood(benchmark::State& state) {
  std::string text = "<r>";
  while (text.size() < 20'000'000) text += "<a/>";
  text += "</r>";
  report(state, text, [&] { benchmark::DoNotOptimize(quor_core::xml::parse(text)); });
}
BENCHMARK(BM_TemplateMemoryXmlFlood)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
