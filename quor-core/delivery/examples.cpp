/*
 * Builds the list of ready-made delivery specifications as plain data, one block of code per
 * destination. Each block starts from example_spec(), which fills in the identity, the warning
 * text and the origin, then sets the rules that destination asks for and moves the result into the
 * list. Small helpers make the rules that recur: a loudness target, a peak ceiling, a pair of
 * quality switches and 48 kHz WAV audio. The two plain broadcast examples take their loudness from
 * shared presets instead, and the audiobook retailers' specs are appended at the end.
 */
#include "quor-core/delivery/examples.hpp"

#include <utility>

#include "quor-core/delivery/book_rules.hpp"
#include "quor-core/delivery/loudness.hpp"
#include "quor-core/delivery/spec_check.hpp"

namespace quor_core::delivery::spec {

namespace {

using versions::VersionKind;

// Sets the target and the tolerance on either side of it, so level(-23, 0.5) stands for -23.5 to
// -22.5. The other fields keep their defaults; a caller that needs more, such as a short-term
// limit, changes its own copy before storing it.
LoudnessRule level(double target, double tolerance) {
  LoudnessRule rule;
  rule.target_lufs = target;
  rule.tolerance_lu = tolerance;
  return rule;
}

TruePeakRule ceiling(double max_dbtp) {
  TruePeakRule rule;
  rule.max_dbtp = max_dbtp;
  return rule;
}

// Quality rules with the given checks on, every other check off.
QualityRules checks(bool no_clipping, bool no_silent_files) {
  // Callers with further limits add them to the stored rules afterwards, as the result replaces
  // whatever the spec held.
  QualityRules q;
  q.no_clipping = no_clipping;
  q.no_silent_files = no_silent_files;
  return q;
}

}  // namespace

DeliverySpec example_spec(std::string name, std::string source, std::string note) {
  DeliverySpec s;
  s.zelvspec = 5;
  s.name = std::move(name);
  s.revision = 1;
  s.author = "Zelv Audio";
  // The warning starts with a space because it is joined straight onto the caller's note, which
  // should therefore end as a full sentence.
  s.notes = std::move(note) +
            " A Zelv example, not the destination's official spec: check the source before you rely on it.";
  Origin origin;
  origin.kind = OriginKind::ZelvExample;
  origin.source = std::move(source);
  // One date serves every example made here, so it may only be moved forward once all their
  // sources have been read again.
  origin.checked = std::string(kExamplesChecked);
  s.origin = std::move(origin);
  return s;
}

// The rate and the format are fixed; a destination that takes another container or rate has to
// fill in AudioRules itself, as the library, Spotify and Apple examples do. An empty channels list
// names no channel count.
AudioRules audio_rule_48k(std::vector<std::uint16_t> bit_depths, std::vector<std::uint16_t> channels) {
  return AudioRules{.sample_rates = {48000},
                    .bit_depths = std::move(bit_depths),
                    .formats = {FileFormat::Wav},
                    .channels = std::move(channels)};
}

// Each block has its own s, which is moved from at its end and must not be used after that. The
// order of the blocks is the order callers see, so a new example changes the position of those
// behind it.
std::vector<DeliverySpec> builtin() {
  std::vector<DeliverySpec> out;

  {
    auto s = example_spec(
        "Production music library, ALIBI-style", "https://www.alibimusic.com/composers/music-delivery-guide",
        "From ALIBI Music's composer delivery guide: 48 kHz 24-bit WAV, at least 3 dB headroom, no limiting "
        "or "
        "compression on the master bus, no clipping; every mix and stem with the same start and end. ALIBI "
        "also "
        "asks for Drums & Bass, Holiday, Radio Edit, Rhythm and Sparse mixes and names like "
        "PO-ALIBI-Genre-Title-BPM-Key-Mix: add those to your copy.");
    // Written out field by field because AIFF is accepted as well as WAV.
    s.audio.sample_rates = {48000};
    s.audio.bit_depths = {24};
    s.audio.formats = {FileFormat::Wav, FileFormat::Aiff};
    s.versions = {VersionKind::FullMix, VersionKind::Instrumental};
    s.require_stems = true;
    // Must come before the two lines below, which reach into the stored rules; assigning later
    // would drop the headroom and limiting settings.
    s.quality = checks(true, true);
    s.quality->min_headroom_db = 3;
    s.quality->no_limiting = true;
    // Same start and same end are two separate rules: this one covers where the stems begin, and
    // the zero length variance below covers where files end.
    s.stems_start_together = StemsTogetherRule{.tolerance_frames = 0};
    s.max_length_variance_frames = 0;
    // The limiting check stays on, but failing it is graded as a warning.
    s.severity = {{Rule::Limiting, Severity::WarningOnly}};
    out.push_back(std::move(s));
  }
  {
    auto s = example_spec(
        "Sync library package",
        "A typical sync brief (no single agency's): send your agency's own brief as a .zelvspec "
        "when you have it.",
        "A common sync delivery: 48 kHz 24-bit WAV, full mix, instrumental and 60/30/15 cutdowns, "
        "stems that null against the mix.");
    s.audio = audio_rule_48k({24}, {2});
    s.versions = {VersionKind::FullMix, VersionKind::Instrumental, VersionKind::Cut60, VersionKind::Cut30,
                  VersionKind::Cut15};
    s.require_stems = true;
    s.true_peak = ceiling(-1);
    // This limit is in seconds, unlike the library example above, which sets its limit in frames.
    s.max_length_variance_secs = 0.5;
    // An upper bound on what is left when the stems are set against the mix: a residual of -60 dB
    // is under it, one of -40 dB is over. It goes with require_stems, as there is nothing to
    // compare without stems.
    s.null_test = NullRule{.max_residual_db = -50};
    s.quality = checks(true, true);
    s.stems_start_together = StemsTogetherRule{.tolerance_frames = 0};
    out.push_back(std::move(s));
  }
  {
    auto s = example_spec("UK TV ad (Clearcast / XR UK)",
                          "https://support.extremereach.com/hc/en-us/articles/uk-ireland-specifications (XR "
                          "UK & ROI, updated 4 Jun "
                          "2026); https://www.clearcast.co.uk/downloads/technical-specification-full",
                          "UK commercials: -23 LUFS \u00B10.5 LU (EBU R128, full programme), true peak -1 "
                          "dBTP (broadcasters suggest "
                          "-3), loudest 3 s at most -18 LUFS, 48 kHz 24-bit stereo. Clearcast's phase rule "
                          "is on the mean (not below "
                          "-0.95); Zelv checks every second, which is stricter.");
    s.audio = audio_rule_48k({24}, {2});
    // Completed as a local copy first, so the short-term limit is in place when the rule is
    // stored.
    auto l = level(-23, 0.5);
    l.max_short_term_lufs = -18;
    s.loudness = l;
    s.true_peak = ceiling(-1);
    s.quality = checks(true, false);
    // The published rule is on the mean, but the limit is applied to each second, so a file with
    // one bad second can fail here and still meet the destination's own rule.
    s.quality->min_correlation = -0.95;
    out.push_back(std::move(s));
  }
  {
    auto s = example_spec("US TV ad (Extreme Reach, ATSC A/85)",
                          "https://support.extremereach.com/hc/en-us/articles/"
                          "north-america-tv-video-specifications (updated 1 Apr "
                          "2026); https://support.extremereach.com/hc/en-us/articles/loudness-lkfs",
                          "US commercials (CALM Act): -24 LKFS \u00B12 dB (ATSC A/85), true peak below -2 "
                          "dBTP (XR suggests -6 to "
                          "avoid rejections), 48 kHz 16 or 24-bit.");
    s.audio = audio_rule_48k({16, 24}, {});
    // Allows -26 to -22. The peak ceiling below follows the stated limit of -2 and not the
    // suggested -6, which appears in the note alone.
    s.loudness = level(-24, 2);
    s.true_peak = ceiling(-2);
    out.push_back(std::move(s));
  }
  {
    auto s = example_spec("Netflix (stereo / 5.1 mix)",
                          "Netflix Partner Help Center, Sound Mix Specifications (couldn't be read on 18 Oct "
                          "2026: now behind a "
                          "sign-in portal); numbers from "
                          "https://www.postproductiondelivery.com/delivery-specs-cheat-sheet (Aug 2026) "
                          "and Production Expert (2022)",
                          "Netflix: -27 LKFS \u00B12 LU measured on dialogue (dialogue-gated), true peak -2 "
                          "dBTP, full-mix loudness "
                          "range 4\u201318 LU, 48 kHz 24-bit. Zelv can't measure dialogue-gated loudness "
                          "yet, so that rule reports "
                          "\"couldn't measure\" with the programme loudness beside it.");
    s.audio = audio_rule_48k({24}, {});
    auto l = level(-27, 2);
    // This flag makes the loudness rule report that it couldn't measure, so the target and
    // tolerance are kept for the reader and give no pass or fail yet.
    l.dialogue_gated = true;
    l.min_range_lu = 4;
    l.max_range_lu = 18;
    s.loudness = l;
    s.true_peak = ceiling(-2);
    // Only the range is softened; loudness and true peak keep their normal severity.
    s.severity = {{Rule::LoudnessRange, Severity::WarningOnly}};
    out.push_back(std::move(s));
  }
  {
    auto s = example_spec(
        "Amazon Prime Video",
        "https://videocentral.amazon.com/support/delivery-experience/prime-video-delivery-requirements "
        "(updated 21 "
        "Aug 2026; no loudness numbers published); loudness from "
        "https://www.loudnessdelivery.com/reference-table "
        "(Jun 2026, secondary)",
        "Prime Video: 48 kHz, 16 or 24-bit (all tracks the same), audio as long as the video. Amazon "
        "publishes no "
        "loudness target; -24 LKFS \u00B12 and -2 dBTP are commonly used, so they're warnings here.");
    s.audio = audio_rule_48k({16, 24}, {1, 2, 6, 8});
    s.loudness = level(-24, 2);
    s.true_peak = ceiling(-2);
    // The destination publishes neither number, so missing them must not block a delivery. Both
    // rules need an entry, because severity is set rule by rule.
    s.severity = {{Rule::Loudness, Severity::WarningOnly}, {Rule::TruePeak, Severity::WarningOnly}};
    out.push_back(std::move(s));
  }
  {
    auto s = example_spec(
        "Paramount+ (US)",
        "https://www.paramount.com/delivery-specifications (no date shown; checked 18 Oct 2026)",
        "Paramount+ US: -24 LKFS \u00B12 dB (BS.1770-3), true peak -2 dBTP, 48 kHz 24-bit WAV, mono, stereo "
        "or "
        "5.1 (every 5.1 needs a stereo too). Europe is -23 LUFS \u00B11, -1 dBTP: change the numbers for EU "
        "deliveries. Theatrical mixes are exempt.");
    // Six channels stand for 5.1. The different European numbers are in the note and not in the
    // rules, so this spec fits US deliveries.
    s.audio = audio_rule_48k({24}, {1, 2, 6});
    s.loudness = level(-24, 2);
    s.true_peak = ceiling(-2);
    out.push_back(std::move(s));
  }
  {
    auto s = example_spec("Broadcast, EBU R128", "EBU R128 (2020) and EBU Tech 3341/3342",
                          "European broadcast loudness: -23 LUFS within 0.5 LU, -1 dBTP, 48 kHz 24-bit WAV. "
                          "Broadcasters' own delivery specs add more: use theirs when you have it.");
    s.audio = audio_rule_48k({24}, {});
    s.versions = {VersionKind::FullMix};
    // Loudness is left unset above because the preset supplies it, which keeps these numbers in
    // one place. The id must match an existing preset, since the result is dereferenced directly;
    // renaming the preset means changing it here too.
    out.push_back(with_preset(std::move(s), *loudness::preset_by_id("ebu-r128")));
  }
  {
    auto s = example_spec("Broadcast, ATSC A/85", "ATSC A/85:2013 (and the US CALM Act)",
                          "US broadcast loudness: -24 LKFS within 2 dB, -2 dBTP, 48 kHz 24-bit WAV.");
    s.audio = audio_rule_48k({24}, {});
    s.versions = {VersionKind::FullMix};
    // Built like the EBU example, with the same condition on the preset id.
    out.push_back(with_preset(std::move(s), *loudness::preset_by_id("atsc-a85")));
  }
  {
    auto s = example_spec(
        "Spotify master",
        "https://support.spotify.com/artists/article/loudness-normalization and "
        "https://support.spotify.com/artists/article/audio-file-formats (no dates shown; checked 18 Oct "
        "2026)",
        "Spotify: FLAC preferred, WAV accepted, stereo, 44.1 kHz or higher, 24-bit if that's the source. "
        "Playback is "
        "turned to -14 LUFS, so loudness is a warning, not a rule; keep true peak below -1 dBTP (below -2 if "
        "the "
        "master is louder than -14). Lossless playback stops at 44.1 kHz 24-bit: there is no hi-res tier.");
    // "44.1 kHz or higher" is spelled out as a list, so a rate that is not listed, such as 50 kHz,
    // is not covered by it.
    s.audio = AudioRules{.sample_rates = {44100, 48000, 88200, 96000, 176400, 192000},
                         .bit_depths = {16, 24},
                         .formats = {FileFormat::Flac, FileFormat::Wav},
                         .channels = {2}};
    s.versions = {VersionKind::FullMix};
    s.loudness = level(-14, 2);
    s.true_peak = ceiling(-1);
    s.quality = checks(true, false);
    // Playback is turned to the target anyway, so a master outside -16 to -12 is worth a warning
    // and no more.
    s.severity = {{Rule::Loudness, Severity::WarningOnly}, {Rule::TruePeak, Severity::WarningOnly}};
    out.push_back(std::move(s));
  }
  {
    auto s = example_spec("Apple Music hi-res (Apple Digital Masters)",
                          "https://help.apple.com/itc/videoaudioassetguide/ (version 5.3.19, 8 Sep 2026)",
                          "Apple Music: stereo WAV, FLAC or ALAC (Zelv reads ALAC as M4A: change the format "
                          "rule if you send ALAC). "
                          "Apple Digital Masters need 24-bit; Hi-Res Lossless needs 88.2 to 192 kHz. The AAC "
                          "encode mustn't clip, "
                          "so peaks are kept at -1 dBTP; Sound Check plays at about -16 LUFS (a warning).");
    s.audio = AudioRules{.sample_rates = {88200, 96000, 176400, 192000},
                         .bit_depths = {24},
                         .formats = {FileFormat::Wav, FileFormat::Flac, FileFormat::M4a},
                         .channels = {2}};
    s.versions = {VersionKind::FullMix};
    s.loudness = level(-16, 2);
    s.true_peak = ceiling(-1);
    s.quality = checks(true, false);
    // True peak is not listed here, unlike in the Spotify example: a clipped AAC encode is a real
    // fault, while loudness is evened out on playback.
    s.severity = {{Rule::Loudness, Severity::WarningOnly}};
    out.push_back(std::move(s));
  }
  // Comes last so the examples above keep their places. The specs are moved out, not copied, so
  // the list being walked must be one that nobody reads afterwards.
  for (auto& s : audiobook::retailer_specs()) out.push_back(std::move(s));
  return out;
}

}  // namespace quor_core::delivery::spec
