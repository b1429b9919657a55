/*
 * Sets a received folder against its receipt and a new report against the sender's results. The
 * folder is hashed first, then the files are matched by path, and digests are used to tell a
 * renamed file from one that is really gone or new. For the results, each outcome is paired with
 * the sender's for the same rule and subject, and the differences become sentences. The lookup
 * maps hold views and pointers into the arguments, so they must not outlive the call, while what
 * is returned owns its strings. The JSON tables at the top give the comparison its written form.
 */
#include "quor-core/delivery/receipts/compare.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::delivery::receipt {

// The words stand in the order of the enumerators, so a change to one list needs the same change
// in the other. The pointer parameter has no name and only selects the overload for the type.
const json::Enum& json_enum(const ChangeKind*) {
  static const json::Enum e("ChangeKind", {"added", "missing", "different"});
  return e;
}

// Keys are written in the order of these calls, so moving one changes the text.
const json::Table& json_table(const FileChange*) {
  using F = FileChange;
  // clang-format off
  static const json::Record<F> t = json::record<F>("FileChange")
      .field<&F::path>("path")
      .field<&F::change>("change")
      .field<&F::bytes_then>("bytesThen")
      .field<&F::bytes_now>("bytesNow")
      .field<&F::line>("line");
  // clang-format on
  return t;
}

const json::Table& json_table(const Comparison*) {
  using C = Comparison;
  // clang-format off
  static const json::Record<C> t = json::record<C>("Comparison")
      .field<&C::unchanged>("unchanged")
      .field<&C::changes>("changes")
      .field<&C::headline>("headline");
  // clang-format on
  return t;
}

namespace {

constexpr std::uint64_t kMiB = 1'048'576;

}  // namespace

std::string size_text(std::uint64_t bytes) {
  // The unit is chosen before rounding, so 1048575 bytes are still given as "1024 KB" and one byte
  // more as "1.0 MB".
  if (bytes >= kMiB) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  // Raising the value to 1 before rounding keeps small and empty files from reading "0 KB". Halves
  // round up here: 1536 bytes are 1.5 and give "2 KB".
  const double kib = std::max(1.0, static_cast<double>(bytes) / 1024.0);
  return fmt::format("{} KB", static_cast<std::uint64_t>(numbers::round_half_away(kib)));
}

Result<Comparison> compare(const Receipt& receipt, const std::filesystem::path& folder,
                           const std::atomic<bool>& cancel) {
  // A failed or cancelled hashing returns here, so no partial list is ever compared. The flag
  // isn't looked at after this point.
  QUOR_TRY(auto now, hash_folder(folder, cancel));
  return compare_files(receipt, now);
}

