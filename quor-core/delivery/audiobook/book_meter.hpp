// The audiobook measures of one decoded file, taken in 50 ms windows: RMS and peak levels, the
// noise floor, digital silence, room tone at head and tail and the longest pause; and two helpers
// of the audiobook rules: the consistency finding and the nominal MP3 bit rate.
//
//   audiobook::BookMeter meter(rules.max_pause_secs, channels, rate);
//   meter.push(block);   // after the quality meter has seen it
//   audiobook::BookFacts facts = std::move(meter).finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/delivery/audiobook/audiobook_facts.hpp"

namespace quor_core::delivery::audiobook {

struct BookWindow {
  double mean_square = 0;
  bool all_zero = true;
};

class BookMeter {
 public:
  // `channels` and `rate` are raised to at least 1; the window is round(0.05 × rate) frames.
  BookMeter(std::optional<double> pause_limit_secs, std::size_t channels, std::uint32_t rate);

  void push(std::span<const float> samples);
  [[nodiscard]] BookFacts finish() &&;

 private:
  std::optional<double> pause_limit_;
  std::size_t channels_ = 1;
  double rate_ = 1;
  std::uint64_t window_len_ = 1;
  std::vector<BookWindow> windows_;
  double window_sum_ = 0;
  std::uint64_t window_frames_ = 0;
  bool window_all_zero_ = true;
  double file_sum_ = 0;
  std::uint64_t file_frames_ = 0;
  float peak_ = 0;
};

// Appends "{what}: mostly {value}, but {value} in {files}; ..." to `findings` when the items'
// values are not all the same; items are (value, relative path).
void consistency_finding(std::vector<std::string>& findings, std::string_view what,
                         std::vector<std::pair<std::string, std::string>> items);

// The bit rate with the most frames, the higher one on a tie; none for no frames.
[[nodiscard]] std::optional<std::uint32_t> most_common_kbps(
    const std::map<std::uint32_t, std::uint64_t>& counts);

}  // namespace quor_core::delivery::audiobook
