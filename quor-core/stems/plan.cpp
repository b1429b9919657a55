/*
 * Turns a request for stems into a StemsPlan: file names, lengths, sums, a size estimate and notes
 * for the user. plan() refuses oversized requests, has the session build plan the same tracks,
 * then passes one StemsPlan through helpers that each fill a part of it. A track is known by its
 * index in session.items, and the same index is used in stems, part_files, lead_frames,
 * had_time_stamp and kind_of, so the items must not be reordered or removed between steps. Later
 * steps read what earlier ones wrote, which fixes their order.
 */
#include "quor-core/stems/plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "fmt/format.h"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/stems/names.hpp"
#include "quor-core/stems/stem_mix.hpp"

namespace quor_core::stems {

// Fields without a key here stay out of the JSON, among them lead_frames, length_frames,
// part_files, mix_track, kept_references, sheet_notes and session_build. A plan read back from
// that text would therefore lack what plan() put in them.
const json::Table& json_table(const StemsPlan*) {
  // clang-format off
  static const json::Record<StemsPlan> t = json::record<StemsPlan>("StemsPlan")
      .field<&StemsPlan::folder_name>("folderName")
      .field<&StemsPlan::out_dir>("outDir")
      .field<&StemsPlan::sample_rate>("sampleRate")
      .field<&StemsPlan::format>("format")
      .field<&StemsPlan::tempo>("tempo")
      .field<&StemsPlan::tempo_source>("tempoSource")
      .field<&StemsPlan::key>("key")
      .field<&StemsPlan::key_source>("keySource")
      .field<&StemsPlan::genre>("genre")
      .field<&StemsPlan::mood>("mood")
      .field<&StemsPlan::length_secs>("lengthSecs")
      .field<&StemsPlan::stems>("stems")
      .field<&StemsPlan::total_bytes>("totalBytes")
      .field<&StemsPlan::space_short>("spaceShort")
      .field<&StemsPlan::zip>("zip")
      .field<&StemsPlan::notes>("notes")
      .field<&StemsPlan::mode>("mode")
      .field<&StemsPlan::grouped>("grouped")
      .field<&StemsPlan::alternates>("alternates")
      .field<&StemsPlan::null_against>("nullAgainst")
      .field<&StemsPlan::picture>("picture")
      .field<&StemsPlan::spec_file>("specFile")
      .field<&StemsPlan::preset>("preset")
      .field<&StemsPlan::tags>("tags");
  // clang-format on
  return t;
}

namespace {

using stem_mix::StemKind;
constexpr std::string_view kConfirmed = "you confirmed it";
constexpr std::string_view kFromFiles = "from the files";
// This is 64 MiB.
constexpr std::uint64_t kSpaceMargin = 67'108'864;  // room kept free beyond the estimate

// `secs` x `rate` rounded half away from zero, at least 0, at most the largest frame count.
std::uint64_t frames_of(double secs, std::uint32_t rate) {
  // 2.5 seconds at 48000 gives 120000 frames.
  const double frames = numbers::round_half_away(secs * static_cast<double>(rate));
  // Written as a negated test so that NaN, which fails every comparison, also gives 0.
  if (!(frames > 0)) return 0;
  // The literal rounds up to 2 to the power 64 as a double, the first value that no longer fits.
  // Converting it to the integer type would be undefined, hence the "at least" test.
  if (frames >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

// Subtracting from the maximum keeps the test itself from wrapping. A sum that doesn't fit stays
// at the maximum, so a huge estimate reads as too big and not as a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The test for zero comes first because a is the divisor.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t bytes_per_sample(build::PcmFormat format) {
  switch (format) {
    case build::PcmFormat::i16: return 2;
    case build::PcmFormat::i24: return 3;
    case build::PcmFormat::f32: return 4;
  }
  // Reached only by a value outside the three formats; it counts the widest sample, so the
  // estimate errs on the high side.
  return 4;
}

// A track without a kind matches no list. That is how the mix track and the comparison tracks stay
// out of the stems and alternates.
bool contains(const std::vector<StemKind>& kinds, std::optional<StemKind> kind) {
  return kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end();
}

// Gives the message for the first limit exceeded, or nothing when the request may go on. A count
// equal to its limit passes. The naming pattern is measured in bytes, so a letter outside ASCII
// counts more than once in UTF-8.
std::optional<std::string> refuse_oversized(const StemsRequest& request) {
  if (request.tracks.size() > kMaxStemTracks)
    return fmt::format("That's {} tracks; stems can be sent for up to {} at a time.", request.tracks.size(),
                       kMaxStemTracks);
  if (request.layout.size() > kMaxLayoutStems)
    return fmt::format("The layout has {} stems; up to {} can be made.", request.layout.size(),
                       kMaxLayoutStems);
  if (request.alternates.size() > kMaxAlternates)
    return fmt::format("That's {} alternate mixes; up to {} can be made.", request.alternates.size(),
                       kMaxAlternates);
  if (request.alt_naming.size() > kMaxAltNamingBytes)
    return fmt::format("The naming pattern of the alternate mixes is too long (at most {} characters).",
                       kMaxAltNamingBytes);
  return std::nullopt;
}

// The session build's request for the same tracks: it plans their rates, conversions, time
// stamps, tempo and key.
build::BuildRequest session_request(const StemsRequest& request) {
  // Numbering is off because place_stems replaces the file of each item afterwards and puts the
  // stem number in the delivery name itself.
  return build::BuildRequest{.project_name = request.project_name,
                             .destination = request.destination,
                             .profile = build::BuildProfile{.daw = build::Daw::Other,
                                                            .sample_rate = request.sample_rate,
                                                            .format = request.format,
                                                            .number_files = false,
                                                            .aaf = false,
                                                            .template_path = std::nullopt},
                             .tracks = request.tracks,
                             .set_aside = request.set_aside,
                             .video = std::nullopt,
                             .tempo = request.tempo,
                             .key = request.key,
                             .genre = request.genre,
                             .mood = request.mood,
                             .style = {},
                             .branding = std::nullopt};
}

// Tempo and key, the confirmed ones before those found in the audio. What goes into every file
// name and the info sheet must be right: one found in the files is taken only when they are
// sure of it, else it waits for the user to confirm it.
void take_tempo_and_key(const StemsRequest& request, const build::BuildPlan& session, StemsPlan& out) {
  // A missing confidence compares unequal to High and so counts as not sure.
  const auto sure = [](const std::optional<music_model::Confidence>& c) {
    return c == music_model::Confidence::High;
  };
  // When neither branch applies, tempo and source both stay unset; the names then leave the tempo
  // out and add_notes asks for it. The key below follows the same rule.
  if (request.tempo) {
    out.tempo = request.tempo;
    out.tempo_source = std::string(kConfirmed);
  } else if (session.tempo && (session.tempo_confirmed || sure(session.tempo_confidence))) {
    out.tempo = session.tempo;
    out.tempo_source = std::string(kFromFiles);
  }
  if (request.key) {
    out.key = request.key;
    out.key_source = std::string(kConfirmed);
  } else if (session.key && (session.key_confirmed || sure(session.key_confidence))) {
    out.key = session.key;
    out.key_source = std::string(kFromFiles);
  }
}

// One stem per track, each placed in time from bar 1; the session's items then write their parts.
void place_stems(build::BuildPlan& session, bool grouped_mode, StemsPlan& out) {
  const auto rate = session.sample_rate;
  auto& items = session.items;
  // One width for the whole delivery keeps the files in order when sorted by name: 99 tracks start
  // at "01", 100 tracks at "001".
  const unsigned digits = items.size() < 100 ? 2 : 3;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& item = items[i];
    const auto lead = frames_of(item.position_secs, rate);
    out.lead_frames.push_back(lead);
    // The common length is that of the track that ends last. A track of 480000 frames placed at
    // 120000 needs 600000, even if a longer one that starts at 0 has only 500000.
    out.length_frames = std::max(out.length_frames, saturating_add(item.frames, lead));
    const auto file = stem_name(i + 1, digits, item.name, out.tempo, out.key) + ".wav";
    const auto* convert = std::get_if<build::PlanConvert>(&item.action);
    // The lead in seconds is worked out from the rounded frames, so it states the silence in whole
    // samples and not the raw position.
    out.stems.push_back(StemItem{.asset_id = item.asset_id,
                                 .name = item.name,
                                 .source_rel = item.source_rel,
                                 .file = file,
                                 .lead_secs = static_cast<double>(lead) / static_cast<double>(rate),
                                 .changes = convert ? std::optional(convert->changes) : std::nullopt,
                                 .goes_into = std::nullopt});
    // In grouped mode the single tracks are material for the sums and go to a work folder under a
    // number. Otherwise this file is the delivered stem itself.
    out.part_files.push_back(grouped_mode ? fmt::format(".zelv/tracks/{:03}.wav", i + 1) : file);
    // This has to be read before the reset on the next line, which clears the stamp.
    out.had_time_stamp.push_back(item.time_reference.has_value());
    // The position now lies in the silence before the audio, and the stem starts at bar 1. A stamp
    // left in place would state the later start a second time.
    item.time_reference.reset();
    // A numbered work file can't clash with another of the same track name, and stays apart from
    // the delivered file.
    item.file = fmt::format(".zelv/parts/{:03}.wav", i + 1);
  }
}

// The picture, kept when it says anything; a picture length may make every stem longer. Whether it
// did set the length.
bool take_picture(const StemsRequest& request, std::uint32_t rate, StemsPlan& out) {
  if (!request.picture) return false;
  const auto& p = *request.picture;
  // A zero, negative or NaN length counts as no length.
  const bool has_length = p.length_secs && *p.length_secs > 0;
  if (has_length || !text::trim_white_space(p.start_timecode).empty() ||
      !text::trim_white_space(p.frame_rate).empty())
    out.picture = p;
  if (!out.picture || !has_length) return false;
  // The picture can lengthen the stems but not cut them: 200 seconds of music with a 180 second
  // picture stay at 200. The result is true in that case too, which is why the note speaks of "at
  // least".
  out.length_frames = std::max(out.length_frames, frames_of(*p.length_secs, rate));
  return true;
}

// How the tracks of a grouped delivery are summed: which are only compared with an alternate mix,
// and the stem group of each of the others.
struct Grouping {
  std::set<std::size_t> compared;
  std::vector<std::optional<StemKind>> kind_of;
  std::vector<std::string> notes;
};

// The mix the stems are checked against: the one asked for, else the only reference track that no
// alternate mix is compared with.
void choose_mix_track(const StemsRequest& request, const std::vector<build::PlanItem>& items,
                      const Grouping& grouping, StemsPlan& out) {
  if (request.null_against) {
    // The loop stops at the first match. An id that fits no track leaves mix_track unset, with no
    // fallback to a reference track.
    for (std::size_t i = 0; i < items.size() && !out.mix_track; ++i)
      if (items[i].asset_id == *request.null_against) out.mix_track = i;
  } else {
    std::vector<std::size_t> references;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].group == lexicon::Group::Reference && !grouping.compared.contains(i))
        references.push_back(i);
    // With two or more candidates none is picked, since nothing tells which of them is the mix;
    // the user then gets the note that asks for one.
    if (references.size() == 1) out.mix_track = references.front();
  }
  if (out.mix_track) out.null_against = items[*out.mix_track].name;
}

