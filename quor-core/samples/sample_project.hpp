// The demo sample project for the guided tour: "Midnight Drive", 92 BPM in A minor, a folder of
// stems as a collaborator might send it, with the usual small faults (a pad bounced at 44.1 kHz,
// a duplicated vocal take, an older take, a rough mix, a notes file). Every sound is synthesised
// here in 32-bit floats, deterministically; the folder is made once and found again by its marker.
//
//   QUOR_TRY(auto folder, sample_project::ensure(data_dir));   // ".../Midnight Drive (sample project)"
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"

namespace quor_core::sample_project {

inline constexpr std::string_view kFolderName = "Midnight Drive (sample project)";
inline constexpr std::string_view kMarkerName = ".zelv-sample-project";
inline constexpr std::string_view kMarkerText = "Made by Zelv Audio for the tour. Safe to delete.\n";
inline constexpr std::string_view kDescription = "Zelv Audio sample project";
inline constexpr std::string_view kNotesText =
    "Hi! Stems for Midnight Drive as promised.\n"
    "\n"
    "92 BPM, A minor. The vocal folder has a couple of takes, use the newest one.\n"
    "The pad was bounced from the other laptop so it might be 44.1.\n"
    "\n"
    "Thanks, Edo\n";

// Frames of every 48 kHz stem: 6.5 seconds.
inline constexpr std::size_t kFrames = 312'000;

// Eight note numbers, one per beat; 0 is a rest.
using Melody = std::array<int, 8>;
inline constexpr Melody kMelodyA = {69, 72, 71, 67, 69, 0, 64, 67};
inline constexpr Melody kMelodyB = {69, 71, 72, 67, 64, 0, 64, 69};

// The folder `parent`/kFolderName, made when it isn't there. Calls in one process take turns;
// the folder is built in a staging folder and published by a rename that never replaces, so a
// half-made folder never carries the marker. Errors: Message "There's already a folder called
// “{}” that Zelv didn't make." (nothing touched); Io at a leftover staging folder that can't be
// removed; the writer's error or Io at the file that failed (the staging folder is removed);
// Io at the folder when publishing fails (the staging folder stays).
[[nodiscard]] Result<std::filesystem::path> ensure(const std::filesystem::path& parent);

// The stems, mono at 48 kHz, kFrames samples each.
[[nodiscard]] std::vector<float> kick();
[[nodiscard]] std::vector<float> snare();
[[nodiscard]] std::vector<float> hats();
[[nodiscard]] std::vector<float> bass();
[[nodiscard]] std::vector<float> vocal(const Melody& melody);
// The keys voice at `rate` with the outer voices detuned by `detune`: ⌊6.5 × rate⌋ stereo frames,
// interleaved.
[[nodiscard]] std::vector<float> keys(std::uint32_t rate, float detune);
// Each sample twice.
[[nodiscard]] std::vector<float> to_stereo(std::span<const float> mono);
// 0.4 × the sum of the six stereo parts (the shortest decides the length), limited to −1 … 1.
[[nodiscard]] std::vector<float> mix(std::span<const std::vector<float>, 6> parts);

// Writes a WAV (16- or 24-bit) with the project's description, making missing parent folders.
// Errors: Io at the folder, or the writer's.
[[nodiscard]] Result<void> write_wav(const std::filesystem::path& path, std::uint32_t rate,
                                     std::uint16_t channels, int bits, std::span<const float> samples);
// Dates the file three days back; failures are ignored.
void backdate(const std::filesystem::path& path);

}  // namespace quor_core::sample_project
