/*
 * Settles on one tempo, key and sample rate for a set of audio files. Tempo and key are put to a
 * weighted vote: values from file names, estimates heard in single files, and one estimate pooled
 * from the drum files or the tonal files. The pools are formed first, because a file that fed one
 * loses its own heard vote. The strongest family or key wins, and a rival with enough weight
 * lowers the confidence and adds a warning. Values from the song's structure can then be laid over
 * the result, with the files' values serving as a cross-check.
 */
#include "quor-core/review/agreement.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quor-core/analysis/key.hpp"
#include "quor-core/analysis/tempo.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/review/families.hpp"
#include "quor-core/review/ordering.hpp"

namespace quor_core::review {
namespace {

using lexicon::Group;
using lexicon::Mode;
using music_model::Confidence;

// Low still gets 0.3, so a weak estimate counts when there is nothing better. For scale, a value
// from a file name weighs 3.0.
float heard_weight(Confidence c) {
  return c == Confidence::High ? 2.0f : c == Confidence::Medium ? 1.0f : 0.3f;
}
// Three times the weight of a single file's estimate, since a pooled vote stands in for at least
// two files. High outweighs one file name; Medium equals it.
float combined_weight(Confidence c) {
  return c == Confidence::High ? 6.0f : c == Confidence::Medium ? 3.0f : 0.9f;
}

bool is_tonal(Group g) {
  return g == Group::Bass || g == Group::Guitars || g == Group::Keys || g == Group::Synths ||
         g == Group::StringsBrass;
}

Confidence raised(Confidence c) { return c == Confidence::Low ? Confidence::Medium : Confidence::High; }

// Both the amount of evidence and its share must be high. Support of 3.0 with a share of 1.0 is
// only Medium, so one unopposed file name can't reach High, while 0.3 with the same share stays
// Low.
Confidence judged(float support, float share) {
  if (support >= 4.0f && share >= 0.6f) return Confidence::High;
  if (share >= 0.4f && support >= 1.5f) return Confidence::Medium;
  return Confidence::Low;
}

std::string_view say(std::uint32_t count) { return text::by_count(count, "says", "say"); }

std::string bpm_text(float bpm) { return numbers::shortest_text(numbers::round_half_away(bpm, 1)); }

std::string key_text(const std::string& tonic, Mode mode) {
  return fmt::format("{} {}", tonic, mode == Mode::Major ? "major" : "minor");
}

// The drum files' onset strips (25 values a second from the file's start) added together, at the
// 50 frames a second of the beat strips from frame `first` on, `frames` of them; empty when no
// file has onsets.
std::vector<float> drum_onsets(std::span<const features::SoundFeatures* const> files, std::size_t first,
                               std::size_t frames) {
  std::vector<float> out(frames, 0.0f);
  // Tells files with silent strips from files with no strips: the first give a curve of zeros, the
  // second an empty result.
  bool any = false;
  for (const auto* f : files) {
    any = any || !f->onsets.empty();
    for (std::size_t i = 0; i < frames; ++i) {
      // Each onset value covers two frames. Halving first + i, not i alone, keeps an odd start
      // aligned: from frame 101 the indices read are 50, 51, 51, 52.
      const std::size_t at = (first + i) / 2;
      if (at < f->onsets.size()) out[i] += static_cast<float>(f->onsets[at]);
    }
  }
  if (!any) out.clear();
  return out;
}

// The drum stems' beats or onsets together; `taking_part` gets the files that fed it.
std::optional<features::TempoEstimate> drum_tempo(std::span<const model::Asset* const> considered,
                                                  const Detectors& detectors,
                                                  std::vector<const model::Asset*>& taking_part) {
  // A pool needs two files. Whenever there is no pooled tempo, taking_part is left empty and the
  // files vote singly.
  for (const auto* a : considered)
    if (a->label.group == Group::Drums && a->features &&
        (!a->features->beats.empty() || !a->features->onsets.empty()))
      taking_part.push_back(a);
  if (taking_part.size() < 2) {
    taking_part.clear();
    return std::nullopt;
  }
  std::vector<const features::SoundFeatures*> beats;
  for (const auto* a : taking_part)
    if (!a->features->beats.empty()) beats.push_back(&*a->features);
  std::optional<features::TempoEstimate> tempo;
  // Two beat strips take precedence over onsets. The onset path isn't tried after them, even if
  // the beat detector is unset or finds nothing.
  if (beats.size() >= 2) {
    if (detectors.tempo_from_beat_activation) {
      // beats_from is in seconds, so a strip of 500 values starting at 30 covers frames 1500 to
      // 1999 and needs an end of 2000.
      std::size_t end = 0;
      for (const auto* f : beats) end = std::max(end, std::size_t{f->beats_from} * 50 + f->beats.size());
      std::vector<float> sum(end, 0.0f);
      std::vector<std::uint32_t> count(end, 0);
      for (const auto* f : beats) {
        const std::size_t from = std::size_t{f->beats_from} * 50;
        for (std::size_t i = 0; i < f->beats.size(); ++i) {
          sum[from + i] += static_cast<float>(f->beats[i]) / 255.0f;
          ++count[from + i];
        }
      }
      // Finds the first and last frame that at least `least` strips cover, and how many frames
      // qualify between them. If none do, covered is 0 and first and last mean nothing.
      auto span_of = [&](std::uint32_t least) {
        std::size_t first = end, last = 0, covered = 0;
        for (std::size_t i = 0; i < end; ++i)
          if (count[i] >= least) {
            first = std::min(first, i);
            last = i;
            ++covered;
          }
        return std::make_tuple(first, last, covered);
      };
      auto [first, last, covered] = span_of(2);
      // The part where strips overlap is preferred, but only if it has at least 500 frames, which
      // is 10 seconds; otherwise every covered frame counts.
      if (covered <= 499) std::tie(first, last, covered) = span_of(1);
      std::vector<float> input;
      for (std::size_t i = first; covered > 0 && i <= last; ++i) {
        // A gap between strips must keep its place, or later beats would move in time. It gets
        // -6.0, close to the lowest value the formula below can give, so it reads as no beat.
        if (count[i] == 0) {
          input.push_back(-6.0f);
          continue;
        }
        // Dividing by the count keeps overlapping strips from looking stronger than single ones.
        // The clamp keeps the logarithm finite at 0 and 1: its limits come out near -6.2 and 6.2,
        // and 0.5 gives 0.
        const float p = std::clamp(sum[i] / static_cast<float>(count[i]), 0.002f, 0.998f);
        input.push_back(std::log(p / (1.0f - p)));
      }
      // The onsets start at the same frame and have the same length as the input, so index i means
      // the same moment in both.
      tempo = detectors.tempo_from_beat_activation(input, drum_onsets(beats, first, input.size()));
    }
  } else if (detectors.tempo_from_onsets) {
    // The strips are added from their starts; the sum grows to the longest one, and shorter ones
    // add nothing past their end.
    std::vector<float> envelope;
    for (const auto* a : taking_part) {
      const auto& o = a->features->onsets;
      if (envelope.size() < o.size()) envelope.resize(o.size(), 0.0f);
      for (std::size_t i = 0; i < o.size(); ++i) envelope[i] += static_cast<float>(o[i]);
    }
    tempo = detectors.tempo_from_onsets(envelope, 25.0f, 12.0f);
  }
  if (!tempo) taking_part.clear();
  return tempo;
}

// Adds up the chroma of the tonal files for one key estimate. As in drum_tempo, it takes two
// files, and taking_part is emptied when there is no result.
std::optional<features::KeyEstimate> tonal_key(std::span<const model::Asset* const> considered,
                                               const Detectors& detectors,
                                               std::vector<const model::Asset*>& taking_part) {
  for (const auto* a : considered)
    if (is_tonal(a->label.group) && a->features && !a->features->chroma.empty() &&
        a->features->chroma.size() % 12 == 0)
      taking_part.push_back(a);
  if (taking_part.size() < 2 || !detectors.key_from_chroma) {
    taking_part.clear();
    return std::nullopt;
  }
  // Profiles of equal length are added place by place, keeping their layout. If the lengths
  // differ, everything is folded to 12 values, so index 13 of a 24-value profile lands on 1.
  const std::size_t length = taking_part.front()->features->chroma.size();
  const bool equal = std::ranges::all_of(
      taking_part, [&](const model::Asset* a) { return a->features->chroma.size() == length; });
  std::vector<double> profile(equal ? length : 12, 0.0);
  for (const auto* a : taking_part) {
    const auto& c = a->features->chroma;
    for (std::size_t i = 0; i < c.size(); ++i) profile[equal ? i : i % 12] += static_cast<double>(c[i]);
  }
  auto key = detectors.key_from_chroma(profile);
  if (!key) taking_part.clear();
  return key;
}

// Compares addresses, so the list must hold the same Asset pointers that the caller walks through.
bool took_part(const std::vector<const model::Asset*>& list, const model::Asset* a) {
  return std::ranges::find(list, a) != list.end();
}

std::optional<SessionTempo> choose_tempo(const std::vector<TempoVote>& votes,
                                         std::vector<std::string>& warnings) {
  const auto best = best_tempo_family(votes);
  if (!best) return std::nullopt;
  float total = 0.0f;
  for (const auto& v : votes) total += v.weight;
  SessionTempo t;
  t.value = numbers::round_half_away(best->mean, 1);
  t.agree = best->members;
  t.voters = static_cast<std::uint32_t>(votes.size());
  t.source = best->named_members == best->members ? "from the file names"
             : best->named_members > 0            ? "from the file names and the audio"
                                                  : "from the audio";
  t.confidence = judged(best->weight, best->share);
  // The rival is sought only among votes outside the winning family, measured from the family's
  // bpm and not from its rounded mean.
  std::vector<TempoVote> outside;
  for (const auto& v : votes)
    if (!in_family(best->bpm, v.bpm)) outside.push_back(v);
  const auto runner = best_tempo_family(outside);
  if (!runner) {
    // With no rival at all, agreement between file names and audio lifts the confidence by one
    // step.
    if (best->named_members > 0 && best->named_members < best->members) t.confidence = raised(t.confidence);
    return t;
  }
  // The share is of all votes, not just the outside ones. With families weighing 6 and 2 it is
  // 0.25, so confidence is at most Medium; with 6 and 5 it is about 0.45 and confidence drops to
  // Low. Below 0.2 the rival goes unreported.
  const float share2 = runner->weight / total;
  if (share2 >= 0.2f) {
    // std::min relies on the Confidence values being declared in rising order from Low to High.
    t.confidence = std::min(t.confidence, share2 < 0.4f ? Confidence::Medium : Confidence::Low);
    t.others.push_back(fmt::format("{} BPM", bpm_text(runner->mean)));
    warnings.push_back(
        fmt::format("The files disagree on the tempo: {} {} {} BPM, {} {} {} BPM. Check it and confirm the "
                    "right one: it goes into "
                    "every bounce.",
                    t.agree, say(t.agree), bpm_text(t.value), runner->members, say(runner->members),
                    bpm_text(runner->mean)));
  }
  return t;
}

// One vote for a key. The tonic keeps its spelling, so the result can be written as the files
// write it; named marks a value that came from a file name.
struct KeyVote {
  std::string tonic;
  Mode mode;
  float weight;
  bool named;
};

std::optional<SessionKey> choose_key(const std::vector<KeyVote>& votes, std::vector<std::string>& warnings) {
  float total = 0.0f;
  for (const auto& v : votes) total += v.weight;
  // Keeps the divisions below finite when there are no votes or no weight.
  total = std::max(total, 0.000001f);
  KeyTable table;
  // Votes are tallied by pitch class and mode, so C# and Db support one key. A tonic that can't be
  // read gets no tally, yet its weight stays in total and lowers the shares of the others.
  for (const auto& v : votes) {
    const auto pc = pitch_class(v.tonic);
    if (!pc) continue;
    auto& tally = table[{*pc, v.mode}];
    tally.score += v.weight;
    tally.votes += 1;
    tally.named = tally.named || v.named;
    tally.spellings[v.tonic] += v.weight;
  }
  if (table.empty()) return std::nullopt;
  const auto ranking = rank_keys(table);
  const auto top = ranking.front();
  const KeyTally& tally = table.at(top);
  const float support = key_support(table, top.first, top.second);
  SessionKey k;
  k.value = {best_name(tally.spellings), top.second};
  k.agree = tally.votes;
  k.voters = static_cast<std::uint32_t>(votes.size());
  k.confidence = judged(support, support / total);
  // Counts the audio votes for exactly the winning key; they decide the raise and the source text
  // below.
  std::uint32_t heard = 0;
  for (const auto& v : votes)
    if (!v.named && pitch_class(v.tonic) == top.first && v.mode == top.second) ++heard;
  // The relative key shares the winner's notes, so it isn't treated as a disagreement. For C
  // major, 0, it is (0 + 9) % 12 = 9, A minor; from A minor, (9 + 3) % 12 leads back to 0.
  const std::pair<int, Mode> relative = top.second == Mode::Major
                                            ? std::make_pair((top.first + 9) % 12, Mode::Minor)
                                            : std::make_pair((top.first + 3) % 12, Mode::Major);
  const auto runner =
      std::find_if(ranking.begin() + 1, ranking.end(), [&](const auto& key) { return key != relative; });
  if (runner == ranking.end()) {
    if (tally.named && heard > 0 && k.confidence != Confidence::High) k.confidence = raised(k.confidence);
  } else {
    const KeyTally& second = table.at(*runner);
    // The limits are those of choose_tempo: a second key with 3 of 10 is reported and caps the
    // confidence at Medium, and from 0.4 on it is Low.
    const float share2 = second.score / total;
    if (share2 >= 0.2f) {
      k.confidence = std::min(k.confidence, share2 < 0.4f ? Confidence::Medium : Confidence::Low);
      const std::string second_text = key_text(best_name(second.spellings), runner->second);
      k.others.push_back(second_text);
      warnings.push_back(
          fmt::format("The files disagree on the key: {} {} {}, {} {} {}. Check it and confirm the right "
                      "one: it goes into every "
                      "bounce.",
                      k.agree, say(k.agree), key_text(k.value.tonic, k.value.mode), second.votes,
                      say(second.votes), second_text));
    }
  }
  k.source = !tally.named ? "from the tonal stems"
             : heard == 0 ? "from the file names"
                          : "from the file names and the tonal stems";
  return k;
}

constexpr std::string_view kFromStructure = "from the song's structure";

// "A minor" as the structure writes a key; none for an empty or unknown text.
std::optional<lexicon::MusicalKey> structure_key(std::string_view text) {
  // Splits at the last space, so the mode is the final word. It must be in lower case: "A Major"
  // gives none.
  const auto space = text.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view tonic = text.substr(0, space);
  const std::string_view mode = text.substr(space + 1);
  if (!pitch_class(tonic) || (mode != "major" && mode != "minor")) return std::nullopt;
  return lexicon::MusicalKey{std::string(tonic), mode == "major" ? Mode::Major : Mode::Minor};
}

// Compares pitch classes, so C# minor and Db minor are the same key.
bool same_key(const lexicon::MusicalKey& a, const lexicon::MusicalKey& b) {
  return a.mode == b.mode && pitch_class(a.tonic) == pitch_class(b.tonic);
}

}  // namespace

// Binds each slot to the library's own analysis. The estimating code tests a slot before calling
// it, so a caller may supply a set with some left empty.
Detectors standard_detectors() {
  Detectors d;
  d.tempo_from_beat_activation = [](std::span<const float> curve, std::span<const float> onsets) {
    return features::tempo_from_activations(curve, {}, onsets);
  };
  d.tempo_from_onsets = [](std::span<const float> envelope, float frame_rate, float punch_db) {
    return features::tempo_from_onsets(envelope, frame_rate, punch_db);
  };
  d.key_from_chroma = [](std::span<const double> profile) -> std::optional<features::KeyEstimate> {
    auto found = chroma::key_from_chroma(profile);
    if (!found) return std::nullopt;
    return found->estimate;
  };
  return d;
}

// Lets the structure's tempo and key replace those of the files, each on its own. A missing or
// unusable value leaves the files' estimate as it is; the warnings and sample rate pass through
// unchanged.
SessionEstimate with_structure(SessionEstimate estimate, const SongStructure& song) {
  if (song.tempo && std::isfinite(*song.tempo) && *song.tempo > 0.0) {
    SessionTempo t;
    t.value = numbers::round_half_away(static_cast<float>(*song.tempo), 1);
    t.source = std::string(kFromStructure);
    const auto& files = estimate.tempo;
    // The tolerance is 2 percent of the structure's tempo: at 120 BPM, 122 agrees and 123 doesn't.
    // Having no tempo from the files counts as agreement here, whereas the key below needs a match
    // for High.
    const bool agree = !files || std::abs(files->value - t.value) <= 0.02f * t.value;
    t.confidence = song.grid && agree ? Confidence::High : Confidence::Medium;
    if (!agree) t.others.push_back(fmt::format("{} BPM", bpm_text(files->value)));
    // files refers to estimate.tempo itself, so it must be read before this assignment overwrites
    // it. The same holds for the key.
    estimate.tempo = std::move(t);
  }
  if (auto key = structure_key(song.key)) {
    SessionKey k;
    k.value = std::move(*key);
    k.source = std::string(kFromStructure);
    const auto& files = estimate.key;
    const bool agree = files && same_key(files->value, k.value);
    k.confidence = agree ? Confidence::High : Confidence::Medium;
    if (files && !agree) k.others.push_back(key_text(files->value.tonic, files->value.mode));
    estimate.key = std::move(k);
  }
  return estimate;
}

// Gives 0 to 11 with C as 0, or none if the text doesn't start with a letter from A to G in either
// case.
std::optional<int> pitch_class(std::string_view tonic) {
  const std::string_view t = text::trim_white_space(tonic);
  if (t.empty()) return std::nullopt;
  char first = t.front();
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  static constexpr int kBase[] = {9, 11, 0, 2, 4, 5, 7};  // A .. G
  if (first < 'A' || first > 'G') return std::nullopt;
  int value = kBase[first - 'A'];
  std::size_t pos = 1;
  // next_code_point moves pos forward. The first letter is already consumed, so in "bb" only the
  // second b is a flat: 11 - 1 = 10. Characters other than sharps and flats are ignored.
  while (pos < t.size()) {
    const char32_t c = text::next_code_point(t, pos);
    if (c == U'#' || c == 0x266F) ++value;
    if (c == U'b' || c == 0x266D) --value;
  }
  // The second remainder handles negatives: Cb is -1, which becomes 11, and B# is 12, which
  // becomes 0.
  return ((value % 12) + 12) % 12;
}

// Picks the spelling with the most weight. On a tie the name that sorts first stays, since the map
// is walked in order.
std::string best_name(const std::map<std::string, float>& spellings) {
  const std::pair<const std::string, float>* best = nullptr;
  for (const auto& entry : spellings)
    if (best == nullptr || total_less(best->second, entry.second)) best = &entry;
  return best == nullptr ? std::string() : best->first;
}

SessionEstimate session_estimate(std::span<const model::Asset* const> considered,
                                 const Detectors& detectors) {
  SessionEstimate estimate;

  std::vector<const model::Asset*> drums_in;
  const auto drums = drum_tempo(considered, detectors, drums_in);
  std::vector<TempoVote> tempo_votes;
  // A tempo of 0 or one that is not a number says nothing; it would only dilute real votes.
  auto vote_tempo = [&](float bpm, float weight, bool named) {
    if (std::isfinite(bpm) && bpm > 0.0f) tempo_votes.push_back({bpm, weight, named});
  };
  for (const auto* a : considered) {
    // The file name is tested first, so a named drum file votes with its name even if its audio
    // also fed the pool. Other pooled files are skipped, or their audio would count twice.
    if (a->tempo_bpm) {
      vote_tempo(*a->tempo_bpm, 3.0f, true);
    } else if (drums && took_part(drums_in, a)) {
      continue;
    } else if (a->features && a->features->tempo) {
      // Drum and reference files count double, so a Medium estimate from one weighs 2.0.
      const bool doubled = a->label.group == Group::Drums || a->label.group == Group::Reference;
      vote_tempo(a->features->tempo->bpm,
                 heard_weight(a->features->tempo->confidence) * (doubled ? 2.0f : 1.0f), false);
    }
  }
  if (drums) vote_tempo(drums->bpm, combined_weight(drums->confidence), false);
  estimate.tempo = choose_tempo(tempo_votes, estimate.warnings);

  std::vector<const model::Asset*> tonal_in;
  const auto combined_key = tonal_key(considered, detectors, tonal_in);
  std::vector<KeyVote> key_votes;
  for (const auto* a : considered) {
    if (a->key) {
      key_votes.push_back({a->key->tonic, a->key->mode, 3.0f, true});
    } else if (combined_key && took_part(tonal_in, a)) {
      // Skipped because the pooled vote already speaks for this file.
      continue;
    } else if (a->label.group != Group::Drums && a->label.group != Group::Fx &&
               a->label.group != Group::Unknown && a->features && a->features->key) {
      const auto& heard = *a->features->key;
      const float weight =
          heard_weight(heard.confidence) * (a->label.group == Group::Reference ? 2.0f : 1.0f);
      key_votes.push_back({heard.key.tonic, heard.key.mode, weight, false});
    }
  }
  if (combined_key)
    key_votes.push_back(
        {combined_key->key.tonic, combined_key->key.mode, combined_weight(combined_key->confidence), false});
  estimate.key = choose_key(key_votes, estimate.warnings);

  std::map<std::uint32_t, std::uint32_t> rates;
  for (const auto* a : considered)
    if (a->audio && a->audio->sample_rate) ++rates[*a->audio->sample_rate];
  std::uint32_t most = 0;
  // The map runs from the lowest rate up and >= lets a later one win a tie: two files at 44100 and
  // two at 48000 give 48000.
  for (const auto& [rate, count] : rates)
    if (count >= most) {
      most = count;
      estimate.sample_rate = rate;
    }
  return estimate;
}

}  // namespace quor_core::review
