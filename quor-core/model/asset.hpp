// One analysed file of a scanned folder (`Asset`) and the records only it carries: level
// statistics, loudness, the waveform overview, video facts and the problems found in the file.
// Assets are kept in the folder's analysis cache (a map from the cache's names to assets) and
// sent to the interface one by one while a scan runs; both use the compact form.
//
//   auto text = model::write_assets(assets);         // refuses a value that wouldn't read back
//   auto back = model::read_assets(*text);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quor-core/json/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/classify.hpp"
#include "quor-core/model/features.hpp"
#include "quor-core/model/json_names.hpp"
#include "quor-core/model/lexicon.hpp"

namespace quor_core::model {

enum class AssetKind : std::uint8_t { Audio, Video, Midi, Archive, Unknown };
QUOR_JSON_ENUM(AssetKind);

enum class IssueSeverity : std::uint8_t { Info, Warning, Critical };
QUOR_JSON_ENUM(IssueSeverity);

// One problem found in a file ("extension-mismatch", "unsupported", "unreadable", ...).
struct Issue {
  std::string code;
  std::string message;  // the sentence shown to the user
  IssueSeverity severity = IssueSeverity::Info;
  bool measured = false;
  bool operator==(const Issue&) const = default;
};
QUOR_JSON_RECORD(Issue);

// Attack, decay, sustain and tail of a sound.
struct Envelope {
  std::uint64_t attack_frames = 0;
  std::uint64_t decay_frames = 0;
  std::uint64_t tail_frames = 0;
  float sustain_db = 0;
  bool operator==(const Envelope&) const = default;
};
QUOR_JSON_RECORD(Envelope);

struct AudioStats {
  float peak = 0;
  bool silent = false;
  std::uint64_t float_overs = 0;
  std::uint64_t clipped_runs = 0;
  bool identical_channels = false;
  bool one_sided = false;
  std::uint64_t frames_read = 0;
  float dc_offset = 0;
  std::uint64_t lead_silence_frames = 0;
  std::uint64_t trail_silence_frames = 0;
  float loudest_rms = 0;  // 0 when a stored record lacks it
  std::optional<Envelope> envelope;
  bool operator==(const AudioStats&) const = default;
};
QUOR_JSON_RECORD(AudioStats);

struct Loudness {
  std::optional<double> integrated_lufs;
  std::optional<double> true_peak_dbtp;
  bool operator==(const Loudness&) const = default;
};
QUOR_JSON_RECORD(Loudness);

// The lowest and highest sample value of each overview column.
struct Waveform {
  std::vector<float> mins;
  std::vector<float> maxs;
  bool operator==(const Waveform&) const = default;
};
QUOR_JSON_RECORD(Waveform);

struct VideoInfo {
  std::optional<double> duration_secs;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> frame_rate;
  bool has_audio = false;
  bool operator==(const VideoInfo&) const = default;
};
QUOR_JSON_RECORD(VideoInfo);

struct Asset {
  std::string id;
  std::string rel_path;  // "/" between components
  std::filesystem::path abs_path;
  std::string file_name;
  std::optional<std::string> extension;
  std::uint64_t size_bytes = 0;
  std::optional<std::int64_t> modified_unix;
  AssetKind kind = AssetKind::Unknown;
  Container container = Container::Unknown;
  std::optional<AudioInfo> audio;
  std::optional<AudioStats> stats;
  std::optional<Waveform> waveform;
  classify::Classification label;
  std::optional<float> tempo_bpm;
  std::optional<lexicon::MusicalKey> key;
  std::vector<Issue> issues;
  std::optional<Loudness> loudness;
  std::optional<features::SoundFeatures> features;
  std::optional<std::string> audio_hash;  // hex text, as the analysis makes it
  std::optional<std::string> file_hash;   // hex text, as the scan makes it; any text reads
  std::optional<VideoInfo> video;
  bool operator==(const Asset&) const = default;
};
QUOR_JSON_RECORD(Asset);

// A folder's assets as the analysis cache keeps them, under names the cache chooses.
using AssetMap = std::unordered_map<std::string, Asset>;

// Compact text of one asset, of a waveform on its own, and of the cache's assets map. Each refuses
// a record holding a number that isn't finite where the form has no room for an absent value (it
// would be written as null and make the whole cache unreadable), and a path that isn't UTF-8.
[[nodiscard]] json::Expected<std::string> write_asset(const Asset& asset);
[[nodiscard]] json::Expected<std::string> write_waveform(const Waveform& waveform);
[[nodiscard]] json::Expected<std::string> write_assets(const AssetMap& assets);

// Reads one asset, or the assets map (a name given twice keeps the later asset).
[[nodiscard]] json::Expected<Asset> read_asset(std::string_view text);
[[nodiscard]] json::Expected<AssetMap> read_assets(std::string_view text);

// The first number of a record that isn't finite where null would not read back, as a dotted
// path ("stats.peak", "features.chroma"); empty when there is none.
[[nodiscard]] std::string first_non_finite(const Asset& asset);
[[nodiscard]] std::string first_non_finite(const Waveform& waveform);

}  // namespace quor_core::model
