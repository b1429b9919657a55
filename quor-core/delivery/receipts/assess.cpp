/*
 * Turns a receiver's own re-check and the receipt the sender put in the folder into one decision,
 * with a headline, side-by-side rows and, where one is due, a drafted reply. assess does the work
 * that can fail, finding, loading and comparing the receipt, and hands the results to decide,
 * which has no error path. decide fills a single Intake in order: file states first, then rows,
 * outcome and headline, and last the reply text, which is built from the parts before it. A folder
 * without a receipt leaves early and never reaches decide.
 */
#include "quor-core/delivery/receipts/assess.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quor-core/base/text.hpp"
#include "quor-core/delivery/plain.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/delivery/receipts/reply_draft.hpp"
#include "quor-core/delivery/receipts/spec_notes.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/spec/revisions.hpp"
#include "quor-core/delivery/verdict.hpp"

namespace quor_core::delivery::intake {
namespace {

// The wording of the receiver's column in the side-by-side rows, which the drafted reply prints
// too. The return after the switch covers a value outside the enumerators.
std::string_view state_label(FileState state) {
  switch (state) {
    case FileState::AsChecked: return "arrived as checked";
    case FileState::ChangedSinceCheck: return "changed since the check";
    case FileState::NotInReceipt: return "not in the receipt";
    case FileState::Missing: return "missing";
  }
  return "missing";
}

// Turns the comparison's view into the receiver's: a file Added to the folder is one the receipt
// doesn't list. The fallback is ChangedSinceCheck, so an unexpected kind is never shown as having
// arrived as checked.
FileState state_of(receipt::ChangeKind change) {
  switch (change) {
    case receipt::ChangeKind::Added: return FileState::NotInReceipt;
    case receipt::ChangeKind::Missing: return FileState::Missing;
    case receipt::ChangeKind::Different: return FileState::ChangedSinceCheck;
  }
  return FileState::ChangedSinceCheck;
}

// The leading space lets the size be appended straight to a label, as in "checked (12 KB)".
std::string sized(std::uint64_t bytes) { return fmt::format(" ({})", receipt::size_text(bytes)); }

// One row per result of the re-check that differs from the receipt's, or fails where the receipt
// has none.
void result_rows(const receipt::Receipt& receipt, const DeliveryReport& recheck,
                 std::vector<SideBySide>& rows) {
  // The sender's outcomes line up by index with recheck.results; an entry is empty where the
  // receipt has no such result.
  const auto then = receipt::sender_outcomes(receipt, recheck);
  for (std::size_t i = 0; i < recheck.results.size(); ++i) {
    const auto& r = recheck.results[i];
    // With a sender's outcome, any difference makes a row, improvements included: Fail then and
    // Pass now is shown. Without one only a failure does, so a new Warn stays out while a new Fail
    // reads "not in your check".
    const bool row = then[i] ? *then[i] != r.outcome : r.outcome == Outcome::Fail;
    if (!row) continue;
    rows.push_back({fmt::format("{} on {}", rule_label(r.rule), r.subject),
                    then[i] ? std::string(outcome_label(*then[i])) : "not in your check",
                    std::string(outcome_label(r.outcome))});
  }
}

}  // namespace

// QUOR_TRY hands an error from loading or comparing straight to the caller, so decide only ever
// sees a loaded receipt and a finished comparison.
Result<Intake> assess(const std::filesystem::path& folder, const spec::DeliverySpec& spec,
                      const DeliveryReport& recheck, const reply::ReplyRequest& settings,
                      const std::atomic<bool>& cancel) {
  const auto found = receipt::find_in(folder);
  if (!found) {
    // Asked before anything is called "no receipt": a receipt that came but doesn't load must
    // surface as its own error, whether or not the re-check passed.
    if (auto unreadable = receipt::why_none_loads(folder)) return std::unexpected(std::move(*unreadable));
    Intake in;
    in.outcome = IntakeOutcome::NoReceipt;
    if (recheck.passed) {
      in.headline = "No receipt came with it: checked against your spec only.";
    } else {
      in.headline =
          "No receipt came with it: checked against your spec only, and it doesn't pass. Reply drafted.";
      // There is no receipt to explain, so the reply gets no intake context and rests on the
      // re-check alone. The outcome stays NoReceipt even though a reply is drafted.
      in.reply = reply::reply_with(recheck, settings, std::nullopt);
    }
    return in;
  }
  QUOR_TRY(auto loaded, receipt::load(*found));
  // The only step here that is given the cancel flag.
  QUOR_TRY(auto comparison, receipt::compare(loaded, folder, cancel));
  return decide(loaded, *found, comparison, spec, recheck, settings);
}

Intake decide(const receipt::Receipt& receipt, const std::filesystem::path& receipt_path,
              const receipt::Comparison& comparison, const spec::DeliverySpec& spec,
              const DeliveryReport& recheck, const reply::ReplyRequest& settings) {
  Intake in;
  // Keeps in.files in the same order and number as comparison.changes; the row loop below reads
  // both with one index.
  for (const auto& change : comparison.changes)
    in.files.push_back({.path = change.path, .state = state_of(change.change), .line = change.line});
  in.differences = receipt::results_changed(receipt, recheck);
  // A revision gap is only looked for between revisions of the same specification. The note is the
  // fallback when there is no gap, so at most one of the two is set.
  if (revisions::same_spec(receipt.spec, spec)) in.revision = revisions::gap(receipt.spec, spec);
  if (!in.revision) in.spec_note = receipt::spec_note(receipt, spec);
  // The sender named the receipt: a name that isn't UTF-8 is shown with U+FFFD in place of its
  // bad bytes, so the intake (and the batch or watch record holding it) can be written at all.
  in.receipt = ReceiptSummary{.path = text::lossy_utf8(receipt_path.native()),
                              .checked = receipt.checked,
                              .zelv_version = receipt.zelv_version,
                              .spec_name = receipt.spec_name,
                              .spec_id = receipt.spec_id,
                              .spec_revision = receipt.spec_revision,
                              .passed = receipt.passed,
                              .verdict = receipt.verdict,
                              .counts = plain::counts_line(receipt.counts),
                              .files = receipt.files.size(),
                              .fixed_by_zelv = receipt.fixed.has_value()};
  in.as_checked = comparison.unchanged;

  // Side by side.
  const auto& rows = in.side_by_side;
  // The first three rows are always Result, Spec and Files, in this order; file rows and then rule
  // rows follow.
  in.side_by_side.push_back(
      {"Result", fmt::format("{}: {}", receipt.passed ? "Passed" : "Didn't pass", receipt.verdict),
       fmt::format("{}: {}", recheck.passed ? "Passes" : "Doesn't pass", document::verdict(recheck))});
  in.side_by_side.push_back({"Spec", fmt::format("{}, revision {}", receipt.spec_name, receipt.spec_revision),
                             fmt::format("{}, revision {}", spec.name, spec.revision)});
  in.side_by_side.push_back(
      {"Files", fmt::format("{} fingerprinted", text::count(receipt.files.size(), "file", "files")),
       comparison.changes.empty() ? fmt::format("all {} arrived as checked", comparison.unchanged)
                                  : comparison.headline});
  // The keys are views into receipt.files, which outlives the map. If a path were listed twice,
  // the later size would win.
  std::map<std::string_view, std::uint64_t> receipt_sizes;
  for (const auto& f : receipt.files) receipt_sizes[f.path] = f.bytes;
  for (std::size_t i = 0; i < in.files.size(); ++i) {
    const auto& file = in.files[i];
    const auto& change = comparison.changes[i];
    std::string sender = "not in your receipt";
    if (file.state != FileState::NotInReceipt) {
      const auto it = receipt_sizes.find(file.path);
      // A path without a recorded size still gets a row, just without the size.
      sender = it == receipt_sizes.end() ? std::string("checked") : "checked" + sized(it->second);
    }
    std::string receiver(state_label(file.state));
    // Without a present size, as for a missing file, the label stands alone.
    if (change.bytes_now) receiver += sized(*change.bytes_now);
    in.side_by_side.push_back({file.path, std::move(sender), std::move(receiver)});
  }
  result_rows(receipt, recheck, in.side_by_side);

  // Outcome and headline.
  const std::size_t changed = comparison.changes.size();
  const std::uint64_t unmeasured = recheck.counts.not_checked;
  // One changed file is enough for a reply, even when the re-check passes. With no changes and a
  // pass, 0 unmeasured rules give Accepted and 3 give CheckByHand.
  if (changed == 0 && recheck.passed)
    in.outcome = unmeasured == 0 ? IntakeOutcome::Accepted : IntakeOutcome::CheckByHand;
  else
    in.outcome = IntakeOutcome::ReplyDrafted;
  // Starts with a space because it is appended to a finished sentence; without a revision gap it
  // is empty and the headline ends as it is.
  const std::string tail = in.revision ? fmt::format(" Checked against revision {} of \"{}\", you are on {}.",
                                                     in.revision->from, in.revision->name, in.revision->to)
                                       : std::string();
  // Nothing is accepted on the word of a receipt that contradicts itself.
  const auto disagreements = receipt::problems(receipt);
  // Overrides Accepted and CheckByHand only; a delivery already due a reply keeps that outcome.
  // Returning here leaves the reply empty and skips the headlines below.
  if (in.outcome != IntakeOutcome::ReplyDrafted && !disagreements.empty()) {
    in.outcome = IntakeOutcome::CheckByHand;
    in.headline = fmt::format(
        "Every file arrived as checked and Zelv's re-check passes, but the receipt doesn't agree with itself "
        "(it was changed after it was made): check by hand. {}{}",
        disagreements.front(), tail);
    return in;
  }
  switch (in.outcome) {
    case IntakeOutcome::Accepted:
      in.headline = fmt::format(
          "Accepted on the receipt: every file arrived as checked and Zelv's re-check passes.{}", tail);
      break;
    case IntakeOutcome::CheckByHand:
      in.headline = fmt::format(
          "Every file arrived as checked and nothing failed, but {} couldn't be measured: check {} by "
          "hand.{}",
          text::count(unmeasured, "rule", "rules"), text::by_count(unmeasured, "it", "those"), tail);
      break;
    // Reached only for ReplyDrafted, which needs a changed file or a failed re-check, so there is
    // at least one reason to join.
    default: {
      std::vector<std::string> reasons;
      if (changed > 0) {
        // The comparison's headline is a full sentence, but here "; " or a new full stop follows
        // it. Only the full stops at its end go: "1 file different. 0 files unchanged." keeps the
        // inner one.
        std::string_view headline = comparison.headline;
        while (headline.ends_with('.')) headline.remove_suffix(1);
        reasons.emplace_back(headline);
      }
      if (!recheck.passed) reasons.emplace_back("Zelv's re-check doesn't pass");
      in.headline = fmt::format("Not accepted: {}. Reply drafted.{}", fmt::join(reasons, "; "), tail);
    }
  }
  // From here on only a drafted reply is left; the other outcomes carry none.
  if (in.outcome != IntakeOutcome::ReplyDrafted) return in;

  // The explanation that opens the reply.
  std::string text = fmt::format(
      "Your receipt from {} came with it, and we've compared it with what arrived.\n", receipt.checked);
  // Each section below opens with its own blank line and appears only when it has something to
  // say, so skipped ones leave no gap.
  if (changed > 0) {
    text += "\nThese files don't match your receipt:\n";
    for (const auto& f : in.files) text += fmt::format("  - {}\n", f.line);
  }
  if (in.revision) {
    text +=
        fmt::format("\nYou checked against revision {} of \"{}\"; we're on revision {} now, which changed:\n",
                    in.revision->from, in.revision->name, in.revision->to);
    for (const auto& c : in.revision->changes) text += fmt::format("  - {}\n", c);
    text += "Please open the new revision in Zelv and check again.\n";
  } else if (in.spec_note) {
    text += fmt::format("\n{}\n", *in.spec_note);
  }
  if (!in.differences.empty()) {
    text += "\nOur re-check came out differently from yours:\n";
    for (const auto& d : in.differences) text += fmt::format("  - {}\n", d);
  }
  text += "\nYour receipt and what we found, side by side:\n";
  // `rows` refers to the vector itself, not to its elements, so it also shows the file and rule
  // rows pushed after it was bound.
  for (const auto& row : rows)
    text +=
        fmt::format("{}\n    Your receipt: {}\n    Our re-check: {}\n", row.topic, row.sender, row.receiver);
  // files_differ lets the reply tell a mismatch with the receipt from a failed re-check, since
  // either alone can lead here.
  in.reply = reply::reply_with(recheck, settings,
                               reply::IntakeContext{.text = std::move(text), .files_differ = changed > 0});
  return in;
}

}  // namespace quor_core::delivery::intake
