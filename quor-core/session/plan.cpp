#include "quor-core/session/plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <span>
#include <system_error>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/review/review.hpp"
#include "quor-core/session/midi.hpp"
#include "quor-core/session/parts.hpp"
#include "quor-core/session/template.hpp"

namespace quor_core::build {

namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturate(u128 v) { return v > kU64Max ? kU64Max : static_cast<std::uint64_t>(v); }

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return saturate(u128{a} + b); }

struct DawFacts {
  SessionKind session;
  std::string_view audio_folder;
  std::string_view aaf_for;  // empty: no extra AAF
};

DawFacts facts_of(Daw daw) {
  switch (daw) {
    case Daw::Reaper: return {SessionKind::Rpp, "Audio", ""};
    case Daw::Bitwig: return {SessionKind::DawProject, "Audio", ""};
    case Daw::StudioOne: return {SessionKind::DawProject, "Audio", "Studio One Pro"};
    case Daw::Cubase: return {SessionKind::DawProject, "Audio", "Cubase Pro 13 and older, and Nuendo"};
    case Daw::Logic: return {SessionKind::Fcpxml, "Audio", "Logic Pro"};
    case Daw::ProTools: return {SessionKind::Aaf, "Audio Files", ""};
    case Daw::Ableton: return {SessionKind::Als, "Samples/Imported", ""};
    case Daw::FlStudio: return {SessionKind::StemsFolder, "Audio", ""};
    case Daw::Other: break;
  }
  return {SessionKind::StemsFolder, "Audio",
          "video editors: Premiere Pro, DaVinci Resolve and Media Composer"};
}

std::string_view session_extension(SessionKind kind) {
  switch (kind) {
    case SessionKind::Rpp: return "RPP";
    case SessionKind::DawProject: return "dawproject";
    case SessionKind::Fcpxml: return "fcpxml";
    case SessionKind::Als: return "als";
    case SessionKind::Aaf: return "aaf";
    case SessionKind::StemsFolder: break;
  }
  return "";
}

// DAWs that put MIDI files on tracks with their notes and a video on a video track.
bool places_media(Daw daw) {
  return daw == Daw::Reaper || daw == Daw::Bitwig || daw == Daw::StudioOne || daw == Daw::Cubase;
}

unsigned format_bits(PcmFormat f) { return f == PcmFormat::i16 ? 16 : f == PcmFormat::i24 ? 24 : 32; }
unsigned format_bytes(PcmFormat f) { return format_bits(f) / 8; }
std::string_view format_name(PcmFormat f) {
  return f == PcmFormat::i16 ? "16-bit" : f == PcmFormat::i24 ? "24-bit" : "32-bit float";
}

std::string one_decimal(double v) { return numbers::shortest_text(numbers::round_half_away(v, 1)); }

// A tempo a session can be set to in the DAWs (20 to 999 BPM): one read from a file outside this
// range is damage or a mistake, not the music's tempo.
bool session_can_hold(double bpm) { return bpm >= 20.0 && bpm <= 999.0; }

// Hands out item names: numbered or not, never twice the same name in any case.
class Namer {
 public:
  explicit Namer(bool numbered) : numbered_(numbered) {}
  std::string take(std::size_t n, std::string_view track_name) {
    const std::string s = safe_name(track_name);
    std::string candidate = numbered_ ? fmt::format("{:02} {}", n, s) : s;
    for (std::uint64_t k = 2; taken_.contains(text::to_lower(candidate)); ++k)
      candidate = numbered_ ? fmt::format("{:02} {} {}", n, s, k) : fmt::format("{} {}", s, k);
    taken_.insert(text::to_lower(candidate));
    return candidate;
  }
  void reserve(std::string_view name) { taken_.insert(text::to_lower(name)); }

 private:
  bool numbered_;
  std::unordered_set<std::string> taken_;
};

