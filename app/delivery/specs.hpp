// The specification commands: open and save a ".zelvspec" file, check a delivery against a
// specification someone gave the user, and the specification a given file holds.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "quor-core/delivery/spec/spec.hpp"

namespace quor_app::delivery {

// The year-month-day of `unix_secs` at `offset_mins` east of UTC.
[[nodiscard]] std::string date_at(std::int64_t unix_secs, std::int32_t offset_mins);

// The path a specification is saved to: the extension set to exactly "zelvspec".
[[nodiscard]] std::filesystem::path spec_file_path(const std::filesystem::path& path);

// delivery_open_spec: path. The specification read from the file.
[[nodiscard]] Answer open_spec(Call& call);

// delivery_save_spec: path, spec, original (optional), offsetMins (optional). The specification as
// saved. Refuses when giving the name its extension lands on another file that already exists.
[[nodiscard]] Answer save_spec(Call& call);

// given_spec_check: specPath, root, onEvent. The delivery report, against the given file's spec.
[[nodiscard]] Answer given_check(Call& call);

}  // namespace quor_app::delivery
