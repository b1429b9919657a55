/*
 * Builds a list of suggested metadata values for an audio file, each with a confidence and a
 * sentence saying where it came from. `suggest` decodes the file block by block into one
 * accumulator, which yields the tagger's scores and the measured tempo and key. The scores become
 * the first suggestions; if the music model then gives an embedding, its genres and moods replace
 * the tagger's and the own tags are merged in. Tempo, key and a version guessed from the file name
 * follow. Failing to open or decode the file is an error, while a failure on the music model's
 * side only leaves the tagger's suggestions standing.
 */
#include "quor-core/metadata/suggest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quor-core/analysis/features_accumulator.hpp"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/versions/versions_guess.hpp"
#include "quor-core/library/scan.hpp"
#include "quor-core/metadata/values.hpp"
#include "quor-core/tagging/music.hpp"
#include "quor-core/tagging/style.hpp"

namespace quor_core::metadata::suggest {

namespace {

using music_model::Confidence;

// Ties a place in the tagger's score list to the label shown for it. The positions must follow the
// order of the scores, gaps included: a wrong number would show one sound's score under another's
// name.
struct Row {
  std::size_t position;
  std::string_view label;
};

// clang-format off
constexpr Row kGenres[] = {
    {216, "Pop"}, {217, "Hip Hop"}, {219, "Rock"}, {220, "Heavy Metal"}, {221, "Punk"}, {222, "Grunge"},
    {223, "Progressive Rock"}, {224, "Rock and Roll"}, {225, "Psychedelic Rock"}, {226, "R&B"}, {227, "Soul"},
    {228, "Reggae"}, {229, "Country"}, {230, "Swing"}, {231, "Bluegrass"}, {232, "Funk"}, {233, "Folk"},
    {234, "Middle Eastern"}, {235, "Jazz"}, {236, "Disco"}, {237, "Classical"}, {238, "Opera"},
    {239, "Electronic"}, {240, "House"}, {241, "Techno"}, {242, "Dubstep"}, {243, "Drum and Bass"},
    {244, "Electronica"}, {245, "EDM"}, {246, "Ambient"}, {247, "Trance"}, {248, "Latin"}, {249, "Salsa"},
    {250, "Flamenco"}, {251, "Blues"}, {252, "Children's"}, {253, "New Age"}, {256, "African"},
    {257, "Afrobeat"}, {258, "Christian"}, {259, "Gospel"}, {260, "Asian"}, {262, "Bollywood"}, {263, "Ska"},
    {264, "Traditional"}, {265, "Indie"}, {270, "Soundtrack"}, {271, "Lullaby"}, {272, "Video Game"},
    {273, "Christmas"}, {274, "Dance"}};
constexpr Row kMoods[] = {{276, "Happy"}, {277, "Playful"}, {278, "Sad"}, {279, "Tender"},
                          {280, "Exciting"}, {281, "Angry"}, {282, "Tense"}};
constexpr Row kInstruments[] = {
    {27, "Vocals"}, {28, "Choir"}, {32, "Male Vocals"}, {33, "Female Vocals"}, {140, "Guitar"},
    {141, "Electric Guitar"}, {142, "Bass Guitar"}, {143, "Acoustic Guitar"}, {144, "Slide Guitar"},
    {147, "Banjo"}, {148, "Sitar"}, {149, "Mandolin"}, {151, "Ukulele"}, {153, "Piano"},
    {154, "Electric Piano"}, {155, "Organ"}, {157, "Hammond Organ"}, {158, "Synthesizer"},
    {160, "Harpsichord"}, {162, "Drums"}, {163, "Drum Machine"}, {169, "Timpani"}, {170, "Tabla"},
    {180, "Marimba"}, {181, "Glockenspiel"}, {182, "Vibraphone"}, {183, "Steelpan"}, {184, "Orchestra"},
    {185, "Brass"}, {186, "French Horn"}, {187, "Trumpet"}, {188, "Trombone"}, {190, "Strings"},
    {191, "Violin"}, {192, "Pizzicato Strings"}, {193, "Cello"}, {194, "Double Bass"}, {195, "Woodwind"},
    {196, "Flute"}, {197, "Saxophone"}, {198, "Clarinet"}, {199, "Harp"}, {208, "Harmonica"},
    {209, "Accordion"}, {210, "Bagpipes"}, {211, "Didgeridoo"}, {213, "Theremin"}};
// clang-format on
static_assert(std::size(kGenres) == 51 && std::size(kMoods) == 7 && std::size(kInstruments) == 47);

// Indexed by the number of the version kind in `suggest`, so the order here must follow that enum,
// and a new kind needs its label at the matching place.
constexpr std::string_view kVersionLabels[] = {"Full mix",     "Instrumental", "Underscore",   "Clean",
                                               "Explicit",     "A cappella",   "60 s cutdown", "30 s cutdown",
                                               "15 s cutdown", "Alternate mix"};

// Both bounds belong to the higher band: with 0.25 and 0.5, a score of 0.5 is High, 0.25 is Medium
// and 0.2 is Low.
Confidence band(float s, float low, float high) {
  if (s >= high) return Confidence::High;
  if (s >= low) return Confidence::Medium;
  return Confidence::Low;
}

// A score of 0.125 is shown as 13.
long percent(float s) { return std::lround(numbers::round_half_away(static_cast<double>(s) * 100.0)); }

struct Heard {
  std::string_view label;
  float score;
};

// The rows scoring at least `threshold`, best first (equal scores in table order).
std::vector<Heard> heard(std::span<const float> scores, std::span<const Row> table, float threshold) {
  std::vector<Heard> out;
  // A table position past the end of a shorter score list is skipped. A NaN score fails the
  // comparison and stays out too, which the sort below relies on for a consistent order.
  for (const Row& r : table)
    if (r.position < scores.size() && scores[r.position] >= threshold)
      out.push_back({r.label, scores[r.position]});
  std::ranges::stable_sort(out, [](const Heard& a, const Heard& b) { return a.score > b.score; });
  return out;
}

// The fields in which the music model's guesses take the place of the tagger's.
bool is_style_field(Field f) { return f == Field::Genre || f == Field::Mood; }

}  // namespace

// The threshold for being listed lies below the one for Medium, so weak finds still appear, marked
// Low: a genre at 0.2 is listed as Low, one at 0.3 as Medium.
std::vector<Suggestion> from_tags(std::span<const float> scores) {
  std::vector<Suggestion> out;
  const auto genres = heard(scores, kGenres, 0.12F);
  for (std::size_t i = 0; i < std::min<std::size_t>(genres.size(), 3); ++i)
    out.push_back({Field::Genre, std::string(genres[i].label), band(genres[i].score, 0.25F, 0.5F),
                   fmt::format("The sound tagger heard {} ({}%).", text::to_lower(genres[i].label),
                               percent(genres[i].score))});
  const auto moods = heard(scores, kMoods, 0.08F);
  for (std::size_t i = 0; i < std::min<std::size_t>(moods.size(), 2); ++i)
    out.push_back({Field::Mood, std::string(moods[i].label), band(moods[i].score, 0.15F, 0.35F),
                   fmt::format("Sounds {} to the tagger ({}%).", text::to_lower(moods[i].label),
                               percent(moods[i].score))});
  const auto instruments = heard(scores, kInstruments, 0.2F);
  // Counted apart from the loop, because labels skipped below must not use up one of the six
  // places.
  std::size_t emitted = 0;
  for (const Heard& h : instruments) {
    if (emitted == 6) break;
    // The leading space makes the match fall on whole words: "Hammond Organ" ends with " Organ"
    // and so drops "Organ". The longer label wins even when it scored lower.
    const std::string longer = fmt::format(" {}", h.label);
    // "Guitar" says less than "Electric Guitar" when both were heard.
    if (std::ranges::any_of(instruments,
                            [&](const Heard& o) { return o.label != h.label && o.label.ends_with(longer); }))
      continue;
    out.push_back(
        {Field::Instrumentation, std::string(h.label), band(h.score, 0.35F, 0.6F),
         fmt::format("The sound tagger heard {} ({}%).", text::to_lower(h.label), percent(h.score))});
    ++emitted;
  }
  // The strongest of the five positions decides, not their sum. Positions 34 and 35 have no row in
  // the instrument table and count only here.
  float v = 0;
  for (const std::size_t p : {27, 32, 33, 34, 35})
    if (p < scores.size() && !std::isnan(scores[p])) v = std::max(v, scores[p]);
  if (v >= 0.5F)
    out.push_back({Field::Vocals, "With vocals", Confidence::Medium,
                   fmt::format("The sound tagger heard singing ({}%).", percent(v))});
  return out;
}

// Keeps the model's order and confidences as they are, genres before moods; no threshold or limit
// is applied here.
std::vector<Suggestion> from_style(const music_model::Style& style) {
  std::vector<Suggestion> out;
  for (const auto& g : style.genres) {
    const std::string shown = music_model::display(g.label);
    out.push_back({Field::Genre, shown, g.confidence,
                   fmt::format("Sounds like {} to Zelv's music model ({}%).", text::to_lower(shown),
                               percent(g.score))});
  }
  for (const auto& m : style.moods) {
    const std::string shown = music_model::display(m.label);
    out.push_back(
        {Field::Mood, shown, m.confidence,
         fmt::format("Sounds {} to Zelv's music model ({}%).", text::to_lower(shown), percent(m.score))});
  }
  return out;
}

namespace internal {

// An own tag displaces a suggestion for the same field whose value differs at most in ASCII case:
// an own "jazz" genre removes "Jazz" but leaves other genres alone.
std::vector<Suggestion> with_own_tags(std::vector<Suggestion> list, const std::vector<Suggestion>& own) {
  std::erase_if(list, [&](const Suggestion& s) {
    return std::ranges::any_of(
        own, [&](const Suggestion& o) { return o.field == s.field && text::ascii_iequal(o.value, s.value); });
  });
  // Looked up after the erasing, which would invalidate an earlier iterator. The own tags go ahead
  // of the first genre, mood or instrument, or to the end when there is none.
  const auto at = std::ranges::find_if(
      list, [](const Suggestion& s) { return is_style_field(s.field) || s.field == Field::Instrumentation; });
  list.insert(at, own.begin(), own.end());
  return list;
}

}  // namespace internal

Result<std::vector<Suggestion>> suggest(const std::filesystem::path& path) {
  QUOR_TRY(const auto container, sniff::sniff_path(path));
  QUOR_TRY(auto opened, probe::open_source(path, container));
  // A missing sample rate counts as zero and is refused together with a missing source, before the
  // accumulator is built on either.
  const std::uint32_t rate = opened.info.sample_rate.value_or(0);
  if (rate == 0 || !opened.source) return std::unexpected(QuorError::invalid_audio("no sample rate"));

  auto acc = features::FeatureAccumulator::with_beats(rate, features::BeatMode::Music);
  acc.use_tagging(&scan::learned_tagging());
  std::vector<float> block;
  while (true) {
    // A decoding error returns from here, so a file that breaks off midway yields no suggestions
    // at all. Zero frames mark the normal end.
    QUOR_TRY(const std::size_t frames, opened.source->next_block(block));
    if (frames == 0) break;
    acc.push_interleaved(block, std::max<std::size_t>(opened.source->channels(), 1));
  }
  // Finishing consumes the accumulator, so every block must have been pushed by now. Missing
  // features become a default set, which lets the code below read `measured` without checking for
  // it each time.
  auto finished = std::move(acc).finish_with_tags(3);
  const features::SoundFeatures measured = finished.features.value_or(features::SoundFeatures{});

  std::vector<Suggestion> out;
  if (finished.scores) out = from_tags(*finished.scores);

  if (const music_model::MusicModel* model = music_model::model()) {
    // Stays empty when the audio can't be read or embedded; the tagger's genres and moods are then
    // kept.
    std::optional<std::vector<float>> embedding;
    if (auto mono = music_model::read_mono(path, music_model::kListenSeconds)) {
      if (auto e = music_model::embed(*model, *mono, 1)) embedding = std::move(*e);
    }
    if (embedding) {
      // Erased only once an embedding exists. Instruments and vocals from the tagger stay, since
      // the model's guesses here cover genre and mood alone.
      std::erase_if(out, [](const Suggestion& s) { return is_style_field(s.field); });
      const music_model::Style style{
          music_model::style_guesses(*model, *embedding, measured.mood_cues, "genre"),
          music_model::style_guesses(*model, *embedding, measured.mood_cues, "mood")};
      std::ranges::move(from_style(style), std::back_inserter(out));
      // Own tags are compared through the same embedding, so they can be suggested only when the
      // music model has run.
      if (auto own = own_tags::current()) {
        out = internal::with_own_tags(std::move(out), own_tags::suggestions(*own, *embedding));
      }
    }
  }

  // Rounded to a whole number: 127.6 is suggested as "128".
  if (measured.tempo)
    out.push_back({Field::Bpm, fmt::format("{}", std::lround(numbers::round_half_away(measured.tempo->bpm))),
                   measured.tempo->confidence, "Measured from the rhythm."});
  if (measured.key)
    out.push_back({Field::Key,
                   fmt::format("{} {}", measured.key->key.tonic,
                               measured.key->key.mode == lexicon::Mode::Minor ? "minor" : "major"),
                   measured.key->confidence, "Measured from the notes."});

  // Only the last part of the path is used, so folder names have no say in the version guess; the
  // duration goes in beside it.
  const std::string name = text::lossy_utf8(path.filename().native());
  const auto guess = delivery::versions::guess(name, opened.info.duration_secs);
  if (!guess.kinds.empty()) {
    // Several kinds share one suggestion: kinds numbered 1 and 7 give "Instrumental, 30 s
    // cutdown".
    std::string value;
    for (const auto kind : guess.kinds) {
      if (!value.empty()) value += ", ";
      value += kVersionLabels[static_cast<std::size_t>(kind)];
    }
    out.push_back({Field::VersionType, std::move(value), guess.confidence, guess.reason});
  }
  return out;
}

}  // namespace quor_core::metadata::suggest
