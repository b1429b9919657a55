// A file's tempo in beats per minute with a confidence: from an onset-strength envelope by
// autocorrelation with a preference for tempos near 115 BPM, or from a beat model's activation
// curve through its beat times. Both give none when the input is too short, flat or irregular.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "quor-core/model/features.hpp"

namespace quor_core::features {

// `envelope` at `frames_per_second` values a second; `punch_db` the file's punch. None under six
// seconds or below 6 dB of punch.
[[nodiscard]] std::optional<TempoEstimate> tempo_from_onsets(std::span<const float> envelope,
                                                             float frames_per_second, float punch_db);

// `curve`: the beat model's first activation curve, logits at 50 values a second; `downbeats`
// its second curve (the first beat of each bar), when there is one; `onsets` how much the sound
// rises at each of the same frames (`beats::mel_flux`), when known, and `low_onsets` how much it
// rises in the low bands alone (`beats::kLowBands`). "High" confidence needs the
// bars too: a steady pulse at 90 to 135 BPM is as often a half, double or triple of the true beat
// (slow 12/8 heard in eighths, a ballad in double time, drum and bass at half tempo), and only
// bars that settle on three or four of the tracked beats vouch for the level. With onsets, the
// level is checked against them and against the curve itself (`pulse_level`).
[[nodiscard]] std::optional<TempoEstimate> tempo_from_activations(std::span<const float> curve,
                                                                  std::span<const float> downbeats = {},
                                                                  std::span<const float> onsets = {},
                                                                  std::span<const float> low_onsets = {});

// Onsets between the tracked beats at least this strong, against those on them, make the beat
// twice (or, below the model's bars, three times) as fast, provided the points halfway between
// the beats of that faster level stay under `kOffPulse`; from `kRivalPulse` on they make the
// tracked level unsure. A beat is doubled up to `kFastestMovedBpm` at most and tripled up to
// `kFastestTripledBpm`: a waltz is seldom faster, while slow 12/8 has its eighths that fast.
// Where the doubled beat would run at `kFastPulseFrom` or more, `kFinerFastPulse` suffices: drum
// and bass tracked at half tempo puts its kicks and snares between the tracked beats against
// sixteenth hats, which a song at the tracked tempo does not. Below that, a slow ballad whose
// piano and brushes play eighths sounds them at up to about half its beats, and a drumless song
// tracked on every other beat sounds its chords between them at 0.58 and more.
inline constexpr double kFinerPulse = 0.56;
inline constexpr double kFinerFastPulse = 0.38;
inline constexpr float kFastPulseFrom = 160.0F;
inline constexpr double kFinerTriplePulse = 0.4;
inline constexpr double kRivalPulse = 0.3;
inline constexpr double kOffPulse = 0.5;  // the finer level's own off-beats must stay under this
inline constexpr double kRivalHalf = 0.5;
inline constexpr float kFastestMovedBpm = 210.0F;
inline constexpr float kFastestTripledBpm = 180.0F;
// Where every other tracked beat sounds under `kHalvingAlternation` of the others, the beat is
// halved (not below `kSlowestHalvedBpm`): the model heard a slow compound beat (12/8) in two, and
// the beats it put between the real ones carry no onset. Nor do the points halfway between the
// tracked beats (a 12/8's eighths fall elsewhere), which must sound under `kQuietHalves` of the
// beats for any halving, or a third: a drumless song at the tracked tempo whose bass marks one
// and three sounds its eighths there.
inline constexpr double kHalvingAlternation = 0.25;
inline constexpr float kSlowestHalvedBpm = 30.0F;
inline constexpr double kQuietHalves = 0.2;
// A ballad whose piano plays even eighths is tracked in eighths, its eighths sounding nearly as
// much as its beats. The beat model itself still tells them apart: it marks the real beats surely
// and the eighths between them faintly or not at all. Where every other tracked beat is marked
// under `kFaintBeats` of the others, and the onsets agree (the same beats sound under
// `kFaintOnsets` of the others), the beat is halved. A song really at the tracked tempo has its
// every beat marked about as surely, whatever its onsets do.
inline constexpr double kFaintBeats = 0.6;
inline constexpr double kFaintOnsets = 0.6;
// Some ballads have their eighths marked at two thirds of the beats, as a song at the tracked
// tempo may mark its two and four. The bass tells them apart: a ballad heard in eighths has its
// bass on one and three, every fourth tracked beat, with nothing in the low bands two tracked
// beats later, where a song at the tracked tempo has its bass or kick on one and three, every
// other tracked beat. Where every other tracked beat is marked under `kFaintBeatsOverBass` of
// the others, the onsets agree, and the low bands sound on every fourth tracked beat (among the
// surer beats) with those two beats on sounding under `kBassEveryFourth` as much, the beat is
// halved too.
inline constexpr double kFaintBeatsOverBass = 0.75;
inline constexpr double kBassEveryFourth = 0.3;
// The same holds for every third tracked beat: a slow 12/8 tracked on its eighths has the model
// mark its dotted quarters surely and the eighths between faintly, and they sound softer; then the
// beat is a third as fast. Where under `kMixedPulse` of the tracked intervals keep one period (a
// slow 12/8 tracked on its quarter notes and its dotted quarters in turn), the finest period they
// are whole numbers of is tried too, and its level taken where every third beat stands out.
inline constexpr double kMixedPulse = 0.6;

struct PulseLevel {
  int parts = 1;              // the beat is the tracked beat divided into this many (1, 2 or 3)
  bool halved = false;        // the beat is every other tracked beat (`parts` is then 1)
  bool third = false;         // the beat is every third tracked beat (`parts` is then 1)
  double double_support = 0;  // onsets halfway between tracked beats, against those on them
  double triple_support = 0;  // onsets at the thirds between tracked beats, against those on them
  double alternation = 1;     // the weaker of every other tracked beat against the stronger
  double marked = 1;          // the model's marks on the weaker of every other beat, against the other
  double bass_fourth = 1;     // the low bands two tracked beats after their strongest fourth, against it
  int strong = 0;      // the group of the beats that stand: their `pulse_places` modulo 2 (or 3 for a third)
  bool rival = false;  // another level is nearly as well heard: the tempo is at most medium

