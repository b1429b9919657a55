// A sample's suggested file name, and the user's class corrections carried both ways: choices made
// when organising become the one-shot classifier's corrections, and later scans give a sound that
// resembles a corrected one the user's class.
//
//   samples::suggest_name("Drum Loop 120bpm Am.wav", 120.f, High, key, High, SampleClass::Loop, "Drum");
//   // "Drum Loop - 120 BPM - Am"
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/music_model.hpp"
#include "quor-core/model/sample_item.hpp"
#include "quor-core/tagging/oneshot.hpp"

namespace quor_core::samples {

// The label a sample is named with: its class label, or for a loop "{part} Loop" ("Loop" alone).
[[nodiscard]] std::string name_label(SampleClass c, const std::optional<std::string>& loop_part);

// The pieces of a name: cut at every character that is neither a Unicode letter or digit nor "#";
// empty pieces are skipped.
[[nodiscard]] std::vector<std::string> name_pieces(std::string_view stem);

// The suggested name, without folder or extension: the label, what the old name still says, the
// tempo of a loop and the key when they are known with at least medium confidence, joined by " - "
// and made safe for a file name.
[[nodiscard]] std::string suggest_name(std::string_view file_name, std::optional<float> bpm,
                                       std::optional<music_model::Confidence> bpm_confidence,
                                       const std::optional<lexicon::MusicalKey>& key,
                                       std::optional<music_model::Confidence> key_confidence,
                                       SampleClass sample_class, const std::optional<std::string>& loop_part);

// The classifier corrections the user's class choices make, in the items' order: one per item whose
// id has a choice that changes its class and whose sound has a valid classifier input.
[[nodiscard]] std::vector<oneshot::Correction> corrections_from(
    std::span<const SampleItem> items, const std::map<std::string, SampleClass>& choices);

// Gives the item the class the user's earlier corrections give its sound, with a fresh suggested
// name. Items whose name stated the class, loops, items with a problem and items without a valid
// classifier input are left as they are.
void apply_corrections(SampleItem& item);

}  // namespace quor_core::samples