// The files a template carries keep their names, so that its own clips go on playing what they
// played: a part planned under one of them takes the next free name instead.
void leave_template_files(const std::vector<std::string>& carried, std::string_view audio_folder,
                          Namer& namer, BuildPlan& plan) {
  std::unordered_set<std::string> taken;
  for (std::string name : carried) {
    std::replace(name.begin(), name.end(), '\\', '/');
    name = text::to_lower(name);
    for (const std::string_view folder : {audio_folder, std::string_view("MIDI")}) {
      const std::string head = text::to_lower(folder) + "/";
      const std::size_t dot = name.rfind('.');
      if (name.starts_with(head) && dot != std::string::npos && dot > head.size() &&
          name.find('/', head.size()) == std::string::npos)
        namer.reserve(name.substr(head.size(), dot - head.size()));
    }
    taken.insert(std::move(name));
  }
  for (std::size_t i = 0; i < plan.items.size(); ++i)
    if (PlanItem& item = plan.items[i]; taken.contains(text::to_lower(item.file)))
      item.file = fmt::format("{}/{}.wav", audio_folder, namer.take(i + 1, item.name));
  for (std::size_t j = 0; j < plan.midi.size(); ++j)
    if (PlanMidi& m = plan.midi[j]; taken.contains(text::to_lower(m.file)))
      m.file = fmt::format("MIDI/{}.mid", namer.take(plan.items.size() + j + 1, m.name));
}

std::optional<double> start_of(const model::AudioInfo& audio) {
  if (!audio.time_reference || !audio.sample_rate || *audio.sample_rate == 0) return std::nullopt;
  return static_cast<double>(*audio.time_reference) / *audio.sample_rate;
}

bool has_truncated_issue(const model::Asset& asset) {
  return std::ranges::any_of(asset.issues, [](const model::Issue& i) { return i.code == "truncated"; });
}

// What an item's file changes when it is written, or none when it is copied byte for byte.
struct Conversion {
  std::optional<std::string> changes;
  bool rate = false;
  bool bits = false;
};

Conversion conversion_of(const model::Asset& asset, bool joined, std::uint32_t r, std::uint32_t out_rate,
                         PcmFormat format) {
  const auto& audio = *asset.audio;
  const auto family = audio.sample_format.value_or(model::SampleFormat::Int);
  const auto b = audio.bits_per_sample;
  const unsigned bits = format_bits(format);
  const bool same_family = (family == model::SampleFormat::Int && format != PcmFormat::f32) ||
                           (family == model::SampleFormat::Float && format == PcmFormat::f32);
  const bool bits_match = same_family && b && *b == bits;
  const bool header_ok = !has_truncated_issue(asset);
  Conversion out;
  out.rate = r != out_rate;
  out.bits = !bits_match;
  if (!joined && bits_match && asset.container == model::Container::Wav && !out.rate && header_ok) return out;
  std::vector<std::string> parts;
  if (joined) parts.emplace_back("left + right joined into stereo");
  if (out.rate) parts.push_back(fmt::format("{} → {}", khz(r), khz(out_rate)));
  if (out.bits) {
    std::string from;
    if (family == model::SampleFormat::Compressed) {
      from = audio.codec;
    } else if (family == model::SampleFormat::Float) {
      from = fmt::format("{}-bit float", b.value_or(32));
    } else {
      from = fmt::format("{}-bit", b.value_or(0));
    }
    parts.push_back(fmt::format("{} → {}", from, format_name(format)));
  }
  if (parts.empty()) {
    parts.push_back(header_ok ? fmt::format("{} → WAV", model::container_label(asset.container))
                              : std::string("rewritten with a correct header"));
  }
  out.changes = fmt::format("{}", fmt::join(parts, ", "));
  return out;
}

}  // namespace

AssetIndex index_assets(std::span<const model::Asset> assets) {
  AssetIndex index;
  index.reserve(assets.size());
  for (const auto& a : assets) index[a.id] = &a;
  return index;
}

std::vector<model::Asset> collect_kept_assets(std::span<const model::Asset> assets,
                                              const std::unordered_set<std::string>& set_aside) {
  std::vector<model::Asset> out;
  for (const auto& a : assets)
    if (!set_aside.contains(a.id)) out.push_back(a);
  return out;
}

std::vector<std::string> collect_rel_paths(std::span<const std::string> set_aside, const AssetIndex& index) {
  std::vector<std::string> out;
  for (const auto& id : set_aside)
    if (const auto it = index.find(id); it != index.end()) out.push_back(it->second->rel_path);
  return out;
}