  // The tempo of this level, given the tracked beats' tempo.
  [[nodiscard]] float bpm_of(float tracked) const {
    if (halved) return tracked / 2.0F;
    if (third) return tracked / 3.0F;
    return tracked * static_cast<float>(parts);
  }
};

// Which level of the pulse the tracked beat `times` (at `bpm`) stand for, judged by `onsets` (50
// values a second; none leaves the tracked level, with no rival) and by the beat model's `curve`
// the times were picked from, when given. A drumless song whose chords fall on every beat is often
// tracked on every other beat, or in 3/4 on its bar lines; the chord onsets between the tracked
// beats show the faster beat. Tripling is left to songs whose bars the beat model has not settled
// (`settled_bars` false), since slow 12/8 has onsets on its thirds too. A beat is not doubled
// where every other tracked beat sounds much weaker: the tracked beats then already carry the
// strong and weak beats of a bar, as a song in eighths whose bass plays on one and three does.
// `low_onsets` (the low bands' rises, when known) may show a ballad heard in its eighths.
[[nodiscard]] PulseLevel pulse_level(std::span<const float> times, float bpm, bool settled_bars,
                                     std::span<const float> onsets, std::span<const float> curve = {},
                                     std::span<const float> low_onsets = {});

struct TrackedPulse {
  float bpm = 0;          // of the tracked beats: their tempo, or the finer one whose level held
  float consistency = 0;  // share of the tracked intervals within 12 % of their tempo's period
  PulseLevel level;
};

// The tempo of the tracked beat `times` (`beats::tempo_from_beats`) and its level
// (`pulse_level`), or the finer tempo of a mixed pulse (`kMixedPulse`) where that one's level is
// a third. None for fewer than eight beats.
[[nodiscard]] std::optional<TrackedPulse> tracked_pulse(std::span<const float> times, bool settled_bars,
                                                        std::span<const float> onsets,
                                                        std::span<const float> curve,
                                                        std::span<const float> low_onsets = {});

// Each tracked beat's place on the pulse of `period` seconds: 0 for the first, then the place
// before plus the whole periods between the two (at least one), so a missed beat leaves a place
// empty and every other beat stays every other place.
[[nodiscard]] std::vector<long> pulse_places(std::span<const float> times, float period);

}  // namespace quor_core::features
