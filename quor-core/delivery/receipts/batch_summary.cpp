/*
 * Turns the results of checking many deliveries into names, files and text. A parent folder is
 * listed into delivery folders, a label is made safe and unique, and each report is written under
 * a name built from that label. The finished items then become CSV rows and one sentence. The two
 * trimming routines share the limits kSafeNameChars and kLabelBytes, and numbered_safe expects a
 * base that safe has already been through. Nothing here keeps state between calls; the one list
 * changed for a caller is the one ReportTarget points to.
 */
#include "quor-core/delivery/receipts/batch_summary.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::delivery::batch {
namespace fs = std::filesystem;

namespace {

std::string lossy(const fs::path& p) { return text::lossy_utf8(p.native()); }

// Symbolic links and ".." are followed when the path exists. When canonical fails, the path is
// used as written, so within still has something to compare.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

std::string_view intake_words(intake::IntakeOutcome outcome) noexcept {
  switch (outcome) {
    case intake::IntakeOutcome::Accepted: return "Accepted on the receipt";
    case intake::IntakeOutcome::CheckByHand: return "Check by hand";
    case intake::IntakeOutcome::ReplyDrafted: return "Reply drafted";
    case intake::IntakeOutcome::NoReceipt: break;
  }
  return "No receipt";
}

// The byte offset just after the first `n` characters of `s`.
std::size_t chars_prefix(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  // A string shorter than `n` characters stops the loop at its end, so the result is never past
  // s.size() and can go straight to substr.
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) (void)text::next_code_point(s, pos);
  return pos;
}

// The start of `s` that keeps at most `chars` characters and `bytes` bytes. A start cut short
// loses the white space and dots it ends in, so the safe form of it is itself.
std::string_view label_start(std::string_view s, std::size_t chars, std::size_t bytes) {
  std::size_t end = 0;
  for (std::size_t i = 0, next = 0; i < chars && next < s.size(); ++i) {
    (void)text::next_code_point(s, next);
    // The check comes before `end` moves, so a character that would cross the byte limit is
    // dropped whole and the cut never splits a UTF-8 sequence.
    if (next > bytes) break;
    end = next;
  }
  // Only a start that was really cut goes on to the trimming below.
  if (end == s.size()) return s;
  std::string_view out = s.substr(0, end);
  // One kind of trimming can uncover the other. "a. ." loses its last dot, then the space and the
  // next dot, and a third pass that changes nothing ends the loop with "a".
  while (!out.empty()) {
    const std::size_t before = out.size();
    out = text::trim_white_space(out);
    while (!out.empty() && out.back() == '.') out.remove_suffix(1);
    if (out.size() == before) break;
  }
  return out;
}

}  // namespace

std::string name_of(const fs::path& path) {
  const fs::path last = path.filename();
  // "/a/b/" has an empty filename, and "." or ".." says nothing about the folder, so these show
  // the whole path instead.
  if (last.empty() || last == "." || last == "..") return lossy(path);
  return lossy(last);
}

bool within(const fs::path& inner, const fs::path& outer) {
  // The component iterators point into these two paths, so both must stay alive until the loop is
  // done.
  const fs::path in = resolved(inner);
  const fs::path out = resolved(outer);
  auto i = in.begin();
  for (auto o = out.begin(); o != out.end(); ++o) {
    if (o->empty()) continue;  // a trailing separator
    while (i != in.end() && i->empty()) ++i;
    // Whole components are compared, not characters, so "Mixes" is not inside "Mix". Running out
    // of `in` first means `inner` lies above `outer`.
    if (i == in.end() || *i != *o) return false;
    ++i;
  }
  return true;
}

bool by_lower_name(const fs::path& a, const fs::path& b) {
  return text::to_lower(name_of(a)) < text::to_lower(name_of(b));
}

