#include "app/studio/batch.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "app/paths.hpp"
#include "app/seams.hpp"
#include "app/studio/note.hpp"
#include "app/studio/progress.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/receipts/batch_run.hpp"
#include "quor-core/delivery/receipts/watch.hpp"
#include "quor-core/documents/batch_documents.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::studio {

namespace fs = std::filesystem;
namespace batch = quor_core::delivery::batch;

std::atomic<bool> CANCEL{false};
std::atomic<bool> WATCH_CANCEL{false};

namespace {

std::expected<void, std::string> check_output(fs::path& output) {
  QUOR_TRY_ANSWER(auto checked, checked_path(quor_core::text::lossy_utf8(output.native())));
  output = std::move(checked);
  return {};
}

// An item as the interface is told it: a delivery folder whose name is not UTF-8 (a watch folder
// lists what it finds) is shown with U+FFFD in place of the bad bytes, so the answer can be
// written at all.
batch::BatchItem shown(batch::BatchItem item) {
  item.folder = quor_core::text::lossy_utf8(item.folder.native());
  return item;
}

// The engine's progress as the interface's messages on the call's channel.
batch::BatchEvents events_on(const Channel& channel) {
  return batch::BatchEvents{
      [channel](std::uint64_t index, std::uint64_t total, const std::string& name) {
        (void)send_check_event(channel, BatchEvent{DeliveryStarted{index, total, name}});
      },
      [channel](const quor_core::delivery::CheckProgress& p) { send_check_progress(channel, p); },
      [channel](std::uint64_t index, const batch::BatchItem& item) {
        (void)send_check_event(channel, BatchEvent{DeliveryDone{index, shown(item)}});
      }};
}

}  // namespace

std::expected<void, std::string> check_batch_options(batch::BatchOptions& options) {
  return check_output(options.output);
}

Answer batch_list(Call& call) {
  QUOR_TRY_ANSWER(auto text, call.arg<std::string>("parent"));
  QUOR_TRY_ANSWER(auto parent, checked_path(text));
  auto found = batch::deliveries_in(parent, std::nullopt);
  if (!found) return error_answer(found.error());
  // One folder whose name isn't UTF-8 is listed with U+FFFD in place of its bad bytes, as a batch
  // names it, instead of leaving the whole list unsendable.
  for (fs::path& folder : *found) folder = quor_core::text::lossy_utf8(folder.native());
  return json_answer(*found);
}

Answer batch_run(Call& call) {
  QUOR_TRY_ANSWER(auto texts, call.arg<std::vector<std::string>>("folders"));
  QUOR_TRY_ANSWER(auto options, call.arg<batch::BatchOptions>("options"));
  const Channel events = call.channel("onEvent");
  if (auto checked = check_batch_options(options); !checked)
    return std::unexpected(std::move(checked.error()));
  std::vector<fs::path> folders;
  for (const std::string& text : texts) {
    // Named: in a batch of many, the sentence alone doesn't say which folder went.
    auto folder = checked_path(text);
    if (!folder) return std::unexpected(fmt::format("\u201c{}\u201d: {}", text, folder.error()));
    folders.push_back(std::move(*folder));
  }
  CANCEL.store(false, std::memory_order_relaxed);
  auto result = batch::run(folders, options, batch::documents(), events_on(events), CANCEL);
  if (!result) return error_answer(result.error());
  std::uint64_t files = 0;
  for (const auto& item : result->items) files += item.files;
  auto unrecorded = note(
      call.app(), quor_core::audit::Action::BatchCheck, result->out_dir,
      fmt::format("{} checked against {} (revision {}): {} passed, {} failed, {} couldn't be checked",
                  quor_core::text::count(result->items.size(), "delivery", "deliveries"), options.spec.name,
                  options.spec.revision, result->passed, result->failed, result->errors),
      files, result->out_dir);
  return with_note(json_answer(*result), unrecorded);
}

Answer watch_tick(Call& call) {
  QUOR_TRY_ANSWER(auto options, call.arg<batch::WatchOptions>("options"));
  const Channel events = call.channel("onEvent");
  QUOR_TRY_ANSWER(auto root, checked_path(quor_core::text::lossy_utf8(options.root.native())));
  options.root = std::move(root);
  if (auto checked = check_output(options.output); !checked)
    return std::unexpected(std::move(checked.error()));
  WATCH_CANCEL.store(false, std::memory_order_relaxed);
  seams::hold("watch", options.root, WATCH_CANCEL);
  const std::string spec_label = fmt::format("{} (revision {})", options.spec.name, options.spec.revision);
  auto result = batch::tick(options, batch::documents(), events_on(events), WATCH_CANCEL);
  if (!result) return error_answer(result.error());
  Unrecorded unrecorded;
  for (auto& item : result->checked) {
    auto missed = note(call.app(), quor_core::audit::Action::WatchCheck, item.folder,
                       fmt::format("{} against {}: {}", item.name, spec_label, item.verdict), item.files,
                       options.output);
    if (!unrecorded) unrecorded = std::move(missed);
    item = shown(std::move(item));
  }
  return with_note(json_answer(*result), unrecorded);
}

Answer batch_cancel(Call&) {
  CANCEL.store(true, std::memory_order_relaxed);
  return null_answer();
}

Answer watch_cancel(Call&) {
  WATCH_CANCEL.store(true, std::memory_order_relaxed);
  return null_answer();
}

}  // namespace quor_app::studio
