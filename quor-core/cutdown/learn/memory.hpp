// The Cutdowns screen's memory: per stems folder, what the user last saw and did there, so that
// reopening the folder brings the screen back instead of finding the edits again. One small JSON
// file per folder in the memory folder ("cutdown-screens"), named by a hash of the folder's path,
// the newest 200 kept; given back with a warning when the stems or Zelv changed since.
//
//   QUOR_TRY_VOID(memory::save(dir, folder, key, state, build));
//   if (auto back = memory::load(dir, folder, build)) restore(back->state, back->stale);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/json/codec_fwd.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/json/value.hpp"

namespace quor_core::cutdown::memory {

// The largest remembered screen, as written; a larger one is refused.
inline constexpr std::size_t kMaxKeptBytes = 8ull * 1024 * 1024;
// The most remembered screens; the oldest beyond it are deleted.
inline constexpr std::size_t kMaxScreens = 200;

inline constexpr std::string_view kTooLarge =
    "The Cutdowns screen is too large to remember: it will be found again next time.";
inline constexpr std::string_view kUpdated =
    "Zelv has been updated since these edits were found: press Find edits again to look with this version.";
inline constexpr std::string_view kStemsChanged =
    "The stems in this folder have changed since these edits were found: press Find edits again.";

// The interface's state of the screen: any JSON value, stored and given back untouched.
struct Screen {
  json::Value value;
  friend bool operator==(const Screen&, const Screen&) = default;
};

// One remembered screen, written compact with these keys in this order.
struct Kept {
  std::uint32_t format = 1;
  std::string build;
  std::filesystem::path folder;
  std::string stems_key;
  std::int64_t saved_unix = 0;
  Screen state;
  friend bool operator==(const Kept&, const Kept&) = default;
};
QUOR_JSON_RECORD(Kept);

struct Recalled {
  std::optional<std::string> stale;  // kUpdated or kStemsChanged; none when current
  json::Value state;
};

// The memory file of a stems folder: the first 32 hex digits of BLAKE3 over the folder's path text
// as given (not made canonical), then ".json".
[[nodiscard]] std::filesystem::path file_for(const std::filesystem::path& memory_dir,
                                             const std::filesystem::path& folder);

// The stems key (format 4) of the folder's stems as the folder walk finds them; no audio is read.
[[nodiscard]] std::string stems_key(const std::filesystem::path& folder);

// Remembers `state` for the folder (replacing what was kept, through a temporary file of this
// write alone), or forgets it when there is none (a folder never kept is no error), then deletes
// the oldest files beyond kMaxScreens. `build` is this build's stamp. Errors: kTooLarge when the
// record passes kMaxKeptBytes (nothing written); Message with the JSON writer's words for a path
// it cannot write; Io at the folder or the file. A failed save leaves the earlier file as it was.
[[nodiscard]] Result<void> save(const std::filesystem::path& memory_dir, const std::filesystem::path& folder,
                                std::string_view stems_key, const std::optional<json::Value>& state,
                                std::string_view build);

// What was kept for the folder, with its warning: kUpdated when another build wrote it, else
// kStemsChanged when the folder's stems key is not the kept one. None when nothing usable is kept
// (no file, unreadable, a newer format, another folder). Never fails.
[[nodiscard]] std::optional<Recalled> load(const std::filesystem::path& memory_dir,
                                           const std::filesystem::path& folder, std::string_view build);

}  // namespace quor_core::cutdown::memory

QUOR_JSON_CODEC(quor_core::cutdown::memory::Screen);
