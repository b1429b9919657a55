/*
 * Builds the contents of the stems info sheet once and lays them out twice. sheet_facts,
 * sheet_files and sheet_checks turn the plan and the check results into plain strings, and both
 * sheet_text and sheet_pdf call them, so the two versions draw on the same rows. The text prints
 * them in full. The PDF moves a y position down a single page and works out how many file rows fit
 * before it draws them, so that checks, notes and footer keep their places. Nothing is kept
 * between calls.
 */
#include "quor-core/stems/sheet.hpp"

#include <algorithm>
#include <cmath>

#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/documents/pdf.hpp"
#include "quor-core/stems/names.hpp"

namespace quor_core::stems {

namespace {

// Shared by the text and the PDF. The page wraps it to its own width, so it holds no line breaks.
constexpr std::string_view kLineUp =
    "Every stem starts at bar 1 and is the same length. Set the session to the tempo above, then drop all "
    "the "
    "stems in at the very start.";
constexpr std::string_view kMadeWith = "Made with Zelv Audio \u00b7 ";
constexpr std::string_view kNotSet = "Not set";

// A whole number of kilohertz loses its decimal: 48000 gives "48 kHz", 44100 gives "44.1 kHz". A
// format other than i16 and i24 reads as 32-bit float.
std::string format_text(std::uint32_t rate, build::PcmFormat format) {
  const double khz = rate / 1000.0;
  const auto rate_text =
      std::fmod(khz, 1.0) == 0.0 ? fmt::format("{:.0f} kHz", khz) : fmt::format("{:.1f} kHz", khz);
  const std::string_view bits = format == build::PcmFormat::i16   ? "16-bit"
                                : format == build::PcmFormat::i24 ? "24-bit"
                                                                  : "32-bit float";
  return fmt::format("WAV, {}, {}", rate_text, bits);
}

// Takes the suffix off the end as often as it stands there. "Song Stems (Zelv Audio)" gives "Song
// Stems", but "Song Stems (Zelv Audio) 2" stays whole because the suffix isn't last.
std::string project_of(std::string name) {
  constexpr std::string_view kSuffix = " (Zelv Audio)";
  while (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  return name;
}

std::pair<std::string, std::string> sum_row(const SumItem& item) {
  std::string tracks;
  for (const auto& t : item.tracks) tracks += (tracks.empty() ? "" : ", ") + t;
  return {item.file, fmt::format("{}: {}", item.name, tracks)};
}

// The notes split at line breaks, a carriage return before a line feed belonging to the break.
std::vector<std::string> note_lines(std::string_view notes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const auto lf = notes.find('\n', start);
    auto line = notes.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // The last line has no line feed after it, so a carriage return there is ordinary text and
    // stays.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    // Tested after the line is stored, so empty notes give one empty line, and notes ending in a
    // line feed give an empty last line.
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// The notes as the page shows them: each line wrapped, at most six lines in all.
std::vector<std::string> page_note_lines(std::string_view notes, float width) {
  std::vector<std::string> out;
  // note_lines would make one empty line of empty notes. Returning here keeps the list empty,
  // which sheet_pdf takes as having no notes section.
  if (notes.empty()) return out;
  for (const auto& line : note_lines(notes))
    for (auto& wrapped : pdf::wrap(line, pdf::Font::Helvetica, 10, width)) {
      // The limit counts wrapped lines, so a single long line can use up all six.
      if (out.size() == 6) return out;
      out.push_back(std::move(wrapped));
    }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> sheet_facts(const StemsPlan& plan, double length_secs) {
  std::vector<std::pair<std::string, std::string>> facts;
  facts.emplace_back("Project", project_of(plan.folder_name));
  // Tempo and key keep their rows when unset, unlike the optional facts below, which are left out.
  facts.emplace_back("Tempo", plan.tempo ? tempo_text(*plan.tempo) + " BPM" : std::string(kNotSet));
  facts.emplace_back("Key", plan.key ? fmt::format("{} {}", plan.key->tonic,
                                                   plan.key->mode == lexicon::Mode::Minor ? "minor" : "major")
                                     : std::string(kNotSet));
  if (plan.genre) facts.emplace_back("Genre", *plan.genre);
  if (plan.mood) facts.emplace_back("Mood", *plan.mood);
  facts.emplace_back("Format", format_text(plan.sample_rate, plan.format));
  facts.emplace_back("Length", fmt::format("{} (every stem)", stem_mix::clock_text(length_secs)));
  // Counted from the same rows that are listed, so the number always agrees with the file list.
  facts.emplace_back("Files", fmt::format("{}", sheet_files(plan).size()));
  if (plan.preset) facts.emplace_back("For", *plan.preset);
  if (plan.mode == StemMode::Grouped)
    facts.emplace_back("Made as", "Grouped stems: each group's tracks summed, clean (no processing)");
  if (plan.picture) {
    const auto& p = *plan.picture;
    // Trimmed first, so a field of blanks counts as not given. The frame rate joins the timecode's
    // row when there is one and gets its own "Frames" row otherwise.
    const auto timecode = text::trim_white_space(p.start_timecode);
    const auto rate = text::trim_white_space(p.frame_rate);
    if (p.length_secs && *p.length_secs > 0)
      facts.emplace_back("Picture", fmt::format("{} long", stem_mix::clock_text(*p.length_secs)));
    if (!timecode.empty())
      facts.emplace_back("Starts at", rate.empty() ? fmt::format("timecode {}", timecode)
                                                   : fmt::format("timecode {} ({} fps)", timecode, rate));
    else if (!rate.empty())
      facts.emplace_back("Frames", fmt::format("{} fps", rate));
  }
  if (plan.spec_file)
    facts.emplace_back("Check", fmt::format("{} (open it in Zelv to check these files)", *plan.spec_file));
  return facts;
}

std::vector<std::pair<std::string, std::string>> sheet_files(const StemsPlan& plan) {
  std::vector<std::pair<std::string, std::string>> rows;
  // Here each stem is a file of its own. In the other modes the files are the sums, then the
  // references that were kept.
  if (plan.mode == StemMode::AllChannels) {
    for (const auto& s : plan.stems) rows.emplace_back(s.file, fmt::format("from {}", s.source_rel));
    return rows;
  }
  for (const auto& a : plan.alternates) rows.push_back(sum_row(a));
  for (const auto& g : plan.grouped) rows.push_back(sum_row(g));
  // The index points into plan.stems and has to be valid there, as it's used without a check.
  for (const auto& [index, path] : plan.kept_references)
    rows.emplace_back(path, fmt::format("reference, from {}", plan.stems[index].source_rel));
  return rows;
}

std::vector<std::string> sheet_checks(bool grouped, const std::vector<stem_mix::SumCheck>& sums,
                                      const std::vector<stem_mix::NullSaid>& null_tests,
                                      const std::vector<std::string>& notes) {
  std::vector<std::string> lines;
  if (grouped) {
    // A sum of a track clamped on the way is clipped too, however clean its own peak.
    const auto clipped = [](const stem_mix::SumCheck& s) {
      return s.over_samples > 0 || s.clipped_before > 0;
    };
    // Either each clipped sum gets its own line or one line speaks for them all. Without sums
    // there's no clip line.
    if (std::any_of(sums.begin(), sums.end(), clipped)) {
      for (const auto& s : sums)
        if (clipped(s)) lines.push_back(fmt::format("Clip check, {}: {}", s.file, s.said));
    } else if (!sums.empty()) {
      // Starts from a real peak, not from 0: peaks below full scale are negative, so 0 would win
      // over -6.5.
      double loudest = sums.front().peak_dbfs;
      for (const auto& s : sums) loudest = std::max(loudest, s.peak_dbfs);
      lines.push_back(
          fmt::format("Clip check: no sum goes over full scale (loudest peak {:.1f} dBFS).", loudest));
    }
    for (const auto& n : null_tests) lines.push_back(fmt::format("Null test: {}", n.said));
  }
  lines.insert(lines.end(), notes.begin(), notes.end());
  return lines;
}

std::string sheet_text(const SheetInput& in) {
  std::string out = "STEMS - INFO SHEET\n\n";
  // Nine is the length of the longest label, "Starts at", so the values line up in one column.
  for (const auto& [label, value] : sheet_facts(in.plan, in.length_secs))
    out += fmt::format("{:<9} {}\n", label, value);
  out += "\n";
  for (const auto& [path, detail] : sheet_files(in.plan)) out += fmt::format("{}   ({})\n", path, detail);
  const auto checks = sheet_checks(in.plan.mode == StemMode::Grouped, in.sums, in.null_tests, in.notes);
  if (!checks.empty()) {
    out += "\nChecks\n";
    for (const auto& c : checks) out += c + "\n";
  }
  out += fmt::format("\n{}\n", kLineUp);
  // Written as the sender typed them, uncut and with their own line breaks.
  if (!in.plan.sheet_notes.empty()) out += fmt::format("\nNotes\n{}\n", in.plan.sheet_notes);
  out += fmt::format("\n{}{}\n", kMadeWith, in.web_address);
  return out;
}

// Here y counts down from the top of the page, and each section leaves it where the next one
// starts from.
std::string sheet_pdf(const SheetInput& in) {
  using pdf::Font;
  constexpr pdf::Colour kInk{0x1B, 0x18, 0x18};
  constexpr pdf::Colour kGrey{0x76, 0x6E, 0x6E};
  constexpr pdf::Colour kRule{0xD7, 0xD2, 0xD2};
  constexpr float kLeft = 56;
  constexpr float kWidth = 483;
  pdf::Pdf doc;
  doc.text("Stems", Font::HelveticaBold, kInk, kLeft, 72, 22);
  doc.text("Info sheet", Font::Helvetica, kGrey, kLeft, 90, 11);

  float y = 112;
  const auto facts = sheet_facts(in.plan, in.length_secs);
  for (const auto& [label, value] : facts) {
    doc.text(label, Font::HelveticaBold, kInk, kLeft, y, 10);
    // The value column starts at 126 and is 413 wide, so it ends at 539, the same right edge as
    // the rules (56 + 483).
    doc.text(pdf::fit(value, Font::Helvetica, 10, 413), Font::Helvetica, kInk, 126, y, 10);
    y += 15;
  }
  // The loop leaves y one row too far. Taking back 15 and adding 8 puts the rule just below the
  // last fact.
  y = facts.empty() ? 120 : y - 15 + 8;
  doc.hline(kRule, kLeft, y, kWidth);

  std::vector<std::string> checks;
  for (const auto& line : sheet_checks(in.plan.mode == StemMode::Grouped, in.sums, in.null_tests, in.notes))
    for (auto& wrapped : pdf::wrap(line, Font::Helvetica, 9, kWidth)) checks.push_back(std::move(wrapped));
  // Cut after wrapping, so the checks never take more than 10 lines of 12 from the file list.
  if (checks.size() > 10) checks.resize(10);

  // The notes go below the file list, above the footer: the list leaves them their room, so that
  // a long list never pushes them over the footer or off the page.
  const auto notes = page_note_lines(in.plan.sheet_notes, kWidth);
  // Must match the drawing below: 6 + 14 down to the heading, then 14 a line. Six lines need 104.
  const double notes_room = notes.empty() ? 0.0 : 20.0 + 14.0 * static_cast<double>(notes.size());
  y += 18;
  const auto rows = sheet_files(in.plan);
  // How many 13-high rows are left. With six facts y is 213 here; without checks and with six note
  // lines that's (692 - 213 - 104) / 13 = 28.8, so 28 rows.
  const double room = std::floor((692.0 - y - 12.0 * static_cast<double>(checks.size()) - notes_room) / 13.0);
  // room can be negative, and converting that to an unsigned type is undefined. At least one file
  // is shown.
  const std::size_t fits = room < 1 ? 1 : static_cast<std::size_t>(room);
  for (std::size_t i = 0; i < rows.size() && i < fits; ++i) {
    doc.text(pdf::fit(rows[i].first, Font::Courier, 8.5f, 299.46f), Font::Courier, kInk, kLeft, y, 8.5f);
    doc.text(pdf::fit(rows[i].second, Font::Helvetica, 8, 173.88f), Font::Helvetica, kGrey, 365.12f, y, 8);
    y += 13;
  }
  if (rows.size() > fits) {
    doc.text(fmt::format("\u2026and {} more (see Info sheet.txt)", rows.size() - fits), Font::Helvetica,
             kGrey, kLeft, y, 9);
    y += 13;
  }
  if (!checks.empty()) {
    y += 6;
    for (const auto& line : checks) {
      doc.text(line, Font::Helvetica, kInk, kLeft, y, 9);
      y += 12;
    }
  }
  y += 10;
  doc.hline(kRule, kLeft, y, kWidth);
  y += 18;
  const auto line_up = pdf::wrap(kLineUp, Font::Helvetica, 10, kWidth);
  for (std::size_t i = 0; i < line_up.size(); ++i) {
    doc.text(line_up[i], Font::Helvetica, kInk, kLeft, y, 10);
    // y stays on the last line drawn, so the gap to the notes is measured from there.
    if (i + 1 < line_up.size()) y += 14;
  }
  if (!notes.empty()) {
    y += 6 + 14;
    doc.text("Notes", Font::HelveticaBold, kInk, kLeft, y, 10);
    for (const auto& line : notes) {
      y += 14;
      doc.text(line, Font::Helvetica, kInk, kLeft, y, 10);
    }
  }
  // Placed at a fixed height, whatever y has reached.
  doc.text(fmt::format("{}{}", kMadeWith, in.web_address), Font::Helvetica, kGrey, kLeft, 800, 8);
  return std::move(doc).finish("Stems info sheet");
}

}  // namespace quor_core::stems
