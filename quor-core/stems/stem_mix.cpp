#include "quor-core/stems/stem_mix.hpp"

#include <algorithm>
#include <array>

#include "quor-core/json/record.hpp"
#include "quor-core/library/name_words.hpp"

namespace quor_core::stem_mix {

const json::Table& json_table(const OutStem*) {
  // clang-format off
  static const json::Record<OutStem> t = json::record<OutStem>("OutStem")
      .field<&OutStem::name>("name")
      .field<&OutStem::groups>("groups");
  // clang-format on
  return t;
}

const json::Table& json_table(const AltMix*) {
  // clang-format off
  static const json::Record<AltMix> t = json::record<AltMix>("AltMix")
      .field<&AltMix::name>("name")
      .field<&AltMix::groups>("groups")
      .field<&AltMix::without_lead>("withoutLead").defaulted()
      .field<&AltMix::compare_with>("compareWith").array_defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const SumCheck*) {
  // clang-format off
  static const json::Record<SumCheck> t = json::record<SumCheck>("SumCheck")
      .field<&SumCheck::file>("file")
      .field<&SumCheck::peak_dbfs>("peakDbfs")
      .field<&SumCheck::over_samples>("overSamples")
      .field<&SumCheck::over_spans>("overSpans")
      .field<&SumCheck::said>("said");
  // clang-format on
  return t;
}

const json::Table& json_table(const NullSaid*) {
  // clang-format off
  static const json::Record<NullSaid> t = json::record<NullSaid>("NullSaid")
      .field<&NullSaid::what>("what")
      .field<&NullSaid::residual_db>("residualDb")
      .field<&NullSaid::passed>("passed")
      .field<&NullSaid::said>("said");
  // clang-format on
  return t;
}

namespace {

constexpr std::array<std::string_view, 26> kPercussionWords = {
    "udu",    "perc",   "percs",  "percussion", "tamb",    "tambourine", "conga",    "congas",   "bongo",
    "bongos", "clave",  "claves", "guiro",      "cajon",   "agogo",      "tabla",    "shaker",   "shakers",
    "cabasa", "djembe", "chimes", "cowbell",    "timbale", "timbales",   "triangle", "woodblock"};

std::vector<StemKind> every_kind_but(std::initializer_list<StemKind> left_out) {
  std::vector<StemKind> kinds;
  for (int i = 0; i <= static_cast<int>(StemKind::Other); ++i) {
    const auto kind = static_cast<StemKind>(i);
    if (std::find(left_out.begin(), left_out.end(), kind) == left_out.end()) kinds.push_back(kind);
  }
  return kinds;
}

}  // namespace

bool is_percussion(std::string_view name) {
  const auto words = projects::lowercase_words(name);
  return std::any_of(words.begin(), words.end(), [](const std::string& word) {
    return std::find(kPercussionWords.begin(), kPercussionWords.end(), word) != kPercussionWords.end();
  });
}

std::optional<AltMix> alternate(std::string_view key) {
  using K = StemKind;
  auto mix = [](std::string name, std::vector<StemKind> groups, bool without_lead = false) {
    return AltMix{.name = std::move(name),
                  .groups = std::move(groups),
                  .without_lead = without_lead,
                  .compare_with = {}};
  };
  if (key == "fullMix") return mix("Full Mix", every_kind_but({}));
  if (key == "instrumental") return mix("Instrumental", every_kind_but({K::Vocals}));
  if (key == "underscore") return mix("Underscore", every_kind_but({K::Vocals, K::Drums, K::Percussion}));
  if (key == "noDrums") return mix("No Drums", every_kind_but({K::Drums, K::Percussion}));
  if (key == "noLead") return mix("No Lead Vocal", every_kind_but({}), true);
  if (key == "drumsAndBass") return mix("Drums & Bass", {K::Drums, K::Percussion, K::Bass});
  if (key == "rhythm") return mix("Rhythm", {K::Drums, K::Percussion, K::Bass, K::Guitars, K::Keys});
  if (key == "sparse") return mix("Sparse", {K::Keys, K::StringsBrass, K::Fx});
  return std::nullopt;
}

}  // namespace quor_core::stem_mix
