/*
 * Turns the metadata write commands into calls on the core's apply functions and their outcomes
 * into JSON answers. Each command that takes a path resolves it with checked_path first, and a
 * failing step returns its error at once. The run and the two undo commands also leave a studio
 * note, whose result travels with the answer instead of replacing it. A run and a cancel meet only
 * in the shared CANCEL flag: the run clears it at its start, the cancel sets it.
 */
#include "app/metadata/write.hpp"

#include <cstdint>
#include <string>

#include "app/metadata/progress.hpp"
#include "app/paths.hpp"
#include "app/seams.hpp"
#include "app/studio/note.hpp"
#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/apply.hpp"

namespace quor_app::tags {

namespace apply = quor_core::metadata::apply;
using quor_core::audit::Action;

// Joins the pairs by hand, with json_answer quoting each text: one pair a.wav and locked gives
// [["a.wav","locked"]], and an empty list gives []. The first text that can't be converted ends
// the whole call with its error.
std::expected<std::string, std::string> skipped_json(
    const std::vector<std::pair<std::string, std::string>>& skipped) {
  std::string out = "[";
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    QUOR_TRY_ANSWER(auto rel, json_answer(skipped[i].first));
    QUOR_TRY_ANSWER(auto why, json_answer(skipped[i].second));
    out += fmt::format("{}[{},{}]", i ? "," : "", rel, why);
  }
  return out + "]";
}

// Doubled braces are how fmt prints a literal brace, so 2 and false give
// {"removed":2,"folderKept":false}.
Answer removed_answer(std::uint64_t removed, bool folder_kept) {
  return fmt::format(R"({{"removed":{},"folderKept":{}}})", removed, folder_kept);
}

Answer meta_plan(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<apply::WriteRequest>("request"));
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(auto plan, apply::plan(root, request));
  QUOR_TRY_ANSWER(auto text, apply::plan_json(plan));
  return text;
}

Answer meta_run(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<apply::WriteRequest>("request"));
  const Channel events = call.channel("onEvent");
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  // Clears a stop left from an earlier run, which would otherwise end this one early. It comes
  // after the argument checks, so a refused request leaves the flag alone.
  CANCEL.store(false, std::memory_order_relaxed);
  const auto sent = meta_progress_to(events);
  // Holds references to locals of this function, so it must not be kept after the function
  // returns. With a total of 4 the hold is reached at 2 and 3 but not at 4; with a total of 1 it
  // is never reached.
  const apply::WriteProgress progress = [&sent, &root](std::uint64_t done, std::uint64_t total,
                                                       const std::string& name) {
    sent(done, total, name);
    // End-to-end tests press Stop half-way through, whatever the machine's speed.
    if (done * 2 >= total && done < total) seams::hold("tags", root, CANCEL);
  };
  QUOR_TRY_ANSWER(auto outcome, apply::run(root, request, progress, CANCEL));
  const std::string more = outcome.skipped.empty() ? "" : fmt::format(", {} skipped", outcome.skipped.size());
  // Made before the JSON conversions below, which can return early, so the note of files already
  // written doesn't depend on them.
  const auto unrecorded = studio::note(
      call.app(), Action::MetadataWrite, root,
      fmt::format("Tags written into {}{}", quor_core::text::count(outcome.written, "file", "files"), more),
      outcome.written, outcome.folder);
  QUOR_TRY_ANSWER(auto folder, json_answer(outcome.folder));
  QUOR_TRY_ANSWER(auto skipped, skipped_json(outcome.skipped));
  return studio::with_note(
      fmt::format(R"({{"written":{},"folder":{},"skipped":{}}})", outcome.written, folder, skipped),
      unrecorded);
}

// Only raises the flag and answers; it doesn't wait for a run to stop, so one may still be busy
// when the answer arrives.
Answer meta_cancel(Call&) {
  CANCEL.store(true, std::memory_order_relaxed);
  return null_answer();
}

Answer meta_undo_copies(Call& call) {
  QUOR_TRY_ANSWER(auto out_text, call.arg<std::string>("outDir"));
  QUOR_TRY_ANSWER(auto out_dir, checked_path(out_text));
  QUOR_TRY_ANSWER(auto undone, apply::undo_copies(out_dir));
  const auto unrecorded =
      studio::note(call.app(), Action::MetadataUndo, out_dir,
                   fmt::format("{} tagged copies removed", undone.removed), undone.removed, std::nullopt);
  return studio::with_note(removed_answer(undone.removed, undone.folder_kept), unrecorded);
}

Answer meta_undo_in_place(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(auto undone, apply::undo_in_place(root));
  const std::string more =
      undone.skipped.empty() ? ""
                             : fmt::format(", {} changed since and left as they are", undone.skipped.size());
  const auto unrecorded =
      studio::note(call.app(), Action::MetadataUndo, root,
                   fmt::format("{} put back from the backup{}",
                               quor_core::text::count(undone.restored, "file", "files"), more),
                   undone.restored, std::nullopt);
  // Skipped files and their reasons go out as two separate arrays matched by position, so neither
  // may be sorted or filtered alone.
  QUOR_TRY_ANSWER(auto skipped, json_answer(undone.skipped));
  QUOR_TRY_ANSWER(auto backup, json_answer(undone.backup));
  QUOR_TRY_ANSWER(auto reasons, json_answer(undone.reasons));
  return studio::with_note(fmt::format(R"({{"restored":{},"skipped":{},"backup":{},"reasons":{}}})",
                                       undone.restored, skipped, backup, reasons),
                           unrecorded);
}

Answer meta_can_undo(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  // The bare words are valid JSON already and need no conversion.
  return std::string(apply::can_undo_in_place(root) ? "true" : "false");
}

}  // namespace quor_app::tags