// The order matters: the comparison tracks are collected first because choose_mix_track must pass
// over them, and the mix track must be known before kinds are given out, because it gets none.
Grouping group_tracks(const StemsRequest& request, const std::vector<build::PlanItem>& items,
                      StemsPlan& out) {
  Grouping grouping;
  for (const auto& alt : request.alternates) {
    if (!alt.compare_with) continue;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].asset_id == *alt.compare_with) grouping.compared.insert(i);
  }
  choose_mix_track(request, items, grouping, out);
  grouping.kind_of.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // An unset mix_track equals no index, so this skips nothing extra when there is no mix.
    if (out.mix_track == i || grouping.compared.contains(i)) continue;
    // A group chosen by the user wins over the one worked out from the track's group and name.
    const auto chosen = request.group_of.find(items[i].asset_id);
    grouping.kind_of[i] = chosen != request.group_of.end()
                              ? std::optional(chosen->second)
                              : stem_mix::automatic_kind(items[i].group, items[i].name);
  }
  return grouping;
}

// The grouped stems of the layout that have tracks, each summing its groups' tracks; tracks whose
// group is in no stem are named in a note.
void plan_grouped_stems(const StemsRequest& request, const std::vector<build::PlanItem>& items,
                        Grouping& grouping, StemsPlan& out) {
  const auto& kind_of = grouping.kind_of;
  const auto layout = request.layout.empty() ? stem_mix::default_layout() : request.layout;
  // These pointers lead into the local layout, so it must not be changed or go away while they are
  // in use.
  std::vector<const stem_mix::OutStem*> made;
  // Stems without tracks drop out before numbering, so the numbers have no gaps: with tracks only
  // for the first and fourth stem, the files are 01 and 02.
  for (const auto& stem : layout)
    if (std::any_of(kind_of.begin(), kind_of.end(), [&](const auto& k) { return contains(stem.groups, k); }))
      made.push_back(&stem);
  // Leaving here also skips the note about unplaced tracks, which makes no sense when no stems are
  // written.
  if (!request.write_stems) return;
  const unsigned stem_digits = made.size() < 100 ? 2 : 3;
  // This goes by the alternates asked for, so the stems sit in their own folder even if no
  // alternate turns out to have tracks.
  const bool in_folder = !request.alternates.empty();
  for (std::size_t n = 0; n < made.size(); ++n) {
    SumItem sum;
    sum.name = made[n]->name;
    const auto base = stem_name(n + 1, stem_digits, made[n]->name, out.tempo, out.key);
    sum.file = in_folder ? fmt::format("Stems/{}.wav", base) : base + ".wav";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!contains(made[n]->groups, kind_of[i])) continue;
      sum.tracks.push_back(items[i].name);
      sum.members.push_back(i);
      out.stems[i].goes_into = made[n]->name;
    }
    out.grouped.push_back(std::move(sum));
  }
  std::vector<std::string> unplaced;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A track without a kind is the mix, a comparison or one that no kind fits; keep_references
    // says where it goes.
    if (!kind_of[i]) continue;
    const bool in_layout = std::any_of(layout.begin(), layout.end(), [&](const stem_mix::OutStem& s) {
      return contains(s.groups, kind_of[i]);
    });
    if (!in_layout) unplaced.push_back(items[i].name);
  }
  if (!unplaced.empty())
    grouping.notes.push_back(
        fmt::format("Not in any stem (their group isn't in the layout): {}.", text::join(unplaced, ", ")));
}

