#include "quor-core/documents/delivery_document.hpp"

#include <cmath>

#include "fmt/format.h"
#include "quor-core/delivery/file_rules.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/track_rules.hpp"

namespace quor_core::delivery::document {
namespace {

std::string rate_text(std::uint32_t hz) {
  const double khz = hz / 1000.0;
  if (std::abs(khz - std::round(khz)) < 1e-9) return fmt::format("{:.0f} kHz", khz);
  return fmt::format("{:.1f} kHz", khz);
}

std::string channels_text(std::uint16_t n) {
  if (n == 1) return "mono";
  if (n == 2) return "stereo";
  return fmt::format("{} channels", n);
}

template <typename T, typename F>
std::string or_list_of(const std::vector<T>& values, F&& words) {
  std::vector<std::string> items;
  items.reserve(values.size());
  for (const T& v : values) items.emplace_back(words(v));
  return or_list(items);
}

}  // namespace

std::string or_list(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  if (items.size() == 1) return items[0];
  std::string out;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + " or " + items.back();
}

std::vector<std::string> spec_lines(const spec::DeliverySpec& spec) {
  std::vector<std::string> out;
  const auto& audio = spec.audio;
  if (!audio.formats.empty())
    out.push_back("Format: " +
                  or_list_of(audio.formats, [](auto f) { return std::string(format_label(f)); }));
  if (!audio.sample_rates.empty()) out.push_back("Sample rate: " + or_list_of(audio.sample_rates, rate_text));
  if (!audio.bit_depths.empty())
    out.push_back("Bit depth: " +
                  or_list_of(audio.bit_depths, [](auto b) { return fmt::format("{}-bit", b); }));
  if (!audio.channels.empty()) out.push_back("Channels: " + or_list_of(audio.channels, channels_text));
  if (spec.naming)
    out.push_back(fmt::format("Names fit {}{}", spec.naming->pattern,
                              spec.naming->include_stems ? " (stems too)" : ""));
  if (!spec.versions.empty()) {
    std::string kinds;
    for (std::size_t i = 0; i < spec.versions.size(); ++i)
      kinds += (i > 0 ? ", " : "") + std::string(version_label(spec.versions[i]));
    out.push_back("Every track has: " + kinds);
  }
  if (spec.require_stems) out.emplace_back("Every track comes with stems");
  if (const auto& l = spec.loudness) {
    out.push_back(fmt::format("Loudness {:.1f} LUFS \u00b1{:.1f} LU{}{}", l->target_lufs, l->tolerance_lu,
                              l->dialogue_gated ? ", dialogue-gated" : "",
                              l->applies_to == spec::LevelScope::All ? ", stems too" : ""));
    if (l->max_short_term_lufs)
      out.push_back(fmt::format("Loudest 3 s (short-term) at most {:.1f} LUFS", *l->max_short_term_lufs));
    if (l->min_range_lu && l->max_range_lu)
      out.push_back(fmt::format("Loudness range {:.1f} to {:.1f} LU", *l->min_range_lu, *l->max_range_lu));
    else if (l->max_range_lu)
      out.push_back(fmt::format("Loudness range at most {:.1f} LU", *l->max_range_lu));
    else if (l->min_range_lu)
      out.push_back(fmt::format("Loudness range at least {:.1f} LU", *l->min_range_lu));
  }
  if (const auto& t = spec.true_peak)
    out.push_back(
        fmt::format("True peak at most {:.1f} dBTP{}{}", t->max_dbtp,
                    t->tolerance_db > 0 ? fmt::format(" (+{:.1f} dB allowed)", t->tolerance_db) : "",
                    t->applies_to == spec::LevelScope::All ? ", stems too" : ""));
  if (const auto& q = spec.quality) {
    const std::string_view scope = q->applies_to == spec::AppliesTo::Mixes   ? " (mixes)"
                                   : q->applies_to == spec::AppliesTo::Stems ? " (stems)"
                                                                             : "";
    if (q->min_headroom_db)
      out.push_back(fmt::format(
          "Headroom: peaks at least {:.1f} dB below full scale{} (space above the peaks, not loudness)",
          *q->min_headroom_db, scope));
    if (q->no_limiting) out.push_back(fmt::format("No master limiting{}", scope));
    if (q->no_clipping) out.push_back(fmt::format("No clipping{}", scope));
    if (q->max_dc_offset_pct)
      out.push_back(fmt::format("DC offset at most {:.1f}%{}", *q->max_dc_offset_pct, scope));
    if (q->no_silent_files) out.push_back(fmt::format("No silent or blank files{}", scope));
    if (q->no_dual_mono) out.push_back(fmt::format("No dual mono (stereo files really stereo){}", scope));
    if (q->min_correlation)
      out.push_back(
          fmt::format("Phase: correlation at least {:+.2f} throughout{}", *q->min_correlation, scope));
  }
  const auto& secs = spec.max_length_variance_secs;
  const auto& frames = spec.max_length_variance_frames;
  if (secs && frames)
    out.push_back(
        fmt::format("Versions within {:.1f} s and {} frames of the full mix's length", *secs, *frames));
  else if (frames)
    out.push_back(fmt::format("Versions within {} frames of the full mix's length", *frames));
  else if (secs)
    out.push_back(fmt::format("Versions within {:.1f} s of the full mix's length", *secs));
  if (const auto& s = spec.stems_start_together)
    out.push_back(s->tolerance_frames > 0
                      ? fmt::format("Stems start together (within {} frames)", s->tolerance_frames)
                      : std::string("Stems start together (same start and length)"));
  std::string warning_only;
  for (const auto& [rule, severity] : spec.severity) {
    if (severity != spec::Severity::WarningOnly) continue;
    if (!warning_only.empty()) warning_only += ", ";
    warning_only += rule_label(rule);
  }
  if (!warning_only.empty()) out.push_back("Warning only (doesn't fail the delivery): " + warning_only);
  if (const auto& n = spec.null_test)
    out.push_back(
        fmt::format("Stems null against the full mix (at most {:.0f} dB left)", n->max_residual_db));
  return out;
}

}  // namespace quor_core::delivery::document
