// The quick metadata commands: the built-in embedding presets, the rights text a preset would add,
// and the problems of the values a row holds.
#pragma once

#include "app/call.hpp"

namespace quor_app::tags {

// No arguments. Answers the built-in presets.
[[nodiscard]] Answer meta_presets(Call& call);
// meta (field map), rights (rights details). Answers the rights text as a JSON string.
[[nodiscard]] Answer meta_rights_text(Call& call);
// meta (field map). Answers the problems of its cleaned values, [{"field", "message"}].
[[nodiscard]] Answer meta_validate(Call& call);

}  // namespace quor_app::tags
