#include "quor-core/stems/presets.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "quor-core/delivery/spec/examples.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"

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

// A preset document as it is shipped: the preset's own choices, with the alternate mixes named by
// their keys and the layout by its name; "spec" is read apart (see `spec_of`).
struct Document {
  std::string id;
  std::string name;
  std::string about;
  stems::StemMode mode = stems::StemMode::Grouped;
  std::string layout;
  bool write_stems = true;
  std::vector<std::string> alternates;
  std::string alt_naming;
  std::optional<std::uint32_t> sample_rate;
  build::PcmFormat format = build::PcmFormat::i24;
  bool keep_reference = false;
  bool asks_picture = false;
  bool zip = true;
};
QUOR_JSON_RECORD(Document);

const json::Table& json_table(const Document*) {
  // Every key is required: a misspelt one reads as a missing key, never as a default.
  // clang-format off
  static const json::Record<Document> t = json::record<Document>("StemPresetDocument")
      .field<&Document::id>("id")
      .field<&Document::name>("name")
      .field<&Document::about>("about")
      .field<&Document::mode>("mode")
      .field<&Document::layout>("layout")
      .field<&Document::write_stems>("writeStems")
      .field<&Document::alternates>("alternates")
      .field<&Document::alt_naming>("altNaming")
      .field<&Document::sample_rate>("sampleRate").required()
      .field<&Document::format>("format")
      .field<&Document::keep_reference>("keepReference")
      .field<&Document::asks_picture>("asksPicture")
      .field<&Document::zip>("zip");
  // clang-format on
  return t;
}

using Fault = std::unexpected<std::string>;

std::expected<std::vector<stem_mix::OutStem>, std::string> layout_of(std::string_view name) {
  if (name.empty()) return std::vector<stem_mix::OutStem>{};
  if (name == "fourStem") return stem_mix::four_stem_layout();
  return Fault(fmt::format("no layout named \"{}\"", name));
}

std::expected<std::vector<stem_mix::AltMix>, std::string> alternates_of(
    const std::vector<std::string>& keys) {
  std::vector<stem_mix::AltMix> out;
  for (const auto& key : keys) {
    auto mix = stem_mix::alternate(key);
    if (!mix) return Fault(fmt::format("no alternate mix \"{}\"", key));
    out.push_back(std::move(*mix));
  }
  return out;
}

// A specification written out whole, or {"builtIn": name, ...}: the built-in example of that
// exact name with the keys given beside it replaced (each one a key the specification has).
std::expected<delivery::spec::DeliverySpec, std::string> spec_of(const json::Value& given) {
  const json::Value* base = given.find("builtIn");
  if (base == nullptr) {
    auto whole = json::read_value<delivery::spec::DeliverySpec>(given);
    if (!whole) return Fault(whole.error().text());
    return std::move(*whole);
  }
  const std::string* name = base->string();
  for (auto& example : delivery::spec::builtin()) {
    if (name == nullptr || example.name != *name) continue;
    auto value = json::to_value(example);
    if (!value) return Fault(value.error().text());
    for (const auto& member : *given.object()) {
      if (member.key == "builtIn") continue;
      if (value->find(member.key) == nullptr) return Fault(fmt::format("no spec key \"{}\"", member.key));
      value->set(member.key, member.value);
    }
    auto changed = json::read_value<delivery::spec::DeliverySpec>(*value);
    if (!changed) return Fault(changed.error().text());
    return std::move(*changed);
  }
  return Fault("no built-in spec of that name");
}

std::expected<StemPreset, std::string> read_preset(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return Fault(value.error().text());
  auto document = json::read_value<Document>(*value);
  if (!document) return Fault(document.error().text());
  const json::Value* spec = value->find("spec");
  if (spec == nullptr || !spec->is_object()) return Fault("missing field `spec`");
  auto layout = layout_of(document->layout);
  if (!layout) return Fault(layout.error());
  auto alternates = alternates_of(document->alternates);
  if (!alternates) return Fault(alternates.error());
  auto chosen = spec_of(*spec);
  if (!chosen) return Fault(chosen.error());
  Document& d = *document;
  return StemPreset{.id = std::move(d.id),
                    .name = std::move(d.name),
                    .about = std::move(d.about),
                    .mode = d.mode,
                    .layout = std::move(*layout),
                    .write_stems = d.write_stems,
                    .alternates = std::move(*alternates),
                    .alt_naming = std::move(d.alt_naming),
                    .sample_rate = d.sample_rate,
                    .format = d.format,
                    .keep_reference = d.keep_reference,
                    .asks_picture = d.asks_picture,
                    .zip = d.zip,
                    .spec = std::move(*chosen)};
}

// The documents, read once. They are part of the program and a test reads every one of them, so
// one that does not read is a fault of the build, never of anything the user did.
const std::vector<StemPreset>& read_presets() {
  static const std::vector<StemPreset> presets = [] {
    std::vector<StemPreset> out;
    for (const auto& document : internal::preset_documents()) {
      auto preset = read_preset(document.text);
      if (!preset) {
        std::fprintf(stderr, "Internal error: the stem preset %.*s does not read: %s\n",
                     static_cast<int>(document.file.size()), document.file.data(), preset.error().c_str());
        std::abort();
      }
      out.push_back(std::move(*preset));
    }
    return out;
  }();
  return presets;
}

}  // namespace

std::vector<StemPreset> presets() { return read_presets(); }

}  // namespace quor_core::stem_presets
