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

struct Row {
  std::string_view label;
  std::size_t cls;  // index into the tagger's scores
  Group group;
  float weight;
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

enum Part : std::size_t { Kick, Snare, Hats, Toms, Drums, Percussion, kParts };
constexpr std::array<std::string_view, kParts> kPartLabels = {"Kick", "Snare", "Hats",
                                                              "Toms", "Drums", "Percussion"};

struct PartRow {
  std::size_t cls;
  Part part;
};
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

constexpr std::size_t kGroups = 8;
constexpr std::size_t kPlucked = 139;
constexpr std::size_t kGuitar = 140;
constexpr std::size_t kBassGuitar = 142;

float ramp(float x, float a, float w) { return std::clamp((x - a) / w, 0.0f, 1.0f); }
float fall(float x, float a, float w) { return 1.0f - ramp(x, a, w); }

std::size_t index(Group g) { return static_cast<std::size_t>(g); }

struct Best {
  bool set = false;
  float score = 0;
  std::string_view instrument;
};

struct Evidence {
  float score;
  std::string_view label;
  Group group;
};

}  // namespace

std::optional<SoundClass> classify(const Measures& m, std::optional<std::span<const float>> tagger_scores) {
  if (m.active_share < 0.005f && m.onsets == 0 && m.pitched_share == 0.0f) return std::nullopt;

  const bool tags = tagger_scores && tagger_scores->size() >= kTaggerClasses;
  auto score_at = [&](std::size_t cls) { return tags ? (*tagger_scores)[cls] : 0.0f; };

  const auto& b = m.band_shares;
  const float low2 = b[0] + b[1];
  const float low = b[0] + b[1] + 0.5f * b[2];
  const float mids = b[3] + b[4] + b[5];
  const float top2 = b[7] + b[8];
  const float top3 = b[6] + b[7] + b[8];
  const float b3 = b[2], b4 = b[3], b5 = b[4], b7 = b[6];
  const float pitched = m.pitched_share, pitch = m.median_pitch, glide = m.glide_share, rate = m.onset_rate;
  const float attack = m.attack_db, isolated = m.isolated_per_minute, variety = m.note_variety;
  const float movement = m.movement;

  // A clear bass guitar in a bass-heavy sound is not also a guitar.
  const bool bass_guitar = tags && low > 0.35f && score_at(kBassGuitar) >= 0.3f &&
                           score_at(kBassGuitar) >= 0.75f * score_at(kGuitar);

  std::array<float, kGroups> sum_sq{};
  std::array<Best, kGroups> best{};
  std::vector<Evidence> evidence;
  if (tags) {
    for (const Row& row : kRows) {
      if (bass_guitar && (row.cls == kPlucked || row.cls == kGuitar)) continue;
      const float s = score_at(row.cls) * row.weight;
      const std::size_t g = index(row.group);
      sum_sq[g] += s * s;
      if (row.instrument && (!best[g].set || s > best[g].score)) best[g] = {true, s, *row.instrument};
      if (s > 0.05f) evidence.push_back({s, row.label, row.group});
    }
  }
  std::array<float, kGroups> n{};
  float max_n = 0;
  for (std::size_t g = 0; g < kGroups; ++g) {
    n[g] = std::sqrt(sum_sq[g]);
    max_n = std::max(max_n, n[g]);
  }
  const float w = 0.5f * fall(max_n, 0.1f, 0.2f);
  auto N = [&](Group g) { return n[index(g)]; };

  const float hit = std::max(ramp(attack, 8, 12), fall(variety, 0.3f, 0.2f) * ramp(isolated, 25, 25));
  std::array<float, kParts> parts{};
  parts[Kick] = fall(movement, 0.45f, 0.15f) * fall(top3, 0.15f, 0.15f) * ramp(low2, 0.35f, 0.25f) * hit;
  parts[Snare] = fall(top2, 0.4f, 0.2f) * fall(pitched, 0.6f, 0.25f) * fall(low2, 0.2f, 0.2f) *
                 ramp(b7 + mids, 0.45f, 0.2f) * hit * fall(movement, 0.45f, 0.15f);
  parts[Hats] =
      fall(low2, 0.2f, 0.2f) * hit * ramp(0.5f * b7 + top2, 0.35f, 0.25f) * fall(movement, 0.45f, 0.15f);
  parts[Toms] = fall(movement, 0.4f, 0.2f) * ramp(b3 + b4 + b5, 0.6f, 0.2f) * hit *
                ramp(pitched, 0.35f, 0.4f) * fall(variety, 0.4f, 0.2f);
  parts[Drums] = ramp(movement, 0.5f, 0.25f) * std::max(hit, 0.6f) * fall(glide, 0.6f, 0.2f);
  parts[Percussion] = 0.6f * hit * fall(movement, 0.45f, 0.15f);
  const float drumkit = *std::max_element(parts.begin(), parts.end());

  const float low_hit = ramp(rate, 0.3f, 0.5f) * ramp(low, 0.45f, 0.2f) *
                        std::max(ramp(pitched, 0.2f, 0.2f) * fall(variety, 0.2f, 0.15f), ramp(attack, 10, 8));
  const float low_notes = (1.0f - ramp(attack, 5, 3) * ramp(N(Group::Drums) - N(Group::Bass), 0.15f, 0.15f)) *
                          fall(pitch, 47, 6) * ramp(pitched, 0.25f, 0.25f) * ramp(low, 0.45f, 0.2f) *
                          std::max(fall(rate, 0.3f, 0.5f) * fall(attack, 2, 3), ramp(variety, 0.3f, 0.15f));
  const float bassline = std::max(ramp(variety, 0.2f, 0.2f), fall(attack, 2, 6)) * ramp(pitched, 0.4f, 0.3f) *
                         ramp(b3 + low2, 0.5f, 0.2f) * fall(pitch, 45, 7) * fall(top3, 0.1f, 0.15f);
  const float voice = fall(low2, 0.15f, 0.15f) * ramp(pitched, 0.45f, 0.25f) * ramp(glide, 0.35f, 0.2f) *
                      ramp(pitch, 45, 7) * fall(pitch, 84, 6);
  const float effect = fall(attack, 6, 4) * fall(rate, 0.5f, 1) * fall(pitched, 0.05f, 0.15f);
  const float strings =
      ramp(pitched, 0.8f, 0.1f) * ramp(glide, 0.2f, 0.1f) * fall(glide, 0.55f, 0.15f) * fall(attack, 2, 6);
  const float brass = ramp(variety, 0.4f, 0.2f) * ramp(pitched, 0.85f, 0.1f) * fall(glide, 0.25f, 0.15f) *
                      fall(attack, 2, 6) * ramp(mids, 0.6f, 0.2f);

  std::array<float, kGroups> group_score{};
  if (tags) {
    group_score[index(Group::Drums)] = std::max(N(Group::Drums), 0.9f * low_hit) + w * drumkit;
    group_score[index(Group::Bass)] = std::max(N(Group::Bass), 0.9f * low_notes) + w * bassline;
    group_score[index(Group::Guitars)] = N(Group::Guitars);
    group_score[index(Group::Keys)] = N(Group::Keys);
    group_score[index(Group::Synths)] = N(Group::Synths);
    group_score[index(Group::StringsBrass)] = N(Group::StringsBrass);
    group_score[index(Group::Vocals)] = N(Group::Vocals) + w * voice;
    group_score[index(Group::Fx)] = N(Group::Fx) + w * effect;
  } else {
    const float tone =
        fall(attack, 12, 4) * ramp(attack, 2, 2) * fall(glide, 0.15f, 0.15f) * ramp(pitched, 0.35f, 0.4f);
    const float guitar = ramp(b3 + b4, 0.4f, 0.2f) * tone * ramp(variety, 0.5f, 0.2f);
    const float keys = std::max(ramp(mids, 0.6f, 0.2f) * ramp(pitched, 0.35f, 0.4f) * fall(attack, 2, 6) *
                                    fall(glide, 0.1f, 0.1f) * fall(rate, 0.5f, 0.5f),
                                ramp(variety, 0.5f, 0.2f) * tone * ramp(mids, 0.6f, 0.15f));
    const float synth = std::max(
        std::max(ramp(pitched, 0.35f, 0.4f), 0.5f) * fall(rate, 0.3f, 0.5f) * fall(attack, 2, 6) *
            fall(glide, 0.1f, 0.1f) * fall(movement, 0.3f, 0.2f),
        fall(low2, 0.2f, 0.2f) * ramp(rate, 4, 2) * ramp(pitched, 0.35f, 0.4f) * ramp(variety, 0.5f, 0.2f));
    group_score[index(Group::Drums)] = 0.9f * low_hit + drumkit;
    group_score[index(Group::Bass)] = 0.9f * low_notes + bassline;
    group_score[index(Group::Guitars)] = guitar;
    group_score[index(Group::Keys)] = keys;
    group_score[index(Group::Synths)] = synth;
    group_score[index(Group::StringsBrass)] = std::max(strings, brass);
    group_score[index(Group::Vocals)] = voice;
    group_score[index(Group::Fx)] = effect;
  }

  SoundClass out;
  for (std::size_t g = 0; g < kGroups; ++g) out.scores.emplace_back(static_cast<Group>(g), group_score[g]);
  std::stable_sort(out.scores.begin(), out.scores.end(),
                   [](const auto& a, const auto& b) { return numbers::higher_total(a.second, b.second); });
  out.group = out.scores[0].first;
  const float top = out.scores[0].second;
  const float second = out.scores[1].second;
  if (tags && top >= 0.5f && top - second >= 0.25f)
    out.confidence = Confidence::High;
  else if (top >= 0.25f && top - second >= 0.1f)
    out.confidence = Confidence::Medium;
  else
    out.confidence = Confidence::Low;

  const Best& group_best = best[index(out.group)];
  auto best_or = [&](std::string_view fallback) {
    return std::string(group_best.set && group_best.score >= 0.1f ? group_best.instrument : fallback);
  };
  switch (out.group) {
    case Group::Drums: {
      if (tags)
        for (const PartRow& r : kPartRows) parts[r.part] += 0.5f * score_at(r.cls);
      if (low_hit > 0.5f && movement < 0.5f) {
        out.label = "Kick";
      } else {
        std::size_t top_part = 0;
        for (std::size_t p = 1; p < kParts; ++p)
          if (parts[p] > parts[top_part]) top_part = p;
        out.label = std::string(kPartLabels[top_part]);
      }
      break;
    }
    case Group::Bass:
      out.label =
          low_notes > 0.5f && N(Group::Synths) > N(Group::Bass) ? std::string("Synth Bass") : best_or("Bass");
      break;
    case Group::Guitars: out.label = best_or("Guitar"); break;
    case Group::Keys: out.label = best_or("Keys"); break;
    case Group::Vocals: out.label = best_or("Vocal"); break;
    case Group::Fx: out.label = best_or("FX"); break;
    case Group::StringsBrass: out.label = best_or(brass > strings ? "Brass" : "Strings"); break;
    case Group::Synths:
      if (group_best.set && group_best.score > 0.1f)
        out.label = std::string(group_best.instrument);
      else if (m.pitched_share > 0.4f && m.onset_rate > 4 && m.attack_db > 3)
        out.label = "Arp";
      else if (m.attack_db > 6)
        out.label = "Pluck";
      else if (m.active_share > 0.9f && m.isolated_per_minute < 6)
        out.label = "Pad";
      else if (m.pitched_share > 0.7f)
        out.label = "Lead";
      else
        out.label = "Synth";
      break;
    case Group::Reference:
    case Group::Unknown: break;
  }

  std::stable_sort(evidence.begin(), evidence.end(), [](const Evidence& a, const Evidence& b) {
    return numbers::higher_total(a.score, b.score);
  });
  std::string heard;
  int taken = 0;
  for (const Evidence& e : evidence) {
    if (e.group != out.group || taken == 2) continue;
    if (taken++ > 0) heard += ", ";
    heard += e.label;
  }
  if (taken > 0) out.reason = "Sounds like " + text::to_lower(heard);
  for (auto [value, words] :
       {std::pair{low_notes, "low notes that change"}, std::pair{low_hit, "the same low hit repeated"}}) {
    if (value <= 0.5f) continue;
    if (!out.reason.empty()) out.reason += "; ";
    out.reason += words;
  }
  if (out.reason.empty()) out.reason = "From its pitch, tone and rhythm";
  return out;
}

StoredGuess stored_guess(const std::optional<SoundClass>& sound) {
  if (!sound) return {};
  const auto& [group, score] = sound->scores.front();
  if (score < kGuessFloor)
    return {std::nullopt,
            "Not clear enough to name; nearest is " + std::string(lexicon::display_name(group))};
  return {Classification{group, std::nullopt, sound->confidence, LabelSource::Audio, std::nullopt},
          sound->reason};
}

std::vector<std::pair<std::string, float>> strongest(std::span<const float> scores, std::size_t n) {
  std::vector<std::pair<std::string, float>> out;
  for (const Row& row : kRows)
    if (row.cls < scores.size() && scores[row.cls] >= 0.05f)
      out.emplace_back(std::string(row.label), scores[row.cls]);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return numbers::higher_total(a.second, b.second); });
  if (out.size() > n) out.resize(n);
  return out;
}

}  // namespace quor_core::classify
