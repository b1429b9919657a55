/*
 * Guesses which instrument group a sound belongs to, from measured descriptors and, when given,
 * the scores of an audio tagger. `classify` sums the band shares, gathers what the tagger heard
 * per group, and rates how well the descriptors fit each kind of sound. One of two scorers, with
 * or without the tagger, then feeds the ranking, from which group, confidence, label and reason
 * follow. Each step uses the results of those before it, so their order matters. `stored_guess`
 * turns the outcome into what is kept, and `strongest` lists raw tagger scores. The tables are
 * constant, and no state is kept between calls.
 */
#include "quor-core/tagging/content_classes.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/tagging/names.hpp"

namespace quor_core::classify {

namespace {

using lexicon::Group;
using music_model::Confidence;

// One tagger label and what it says about a group. Several rows may point to the same group, and
// their weighted scores are combined in `hear`.
struct Row {
  std::string_view label;
  std::size_t cls;  // index into the tagger's scores
  Group group;
  // Scales the tagger's score, from 0.2 for vague hints such as a music style up to 1.0 for a
  // plain instrument.
  float weight;
  // A row without an instrument still strengthens its group but can't supply a name. "Synthesizer"
  // has full weight and no instrument, so the label is left to `synth_label`.
  std::optional<std::string_view> instrument;
};

// The tagger labels that say something about an instrument group, with how much each counts.
const std::array<Row, 148> kRows = {{
    {"Speech", 0, Group::Vocals, 0.8f, "Dialogue"},
    {"Male speech, man speaking", 1, Group::Vocals, 0.8f, "Dialogue"},
    {"Female speech, woman speaking", 2, Group::Vocals, 0.8f, "Dialogue"},
    {"Conversation", 4, Group::Vocals, 0.7f, "Dialogue"},
    {"Narration, monologue", 5, Group::Vocals, 0.8f, "Dialogue"},
    {"Speech synthesizer", 7, Group::Vocals, 0.5f, "Vocal"},
    {"Shout", 8, Group::Vocals, 0.5f, std::nullopt},
    {"Yell", 11, Group::Vocals, 0.5f, std::nullopt},
    {"Screaming", 14, Group::Vocals, 0.5f, std::nullopt},
    {"Whispering", 15, Group::Vocals, 0.6f, "Vocal"},
    {"Laughter", 16, Group::Vocals, 0.4f, std::nullopt},
    {"Sigh", 26, Group::Vocals, 0.4f, std::nullopt},
    {"Singing", 27, Group::Vocals, 1.0f, "Vocal"},
    {"Choir", 28, Group::Vocals, 1.0f, "Choir"},
    {"Yodeling", 29, Group::Vocals, 0.9f, "Vocal"},
    {"Chant", 30, Group::Vocals, 0.8f, "Vocal"},
    {"Mantra", 31, Group::Vocals, 0.8f, "Vocal"},
    {"Male singing", 32, Group::Vocals, 1.0f, "Vocal"},
    {"Female singing", 33, Group::Vocals, 1.0f, "Vocal"},
    {"Child singing", 34, Group::Vocals, 1.0f, "Vocal"},
    {"Synthetic singing", 35, Group::Vocals, 0.9f, "Vocal"},
    {"Rapping", 36, Group::Vocals, 1.0f, "Rap"},
    {"Humming", 37, Group::Vocals, 0.9f, "Vocal"},
    {"Whistling", 40, Group::Vocals, 0.6f, "Whistle"},
    {"Breathing", 41, Group::Vocals, 0.3f, std::nullopt},
    {"Finger snapping", 62, Group::Drums, 0.9f, "Snaps"},
    {"Clapping", 63, Group::Drums, 0.9f, "Claps"},
    {"Heart murmur", 65, Group::Drums, 0.3f, "Kick"},
    {"Cheering", 66, Group::Fx, 0.9f, "Crowd"},
    {"Applause", 67, Group::Fx, 0.9f, "Crowd"},
    {"Crowd", 69, Group::Fx, 0.9f, "Crowd"},
    {"Cowbell", 92, Group::Drums, 0.9f, "Percussion"},
    {"Bird", 111, Group::Fx, 0.6f, "Ambience"},
    {"Bird vocalization, bird call, bird song", 112, Group::Fx, 0.8f, "Ambience"},
    {"Plucked string instrument", 139, Group::Guitars, 0.6f, std::nullopt},
    {"Guitar", 140, Group::Guitars, 1.0f, "Guitar"},
    {"Electric guitar", 141, Group::Guitars, 1.0f, "Electric Guitar"},
    {"Bass guitar", 142, Group::Bass, 1.0f, "Bass"},
    {"Acoustic guitar", 143, Group::Guitars, 1.0f, "Acoustic Guitar"},
    {"Steel guitar, slide guitar", 144, Group::Guitars, 1.0f, "Slide Guitar"},
    {"Tapping (guitar technique)", 145, Group::Guitars, 0.9f, "Guitar"},
    {"Strum", 146, Group::Guitars, 0.9f, "Guitar"},
    {"Banjo", 147, Group::Guitars, 0.9f, "Banjo"},
    {"Sitar", 148, Group::Guitars, 0.8f, "Sitar"},
    {"Mandolin", 149, Group::Guitars, 0.9f, "Mandolin"},
    {"Zither", 150, Group::Guitars, 0.6f, std::nullopt},
    {"Ukulele", 151, Group::Guitars, 0.9f, "Ukulele"},
    {"Keyboard (musical)", 152, Group::Keys, 0.6f, std::nullopt},
    {"Piano", 153, Group::Keys, 1.0f, "Piano"},
    {"Electric piano", 154, Group::Keys, 1.0f, "Electric Piano"},
    {"Organ", 155, Group::Keys, 1.0f, "Organ"},
    {"Electronic organ", 156, Group::Keys, 1.0f, "Organ"},
    {"Hammond organ", 157, Group::Keys, 1.0f, "Organ"},
    {"Synthesizer", 158, Group::Synths, 1.0f, std::nullopt},
    {"Sampler", 159, Group::Synths, 0.6f, std::nullopt},
    {"Harpsichord", 160, Group::Keys, 1.0f, "Harpsichord"},
    {"Percussion", 161, Group::Drums, 0.8f, std::nullopt},
    {"Drum kit", 162, Group::Drums, 1.0f, "Kit"},
    {"Drum machine", 163, Group::Drums, 1.0f, std::nullopt},
    {"Drum", 164, Group::Drums, 1.0f, std::nullopt},
    {"Snare drum", 165, Group::Drums, 1.0f, "Snare"},
    {"Rimshot", 166, Group::Drums, 0.9f, "Snare"},
    {"Drum roll", 167, Group::Drums, 0.8f, std::nullopt},
    {"Bass drum", 168, Group::Drums, 1.0f, "Kick"},
    {"Timpani", 169, Group::Drums, 0.8f, "Percussion"},
    {"Tabla", 170, Group::Drums, 1.0f, "Percussion"},
    {"Cymbal", 171, Group::Drums, 1.0f, "Cymbals"},
    {"Hi-hat", 172, Group::Drums, 1.0f, "Hats"},
    {"Wood block", 173, Group::Drums, 0.9f, "Percussion"},
    {"Tambourine", 174, Group::Drums, 1.0f, "Percussion"},
    {"Rattle (instrument)", 175, Group::Drums, 0.9f, "Percussion"},
    {"Maraca", 176, Group::Drums, 1.0f, "Shaker"},
    {"Gong", 177, Group::Drums, 0.7f, "Percussion"},
    {"Tubular bells", 178, Group::Keys, 0.6f, "Bells"},
    {"Mallet percussion", 179, Group::Keys, 0.7f, "Mallets"},
    {"Marimba, xylophone", 180, Group::Keys, 0.9f, "Mallets"},
    {"Glockenspiel", 181, Group::Keys, 0.9f, "Glockenspiel"},
    {"Vibraphone", 182, Group::Keys, 0.9f, "Vibraphone"},
    {"Steelpan", 183, Group::Drums, 0.7f, "Percussion"},
    {"Orchestra", 184, Group::StringsBrass, 0.8f, "Orchestra"},
    {"Brass instrument", 185, Group::StringsBrass, 1.0f, "Brass"},
    {"French horn", 186, Group::StringsBrass, 1.0f, "Horn"},
    {"Trumpet", 187, Group::StringsBrass, 1.0f, "Trumpet"},
    {"Trombone", 188, Group::StringsBrass, 1.0f, "Trombone"},
    {"Bowed string instrument", 189, Group::StringsBrass, 0.9f, "Strings"},
    {"String section", 190, Group::StringsBrass, 1.0f, "Strings"},
    {"Violin, fiddle", 191, Group::StringsBrass, 1.0f, "Violin"},
    {"Pizzicato", 192, Group::StringsBrass, 0.8f, "Strings"},
    {"Cello", 193, Group::StringsBrass, 1.0f, "Cello"},
    {"Double bass", 194, Group::Bass, 0.9f, "Upright Bass"},
    {"Wind instrument, woodwind instrument", 195, Group::StringsBrass, 0.9f, "Woodwind"},
    {"Flute", 196, Group::StringsBrass, 1.0f, "Flute"},
    {"Saxophone", 197, Group::StringsBrass, 1.0f, "Sax"},
    {"Clarinet", 198, Group::StringsBrass, 1.0f, "Clarinet"},
    {"Harp", 199, Group::Keys, 0.8f, "Harp"},
    {"Chime", 205, Group::Keys, 0.5f, "Bells"},
    {"Wind chime", 206, Group::Fx, 0.5f, std::nullopt},
    {"Harmonica", 208, Group::StringsBrass, 0.6f, "Harmonica"},
    {"Accordion", 209, Group::Keys, 0.8f, "Accordion"},
    {"Bagpipes", 210, Group::StringsBrass, 0.9f, "Bagpipes"},
    {"Didgeridoo", 211, Group::StringsBrass, 0.6f, std::nullopt},
    {"Shofar", 212, Group::StringsBrass, 0.4f, "Horn"},
    {"Theremin", 213, Group::Vocals, 0.3f, std::nullopt},
    {"Beatboxing", 218, Group::Vocals, 0.8f, "Beatbox"},
    {"Electronic music", 239, Group::Synths, 0.3f, std::nullopt},
    {"Techno", 241, Group::Synths, 0.2f, std::nullopt},
    {"Dubstep", 242, Group::Synths, 0.2f, std::nullopt},
    {"Electronica", 244, Group::Synths, 0.2f, std::nullopt},
    {"Ambient music", 246, Group::Synths, 0.3f, "Pad"},
    {"Flamenco", 250, Group::Guitars, 0.5f, "Guitar"},
    {"Vocal music", 254, Group::Vocals, 0.8f, "Vocal"},
    {"A capella", 255, Group::Vocals, 0.9f, "Vocal"},
    {"Carnatic music", 261, Group::Vocals, 0.4f, "Vocal"},
    {"Lullaby", 271, Group::Vocals, 0.5f, "Vocal"},
    {"Video game music", 272, Group::Synths, 0.2f, std::nullopt},
    {"Wind", 283, Group::Fx, 1.0f, "Ambience"},
    {"Rustling leaves", 284, Group::Fx, 0.8f, "Ambience"},
    {"Wind noise (microphone)", 285, Group::Fx, 0.8f, "Ambience"},
    {"Thunder", 287, Group::Fx, 0.9f, "Ambience"},
    {"Water", 288, Group::Fx, 0.8f, "Ambience"},
    {"Rain", 289, Group::Fx, 1.0f, "Ambience"},
    {"Rain on surface", 291, Group::Fx, 1.0f, "Ambience"},
    {"Stream", 292, Group::Fx, 0.9f, "Ambience"},
    {"Ocean", 294, Group::Fx, 1.0f, "Ambience"},
    {"Waves, surf", 295, Group::Fx, 1.0f, "Ambience"},
    {"Vehicle", 300, Group::Fx, 0.4f, std::nullopt},
    {"Ringtone", 391, Group::Synths, 0.3f, std::nullopt},
    {"Tick", 407, Group::Drums, 0.4f, "Percussion"},
    {"Tick-tock", 408, Group::Drums, 0.4f, "Percussion"},
    {"Explosion", 426, Group::Fx, 0.7f, "Impact"},
    {"Eruption", 435, Group::Fx, 0.4f, std::nullopt},
    {"Boom", 436, Group::Fx, 0.6f, "Impact"},
    {"Sonar", 457, Group::Fx, 0.3f, std::nullopt},
    {"Whoosh, swoosh, swish", 459, Group::Fx, 1.0f, "Whoosh"},
    {"Electronic tuner", 462, Group::Guitars, 0.25f, std::nullopt},
    {"Slap, smack", 467, Group::Drums, 0.3f, std::nullopt},
    {"Beep, bleep", 481, Group::Fx, 0.4f, std::nullopt},
    {"Plop", 494, Group::Drums, 0.3f, std::nullopt},
    {"Sine wave", 501, Group::Synths, 0.4f, std::nullopt},
    {"Harmonic", 502, Group::Synths, 0.3f, std::nullopt},
    {"Sound effect", 504, Group::Fx, 0.6f, std::nullopt},
    {"Reverberation", 511, Group::Fx, 0.3f, std::nullopt},
    {"Echo", 512, Group::Fx, 0.3f, std::nullopt},
    {"Noise", 513, Group::Fx, 0.6f, "Noise"},
    {"Static", 515, Group::Fx, 0.6f, "Noise"},
    {"Distortion", 517, Group::Guitars, 0.5f, "Electric Guitar"},
    {"White noise", 520, Group::Fx, 0.7f, "Noise"},
    {"Pink noise", 521, Group::Fx, 0.7f, "Noise"},
}};

// The values index the arrays of parts, so kParts must stay last to be their number. The order
// also settles ties in `drum_label`, where the earlier part wins.
enum Part : std::size_t { Kick, Snare, Hats, Toms, Drums, Percussion, kParts };
// In the order of Part; a new part needs its label at the same position.
constexpr std::array<std::string_view, kParts> kPartLabels = {"Kick", "Snare", "Hats",
                                                              "Toms", "Drums", "Percussion"};

// Links a tagger class to the drum part it speaks for. It is used just to name a drum sound, not
// to score the group.
struct PartRow {
  std::size_t cls;
  Part part;
};
// Classes that share a part add up: 0.6 for hi-hat and 0.4 for cymbal raise Hats by half their
// sum, 0.5.
constexpr std::array<PartRow, 15> kPartRows = {{{172, Hats},
                                                {171, Hats},
                                                {165, Snare},
                                                {166, Snare},
                                                {168, Kick},
                                                {162, Drums},
                                                {170, Percussion},
                                                {173, Percussion},
                                                {174, Percussion},
                                                {92, Percussion},
                                                {176, Percussion},
                                                {63, Percussion},
                                                {62, Percussion},
                                                {175, Percussion},
                                                {169, Toms}}};

// The groups that get a score. Arrays of this size are indexed by the enum value, so these groups
// must hold the values 0 to 7; Reference and Unknown take no part.
constexpr std::size_t kGroups = 8;
// These three must match the class numbers in kRows, since `hear` uses them to settle bass guitar
// against guitar.
constexpr std::size_t kPlucked = 139;
constexpr std::size_t kGuitar = 140;
constexpr std::size_t kBassGuitar = 142;

// 0 up to `a`, rising to 1 over the next `w`; `fall` the other way round.
float ramp(float x, float a, float w) { return std::clamp((x - a) / w, 0.0f, 1.0f); }
// For example, `fall(x, 0.45, 0.15)` is 1 up to 0.45, about 0.5 at 0.525 and 0 from 0.6 on.
float fall(float x, float a, float w) { return 1.0f - ramp(x, a, w); }

// Use it just for the eight scored groups; the arrays have no place for others.
std::size_t index(Group g) { return static_cast<std::size_t>(g); }

// The band shares the scores read, named by what they span. The nine bands are octaves: 30–60,
// 60–120, 120–250, 250–500 and 500 Hz–1 kHz, then 1–2, 2–4, 4–8 and 8–16 kHz.
struct Bands {
  float below_120 = 0;  // 30–120 Hz
  float low = 0;        // 30–120 Hz and half of 120–250 Hz
  float hz_120_250 = 0;
  float hz_250_500 = 0;
  float hz_500_1k = 0;
  float khz_2_4 = 0;
  float mids = 0;      // 250 Hz–2 kHz
  float above_2k = 0;  // 2–16 kHz
  float above_4k = 0;  // 4–16 kHz
};

// The sums overlap on purpose, so they don't add up to 1. With 0.2 in each of the first three
// bands, `below_120` is 0.4 and `low` is 0.5. The band from 1 to 2 kHz has no member of its own
// and counts through `mids`.
Bands bands_of(const std::array<float, 9>& b) {
  Bands out;
  out.below_120 = b[0] + b[1];
  out.low = b[0] + b[1] + 0.5f * b[2];
  out.hz_120_250 = b[2];
  out.hz_250_500 = b[3];
  out.hz_500_1k = b[4];
  out.khz_2_4 = b[6];
  out.mids = b[3] + b[4] + b[5];
  out.above_2k = b[6] + b[7] + b[8];
  out.above_4k = b[7] + b[8];
  return out;
}

// The tagger's score of a class; 0 for every class when its scores are not read (empty).
float score_at(std::span<const float> scores, std::size_t cls) { return scores.empty() ? 0.0f : scores[cls]; }

// The strongest named instrument of one group. `set` tells a group without a candidate from one
// whose candidate scored 0.
struct Best {
  bool set = false;
  float score = 0;
  std::string_view instrument;
};

// One label the tagger heard, kept for the reason text. The score is the weighted one, and the
// label points into kRows, so copies stay valid.
struct Evidence {
  float score;
  std::string_view label;
  Group group;
};

// What the tagger heard, by group: the root of the sum of its squared weighted scores and the
// strongest instrument named; and every weighted score above 0.05, for the reason.
struct Heard {
  std::array<float, kGroups> strength{};
  std::array<Best, kGroups> best{};
  std::vector<Evidence> evidence;
  float strongest = 0;  // the largest strength
  [[nodiscard]] float of(Group g) const { return strength[index(g)]; }
};

// Without scores the strengths stay 0, no instrument is set and the evidence is empty, which the
// later steps can read without a special case.
Heard hear(std::span<const float> scores, const Bands& bands) {
  Heard out;
  // A clear bass guitar in a bass-heavy sound is not also a guitar.
  const bool bass_guitar = !scores.empty() && bands.low > 0.35f && score_at(scores, kBassGuitar) >= 0.3f &&
                           score_at(scores, kBassGuitar) >= 0.75f * score_at(scores, kGuitar);
  std::array<float, kGroups> sum_sq{};
  if (!scores.empty()) {
    for (const Row& row : kRows) {
      // Leaves out just the two general labels; electric or acoustic guitar still count. With
      // `low` at 0.5, bass guitar at 0.6 and guitar at 0.7, 0.6 passes both 0.3 and 0.75 × 0.7 =
      // 0.525, so they are skipped.
      if (bass_guitar && (row.cls == kPlucked || row.cls == kGuitar)) continue;
      const float s = scores[row.cls] * row.weight;
      const std::size_t g = index(row.group);
      // Squaring lets related labels support each other without simply adding up: 0.6 and 0.8 in
      // one group give a strength of 1.0, not 1.4.
      sum_sq[g] += s * s;
      // A later row must score strictly higher to take over, so equal scores keep the earlier row.
      // The `set` test lets the first named row in even at 0, which is why users of `best` also
      // check its score.
      if (row.instrument && (!out.best[g].set || s > out.best[g].score))
        out.best[g] = {true, s, *row.instrument};
      // Evidence is kept for all groups, as the winning one isn't known yet; `reason_for` filters
      // it.
      if (s > 0.05f) out.evidence.push_back({s, row.label, row.group});
    }
  }
  for (std::size_t g = 0; g < kGroups; ++g) {
    out.strength[g] = std::sqrt(sum_sq[g]);
    out.strongest = std::max(out.strongest, out.strength[g]);
  }
  return out;
}

// How far the descriptors alone match each kind of sound, 0 to 1.
struct Shapes {
  float hit = 0;  // a sharp attack, or the same isolated note again and again
  std::array<float, kParts> parts{};
  float drumkit = 0;    // the best of the parts
  float low_hit = 0;    // the same low hit repeated
  float low_notes = 0;  // low notes that change
  float bassline = 0;
  float voice = 0;
  float effect = 0;
  float strings = 0;
  float brass = 0;
};

// Each part is a product of conditions, so a single one that fails brings it to 0. The single
// drums want little movement, while Drums, a whole kit playing, wants a lot.
std::array<float, kParts> drum_parts(const Measures& m, const Bands& b, float hit) {
  std::array<float, kParts> parts{};
  // For example, movement 0.3, 0.1 above 2 kHz, 0.5 below 120 Hz and a full hit leave just the
  // bass factor short: (0.5 − 0.35) / 0.25 gives 0.6.
  parts[Kick] =
      fall(m.movement, 0.45f, 0.15f) * fall(b.above_2k, 0.15f, 0.15f) * ramp(b.below_120, 0.35f, 0.25f) * hit;
  // Needs body between 250 Hz and 4 kHz, and falls off when the sound is mostly low, mostly above
  // 4 kHz or clearly pitched.
  parts[Snare] = fall(b.above_4k, 0.4f, 0.2f) * fall(m.pitched_share, 0.6f, 0.25f) *
                 fall(b.below_120, 0.2f, 0.2f) * ramp(b.khz_2_4 + b.mids, 0.45f, 0.2f) * hit *
                 fall(m.movement, 0.45f, 0.15f);
  // The band from 2 to 4 kHz counts half. With 0.3 there and 0.4 above, the sum is 0.55 and the
  // ramp gives 0.8.
  parts[Hats] = fall(b.below_120, 0.2f, 0.2f) * hit * ramp(0.5f * b.khz_2_4 + b.above_4k, 0.35f, 0.25f) *
                fall(m.movement, 0.45f, 0.15f);
  // Unlike the snare this wants pitch, but little change of note, so that a melody in the same
  // range isn't taken for toms.
  parts[Toms] = fall(m.movement, 0.4f, 0.2f) * ramp(b.hz_120_250 + b.hz_250_500 + b.hz_500_1k, 0.6f, 0.2f) *
                hit * ramp(m.pitched_share, 0.35f, 0.4f) * fall(m.note_variety, 0.4f, 0.2f);
  // The hit never counts for less than 0.6 here, so a busy loop without sharp attacks can still
  // score. Much gliding pitch takes it down to 0.
  parts[Drums] = ramp(m.movement, 0.5f, 0.25f) * std::max(hit, 0.6f) * fall(m.glide_share, 0.6f, 0.2f);
  // Has no condition on tone and is capped at 0.6, so it wins when the more specific parts fit
  // poorly.
  parts[Percussion] = 0.6f * hit * fall(m.movement, 0.45f, 0.15f);
  return parts;
}

// The tagger's strengths are used in one place, to hold back low notes under a drum; the other
// shapes come from the descriptors.
Shapes shapes_of(const Measures& m, const Bands& b, const Heard& heard) {
  Shapes s;
  const float pitched = m.pitched_share;
  const float pitch = m.median_pitch;
  const float glide = m.glide_share;
  const float rate = m.onset_rate;
  const float attack = m.attack_db;
  const float variety = m.note_variety;
  // Set before the parts, which multiply by it. An attack of 14 dB gives (14 − 8) / 12 = 0.5. A
  // soft sound reaches 1 as well when its note hardly varies and it comes alone 50 times a minute.
  s.hit = std::max(ramp(attack, 8, 12), fall(variety, 0.3f, 0.2f) * ramp(m.isolated_per_minute, 25, 25));
  s.parts = drum_parts(m, b, s.hit);
  s.drumkit = *std::max_element(s.parts.begin(), s.parts.end());
  // The low end and repeated onsets are needed in any case; beyond that, either a pitch that stays
  // put or a sharp attack will do. At an onset rate of 0.55 the first factor gives 0.5, which caps
  // the result.
  s.low_hit = ramp(rate, 0.3f, 0.5f) * ramp(b.low, 0.45f, 0.2f) *
              std::max(ramp(pitched, 0.2f, 0.2f) * fall(variety, 0.2f, 0.15f), ramp(attack, 10, 8));
  // Notes under a clear drum hit are the drum's, not a bass line.
  const float drum_over_bass = heard.of(Group::Drums) - heard.of(Group::Bass);
  // The first factor drops to 0 when the attack reaches 8 and drums lead bass by 0.3, and both are
  // needed for that. Without tagger scores the lead is 0, so nothing is held back. The last factor
  // accepts either a soft, held note or notes that vary.
  s.low_notes = (1.0f - ramp(attack, 5, 3) * ramp(drum_over_bass, 0.15f, 0.15f)) * fall(pitch, 47, 6) *
                ramp(pitched, 0.25f, 0.25f) * ramp(b.low, 0.45f, 0.2f) *
                std::max(fall(rate, 0.3f, 0.5f) * fall(attack, 2, 3), ramp(variety, 0.3f, 0.15f));
  // Stricter than `low_notes` about tone: pitch counts in full up to 45 and not at all from 52,
  // and a share of 0.25 above 2 kHz rules it out.
  s.bassline = std::max(ramp(variety, 0.2f, 0.2f), fall(attack, 2, 6)) * ramp(pitched, 0.4f, 0.3f) *
               ramp(b.hz_120_250 + b.below_120, 0.5f, 0.2f) * fall(pitch, 45, 7) *
               fall(b.above_2k, 0.1f, 0.15f);
  // Gliding pitch is what marks a voice here, from nothing at a share of 0.35 to full at 0.55.
  // Pitch must lie between the two slopes: 48.5 gives half, 52 to 84 full, 90 nothing.
  s.voice = fall(b.below_120, 0.15f, 0.15f) * ramp(pitched, 0.45f, 0.25f) * ramp(glide, 0.35f, 0.2f) *
            ramp(pitch, 45, 7) * fall(pitch, 84, 6);
  // Describes sounds with a soft start, few onsets and hardly any pitch; a pitched share of 0.2
  // already brings it to 0.
  s.effect = fall(attack, 6, 4) * fall(rate, 0.5f, 1) * fall(pitched, 0.05f, 0.15f);
  // Glide has to lie in a window: it counts from 0.2, in full between 0.3 and 0.55, and no longer
  // at 0.7, where the sound is left to the voice.
  s.strings =
      ramp(pitched, 0.8f, 0.1f) * ramp(glide, 0.2f, 0.1f) * fall(glide, 0.55f, 0.15f) * fall(attack, 2, 6);
  // Differs from strings in wanting little glide, along with changing notes and a strong middle
  // range.
  s.brass = ramp(variety, 0.4f, 0.2f) * ramp(pitched, 0.85f, 0.1f) * fall(glide, 0.25f, 0.15f) *
            fall(attack, 2, 6) * ramp(b.mids, 0.6f, 0.2f);
  return s;
}

// Each group's score from the tagger, with the descriptors' own evidence added where it is weak.
std::array<float, kGroups> group_scores_heard(const Heard& h, const Shapes& s) {
  // The descriptors count half at most, and less the more the tagger heard: a strongest group of
  // 0.1 leaves 0.5, 0.2 leaves 0.25, and from 0.3 on they add nothing.
  const float w = 0.5f * fall(h.strongest, 0.1f, 0.2f);
  std::array<float, kGroups> out{};
  // `low_hit` isn't scaled by `w`, so a clearly repeated low hit lifts drums to 0.9 even against a
  // confident tagger. Taking the maximum keeps it from adding to what the tagger already heard.
  // Bass works the same way with `low_notes`.
  out[index(Group::Drums)] = std::max(h.of(Group::Drums), 0.9f * s.low_hit) + w * s.drumkit;
  out[index(Group::Bass)] = std::max(h.of(Group::Bass), 0.9f * s.low_notes) + w * s.bassline;
  // The descriptors add nothing to this group or the three below it, so with a tagger these rest
  // on its scores alone.
  out[index(Group::Guitars)] = h.of(Group::Guitars);
  out[index(Group::Keys)] = h.of(Group::Keys);
  out[index(Group::Synths)] = h.of(Group::Synths);
  out[index(Group::StringsBrass)] = h.of(Group::StringsBrass);
  out[index(Group::Vocals)] = h.of(Group::Vocals) + w * s.voice;
  out[index(Group::Fx)] = h.of(Group::Fx) + w * s.effect;
  return out;
}

// Each group's score from the descriptors alone.
std::array<float, kGroups> group_scores_alone(const Measures& m, const Bands& b, const Shapes& s) {
  const float pitched = m.pitched_share;
  const float glide = m.glide_share;
  const float rate = m.onset_rate;
  const float attack = m.attack_db;
  const float variety = m.note_variety;
  // A note that is struck or plucked but not hit: the attack counts in full from 4 to 12 dB and
  // not at all at 2 or 16, with steady pitch.
  const float tone =
      fall(attack, 12, 4) * ramp(attack, 2, 2) * fall(glide, 0.15f, 0.15f) * ramp(pitched, 0.35f, 0.4f);
  const float guitar = ramp(b.hz_120_250 + b.hz_250_500, 0.4f, 0.2f) * tone * ramp(variety, 0.5f, 0.2f);
  // Two ways to sound like keys: held, soft chords with few onsets, or struck notes that vary. The
  // better one counts.
  const float keys = std::max(ramp(b.mids, 0.6f, 0.2f) * ramp(pitched, 0.35f, 0.4f) * fall(attack, 2, 6) *
                                  fall(glide, 0.1f, 0.1f) * fall(rate, 0.5f, 0.5f),
                              ramp(variety, 0.5f, 0.2f) * tone * ramp(b.mids, 0.6f, 0.15f));
  // Either a held sound with little movement or a fast line without low end. The floor of 0.5 lets
  // a held sound without clear pitch keep half its score, while the fast line needs pitch.
  const float synth =
      std::max(std::max(ramp(pitched, 0.35f, 0.4f), 0.5f) * fall(rate, 0.3f, 0.5f) * fall(attack, 2, 6) *
                   fall(glide, 0.1f, 0.1f) * fall(m.movement, 0.3f, 0.2f),
               fall(b.below_120, 0.2f, 0.2f) * ramp(rate, 4, 2) * ramp(pitched, 0.35f, 0.4f) *
                   ramp(variety, 0.5f, 0.2f));
  std::array<float, kGroups> out{};
  // Drums and bass add two shapes and can pass 1, up to 1.9, while the other groups stay within 1.
  // The ranking compares the sums as they are.
  out[index(Group::Drums)] = 0.9f * s.low_hit + s.drumkit;
  out[index(Group::Bass)] = 0.9f * s.low_notes + s.bassline;
  out[index(Group::Guitars)] = guitar;
  out[index(Group::Keys)] = keys;
  out[index(Group::Synths)] = synth;
  out[index(Group::StringsBrass)] = std::max(s.strings, s.brass);
  out[index(Group::Vocals)] = s.voice;
  out[index(Group::Fx)] = s.effect;
  return out;
}

// The groups best first (equal scores in group order), the best of them and how sure that is.
void rank(const std::array<float, kGroups>& group_score, bool tags, SoundClass& out) {
  // Appends, so `out.scores` must be empty on entry. All eight groups are added, which is why the
  // first two can be read below without a check.
  for (std::size_t g = 0; g < kGroups; ++g) out.scores.emplace_back(static_cast<Group>(g), group_score[g]);
  std::stable_sort(out.scores.begin(), out.scores.end(),
                   [](const auto& a, const auto& b) { return numbers::higher_total(a.second, b.second); });
  out.group = out.scores[0].first;
  const float top = out.scores[0].second;
  const float second = out.scores[1].second;
  // Both the score and its lead count. 0.7 against 0.4 is High with a tagger but Medium without
  // one, and 0.5 against 0.45 is Low for its lead of 0.05.
  if (tags && top >= 0.5f && top - second >= 0.25f)
    out.confidence = Confidence::High;
  else if (top >= 0.25f && top - second >= 0.1f)
    out.confidence = Confidence::Medium;
  else
    out.confidence = Confidence::Low;
}

std::string drum_label(std::span<const float> scores, const Shapes& s, float movement) {
  // Decided before the parts are compared, so a clear, repeated low hit is a kick whatever the
  // tagger says about parts.
  if (s.low_hit > 0.5f && movement < 0.5f) return "Kick";
  std::array<float, kParts> parts = s.parts;
  // Raw tagger scores count half beside the descriptors. With Hats at 0.5 and Snare at 0.4, a
  // snare score of 0.6 makes it 0.7 and Snare wins.
  if (!scores.empty())
    for (const PartRow& r : kPartRows) parts[r.part] += 0.5f * scores[r.cls];
  std::size_t top_part = 0;
  // The strict comparison keeps the earlier part on a tie.
  for (std::size_t p = 1; p < kParts; ++p)
    if (parts[p] > parts[top_part]) top_part = p;
  return std::string(kPartLabels[top_part]);
}

// A synth the tagger names no instrument for is named by how it plays.
std::string synth_label(const Measures& m, const Best& best) {
  if (best.set && best.score > 0.1f) return std::string(best.instrument);
  // The order of the tests matters: a fast line with an attack over 6 dB would be a Pluck if the
  // next test came first.
  if (m.pitched_share > 0.4f && m.onset_rate > 4 && m.attack_db > 3) return "Arp";
  if (m.attack_db > 6) return "Pluck";
  // Nearly always sounding, with few isolated notes; this is asked before Lead because a pad may
  // be strongly pitched too.
  if (m.active_share > 0.9f && m.isolated_per_minute < 6) return "Pad";
  if (m.pitched_share > 0.7f) return "Lead";
  return "Synth";
}

// The plain instrument label inside the chosen group: the tagger's instrument for the group when
// it heard one clearly enough, otherwise one the descriptors suggest.
std::string label_for(Group group, const Measures& m, std::span<const float> scores, const Heard& heard,
                      const Shapes& s) {
  // The group must be one of the eight scored ones, as it is looked up before the switch. `rank`
  // yields no others.
  const Best& best = heard.best[index(group)];
  auto best_or = [&](std::string_view fallback) {
    // A named instrument counts from a weighted score of 0.1; below that, or with no tagger, the
    // fallback is used.
    return std::string(best.set && best.score >= 0.1f ? best.instrument : fallback);
  };
  switch (group) {
    case Group::Drums: return drum_label(scores, s, m.movement);
    case Group::Bass:
      // Needs the tagger to hear more synth than bass. Without its scores both strengths are 0, so
      // the label stays "Bass".
      return s.low_notes > 0.5f && heard.of(Group::Synths) > heard.of(Group::Bass) ? std::string("Synth Bass")
                                                                                   : best_or("Bass");
    case Group::Guitars: return best_or("Guitar");
    case Group::Keys: return best_or("Keys");
    case Group::Vocals: return best_or("Vocal");
    case Group::Fx: return best_or("FX");
    // On a tie, which includes both shapes being 0, the fallback is "Strings".
    case Group::StringsBrass: return best_or(s.brass > s.strings ? "Brass" : "Strings");
    case Group::Synths: return synth_label(m, best);
    case Group::Reference:
    case Group::Unknown: break;
  }
  return {};
}

// The two strongest labels the tagger heard in the group, then the descriptors' own findings.
std::string reason_for(std::vector<Evidence> evidence, Group group, const Shapes& s) {
  // Sorts its own copy, as `evidence` is passed by value. Equal scores keep the order of kRows.
  std::stable_sort(evidence.begin(), evidence.end(), [](const Evidence& a, const Evidence& b) {
    return numbers::higher_total(a.score, b.score);
  });
  std::string heard;
  int taken = 0;
  for (const Evidence& e : evidence) {
    // Skips labels of other groups, and the rest once two are taken.
    if (e.group != group || taken == 2) continue;
    if (taken++ > 0) heard += ", ";
    heard += e.label;
  }
  std::string reason;
  if (taken > 0) reason = "Sounds like " + text::to_lower(heard);
  // These are added whatever the group is. A full reason may read "Sounds like bass guitar, double
  // bass; low notes that change".
  for (auto [value, words] :
       {std::pair{s.low_notes, "low notes that change"}, std::pair{s.low_hit, "the same low hit repeated"}}) {
    if (value <= 0.5f) continue;
    if (!reason.empty()) reason += "; ";
    reason += words;
  }
  // Reached when the tagger named nothing for the group and neither low shape passed 0.5, so the
  // reason is never empty.
  if (reason.empty()) reason = "From its pitch, tone and rhythm";
  return reason;
}

}  // namespace

std::optional<SoundClass> classify(const Measures& m, std::optional<std::span<const float>> tagger_scores,
                                   std::span<const lexicon::Group> unsure_groups) {
  // All three must hold for a sound to count as empty: a single onset or any pitch is enough to go
  // on, however short the sound.
  if (m.active_share < 0.005f && m.onsets == 0 && m.pitched_share == 0.0f) return std::nullopt;
  // A shorter list of scores is not read at all.
  const std::span<const float> scores =
      tagger_scores && tagger_scores->size() >= kTaggerClasses ? *tagger_scores : std::span<const float>();
  // Chooses the scorer, and also decides whether the confidence can be High at all.
  const bool tags = !scores.empty();

  const Bands bands = bands_of(m.band_shares);
  const Heard heard = hear(scores, bands);
  const Shapes shapes = shapes_of(m, bands, heard);
  SoundClass out;
  // Sets the group, its confidence and the sorted scores; the steps below need the group.
  rank(tags ? group_scores_heard(heard, shapes) : group_scores_alone(m, bands, shapes), tags, out);
  // A group the tagger hears wrongly too often is medium at most (a high class meets its bar).
  if (out.confidence == Confidence::High &&
      std::ranges::find(unsure_groups, out.group) != unsure_groups.end())
    out.confidence = Confidence::Medium;
  out.label = label_for(out.group, m, scores, heard, shapes);
  out.reason = reason_for(heard.evidence, out.group, shapes);
  return out;
}

StoredGuess stored_guess(const std::optional<SoundClass>& sound) {
  // A sound that `classify` found empty is stored as a default guess, without a reason of its own.
  if (!sound) return {};
  // The scores are sorted best first and hold all eight groups, so the front exists and is the
  // chosen group.
  const auto& [group, score] = sound->scores.front();
  // Below the floor no group is stored, but the text still names the nearest one, so the user can
  // see where it leaned.
  if (score < kGuessFloor)
    return {std::nullopt,
            "Not clear enough to name; nearest is " + std::string(lexicon::display_name(group))};
  // Takes over the group, the confidence and the reason; the instrument label isn't passed on
  // here.
  return {Classification{group, std::nullopt, sound->confidence, LabelSource::Audio, std::nullopt},
          sound->reason};
}

// Shows the tagger's raw scores, without the weights used for grouping, and just for labels in
// kRows. Each row is checked against the length, so a list too short for `classify` still gives
// what it holds.
std::vector<std::pair<std::string, float>> strongest(std::span<const float> scores, std::size_t n) {
  std::vector<std::pair<std::string, float>> out;
  for (const Row& row : kRows)
    if (row.cls < scores.size() && scores[row.cls] >= 0.05f)
      out.emplace_back(std::string(row.label), scores[row.cls]);
  // Stable, so labels with equal scores stay in the order of the table.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return numbers::higher_total(a.second, b.second); });
  // Cuts the list but never pads it; fewer than `n` labels come back when fewer reach 0.05.
  if (out.size() > n) out.resize(n);
  return out;
}

}  // namespace quor_core::classify
