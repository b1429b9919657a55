/*
 * Turns a file found by a walk into an asset. read_asset first builds the bare asset from the path
 * and the walk's facts, then read_into sniffs the content, sets container and kind, and for audio
 * runs the analysis with settings chosen from what the name already says. The label starts from
 * the name and is weighed again once the sound has been measured. Problems are collected as issues
 * on the asset, so one bad file doesn't end a scan. The tables of extensions serve both the check
 * of a name against its content and the list of known extensions.
 */
#include "quor-core/library/scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "quor-core/analysis/analyse.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/library/video_probe.hpp"
#include "quor-core/tagging/content_classes.hpp"
#include "quor-core/tagging/names.hpp"
#include "quor-core/tagging/style.hpp"
#include "quor-core/tagging/tagger.hpp"

namespace quor_core::scan {

// Built on the first call and kept for the life of the process, so callers may hold its address,
// as read_into does. The lambdas capture nothing and ask for the shared tagger when they run, not
// when this is built.
const features::Tagging& learned_tagging() {
  static const features::Tagging kTagging = [] {
    features::Tagging t;
    t.tag_blocks = [](std::span<const std::vector<float>> blocks,
                      std::uint32_t rate) -> std::optional<std::vector<float>> {
      const tagger::Tagger* model = tagger::shared();
      if (model == nullptr) return std::nullopt;
      return model->tag_blocks(blocks, rate);
    };
    t.classify = [](const analysis::Descriptors& d,
                    std::optional<std::span<const float>> scores) -> std::optional<features::Verdict> {
      const classify::Measures measures{.onsets = d.transients,
                                        .band_shares = d.band_shares,
                                        .pitched_share = d.voiced,
                                        .median_pitch = d.pitch_median,
                                        .glide_share = d.pitch_glide,
                                        .onset_rate = d.transient_rate,
                                        .attack_db = d.punch_db,
                                        .isolated_per_minute = d.entries_per_minute,
                                        .active_share = d.active,
                                        .note_variety = d.transient_pitch_spread,
                                        .movement = d.transient_timbre_spread};
      // Without scores the model isn't asked for, and the classes are judged from the measures
      // alone with no group marked unsure.
      const tagger::Tagger* model = scores ? tagger::shared() : nullptr;
      auto sound = classify::classify(
          measures, scores, model != nullptr ? model->unsure_groups() : std::span<const lexicon::Group>());
      if (!sound) return std::nullopt;
      // The first entry's score is passed on as the best one, so this relies on the strongest
      // class standing first in the list.
      std::optional<float> best;
      if (!sound->scores.empty()) best = sound->scores.front().second;
      return features::Verdict{.group = sound->group,
                               .confidence = sound->confidence,
                               .reason = sound->reason,
                               .best_score = best};
    };
    t.strongest = [](std::span<const float> scores, std::size_t n) { return classify::strongest(scores, n); };
    return t;
  }();
  return kTagging;
}

namespace {

using model::AssetKind;
using model::Container;
using model::Issue;
using model::IssueSeverity;

// The last field marks the issue as measured, which holds for every issue made through here.
Issue measured(std::string code, std::string message, IssueSeverity severity) {
  return Issue{std::move(code), std::move(message), severity, true};
}

std::string listed_unread(std::string_view format) {
  return fmt::format("Zelv can't read {} yet. The file is listed but won't be analysed.", format);
}

// Formats known by name but not read; only recognised when sniffing finds nothing it knows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kNamedUnread{{
    {"dsf", "DSD audio"},
    {"dff", "DSD audio"},
    {"mpc", "Musepack"},
    {"weba", "WebM audio"},
    {"eac3", "Dolby Digital Plus (E-AC-3)"},
    {"ec3", "Dolby Digital Plus (E-AC-3)"},
    {"wv", "WavPack"},
    {"ac3", "Dolby Digital (AC-3)"},
    {"au", "Sun/NeXT audio (AU)"},
    {"snd", "Sun/NeXT audio (AU)"},
    {"ra", "RealAudio"},
    {"dts", "DTS"},
    {"wma", "Windows Media Audio (WMA)"},
    {"ape", "Monkey's Audio (APE)"},
    {"mka", "Matroska audio (MKA)"},
    {"amr", "AMR"},
    {"tta", "TTA"},
}};

