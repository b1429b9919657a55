/*
 * Turns an analysed asset into a sample item by gathering evidence once and passing it down a
 * chain of stages. The asset's facts are copied first, then the name, folder and sound evidence is
 * collected, judged as a loop and as a one-shot, and reduced to one class with a reason and a
 * confidence. Tempo, key and the suggested name depend on that class, so they are filled in after
 * it. A separate function carries finished items over to new paths after files have moved, without
 * judging them again.
 */
#include "quor-core/samples/items.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "quor-core/analysis/look.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/samples/class_words.hpp"
#include "quor-core/samples/loops.hpp"
#include "quor-core/samples/names.hpp"
#include "quor-core/tagging/corrections.hpp"
#include "quor-core/tagging/names.hpp"
#include "quor-core/tagging/oneshot.hpp"

namespace quor_core::samples {
namespace {

namespace fs = std::filesystem;
using music_model::Confidence;

// Cuts at each slash and keeps empty parts, so the result has at least one element even for an
// empty path, and callers may take the last part unchecked. The parts are views into `rel` and
// must not outlive its text.
std::vector<std::string_view> split_path(std::string_view rel) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = rel.find('/', start);
    // Without a further slash the count is still huge after subtracting `start`, and substr cuts
    // it to the rest of the path.
    parts.push_back(rel.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string lower_label(SampleClass c) { return text::to_lower(class_label(c)); }

struct Decision {
  SampleClass sample_class = SampleClass::Other;
  std::string reason;
  Confidence confidence = Confidence::Low;
  bool agreeable = false;  // a medium confidence that agreement may raise
};

std::string_view sounds_like(SampleClass c) {
  switch (c) {
    case SampleClass::Kick: return "a kick";
    case SampleClass::Snare: return "a snare";
    case SampleClass::Hat: return "a hat or cymbal";
    case SampleClass::Clap: return "a clap";
    default: return "percussion";
  }
}

}  // namespace

// Drops the file name, then walks the folders backwards: "Drums/Kicks/x.wav" gives the tokens of
// Kicks before those of Drums. Tokens within one folder keep their order.
std::vector<std::string> folder_tokens(std::string_view rel_path) {
  std::vector<std::string_view> parts = split_path(rel_path);
  parts.pop_back();
  std::vector<std::string> tokens;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    for (std::string& t : lexicon::tokenize(*it)) tokens.push_back(std::move(t));
  return tokens;
}

// The rules are tried in order and the first that fits wins. Kick and 808 divide the low sounds at
// 0.6 seconds: a sound of exactly 0.6 can't be a kick and is an 808 only if it is tonal enough.
std::optional<std::pair<SampleClass, std::string>> profile_guess(const features::SoundProfile& p, double d) {
  if (d < 2 && p.high > 0.5f && p.centroid_hz > 4500)
    return std::pair{SampleClass::Hat, "Bright and airy, like a hat"};
  if (d < 0.6 && p.low > 0.6f && p.centroid_hz < 200)
    return std::pair{SampleClass::Kick, "Short and deep, like a kick"};
  if (p.low > 0.55f && d >= 0.6 && p.tonal > 0.3f)
    return std::pair{SampleClass::Bass808, "A long, pitched low note, like an 808"};
  // The centre frequency must lie from 800 up to but not including 4000 Hz, and either noise or a
  // strong attack must back it up.
  if (d < 1 && p.voice > 0.5f && p.centroid_hz >= 800 && p.centroid_hz < 4000 &&
      (p.noisiness > 0.3f || p.punch_db > 10))
    return std::pair{SampleClass::Snare, "A short mid-range hit, like a snare or clap"};
  return std::nullopt;
}

// Relies on the prediction being ranked best first. No model and an empty ranking look the same to
// the caller.
std::optional<std::pair<SampleClass, float>> oneshot_top(std::span<const std::uint8_t> input) {
  const oneshot::Description* model = oneshot::classifier();
  if (model == nullptr) return std::nullopt;
  const auto ranked = oneshot::predict(*model, input);
  if (ranked.empty()) return std::nullopt;
  return ranked.front();
}

Result<hash::Digest> hash_of(const fs::path& path) { return hash::blake3_file(path); }

std::string wave_hex(const model::Waveform& w) {
  // Only points that have both a minimum and a maximum are drawn, so arrays of unequal length
  // can't be read past the shorter end.
  const std::size_t n = std::min(w.mins.size(), w.maxs.size());
  if (n == 0) return {};
  std::string out;
  out.reserve(96);
  for (std::size_t c = 0; c < 48; ++c) {
    // Each column covers its share of the points but at least one. With 100 points the first
    // column reads points 0 and 1; with 2 points, columns 0 to 23 all read point 0 and the others
    // point 1.
    const std::size_t i0 = n * c / 48;
    const std::size_t i1 = std::min(std::max(n * (c + 1) / 48, i0 + 1), n);
    float top = 0;
    for (std::size_t i = i0; i < i1; ++i) top = std::max({top, std::abs(w.mins[i]), std::abs(w.maxs[i])});
    // Peaks above full scale are capped before scaling, so each column fits two hex digits: 0.5
    // becomes 127.5, rounds to 128 and is written as 80.
    const double v = numbers::round_half_away(static_cast<double>(std::min(top, 1.0f)) * 255.0);
    out += fmt::format("{:02x}", static_cast<unsigned>(std::clamp(v, 0.0, 255.0)));
  }
  return out;
}

namespace {

// The asset's own facts, the first problem that makes it unusable, and its pack (the top folder).
void copy_facts(const model::Asset& asset, SampleItem& item) {
  item.id = asset.id;
  item.rel_path = asset.rel_path;
  item.abs_path = asset.abs_path;
  item.file_name = asset.file_name;
  item.size_bytes = asset.size_bytes;
  item.modified_unix = asset.modified_unix;
  item.file_hash = asset.file_hash;
  item.audio_hash = asset.audio_hash;
  // Without decoded audio the length, rate and channels stay empty, and the later stages that need
  // a length then skip their tests.
  if (asset.audio) {
    item.duration_secs = asset.audio->duration_secs;
    item.sample_rate = asset.audio->sample_rate;
    item.channels = asset.audio->channels;
  }
  if (asset.stats) item.peak = asset.stats->peak;
  // The first matching issue wins and the rest are ignored. The codes "empty" and "unsupported"
  // count whatever their severity.
  for (const model::Issue& issue : asset.issues) {
    if (issue.severity == model::IssueSeverity::Critical || issue.code == "empty" ||
        issue.code == "unsupported") {
      item.problem = issue.message;
      break;
    }
  }
  const std::vector<std::string_view> parts = split_path(asset.rel_path);
  // A file at the top of the library has a single part, its own name, and so gets no pack.
  if (parts.size() > 1) item.pack = std::string(parts.front());
}

// What a sample's class is decided from: its name, its folders, what was heard in it, its tempo
// in the name and its length.
struct Evidence {
  std::vector<std::string> file_tokens;
  std::vector<std::string> dir_tokens;
  std::optional<WordMatch> name_match;
  std::optional<WordMatch> folder_match;
  // Points into the asset, which must outlive this struct; null when the asset has no sound
  // features.
  const features::SoundFeatures* features = nullptr;
  std::optional<std::pair<SampleClass, float>> heard;  // the surest class heard, and how sure
  std::string heard_label;
  std::optional<float> name_tempo;  // from the file name, else the nearest folder with one
  std::optional<double> duration;
};

// Takes the length from the item, so copy_facts must have run before.
Evidence gather_evidence(const model::Asset& asset, const SampleItem& item) {
  Evidence e;
  e.file_tokens = lexicon::tokenize(asset.file_name);
  e.dir_tokens = folder_tokens(asset.rel_path);
  e.name_match = word_match(e.file_tokens);
  e.folder_match = word_match(e.dir_tokens);
  e.features = asset.features ? &*asset.features : nullptr;
  if (e.features) {
    for (const features::Heard& h : e.features->heard) {
      const auto c = heard_class(h.label, h.score);
      // Compares the scores that heard_class returns, not the raw ones, and on a tie the later tag
      // wins. The original label is kept beside the class because the reason quotes it.
      if (c && (!e.heard || c->second >= e.heard->second)) {
        e.heard = c;
        e.heard_label = h.label;
      }
    }
  }
  const std::vector<std::string_view> parts = split_path(asset.rel_path);
  e.name_tempo = lexicon::parse_tempo(asset.file_name);
  // Starts at the innermost folder and moves outwards, stopping at the first tempo. For
  // "A/B/x.wav" the index starts at 2 and the body sees 1, then 0. A file without folders skips
  // the loop.
  for (std::size_t i = parts.size() - 1; !e.name_tempo && i-- > 0;)
    e.name_tempo = lexicon::parse_tempo(parts[i]);
  e.duration = item.duration_secs;
  return e;
}

// Passes on the classes alone, so the strength of a name word and the score of a heard tag play no
// part in the loop verdict.
LoopVerdict judge_loop_of(const model::Asset& asset, const Evidence& e) {
  LoopEvidence evidence{
      .file_tokens = e.file_tokens,
      .folder_tokens = e.dir_tokens,
      .name_class = e.name_match ? std::optional(e.name_match->sample_class) : std::nullopt,
      .heard = e.heard ? std::optional(e.heard->first) : std::nullopt,
      .folder_class = e.folder_match ? std::optional(e.folder_match->sample_class) : std::nullopt,
      .name_tempo = e.name_tempo,
      .duration_secs = e.duration,
      .group = asset.label.group,
      .features = e.features};
  return judge_loop(evidence);
}

// The one-shot stage: the model's input, its answer (from the user's corrections first), and
// whether it heard a pitched note rather than a drum.
struct OneShot {
  // Empty when features or length are missing or no input could be built from them; the stage then
  // gives no answer.
  std::optional<std::vector<std::uint8_t>> input;
  std::optional<Decision> answer;
  bool pitched = false;
};

OneShot hear_one_shot(const Evidence& e) {
  OneShot out;
  if (e.features && e.duration)
    out.input = oneshot::input_bytes(e.features->ear, e.features->profile, *e.duration);
  if (!out.input) return out;
  const auto& heard = e.heard;
  // A match with the user's corrections is taken whatever tags were heard, and the model isn't
  // asked.
  if (const auto corrected = oneshot::from_corrections(*out.input)) {
    out.answer =
        Decision{*corrected, "Like sounds you typed as " + lower_label(*corrected), Confidence::Medium};
  } else if (!heard || is_drum_hit(heard->first) || heard->first == SampleClass::Perc ||
             heard->second < 0.3f) {
    // The model is asked only when nothing was heard, when the tag is a drum hit or percussion, or
    // when its score is below 0.3. A clearly heard voice, for example, is left to decide_class.
    const oneshot::Description* model = oneshot::classifier();
    const auto top = oneshot_top(*out.input);
    if (model && top && top->second >= model->use_from) {
      // The model's Other means a pitched note. It gives no answer of its own but holds back drum
      // guesses in decide_class.
      if (top->first == SampleClass::Other) {
        out.pitched = true;
      } else {
        const Confidence c = top->second >= model->sure_from ? Confidence::High
                             : top->second >= 0.6f           ? Confidence::Medium
                                                             : Confidence::Low;
        out.answer = Decision{top->first, "Sounds like " + std::string(sounds_like(top->first)), c};
      }
    }
  }
  return out;
}

// The class, from the strongest evidence down: unreadable files by name only, loops, names, the
// one-shot model, what was heard, folders, the sound's profile, a less sure model answer, length.
Decision decide_class(const model::Asset& asset, const SampleItem& item, const Evidence& e,
                      const LoopVerdict& loop, const OneShot& one_shot) {
  const auto& name_match = e.name_match;
  const auto& folder_match = e.folder_match;
  const auto& heard = e.heard;
  const auto* f = e.features;
  const auto& d = e.duration;
  // An unknown length doesn't count as short, so the stricter threshold for heard tags applies.
  const bool short_sound = d && *d < 2;
  const bool pitched = one_shot.pitched;
  Decision decision;
  // Needs both a missing decode and a recorded problem. A file with a problem that was still
  // decoded goes through the normal chain.
  const bool unreadable = !asset.audio && item.problem;
  if (unreadable) {
    decision = {name_match ? name_match->sample_class : SampleClass::Other,
                "Couldn't be read, so only the name was used", Confidence::Low};
  } else if (loop.is_loop) {
    // Loops are tested before names, so a loop with a drum word in its name is a Loop, and the
    // drum word shows only in its part.
    decision = {SampleClass::Loop, loop.reason, loop.confidence};
  } else if (name_match) {
    decision = {name_match->sample_class, "Named “" + name_match->word + "”",
                name_match->strength == Strength::Strong ? Confidence::High : Confidence::Medium, true};
  } else if (one_shot.answer) {
    // hear_one_shot leaves this flag off, so it is set here to let other evidence raise a medium
    // answer.
    decision = *one_shot.answer;
    decision.agreeable = true;
  } else if (heard && heard->second >= (short_sound ? 0.15f : 0.3f) &&
             (!pitched || heard->first == SampleClass::VocalChop || heard->first == SampleClass::Fx)) {
    // A tag needs 0.15 below two seconds and 0.3 otherwise, so 0.25 names a 0.4 second sound with
    // low confidence but not a 3 second one. If the model heard a pitched note, only a vocal chop
    // or an effect may still be taken from the tags.
    const Confidence c = heard->second >= 0.7f   ? Confidence::High
                         : heard->second >= 0.3f ? Confidence::Medium
                                                 : Confidence::Low;
    decision = {heard->first, "Sounds like " + text::to_lower(e.heard_label), c, true};
  } else if (folder_match) {
    decision = {folder_match->sample_class, "In a “" + folder_match->word + "” folder", Confidence::Medium,
                true};
  } else if (const auto guess = f && d ? profile_guess(f->profile, *d) : std::nullopt) {
    // A pitched note overrules a guessed kick, snare or hat, while a guessed 808 stands because it
    // is itself pitched.
    if (pitched && (guess->first == SampleClass::Kick || guess->first == SampleClass::Snare ||
                    guess->first == SampleClass::Hat))
      decision = {SampleClass::Other, "A pitched note, not a drum", Confidence::Medium};
    else
      decision = {guess->first, guess->second, Confidence::Low};
  } else if (pitched) {
    decision = {SampleClass::Other, "A pitched note, not a drum", Confidence::Medium};
  } else if (const auto top = one_shot.input ? oneshot_top(*one_shot.input) : std::nullopt;
             top && top->first != SampleClass::Other && top->second >= 0.5f) {
    // Reached when the model's best score is below its use_from threshold. The model is run again
    // because OneShot doesn't keep a rejected score; 0.55 is shown as 55% sure.
    decision = {top->first,
                fmt::format("Perhaps {} ({:.0f}% sure)", lower_label(top->first), top->second * 100.0),
                Confidence::Low};
  } else if (d && *d > 8) {
    decision = {SampleClass::Other, "Long and not a loop: perhaps a song or stem", Confidence::Low};
  } else {
    decision = {SampleClass::Other, "Not clear enough to name", Confidence::Low};
  }
  // A medium answer two other kinds of evidence agree with is a sure one.
  if (decision.agreeable && decision.confidence == Confidence::Medium) {
    // The deciding witness counts itself when it is the name, a heard tag or a folder, so one more
    // is enough: "Kicks/BD 01.wav" has the weak word bd and a matching folder, which makes two. A
    // model answer or a correction isn't counted and needs both the heard tag and the folder.
    int agree = 0;
    if (name_match && name_match->sample_class == decision.sample_class) ++agree;
    if (heard && heard->second >= 0.3f && heard->first == decision.sample_class) ++agree;
    if (folder_match && folder_match->sample_class == decision.sample_class) ++agree;
    if (agree >= 2) decision.confidence = Confidence::High;
  }
  return decision;
}

// Tempo (a loop's own, else the name's) and key (the tags', else what was heard in a pitched
// sound).
void tempo_and_key(const model::Asset& asset, const Evidence& e, const LoopVerdict& loop, SampleItem& item) {
  // Reads the class already stored in the item, so it must run after the decision. A tempo in a
  // loop's name isn't lost, since judge_loop prefers it to its own estimates.
  if (item.sample_class == SampleClass::Loop) {
    item.bpm = loop.bpm;
    item.bpm_confidence = loop.bpm_confidence;
    item.loop_part = loop.loop_part;
  } else if (e.name_tempo) {
    item.bpm = e.name_tempo;
    item.bpm_confidence = Confidence::High;
  }
  const auto* f = e.features;
  // A tagged key is used for any class. A heard key must be better than low confidence and belong
  // to a class that can carry a pitch, which keeps keys off drum hits.
  if (asset.key) {
    item.key = asset.key;
    item.key_confidence = Confidence::High;
  } else if (f && f->key && f->key->confidence != Confidence::Low &&
             (item.sample_class == SampleClass::Bass808 || item.sample_class == SampleClass::VocalChop ||
              item.sample_class == SampleClass::Loop || item.sample_class == SampleClass::Other)) {
    item.key = f->key->key;
    item.key_confidence = f->key->confidence;
  }
}

// What the list shows of the sound: its level, the model's input, its look, shape and waveform.
void describe_sound(const model::Asset& asset, const Evidence& e, const OneShot& one_shot, SampleItem& item) {
  // Silence has no finite level in decibels, so the field stays empty for it. An RMS of 0.5 gives
  // -6.02, stored as -6.0.
  if (asset.stats && asset.stats->loudest_rms > 0)
    item.level_db =
        static_cast<float>(numbers::round_half_away(20.0 * std::log10(asset.stats->loudest_rms), 1));
  if (one_shot.input) item.ear = oneshot::input_hex(*one_shot.input);
  if (const auto* f = e.features) {
    item.look = look::from_profile(f->profile, e.duration);
    item.shape =
        look::shape_hex(f->tone, asset.stats ? asset.stats->envelope : std::nullopt,
                        item.sample_rate.has_value(), item.sample_rate.value_or(0), f->profile.width);
  }
  if (asset.waveform) item.wave = wave_hex(*asset.waveform);
}

}  // namespace

SampleItem item_from(const model::Asset& asset) {
  SampleItem item;
  copy_facts(asset, item);
  const Evidence evidence = gather_evidence(asset, item);
  const LoopVerdict loop = judge_loop_of(asset, evidence);
  const OneShot one_shot = hear_one_shot(evidence);
  Decision decision = decide_class(asset, item, evidence, loop, one_shot);
  item.sample_class = decision.sample_class;
  item.reason = std::move(decision.reason);
  item.confidence = decision.confidence;
  tempo_and_key(asset, evidence, loop, item);
  describe_sound(asset, evidence, one_shot, item);
  // Comes last because the name is built from the class, tempo, key and loop part set above.
  item.suggested_name = suggest_name(item.file_name, item.bpm, item.bpm_confidence, item.key,
                                     item.key_confidence, item.sample_class, item.loop_part);
  return item;
}

ItemMap follow_moves(const fs::path& root, const ItemMap& items, std::span<const tidy::TidyMove> moves) {
  // The keys are views into `moves`, which outlives the map. If two moves start from the same
  // path, emplace keeps the first.
  std::unordered_map<std::string_view, const tidy::TidyMove*> by_from;
  for (const tidy::TidyMove& m : moves) by_from.emplace(m.from, &m);
  ItemMap out;
  for (const auto& [key, item] : items) {
    // Looks up the item's own relative path, not its key in the map; an item that didn't move
    // keeps the key it had.
    const auto found = by_from.find(item.rel_path);
    if (found == by_from.end()) {
      out.insert_or_assign(key, item);
      continue;
    }
    const tidy::TidyMove& move = *found->second;
    SampleItem moved = item;
    moved.rel_path = move.to;
    moved.abs_path = root / fs::path(move.to);
    const auto slash = move.to.rfind('/');
    moved.file_name = slash == std::string::npos ? move.to : move.to.substr(slash + 1);
    // A file that was set aside keeps its earlier suggestion. Otherwise the new name becomes the
    // suggestion, so "Kick 1.wav" gives "Kick 1".
    if (!move.set_aside) {
      const auto dot = moved.file_name.rfind('.');
      moved.suggested_name = dot == std::string::npos ? moved.file_name : moved.file_name.substr(0, dot);
    }
    // If two items end up at the same path, the one later in the map replaces the earlier.
    out.insert_or_assign(moved.rel_path, std::move(moved));
  }
  return out;
}

}  // namespace quor_core::samples
