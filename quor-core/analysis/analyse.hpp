// The one pass over a file that gives everything the library shows about it. `analyse_full`
// decodes the file once and feeds every block to the peak accumulator (waveform and level
// statistics), a BLAKE3 hash of the decoded samples, the feature accumulator, and a loudness
// meter (gated integrated loudness and true peak); it then corrects the opened audio facts and
// lists the problems met on the way. `waveform_of` decodes a file only to draw it.
//
//   QUOR_TRY(auto container, sniff::sniff_path(path));
//   analysis::AnalyseOptions options;              // everything on by default
//   options.features = false;
//   QUOR_TRY(auto full, analysis::analyse_full(path, container, options));
//   // full.stats, full.waveform, full.loudness, full.audio_hash, full.issues
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/analysis/features_accumulator.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/audio_info.hpp"
#include "quor-core/model/container.hpp"

namespace quor_core::analysis {

// Columns of the overview an analysis draws.
inline constexpr std::size_t kOverviewPoints = 800;

struct AnalyseOptions {
  // Off: only the opening runs, giving the header facts and a truncated layout's issue.
  bool decode = true;
  // Off: no feature accumulator; statistics, waveform, hash and loudness are still measured.
  bool features = true;
  // Handed unchanged to the feature accumulator.
  std::size_t max_blocks = 3;
  features::BeatMode beat_mode = features::BeatMode::Off;
  // The sound tagger and classifier for the features; none leaves what they give empty.
  const features::Tagging* tagging = nullptr;
  bool loudness = true;
};

struct FullAnalysis {
  model::AudioInfo info;  // as opened, then corrected by what the decoding found
  std::optional<model::AudioStats> stats;
  std::optional<model::Loudness> loudness;  // present when a meter ran to the end
  std::vector<model::Issue> issues;         // in the order found
  std::optional<model::Waveform> waveform;
  std::optional<features::SoundFeatures> features;  // when the rate is known and features were asked
  std::optional<std::string> audio_hash;            // 32 hex digits; absent when nothing decoded
};

// Opens `path` as `container` (what sniffing reported) and, unless `options.decode` is off,
// decodes it once. Errors: those of opening, and the first error of any block (nothing partial is
// returned). A loudness meter that cannot be made or refuses a block only leaves `loudness` out.
[[nodiscard]] Result<FullAnalysis> analyse_full(const std::filesystem::path& path, model::Container container,
                                                const AnalyseOptions& options = {});

struct WaveformView {
  model::Waveform waveform;
  std::optional<double> duration_secs;
};

// Sniffs and decodes `path` only to draw it, in `columns` clamped to 16..4,000. Errors: those of
// sniffing, opening and decoding.
[[nodiscard]] Result<WaveformView> waveform_of(const std::filesystem::path& path, std::size_t columns);

// The issue sentences an analysis raises.
namespace issue {
[[nodiscard]] model::Issue truncated();
[[nodiscard]] model::Issue damaged_packets(std::uint64_t count);
[[nodiscard]] model::Issue empty();
}  // namespace issue

}  // namespace quor_core::analysis
