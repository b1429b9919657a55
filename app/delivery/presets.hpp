// The loudness presets the specification editor offers, and a specification someone gave the user
// described for them: where it came from, its rules in words, what to be careful of and whether
// another revision of it was opened before.
#pragma once

#include "app/call.hpp"

namespace quor_app::delivery {

// delivery_presets: the loudness presets, as a JSON array in their table order.
[[nodiscard]] Answer presets(Call& call);

// given_spec_open: path, a specification or receipt file. {spec, origin, rules, cautions, news,
// problems}: its rules in plain lines and every problem with it, as "Check a spec" shows them; a
// specification (never a receipt's) is kept among the seen ones, which gives the news. Errors: the
// path check's sentence; the reading's, which for a spec that can't be used names its problems.
[[nodiscard]] Answer given_open(Call& call);

}  // namespace quor_app::delivery
