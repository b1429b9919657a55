#include "quor-core/stems/presets.hpp"

#include <cassert>
#include <initializer_list>
#include <string_view>

#include "quor-core/delivery/spec/examples.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::stem_presets {

const json::Table& json_table(const StemPreset*) {
  // clang-format off
  static const json::Record<StemPreset> t = json::record<StemPreset>("StemPreset")
      .field<&StemPreset::id>("id")
      .field<&StemPreset::name>("name")
      .field<&StemPreset::about>("about")
      .field<&StemPreset::mode>("mode")
      .field<&StemPreset::layout>("layout")
      .field<&StemPreset::write_stems>("writeStems")
      .field<&StemPreset::alternates>("alternates")
      .field<&StemPreset::alt_naming>("altNaming")
      .field<&StemPreset::sample_rate>("sampleRate")
      .field<&StemPreset::format>("format")
      .field<&StemPreset::keep_reference>("keepReference")
      .field<&StemPreset::asks_picture>("asksPicture")
      .field<&StemPreset::zip>("zip")
      .field<&StemPreset::spec>("spec");
  // clang-format on
  return t;
}

namespace {

namespace spec = delivery::spec;
using delivery::Rule;
using delivery::spec::Severity;
using delivery::versions::VersionKind;

constexpr std::string_view kTitleMixBpmKey = "{title}_{mix}_{bpm}_{key}";
constexpr std::string_view kTitleMix = "{title}_{mix}";

// A specification marked as one of Zelv's examples, every rule still open.
spec::DeliverySpec zelv_example(std::string name, std::string source, std::string_view notes) {
  spec::DeliverySpec s;
  s.zelvspec = 5;
  s.name = std::move(name);
  s.author = "Zelv Audio";
  s.notes = std::string(notes) +
            " A Zelv example, not the destination's official spec: check the source before you rely on it.";
  s.origin = spec::Origin{.kind = spec::OriginKind::ZelvExample,
                          .source = std::move(source),
                          .checked = "2026-10-18",
                          .changed_by_you = false,
                          .changed_on = {},
                          .based_on_revision = {}};
  return s;
}

std::vector<stem_mix::AltMix> alternates_of(std::initializer_list<std::string_view> keys) {
  std::vector<stem_mix::AltMix> out;
  for (const auto key : keys)
    if (auto mix = stem_mix::alternate(key)) out.push_back(std::move(*mix));
  return out;
}

spec::DeliverySpec builtin_where(auto&& matches) {
  for (auto& s : spec::builtin())
    if (matches(s.name)) return s;
  assert(false && "the library and sync specs are built in");
  return {};
}

spec::QualityRules quality(bool no_clipping, bool no_silent_files, bool no_limiting,
                           std::optional<double> min_headroom_db) {
  spec::QualityRules q;
  q.no_clipping = no_clipping;
  q.no_silent_files = no_silent_files;
  q.no_limiting = no_limiting;
  q.min_headroom_db = min_headroom_db;
  q.applies_to = spec::AppliesTo::All;
  return q;
}

}  // namespace

