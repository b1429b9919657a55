#include "quor-core/delivery/plain.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/csv.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/texts.hpp"

namespace quor_core::delivery::plain {
namespace fs = std::filesystem;

namespace {

// The names made here come from other people's files and folders. Each is cut between letters to
// 200 bytes, so that the longest made from one ("{stem} 999 (Audacity labels).txt", "{name} QC
// sheet 999") stays within the 255 bytes most drives allow for a name: a long title in Japanese
// is still a name the sheet can be written for.
constexpr std::size_t kNameBytes = 200;

// The characters no file name may hold on one system or another replaced, and the name cut.
std::string safe_name(std::string name) {
  name.resize(text::utf8_prefix(name, kNameBytes).size());
  for (char& c : name)
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  return name;
}

std::string delivery_name(const fs::path& root) {
  const auto last = root.filename();
  if (last.empty() || last == "." || last == "..") return "Delivery";
  return safe_name(text::lossy_utf8(last.native()));
}

std::string stem_of(std::string_view subject) {
  const auto slash = subject.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? subject : subject.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return safe_name(std::string(name));
}

Result<void> write_file(const fs::path& path, std::string_view text) {
  return files::write_new(path, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace

std::string_view span_label(quality::SpanKind kind) {
  switch (kind) {
    case quality::SpanKind::Clipping: return "Clipping";
    case quality::SpanKind::TruePeakOver: return "True peak over the ceiling";
    case quality::SpanKind::ShortTermOver: return "Short-term loudness over the maximum";
    case quality::SpanKind::OutOfPhase: return "Out of phase";
    case quality::SpanKind::DigitalSilence: return "Digital silence";
    case quality::SpanKind::LongPause: return "Long pause";
  }
  return "";
}

std::string marker_name(Rule rule, const quality::Span& span) {
  return fmt::format("{}: {}", rule_label(rule), span.worst);
}

std::string qc_csv(const DeliveryReport& report) {
  std::string out = "File or track,Start,End,Rule,Result,Severity,Worst,What,How to fix\n";
  for (const auto& r : report.results) {
    if (r.outcome == Outcome::Pass) continue;
    const std::string_view rule = rule_label(r.rule);
    const auto outcome = outcome_label(r.outcome);
    const auto severity = severity_label(r.severity);
    if (r.spans.empty()) {
      out += text::csv_row({r.subject, "", "", rule, outcome, severity, r.found, r.evidence, r.fix});
      continue;
    }
    for (const auto& s : r.spans)
      out += text::csv_row({r.subject, mmss(s.start_secs), mmss(s.end_secs), rule, outcome, severity, s.worst,
                            span_label(s.kind), r.fix});
  }
  return out;
}

std::vector<Marker> markers_for(const DeliveryReport& report, std::string_view subject) {
  std::vector<Marker> markers;
  for (const auto& r : report.results)
    if (r.subject == subject && r.outcome != Outcome::Pass)
      for (const auto& s : r.spans) markers.emplace_back(&r, &s);
  std::ranges::stable_sort(markers, [](const Marker& a, const Marker& b) {
    return std::strong_order(a.second->start_secs, b.second->start_secs) < 0;
  });
  return markers;
}

std::string markers_csv(const DeliveryReport& report, std::string_view subject) {
  std::string out = "Name,Start (s),End (s),Start,End\n";
  for (const auto& [r, s] : markers_for(report, subject))
    out += fmt::format("{},{:.3f},{:.3f},{},{}\n", csv_quote(marker_name(r->rule, *s)), s->start_secs,
                       s->end_secs, mmss(s->start_secs), mmss(s->end_secs));
  return out;
}

std::string markers_reaper(const DeliveryReport& report, std::string_view subject) {
  std::string out = "#,Name,Start,End,Length\n";
  std::size_t n = 0;
  for (const auto& [r, s] : markers_for(report, subject))
    out += fmt::format("R{},{},{:.3f},{:.3f},{:.3f}\n", ++n, csv_quote(marker_name(r->rule, *s)),
                       s->start_secs, s->end_secs, std::max(0.0, s->end_secs - s->start_secs));
  return out;
}

std::string markers_audacity(const DeliveryReport& report, std::string_view subject) {
  std::string out;
  for (const auto& [r, s] : markers_for(report, subject)) {
    std::string name = marker_name(r->rule, *s);
    std::ranges::replace(name, '\t', ' ');
    std::ranges::replace(name, '\n', ' ');
    out += fmt::format("{:.6f}\t{:.6f}\t{}\n", s->start_secs, s->end_secs, name);
  }
  return out;
}

Result<std::vector<fs::path>> write_qc(const DeliveryReport& report, const fs::path& destination) {
  const std::string name = delivery_name(report.root);
  const auto folder_named = [&](int n) {
    return destination / (n == 1 ? fmt::format("{} QC sheet", name) : fmt::format("{} QC sheet {}", name, n));
  };

  // Every file, by its path inside the folder.
  std::vector<std::pair<fs::path, std::string>> contents;
  contents.emplace_back("QC sheet.csv", qc_csv(report));
  std::set<std::string> subjects;
  for (const auto& r : report.results)
    if (r.outcome != Outcome::Pass && !r.spans.empty()) subjects.insert(r.subject);
  // Two subjects may share a file name ("A/Mix.wav", "B/Mix.wav"): the later ones get a number, so
  // no marker list takes the place of another. Compared without letter case for file systems that
  // ignore it.
  std::set<std::string> stems_taken;
  for (const auto& subject : subjects) {
    const std::string base = stem_of(subject);
    std::string stem = base;
    for (int n = 2; stems_taken.contains(text::ascii_lower(stem)); ++n) stem = fmt::format("{} {}", base, n);
    stems_taken.insert(text::ascii_lower(stem));
    const fs::path markers = "Markers";
    contents.emplace_back(markers / fmt::format("{} (REAPER regions).csv", stem),
                          markers_reaper(report, subject));
    contents.emplace_back(markers / fmt::format("{} (Audacity labels).txt", stem),
                          markers_audacity(report, subject));
    contents.emplace_back(markers / fmt::format("{} (markers).csv", stem), markers_csv(report, subject));
  }

  // The folder is filled under a hidden name beside where it goes, then kept whole under the first
  // free name: a name too long for the file system, a full drive or a refused write leaves nothing
  // behind. A failure is reported at the path the user would have seen, not the hidden one.
  const auto at_shown = [&](const fs::path& shown, const QuorError& e) {
    return std::unexpected(QuorError::io(
        shown, e.kind() == error::ErrorKind::Io ? e.io_source()
                                                : error::IoError::made(error::IoKind::Other, e.display())));
  };
  auto made = publish::Staged::folder(destination, "QC sheet");
  if (!made) return at_shown(folder_named(1), made.error());
  publish::Staged& staged = *made;
  const fs::path& staging = staged.path();
  if (!subjects.empty() && ::mkdir((staging / "Markers").c_str(), 0777) != 0)
    return std::unexpected(QuorError::io(folder_named(1) / "Markers", error::IoError::from_errno(errno)));
  for (const auto& [rel, text] : contents)
    if (auto written = write_file(staging / rel, text); !written)
      return at_shown(folder_named(1) / rel, written.error());
  auto kept = staged.keep_free(destination, folder_named(1).filename().native());
  if (!kept) return std::unexpected(std::move(kept).error());
  const fs::path folder = *kept;
  std::vector<fs::path> written;
  written.reserve(contents.size());
  for (const auto& [rel, text] : contents) written.push_back(folder / rel);
  return written;
}

}  // namespace quor_core::delivery::plain