// The alternate mixes, each summing its groups' tracks (without the lead vocal when asked), named
// by the request's pattern; one with no tracks is left out with a note.
void plan_alternates(const StemsRequest& request, const std::vector<build::PlanItem>& items,
                     const std::optional<std::string>& genre, Grouping& grouping, StemsPlan& out) {
  const auto& kind_of = grouping.kind_of;
  // The leads are collected once, ahead of the loop over the alternates, because the choice of
  // what to leave out depends on whether there is a lead at all.
  std::vector<std::size_t> leads;
  bool any_vocal = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (kind_of[i] != StemKind::Vocals) continue;
    any_vocal = true;
    if (stem_mix::is_lead_vocal(items[i].name)) leads.push_back(i);
  }
  const auto bpm = out.tempo ? std::optional(tempo_text(*out.tempo)) : std::nullopt;
  const auto key = out.key ? std::optional(key_text(*out.key)) : std::nullopt;
  // The views point into bpm, key and genre, so those strings must outlive the calls that use
  // them.
  const auto view = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  // Shared by the alternates, since a pattern need not name the mix: with "{title}" two of them
  // would both be "Blue Hour.wav", and the second becomes "Blue Hour 2.wav".
  std::vector<std::string> alt_files;
  for (const auto& alt : request.alternates) {
    SumItem sum;
    sum.name = alt.name;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!contains(alt.groups, kind_of[i])) continue;
      // With "Lead Vox" and "BV" as vocals, only "Lead Vox" is left out. If no vocal is named as
      // lead, both go, because a lead might be hidden among them.
      const bool lead_left_out = alt.without_lead && kind_of[i] == StemKind::Vocals &&
                                 (leads.empty() || std::find(leads.begin(), leads.end(), i) != leads.end());
      if (lead_left_out) continue;
      sum.tracks.push_back(items[i].name);
      sum.members.push_back(i);
    }
    if (alt.without_lead && leads.empty() && any_vocal)
      grouping.notes.push_back(
          fmt::format("{}: no vocal track is named as the lead, so every vocal is left out. Name the lead "
                      "(\"Lead Vox\") to "
                      "keep backing vocals in.",
                      alt.name));
    // Checked before the file name is made, so a mix that isn't made uses up no name in alt_files.
    if (sum.members.empty()) {
      grouping.notes.push_back(
          fmt::format("{}: none of its groups have tracks, so it isn't made.", alt.name));
      continue;
    }
    const auto base = stem_mix::alt_file_name(request.alt_naming, request.project_name, alt.name, view(bpm),
                                              view(key), view(genre));
    sum.file = free_wav_name("", base, alt_files);
    if (alt.compare_with) {
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].asset_id != *alt.compare_with) continue;
        // The name is for display and the index for finding the track. Both stay unset when the id
        // matches no track.
        sum.compare_with = items[i].name;
        sum.compare_track = i;
        break;
      }
    }
    out.alternates.push_back(std::move(sum));
  }
}