std::vector<std::pair<BuildTrack, const model::Asset*>> collect_audio_tracks(
    std::span<const BuildTrack> tracks, const AssetIndex& index) {
  std::vector<std::pair<BuildTrack, const model::Asset*>> out;
  for (const auto& track : tracks) {
    const auto it = index.find(track.asset_id);
    if (it == index.end()) continue;
    const model::Asset& a = *it->second;
    if (a.kind == model::AssetKind::Audio && a.audio) out.emplace_back(track, &a);
  }
  return out;
}

namespace {

// Where a request can't be planned at all: no tracks, a destination that isn't a folder, a rate of
// 0 (which would make every length a division by zero).
std::optional<QuorError> refusal(const BuildRequest& request) {
  if (request.tracks.empty()) return QuorError::message(std::string(kNoTracks));
  std::error_code ec;
  const auto status = std::filesystem::status(request.destination, ec);
  if (ec || !std::filesystem::is_directory(status)) return QuorError::not_a_folder(request.destination);
  if (request.profile.sample_rate == 0u) return QuorError::message(std::string(kNoRate));
  if (const auto rate = request.profile.sample_rate;
      rate && std::ranges::find(kSessionRates, *rate) == kSessionRates.end())
    return QuorError::message(fmt::format(fmt::runtime(kOtherRate), *rate));
  return std::nullopt;
}

// The request's tracks by class: audio, MIDI, and how many are neither (unreadable).
struct TrackClasses {
  std::vector<std::pair<BuildTrack, const model::Asset*>> audio;
  std::vector<std::pair<const BuildTrack*, const model::Asset*>> midi;
  std::size_t unreadable = 0;
};

TrackClasses classify_tracks(const BuildRequest& request, const AssetIndex& index) {
  TrackClasses classes;
  classes.audio = collect_audio_tracks(request.tracks, index);
  for (const auto& track : request.tracks) {
    const auto it = index.find(track.asset_id);
    if (it != index.end() && it->second->kind == model::AssetKind::Midi)
      classes.midi.emplace_back(&track, it->second);
  }
  classes.unreadable = request.tracks.size() - classes.audio.size() - classes.midi.size();
  return classes;
}

// The earliest time stamp, and whether the stems are staggered: only a spread below one day is
// taken as stems recorded together.
struct StartTimes {
  std::optional<double> earliest;
  bool staggered = false;
};

StartTimes start_times(const TrackClasses& tracks) {
  StartTimes out;
  std::optional<double> latest;
  std::size_t starts = 0;
  for (const auto& [track, asset] : tracks.audio) {
    if (const auto s = start_of(*asset->audio)) {
      ++starts;
      out.earliest = std::min(out.earliest.value_or(*s), *s);
      latest = std::max(latest.value_or(*s), *s);
    }
  }
  out.staggered = starts >= 2 && *latest > *out.earliest && *latest - *out.earliest < 86400.0;
  return out;
}

// The mono partner a track is joined with into stereo: one of the same rate, both mono.
const model::Asset* partner_of(const BuildTrack& track, const model::AudioInfo& audio,
                               const AssetIndex& index) {
  if (!track.pair_with) return nullptr;
  const auto it = index.find(*track.pair_with);
  if (it == index.end() || !it->second->audio) return nullptr;
  const auto& p = *it->second->audio;
  if (p.sample_rate == audio.sample_rate && p.channels == 1 && audio.channels == 1) return it->second;
  return nullptr;
}

// The frames a source holds: for compressed audio what decoding read, else the header's count.
std::uint64_t source_frames(const model::Asset& asset, bool compressed) {
  const auto& audio = *asset.audio;
  if (compressed)
    return asset.stats && asset.stats->frames_read > 0 ? asset.stats->frames_read : audio.frames.value_or(0);
  if (audio.frames) return *audio.frames;
  if (asset.stats) return asset.stats->frames_read;
  return 0;
}

// What planning the audio items counted, for the notes.
struct AudioCounts {
  std::size_t without_audio = 0;
  std::size_t rate_conversions = 0;
  std::size_t bit_conversions = 0;
  std::vector<std::string> pairs_apart;  // a sentence for each pair that can't be joined
};

// A pair that can't be joined: the partner that goes in as a track of its own (none when it has
// no audio or is a track already), and the sentence saying why.
struct Apart {
  const model::Asset* partner = nullptr;
  std::string note;
};

std::optional<Apart> apart_of(const BuildTrack& track, const model::Asset& asset, const AssetIndex& index,
                              const std::unordered_set<std::string>& listed) {
  if (!track.pair_with || partner_of(track, *asset.audio, index) != nullptr) return std::nullopt;
  const auto it = index.find(*track.pair_with);
  if (it == index.end() || it->second == &asset) return std::nullopt;
  const model::Asset& p = *it->second;
  if (p.kind != model::AssetKind::Audio || !p.audio)
    return Apart{nullptr,
                 fmt::format("{} can't be joined with {}, which can't be read as audio, so it goes in "
                             "alone.",
                             asset.rel_path, p.rel_path)};
  std::string why;
  if (asset.audio->channels != 1 || p.audio->channels != 1) {
    const auto& wide = asset.audio->channels != 1 ? asset : p;
    why = fmt::format("{} isn't mono", wide.rel_path);
  } else {
    why = fmt::format("{} is at {} and {} at {}", asset.rel_path, khz(asset.audio->sample_rate.value_or(0)),
                      p.rel_path, khz(p.audio->sample_rate.value_or(0)));
  }
  return Apart{
      listed.contains(p.id) ? nullptr : &p,
      fmt::format("{} and {} can't be joined into one stereo track ({}), so they go in as two tracks.",
                  asset.rel_path, p.rel_path, why)};
}

// What every audio item is planned with.
struct ItemContext {
  const AssetIndex& index;
  const DawFacts& daw;
  const StartTimes& starts;
  Namer& namer;
};

// One item for a track with audio: its file in the DAW's audio folder, copied or converted,
// placed by its time stamp when the stems are staggered.
void plan_item(const BuildTrack& track, const model::Asset& asset, const model::Asset* partner,
               ItemContext& ctx, AudioCounts& counts, BuildPlan& plan) {
  const auto& audio = *asset.audio;
  std::uint32_t r = audio.sample_rate.value_or(plan.sample_rate);
  if (r == 0) r = 1;
  const bool compressed = audio.sample_format == model::SampleFormat::Compressed;
  const bool joined = partner != nullptr;
  std::uint64_t frames = source_frames(asset, compressed);
  if (frames == 0 && !compressed) {
    ++counts.without_audio;
    return;
  }
  if (joined && partner->audio->frames) frames = std::max(frames, *partner->audio->frames);

  PlanItem item;
  item.asset_id = asset.id;
  item.name = track.name;
  item.group = track.group;
  item.source_rel = asset.rel_path;
  item.source = asset.abs_path;
  item.container = asset.container;
  if (joined) {
    item.pair_source = partner->abs_path;
    item.pair_container = partner->container;
  }
  item.joined = joined;
  item.channels = joined ? 2 : audio.channels ? std::max<std::uint16_t>(*audio.channels, 1) : 2;
  item.source_rate = r;
  item.frames = numbers::rescale(frames, r, plan.sample_rate);
  const std::string name = ctx.namer.take(plan.items.size() + 1, track.name);
  item.file = fmt::format("{}/{}.wav", ctx.daw.audio_folder, name);
  const Conversion conv = conversion_of(asset, joined, r, plan.sample_rate, plan.format);
  if (conv.changes) {
    item.action = PlanConvert{*conv.changes};
    counts.rate_conversions += conv.rate ? 1 : 0;
    counts.bit_conversions += conv.bits ? 1 : 0;
  } else {
    item.action = PlanCopy{};
  }
  if (const auto s = start_of(audio); ctx.starts.staggered && s)
    item.position_secs = *s - *ctx.starts.earliest;
  if (audio.time_reference)
    item.time_reference = numbers::rescale(*audio.time_reference, r, plan.sample_rate);
  item.length_secs = static_cast<double>(item.frames) / plan.sample_rate;
  item.bytes = saturate(u128{item.channels} * format_bytes(plan.format) * item.frames + 1024);
  plan.items.push_back(std::move(item));
}

// One item per audio track with audio, a joined pair as one stereo item. The halves of a pair that
// can't be joined go in as two tracks, with a note.
AudioCounts plan_audio_items(const TrackClasses& tracks, ItemContext ctx, BuildPlan& plan) {
  AudioCounts counts;
  std::unordered_set<std::string> listed;
  for (const auto& [track, asset] : tracks.audio) listed.insert(asset->id);
  for (const auto& [track, asset] : tracks.audio) {
    auto apart = apart_of(track, *asset, ctx.index, listed);
    if (!apart) {
      plan_item(track, *asset, partner_of(track, *asset->audio, ctx.index), ctx, counts, plan);
      continue;
    }
    counts.pairs_apart.push_back(std::move(apart->note));
    if (apart->partner == nullptr) {
      plan_item(track, *asset, nullptr, ctx, counts, plan);
      continue;
    }
    BuildTrack side = track;
    side.name = fmt::format("{} L", track.name);
    plan_item(side, *asset, nullptr, ctx, counts, plan);
    side.asset_id = apart->partner->id;
    side.name = fmt::format("{} R", track.name);
    const std::size_t before = plan.items.size();
    plan_item(side, *apart->partner, nullptr, ctx, counts, plan);
    if (plan.items.size() == before)  // the right file holds no audio: it is left out, and said so
      counts.pairs_apart.back() =
          fmt::format("{} can't be joined with {}, which has no audio, so it goes in alone.", asset->rel_path,
                      apart->partner->rel_path);
  }
  return counts;
}

// "Song.mid (128, 64, 200, 72 BPM)": a MIDI file's tempos in time order.
std::string tempo_map_entry(const PlanMidi& m) {
  std::vector<std::string> tempos{one_decimal(m.tempo_bpm.value_or(0))};
  for (const auto& c : m.tempo_changes) tempos.push_back(one_decimal(c.bpm));
  return fmt::format("{} ({} BPM)", m.source_rel, text::join(tempos, ", "));
}

// One MIDI item per MIDI track that reads as MIDI, with its notes; those that don't, named with
// why, for a note.
std::vector<std::string> plan_midi(const TrackClasses& tracks, Namer& namer, BuildPlan& plan) {
  std::vector<std::string> left_out;
  for (const auto& [track, asset] : tracks.midi) {
    auto bytes = files::read_whole(asset->abs_path, files::kForeignFileCap);
    if (!bytes) {
      const auto& e = bytes.error();
      const std::string why = e.kind() == error::ErrorKind::Io ? error::plain_io(e.io_source()) : e.display();
      left_out.push_back(fmt::format("{} ({})", asset->rel_path, why));
      continue;
    }
    auto parsed = midi::parse(*bytes);
    if (!parsed) {
      left_out.push_back(fmt::format("{} ({})", asset->rel_path, parsed.error().display()));
      continue;
    }
    PlanMidi m;
    m.asset_id = asset->id;
    m.name = track->name;
    m.group = track->group;
    m.source_rel = asset->rel_path;
    m.source = asset->abs_path;
    m.file = fmt::format("MIDI/{}.mid", namer.take(plan.items.size() + plan.midi.size() + 1, track->name));
    m.bytes = asset->size_bytes;
    m.note_count = parsed->notes.size();
    m.length_beats = parsed->length_beats;
    m.tempo_bpm = parsed->tempo_bpm;
    m.notes = std::move(parsed->notes);
    m.tempo_changes = std::move(parsed->tempo_changes);
    plan.midi.push_back(std::move(m));
  }
  return left_out;
}

// The session carries the tempo changes of the first MIDI file that starts at the session tempo,
// when its format keeps a tempo map (a template keeps its own) and every change is a tempo the
// session can hold. Gives that file's index.
std::optional<std::size_t> carry_tempo_map(const BuildRequest& request, BuildPlan& plan) {
  const bool keeps_map = plan.session == SessionKind::Rpp || plan.session == SessionKind::DawProject ||
                         plan.session == SessionKind::Als;
  if (!keeps_map || request.profile.template_path || !plan.tempo) return std::nullopt;
  for (std::size_t i = 0; i < plan.midi.size(); ++i) {
    const auto& m = plan.midi[i];
    const bool holdable =
        std::ranges::all_of(m.tempo_changes, [](const auto& c) { return session_can_hold(c.bpm); });
    if (m.tempo_bpm && !m.tempo_changes.empty() && static_cast<float>(*m.tempo_bpm) == *plan.tempo &&
        holdable) {
      plan.tempo_changes = m.tempo_changes;
      return i;
    }
  }
  return std::nullopt;
}

// The picture asked for, copied into the Video folder under a safe name.
std::optional<PlanVideo> plan_video(const BuildRequest& request, const AssetIndex& index) {
  if (!request.video) return std::nullopt;
  const auto it = index.find(*request.video);
  if (it == index.end() || it->second->kind != model::AssetKind::Video) return std::nullopt;
  const model::Asset& a = *it->second;
  const auto dot = a.file_name.rfind('.');
  const std::string stem = dot == std::string::npos ? a.file_name : a.file_name.substr(0, dot);
  PlanVideo v;
  v.asset_id = a.id;
  v.source_rel = a.rel_path;
  v.source = a.abs_path;
  v.file = fmt::format("Video/{}.{}", safe_name(stem), safe_name(a.extension.value_or("mov")));
  v.bytes = a.size_bytes;
  if (a.video) {
    v.duration_secs = a.video->duration_secs;
    v.has_audio = a.video->has_audio;
  }
  return v;
}

// The review's findings on planned files and each track's own issues. Whether any is critical is
// told in a note.
void collect_findings(const review::Review& rev, const TrackClasses& tracks, BuildPlan& plan) {
  std::unordered_set<std::string> planned_ids;
  for (const auto& item : plan.items) planned_ids.insert(item.asset_id);
  for (const auto& f : rev.findings)
    if (planned_ids.contains(f.asset_id)) plan.findings.push_back(f);
  for (const auto& [track, asset] : tracks.audio)
    for (const auto& issue : asset->issues)
      plan.findings.push_back({.asset_id = asset->id,
                               .code = issue.code,
                               .message = issue.message,
                               .area = review::Area::Check,
                               .measured = issue.measured,
                               .severity = issue.severity});
  std::unordered_set<std::string> critical;
  for (const auto& f : plan.findings)
    if (f.severity == model::IssueSeverity::Critical) critical.insert(f.asset_id);
  if (!critical.empty())
    plan.notes.push_back(fmt::format("{} still {} a serious problem (see Check). You can build anyway.",
                                     text::count(critical.size(), "file", "files"),
                                     text::by_count(critical.size(), "has", "have")));
}

// The session tempo: the one asked for when plausible, else the review's, else the first MIDI
// file's.
void choose_tempo(const BuildRequest& request, const review::Review& rev, BuildPlan& plan) {
  if (request.tempo && session_can_hold(*request.tempo)) {
    plan.tempo = request.tempo;
  } else if (rev.session.tempo) {
    plan.tempo = rev.session.tempo->value;
    plan.tempo_confidence = rev.session.tempo->confidence;
  } else {
    for (const auto& m : plan.midi) {
      if (m.tempo_bpm && session_can_hold(*m.tempo_bpm)) {
        plan.tempo = static_cast<float>(*m.tempo_bpm);
        plan.tempo_confidence = music_model::Confidence::High;  // written in the file, not heard
        break;
      }
    }
  }
  plan.tempo_confirmed = request.tempo && plan.tempo && *request.tempo == *plan.tempo;
}

// Notes on the audio: conversions, time stamps, files left out.
void add_audio_notes(const AudioCounts& counts, bool staggered, std::size_t unreadable, BuildPlan& plan) {
  auto& notes = plan.notes;
  if (counts.rate_conversions > 0)
    notes.push_back(fmt::format(
        "{} will be converted to {}. Zelv uses a high-quality converter; the originals are untouched.",
        text::count(counts.rate_conversions, "file", "files"), khz(plan.sample_rate)));
  if (counts.bit_conversions > 0)
    notes.push_back(fmt::format("{} will be written as {} WAV.",
                                text::count(counts.bit_conversions, "file", "files"),
                                format_name(plan.format)));
  if (staggered) {
    notes.emplace_back(
        plan.daw == Daw::FlStudio
            ? "These stems start at different times, and FL Studio puts every dragged file at bar 1. "
              "Send stems makes files that all start at bar 1, which line up in FL."
            : "Clips are placed by their time stamps, so they line up as recorded.");
  }
  if (counts.without_audio > 0)
    notes.push_back(fmt::format("{} {} no audio and will be left out.",
                                text::count(counts.without_audio, "file", "files"),
                                text::by_count(counts.without_audio, "has", "have")));
  if (unreadable > 0)
    notes.push_back(
        fmt::format("{} can't be read and will be left out.", text::count(unreadable, "file", "files")));
  notes.insert(notes.end(), counts.pairs_apart.begin(), counts.pairs_apart.end());
}

// Notes on the MIDI files (where they go, any at another tempo, any left out) and the picture.
void add_media_notes(std::span<const std::string> left_out_midi, std::optional<std::size_t> carried,
                     BuildPlan& plan) {
  auto& notes = plan.notes;
  if (!plan.midi.empty()) {
    notes.push_back(
        fmt::format("{} {} in the MIDI folder{}. MIDI holds the notes, not the sound: choose an instrument "
                    "for each track.",
                    text::count(plan.midi.size(), "MIDI file", "MIDI files"),
                    text::by_count(plan.midi.size(), "goes", "go"),
                    places_media(plan.daw) ? " and on MIDI tracks with their notes" : ""));
    if (plan.tempo) {
      std::vector<std::string> off;
      for (const auto& m : plan.midi)
        if (m.tempo_bpm && std::abs(*m.tempo_bpm - static_cast<double>(*plan.tempo)) > 0.5)
          off.push_back(fmt::format("{} ({} BPM)", m.source_rel, one_decimal(*m.tempo_bpm)));
      if (!off.empty())
        notes.push_back(
            fmt::format("Written at a different tempo from the session ({} BPM): {}. The notes play at the "
                        "session tempo.",
                        one_decimal(static_cast<double>(*plan.tempo)), fmt::join(off, ", ")));
    }
  }
  std::vector<std::string> not_carried;
  for (std::size_t i = 0; i < plan.midi.size(); ++i)
    if (i != carried && plan.midi[i].tempo_bpm && !plan.midi[i].tempo_changes.empty())
      not_carried.push_back(tempo_map_entry(plan.midi[i]));
  if (!not_carried.empty())
    notes.push_back(
        fmt::format("The session keeps one tempo, so these tempo changes aren't carried over: {}. "
                    "Set them again in the DAW if the music needs them.",
                    fmt::join(not_carried, ", ")));
  if (!left_out_midi.empty())
    notes.push_back(fmt::format("Left out, can't be read as MIDI: {}.", fmt::join(left_out_midi, ", ")));
  if (plan.video)
    notes.push_back(fmt::format("The picture, {}, is copied into the Video folder unchanged{}.",
                                plan.video->source_rel,
                                places_media(plan.daw) ? " and placed on a video track" : ""));
}

// Whether the destination has room for the plan (with a margin); when it hasn't, the first note
// says so.
void check_space(const BuildRequest& request, BuildPlan& plan) {
  const auto free = free_space(request.destination);
  if (!free) return;
  const std::uint64_t need = space_needed(plan);
  if (*free < need) {
    plan.space_short = true;
    plan.notes.insert(plan.notes.begin(),
                      fmt::format("Not enough space: this needs about {}, and the drive has {} free. Choose "
                                  "another place to save, or free some space.",
                                  human_bytes(need), human_bytes(*free)));
  }
}

// The imported mix: every item takes the mix track that plays its file. A mix that plays none of
// the planned files is dropped; one that plays some gives the session its tempo when it has none
// yet, names its source and says how much of it comes along.
void apply_mix(FolderMix mix, BuildPlan& plan) {
  std::size_t matched = 0;
  for (auto& item : plan.items) {
    if (const mix::TrackMix* track = mix.mix.track_for_file(item.source_rel)) {
      item.mix = *track;
      ++matched;
    }
  }
  if (matched == 0) return;
  // Read from someone's project file: only a tempo a session can have is taken.
  if (!plan.tempo && mix.mix.tempo && session_can_hold(*mix.mix.tempo)) plan.tempo = mix.mix.tempo;
  plan.mix_source = mix.mix.source.empty() ? std::string("the imported session") : mix.mix.source;
  plan.notes.push_back(
      fmt::format("The mix from {} comes along for {} of {} tracks: levels, pan, mutes and "
                  "buses{}. Mix notes list every setting.",
                  *plan.mix_source, matched, plan.items.size(),
                  plan.session == SessionKind::DawProject ? ", plugins with their settings, and sends" : ""));
  plan.mix = std::move(mix);
}

}  // namespace

