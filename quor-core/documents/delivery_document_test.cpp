#include "quor-core/documents/delivery_document.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::delivery::document {
namespace {

using Lines = std::vector<std::string>;

TEST(OrList, JoinsWithOrBeforeTheLast) {
  EXPECT_EQ(or_list({}), "");
  EXPECT_EQ(or_list({"WAV"}), "WAV");
  EXPECT_EQ(or_list({"WAV", "AIFF"}), "WAV or AIFF");
  EXPECT_EQ(or_list({"WAV", "AIFF", "FLAC"}), "WAV, AIFF or FLAC");
}

TEST(SpecLines, EveryRuleInItsPlace) {
  EXPECT_EQ(spec_lines(spec::DeliverySpec{}), Lines{});

  spec::DeliverySpec s;
  s.audio.formats = {spec::FileFormat::Wav, spec::FileFormat::M4a, spec::FileFormat::Ogg};
  s.audio.sample_rates = {48000, 44100};
  s.audio.bit_depths = {24};
  s.audio.channels = {2, 1, 6};
  s.naming = spec::NamingRule{"{track}_{version}", true};
  s.versions = {versions::VersionKind::Instrumental, versions::VersionKind::FullMix};
  s.require_stems = true;
  s.loudness = spec::LoudnessRule{};
  s.loudness->target_lufs = -23;
  s.loudness->tolerance_lu = 1;
  s.loudness->dialogue_gated = true;
  s.loudness->applies_to = spec::LevelScope::All;
  s.loudness->max_short_term_lufs = -18;
  s.loudness->max_range_lu = 20;
  s.true_peak = spec::TruePeakRule{};
  s.true_peak->max_dbtp = -1;
  s.true_peak->tolerance_db = 0.5;
  s.quality = spec::QualityRules{};
  s.quality->min_headroom_db = 1;
  s.quality->no_limiting = true;
  s.quality->no_clipping = true;
  s.quality->max_dc_offset_pct = 0.5;
  s.quality->no_silent_files = true;
  s.quality->no_dual_mono = true;
  s.quality->min_correlation = 0.3;
  s.quality->applies_to = spec::AppliesTo::Mixes;
  s.max_length_variance_secs = 0.5;
  s.max_length_variance_frames = 2;
  s.stems_start_together = spec::StemsTogetherRule{};
  s.severity = {{Rule::Limiting, spec::Severity::WarningOnly},
                {Rule::Format, spec::Severity::MustPass},
                {Rule::Clipping, spec::Severity::WarningOnly}};
  s.null_test = spec::NullRule{-60};
  EXPECT_EQ(spec_lines(s),
            (Lines{
                "Format: WAV, M4A/AAC or Ogg Vorbis",
                "Sample rate: 48 kHz or 44.1 kHz",
                "Bit depth: 24-bit",
                "Channels: stereo, mono or 6 channels",
                "Names fit {track}_{version} (stems too)",
                "Every track has: Instrumental, Full mix",
                "Every track comes with stems",
                "Loudness -23.0 LUFS \u00b11.0 LU, dialogue-gated, stems too",
                "Loudest 3 s (short-term) at most -18.0 LUFS",
                "Loudness range at most 20.0 LU",
                "True peak at most -1.0 dBTP (+0.5 dB allowed)",
                "Headroom: peaks at least 1.0 dB below full scale (mixes) (space above the peaks, "
                "not loudness)",
                "No master limiting (mixes)",
                "No clipping (mixes)",
                "DC offset at most 0.5% (mixes)",
                "No silent or blank files (mixes)",
                "No dual mono (stereo files really stereo) (mixes)",
                "Phase: correlation at least +0.30 throughout (mixes)",
                "Versions within 0.5 s and 2 frames of the full mix's length",
                "Stems start together (same start and length)",
                "Warning only (doesn't fail the delivery): Clipping, Master limiting",
                "Stems null against the full mix (at most -60 dB left)",
            }));
}

TEST(SpecLines, AlternativeForms) {
  spec::DeliverySpec s;
  s.loudness = spec::LoudnessRule{};
  s.loudness->target_lufs = -14;
  s.loudness->tolerance_lu = 1.5;
  s.loudness->min_range_lu = 4;
  s.true_peak = spec::TruePeakRule{};
  s.true_peak->applies_to = spec::LevelScope::All;
  s.max_length_variance_frames = 3;
  s.stems_start_together = spec::StemsTogetherRule{12};
  EXPECT_EQ(spec_lines(s), (Lines{"Loudness -14.0 LUFS \u00b11.5 LU", "Loudness range at least 4.0 LU",
                                  "True peak at most 0.0 dBTP, stems too",
                                  "Versions within 3 frames of the full mix's length",
                                  "Stems start together (within 12 frames)"}));
  s = {};
  s.loudness = spec::LoudnessRule{};
  s.loudness->min_range_lu = 4;
  s.loudness->max_range_lu = 12;
  s.max_length_variance_secs = 1;
  s.quality = spec::QualityRules{};
  s.quality->no_clipping = true;
  s.quality->applies_to = spec::AppliesTo::All;
  EXPECT_EQ(spec_lines(s), (Lines{"Loudness 0.0 LUFS \u00b10.0 LU", "Loudness range 4.0 to 12.0 LU",
                                  "No clipping", "Versions within 1.0 s of the full mix's length"}));
}

}  // namespace
}  // namespace quor_core::delivery::document
