// The stems plan: from the user's stems choices and the session folder's scanned assets, every
// file a stems delivery will write (one per track, or grouped stems and alternate mixes), the
// folder it goes into, the tempo and key in the names, the common length, the size against the
// drive's free space and plain notes on what will happen. Reads the file system only to choose a
// free folder name and ask for free space; writes nothing.
//
//   QUOR_TRY(auto plan, stems::plan(request, assets));
//   QUOR_TRY(auto text, stems::plan_json(plan));   // what `plan_stems` answers
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/metadata_field.hpp"
#include "quor-core/session/plan.hpp"
#include "quor-core/stems/request.hpp"
#include "quor-core/stems/stems.hpp"

namespace quor_core::stems {

// The first 24 fields are written, in this order; the rest stay with the engine for the run.
struct StemsPlan {
  std::string folder_name;
  std::filesystem::path out_dir;
  std::uint32_t sample_rate = 48000;
  build::PcmFormat format = build::PcmFormat::i24;
  std::optional<float> tempo;
  std::optional<std::string> tempo_source;
  std::optional<lexicon::MusicalKey> key;
  std::optional<std::string> key_source;
  std::optional<std::string> genre;
  std::optional<std::string> mood;
  double length_secs = 0;
  std::vector<StemItem> stems;
  std::uint64_t total_bytes = 0;
  bool space_short = false;
  bool zip = false;
  std::vector<std::string> notes;
  StemMode mode = StemMode::AllChannels;
  std::vector<SumItem> grouped;
  std::vector<SumItem> alternates;
  std::optional<std::string> null_against;
  std::optional<PictureInfo> picture;
  std::optional<std::string> spec_file;
  std::optional<std::string> preset;
  std::optional<std::map<metadata::Field, std::string>> tags;

  std::optional<delivery::spec::DeliverySpec> spec;
  build::BuildPlan session_build;  // its folder is this plan's; its items write to ".zelv/parts"
  std::optional<std::size_t> mix_track;
  std::vector<std::string> part_files;  // per track, where its rendered copy goes
  std::vector<std::pair<std::size_t, std::string>> kept_references;
  std::vector<std::uint64_t> lead_frames;
  std::vector<bool> had_time_stamp;
  std::uint64_t length_frames = 0;
  std::string sheet_notes;
  std::map<std::string, stem_mix::StemKind> group_of;
};
QUOR_JSON_RECORD(StemsPlan);

// Limits on what one request may ask for, so a hostile or broken request can't make the plan
// (and the run after it) unbounded.
inline constexpr std::size_t kMaxStemTracks = 1000;
inline constexpr std::size_t kMaxLayoutStems = 64;
inline constexpr std::size_t kMaxAlternates = 64;
inline constexpr std::size_t kMaxAltNamingBytes = 512;

// Plans the delivery. Errors: a Message sentence when the request asks past a limit above; the
// session build's own errors (no tracks, a destination that isn't a folder) unchanged. Everything
// else it finds (no tempo, no mix, no room, tracks in no stem) is a note or a flag. `song` as for
// `build::plan_with`.
[[nodiscard]] Result<StemsPlan> plan(const StemsRequest& request, std::span<const model::Asset> assets,
                                     const std::optional<review::SongStructure>& song = std::nullopt);

// The plan as `plan_stems` answers it. Errors: Internal when a path is not valid UTF-8.
[[nodiscard]] Result<std::string> plan_json(const StemsPlan& plan);

}  // namespace quor_core::stems