Result<std::vector<fs::path>> deliveries_in(const fs::path& parent, const std::optional<fs::path>& reports) {
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) return std::unexpected(QuorError::not_a_folder(parent));
  fs::directory_iterator it(parent, ec);
  if (ec) return std::unexpected(error::io_error_at(parent, ec));
  std::vector<fs::path> found;
  bool loose = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    // Hidden entries are skipped before `loose` can be set, so a folder holding just hidden files
    // gives an empty list.
    if (text::lossy_utf8(name.native()).starts_with('.')) continue;
    const fs::path path = parent / name;
    std::error_code sec;
    if (!fs::is_directory(path, sec)) {
      loose = true;
      continue;
    }
    if (name == "Zelv reports") continue;
    // Both directions matter: a folder inside the reports folder holds output, and a folder around
    // it would have that output checked as part of a delivery.
    if (reports && (within(path, *reports) || within(*reports, path))) continue;
    found.push_back(path);
  }
  // Names that differ only in case compare equal, and the stable sort leaves them in listing
  // order.
  std::stable_sort(found.begin(), found.end(), by_lower_name);
  if (found.empty() && loose) found.push_back(parent);
  return found;
}

std::string safe(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (std::string_view("\"*/:<>?\\|").find(static_cast<char>(b)) != std::string_view::npos) {
      out += '-';
    } else if (b < 0x20 || b == 0x7F) {
      out += ' ';
    } else if (b == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out += ' ';  // C1 controls, U+0080 to U+009F
      // The second byte is consumed too; left in place it would be a stray continuation byte and
      // the name would no longer be valid UTF-8.
      ++i;
    } else {
      out += static_cast<char>(b);
    }
  }
  // Dots and white space are trimmed until neither is left at an end, so a name of nothing else
  // (". . .") comes out empty rather than as a lone dot.
  std::string_view s = out;
  // Starting `before` one above the size forces a first pass. " . Song . " becomes " Song " after
  // one pass and "Song" after the second; the third removes nothing and ends it.
  for (std::size_t before = s.size() + 1; before != s.size();) {
    before = s.size();
    s = text::trim_white_space(s);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  }
  if (s.empty()) return "Delivery";
  // The cut comes after the trimming, so a name cut just behind a space keeps that space.
  return std::string(s.substr(0, chars_prefix(s, kSafeNameChars)));
}

std::string numbered_safe(std::string_view base, const std::function<bool(std::string_view)>& taken) {
  std::string name(label_start(base, kSafeNameChars, kLabelBytes));
  // Ends only when `taken` refuses a name, so the predicate must refuse one sooner or later.
  for (std::uint64_t n = 2; taken(name); ++n) {
    const std::string tail = fmt::format(" {}", n);
    // Each try cuts `base` afresh, so "Mix 2" is followed by "Mix 3" and not "Mix 2 3". The tail
    // is ASCII, so its size counts as characters and bytes alike: " 2" leaves 78 characters and
    // 230 bytes.
    name = std::string(label_start(base, kSafeNameChars - tail.size(), kLabelBytes - tail.size())) + tail;
  }
  return name;
}

Result<void> write_atomic(const fs::path& target, std::string_view bytes) {
  return files::write_replacing(target, bytes);
}

Result<void> write_report_file(const ReportTarget& target, std::string_view suffix, std::string_view bytes) {
  const bool text_suffix = text::count_code_points(suffix) >= 4 && suffix.ends_with(".txt");
  // The label is made safe here, while the stem is used as it stands and must already be safe.
  const std::string file = text_suffix ? fmt::format("{} - {}", safe(target.label), suffix)
                                       : fmt::format("{}.{}", target.stem, suffix);
  const fs::path path = target.folder / file;
  QUOR_TRY_VOID(write_atomic(path, bytes));
  // Reached only after a successful write, so the list never names a file that failed.
  if (target.written != nullptr) target.written->push_back(path);
  return {};
}

std::string_view outcome_words(BatchOutcome outcome) noexcept {
  switch (outcome) {
    case BatchOutcome::Passed: return "Meets the spec";
    case BatchOutcome::Failed: return "Doesn't meet the spec";
    case BatchOutcome::Error: break;
  }
  return "Couldn't be checked";
}

std::uint64_t warning_count(const Counts& counts) noexcept { return counts.warn + counts.fail_warning_only; }

