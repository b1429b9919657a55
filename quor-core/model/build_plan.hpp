// The records a session build exchanges with the interface: the tracks a build, tidy or stems
// request names, and the parts of the build plan `plan_build` answers with (audio items with the
// action taken on each file, MIDI files, the video and the template with its routes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/container.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/midi_note.hpp"
#include "quor-core/model/mix.hpp"

namespace quor_core::build {

// One track as the interface hands it over; only read. "pairWith" is none when missing or null;
// the array form takes three or four values.
struct BuildTrack {
  std::string asset_id;
  std::string name;
  lexicon::Group group = lexicon::Group::Unknown;
  std::optional<std::string> pair_with;  // the asset id of its partner
  friend bool operator==(const BuildTrack&, const BuildTrack&) = default;
};
QUOR_JSON_RECORD(BuildTrack);

// What happens to a planned item's file: an object tagged by "type", "copy" alone or "convert"
// with "changes" (what changes, in words).
struct PlanCopy {
  friend bool operator==(const PlanCopy&, const PlanCopy&) = default;
};
QUOR_JSON_RECORD(PlanCopy);
struct PlanConvert {
  std::string changes;
  friend bool operator==(const PlanConvert&, const PlanConvert&) = default;
};
QUOR_JSON_RECORD(PlanConvert);
using PlanAction = std::variant<PlanCopy, PlanConvert>;
QUOR_JSON_TAGGED(PlanAction);

// The plan's records below are only written, compact; the fields after the written ones stay with
// the engine for the build run and the session writers.
struct PlanItem {
  std::string asset_id;
  std::string name;
  lexicon::Group group = lexicon::Group::Unknown;
  std::string source_rel;
  std::string file;
  PlanAction action;
  std::uint16_t channels = 0;
  std::uint32_t source_rate = 0;
  std::uint64_t frames = 0;
  double position_secs = 0;
  double length_secs = 0;
  std::uint64_t bytes = 0;
  std::optional<std::string> hash;
  bool joined = false;
  bool verified = false;

  std::filesystem::path source;
  model::Container container = model::Container::Unknown;
  std::optional<std::filesystem::path> pair_source;  // the other half of a joined pair
  model::Container pair_container = model::Container::Unknown;
  std::optional<std::uint64_t> time_reference;  // in frames at the output rate
  std::optional<mix::TrackMix> mix;             // the imported mix's track that plays the source
};
QUOR_JSON_RECORD(PlanItem);

struct PlanMidi {
  std::string asset_id;
  std::string name;
  lexicon::Group group = lexicon::Group::Unknown;
  std::string source_rel;
  std::string file;
  std::uint64_t bytes = 0;
  std::uint64_t note_count = 0;
  double length_beats = 0;
  std::optional<double> tempo_bpm;

  std::filesystem::path source;
  std::vector<midi::Note> notes;
  std::vector<midi::TempoChange> tempo_changes;  // after `tempo_bpm`, in time order
};
QUOR_JSON_RECORD(PlanMidi);

struct PlanVideo {
  std::string asset_id;
  std::string source_rel;
  std::string file;
  std::uint64_t bytes = 0;
  std::optional<double> duration_secs;
  bool has_audio = false;

  std::filesystem::path source;
};
QUOR_JSON_RECORD(PlanVideo);

struct TemplateRoute {
  lexicon::Group group = lexicon::Group::Unknown;
  std::optional<std::string> to;  // the template track the group's tracks go to
  bool folder = false;
};
QUOR_JSON_RECORD(TemplateRoute);

struct PlanTemplate {
  std::filesystem::path path;  // the template file; must be valid UTF-8 to be written
  std::string name;
  std::vector<TemplateRoute> routes;
};
QUOR_JSON_RECORD(PlanTemplate);

}  // namespace quor_core::build
