// Cutdown delivery records: the user's choice for one length, the record of a delivered cutdown
// (the `cutdown_run` result's "edits", a receipt's "cutdowns") and of a refused length, the length
// views of the preview, the cutdown analysis cache and the cutdown record file of a delivery.
//
//   auto choices = json::read_value<std::vector<deliver::Choice>>(options.choices);
//   auto edits = json::write(records);                       // compact list for the interface
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/cutdown/another.hpp"
#include "quor-core/cutdown/plan.hpp"
#include "quor-core/cutdown/render/render.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/cutdown_record.hpp"
#include "quor-core/structure/arrange.hpp"

namespace quor_core::cutdown::deliver {

// The user's choice for one length. "length" is required; the others are none (or false) when
// missing or null. The array form holds at least the length and at most all six values.
struct Choice {
  double length = 0;  // seconds
  std::optional<std::uint64_t> candidate;
  std::optional<Segments> segments;
  std::optional<another::EditId> pick;
  std::optional<another::EditId> edit;
  bool chose = false;
  friend bool operator==(const Choice&, const Choice&) = default;
};
QUOR_JSON_RECORD(Choice);

// A length that was not made, and why.
struct Refusal {
  double length = 0;
  std::string why;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};
QUOR_JSON_RECORD(Refusal);

// One length of the preview with the edits offered for it, in the order offered.
struct LengthView {
  double length = 0;
  std::optional<std::string> refused;  // null when the length can be made
  std::vector<std::string> notes;
  std::vector<CandidateSummary> candidates;
  bool learnt = false;     // re-ranked by the user's learned taste
  std::uint64_t more = 0;  // edits beyond those offered
  friend bool operator==(const LengthView&, const LengthView&) = default;
};
QUOR_JSON_RECORD(LengthView);

// A section of the track as the preview shows it.
struct SectionView {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string label;
  bool hook = false;
  friend bool operator==(const SectionView&, const SectionView&) = default;
};
QUOR_JSON_RECORD(SectionView);

// Whether a mix type can be made for the track; written as [name, available, reason or null],
// inside a Preview only.
struct MixTypeEntry {
  std::string name;
  bool available = false;
  std::optional<std::string> reason;
  friend bool operator==(const MixTypeEntry&, const MixTypeEntry&) = default;
};

// The result of `cutdown_preview`.
struct Preview {
  std::string track;
  double duration = 0;
  std::optional<double> tempo;
  std::optional<std::uint64_t> meter;
  std::string key;
  bool grid = false;
  std::vector<double> bars;
  std::vector<SectionView> sections;
  std::string ending;
  std::vector<std::pair<std::string, std::string>> stems;
  std::vector<std::pair<std::string, std::string>> roles;
  std::vector<std::string> left_out;
  std::vector<LengthView> lengths;
  std::vector<MixTypeEntry> mix_types;
  std::string stems_key;
  friend bool operator==(const Preview&, const Preview&) = default;
};
QUOR_JSON_RECORD(Preview);

// The cutdown analysis cache of one set of stem files, written compact. Read as it stands: whether
// a record may be used (format 4, this build, lengths that agree with the map) is the analysis's
// call. A missing "build" reads as the empty text, which matches no build.
struct Cached {
  std::uint32_t format = 0;
  std::string build;
  arrange::StructureMap map;
  std::vector<float> sim;  // the map's bar similarity table, row after row
  arrange::Roles roles;
  std::vector<std::filesystem::path> found;  // the stem files used, in the order used
  friend bool operator==(const Cached&, const Cached&) = default;
};
QUOR_JSON_RECORD(Cached);

// The cache's build text: `version`, then "+" and the source revision with white space trimmed
// from both ends, or the version alone when the trimmed revision is empty.
[[nodiscard]] std::string build_text(std::string_view version, std::string_view revision);

// The text of ".zelv/Zelv Cutdowns.json" in the folder that receives a track's cutdowns: "edits",
// "made", "refused" and "track", pretty, keys in byte order at every level. Cannot fail.
[[nodiscard]] std::string record_file_text(std::string_view track, const std::vector<EditRecord>& edits,
                                           const std::vector<render::Made>& made,
                                           const std::vector<Refusal>& refused);

}  // namespace quor_core::cutdown::deliver