// Kept references (two of one name are numbered rather than written over each other), and where
// each track not in a stem goes.
void keep_references(const StemsRequest& request, const std::vector<build::PlanItem>& items,
                     const Grouping& grouping, StemsPlan& out) {
  if (request.keep_reference) {
    std::vector<std::string> reference_files;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // A comparison track is not copied to the reference folder, even when its group is
      // Reference.
      if (items[i].group != lexicon::Group::Reference || grouping.compared.contains(i)) continue;
      out.kept_references.emplace_back(
          i, free_wav_name("Reference/", build::safe_name(items[i].name), reference_files));
      // Set before the loop below, so a reference that is also the mix to check against is shown
      // as kept.
      out.stems[i].goes_into = "Reference (kept as it is)";
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& goes = out.stems[i].goes_into;
    if (goes) continue;
    // The mix track has no kind either, so it must be tested before the case for tracks that
    // aren't summed.
    if (out.mix_track == i)
      goes = "The mix the stems are checked against";
    else if (!grouping.kind_of[i])
      goes = "Not summed (a reference or comparison)";
    else
      goes = "Only in the alternate mixes";
  }
}

// Grouped mode: the mix to check against, stem groups, stems, alternates, references. The notes
// the grouping wants to say.
std::vector<std::string> plan_grouping(const StemsRequest& request, const std::vector<build::PlanItem>& items,
                                       const std::optional<std::string>& genre, StemsPlan& out) {
  // group_tracks settles the mix and the kinds that the next two steps sum by. keep_references
  // comes last because it fills in goes_into only where the stems left it empty.
  auto grouping = group_tracks(request, items, out);
  plan_grouped_stems(request, items, grouping, out);
  plan_alternates(request, items, genre, grouping, out);
  keep_references(request, items, grouping, out);
  // A member of a local isn't moved on return by itself; without std::move the notes would be
  // copied.
  return std::move(grouping.notes);
}

