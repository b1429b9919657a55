// A studio profile, the ".zelvprofile" file in which a studio keeps its house settings: naming
// and build defaults, group names and colours, its own instrument words, its delivery
// specifications and its branding. The file is pretty JSON that ends with the closing brace.
//
//   QUOR_TRY(auto profile, profile::parse(text));    // refuses newer profiles in plain words
//   std::string text = profile::to_text(profile);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/branding.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/model/group_style.hpp"
#include "quor-core/model/lexicon.hpp"

namespace quor_core::profile {

// The naming defaults of builds; every key has a default.
struct NamingRules {
  bool number_files = true;
  bool group_folders = true;
  std::string name_prefix;
  friend bool operator==(const NamingRules&, const NamingRules&) = default;
};
QUOR_JSON_RECORD(NamingRules);

// The default choices of a DAW build: "daw" and "format" required, "sampleRate" none when missing
// or null (written as null), "aaf" false when missing.
struct BuildDefaults {
  build::Daw daw = build::Daw::Reaper;
  std::optional<std::uint32_t> sample_rate;
  build::PcmFormat format = build::PcmFormat::i24;
  bool aaf = false;
  friend bool operator==(const BuildDefaults&, const BuildDefaults&) = default;
};
QUOR_JSON_RECORD(BuildDefaults);

// The whole profile: "zelvprofile" and "name" required; every other key has a default. Only
// "build" and "branding" take null (none); both are written as null when absent.
struct StudioProfile {
  std::uint32_t zelvprofile = 1;
  std::string name;
  std::uint32_t revision = 1;
  std::string author;
  std::string notes;
  NamingRules naming;
  std::optional<BuildDefaults> build;
  style::GroupStyle style;
  std::vector<lexicon::UserTerm> lexicon;
  std::vector<delivery::spec::DeliverySpec> specs;
  std::optional<brand::Branding> branding;

  // The profile as it is saved: marker 1, the style tidied, the name and the name prefix trimmed,
  // an empty branding dropped. Nothing is cut or refused.
  [[nodiscard]] StudioProfile tidied() const;
  // What the profile sets, one line each, for the user to read before using it.
  [[nodiscard]] std::vector<std::string> summary() const;
  // Each thing wrong with the profile in one sentence; empty when it is sound.
  [[nodiscard]] std::vector<std::string> problems() const;
};
QUOR_JSON_RECORD(StudioProfile);

inline constexpr std::string_view kNotJson = "This isn't a Zelv studio profile (the file isn't valid JSON).";
inline constexpr std::string_view kNotProfile = "This isn't a Zelv studio profile.";
inline constexpr std::string_view kNewer =
    "This profile was made by a newer version of Zelv. Update Zelv to open it.";
// Followed by the reader's own words for the first problem and a full stop.
inline constexpr std::string_view kDamaged = "This studio profile is damaged or incomplete: ";
inline constexpr std::string_view kTooBig = "That file is too big to be a studio profile.";
inline constexpr std::uint64_t kMaxFileBytes = 4ull * 1024 * 1024;
inline constexpr std::string_view kTooBigToSave =
    "This profile is too big to save: Zelv opens studio profiles of up to 4 MB. Shorten its notes or "
    "naming terms, then save again.";

// "REAPER", "Bitwig Studio", ..., "another DAW".
[[nodiscard]] std::string_view daw_label(build::Daw daw) noexcept;

// The profile file's text: pretty, members in written order, no line break at the end.
[[nodiscard]] std::string to_text(const StudioProfile& profile);

// Reads a profile file. The text is parsed first; its top level must be an object whose
// "zelvprofile" is a non-negative integer: 1 reads on, a larger number is refused as newer before
// any other member is looked at. Errors (Message): kNotJson, kNotProfile, kNewer, or kDamaged
// followed by the reader's description.
[[nodiscard]] Result<StudioProfile> parse(std::string_view text);

// Reads a profile file of at most 4 MiB. Errors: Io at the path (text not UTF-8 included);
// kTooBig; those of `parse`.
[[nodiscard]] Result<StudioProfile> load(const std::filesystem::path& path);

// Writes the profile's text whole and renames it into place: a failed save leaves an existing
// file as it was. Errors: kTooBigToSave for a text `load` would refuse (nothing written); Io.
[[nodiscard]] Result<void> save(const std::filesystem::path& path, const StudioProfile& profile);

}  // namespace quor_core::profile

namespace quor_core::build {
// The build defaults as the build side names them.
using BuildDefaults = profile::BuildDefaults;
}  // namespace quor_core::build
