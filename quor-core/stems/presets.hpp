// The ready-made stems deliveries the Send stems panel offers: each fills in, in one choice, how
// tracks are grouped, the alternate mixes and their names, the rate and format written, whether
// references travel along, whether the picture is asked for, the zip, and the specification the
// written stems are checked against. Built in, never stored, never edited: each is a document in
// `stems/preset_files/`, compiled into the program at build time and read through the JSON layer;
// their order is that of the file names.
//
//   for (const auto& p : stem_presets::presets()) list.push_back(p.name);   // "Production music library",
//   ...
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/pcm_format.hpp"
#include "quor-core/stems/stem_mix.hpp"
#include "quor-core/stems/stems.hpp"

namespace quor_core::stem_presets {

// One built-in delivery; only written. "sampleRate" null means the session's own rate, an empty
// "layout" the default one.
struct StemPreset {
  std::string id;
  std::string name;
  std::string about;
  stems::StemMode mode = stems::StemMode::Grouped;
  std::vector<stem_mix::OutStem> layout;
  bool write_stems = true;
  std::vector<stem_mix::AltMix> alternates;
  std::string alt_naming;
  std::optional<std::uint32_t> sample_rate;
  build::PcmFormat format = build::PcmFormat::i24;
  bool keep_reference = false;
  bool asks_picture = false;
  bool zip = true;
  delivery::spec::DeliverySpec spec;
  friend bool operator==(const StemPreset&, const StemPreset&) = default;
};
QUOR_JSON_RECORD(StemPreset);

// The six presets, always in this order: library, sync, dub, mixEngineer, mastering, dj. A new
// list on every call.
[[nodiscard]] std::vector<StemPreset> presets();

namespace internal {

// One shipped preset as its document: its file name in `stems/preset_files/` and its bytes.
struct PresetDocument {
  std::string_view file;
  std::string_view text;
};

// The documents in file-name order, compiled in at build time.
[[nodiscard]] std::span<const PresetDocument> preset_documents() noexcept;

}  // namespace internal

}  // namespace quor_core::stem_presets