std::vector<StemPreset> presets() {
  using stems::StemMode;
  std::vector<StemPreset> out;

  out.push_back(StemPreset{
      .id = "library",
      .name = "Production music library",
      .about =
          "Grouped stems at 48 kHz 24-bit, plus the full mix, instrumental, underscore, drums & bass, rhythm "
          "and sparse mixes, checked against the ALIBI-style library spec.",
      .mode = StemMode::Grouped,
      .layout = {},
      .write_stems = true,
      .alternates =
          alternates_of({"fullMix", "instrumental", "underscore", "drumsAndBass", "rhythm", "sparse"}),
      .alt_naming = std::string(kTitleMixBpmKey),
      .sample_rate = 48000,
      .format = build::PcmFormat::i24,
      .keep_reference = false,
      .asks_picture = false,
      .zip = true,
      .spec = builtin_where([](const std::string& n) { return n.find("ALIBI") != std::string::npos; })});

  auto sync = builtin_where([](const std::string& n) { return n.size() >= 4 && n.starts_with("Sync"); });
  sync.name = "Sync / trailer stems";
  sync.versions = {VersionKind::FullMix, VersionKind::Instrumental};
  sync.notes =
      "A common sync and trailer delivery: 48 kHz 24-bit stereo WAV, full mix and instrumental, grouped "
      "stems "
      "that null against the mix, true peak -1 dBTP. Add 60/30/15 cutdowns to the versions when the brief "
      "asks: "
      "Zelv's Cutdowns (on Deliver) cuts them from the stems. A Zelv example, not any agency's spec: check "
      "your "
      "brief.";
  out.push_back(StemPreset{.id = "sync",
                           .name = "Sync / trailer",
                           .about = "Grouped stems plus the full mix and instrumental at 48 kHz 24-bit, "
                                    "checked to null against the mix.",
                           .mode = StemMode::Grouped,
                           .layout = {},
                           .write_stems = true,
                           .alternates = alternates_of({"fullMix", "instrumental"}),
                           .alt_naming = std::string(kTitleMixBpmKey),
                           .sample_rate = 48000,
                           .format = build::PcmFormat::i24,
                           .keep_reference = false,
                           .asks_picture = false,
                           .zip = true,
                           .spec = std::move(sync)});

  auto dub = zelv_example("Film / TV dub, music stems",
                          "A typical music-stems delivery to a dub stage (no single studio's): use the post "
                          "house's own spec when you "
                          "have it.",
                          "Music stems for the dub: 48 kHz 24-bit WAV, every stem from the same start to the "
                          "same end (in frames), no "
                          "clipping, and the stems null against the full music mix. Picture length and start "
                          "timecode are on the info "
                          "sheet.");
  dub.audio = spec::AudioRules{
      .sample_rates = {48000}, .bit_depths = {24}, .formats = {spec::FileFormat::Wav}, .channels = {}};
  dub.versions = {VersionKind::FullMix};
  dub.require_stems = true;
  dub.stems_start_together = spec::StemsTogetherRule{.tolerance_frames = 0};
  dub.max_length_variance_frames = 0;
  dub.null_test = spec::NullRule{.max_residual_db = -50.0};
  dub.quality = quality(true, true, false, std::nullopt);
  dub.severity = {{Rule::Silence, Severity::WarningOnly}};
  out.push_back(StemPreset{.id = "dub",
                           .name = "Film / TV dub",
                           .about = "Grouped music stems and the full mix at 48 kHz 24-bit, at least as long "
                                    "as the picture, with picture "
                                    "length and start timecode on the sheet.",
                           .mode = StemMode::Grouped,
                           .layout = {},
                           .write_stems = true,
                           .alternates = alternates_of({"fullMix"}),
                           .alt_naming = std::string(kTitleMix),
                           .sample_rate = 48000,
                           .format = build::PcmFormat::i24,
                           .keep_reference = false,
                           .asks_picture = true,
                           .zip = false,
                           .spec = std::move(dub)});

  auto handoff = zelv_example(
      "Mix engineer handoff",
      "Common mix-prep requests from mix engineers (no single engineer's): ask yours what they want.",
      "Every channel as its own file, all from bar 1 and the same length, 24-bit or 32-bit float at the "
      "session's "
      "rate, nothing clipped. Silent files are a warning: check nothing was left muted.");
  handoff.audio = spec::AudioRules{
      .sample_rates = {}, .bit_depths = {24, 32}, .formats = {spec::FileFormat::Wav}, .channels = {}};
  handoff.quality = quality(true, true, false, std::nullopt);
  handoff.severity = {{Rule::Silence, Severity::WarningOnly}};
  out.push_back(
      StemPreset{.id = "mixEngineer",
                 .name = "Mix engineer handoff",
                 .about = "Every channel as its own file, at the session's rate, 24-bit, all from bar 1.",
                 .mode = StemMode::AllChannels,
                 .layout = {},
                 .write_stems = true,
                 .alternates = {},
                 .alt_naming = {},
                 .sample_rate = std::nullopt,
                 .format = build::PcmFormat::i24,
                 .keep_reference = false,
                 .asks_picture = false,
                 .zip = true,
                 .spec = std::move(handoff)});

  auto mastering = zelv_example(
      "Mastering handoff",
      "Common requests from mastering engineers (no single studio's): ask yours what they want.",
      "A stereo 24-bit WAV of the mix at the session's rate, with at least 3 dB of headroom and nothing on "
      "the "
      "master bus (no limiting), no clipping. References go in the Reference folder and aren't checked.");
  mastering.audio = spec::AudioRules{
      .sample_rates = {}, .bit_depths = {24}, .formats = {spec::FileFormat::Wav}, .channels = {2}};
  mastering.versions = {VersionKind::FullMix};
  mastering.quality = quality(true, false, true, 3.0);
  mastering.severity = {{Rule::Limiting, Severity::WarningOnly}};
  out.push_back(
      StemPreset{.id = "mastering",
                 .name = "Mastering",
                 .about = "The stereo mix summed clean at 24-bit (no limiting), with your reference tracks "
                          "beside it, checked for 3 dB headroom.",
                 .mode = StemMode::Grouped,
                 .layout = {},
                 .write_stems = false,
                 .alternates = alternates_of({"fullMix"}),
                 .alt_naming = std::string(kTitleMix),
                 .sample_rate = std::nullopt,
                 .format = build::PcmFormat::i24,
                 .keep_reference = true,
                 .asks_picture = false,
                 .zip = true,
                 .spec = std::move(mastering)});

  auto dj = zelv_example("DJ / remix 4-stem pack",
                         "The usual four-stem split (drums, bass, music, vocals) used by DJ software and "
                         "remix contests: check the "
                         "contest's own rules.",
                         "Four stems (drums, bass, music, vocals) plus the full mix and instrumental, 44.1 "
                         "or 48 kHz, 24-bit WAV, all "
                         "the same length, no clipping.");
  dj.audio = spec::AudioRules{.sample_rates = {44100, 48000},
                              .bit_depths = {24},
                              .formats = {spec::FileFormat::Wav},
                              .channels = {2}};
  dj.versions = {VersionKind::FullMix, VersionKind::Instrumental};
  dj.require_stems = true;
  dj.stems_start_together = spec::StemsTogetherRule{.tolerance_frames = 0};
  dj.quality = quality(true, false, false, std::nullopt);
  out.push_back(
      StemPreset{.id = "dj",
                 .name = "DJ / remix 4-stem pack",
                 .about = "Drums, bass, music and vocals, plus the full mix and instrumental, 24-bit.",
                 .mode = StemMode::Grouped,
                 .layout = stem_mix::four_stem_layout(),
                 .write_stems = true,
                 .alternates = alternates_of({"fullMix", "instrumental"}),
                 .alt_naming = std::string(kTitleMixBpmKey),
                 .sample_rate = std::nullopt,
                 .format = build::PcmFormat::i24,
                 .keep_reference = false,
                 .asks_picture = false,
                 .zip = true,
                 .spec = std::move(dj)});
  return out;
}

}  // namespace quor_core::stem_presets
