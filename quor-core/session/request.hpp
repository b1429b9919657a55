// The request of a session build as the interface sends it to `plan_build` and `run_build`:
// which assets become which tracks, where the session is made and for which DAW, and the
// musical facts, group style and branding that travel with it. Only read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/branding.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/model/group_style.hpp"
#include "quor-core/model/lexicon.hpp"

namespace quor_core::build {

// "projectName", "destination", "profile" and "tracks" are required, also as the first four
// values of the array form (which takes four to twelve). Every other key may be missing; null
// stands for none only where the field is optional ("setAside" and "style" refuse null).
struct BuildRequest {
  std::string project_name;
  std::filesystem::path destination;  // taken as written; the command judges it
  BuildProfile profile;
  std::vector<BuildTrack> tracks;
  std::vector<std::string> set_aside;  // asset ids left out of the session
  std::optional<std::string> video;    // the video asset whose picture is copied in
  std::optional<float> tempo;          // beats per minute
  std::optional<lexicon::MusicalKey> key;
  std::optional<std::string> genre;
  std::optional<std::string> mood;
  style::GroupStyle style;
  std::optional<brand::Branding> branding;
  friend bool operator==(const BuildRequest&, const BuildRequest&) = default;
};
QUOR_JSON_RECORD(BuildRequest);

}  // namespace quor_core::build
