/*
 * Finds mono files that are the two halves of a stereo recording. A file name is first reduced to
 * a base name and a side, then joined with its folder into a key that both halves must share. The
 * search splits the files into lefts and rights by that key and accepts a match only if the sample
 * rates agree and the lengths are close. Whether the frame counts are equal decides the confidence
 * and the reason given.
 */
#include "quor-core/review/pairs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::pairs {
namespace {

constexpr std::string_view kExact = "Named as a left/right pair, same rate and exact same length.";
constexpr std::string_view kWithin = "Named as a left/right pair, same rate, lengths within 1%.";

bool separator(char c) { return c == ' ' || c == '(' || c == '-' || c == '.' || c == '[' || c == '_'; }

// The size check must come first, as the subtraction below would wrap around for a text shorter
// than the marker.
bool ends_with_folded(std::string_view text, std::string_view marker) {
  if (text.size() < marker.size()) return false;
  return text::ascii_iequal(text.substr(text.size() - marker.size()), marker);
}

// Requires audio facts to be present, which find relies on when it dereferences them.
bool mono_candidate(const model::Asset& a) {
  return a.kind == model::AssetKind::Audio && a.audio && a.audio->channels == 1;
}

}  // namespace

// The pointer parameter is unused and only selects the overload by type. The table is built on the
// first call and lives until the program ends, so the returned reference stays valid.
const json::Table& json_table(const StereoPair*) {
  // clang-format off
  static const json::Record<StereoPair> t = json::record<StereoPair>("StereoPair")
      .field<&StereoPair::left>("left")
      .field<&StereoPair::right>("right")
      .field<&StereoPair::name>("name")
      .field<&StereoPair::confidence>("confidence")
      .field<&StereoPair::reason>("reason");
  // clang-format on
  return t;
}

std::optional<std::pair<std::string, Side>> side_from_name(std::string_view file_name) {
  std::string_view text = file_name;
  // Only the last extension is cut, and a dot at the very start is not taken for one.
  if (const auto dot = text.rfind('.'); dot != std::string_view::npos && dot != 0) text = text.substr(0, dot);
  // Closing brackets go first so that the marker ends the text. "Gtr (L).wav" becomes "Gtr (L",
  // the marker is found at 5, the cut moves back over "(" and the space to 3, and the name is
  // "Gtr".
  while (!text.empty() && (text.back() == ' ' || text.back() == ')' || text.back() == ']'))
    text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::array<std::pair<std::string_view, Side>, 4> kMarkers = {
      {{"left", Side::Left}, {"right", Side::Right}, {"l", Side::Left}, {"r", Side::Right}}};
  for (const auto& [marker, side] : kMarkers) {
    if (!ends_with_folded(text, marker)) continue;
    const std::size_t at = text.size() - marker.size();
    // The marker is ASCII, so a match always starts on a character boundary unless the byte
    // before it is a continuation byte of the same character, which an ASCII byte never is.
    if (at == 0) return std::nullopt;
    // Without a separator the letter is just the end of a word: "Vocal" ends in l but is no left
    // half.
    if (!separator(text[at - 1])) continue;
    std::size_t cut = at;
    while (cut > 0 && separator(text[cut - 1])) --cut;
    const std::string_view name = text::trim_white_space(text.substr(0, cut));
    // A name made only of separators and a marker, such as "- L", has nothing to pair by.
    if (name.empty()) return std::nullopt;
    return std::make_pair(std::string(name), side);
  }
  return std::nullopt;
}

std::optional<NamedHalf> named_half(const model::Asset& a) {
  if (!mono_candidate(a)) return std::nullopt;
  // Names compare with one spelling of each accent, so that "Café L" written on a Mac pairs with
  // "Café R" written elsewhere.
  auto side = side_from_name(text::nfc(a.file_name));
  if (!side) return std::nullopt;
  const auto slash = a.rel_path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : a.rel_path.substr(0, slash);
  // The folder is part of the key, so halves in different folders do not pair. The key is built
  // before the name is moved out in the return below.
  std::string key = text::name_clash_key(folder + "/" + side->first);
  return NamedHalf{std::move(key), std::move(side->first), side->second};
}

// Compares names, sides and the mono condition only; rate and length are checked in find.
bool named_halves(const model::Asset& a, const model::Asset& b) {
  const auto ha = named_half(a);
  if (!ha) return false;
  const auto hb = named_half(b);
  return hb && ha->side != hb->side && ha->key == hb->key;
}

// The pointers must not be null. Lefts are handled in input order, and each takes the first
// unpaired right with its key.
std::vector<StereoPair> find(const std::vector<const model::Asset*>& files) {
  struct Entry {
    std::string key;
    const model::Asset* asset;
    std::string name;
  };
  std::vector<Entry> lefts, rights;
  for (const auto* a : files) {
    auto half = named_half(*a);
    if (!half) continue;
    (half->side == Side::Left ? lefts : rights).push_back({std::move(half->key), a, std::move(half->name)});
  }
  std::vector<StereoPair> pairs;
  if (lefts.empty() || rights.empty()) return pairs;
  std::unordered_set<std::string> paired;
  for (const auto& l : lefts) {
    const auto r = std::ranges::find_if(
        rights, [&](const Entry& e) { return e.key == l.key && !paired.contains(e.asset->id); });
    if (r == rights.end()) continue;
    const auto& la = *l.asset->audio;
    const auto& ra = *r->asset->audio;
    // Unknown rates or frame counts rule a pair out, since neither reason text could then be
    // backed up.
    if (!la.sample_rate || !ra.sample_rate || *la.sample_rate != *ra.sample_rate || !la.frames || !ra.frames)
      continue;
    const double lf = static_cast<double>(*la.frames), rf = static_cast<double>(*ra.frames);
    // The tolerance is 1% of the longer file: for 480000 frames it is 4800, so 476000 passes and
    // 470000 does not.
    if (std::fabs(lf - rf) > 0.01 * std::max(lf, rf)) continue;
    // Marked only once every check has passed, so a right that fails against one left is still
    // open to a later one.
    paired.insert(r->asset->id);
    const bool exact = *la.frames == *ra.frames;
    pairs.push_back({l.asset->id, r->asset->id, l.name, std::string(exact ? kExact : kWithin),
                     exact ? music_model::Confidence::High : music_model::Confidence::Medium});
  }
  // Sorted by name regardless of case; equal names keep the order of their left files.
  std::ranges::stable_sort(pairs, {}, [](const StereoPair& p) { return text::to_lower(p.name); });
  return pairs;
}

}  // namespace quor_core::pairs
