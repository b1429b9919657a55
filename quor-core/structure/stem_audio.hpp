// A song's stems decoded for the structure analysis: every stem as stereo frames at one common
// rate (padded to the longest), and a mono copy at 22,050 Hz for the analysers. More than 12 stems
// are summed per part group as they are read, so memory stays bounded whatever the stem count;
// click, cue and guide tracks are left out, and so is a stem that is only a copy of the mix.
//
//   QUOR_TRY(auto track, arrange::group_stems(arrange::pack_files(folder), std::nullopt));
//   ... analyse ...
//   arrange::drop_analysis_copies(track);   // keep only the stereo for rendering
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/structure/song_files.hpp"

namespace quor_core::arrange {

using StereoFrames = std::vector<std::array<float, 2>>;

struct StemAudio {
  std::string name;            // the stem's name, or "drums (3 tracks)" for a summed group
  std::filesystem::path path;  // for a summed group: "__group_{group}" beside its first member
  StereoFrames stereo;         // at the track's rate, as long as the longest stem
  std::vector<float> mono;     // 22,050 Hz analysis copy; empty with a keep list and once dropped
  // For a summed group: the mono copies of its lead and vocal members, in reading order.
  std::optional<std::vector<std::pair<std::string, std::vector<float>>>> members;
  std::string_view group;  // the part group of the stem's own name
};

struct TrackAudio {
  std::string song;
  std::vector<StemAudio> stems;
  std::vector<std::filesystem::path> dropped;  // read but left out: not kept, or a copy of the mix
  std::uint32_t rate = 0;                      // of every stereo signal; at least 8,000
  bool grouped = false;                        // more than 12 stems, summed per part group
};

// Whether a part group carries the lead line: "lead" or "vocal".
[[nodiscard]] bool is_lead_group(std::string_view group);

struct StereoFile {
  StereoFrames frames;
  std::uint32_t rate = 0;
};

// Decodes one file into stereo frames (mono doubled, channels past the second ignored) through the
// engine's own readers; samples that are not finite numbers become 0. Errors: those of sniffing
// and opening, unchanged; InvalidAudio "no sample rate"; a decoding failure, unchanged; and the
// memory sentence when the decoded audio would pass what the program allows itself on this
// computer (a small file whose header hides a very long stream).
[[nodiscard]] Result<StereoFile> read_stereo(const std::filesystem::path& path);

// Decodes the stems of `files` for analysis. With a keep list only the stems on it stay (the rest
// go to `dropped`) and no analysis copies are made. Errors: InvalidAudio "no stems in this track";
// the first failing stem's error (nothing is returned then); a Message when the stems' rate is
// below 8,000 Hz.
[[nodiscard]] Result<TrackAudio> group_stems(const SongFiles& files,
                                             const std::optional<std::vector<std::filesystem::path>>& keep);

// Frees the analysis copies (`mono` and `members`); stereo, rate and dropped stay. Harmless twice.
void drop_analysis_copies(TrackAudio& track);

// The memory the cutdown analysis allows itself: three fifths of the physical memory, between
// 2 GiB and 6 GiB; 6 GiB when the memory is unknown.
[[nodiscard]] std::uint64_t memory_allowance(std::optional<std::uint64_t> physical);

// The sentence for a track that would need more memory than `allowance`.
[[nodiscard]] QuorError memory_error(std::uint64_t need, std::uint64_t allowance);

namespace internal {
// `read_stereo` with an explicit allowance in bytes for the decoded frames.
[[nodiscard]] Result<StereoFile> read_stereo_within(const std::filesystem::path& path,
                                                    std::uint64_t allowance);
}  // namespace internal

}  // namespace quor_core::arrange