// The names the files of each container Zelv reads go by. RF64 and BW64 files are listed under
// WAV, AIFF-C under AIFF.
constexpr std::array<std::pair<Container, std::string_view>, 29> kReadNames{{
    {Container::Wav, "wav"},    {Container::Wav, "bwf"},   {Container::Wav, "wave"},
    {Container::Wav, "rf64"},   {Container::Wav, "bw64"},  {Container::Wave64, "w64"},
    {Container::Wave64, "wav"}, {Container::Aiff, "aif"},  {Container::Aiff, "aiff"},
    {Container::Aiff, "aifc"},  {Container::Flac, "flac"}, {Container::Mp3, "mp3"},
    {Container::Mp3, "mp2"},    {Container::Mp3, "mp1"},   {Container::Mp3, "mpa"},
    {Container::Mp3, "mpga"},   {Container::Mp4, "m4a"},   {Container::Mp4, "m4b"},
    {Container::Mp4, "mp4"},    {Container::Mp4, "aac"},   {Container::Mp4, "mov"},
    {Container::Mp4, "m4v"},    {Container::Mp4, "alac"},  {Container::Adts, "aac"},
    {Container::Adts, "adts"},  {Container::Ogg, "ogg"},   {Container::Ogg, "oga"},
    {Container::Ogg, "opus"},   {Container::Caf, "caf"},
}};

// Compares exactly, so `ext` must already be lower case and without its dot, as bare_asset leaves
// it.
std::optional<std::string_view> named_unread(std::string_view ext) {
  for (const auto& [e, name] : kNamedUnread)
    if (e == ext) return name;
  return std::nullopt;
}

// True when `ext` is a name `c`'s files go by, and for containers that have no list of names.
bool accepts(Container c, std::string_view ext) {
  // The large-file and compressed variants have no rows of their own in kReadNames. Without this
  // folding they would count as unlisted and accept any extension.
  if (c == Container::Rf64 || c == Container::Bw64) c = Container::Wav;
  if (c == Container::Aifc) c = Container::Aiff;
  bool listed = false;
  // An extension may stand under two containers ("wav" under Wav and Wave64, "aac" under Mp4 and
  // Adts), so each row is tested by container first. `listed` tells a wrong name from a container
  // with no names at all.
  for (const auto& [container, e] : kReadNames) {
    if (container != c) continue;
    if (e == ext) return true;
    listed = true;
  }
  return !listed;
}

// Everything not named here counts as audio, so a new container that holds something else needs
// its own case. Mp4 starts as audio too, and read_into changes it to video once a picture track is
// found.
AssetKind kind_of(Container c) {
  switch (c) {
    case Container::Midi: return AssetKind::Midi;
    case Container::Zip: return AssetKind::Archive;
    case Container::Unknown: return AssetKind::Unknown;
    default: return AssetKind::Audio;
  }
}

// The name's label: the user's own terms first, then the word pairs and words of the lexicon.
classify::Classification label_from_name(std::string_view file_name,
                                         const std::vector<lexicon::UserTerm>& terms) {
  return lexicon::classify(file_name, terms);
}

