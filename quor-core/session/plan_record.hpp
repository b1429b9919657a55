// The build plan record: everything a session build will write and what the user should know
// about it, as the planner (plan.hpp) makes it and the session writers, the run and the
// documents read it. `plan_build` answers with it, compact, keys in the order of its table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/branding.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/model/group_style.hpp"
#include "quor-core/model/mix.hpp"
#include "quor-core/review/records.hpp"

namespace quor_core::build {

// The kind of session file a DAW gets: "rpp", "dawProject", "fcpxml", "als", "aaf", and
// "stemsFolder" (only the numbered files, no session file).
enum class SessionKind : std::uint8_t { Rpp, DawProject, Fcpxml, Als, Aaf, StemsFolder };
QUOR_JSON_ENUM(SessionKind);

// An imported mix with the folder it was read from.
struct FolderMix {
  mix::Mix mix;
  std::filesystem::path folder;
  friend bool operator==(const FolderMix&, const FolderMix&) = default;
};

struct BuildPlan {
  std::string folder_name;
  std::filesystem::path out_dir;
  Daw daw = Daw::Reaper;
  SessionKind session = SessionKind::Rpp;
  std::optional<std::string> session_file;
  std::optional<std::string> aaf_file;
  std::uint32_t sample_rate = 48000;
  PcmFormat format = PcmFormat::i24;
  std::optional<float> tempo;
  std::optional<lexicon::MusicalKey> key;
  bool tempo_confirmed = false;
  bool key_confirmed = false;
  std::optional<std::string> genre;
  std::optional<std::string> mood;
  std::vector<PlanItem> items;
  std::uint64_t copies = 0;
  std::uint64_t conversions = 0;
  std::uint64_t total_bytes = 0;
  std::vector<std::string> notes;
  std::optional<PlanVideo> video;
  std::vector<PlanMidi> midi;
  bool space_short = false;
  std::optional<std::string> mix_source;
  std::optional<PlanTemplate> template_info;
  style::GroupStyle style;

  // Kept for the build run and the documents, not sent.
  // How sure the files are of the tempo and key found in them; none when confirmed or not found.
  std::optional<music_model::Confidence> tempo_confidence;
  std::optional<music_model::Confidence> key_confidence;
  std::vector<review::Finding> findings;
  std::vector<std::string> set_aside;  // relative paths
  std::optional<brand::Branding> branding;
  std::optional<FolderMix> mix;
  // What the session's tempo turns into later, from the MIDI file that gave it; empty when the
  // session keeps one tempo.
  std::vector<midi::TempoChange> tempo_changes;
};
QUOR_JSON_RECORD(BuildPlan);

}  // namespace quor_core::build
