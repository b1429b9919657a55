// What words and heard sounds say about a sample's class: the fixed table of class words a file or
// folder name may hold, the sound tagger's labels that point to a class, and the labels and folder
// names of each class.
//
//   auto match = samples::word_match(lexicon::tokenize("Kick 808 Hard.wav"));  // kick, strong, "kick"
//   bool clear = samples::named_surely("Snare 3.wav");                          // true
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quor-core/model/sample_item.hpp"

namespace quor_core::samples {

enum class Strength : std::uint8_t { Strong, Weak };

// One class word found among a name's tokens.
struct WordMatch {
  SampleClass sample_class = SampleClass::Other;
  Strength strength = Strength::Weak;
  std::string word;
  bool operator==(const WordMatch&) const = default;
};

// "Kick", "808", "Vocal Chop", ...
[[nodiscard]] std::string_view class_label(SampleClass c) noexcept;
// The folder an organise by type files the class under ("Kicks", "808s", ...).
[[nodiscard]] std::string_view class_folder(SampleClass c) noexcept;
// Kick, snare, hat and clap.
[[nodiscard]] bool is_drum_hit(SampleClass c) noexcept;

// The class word of `tokens` that decides: a drum-hit word beside an 808 word wins; else the first
// strong word, else the first weak one; none when no token is a class word.
[[nodiscard]] std::optional<WordMatch> word_match(std::span<const std::string> tokens);
// The class and strength of one lowercase token; none when it is no class word.
[[nodiscard]] std::optional<std::pair<SampleClass, Strength>> class_word(std::string_view token);

// "lp", "loop", "loops".
[[nodiscard]] bool is_loop_word(std::string_view token) noexcept;

// The class a heard label points to with its weighted score (half for "Percussion"); none for a
// label that names no class. Labels are compared whole, case included.
[[nodiscard]] std::optional<std::pair<SampleClass, float>> heard_class(std::string_view label, float score);

// The loop part a class stands for: "Drum" for the drum hits, "Bass", "Perc", "Vocal", "FX";
// none for loop and other.
[[nodiscard]] std::optional<std::string_view> loop_part_of(SampleClass c) noexcept;

// Whether the file name alone states a one-shot's class: no loop word, no tempo, and a strong class
// word deciding.
[[nodiscard]] bool named_surely(std::string_view file_name);

}  // namespace quor_core::samples
