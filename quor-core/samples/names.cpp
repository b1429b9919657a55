/*
 * Builds a suggested name for a sample and carries the user's class choices to and from the
 * one-shot classifier. suggest_name cuts the old name into pieces, drops those the label, tempo or
 * key will say again, and puts the rest between the label and those facts. corrections_from turns
 * choices into corrections; apply_corrections changes an item in place by them, then calls
 * suggest_name again so that name and class agree.
 */
#include "quor-core/samples/names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/samples/class_words.hpp"
#include "quor-core/tagging/corrections.hpp"
#include "quor-core/tagging/names.hpp"

namespace quor_core::samples {
namespace {

using music_model::Confidence;

bool sure_enough(std::optional<Confidence> c) { return c && *c != Confidence::Low; }

bool is_filler(std::string_view lc) {
  // Entries are lower case because the caller passes a lowered piece. "one" and "shot" stand apart
  // since "One-Shot" is cut into two pieces.
  static constexpr std::array<std::string_view, 7> kFiller = {"one",  "smp",    "wav",    "bpm",
                                                              "shot", "sample", "oneshot"};
  return std::ranges::find(kFiller, lc) != kFiller.end();
}

std::string_view stem_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // The count includes the dot, so an extension may have up to five bytes: ".aiff" counts 5 and is
  // cut, ".version12" counts 10 and stays in the name.
  if (dot == std::string_view::npos || file_name.size() - dot > 6) return file_name;
  return file_name.substr(0, dot);
}

// A piece that only repeats what the label says.
bool says_the_label(std::string_view piece, SampleClass c, const std::optional<std::string>& part) {
  const std::vector<std::string> tokens = lexicon::tokenize(piece);
  // all_of is true for an empty list, so without this a piece with no tokens would be dropped from
  // the name.
  if (tokens.empty()) return false;
  return std::ranges::all_of(tokens, [&](const std::string& t) {
    if (is_loop_word(t)) return true;
    const auto word = class_word(t);
    if (!word) return false;
    if (c != SampleClass::Loop) return word->first == c;
    // With no known part the label is plain "Loop", so a class word adds something and is kept.
    if (!part) return false;
    const auto word_part = loop_part_of(word->first);
    return word_part && text::to_lower(*word_part) == text::to_lower(*part);
  });
}

// "120", "92.5", "120bpm": the number, when the piece is nothing else.
std::optional<double> tempo_piece(std::string_view lc) {
  std::string_view digits = lc;
  if (digits.ends_with("bpm")) digits.remove_suffix(3);
  if (digits.empty() ||
      !std::ranges::all_of(digits, [](char ch) { return (ch >= '0' && ch <= '9') || ch == '.'; }))
    return std::nullopt;
  const std::string s(digits);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod stops at the first character it can't use, so "1.2.3" ends early and is refused, as is
  // a lone ".".
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

bool same_key(const std::optional<lexicon::MusicalKey>& a, const lexicon::MusicalKey& b) {
  return a && a->tonic == b.tonic && a->mode == b.mode;
}

// A key written over two pieces, such as "A min". A number or word before a key that stands
// on its own ("01 C#m"), or a chord after one ("Am C"), is no part of it and stays in the name.
bool key_across(const std::string& piece, const std::string& next, const lexicon::MusicalKey& key) {
  // The length is in bytes and leaves room for a letter and a sharp: in "Pad F# min", "Pad" is
  // refused here, then "F#" joins with "min".
  if (piece.size() >= 3 || lexicon::parse_key(piece) || lexicon::parse_key(next)) return false;
  return same_key(lexicon::parse_key(piece + " " + next), key);
}
}  // namespace

std::string name_label(SampleClass c, const std::optional<std::string>& loop_part) {
  if (c != SampleClass::Loop) return std::string(class_label(c));
  return loop_part ? *loop_part + " Loop" : std::string("Loop");
}

std::vector<std::string> name_pieces(std::string_view stem) {
  std::vector<std::string> pieces;
  std::string current;
  std::size_t pos = 0;
  while (pos < stem.size()) {
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(stem, pos);
    // A mark belongs to the letter before it: "é" written as "e" and an accent, or "ड्र".
    if (c == U'#' || text::is_alphanumeric(c) || (!current.empty() && text::is_mark(c))) {
      // Copies the original bytes of the character, from start to where next_code_point moved pos,
      // so the spelling is unchanged.
      current.append(stem.substr(start, pos - start));
    } else if (!current.empty()) {
      pieces.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::string suggest_name(std::string_view file_name, std::optional<float> bpm,
                         std::optional<Confidence> bpm_confidence,
                         const std::optional<lexicon::MusicalKey>& key,
                         std::optional<Confidence> key_confidence, SampleClass sample_class,
                         const std::optional<std::string>& loop_part) {
  const std::string label = name_label(sample_class, loop_part);
  // When the tempo is unsure it isn't written, and the old tempo words are then kept too, so
  // nothing is lost.
  const bool use_tempo = sample_class == SampleClass::Loop && bpm && sure_enough(bpm_confidence);
  const bool use_key = key && sure_enough(key_confidence);
  const std::string part_lc = loop_part ? text::to_lower(*loop_part) : std::string();

  const std::vector<std::string> pieces = name_pieces(stem_of(file_name));
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    const std::string lc = text::to_lower(piece);
    if (says_the_label(piece, sample_class, loop_part) || is_filler(lc)) continue;
    // Catches the part's own word and its plural: with part "Drum", "Drums Bass" leaves "Bass".
    if (!part_lc.empty() && (lc == part_lc || lc == part_lc + "s")) continue;
    if (use_tempo) {
      const auto number = tempo_piece(lc);
      // The margin lets a rounded number match: at 92.5 BPM a piece "92" is 0.5 away and is
      // dropped.
      if (number && std::abs(*number - *bpm) < 0.6) continue;
    }
    if (use_key) {
      if (i + 1 < pieces.size() && key_across(piece, pieces[i + 1], *key)) {
        // Skips the second half of the key; the loop's own step passes the first.
        ++i;
        continue;
      }
      if (lc == "key" || same_key(lexicon::parse_key(piece), *key)) continue;
    }
    kept.push_back(piece);
  }

  std::vector<std::string> parts{label};
  std::string descriptor;
  for (const std::string& piece : kept) descriptor += (descriptor.empty() ? "" : " ") + piece;
  // "Other.wav" of class Other would otherwise become "Other - Other".
  if (!descriptor.empty() && text::to_lower(descriptor) != text::to_lower(label)) parts.push_back(descriptor);
  if (use_tempo) {
    const double whole = std::round(*bpm);
    // 119.97 is 0.03 from 120 and gives "120 BPM"; 92.5 is 0.5 from 93 and keeps its decimal.
    parts.push_back(std::abs(*bpm - whole) <= 0.05 ? fmt::format("{:.0f} BPM", whole)
                                                   : fmt::format("{:.1f} BPM", *bpm));
  }
  if (use_key) parts.push_back(key->tonic + (key->mode == lexicon::Mode::Minor ? "m" : ""));
  std::string joined;
  for (const std::string& p : parts) joined += (joined.empty() ? "" : " - ") + p;
  return build::safe_name(joined);
}

std::vector<oneshot::Correction> corrections_from(std::span<const SampleItem> items,
                                                  const std::map<std::string, SampleClass>& choices) {
  std::vector<oneshot::Correction> out;
  for (const SampleItem& item : items) {
    const auto chosen = choices.find(item.id);
    if (chosen == choices.end()) continue;
    // An empty result adds nothing, so the output can be shorter than the list of choices.
    if (auto c = oneshot::correction(item.ear, chosen->second, item.sample_class, item.file_name))
      out.push_back(std::move(*c));
  }
  return out;
}

void apply_corrections(SampleItem& item) {
  // A class stated by the name is recognised by the reason's opening word, so rewording those
  // reasons would let corrections override them.
  if (item.ear.empty() || item.sample_class == SampleClass::Loop || item.problem ||
      item.reason.starts_with("Named"))
    return;
  const auto input = oneshot::input_from_hex(item.ear);
  if (!input || input->size() != oneshot::kInputFeatures) return;
  const auto corrected = oneshot::from_corrections(*input);
  // When the class already agrees, the item keeps its reason, confidence and suggested name.
  if (!corrected || *corrected == item.sample_class) return;
  item.sample_class = *corrected;
  item.confidence = Confidence::Medium;
  item.reason = "Like sounds you typed as " + text::to_lower(class_label(*corrected));
  // Must come after sample_class is set, because the label and the use of the tempo depend on it.
  item.suggested_name = suggest_name(item.file_name, item.bpm, item.bpm_confidence, item.key,
                                     item.key_confidence, item.sample_class, item.loop_part);
}

}  // namespace quor_core::samples
