// Bars and keys of a track. `bars_from` decodes the meter (3 or 4) and the bar starts from beat
// strengths; `check_bars` tests the bar phase against drum and harmony evidence stretch by
// stretch and halves grids tracked at twice the real tempo; `at_beats` samples a frame series at
// the beats; `key_of` names the key of a chroma profile and `key_rel` scores how well two keys go
// together (the cutdown engine uses it to judge a join).
//
//   auto bars = arrange::bars_from(grid.guessed, strengths);
//   auto checked = arrange::check_bars(grid.times, grid.guessed, bars.downbeats, bars.meter, ...);
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace quor_core::arrange {

struct BarStarts {
  std::vector<std::size_t> downbeats;  // beat indices, ascending
  std::size_t meter = 4;               // beats per bar: 3 or 4, or 5 or 7 where the strong beats keep it
  // The vote the meter came from: gaps of three and of four beats between strong beats, and strong
  // beats that recur exactly five and seven beats later.
  std::size_t threes = 0;
  std::size_t fours = 0;
  std::size_t fives = 0;
  std::size_t sevens = 0;
};

struct CheckedBars {
  std::vector<double> beats;  // the input beats, or every second one when the grid was halved
  std::vector<bool> guessed;
  std::vector<std::size_t> downbeats;  // indices into `beats`
};

// The per-beat evidence `check_bars` weighs; each present series has one value per beat.
struct BarEvidence {
  std::span<const double> tonal = {};  // chroma change of the tonal mix, always given
  std::optional<std::span<const double>> kick = std::nullopt;
  std::optional<std::span<const double>> snare = std::nullopt;
  // Drum onsets between the kick's band and the snare's high band (the snare's body): where the
  // high band keeps no backbeat and this one does, it stands for the snare.
  std::optional<std::span<const double>> snare_body = std::nullopt;
  std::optional<std::span<const double>> bass_keys = std::nullopt;  // chroma change of bass and keys
  std::span<const double> strengths = {};  // the beat model's strength per beat; ignored unless one per beat
};

// Meter and bar starts from per-beat strengths (0 to 1; above 0.5 is a strong beat). Guessed beats
// count as undecided. The meter is 3 or 4 by the gaps between strong beats, or 5 or 7 where most
// strong beats recur exactly that many beats later (at least 8 of them, and half again as often as
// at any lag of one to four beats). Four or more beats always give at least one downbeat; none give none.
// With `meter` given (3, 4, 5 or 7), the bars are decoded in that meter whatever the vote says.
[[nodiscard]] BarStarts bars_from(const std::vector<bool>& guessed, std::span<const double> strength,
                                  std::optional<std::size_t> meter = std::nullopt);

// The meter (3 or 4) the accents of the music keep: the kick where it keeps one of its own (the
// snare is left out: it marks the backbeat, not the bar), both drum bands where they rise and fall
// together or the kick keeps none (a band without a kick, its downbeat hit louder, is heard in
// both), else the chord changes of the tonal mix and of the bass and keys. Each series counts as
// standard scores held within ±1.5, their sum over the root of their number; the meter is the one
// of every three or every four beats that stands out most from the rest. None when neither stands
// out by 0.2 more than the other, or the better by less than 0.25.
[[nodiscard]] std::optional<std::size_t> accent_meter(const std::vector<bool>& guessed,
                                                      const BarEvidence& evidence);

// The accents `accent_meter` hears as stand-ins for the beat model's downbeat strengths: 0.5 on an
// average beat, more on an accented one (up to 0.95), less on a quiet one (down to 0.05).
[[nodiscard]] std::vector<double> accent_strengths(const std::vector<bool>& guessed,
                                                   const BarEvidence& evidence);

// The bar starts moved where the evidence clearly puts them elsewhere (in 4/4 never onto a
// snare's backbeat; a bar of seven heard as 3 + 4 to its group of four), and in 4/4 a double-time
// grid halved. `downbeats` must hold at least one index below the number of beats.
[[nodiscard]] CheckedBars check_bars(std::span<const double> beats, const std::vector<bool>& guessed,
                                     std::span<const std::size_t> downbeats, std::size_t meter,
                                     const BarEvidence& evidence);

// The largest value of `series` (50 frames a second) within `radius` frames of each beat time; 0
// for a beat outside the series (and where the frames hold nothing but NaN).
[[nodiscard]] std::vector<double> at_beats(std::span<const double> series, std::span<const double> times,
                                           std::size_t radius);

// A key: tonic 0 = C … 11 = B, mode "major" or "minor".
struct Key {
  std::size_t tonic = 0;
  std::string_view mode = "major";
  friend bool operator==(const Key&, const Key&) = default;
};

// The major or minor key profile that correlates best with `chroma` (normally 12 values); ties
// keep the lower tonic, then major. (0, "major") when nothing correlates.
[[nodiscard]] Key key_of(std::span<const double> chroma);

// How well `chroma` fits `key`: the correlation with its key profile that `key_of` maximises,
// from -1 to 1; NaN for a flat or empty profile.
[[nodiscard]] double key_fit(std::span<const double> chroma, const Key& key);

// 1.0 for the same key, 0.7 for relative keys and for keys of one mode a fifth apart, else 0.
[[nodiscard]] double key_rel(const Key& a, const Key& b);

// The indices of the set in ascending order.
[[nodiscard]] std::vector<std::size_t> collect_map_values(std::set<std::size_t>&& indices);

}  // namespace quor_core::arrange
