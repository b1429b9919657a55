// The answers several areas give: plain string and path answers, and the summary of the undo
// commands that remove what Zelv wrote. Each area's own answers live in its folder
// (`app/player/answers.hpp`, `app/library/answers.hpp`, ...). Each is written compact with its
// keys in the order below.
//
//   return quor_app::serialize_removed_result({.removed = 3, .folder_kept = false});
//   // {"removed":3,"folderKept":false}
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/call.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app {

// The answer of the undo commands that remove what Zelv wrote.
struct RemovedResult {
  std::uint64_t removed = 0;
  bool folder_kept = false;
};
QUOR_JSON_RECORD(RemovedResult);

[[nodiscard]] Answer serialize_removed_result(const RemovedResult& result);
// One JSON string.
[[nodiscard]] Answer string_to_json_response(std::string_view text);
// A path as one JSON string; fails with the writer's text when the path is not valid UTF-8.
[[nodiscard]] Answer path_to_json_response(const std::filesystem::path& path);

}  // namespace quor_app
