#include "quor-core/model/asset.hpp"

#include <fmt/format.h>

#include "quor-core/json/record.hpp"
#include "quor-core/model/finite.hpp"

namespace quor_core::model {

namespace internal {
json::Error non_finite_error(std::string_view where) {
  return json::Error{
      fmt::format("`{}` holds a number that isn't finite; written as null it would not read back", where), 0,
      0};
}
}  // namespace internal

const json::Enum& json_enum(const Container*) {
  static const json::Enum e("Container", {"wav", "rf64", "bw64", "wave64", "aiff", "aifc", "flac", "mp3",
                                          "mp4", "adts", "ogg", "caf", "midi", "zip", "unknown"});
  return e;
}

const json::Enum& json_enum(const SampleFormat*) {
  static const json::Enum e("SampleFormat", {"int", "float", "compressed"});
  return e;
}

const json::Enum& json_enum(const AssetKind*) {
  static const json::Enum e("AssetKind", {"audio", "video", "midi", "archive", "unknown"});
  return e;
}

const json::Enum& json_enum(const IssueSeverity*) {
  static const json::Enum e("IssueSeverity", {"info", "warning", "critical"});
  return e;
}

const json::Table& json_table(const AudioInfo*) {
  // clang-format off
  static const json::Record<AudioInfo> t = json::record<AudioInfo>("AudioInfo")
      .field<&AudioInfo::codec>("codec")
      .field<&AudioInfo::sample_rate>("sampleRate")
      .field<&AudioInfo::channels>("channels")
      .field<&AudioInfo::bits_per_sample>("bitsPerSample")
      .field<&AudioInfo::sample_format>("sampleFormat")
      .field<&AudioInfo::frames>("frames")
      .field<&AudioInfo::duration_secs>("durationSecs")
      .field<&AudioInfo::time_reference>("timeReference");
  // clang-format on
  return t;
}

const json::Table& json_table(const Issue*) {
  // clang-format off
  static const json::Record<Issue> t = json::record<Issue>("Issue")
      .field<&Issue::code>("code")
      .field<&Issue::message>("message")
      .field<&Issue::severity>("severity")
      .field<&Issue::measured>("measured");
  // clang-format on
  return t;
}

const json::Table& json_table(const Envelope*) {
  // clang-format off
  static const json::Record<Envelope> t = json::record<Envelope>("Envelope")
      .field<&Envelope::attack_frames>("attackFrames")
      .field<&Envelope::decay_frames>("decayFrames")
      .field<&Envelope::tail_frames>("tailFrames")
      .field<&Envelope::sustain_db>("sustainDb");
  // clang-format on
  return t;
}

// The last two keys may be missing, and left off the array form.
const json::Table& json_table(const AudioStats*) {
  // clang-format off
  static const json::Record<AudioStats> t = json::record<AudioStats>("AudioStats")
      .field<&AudioStats::peak>("peak")
      .field<&AudioStats::silent>("silent")
      .field<&AudioStats::float_overs>("floatOvers")
      .field<&AudioStats::clipped_runs>("clippedRuns")
      .field<&AudioStats::identical_channels>("identicalChannels")
      .field<&AudioStats::one_sided>("oneSided")
      .field<&AudioStats::frames_read>("framesRead")
      .field<&AudioStats::dc_offset>("dcOffset")
      .field<&AudioStats::lead_silence_frames>("leadSilenceFrames")
      .field<&AudioStats::trail_silence_frames>("trailSilenceFrames")
      .field<&AudioStats::loudest_rms>("loudestRms").defaulted()
      .field<&AudioStats::envelope>("envelope").array_defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const Loudness*) {
  // clang-format off
  static const json::Record<Loudness> t = json::record<Loudness>("Loudness")
      .field<&Loudness::integrated_lufs>("integratedLufs")
      .field<&Loudness::true_peak_dbtp>("truePeakDbtp");
  // clang-format on
  return t;
}

const json::Table& json_table(const Waveform*) {
  // clang-format off
  static const json::Record<Waveform> t = json::record<Waveform>("Waveform")
      .field<&Waveform::mins>("mins")
      .field<&Waveform::maxs>("maxs");
  // clang-format on
  return t;
}

const json::Table& json_table(const VideoInfo*) {
  // clang-format off
  static const json::Record<VideoInfo> t = json::record<VideoInfo>("VideoInfo")
      .field<&VideoInfo::duration_secs>("durationSecs")
      .field<&VideoInfo::width>("width")
      .field<&VideoInfo::height>("height")
      .field<&VideoInfo::frame_rate>("frameRate")
      .field<&VideoInfo::has_audio>("hasAudio");
  // clang-format on
  return t;
}

// "video" comes last, after the hashes, and is the one element the array form may leave off.
const json::Table& json_table(const Asset*) {
  // clang-format off
  static const json::Record<Asset> t = json::record<Asset>("Asset")
      .field<&Asset::id>("id")
      .field<&Asset::rel_path>("relPath")
      .field<&Asset::abs_path>("absPath")
      .field<&Asset::file_name>("fileName")
      .field<&Asset::extension>("extension")
      .field<&Asset::size_bytes>("sizeBytes")
      .field<&Asset::modified_unix>("modifiedUnix")
      .field<&Asset::kind>("kind")
      .field<&Asset::container>("container")
      .field<&Asset::audio>("audio")
      .field<&Asset::stats>("stats")
      .field<&Asset::waveform>("waveform")
      .field<&Asset::label>("label")
      .field<&Asset::tempo_bpm>("tempoBpm")
      .field<&Asset::key>("key")
      .field<&Asset::issues>("issues")
      .field<&Asset::loudness>("loudness")
      .field<&Asset::features>("features")
      .field<&Asset::audio_hash>("audioHash")
      .field<&Asset::file_hash>("fileHash")
      .field<&Asset::video>("video").array_defaulted();
  // clang-format on
  return t;
}

namespace {

using internal::finite;
using internal::under;

std::string_view bad_in(const AudioStats& s) {
  if (!finite(s.peak)) return "peak";
  if (!finite(s.dc_offset)) return "dcOffset";
  if (!finite(s.loudest_rms)) return "loudestRms";
  if (s.envelope && !finite(s.envelope->sustain_db)) return "envelope.sustainDb";
  return {};
}

std::string_view bad_in(const Waveform& w) {
  if (!finite(w.mins)) return "mins";
  if (!finite(w.maxs)) return "maxs";
  return {};
}

std::string_view bad_in(const features::SoundProfile& p) {
  for (const auto& [v, key] : {std::pair{p.low, "low"},
                               {p.voice, "voice"},
                               {p.high, "high"},
                               {p.centroid_hz, "centroidHz"},
                               {p.noisiness, "noisiness"},
                               {p.punch_db, "punchDb"},
                               {p.active, "active"},
                               {p.tonal, "tonal"},
                               {p.width, "width"}})
    if (!finite(v)) return key;
  return {};
}

std::string bad_in(const features::SoundFeatures& f) {
  if (f.tempo && !finite(f.tempo->bpm)) return "tempo.bpm";
  if (auto w = bad_in(f.profile); !w.empty()) return under("profile", w);
  for (const auto& h : f.heard)
    if (!finite(h.score)) return "heard.score";
  if (!finite(f.mood_cues)) return "moodCues";
  if (!finite(f.chroma)) return "chroma";
  if (!finite(f.tone)) return "tone";
  if (f.style) {
    for (const auto& g : f.style->genres)
      if (!finite(g.score)) return "style.genres.score";
    for (const auto& g : f.style->moods)
      if (!finite(g.score)) return "style.moods.score";
  }
  return {};
}

}  // namespace

std::string first_non_finite(const Waveform& waveform) { return std::string(bad_in(waveform)); }

std::string first_non_finite(const Asset& asset) {
  if (asset.stats)
    if (auto w = bad_in(*asset.stats); !w.empty()) return under("stats", w);
  if (asset.waveform)
    if (auto w = bad_in(*asset.waveform); !w.empty()) return under("waveform", w);
  if (asset.features)
    if (auto w = bad_in(*asset.features); !w.empty()) return under("features", w);
  return {};
}

json::Expected<std::string> write_asset(const Asset& asset) {
  if (auto where = first_non_finite(asset); !where.empty())
    return std::unexpected(internal::non_finite_error(where));
  return json::write(asset);
}

json::Expected<std::string> write_waveform(const Waveform& waveform) {
  if (auto where = first_non_finite(waveform); !where.empty())
    return std::unexpected(internal::non_finite_error(where));
  return json::write(waveform);
}

json::Expected<std::string> write_assets(const AssetMap& assets) {
  for (const auto& [name, asset] : assets)
    if (auto where = first_non_finite(asset); !where.empty())
      return std::unexpected(internal::non_finite_error(fmt::format("{}: {}", name, where)));
  return json::write(assets);
}

json::Expected<Asset> read_asset(std::string_view text) { return json::read_text<Asset>(text); }

json::Expected<AssetMap> read_assets(std::string_view text) { return json::read_text<AssetMap>(text); }

}  // namespace quor_core::model
