// The user's confirmations, corrections and clearings of genre and mood suggestions, kept in the
// music model's feedback log so that later suggestions can learn from them.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/call.hpp"

namespace quor_app {

inline constexpr std::size_t kFeedbackTextCap = 4096;
inline constexpr std::size_t kFeedbackGuessCap = 32;
inline constexpr std::string_view kFeedbackTooLarge =
    "That feedback is too large for Zelv to record: it keeps at most 32 guesses and 4,096 bytes in each "
    "text.";

// record_style_feedback: feedback (a StyleFeedback, as an object or an array of its values).
// Appends one line to "style-feedback.jsonl" stamped with the time of recording; null. Errors:
// the shell's invalid-argument text, kFeedbackTooLarge (nothing written), `tags::kNoDataFolder`, "not a
// genre or mood confirmation" for another task or action, the log's write failure.
[[nodiscard]] Answer record_style_feedback(Call& call);

}  // namespace quor_app
