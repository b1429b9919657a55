/*
 * Connects the tag-learning commands to the learner: a catalogue's rows become its input, its
 * progress becomes channel messages, and the model goes out with its long number lists emptied.
 * The commands all find the data folder through data_dir. Learning and showing pass it to
 * own_tags::set_dir before they ask for a model, while forgetting passes it straight to the call.
 */
#include "app/metadata/learn.hpp"

#include <utility>
#include <vector>

#include "app/metadata/progress.hpp"
#include "app/paths.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/tagging/style.hpp"

namespace quor_app::tags {

namespace own_tags = quor_core::own_tags;

std::expected<std::filesystem::path, std::string> data_dir(const AppHandle& app) {
  auto dir = quor_app::data_dir(app);
  if (!dir) return std::unexpected(std::string(kNoDataFolder));
  return std::move(*dir);
}

// The model is taken by value, so the clearing touches this copy alone; a caller that has finished
// with its model moves it in.
own_tags::OwnTags interface_copy(own_tags::OwnTags model) {
  model.mean.clear();
  model.scale.clear();
  for (auto& layer : model.tags) layer.w.clear();
  return model;
}

namespace internal {

quor_core::Result<own_tags::OwnTags> learn_folder(const std::filesystem::path& root,
                                                  const std::filesystem::path& data, const Channel& events,
                                                  const own_tags::Listener* listen) {
  own_tags::set_dir(data);
  QUOR_TRY(auto table, quor_core::metadata::read_folder(root, CANCEL));
  std::vector<own_tags::CatalogueRow> rows;
  // Paths and tags are moved out of the table, so its rows must not be read after this loop.
  for (auto& row : table)
    if (!row.error) rows.push_back({std::move(row.abs_path), std::move(row.meta)});
  const auto feedback = quor_core::music_model::read_feedback(data);
  // Holds events by reference, which is enough because the learner is called before this function
  // returns.
  const own_tags::Progress progress = [&events](const own_tags::LearnProgress& p) {
    if (p.kind == own_tags::LearnStage::Listening)
      send_learn_progress(events, Listening{p.done, p.total});
    else
      send_learn_progress(events, Learning{p.done, p.total});
  };
  if (listen) return own_tags::learn_with(*listen, root, rows, feedback, data, progress, CANCEL);
  return own_tags::learn(root, rows, feedback, data, progress, CANCEL);
}

}  // namespace internal

Answer meta_learn_tags(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  const Channel events = call.channel("onEvent");
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(auto data, tags::data_dir(call.app()));
  // Cleared after the argument checks, so a refused call leaves the flag as it was.
  CANCEL.store(false);
  auto model = internal::learn_folder(root, data, events, nullptr);
  if (!model) return error_answer(model.error());
  return json_answer(interface_copy(std::move(*model)));
}

Answer meta_own_tags(Call& call) {
  QUOR_TRY_ANSWER(auto data, tags::data_dir(call.app()));
  own_tags::set_dir(data);
  auto model = own_tags::current();
  // Having no model is a normal state and answers null, not an error.
  if (!model) return null_answer();
  return json_answer(interface_copy(std::move(*model)));
}

Answer meta_forget_tags(Call& call) {
  QUOR_TRY_ANSWER(auto data, tags::data_dir(call.app()));
  auto gone = own_tags::forget(data);
  if (!gone) return error_answer(gone.error());
  return null_answer();
}

}  // namespace quor_app::tags
