#include "app/library/style_feedback.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "app/metadata/learn.hpp"
#include "quor-core/tagging/style.hpp"

namespace quor_app {

namespace {

namespace music_model = quor_core::music_model;

bool too_long(const std::string& text) { return text.size() > kFeedbackTextCap; }
bool too_long(const std::optional<std::string>& text) { return text && too_long(*text); }

// A log line stays small: every field the interface sends is short, so a huge one is not feedback.
bool within_caps(const music_model::StyleFeedback& f) {
  if (f.guesses.size() > kFeedbackGuessCap) return false;
  if (too_long(f.task) || too_long(f.action) || too_long(f.value) || too_long(f.file) || too_long(f.folder))
    return false;
  return std::ranges::none_of(f.guesses, [](const music_model::StyleGuess& g) { return too_long(g.label); });
}

}  // namespace

Answer record_style_feedback(Call& call) {
  QUOR_TRY_ANSWER(const auto feedback, call.arg<music_model::StyleFeedback>("feedback"));
  if (!within_caps(feedback)) return std::unexpected(std::string(kFeedbackTooLarge));
  QUOR_TRY_ANSWER(const auto data, tags::data_dir(call.app()));
  if (auto recorded = music_model::record_feedback(data, feedback); !recorded) {
    // The refusal of another task or action is a sentence of its own, not a file problem.
    const auto& error = recorded.error();
    if (error.kind() == quor_core::error::ErrorKind::Io &&
        error.io_source().message == music_model::kNotFeedback)
      return std::unexpected(std::string(music_model::kNotFeedback));
    return error_answer(error);
  }
  return null_answer();
}

}  // namespace quor_app
