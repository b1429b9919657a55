// The request to make stems of an arranged folder, as the interface sends it to `plan_stems`
// and `run_stems`: the tracks and how they are grouped, the alternate mixes, the written sample
// rate and format, the project's musical facts and tags, the info sheet's picture facts and
// notes, a delivery specification to go with the stems, and whether a zip is made. Only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/metadata_field.hpp"
#include "quor-core/stems/stem_mix.hpp"
#include "quor-core/stems/stems.hpp"

namespace quor_core::stems {

// "projectName", "destination", "format" and "tracks" are required; the array form takes five
// to twenty-four values, "sampleRate" (which may be null) among the first five. Every other key
// may be missing and takes the initialiser below; null stands for none only where the field is
// optional ("notes", "altNaming", "layout", "groupOf" and "format" refuse null).
struct StemsRequest {
  std::string project_name;
  std::filesystem::path destination;         // the command replaces it by its checked form
  std::optional<std::uint32_t> sample_rate;  // none: the session's own rate
  build::PcmFormat format = build::PcmFormat::i24;
  std::vector<build::BuildTrack> tracks;
  std::vector<std::string> set_aside;  // asset ids that go into no stem
  std::optional<float> tempo;          // beats per minute
  std::optional<lexicon::MusicalKey> key;
  std::optional<std::string> genre;
  std::optional<std::string> mood;
  bool zip = false;
  std::string notes;  // for the info sheet
  StemMode mode = StemMode::AllChannels;
  std::vector<stem_mix::OutStem> layout;
  std::map<std::string, stem_mix::StemKind> group_of;  // asset id to the stem group it goes into
  bool write_stems = true;                             // false: the alternate mixes alone
  std::vector<stem_mix::AltMix> alternates;
  std::string alt_naming;                   // the alternate mixes' file name pattern
  std::optional<std::string> null_against;  // none: the reference track, if any
  bool keep_reference = false;
  std::optional<PictureInfo> picture;
  std::optional<delivery::spec::DeliverySpec> spec;
  std::optional<std::string> preset;
  std::optional<std::map<metadata::Field, std::string>> tags;
};
QUOR_JSON_RECORD(StemsRequest);

}  // namespace quor_core::stems