// The bytes the delivery writes, and whether the destination is short of them.
void estimate_size(const StemsRequest& request, const std::vector<build::PlanItem>& items, StemsPlan& out) {
  // Counts channels over the files to be written, as each is taken to run the full common length.
  // Three mono tracks and a stereo one make 5 channels; in 24-bit at 48000 for 60 seconds that is
  // 5 x 3 x 2880000 = 43200000 bytes.
  std::uint64_t channels_written = 0;
  for (const auto& item : items) channels_written = saturating_add(channels_written, item.channels);
  // A sum is as wide as its widest member: mono tracks alone give a mono file, and one stereo
  // track makes it stereo.
  const auto widest = [&](const SumItem& sum) {
    std::uint64_t widest = 1;
    for (auto m : sum.members) widest = std::max<std::uint64_t>(widest, items[m].channels);
    return widest;
  };
  for (const auto& sum : out.grouped) channels_written = saturating_add(channels_written, widest(sum));
  for (const auto& sum : out.alternates) channels_written = saturating_add(channels_written, widest(sum));
  for (const auto& [index, file] : out.kept_references)
    channels_written = saturating_add(channels_written, items[index].channels);
  const auto written =
      saturating_mul(saturating_mul(channels_written, bytes_per_sample(request.format)), out.length_frames);
  // The session's own part files come on top, counted by the sizes its plan gives.
  std::uint64_t session_bytes = 0;
  for (const auto& item : items) session_bytes = saturating_add(session_bytes, item.bytes);
  out.total_bytes = saturating_add(session_bytes, written);
  // The archive is counted at the full size of the audio, with no gain from compression assumed.
  const auto needed = request.zip ? saturating_add(out.total_bytes, written) : out.total_bytes;
  // Two percent plus the fixed margin: a need of 1000000000 bytes asks for 1087108864 free.
  const auto with_margin = saturating_add(saturating_add(needed, needed / 50), kSpaceMargin);
  // When the free space can't be found out, the flag keeps its value and no warning comes from it.
  if (const auto free = build::free_space(request.destination)) out.space_short = with_margin > *free;
  if (out.space_short)
    out.notes.push_back(fmt::format(
        "Not enough space: this needs about {}. Choose another place to save, or free some space.",
        build::human_bytes(with_margin)));
}

