/*
 * Turns the JSON manifest of a bounce folder into a Spec, or refuses it with a message meant for
 * the user. The lookup helpers treat a missing key and a value of the wrong type alike, and
 * spec_from_delivery decides which absences are fatal: the sample rate and a non-empty track list
 * are required, while other values fall back to defaults. The rate is settled before any track is
 * read, because clip positions are converted from seconds to samples with it. One output path
 * outside the folder refuses the whole plan.
 */
#include "quor-core/protools/plan.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/value.hpp"

namespace quor_core::ptsl {
namespace {

namespace fs = std::filesystem;

// The index of a name is cast straight to lexicon::Group, so this order must follow the
// enumerators: "Strings and Brass" at index 5 has to be Group::StringsBrass.
constexpr std::string_view kGroupNames[] = {
    "Drums",  "Bass", "Guitars",          "Keys",   "Synths", "Strings and Brass",
    "Vocals", "FX",   "Reference or Mix", "Unknown"};

const std::string* text_at(const json::Value& object, std::string_view key) {
  const auto* value = object.find(key);
  return value == nullptr ? nullptr : value->string();
}

// Accepts only a number the parser stored as an unsigned integer, so 48000.0 and -48000 both count
// as absent.
std::optional<std::uint64_t> whole_at(const json::Value& object, std::string_view key) {
  const auto* value = object.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* n = std::get_if<std::uint64_t>(&value->data)) return *n;
  return std::nullopt;
}

lexicon::Group group_of(const json::Value& track) {
  // The id wins over the display name. An id the lexicon doesn't know falls through to the name,
  // which must match exactly, including case.
  if (const auto* id = text_at(track, "groupId")) {
    if (auto group = lexicon::group_from_name(*id)) return *group;
  }
  if (const auto* name = text_at(track, "group")) {
    for (std::size_t i = 0; i < std::size(kGroupNames); ++i) {
      if (*name == kGroupNames[i]) return static_cast<lexicon::Group>(i);
    }
  }
  return lexicon::Group::Unknown;
}

std::uint64_t position_of(const json::Value& track, std::uint32_t rate) {
  const auto* value = track.find("positionSecs");
  double secs = 0;
  if (value != nullptr) {
    // JSON numbers arrive as one of three types, and at most one of these tests matches. A value
    // of another type leaves the position at 0.
    if (const auto* u = std::get_if<std::uint64_t>(&value->data)) secs = static_cast<double>(*u);
    if (const auto* i = std::get_if<std::int64_t>(&value->data)) secs = static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&value->data)) secs = *d;
  }
  const double samples = std::round(secs * rate);
  // Written as a negated comparison so that NaN lands here too, along with zero and negative
  // positions.
  if (!(samples > 0)) return 0;
  // The limit is 2^64, the first double too large for the result type. Casting it or anything
  // above it would be undefined, so such positions are clamped.
  if (samples >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(samples);
}

}  // namespace

Result<Spec> spec_from_delivery(const fs::path& folder) {
  auto bytes = files::read_text(folder / kManifestName, files::kForeignFileCap, kDamaged);
  if (!bytes) {
    // The read error is compared by its text: kDamaged is kept, and any other failure to read
    // means there is no usable manifest.
    if (bytes.error().display() == kDamaged)
      return std::unexpected(QuorError::message(std::string(kDamaged)));
    return std::unexpected(QuorError::message(std::string(kNotABounce)));
  }
  auto parsed = json::parse_value(*bytes);
  if (!parsed || !parsed->is_object() || parsed->object()->empty()) {
    return std::unexpected(QuorError::message(std::string(kDamaged)));
  }
  const json::Value& manifest = *parsed;
  const auto rate = whole_at(manifest, "sampleRate");
  // Zero is tested after narrowing to 32 bits, so 4294967296, which narrows to 0, is refused as
  // well.
  if (!rate || static_cast<std::uint32_t>(*rate) == 0)
    return std::unexpected(QuorError::message(std::string(kDamaged)));

  Spec spec;
  spec.folder = folder;
  spec.sample_rate = static_cast<std::uint32_t>(*rate);
  const auto* format = text_at(manifest, "format");
  // Any other format, or none, keeps the Spec defaults of 24 bits and integer samples.
  if (format != nullptr && *format == "i16") {
    spec.bits = 16;
  } else if (format != nullptr && *format == "f32") {
    spec.bits = 32;
    spec.is_float = true;
  }

  const json::Value* tracks = manifest.find("tracks");
  if (tracks != nullptr && tracks->is_array()) {
    // Stands in for an array element that isn't an object, so the element still becomes a track,
    // with every value at its default.
    static const json::Value kNoKeys;
    for (const json::Value& element : *tracks->array()) {
      const json::Value& track = element.is_object() ? element : kNoKeys;
      SpecTrack out;
      out.group = group_of(track);
      out.position = position_of(track, spec.sample_rate);
      if (const auto* name = text_at(track, "name")) out.name = *name;
      const auto* output = text_at(track, "output");
      // Without an output the track points at the bounce folder itself.
      if (output == nullptr || output->empty()) {
        out.path = folder;
      } else {
        // A received bounce must not make Pro Tools copy a file from elsewhere on this computer.
        auto inside = files::contained_path(folder, fs::path(*output));
        if (!inside) {
          // Only an escape from the folder gets the sentence naming the path; other errors pass
          // through unchanged.
          if (inside.error().display() != files::kOutside) return std::unexpected(std::move(inside).error());
          return std::unexpected(QuorError::message(
              fmt::format("That bounce names a file outside its folder ({}), so Zelv won't use it.",
                          text::lossy_utf8(*output))));
        }
        out.path = std::move(*inside);
      }
      if (auto channels = whole_at(track, "channels")) {
        out.channels = static_cast<std::uint16_t>(*channels);
      }
      spec.tracks.push_back(std::move(out));
    }
  }
  // Tested after the loop so that a missing list, a value that isn't an array and an empty array
  // all end here.
  if (spec.tracks.empty()) return std::unexpected(QuorError::message(std::string(kNoTracks)));

  const auto* session_file = text_at(manifest, "sessionFile");
  // The session file's name without its extension comes first, then the folder's name. A folder
  // path ending in a separator has an empty filename, hence the fixed last choice.
  if (session_file != nullptr && !fs::path(*session_file).stem().empty()) {
    spec.name = text::lossy_utf8(fs::path(*session_file).stem().native());
  } else if (!folder.filename().empty()) {
    spec.name = text::lossy_utf8(folder.filename().native());
  } else {
    spec.name = "Zelv session";
  }
  if (const auto* chosen = text_at(manifest, "template"); chosen != nullptr && !chosen->empty()) {
    spec.template_path = *chosen;
  }
  return spec;
}

}  // namespace quor_core::ptsl
