/*
 * Turns the log of kept edits into small score adjustments. Both load and the check that record
 * hands to logs::add go through read_line, so they agree on what a record is. Taste::from_records
 * tallies the logged shapes, nudge turns the tallies into an offset, and rerank sorts by score
 * plus that offset. Tallies are found by exact text, so logged shapes must have the form shape_of
 * gives.
 */
#include "quor-core/cutdown/learn/learn.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <compare>

#include "quor-core/cutdown/learn/logs.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::learn {

// The order of the fields is also the order of the values in a record's array form, so moving one
// changes how such lines read.
const json::Table& json_table(const ChoiceRecord*) {
  using C = ChoiceRecord;
  // clang-format off
  static const json::Record<C> t = json::record<C>("ChoiceRecord")
      .field<&C::at_unix>("atUnix")
      .field<&C::length>("length")
      .field<&C::offered>("offered")
      .field<&C::chosen>("chosen")
      .field<&C::rank>("rank")
      .field<&C::nudged>("nudged");
  // clang-format on
  return t;
}

namespace {

constexpr std::string_view kArrow = " \xE2\x86\x92 ";  // " → "
constexpr std::string_view kFade = " (fade)";

// Compares top-level keys only, ignored ones included, so a repeated unknown key refuses the line
// too. An array has no keys to repeat.
bool twice_given(std::string_view line) {
  // Parsed values keep the later of two equal keys; the log refuses a record that says a thing twice.
  auto content = json::parse_content(line);
  if (!content) return true;
  const auto* members = content->value.object();
  if (!members) return false;
  for (std::size_t i = 0; i < members->size(); ++i) {
    for (std::size_t j = i + 1; j < members->size(); ++j) {
      if ((*members)[i].key == (*members)[j].key) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<ChoiceRecord> read_line(std::string_view line) {
  auto read = json::read_text<ChoiceRecord>(line);
  if (!read || twice_given(line)) return std::nullopt;
  return std::move(*read);
}

std::vector<ChoiceRecord> load(const std::filesystem::path& log) {
  std::vector<ChoiceRecord> out;
  for (const auto& line : logs::read_lines(log)) {
    if (auto r = read_line(line)) out.push_back(std::move(*r));
  }
  return out;
}

Result<void> record(const std::filesystem::path& log, const std::vector<ChoiceRecord>& records) {
  // Every record becomes text before the log is touched, so one that can't be written keeps the
  // whole batch out.
  std::vector<std::string> lines;
  for (const auto& r : records) {
    auto text = json::write(r);
    if (!text) return std::unexpected(QuorError::internal(text.error().text()));
    lines.push_back(std::move(*text));
  }
  return logs::add(log, lines, kMaxChoices,
                   [](std::string_view line) { return read_line(line).has_value(); });
}

std::string shape_of(std::string_view kind) {
  while (kind.ends_with(kFade)) kind.remove_suffix(kFade.size());
  std::string out;
  bool first = true;
  while (true) {
    const std::size_t at = kind.find(kArrow);
    std::string_view piece = kind.substr(0, at);
    if (!first) out += kArrow;
    first = false;
    // The whole piece is replaced, with whatever follows the bar number: "from bar 33 (button
    // ending)" becomes "from a later bar".
    if (piece.starts_with("from bar"))
      out += "from a later bar";
    else if (piece.size() >= 5 && piece.starts_with("bars "))
      out += "a middle stretch";
    else
      out += piece;
    if (at == std::string_view::npos) break;
    kind.remove_prefix(at + kArrow.size());
  }
  return out;
}

Taste Taste::from_records(const std::vector<ChoiceRecord>& records) {
  Taste t;
  for (const auto& r : records) {
    for (const auto& shape : r.offered) ++t.counts[shape].offered;
    ++t.counts[r.chosen].chosen;
  }
  t.records = records.size();
  return t;
}

double Taste::nudge(std::string_view shape) const {
  if (records < 5) return 0;
  const auto it = counts.find(std::string(shape));
  if (it == counts.end()) return 0;
  const auto rate = [](const Counts& c) {
    // Adding 1 and 2 keeps the rate defined for a shape never offered and tempers small counts: 3
    // kept of 5 offered gives 4/7, not 3/5.
    return (static_cast<double>(c.chosen) + 1) / (static_cast<double>(c.offered) + 2);
  };
  double sum = 0;
  for (const auto& [name, c] : counts) sum += rate(c);
  const double mean = sum / static_cast<double>(counts.size());
  return std::clamp(1.2 * (rate(it->second) - mean), -0.6, 0.6);
}

namespace {

void sort_by_taste(std::vector<Candidate>& list, const Taste& taste) {
  std::vector<std::pair<double, Candidate>> keyed;
  keyed.reserve(list.size());
  for (auto& c : list) {
    // The key must be worked out before the candidate is moved from, as it reads the kind.
    const double key = c.score + taste.nudge(shape_of(c.kind));
    keyed.emplace_back(key, std::move(c));
  }
  // strong_order ranks even NaN keys, where a plain > would break the ordering the sort relies on.
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    return std::strong_order(a.first, b.first) == std::strong_ordering::greater;
  });
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].second);
}

}  // namespace

bool rerank(std::vector<Candidate>& candidates, std::vector<Candidate>& passed_over, const Taste& taste) {
  // The nudge would be 0 here anyway, but sorting could still reorder by score alone; returning
  // early keeps the plan's own order.
  if (taste.records <= 4 || candidates.empty()) return false;
  std::vector<Segments> before;
  before.reserve(candidates.size());
  for (const auto& c : candidates) before.push_back(c.segments);
  sort_by_taste(candidates, taste);
  if (passed_over.size() > 1) sort_by_taste(passed_over, taste);
  // Order is judged by segments, copied before the sort moved the candidates.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].segments != before[i]) return true;
  }
  return false;
}

}  // namespace quor_core::cutdown::learn