// The plan's notes after the space: the session's own (but those about clips, space and MIDI), how
// the stems line up, what is missing from the names, the grouping's, and what is left out.
void add_notes(const StemsRequest& request, const build::BuildPlan& session, bool picture_length,
               const std::vector<std::string>& grouping_notes, StemsPlan& out) {
  for (const auto& note : session.notes) {
    // The notes are recognised by their wording, so a change to these texts in the session build
    // lets them through here. The space and MIDI are covered by notes made for the stems.
    if (note.starts_with("Clips are placed") || note.starts_with("Not enough space") ||
        note.find("MIDI") != std::string::npos)
      continue;
    out.notes.push_back(note);
  }
  if (!out.stems.empty())
    out.notes.push_back(fmt::format(
        "Every stem starts at bar 1 and runs {}, so they line up dropped in at the start of any DAW.",
        stem_mix::clock_text(out.length_secs)));
  if (std::any_of(out.stems.begin(), out.stems.end(), [](const StemItem& s) { return s.lead_secs > 0; }))
    out.notes.emplace_back(
        "Stems recorded later start with silence, from their time stamps, so they stay in time.");
  // Tells the user why a name lacks its tempo, including when one was found but without high
  // confidence.
  if (!out.tempo) out.notes.emplace_back("No tempo yet, so it isn't in the names. Confirm it to add it.");
  if (!out.key) out.notes.emplace_back("No key yet, so it isn't in the names. Confirm it to add it.");
  out.notes.insert(out.notes.end(), grouping_notes.begin(), grouping_notes.end());
  if (request.mode == StemMode::Grouped) {
    out.notes.emplace_back(
        "Grouped stems are a clean sum of each group's tracks: no processing, every track at its own level, "
        "mono "
        "tracks in the centre at full level.");
    if (request.write_stems) {
      // null_against is set by choose_mix_track, so the grouping must have run before the notes
      // are made.
      if (out.null_against)
        out.notes.push_back(fmt::format("The grouped stems are null-tested against \"{}\" once they're made.",
                                        *out.null_against));
      else
        out.notes.emplace_back(
            "No mix to null-test against: mark the mix as Reference on Arrange (or choose it) to check the "
            "stems add "
            "up to it.");
    }
  } else if (!request.alternates.empty()) {
    out.notes.emplace_back("Alternate mixes are made from grouped stems: choose Grouped to make them.");
  }
  // True only when take_picture kept a picture with a positive length, so both dereferences below
  // hold a value.
  if (picture_length)
    out.notes.push_back(fmt::format("Picture length {}: every stem is at least that long.",
                                    stem_mix::clock_text(*out.picture->length_secs)));
  if (!session.midi.empty())
    out.notes.push_back(fmt::format("{} left out: stems are audio. MIDI goes with a session bounce.",
                                    session.midi.size() == 1
                                        ? std::string("1 MIDI file")
                                        : fmt::format("{} MIDI files", session.midi.size())));
}

