// The FCPXML file of a session build, for DAWs that import sessions that way: one project whose
// timeline is a gap as long as the session, every audio file attached below it on a lane of its
// own, timed to the sample (counts of samples over the session rate), and referenced by a file URL
// at the place the session folder will finally stand.
//
//   QUOR_TRY_VOID(session::write_fcpxml(plan, final_folder, staging / "Song.fcpxml"));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "quor-core/base/error.hpp"
#include "quor-core/session/plan_record.hpp"

namespace quor_core::session {

// The text; `folder` is where the session will finally lie. Never fails.
[[nodiscard]] std::string fcpxml_text(const build::BuildPlan& plan, const std::filesystem::path& folder);

// Creates `path` (which must not exist) with the text, synced. Errors: Io at the path (also when
// it exists); a partly written file is removed.
[[nodiscard]] Result<void> write_fcpxml(const build::BuildPlan& plan, const std::filesystem::path& folder,
                                        const std::filesystem::path& path);

// The file URL of a path: "file://", a "/" when the path has no root, then every byte
// percent-encoded except letters, digits and "-._~/:".
[[nodiscard]] std::string file_url(std::string_view path);

}  // namespace quor_core::session
