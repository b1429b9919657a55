/*
 * Turns what is known about each file, and about the session as a whole, into findings for the
 * user. file_notes first derives the common bit depth and typical length from the considered
 * files, then runs the per-file checks over all audio assets. Two checks that need several files
 * at once follow: timing offsets between stems, and gaps in the file names. Findings gather in one
 * list, in the order the checks run.
 */
#include "quor-core/review/notes.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/review/agreement.hpp"
#include "quor-core/review/align.hpp"
#include "quor-core/review/families.hpp"
#include "quor-core/review/gaps.hpp"

namespace quor_core::review {
namespace {

using lexicon::Group;
using model::IssueSeverity;
using music_model::Confidence;

// Whole numbers without decimals, others with one.
std::string plain_number(double v) {
  return v == std::floor(v) ? fmt::format("{:.0f}", v) : fmt::format("{:.1f}", v);
}

bool compressed(const model::AudioInfo& info) {
  return info.sample_format == model::SampleFormat::Compressed;
}

std::string mode_word(lexicon::Mode m) { return m == lexicon::Mode::Major ? "major" : "minor"; }

// What a file is compared with; either value stays empty when no considered file supplies it, and
// the checks depending on it are then skipped.
struct Context {
  std::optional<std::uint16_t> common_bits;
  std::optional<double> typical_length;
};

Context statistics(std::span<const model::Asset* const> considered) {
  Context c;
  std::map<std::uint16_t, std::size_t> bits;
  std::vector<double> lengths;
  for (const auto* a : considered) {
    if (!a->audio) continue;
    // Compressed files are left out of the depth count, as format_notes doesn't compare their
    // depth either.
    if (!compressed(*a->audio) && a->audio->bits_per_sample) ++bits[*a->audio->bits_per_sample];
    // Effects, references and anything under 30 seconds are left out, since they would pull the
    // typical length away from that of the full stems.
    const auto g = a->label.group;
    if (g != Group::Fx && g != Group::Reference && a->audio->duration_secs &&
        *a->audio->duration_secs >= 30.0)
      lengths.push_back(*a->audio->duration_secs);
  }
  std::size_t most = 0;
  // The map runs from the lowest depth up and the test accepts equality, so a tie goes to the
  // greater depth: two files at 16 bits and two at 24 give 24.
  for (const auto& [depth, count] : bits)
    if (count >= most) {
      most = count;
      c.common_bits = depth;
    }
  if (!lengths.empty()) {
    std::ranges::sort(lengths);
    // The middle element after sorting; with an even count it is the upper of the two middle ones,
    // so four lengths give the third. It is a real file's length, not an average.
    c.typical_length = lengths[lengths.size() / 2];
  }
  return c;
}

// Adds findings for one asset to a shared list, filling in the asset's identifier. It holds
// references to both, so neither may go away while it is in use.
class Notes {
 public:
  explicit Notes(std::vector<Finding>& out, const model::Asset& a) : out_(out), a_(a) {}
  // The defaults suit a measured fact in the Check area; notes that rest on a name or an estimate
  // pass false for measured.
  void add(std::string code, std::string message, IssueSeverity severity, bool measured = true,
           Area area = Area::Check) {
    out_.push_back({a_.id, std::move(code), std::move(message), area, measured, severity});
  }

