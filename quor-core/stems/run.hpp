// The stems run: writes a planned stems delivery into a staging folder (every track as a stem
// from bar 1 to the common end; in grouped mode the grouped stems and alternate mixes summed from
// them, with their clip checks and null tests, and the kept references), then the specification,
// the info sheet and the manifest, and moves the finished folder into place in one rename onto a
// folder name it reserved, so a delivery arrives whole or not at all.
//
//   QUOR_TRY(auto sent, stems::run(plan, root, stop, progress, staging, destination, web_address));
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/stems/plan.hpp"
#include "quor-core/stems/stem_mix.hpp"

namespace quor_core::stems {

// What a run made; only written. "zipPath" is left for the caller that zips.
struct StemsSent {
  std::filesystem::path out_dir;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::filesystem::path sheet_path;
  std::optional<std::filesystem::path> zip_path;
  std::vector<stem_mix::SumCheck> sums;
  std::vector<stem_mix::NullSaid> null_tests;
  std::optional<std::filesystem::path> spec_path;
  std::vector<std::string> notes;
};
QUOR_JSON_RECORD(StemsSent);

// Told as the run goes; `file` is called from worker threads, one call at a time per file.
struct StemsProgress {
  std::function<void(std::uint64_t total)> started;
  std::function<void(std::uint64_t done, std::uint64_t total, std::string_view name)> file;
  std::function<void()> finishing;
};

// The sub-folders of the staging folder the run expects to exist, for the plan's mode.
[[nodiscard]] std::vector<std::string> staging_folders(StemMode mode);

// Writes `part` into a new WAV at `stem`: `lead` frames of silence, the part's audio, then silence
// up to `total` frames (audio past it is dropped). Errors: the reader's and writer's; Cancelled.
[[nodiscard]] Result<void> pad(const std::filesystem::path& part, const std::filesystem::path& stem,
                               std::uint16_t channels, std::uint64_t lead, std::uint64_t total,
                               std::uint32_t rate, build::PcmFormat format, std::string_view description,
                               const std::atomic<bool>& stop);

// Runs the plan into a staging folder inside `destination` (holding `staging_folders`, made after
// the destination's leftovers are swept) and puts it in place under the plan's folder name, or the
// next free number when that was taken since. `root` is recorded as the manifest's source;
// `web_address` ends the info sheet. On failure the staging folder is removed. Errors: "{source}: {reason}"
// for a track, "{file}: {reason}" for a sum; Cancelled; the null tests', the writers' and the final rename's.
[[nodiscard]] Result<StemsSent> run(const StemsPlan& plan, const std::filesystem::path& root,
                                    const std::atomic<bool>& stop, const StemsProgress& progress,
                                    const std::filesystem::path& destination, std::string_view web_address);

}  // namespace quor_core::stems
