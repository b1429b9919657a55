/*
 * Turns words in file names and labels from a sound tagger into sample classes by exact lookup in
 * two fixed tables. For names, class_word looks up one token, word_match picks the deciding word
 * among all tokens, and named_surely adds the checks that the name shows no loop or tempo. For
 * sounds, heard_class maps a label and weighs its score. The remaining functions are fixed
 * mappings from a class to its texts and groups. Nothing here keeps state between calls.
 */
#include "quor-core/samples/class_words.hpp"

#include <algorithm>
#include <array>

#include "quor-core/tagging/names.hpp"

namespace quor_core::samples {
namespace {

struct Word {
  std::string_view text;
  SampleClass sample_class;
  Strength strength;
};

constexpr auto S = Strength::Strong;
constexpr auto W = Strength::Weak;
using C = SampleClass;

// Keys are single lowercase tokens, so joined spellings such as "hihat" need entries of their own.
// Weak marks words that yield to a strong one elsewhere in the name. No entry gives Loop or Other;
// loop words are told apart by is_loop_word.
constexpr std::array kWords = std::to_array<Word>({
    {"kick", C::Kick, S},
    {"kicks", C::Kick, S},
    {"kik", C::Kick, S},
    {"kck", C::Kick, S},
    {"bassdrum", C::Kick, S},
    {"bd", C::Kick, W},
    {"snare", C::Snare, S},
    {"snares", C::Snare, S},
    {"snr", C::Snare, S},
    {"rimshot", C::Snare, S},
    {"rim", C::Snare, W},
    {"rims", C::Snare, W},
    {"sd", C::Snare, W},
    {"hat", C::Hat, S},
    {"hats", C::Hat, S},
    {"hihat", C::Hat, S},
    {"hihats", C::Hat, S},
    {"openhat", C::Hat, S},
    {"closedhat", C::Hat, S},
    {"hh", C::Hat, S},
    {"ohh", C::Hat, S},
    {"chh", C::Hat, S},
    {"cymbal", C::Hat, S},
    {"cymbals", C::Hat, S},
    {"cym", C::Hat, S},
    {"crash", C::Hat, W},
    {"ride", C::Hat, W},
    {"clap", C::Clap, S},
    {"claps", C::Clap, S},
    {"clp", C::Clap, S},
    {"snap", C::Clap, W},
    {"snaps", C::Clap, W},
    {"808", C::Bass808, S},
    {"808s", C::Bass808, S},
    {"subbass", C::Bass808, S},
    {"sub", C::Bass808, W},
    {"bass", C::Bass808, W},
    {"perc", C::Perc, S},
    {"percs", C::Perc, S},
    {"percussion", C::Perc, S},
    {"shaker", C::Perc, S},
    {"shakers", C::Perc, S},
    {"tamb", C::Perc, S},
    {"tambourine", C::Perc, S},
    {"conga", C::Perc, S},
    {"congas", C::Perc, S},
    {"bongo", C::Perc, S},
    {"bongos", C::Perc, S},
    {"cowbell", C::Perc, S},
    {"tom", C::Perc, S},
    {"toms", C::Perc, S},
    {"woodblock", C::Perc, S},
    {"triangle", C::Perc, S},
    {"timbale", C::Perc, S},
    {"timbales", C::Perc, S},
    {"clave", C::Perc, S},
    {"claves", C::Perc, S},
    {"guiro", C::Perc, S},
    {"cabasa", C::Perc, S},
    {"tabla", C::Perc, S},
    {"vox", C::VocalChop, S},
    {"vocal", C::VocalChop, S},
    {"vocals", C::VocalChop, S},
    {"chop", C::VocalChop, S},
    {"chops", C::VocalChop, S},
    {"vocalchop", C::VocalChop, S},
    {"adlib", C::VocalChop, S},
    {"adlibs", C::VocalChop, S},
    {"acapella", C::VocalChop, S},
    {"acappella", C::VocalChop, S},
    {"voice", C::VocalChop, W},
    {"phrase", C::VocalChop, W},
    {"fx", C::Fx, S},
    {"sfx", C::Fx, S},
    {"riser", C::Fx, S},
    {"risers", C::Fx, S},
    {"uplifter", C::Fx, S},
    {"downlifter", C::Fx, S},
    {"impact", C::Fx, S},
    {"impacts", C::Fx, S},
    {"sweep", C::Fx, S},
    {"sweeps", C::Fx, S},
    {"whoosh", C::Fx, S},
    {"foley", C::Fx, S},
    {"transition", C::Fx, S},
    {"glitch", C::Fx, S},
    {"zap", C::Fx, S},
    {"laser", C::Fx, S},
    {"noise", C::Fx, W},
    {"reverse", C::Fx, W},
    {"texture", C::Fx, W},
    {"atmos", C::Fx, W},
    {"atmosphere", C::Fx, W},
    {"ambience", C::Fx, W},
    {"drone", C::Fx, W},
});
// Must change together with the table. It catches a lost or extra row but not a repeated word,
// whose second row would never be reached because the search stops at the first match.
static_assert(kWords.size() == 95);

struct HeardLabel {
  std::string_view label;
  SampleClass sample_class;
};

// Each label is matched as one string, commas included, so "Male speech, man speaking" is a single
// key. No label leads to Bass808, Loop or Other.
constexpr std::array kHeard = std::to_array<HeardLabel>({
    {"Bass drum", C::Kick},
    {"Rimshot", C::Snare},
    {"Snare drum", C::Snare},
    {"Hi-hat", C::Hat},
    {"Cymbal", C::Hat},
    {"Crash cymbal", C::Hat},
    {"Hands", C::Clap},
    {"Clapping", C::Clap},
    {"Finger snapping", C::Clap},
    {"Toms", C::Perc},
    {"Gong", C::Perc},
    {"Tabla", C::Perc},
    {"Bongo", C::Perc},
    {"Conga", C::Perc},
    {"Maraca", C::Perc},
    {"Shaker", C::Perc},
    {"Cowbell", C::Perc},
    {"Drum roll", C::Perc},
    {"Tambourine", C::Perc},
    {"Wood block", C::Perc},
    {"Percussion", C::Perc},
    {"Choir", C::VocalChop},
    {"Speech", C::VocalChop},
    {"Singing", C::VocalChop},
    {"Rapping", C::VocalChop},
    {"Vocal music", C::VocalChop},
    {"Male singing", C::VocalChop},
    {"Female singing", C::VocalChop},
    {"Child singing", C::VocalChop},
    {"Male speech, man speaking", C::VocalChop},
    {"Female speech, woman speaking", C::VocalChop},
    {"Boom", C::Fx},
    {"Zing", C::Fx},
    {"Noise", C::Fx},
    {"Explosion", C::Fx},
    {"Pink noise", C::Fx},
    {"White noise", C::Fx},
    {"Beep, bleep", C::Fx},
    {"Sound effect", C::Fx},
    {"Whoosh, swoosh, swish", C::Fx},
});

}  // namespace

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// new class. The return after it covers a value outside the enum.
std::string_view class_label(SampleClass c) noexcept {
  switch (c) {
    case C::Kick: return "Kick";
    case C::Snare: return "Snare";
    case C::Hat: return "Hat";
    case C::Clap: return "Clap";
    case C::Bass808: return "808";
    case C::Perc: return "Perc";
    case C::VocalChop: return "Vocal Chop";
    case C::Fx: return "FX";
    case C::Loop: return "Loop";
    case C::Other: return "Other";
  }
  return "Other";
}

// Mostly the plural of the label, so the two aren't interchangeable: Perc is filed under
// "Percussion" and Bass808 under "808s".
std::string_view class_folder(SampleClass c) noexcept {
  switch (c) {
    case C::Kick: return "Kicks";
    case C::Snare: return "Snares";
    case C::Hat: return "Hats";
    case C::Clap: return "Claps";
    case C::Bass808: return "808s";
    case C::Perc: return "Percussion";
    case C::VocalChop: return "Vocal Chops";
    case C::Fx: return "FX";
    case C::Loop: return "Loops";
    case C::Other: return "Other";
  }
  return "Other";
}

// Perc is left out on purpose of the rule in word_match: "perc" beside "808" gets no precedence.
// loop_part_of groups the same four classes as "Drum", so keep the two in step.
bool is_drum_hit(SampleClass c) noexcept {
  return c == C::Kick || c == C::Snare || c == C::Hat || c == C::Clap;
}

// Compares exactly, so "kick" gives Kick and Strong while "Kick" gives none.
std::optional<std::pair<SampleClass, Strength>> class_word(std::string_view token) {
  const auto it = std::ranges::find(kWords, token, &Word::text);
  if (it == kWords.end()) return std::nullopt;
  return std::pair{it->sample_class, it->strength};
}

// One pass remembers the first class word of any strength, the first strong one and the first drum
// hit; the choice is made only after all tokens are seen, as an 808 word may come before or after
// the drum word.
std::optional<WordMatch> word_match(std::span<const std::string> tokens) {
  std::optional<WordMatch> first, first_strong, first_drum;
  bool has_808 = false;
  for (const std::string& token : tokens) {
    const auto word = class_word(token);
    if (!word) continue;
    // Holds its own copy of the token, so the result outlives `tokens`.
    WordMatch m{word->first, word->second, token};
    if (!first) first = m;
    if (!first_strong && m.strength == Strength::Strong) first_strong = m;
    if (!first_drum && is_drum_hit(m.sample_class)) first_drum = m;
    if (m.sample_class == C::Bass808) has_808 = true;
  }
  // Must come before the strong-word rule, or "808", "kick" would give Bass808. Strength plays no
  // part here: "808", "rim" gives Snare with Weak, and the weak "bass" counts as an 808 word too.
  if (first_drum && has_808) return first_drum;
  if (first_strong) return first_strong;
  return first;
}

bool is_loop_word(std::string_view token) noexcept {
  return token == "lp" || token == "loop" || token == "loops";
}

std::optional<std::pair<SampleClass, float>> heard_class(std::string_view label, float score) {
  const auto it = std::ranges::find(kHeard, label, &HeardLabel::label);
  if (it == kHeard.end()) return std::nullopt;
  // A "Percussion" score of 0.8 becomes 0.4, below a "Hi-hat" at 0.5. Specific percussion labels
  // such as "Shaker" keep their full score.
  const float weight = label == "Percussion" ? 0.5f : 1.0f;
  return std::pair{it->sample_class, score * weight};
}

std::optional<std::string_view> loop_part_of(SampleClass c) noexcept {
  switch (c) {
    case C::Kick:
    case C::Snare:
    case C::Hat:
    case C::Clap: return "Drum";
    case C::Bass808: return "Bass";
    case C::Perc: return "Perc";
    case C::VocalChop: return "Vocal";
    case C::Fx: return "FX";
    case C::Loop:
    case C::Other: return std::nullopt;
  }
  return std::nullopt;
}

// A weak deciding word isn't enough, so the tokens "808", "rim" give false although "808" alone is
// strong. The tempo is looked for in the raw name, not in the tokens.
bool named_surely(std::string_view file_name) {
  const std::vector<std::string> tokens = lexicon::tokenize(file_name);
  if (std::ranges::any_of(tokens, [](const std::string& t) { return is_loop_word(t); })) return false;
  if (lexicon::parse_tempo(file_name)) return false;
  const auto m = word_match(tokens);
  return m && m->strength == Strength::Strong;
}

}  // namespace quor_core::samples