// Fills the asset stage by stage and returns as soon as a stage settles the matter; whatever was
// set before stays. The order matters: the container decides the kind, the kind decides whether
// there is a label, and the name's label decides how much analysis is worth doing.
void read_into(model::Asset& asset, const ScanOptions& options, bool hash) {
  if (asset.size_bytes == 0) {
    asset.issues.push_back(measured("empty",
                                    "The file is empty (0 bytes). It may be a failed download or export.",
                                    IssueSeverity::Warning));
    return;
  }
  auto sniffed = sniff::sniff_path(asset.abs_path);
  if (!sniffed) {
    asset.issues.push_back(measured("unreadable", sniffed.error().display(), IssueSeverity::Critical));
    return;
  }
  asset.container = *sniffed;
  asset.kind = kind_of(asset.container);
  // The name is consulted only when the content was not recognised. A WAV file called "real.wv" is
  // therefore read as WAV, while unknown bytes in "loop.wv" are listed as WavPack audio, with the
  // container left Unknown.
  if (asset.container == Container::Unknown && asset.extension) {
    if (auto name = named_unread(*asset.extension)) {
      asset.kind = AssetKind::Audio;
      asset.issues.push_back(measured("unsupported", listed_unread(*name), IssueSeverity::Warning));
      return;
    }
  }
  // Comes before the kind is checked, so archives and unrecognised files get their hash too. A
  // failed hash leaves the field empty and adds no issue.
  if (hash) asset.file_hash = hash_file(asset.abs_path);
  // Mp4 holds both films and plain audio, and only the probe tells them apart. A video ends here,
  // with the default label and no audio analysis; otherwise the file goes on as audio.
  if (asset.container == Container::Mp4) {
    if (auto video = probe_video(asset.abs_path)) {
      asset.kind = AssetKind::Video;
      asset.video = std::move(video);
      return;
    }
  }
  if (asset.kind != AssetKind::Audio && asset.kind != AssetKind::Midi) return;
  const classify::Classification c = label_from_name(asset.file_name, options.terms);
  // Set before the analysis so that a MIDI file, or audio that fails to decode below, still
  // carries the label its name gives.
  asset.label = c;
  if (asset.kind == AssetKind::Midi) return;

  if (asset.extension && !accepts(asset.container, *asset.extension))
    asset.issues.push_back(measured("extension-mismatch",
                                    fmt::format("The file is named .{} but contains {} audio.",
                                                *asset.extension, model::container_label(asset.container)),
                                    IssueSeverity::Info));

  const bool high = c.confidence == music_model::Confidence::High;
  analysis::AnalyseOptions wanted;
  if (options.samples_mode) {
    // A sample whose name states its class, or a loop whose name gives its tempo, needs no beat
    // tracking: beats found in a one-shot played over and over would only be its own length.
    const bool clear = options.named_surely != nullptr && options.named_surely(asset.file_name);
    // The surer the name, the fewer blocks are tagged: none for a clearly named sample, one when
    // the label's confidence is high, three otherwise.
    wanted.max_blocks = clear ? 0 : high ? 1 : 3;
    wanted.beat_mode =
        clear || lexicon::parse_tempo(asset.file_name) ? features::BeatMode::Off : features::BeatMode::Loop;
    wanted.loudness = false;
  } else {
    wanted.max_blocks = high ? 1 : 3;
    // Drums and reference mixes get beat tracking however sure the name is. Any other named group
    // goes without it only at high confidence, since a doubtful label may hide a drum part.
    switch (c.group) {
      case lexicon::Group::Drums:
      case lexicon::Group::Reference: wanted.beat_mode = features::BeatMode::Music; break;
      case lexicon::Group::Unknown: wanted.beat_mode = features::BeatMode::DrumsOnly; break;
      default: wanted.beat_mode = high ? features::BeatMode::Off : features::BeatMode::DrumsOnly;
    }
    wanted.loudness = true;
  }
  wanted.features = options.analyse_features;
  // Only the address is stored, which is sound because learned_tagging returns a static object.
  wanted.tagging = &learned_tagging();

  auto full = analysis::analyse_full(asset.abs_path, asset.container, wanted);
  if (!full) {
    // For an unsupported format the error's text is the format's name and goes into the "can't
    // read" sentence. Every other failure shows the error's own message and counts as critical.
    if (full.error().kind() == error::ErrorKind::Unsupported)
      asset.issues.push_back(
          measured("unsupported", listed_unread(full.error().text()), IssueSeverity::Warning));
    else
      asset.issues.push_back(measured("unreadable", full.error().display(), IssueSeverity::Critical));
    return;
  }
  asset.audio = std::move(full->info);
  asset.stats = std::move(full->stats);
  asset.waveform = std::move(full->waveform);
  // When loudness was not measured, as in samples mode, an empty Loudness is stored. The field is
  // thus set for every analysed file, and its presence doesn't prove a measurement.
  asset.loudness = full->loudness.value_or(model::Loudness{});
  asset.features = std::move(full->features);
  asset.audio_hash = std::move(full->audio_hash);
  // Appended, so an extension mismatch found earlier stays in front of what the analysis reports.
  for (auto& issue : full->issues) asset.issues.push_back(std::move(issue));
  // A reference mix gets its genre and mood guessed, when the music model is there.
  if (asset.features && !options.samples_mode && c.group == lexicon::Group::Reference)
    asset.features->style = music_model::style_of_file(asset.abs_path, asset.features->mood_cues);
  // Must follow the move of the features into the asset, since it reads the guess from there and
  // may replace the label set from the name.
  asset.label = label_for(asset.file_name, asset.features, options.terms);
}

}  // namespace

