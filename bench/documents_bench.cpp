// Documents: a report-sized PDF through the page flow (5,000 result rows with the title block,
// facts and callouts), the delivery document of a 5,000-result check as PDF and as HTML, and the
// PNG logo decoder next to python3-pil on a 4000 × 4000 RGBA logo.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "quor-core/base/syscmd.hpp"
#include "quor-core/documents/delivery_document.hpp"
#include "quor-core/documents/html_csv.hpp"
#include "quor-core/documents/page_flow.hpp"
#include "quor-core/documents/pdf_image.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quor_core;

// While the marker exists the script isn't run again, so a change to the picture takes effect only
// once this folder is deleted or given another name.
const fs::path& bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-documents";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      // A logo-like picture: gradients, shapes with soft edges and transparency, so the filters
      // and the compressor meet real work rather than flat colour.
      return zelv_bench::run_quiet({"python3", "-c", R"(
import sys, PIL.Image as I, PIL.ImageDraw as D, PIL.ImageFilter as F
w = h = 4000
g = I.linear_gradient("L").resize((w, h))
im = I.merge("RGBA", (g, g.rotate(90), I.new("L", (w, h), 90), I.new("L", (w, h), 0)))
d = D.Draw(im)
for i in range(40):
    d.ellipse((i * 90, i * 70, i * 90 + 900, i * 70 + 600), fill=(255 - i * 5, 40 + i * 4, 120, 255 - i * 3))
im = im.filter(F.GaussianBlur(3))
im.save(sys.argv[1] + "/logo.png")
)",
                                    dir.string()});
    });
  });
  return dir;
}

// A file that can't be opened gives an empty string rather than an error, so callers find out when
// they parse the bytes.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void BM_ReportPdf5000Rows(benchmark::State& state) {
  brand::Branding branding;
  branding.name = "Caf\u00e9 Sound";
  branding.contact = "hello@example.com";
  branding.accent = "#1F6FEB";
  // The first two numbers of each column run on from one another: 60 + 110 = 170 starts the third,
  // 170 + 150 = 320 the fourth, and the last ends at 410 + 89 = 499. Widening one means moving
  // those after it.
  const std::vector<doc::Column> columns = {
      {0, 60, "Result"}, {60, 110, "Rule"}, {170, 150, "File"}, {320, 90, "Expected"}, {410, 89, "Measured"}};
  std::size_t size = 0;
  for (auto _ : state) {
    // `close` is called on the moved flow and uses it up, so each iteration lays out a new
    // document from the start.
    doc::Flow flow(doc::footer_label(branding, "Delivery report: Album"), branding);
    flow.header(branding, "Delivery report",
                "Album against House spec (revision 3) \u00b7 checked 5 Mar 2024, 14:07");
    flow.callout("It doesn't pass yet: 1,250 problems must be fixed.", doc::kCrit, 11);
    flow.facts({{"Files", "1000"},
                {"Passed", "3750"},
                {"Failed", "1250"},
                {"Warnings", "0"},
                {"Couldn't measure", "0"}});
    flow.table_header(columns);
    for (int i = 0; i < 5000; ++i) {
      // One row in four fails, which gives the 1,250 failed and 3,750 passed stated in the facts
      // above; change them together.
      const bool failed = i % 4 == 0;
      flow.table_row(columns,
                     {{failed ? "Fail" : "Pass", pdf::Font::HelveticaBold, failed ? doc::kCrit : doc::kPass},
                      {"Integrated loudness (LUFS)"},
                      {"Disc 1/Track " + std::to_string(i / 5) + " \u2013 Full mix (final m\u00e9lange).wav",
                       pdf::Font::Courier},
                      {"-23.0 LUFS \u00b11.0 LU"},
                      {failed ? "-14.2 LUFS" : "-23.1 LUFS"}});
      // Every tenth failure gets a callout between the rows (i = 0, 40, 80 and so on), 125 in all,
      // so the flow has to mix blocks of different heights with the table.
      if (failed && i % 40 == 0)
        flow.callout("Turn it down by 8.8 dB. Where: the whole file. Fix: lower the master gain.", doc::kCrit,
                     8.5F);
    }
    std::string bytes = std::move(flow).close(branding, "How the check was made.", "Delivery report");
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetLabel(std::to_string(size / 1024) + " KiB");
}

