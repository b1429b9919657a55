// The per-file audiobook rules a check applies to each delivered file when its specification
// carries an audiobook block: overall RMS level, sample peak, noise floor, digital silence, room
// tone at head and tail, the longest pause, the MP3 bit rate, and the file's length and size. The
// measures come from the file's audiobook facts and MP3 frame walk; a rule whose setting is absent
// adds nothing, and a missing measure makes its rule "notChecked" with the reason.
//
//   audiobook::file_rules(*spec.audiobook, file, results);   // after the file's other rules
#pragma once

#include <string>

#include "quor-core/delivery/audiobook/audiobook.hpp"
#include "quor-core/delivery/file_facts.hpp"
#include "quor-core/delivery/results.hpp"

namespace quor_core::delivery::audiobook {

// Adds the results in rule order (rms, peakLevel, noiseFloor, digitalSilence, roomTone head then
// tail, pauses, bitRate, fileLength, fileSize), each about the file and its guessed track.
void file_rules(const AudiobookRules& rules, const FileFacts& file, RuleResults& results);

// A number within 1e-9 of a whole one without decimals ("2"), any other with one ("2.5").
[[nodiscard]] std::string whole_or_tenth(double value);

}  // namespace quor_core::delivery::audiobook