 private:
  std::vector<Finding>& out_;
  const model::Asset& a_;
};

// Accepts a ratio near 1/2, 1, 2, 3/2 or 2/3, each within 3 % of its target. A heard 180 against a
// session of 120 gives 1.5 and counts as explained.
bool near_harmonic(float r) {
  return std::fabs(2 * r - 1) < 0.03f || std::fabs(r - 1) < 0.03f || std::fabs(r / 2 - 1) < 0.03f ||
         std::fabs(r / 1.5f - 1) < 0.03f || std::fabs(r / 0.6666667f - 1) < 0.03f;
}

// The file's rate, bit depth or lossy format against the rest.
void format_notes(const model::Asset& a, const Context& c, const SessionEstimate& estimate, Notes& n) {
  // Reads the audio without a check; file_notes only passes assets that have it.
  const auto& info = *a.audio;
  if (info.sample_rate && estimate.sample_rate && *info.sample_rate != *estimate.sample_rate)
    n.add("sample-rate",
          fmt::format("Recorded at {}, while most files are {}. A session runs at one rate, so this file "
                      "will need converting.",
                      build::khz(*info.sample_rate), build::khz(*estimate.sample_rate)),
          IssueSeverity::Warning);

  if (info.bits_per_sample && !compressed(info) && c.common_bits) {
    if (*info.bits_per_sample != *c.common_bits)
      n.add("bit-depth",
            fmt::format("{}-bit, while most files are {}-bit.", *info.bits_per_sample, *c.common_bits),
            IssueSeverity::Info);
  } else if (compressed(info) && a.label.group != Group::Reference) {
    n.add(
        "lossy",
        fmt::format("A compressed {} file. Ask for a WAV or AIFF if this is meant to be a stem.", info.codec),
        IssueSeverity::Info);
  }
}

// A stem noticeably longer or shorter than most.
void length_note(const model::Asset& a, const Context& c, Notes& n) {
  const auto& info = *a.audio;
  const Group group = a.label.group;
  // A file under 30 % of the typical length is taken for a short part, not a badly exported stem,
  // and gets no note.
  if (info.duration_secs && c.typical_length && group != Group::Fx && group != Group::Reference &&
      *info.duration_secs >= 0.3 * *c.typical_length) {
    const double d = *info.duration_secs - *c.typical_length;
    // The tolerance is 1 % of the typical length but at least half a second: 2 s for stems of 200
    // s, and 0.5 s for stems of 30 s, where 1 % would be only 0.3 s.
    if (std::fabs(d) > std::max(0.01 * *c.typical_length, 0.5))
      n.add("length",
            fmt::format("{} {} than most stems ({}). It may have been exported from a different range.",
                        time_text(std::fabs(d)), d >= 0 ? "longer" : "shorter", time_text(*c.typical_length)),
            IssueSeverity::Warning);
  }
}

// What the levels show: silence (the only note then, so the caller stops), clipping, overs, DC
// offset, a quiet file, fake or one-sided stereo, a late start. Whether the file is silent.
bool level_notes(const model::Asset& a, Notes& n) {
  // Without statistics nothing is known about silence, so the answer is false and the later checks
  // still run.
  if (!a.stats) return false;
  const auto& info = *a.audio;
  const auto& s = *a.stats;
  if (s.silent) {
    n.add("silent", "Silent for its whole length.", IssueSeverity::Warning);
    return true;
  }
  // Up to nine clipped places give a warning; ten or more are critical.
  if (s.clipped_runs > 0)
    n.add("clipping", fmt::format("Clips in {}.", text::count(s.clipped_runs, "place", "places")),
          s.clipped_runs < 10 ? IssueSeverity::Warning : IssueSeverity::Critical);
  if (s.float_overs > 0)
    n.add("over-full-scale",
          "Goes above full scale. It's a 32-bit float file, so nothing is lost: turn it down before "
          "processing.",
          IssueSeverity::Info);
  if (s.dc_offset > 0.01f)
    n.add("dc-offset",
          fmt::format("DC offset of {:.1f}%: the waveform sits off-centre, which wastes headroom.",
                      s.dc_offset * 100.0f),
          IssueSeverity::Warning);
  // The limit is about -30 dBFS. The floor inside the logarithm keeps a peak of 0 from giving
  // minus infinity; the lowest figure shown is -120.
  if (s.peak < 0.0316f)
    n.add("quiet",
          fmt::format("Very quiet: it peaks at {:.0f} dBFS.", 20.0 * std::log10(std::max(s.peak, 0.000001f))),
          IssueSeverity::Info);
  if (s.identical_channels)
    n.add("fake-stereo",
          "Fake stereo: the left and right channels are identical. A mono copy would do the same job.",
          IssueSeverity::Info, true, Area::Clean);
  if (s.one_sided)
    n.add("one-sided",
          "All the audio is on one side. A mono copy of that side would usually be what you want.",
          IssueSeverity::Warning, true, Area::Clean);
  // Also keeps a rate of zero out of the division that turns frames into seconds.
  if (info.sample_rate && *info.sample_rate != 0) {
    const double lead = static_cast<double>(s.lead_silence_frames) / *info.sample_rate;
    if (lead >= 1.0)
      n.add(
          "late-start",
          fmt::format("Starts after {} of silence. That's usually intentional, so it lines up with the song.",
                      time_text(lead)),
          IssueSeverity::Info);
  }
  return false;
}

// A tempo heard or named that the session's doesn't explain.
void tempo_notes(const model::Asset& a, const SessionEstimate& estimate, Notes& n) {
  // Applies only when the name gives no tempo, so a file gets either this note or the one below,
  // not both.
  if (estimate.tempo && a.features && a.features->tempo &&
      a.features->tempo->confidence == Confidence::High && !a.tempo_bpm) {
    const float heard = a.features->tempo->bpm;
    const float session = estimate.tempo->value;
    if (!near_harmonic(heard / session))
      n.add("tempo-mismatch",
            fmt::format("Sounds like {:.0f} BPM, while the session is {:.0f} BPM.", heard, session),
            IssueSeverity::Info, false);
  }
  if (estimate.tempo && a.tempo_bpm) {
    const float named = *a.tempo_bpm;
    const float session = estimate.tempo->value;
    // Stricter than the test for a heard tempo: only powers of two are accepted, so with a session
    // at 120 a named 60 passes, but a named 180 is reported although a heard 180 would not be. The
    // checks above 0 come first, so a tempo of 0 or one that is not a number is reported too.
    if (!(named > 0.0f && session > 0.0f && in_family(session, named)))
      n.add("tempo-disagrees",
            fmt::format("Its name says {} BPM, while the session is {} BPM. It may be from another song or "
                        "another version.",
                        plain_number(named), plain_number(session)),
            IssueSeverity::Warning, false);
  }
}

// A key named, or heard surely in a pitched part, that is neither the session's nor its relative.
void key_note(const model::Asset& a, const SessionEstimate& estimate, Notes& n) {
  if (!estimate.key) return;
  const Group group = a.label.group;
  std::optional<lexicon::MusicalKey> own;
  std::string_view label;
  IssueSeverity severity = IssueSeverity::Warning;
  // A key in the name takes precedence over a heard one, and a disagreement then weighs more:
  // Warning instead of Info.
  if (a.key) {
    own = *a.key;
    label = "Its name says";
  } else if (a.features && a.features->key && a.features->key->confidence == Confidence::High &&
             group != Group::Drums && group != Group::Fx && group != Group::Unknown) {
    own = a.features->key->key;
    label = "It sounds like";
    severity = IssueSeverity::Info;
  }
  if (!own) return;
  const auto mine = pitch_class(own->tonic);
  const auto session = pitch_class(estimate.key->value.tonic);
  // A tonic without a pitch class can't be compared, so no note is made.
  if (!mine || !session) return;
  const auto sm = estimate.key->value.mode;
  const bool same = *mine == *session && own->mode == sm;
  // The relative minor lies nine semitones above its major, wrapped at twelve. Counting C as 0, C
  // major gives 9, which is A, so A minor agrees with it; G major gives (7 + 9) % 12 = 4, which is
  // E. The major key of the two is the one raised, whichever side it comes from.
  const bool relative = own->mode != sm && (own->mode == lexicon::Mode::Major ? (*mine + 9) % 12 == *session
                                                                              : (*session + 9) % 12 == *mine);
  if (!same && !relative)
    n.add("key-disagrees",
          fmt::format("{} {} {}, while the session is in {} {}.", label, own->tonic, mode_word(own->mode),
                      estimate.key->value.tonic, mode_word(sm)),
          severity, false);
}

// A file surely named as one thing that sounds like another.
void sound_note(const model::Asset& a, Notes& n) {
  const Group group = a.label.group;
  if (a.label.source == classify::LabelSource::Filename && a.label.confidence == Confidence::High &&
      a.features && a.features->guess) {
    const auto& guess = *a.features->guess;
    // Effects that sound like drums are let through, and so is a guess of low confidence.
    if (guess.group != group && !(group == Group::Fx && guess.group == Group::Drums) &&
        guess.confidence != Confidence::Low)
      n.add("sounds-different",
            fmt::format("Named like {}, but it sounds more like {}. Worth a listen.",
                        a.label.instrument.value_or("something else"),
                        guess.instrument.value_or("something else")),
            IssueSeverity::Info, false);
  }
}

void asset_notes(const model::Asset& a, const Context& c, const SessionEstimate& estimate,
                 std::vector<Finding>& out) {
  Notes n(out, a);
  format_notes(a, c, estimate, n);
  length_note(a, c, n);
  // Format and length are noted even for a silent file, but tempo, key and sound are not, as there
  // is nothing to hear.
  if (level_notes(a, n)) return;
  tempo_notes(a, estimate, n);
  key_note(a, estimate, n);
  sound_note(a, n);
}

}  // namespace

std::string time_text(double secs) {
  // Rounded to the tenth first, so that 179.97 s reads 3:00.0 rather than 2:60.0.
  const double tenths = numbers::round_half_away(secs, 1);
  // Tested after rounding, so 59.97 s becomes 60.0 and reads 1:00.0.
  if (tenths < 60.0) return fmt::format("{:.1f} s", tenths);
  const double minutes = std::floor(tenths / 60.0);
  // The seconds are padded to four characters, so 65 s reads 1:05.0.
  return fmt::format("{:.0f}:{:04.1f}", minutes, tenths - minutes * 60.0);
}

// The per-file checks cover all assets, while the figures they are compared with come from the
// considered ones alone, so a file set aside still gets notes without affecting what counts as
// usual.
std::vector<Finding> file_notes(std::span<const model::Asset> assets,
                                std::span<const model::Asset* const> considered,
                                const SessionEstimate& estimate) {
  std::vector<Finding> out;
  const Context c = statistics(considered);
  for (const auto& a : assets)
    if (a.kind == model::AssetKind::Audio && a.audio) asset_notes(a, c, estimate, out);

  // Two or more files with a nonzero time reference carry their own positions on the timeline, so
  // differing starts are expected and the offset estimate is skipped.
  const auto placed = std::ranges::count_if(considered, [](const model::Asset* a) {
    return a->audio && a->audio->time_reference && *a->audio->time_reference != 0;
  });
  if (placed < 2) {
    std::vector<align::StemEnvelope> stems;
    for (const auto* a : considered)
      if (a->label.group != Group::Fx && a->features && !a->features->onsets.empty())
        stems.push_back({a->id, a->features->onsets, a->label.group == Group::Drums});
    for (const auto& o : align::offsets(stems))
      out.push_back(
          {o.name, "offset",
           fmt::format(
               "Its timing seems about {:.1f} s {} the other stems. If it was exported from a different "
               "start point, it won't line up.",
               std::fabs(o.secs), o.secs > 0 ? "behind" : "ahead of"),
           Area::Check, false, IssueSeverity::Warning});
  }

  // Every audio file of a session counts here, copies set aside included: a file that is in the
  // folder is never reported missing.
  std::vector<std::pair<std::string, std::string>> names;
  // With nothing considered the list stays empty, so no gaps are looked for.
  if (!considered.empty())
    for (const auto& a : assets)
      if (a.kind == model::AssetKind::Audio && a.audio && a.label.group != Group::Reference)
        names.emplace_back(a.id, a.file_name);
  // A gap concerns several files but a finding holds one identifier, so it is attached to the
  // first: for a series, a file with the lowest number.
  for (auto& gap : gaps::find(names))
    if (!gap.ids.empty())
      out.push_back({gap.ids.front(), "missing-stem", std::move(gap.message), Area::Check, false,
                     IssueSeverity::Warning});
  return out;
}

}  // namespace quor_core::review