// A check of 1,000 files with five results each: one in four failed, with a timed span and a card
// in the plain summary, so every section of the document has its share.
const delivery::DeliveryReport& big_report() {
  // Built once, on the first call, and shared by the PDF and HTML benchmarks. Both call it before
  // their loops, so building it is never timed.
  static const delivery::DeliveryReport report = [] {
    delivery::DeliveryReport r;
    r.root = "/deliveries/Album";
    r.spec.name = "House masters";
    r.spec.revision = 3;
    r.spec.audio.sample_rates = {48000};
    r.files.resize(1000);
    for (int i = 0; i < 5000; ++i) {
      delivery::RuleResult x;
      x.rule = delivery::Rule::Loudness;
      x.subject = "Disc 1/Track " + std::to_string(i / 5) + " \u2013 Full mix (final m\u00e9lange).wav";
      x.outcome = i % 4 == 0 ? delivery::Outcome::Fail : delivery::Outcome::Pass;
      x.expected = "-23.0 LUFS \u00b11.0 LU";
      x.found = x.outcome == delivery::Outcome::Fail ? "-14.2 LUFS" : "-23.1 LUFS";
      x.evidence = "Integrated over the whole file.";
      x.measured = true;
      if (x.outcome == delivery::Outcome::Fail) {
        // Spans last three seconds and start later with each failure: result 4 gives 2.0 to 5.0 s,
        // result 8 gives 4.0 to 7.0 s.
        x.spans.push_back({delivery::quality::SpanKind::ShortTermOver, i * 0.5, i * 0.5 + 3, "-9.8 LUFS"});
        // One card per failed result, not per file: results 0 and 4 both belong to track 0, which
        // so gets two. Any five results in a row include a failure, so all 1,000 files have at
        // least one card.
        r.plain.files.push_back({x.subject,
                                 "Fails: 1 thing to fix",
                                 {{"Too loud.", "the whole file", "Turn it down by 8.8 dB.", true, "fail"}}});
      }
      // The move comes last because the card above still copies `x.subject`.
      r.results.push_back(std::move(x));
    }
    // Set by hand, not counted from the results, so these have to follow the one-in-four rule in
    // the loop.
    r.counts = {.pass = 3750, .fail = 1250, .warn = 0, .not_checked = 0, .fail_warning_only = 0};
    r.plain.headline = "Not ready to send: 1,250 problems to fix in 1,000 files or tracks.";
    return r;
  }();
  return report;
}

void BM_DeliveryDocumentPdf5000Results(benchmark::State& state) {
  const auto& report = big_report();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string bytes = delivery::document::pdf(report, {}, "5 Mar 2026, 14:07");
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetLabel(std::to_string(size / 1024) + " KiB");
}

void BM_DeliveryDocumentHtml5000Results(benchmark::State& state) {
  const auto& report = big_report();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string page = delivery::document::html(report, {}, "5 Mar 2026, 14:07");
    size = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.SetLabel(std::to_string(size / 1024) + " KiB");
}

void BM_PngLogoOurs(benchmark::State& state) {
  const std::string file = file_bytes(bench_dir() / "logo.png");
  // Only a view into `file`, which must therefore outlive it. Reading the logo happens once,
  // outside the timed loop.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  for (auto _ : state) {
    auto image = pdf::Image::from_png(bytes);
    if (!image) {
      state.SkipWithError(image.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(image->kind.index());
  }
}

// The share of the above spent compressing the pixels again for the PDF (colour and opacity at
// level 6), measured on the decoded pixels of the same logo.
void BM_PngLogoRecompress(benchmark::State& state) {
  const std::string file = file_bytes(bench_dir() / "logo.png");
  // This decode is only preparation and stays outside the loop, so that the loop times nothing but
  // the compressor.
  auto image = pdf::Image::from_png({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
  if (!image) {
    state.SkipWithError(image.error().display().c_str());
    return;
  }
  const auto& png = std::get<pdf::Image::Png>(image->kind);
  // `uncompress` can't enlarge its output, so the caller must pass the full decoded size: for the
  // 4000 × 4000 logo, 48,000,000 bytes of colour and 16,000,000 of opacity.
  const auto unpack = [](const std::string& z, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    uLongf got = size;
    uncompress(out.data(), &got, reinterpret_cast<const Bytef*>(z.data()), z.size());
    return out;
  };
  const std::size_t pixels = std::size_t{png.width} * png.height;
  const auto colour = unpack(png.samples, pixels * 3);
  // Without an opacity channel both the input and the size are empty, leaving the second `deflate`
  // below next to nothing to do.
  const auto alpha = unpack(png.alpha.value_or(std::string()), png.alpha ? pixels : 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pdf::deflate(colour).size() + pdf::deflate(alpha).size());
  }
}

// PIL's decode alone (open and load, the pixels in memory), timed inside one Python process so
// that its start-up is not counted; its time per decode is the manual time.
void BM_PngLogoPil(benchmark::State& state) {
  // Looked up before the loop so that a missing Python is reported as such, not as a failed
  // decode.
  auto command = syscmd::system_command("python3");
  if (!command) {
    state.SkipWithError("python3 is missing");
    return;
  }
  // The script hands its time back through this file because `run_quiet` throws its output away.
  // Each iteration overwrites it.
  const fs::path out = bench_dir() / "pil-seconds.txt";
  // The clock starts after the imports, so loading PIL isn't counted. `load` is needed because
  // `open` reads little more than the header and leaves the pixels for later.
  command->arguments = {"-c", R"(
import sys, time, PIL.Image as I
I.MAX_IMAGE_PIXELS = None
t = time.perf_counter()
im = I.open(sys.argv[1]); im.load()
open(sys.argv[2], "w").write(str(time.perf_counter() - t))
)",
                        (bench_dir() / "logo.png").string(), out.string()};
  for (auto _ : state) {
    if (!zelv_bench::run_quiet(*command)) {
      state.SkipWithError("the PIL decode failed");
      return;
    }
    // Read only after a successful exit, when the script has written its number; `stod` would
    // throw on an empty text.
    state.SetIterationTime(std::stod(file_bytes(out)));
  }
}

BENCHMARK(BM_ReportPdf5000Rows)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DeliveryDocumentPdf5000Results)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DeliveryDocumentHtml5000Results)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PngLogoOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PngLogoRecompress)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Manual time makes the seconds passed to `SetIterationTime` the result; with real time, as above,
// Python's start-up would be included.
BENCHMARK(BM_PngLogoPil)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
