// The DAWproject file of a session build: a ZIP container holding project.xml (master, video,
// the audio tracks arranged by the session layout with folders and submix channels, MIDI note
// tracks, an imported mix's effect returns, and the timeline), metadata.xml, the audio stored
// uncompressed, and the imported mix's device states. The channel writer, the escaping and the
// container writer are shared with the template writer.
//
//   QUOR_TRY(auto notes, session::write_dawproject(plan, folder / "Song.dawproject"));
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/session/plan_record.hpp"

namespace quor_core::session {

// A file of the container besides project.xml, metadata.xml and the audio.
struct ExtraEntry {
  std::string name;
  std::vector<std::byte> bytes;
};

// The cap on one device state file carried into the container.
inline constexpr std::uint64_t kStateFileCap = 64ull * 1024 * 1024;

// Appends one Channel element at `indent`; without `mix` the channel is neutral (unmuted,
// centred, unity gain). Every id inside the mix's device elements gets `device_ids` in front.
void dawproject_channel(std::string& out, std::string_view indent, std::string_view id,
                        std::uint16_t channels, std::string_view role,
                        const std::optional<std::string>& destination, const mix::ChannelMix* mix,
                        std::string_view device_ids = "s_");

// Appends the audio Track of item `index` (ids t{index+1}, c{index+1}) sending to `destination`.
void track_xml(const build::BuildPlan& plan, std::string& out, std::string_view indent, std::size_t index,
               const std::optional<std::string>& destination);

// The texts of project.xml and metadata.xml. Never fail.
[[nodiscard]] std::string dawproject_xml(const build::BuildPlan& plan);
[[nodiscard]] std::string dawproject_metadata(const build::BuildPlan& plan);

// Writes the container at `path` (which must not exist): project.xml, `extra` in order, each
// item's audio (read beside `path`, stored, ZIP64) and metadata.xml, then syncs it. Errors: Io at
// `path`; Io at an item's audio file that can't be read; Message "couldn't write the DAWproject
// file: ..." when the archive can't hold an entry. A partly written file is removed.
[[nodiscard]] Result<void> write_dawproject_zip(const std::filesystem::path& path,
                                                const build::BuildPlan& plan, std::string_view project_xml,
                                                const std::vector<ExtraEntry>& extra);

// The imported mix's device state files that can be carried: each joined under the mix folder
// only when it stays inside it, regular and within the cap. `notes` gets one sentence per file
// left out. Never fails.
[[nodiscard]] std::vector<ExtraEntry> state_entries(const build::BuildPlan& plan,
                                                    std::vector<std::string>& notes);

// The session's DAWproject file at `path`. Answers the sentences about device states left out.
// Errors: those of write_dawproject_zip.
[[nodiscard]] Result<std::vector<std::string>> write_dawproject(const build::BuildPlan& plan,
                                                                const std::filesystem::path& path);

}  // namespace quor_core::session
