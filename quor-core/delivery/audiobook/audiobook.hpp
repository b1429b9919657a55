// The audiobook retailer rules a delivery specification may carry under "audiobook": levels,
// room tone, pauses, MP3 encoding, file and book sizes, credits, the retail sample, chapter
// numbering and ISBN naming. Nothing here judges the values; the audiobook checks do.
//
// Written form: the seven flags always, every optional value only when present (never null), so
// an empty block is written as its seven flags. Every key may be missing on reading; null reads
// as absent for the optional values and is refused for the flags. A block may also be given as an
// array of up to 21 values, and a range as an array of up to two.
#pragma once

#include <cstdint>
#include <optional>

#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::audiobook {

// How delivered files are named by ISBN: "isbnPartOfTotal" ("ISBN_1of3"), "isbnNumbered"
// ("ISBN_01").
enum class BookNaming : std::uint8_t { IsbnPartOfTotal, IsbnNumbered };
QUOR_JSON_ENUM(BookNaming);

// A range of seconds. A range without bounds ({}) is a present range, unlike a missing one.
struct SecsRange {
  std::optional<double> min;
  std::optional<double> max;
  friend bool operator==(const SecsRange&, const SecsRange&) = default;
};
QUOR_JSON_RECORD(SecsRange);

struct AudiobookRules {
  std::optional<double> rms_min_db;
  std::optional<double> rms_max_db;
  std::optional<double> peak_max_db;
  std::optional<double> noise_floor_max_db;
  bool no_digital_silence = false;
  std::optional<SecsRange> head_room_tone;
  std::optional<SecsRange> tail_room_tone;
  std::optional<double> max_pause_secs;
  bool mp3_constant_bit_rate = false;
  std::optional<std::uint32_t> mp3_min_kbps;
  std::optional<double> max_file_secs;
  std::optional<double> max_file_mb;
  std::optional<double> max_book_mb;  // all files of the book together
  bool consistent = false;            // same format, rate, channels and bit rate in every file
  std::optional<double> max_rms_spread_db;
  bool opening_credits = false;
  bool closing_credits = false;
  std::optional<SecsRange> retail_sample;
  bool no_retail_sample = false;
  bool chapter_numbering = false;
  std::optional<BookNaming> naming;
  friend bool operator==(const AudiobookRules&, const AudiobookRules&) = default;
};
QUOR_JSON_RECORD(AudiobookRules);

}  // namespace quor_core::delivery::audiobook
