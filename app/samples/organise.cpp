#include "app/samples/organise.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.hpp"
#include "app/paths.hpp"
#include "app/samples/cache.hpp"
#include "app/samples/progress.hpp"
#include "app/studio/note.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/samples/names.hpp"
#include "quor-core/samples/organise_plan.hpp"
#include "quor-core/samples/organise_request.hpp"
#include "quor-core/samples/organise_run.hpp"
#include "quor-core/studio/audit.hpp"
#include "quor-core/tagging/corrections.hpp"

namespace quor_app::library_mode {
namespace fs = std::filesystem;
namespace samples = quor_core::samples;

namespace {

inline constexpr std::string_view kAlreadyWriting = "Zelv is already writing files. Wait for it to finish.";

}  // namespace

Answer plan_organise(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<samples::OrganiseRequest>("request"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(const auto checked, checked_request(std::move(request)));
  QUOR_TRY_ANSWER(const auto items, items_for(call.state(), root));
  QUOR_TRY_ANSWER(const auto plan, samples::plan(root, items, checked));
  return json_answer(plan);
}

Answer run_organise(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<samples::OrganiseRequest>("request"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(const auto checked, checked_request(std::move(request)));
  // Moving the library's own files waits for the journalled tidy run it goes through.
  if (std::holds_alternative<samples::OrganiseInPlace>(checked.mode)) return not_built(call);

  AppState& state = call.state();
  auto writing = Busy::take(state.build_running);
  if (!writing) return std::unexpected(std::string(kAlreadyWriting));
  const StopFlag stop = state.build_cancel;
  stop->store(false, std::memory_order_release);
  QUOR_TRY_ANSWER(const auto items, items_for(state, root));
  auto plan = samples::plan(root, items, checked);
  if (!plan) return std::unexpected(plan.error().display());

  const Channel events = call.channel("onEvent");
  auto copied = samples::run_copy(
      root, *plan, *stop, [&](std::uint64_t total) { send_organise_event(events, progress::Started{total}); },
      [&](std::uint64_t done, std::uint64_t total) {
        send_organise_event(events, progress::Counted{done, total});
      });
  writing.reset();
  if (!copied) return std::unexpected(copied.error().display());

  // The user's class choices teach the classifier only once the copy stands; nobody waits for it.
  auto corrections = samples::corrections_from(items, checked.classes);
  if (!corrections.empty()) {
    if (auto data = data_dir(call.app())) {
      auto shared =
          std::make_shared<const std::vector<quor_core::oneshot::Correction>>(std::move(corrections));
      const fs::path folder = *data;
      auto record = [folder, shared] { (void)quor_core::oneshot::record_corrections(folder, *shared); };
      if (!call.app().pool.post(record)) record();
    }
  }
  auto unrecorded = studio::note(call.app(), quor_core::audit::Action::Organise, root,
                                 fmt::format("{} samples copied into an organised folder", copied->files),
                                 copied->files, copied->out_dir);
  Answer result = json_answer(*copied);
  if (result) *result = R"({"type":"copy","result":)" + *result + "}";
  return studio::with_note(std::move(result), unrecorded);
}

Answer undo_organise_copy(Call& call) {
  QUOR_TRY_ANSWER(auto out_text, call.arg<std::string>("outDir"));
  QUOR_TRY_ANSWER(const auto out_dir, checked_path(out_text));
  auto removed = samples::undo_copy(out_dir);
  if (!removed) return std::unexpected(removed.error().display());
  auto unrecorded = studio::note(call.app(), quor_core::audit::Action::OrganiseUndo, out_dir,
                                 fmt::format("{} files of an organised copy removed", removed->removed),
                                 removed->removed, std::nullopt);
  return studio::with_note(json_answer(*removed), unrecorded);
}

}  // namespace quor_app::library_mode