std::string first_report_name(const BatchItem& item) {
  if (item.reports.empty()) return {};
  return lossy(item.reports.front().filename());
}

std::string csv_header() {
  // The order must match the values in item_row, since nothing but position ties a value to its
  // column.
  return text::csv_row({"Delivery", "Result", "Passed", "Failed", "Warnings", "Couldn't measure", "Files",
                        "Checked", "Spec", "Note", "Report", "Folder", "Receipt"});
}

std::string item_row(const BatchItem& item, std::string_view spec_name, std::uint32_t spec_revision,
                     std::int32_t offset_mins) {
  return text::csv_row({
      item.name,
      std::string(outcome_words(item.outcome)),
      fmt::format("{}", item.counts.pass),
      fmt::format("{}", item.counts.fail),
      fmt::format("{}", warning_count(item.counts)),
      fmt::format("{}", item.counts.not_checked),
      fmt::format("{}", item.files),
      brand::date_time_iso(item.checked_unix, offset_mins),
      fmt::format("{} (revision {})", spec_name, spec_revision),
      item.error ? *item.error : item.verdict,
      first_report_name(item),
      lossy(item.folder),
      intake_line(item.intake),
  });
}

std::string intake_line(const std::optional<intake::Intake>& in) {
  if (!in) return {};
  if (!in->receipt) return fmt::format("{}: {}", intake_words(in->outcome), in->headline);
  return fmt::format("{}: {} (receipt: {}, revision {}, checked {})", intake_words(in->outcome), in->headline,
                     in->receipt->spec_name, in->receipt->spec_revision, in->receipt->checked);
}

std::string summary_sentence(const BatchResult& result) {
  // The total comes from the items, but passed, failed and errors are read from the result, so
  // whoever fills it must keep them in step.
  const std::size_t n = result.items.size();
  std::string s = fmt::format("{}: {} {} the spec, {} {}n't", text::count(n, "delivery", "deliveries"),
                              result.passed, text::by_count(result.passed, "meets", "meet"), result.failed,
                              text::by_count(result.failed, "does", "do"));
  if (result.errors != 0) s += fmt::format(", {} couldn't be checked", result.errors);
  // Counts deliveries, not rules, and whatever their outcome: one that passed is included if any
  // of its rules went unmeasured.
  const auto unmeasured =
      std::ranges::count_if(result.items, [](const BatchItem& i) { return i.counts.not_checked != 0; });
  if (unmeasured != 0)
    s += fmt::format("; {} {} rules Zelv couldn't measure (not a pass: check those by hand)", unmeasured,
                     text::by_count(static_cast<std::uint64_t>(unmeasured), "has", "have"));
  auto with = [&](intake::IntakeOutcome o) {
    return std::ranges::count_if(result.items,
                                 [o](const BatchItem& i) { return i.intake && i.intake->outcome == o; });
  };
  // Clauses are gathered first so that "Receipts:" appears only when there is one to follow it.
  // Items with NoReceipt add none.
  std::vector<std::string> clauses;
  if (const auto k = with(intake::IntakeOutcome::Accepted); k != 0)
    clauses.push_back(fmt::format("{} accepted on {} receipt", k,
                                  text::by_count(static_cast<std::uint64_t>(k), "its", "their")));
  if (const auto k = with(intake::IntakeOutcome::CheckByHand); k != 0)
    clauses.push_back(fmt::format("{} to check by hand", k));
  if (const auto k = with(intake::IntakeOutcome::ReplyDrafted); k != 0)
    clauses.push_back(fmt::format("{} with a reply drafted", k));
  if (!clauses.empty()) s += fmt::format(". Receipts: {}", fmt::join(clauses, ", "));
  if (result.stopped) s += ". Stopped before the end";
  return s;
}

std::string summary_csv(const BatchResult& result, std::int32_t offset_mins) {
  // Rows are joined with nothing between them, so each line has to bring its own line ending from
  // csv_row.
  std::string out = csv_header();
  for (const BatchItem& item : result.items)
    out += item_row(item, result.spec_name, result.spec_revision, offset_mins);
  return out;
}

}  // namespace quor_core::delivery::batch
