// Writing a planned conversion: every file copied or converted into a hidden staging folder
// beside the new folder, each checked right after it is written, and one rename over the final
// folder, reserved by creating it, once every file passed. A stopped or failed conversion leaves
// neither folder behind.
//
//   QUOR_TRY(auto plan, convert::plan(root, assets, request));
//   QUOR_TRY(auto outcome, build::run_conversion(plan, stop, on_file));
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/audio/convert.hpp"
#include "quor-core/base/error.hpp"

namespace quor_core::build {

inline constexpr std::string_view kConvertSpaceShort = "Not enough free space where the converted files go.";

struct ConvertOutcome {
  std::filesystem::path out_dir;
  std::uint64_t files = 0;
  std::uint64_t converted = 0;
  std::uint64_t verified = 0;
  // One sentence per converted file whose tags weren't all carried into its copy.
  std::vector<std::string> tag_notes;
  // One sentence per file whose samples over full scale were clipped to fit its integer format.
  std::vector<std::string> clip_notes;
};
QUOR_JSON_RECORD(ConvertOutcome);

// Called before each file with (done, total, the file's sourceRel), and once more after the last
// with (total, total, "").
using ConvertProgressFn = std::function<void(std::uint64_t, std::uint64_t, std::string_view)>;

// Carries the tags of a source file into its converted copy: the labels of the fields the copy
// couldn't hold, or why none were carried.
using CarryTagsFn = std::function<Result<std::vector<std::string>>(const std::filesystem::path& source,
                                                                   const std::filesystem::path& converted)>;

// Errors: Message kConvertSpaceShort; Io at the staging folder or a folder in it; Message "{} didn't
// copy exactly. Nothing was written."; the writer's and verify's errors; Cancelled; Io at the final
// folder when the last rename fails (the staging folder then stays, holding every file). Each
// converted file (a plain copy keeps its tags as it is) has its source's tags carried by
// `carry_tags` after it passed its check; what wasn't carried becomes a note of the outcome, never
// a failure. A file written clipped (a float source's overs in an integer format) is kept as
// written and becomes a note too.
[[nodiscard]] Result<ConvertOutcome> run_conversion(const convert::ConvertPlan& plan,
                                                    const std::atomic<bool>& stop,
                                                    const ConvertProgressFn& on_file,
                                                    const CarryTagsFn& carry_tags = {});

}  // namespace quor_core::build