std::optional<std::string> hash_file(const std::filesystem::path& path) {
  // 32 hex digits keep 128 bits, half of BLAKE3's usual 256-bit digest.
  auto digest = hash::blake3_file(path);
  if (!digest) return std::nullopt;
  return hash::hex_prefix(*digest, 32);
}

model::Asset bare_asset(const Found& found) {
  model::Asset asset;
  // The id hashes the relative path, not the content: editing a file keeps its id, moving or
  // renaming it within the folder changes it.
  asset.id = hash::hex_prefix(hash::blake3(found.rel_path), 16);
  asset.rel_path = found.rel_path;
  asset.abs_path = found.abs_path;
  // Kept in a named variable because `plain` refers into it.
  const std::filesystem::path name = found.abs_path.filename();
  const std::string& plain = name.native();
  if (!plain.empty() && plain != "." && plain != "..") asset.file_name = text::lossy_utf8(plain);
  if (!asset.file_name.empty() && asset.file_name != "..") {
    // Only the last dot counts, and not one in first place: "Take.WAV" gives "wav", ".wav" gives
    // no extension, and "name." gives an empty one, which is present and so can still mismatch the
    // content.
    const auto dot = asset.file_name.rfind('.');
    if (dot != std::string::npos && dot != 0)
      asset.extension = text::to_lower(asset.file_name.substr(dot + 1));
  }
  asset.size_bytes = found.size_bytes;
  asset.modified_unix = found.modified_unix;
  // The tempo and key written in the name; what the audio says lives in the features.
  asset.tempo_bpm = lexicon::parse_tempo(asset.file_name);
  asset.key = lexicon::parse_key(asset.file_name);
  return asset;
}

classify::Classification label_for(std::string_view file_name,
                                   const std::optional<features::SoundFeatures>& features,
                                   const std::vector<lexicon::UserTerm>& lexicon) {
  classify::Classification c = label_from_name(file_name, lexicon);
  if (!features || !features->guess) return c;
  const classify::Classification& a = *features->guess;
  // High confidence in the name can't be overruled by the sound, unless the name's group is
  // Unknown.
  const bool name_unsure =
      c.confidence == music_model::Confidence::Low || c.confidence == music_model::Confidence::Medium;
  // With an Unknown group any guess is taken, even a weak one. Otherwise the guess must name
  // another group at high confidence, against a label that came from the file name and is itself
  // unsure. A medium "Drums" from the name yields to a high "Bass" heard, but not to a medium one.
  const bool audio_wins = c.group == lexicon::Group::Unknown ||
                          (c.source == classify::LabelSource::Filename && a.group != c.group &&
                           a.confidence == music_model::Confidence::High && name_unsure);
  if (!audio_wins) return c;
  // The instrument is left out on purpose: the sound's word is taken for the group only.
  return classify::Classification{a.group, std::nullopt, a.confidence, a.source, a.matched};
}

model::Asset read_asset(const Found& found, const ScanOptions& options, bool hash) {
  // Errors returned as values are turned into issues inside read_into; only exceptions reach the
  // handler, which starts again from a fresh bare asset.
  try {
    model::Asset asset = bare_asset(found);
    read_into(asset, options, hash);
    return asset;
  } catch (...) {
    // A reader that broke on damaged data: keep nothing it gathered.
    model::Asset asset = bare_asset(found);
    asset.issues.push_back(
        measured("unreadable", "Zelv couldn't read this file: it may be damaged. Nothing in it was changed.",
                 IssueSeverity::Critical));
    return asset;
  }
}

std::span<const std::string_view> known_extensions() {
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> out;
    // "wav" and "aac" each stand under two containers, so the 29 and 17 rows give 44 names. The
    // views point at string literals and stay valid as long as the list does.
    auto add = [&](std::string_view e) {
      if (std::ranges::find(out, e) == out.end()) out.push_back(e);
    };
    for (const auto& [container, e] : kReadNames) add(e);
    for (const auto& [e, name] : kNamedUnread) add(e);
    return out;
  }();
  return all;
}

bool is_skipped_dir(std::string_view name) noexcept {
  for (std::string_view s : {".git", ".svn", "__MACOSX", ".Trashes", ".fseventsd", "$RECYCLE.BIN",
                             ".Spotlight-V100", "System Volume Information"})
    if (name == s) return true;
  return false;
}

}  // namespace quor_core::scan