Result<BuildPlan> plan_with(const BuildRequest& request, std::span<const model::Asset> assets,
                            std::optional<FolderMix> mix, const std::optional<review::SongStructure>& song) {
  if (auto refused = refusal(request)) return std::unexpected(std::move(*refused));

  const AssetIndex index = index_assets(assets);
  const std::unordered_set<std::string> set_aside(request.set_aside.begin(), request.set_aside.end());
  // The same review the Check step shows, so that both name one tempo and key.
  const review::Review rev = review::review(review::in_review_order(collect_kept_assets(assets, set_aside)),
                                            review::standard_detectors(), song);

  BuildPlan plan;
  const std::string clean = safe_name(request.project_name);
  std::tie(plan.folder_name, plan.out_dir) =
      unique_folder(request.destination, fmt::format("{} (Zelv Audio)", clean));
  plan.sample_rate = request.profile.sample_rate.value_or(rev.session.sample_rate.value_or(48000));
  if (plan.sample_rate == 0) plan.sample_rate = 48000;  // a review never finds a rate of 0; be safe
  plan.format = request.profile.format;
  plan.daw = request.profile.daw;
  const DawFacts daw = facts_of(plan.daw);
  plan.session = daw.session;

  const auto tracks = classify_tracks(request, index);
  const auto starts = start_times(tracks);
  Namer namer(request.profile.number_files);
  const auto counts = plan_audio_items(tracks, {index, daw, starts, namer}, plan);
  const auto midi_found = plan_midi(tracks, namer, plan);
  for (const auto& item : plan.items)
    (std::holds_alternative<PlanCopy>(item.action) ? plan.copies : plan.conversions)++;
  plan.video = plan_video(request, index);

  for (const auto& item : plan.items) plan.total_bytes = add_sat(plan.total_bytes, item.bytes);
  for (const auto& m : plan.midi) plan.total_bytes = add_sat(plan.total_bytes, m.bytes);
  if (plan.video) plan.total_bytes = add_sat(plan.total_bytes, plan.video->bytes);

  plan.set_aside = collect_rel_paths(request.set_aside, index);
  const bool aaf = !daw.aaf_for.empty() && (plan.daw != Daw::Other || request.profile.aaf);
  if (aaf) plan.aaf_file = fmt::format("{}.aaf", clean);
  if (plan.session != SessionKind::StemsFolder)
    plan.session_file = fmt::format("{}.{}", clean, session_extension(plan.session));

  // What the plan tells the user, in a fixed order.
  add_audio_notes(counts, starts.staggered, tracks.unreadable, plan);
  collect_findings(rev, tracks, plan);
  choose_tempo(request, rev, plan);
  add_media_notes(midi_found, carry_tempo_map(request, plan), plan);
  check_space(request, plan);
  if (plan.aaf_file)
    plan.notes.push_back(
        fmt::format("An AAF of the session comes too ({}.aaf), made for {}.", clean, daw.aaf_for));

  if (request.key) {
    plan.key = request.key;
    plan.key_confirmed = true;
  } else if (rev.session.key) {
    plan.key = rev.session.key->value;
    plan.key_confidence = rev.session.key->confidence;
  }
  plan.genre = confirmed_text(request.genre);
  plan.mood = confirmed_text(request.mood);
  plan.style = request.style.tidied();
  if (request.profile.template_path) {
    const auto groups = templates::distinct_groups(plan.items);
    templates::TemplatePlaces places;
    QUOR_TRY(auto info, templates::inspect_styled(plan.daw, *request.profile.template_path, groups,
                                                  request.style, &plan, &places));
    leave_template_files(places.files, daw.audio_folder, namer, plan);
    plan.notes.push_back(
        templates::describe(info, plan.daw, {plan.items, plan.tempo, plan.sample_rate}, places));
    plan.template_info = std::move(info);
  }
  if (request.branding && !request.branding->is_empty()) plan.branding = request.branding;

  if (mix) apply_mix(std::move(*mix), plan);
  return plan;
}

std::uint64_t space_needed(const BuildPlan& plan) {
  std::uint64_t bytes = plan.total_bytes;
  // The DAWproject container is written after the audio, with a copy of each file inside it.
  if (plan.session == SessionKind::DawProject)
    for (const auto& item : plan.items) bytes = add_sat(bytes, item.bytes);
  return add_sat(add_sat(bytes, bytes / 50), 67'108'864);
}

Result<std::string> plan_json(const BuildPlan& plan) {
  auto text = json::write(plan);
  if (!text) return std::unexpected(QuorError::internal(text.error().message));
  return std::move(*text);
}

}  // namespace quor_core::build