Comparison compare_files(const Receipt& receipt, const std::vector<HashedFile>& now) {
  std::map<std::string_view, const HashedFile*> then_by_path;
  std::map<std::string_view, const HashedFile*> now_by_path;
  std::map<std::string_view, std::string_view> then_by_digest;
  std::map<std::string_view, std::string_view> now_by_digest;
  // When several files share a digest, the digest map keeps the path listed last, so a rename can
  // only be recognised through that one.
  for (const auto& f : receipt.files) {
    then_by_path[f.path] = &f;
    then_by_digest[f.sha256] = f.path;
  }
  for (const auto& f : now) {
    now_by_path[f.path] = &f;
    now_by_digest[f.sha256] = f.path;
  }

  Comparison out;
  std::uint64_t counts[3] = {0, 0, 0};  // by ChangeKind
  for (const auto& [path, then] : then_by_path) {
    const auto here = now_by_path.find(path);
    if (here != now_by_path.end()) {
      const HashedFile& f = *here->second;
      // The digest alone decides whether a file is unchanged. The sizes only choose the wording of
      // the sentence.
      if (f.sha256 == then->sha256) {
        ++out.unchanged;
        continue;
      }
      const std::string line =
          f.bytes == then->bytes
              ? fmt::format("{}: different since the check (same size, different contents).", path)
              : fmt::format("{}: different since the check ({} then, {} now).", path, size_text(then->bytes),
                            size_text(f.bytes));
      out.changes.push_back({std::string(path), ChangeKind::Different, then->bytes, f.bytes, line});
      continue;
    }
    std::string line = fmt::format("{}: missing (it was checked, but isn't here).", path);
    // The match counts as a rename only if its path is unknown to the receipt. If the receipt
    // lists that path too, it is another checked file with the same contents and says nothing
    // about where this one went.
    if (const auto same = now_by_digest.find(then->sha256);
        same != now_by_digest.end() && !then_by_path.contains(same->second))
      line = fmt::format("{}: missing; the same file is here as {} (renamed or moved).", path, same->second);
    out.changes.push_back(
        {std::string(path), ChangeKind::Missing, then->bytes, std::nullopt, std::move(line)});
  }
  for (const auto& [path, f] : now_by_path) {
    // Paths on both sides were dealt with in the first loop.
    if (then_by_path.contains(path)) continue;
    std::string line = fmt::format("{}: added since the check (it wasn't checked).", path);
    // The reverse of the test for missing files: the checked file must be gone from its old path.
    // If it is still there, the new file is a copy and is reported as plainly added.
    if (const auto same = then_by_digest.find(f->sha256);
        same != then_by_digest.end() && !now_by_path.contains(same->second))
      line = fmt::format("{}: added; it's the checked file {} under a new name.", path, same->second);
    out.changes.push_back({std::string(path), ChangeKind::Added, std::nullopt, f->bytes, std::move(line)});
  }
  // The first loop gives different and missing files by path, the second appends the added ones,
  // so the two runs still have to be merged into one order. No path occurs twice, as each is a map
  // key and the second loop skips those of the first.
  std::ranges::stable_sort(out.changes, {}, &FileChange::path);
  for (const auto& c : out.changes) ++counts[static_cast<int>(c.change)];

  if (out.changes.empty()) {
    out.headline = fmt::format("All {} unchanged since the sender's check.",
                               text::count(out.unchanged, "file", "files"));
    return out;
  }
  std::vector<std::string> parts;
  // The headline names the kinds in this order, not in that of the enum, and leaves out those with
  // no files. There are changes at this point, so at least one part is present.
  const std::pair<ChangeKind, std::string_view> order[] = {
      {ChangeKind::Different, "different"}, {ChangeKind::Missing, "missing"}, {ChangeKind::Added, "added"}};
  for (const auto& [kind, word] : order)
    if (const auto n = counts[static_cast<int>(kind)]; n > 0)
      parts.push_back(fmt::format("{} {}", text::count(n, "file", "files"), word));
  out.headline = fmt::format("Changed since the sender's check: {}. {} unchanged.", fmt::join(parts, ", "),
                             text::count(out.unchanged, "file", "files"));
  return out;
}

std::vector<std::optional<Outcome>> sender_outcomes(const Receipt& receipt, const DeliveryReport& report) {
  using Key = std::pair<Rule, std::string_view>;
  std::map<Key, std::vector<Outcome>> then;
  for (const auto& r : receipt.results) then[{r.rule, r.subject}].push_back(r.outcome);
  // The totals must be complete before the next loop, since the choice between pairing and the
  // last result depends on them from the first result on.
  std::map<Key, std::size_t> listed;
  for (const auto& r : report.results) ++listed[{r.rule, r.subject}];
  std::map<Key, std::size_t> seen;
  std::vector<std::optional<Outcome>> out;
  out.reserve(report.results.size());
  for (const auto& r : report.results) {
    const Key key{r.rule, r.subject};
    const auto it = then.find(key);
    // Zero-based position among the results with this key. It is a valid index into the sender's
    // list only when both lists are equally long, which is tested before it is used. With Pass and
    // Fail from the sender and one result here, the lengths are 2 and 1, so Fail counts.
    const std::size_t nth = seen[key]++;
    if (it == then.end())
      out.emplace_back(std::nullopt);
    else if (it->second.size() == listed[key])
      out.emplace_back(it->second[nth]);
    else
      out.emplace_back(it->second.back());
  }
  return out;
}

std::vector<std::string> results_changed(const Receipt& receipt, const DeliveryReport& report) {
  const auto then = sender_outcomes(receipt, report);
  std::vector<std::string> lines;
  if (receipt.passed && !report.passed)
    lines.emplace_back("The sender's check passed; your re-check doesn't.");
  if (!receipt.passed && report.passed)
    lines.emplace_back("The sender's check didn't pass; your re-check does.");
  // Goes by the report's results, with the sender's outcome at the same index. A result that only
  // the receipt has therefore gives no sentence, and one that only the report has gives one just
  // when it fails.
  for (std::size_t i = 0; i < report.results.size(); ++i) {
    const auto& r = report.results[i];
    if (then[i]) {
      if (*then[i] != r.outcome)
        lines.push_back(fmt::format("{} on {}: {} for the sender, {} now.", rule_label(r.rule), r.subject,
                                    outcome_label(*then[i]), outcome_label(r.outcome)));
    } else if (r.outcome == Outcome::Fail) {
      lines.push_back(
          fmt::format("{} on {}: Fail now (not in the sender's check).", rule_label(r.rule), r.subject));
    }
  }
  return lines;
}

}  // namespace quor_core::delivery::receipt