// What the request carries through to the run: the delivery specification, the describing words,
// the sheet's notes and the choices.
void carry_request(const StemsRequest& request, StemsPlan& out) {
  if (request.spec) {
    out.spec_file = build::safe_name(request.spec->name) + ".zelvspec";
    out.spec = request.spec;
  }
  out.mood =
      build::confirmed_text(request.mood ? std::optional<std::string_view>(*request.mood) : std::nullopt);
  // A preset of blanks counts as none; one with text is kept as given, untrimmed.
  if (request.preset && !text::trim_white_space(*request.preset).empty()) out.preset = request.preset;
  if (request.tags) {
    auto cleaned = metadata::clean(*request.tags);
    // Tags that come out empty after cleaning leave the field unset, so the plan doesn't claim to
    // have some.
    if (!cleaned.empty()) out.tags = std::move(cleaned);
  }
  out.sheet_notes = std::string(text::trim_white_space(request.notes));
  out.zip = request.zip;
  out.mode = request.mode;
  out.format = request.format;
  out.group_of = request.group_of;
}

// "Night Drive Stems (Zelv Audio)": the word "Stems" is added once, not after a project name that
// already ends with it ("Night Drive Stems").
std::string stems_folder_name(std::string_view project_name) {
  std::string name = build::safe_name(project_name);
  constexpr std::string_view kStems = " stems";
  // The size test must come first, or the subtraction would wrap for a short name. The leading
  // space makes it a whole word: "Systems" still becomes "Systems Stems".
  const bool has_word =
      name.size() >= kStems.size() &&
      text::ascii_iequal(std::string_view(name).substr(name.size() - kStems.size()), kStems);
  if (!has_word) name += " Stems";
  return name + " (Zelv Audio)";
}

}  // namespace

// Fails on a limit or when the session build can't plan the tracks. The StemsPlan is local until
// the end, so a failure hands back no half-filled plan.
Result<StemsPlan> plan(const StemsRequest& request, std::span<const model::Asset> assets,
                       const std::optional<review::SongStructure>& song) {
  if (auto refused = refuse_oversized(request))
    return std::unexpected(QuorError::message(std::move(*refused)));
  QUOR_TRY(auto session, build::plan_with(session_request(request), assets, std::nullopt, song));

  StemsPlan out;
  const auto rate = session.sample_rate;
  const bool grouped_mode = request.mode == StemMode::Grouped;
  auto [folder_name, out_dir] =
      build::unique_folder(request.destination, stems_folder_name(request.project_name));
  // Copied here because the same two strings are moved into the session below. Both plans must
  // name one folder, as the session's parts feed the stems.
  out.folder_name = folder_name;
  out.out_dir = out_dir;
  session.folder_name = std::move(folder_name);
  session.out_dir = std::move(out_dir);
  // Has to run before place_stems, since the tempo and key go into the file names.
  take_tempo_and_key(request, session, out);
  const auto genre =
      build::confirmed_text(request.genre ? std::optional<std::string_view>(*request.genre) : std::nullopt);
  place_stems(session, grouped_mode, out);
  // May raise length_frames, so the length in seconds is worked out after it.
  const bool picture_length = take_picture(request, rate, out);
  out.length_secs = static_cast<double>(out.length_frames) / static_cast<double>(rate);
  std::vector<std::string> grouping_notes;
  if (grouped_mode) grouping_notes = plan_grouping(request, session.items, genre, out);
  // Needs the final length and the finished lists of sums and kept references. It also comes
  // before add_notes so that a warning about space stands first.
  estimate_size(request, session.items, out);
  add_notes(request, session, picture_length, grouping_notes, out);
  carry_request(request, out);
  out.genre = genre;
  out.sample_rate = rate;
  // Moved last, because the steps above still read the session's items, notes and MIDI.
  out.session_build = std::move(session);
  return out;
}

// A value the writer can't put into JSON comes back as an internal error with the writer's
// message, unlike to_text for a mix, which gives an empty string.
Result<std::string> plan_json(const StemsPlan& plan) {
  auto text = json::write(plan);
  if (!text) return std::unexpected(QuorError::internal(text.error().message));
  return std::move(*text);
}

}  // namespace quor_core::stems
