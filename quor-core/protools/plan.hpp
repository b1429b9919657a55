// The Pro Tools session plan read from a bounce folder's ".zelv/Zelv Audio manifest.json": which
// file becomes which track, where each clip starts, each track's part, the session's name, rate
// and bit depth, and the template the bounce names. Only the manifest is read, never the audio.
//
//   QUOR_TRY(auto spec, ptsl::spec_from_delivery(bounce));
//   for (const auto& track : spec.tracks) ...  // every path lies inside `bounce`
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/model/lexicon.hpp"

namespace quor_core::ptsl {

// One bounced file as a track.
struct SpecTrack {
  std::string name;
  std::filesystem::path path;  // inside the bounce folder
  std::uint64_t position = 0;  // samples at the plan's rate
  std::uint16_t channels = 1;
  lexicon::Group group = lexicon::Group::Unknown;
};

struct Spec {
  std::string name;  // before it is made fit for Pro Tools
  std::filesystem::path folder;
  std::vector<SpecTrack> tracks;  // never empty
  std::optional<std::string> template_path;
  std::uint32_t sample_rate = 0;  // never 0
  std::uint16_t bits = 24;
  bool is_float = false;
};

inline constexpr std::string_view kManifestName = ".zelv/Zelv Audio manifest.json";

inline constexpr std::string_view kNotABounce =
    "That folder isn't a Zelv bounce, so there's nothing to build. Bounce the session for Pro Tools "
    "first.";
inline constexpr std::string_view kDamaged = "Zelv's record of that bounce is damaged.";
inline constexpr std::string_view kNoTracks = "That bounce has no tracks to build.";

// The plan of the bounce in `folder`. The manifest came with the folder, so a track's "output"
// must stay inside it. Errors (Message): `kNotABounce` when the manifest can't be read,
// `kDamaged` (also for a manifest past the foreign-file cap), `kNoTracks`, and "That bounce names
// a file outside its folder ({output}), so Zelv won't use it."; Io when the folder can't be
// examined.
[[nodiscard]] Result<Spec> spec_from_delivery(const std::filesystem::path& folder);

}  // namespace quor_core::ptsl
