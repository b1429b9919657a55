// Reads the mix of a DAWproject ("project.xml" of the unpacked archive) into a `Mix`: its tracks
// with the files they play, buses, master, and on every strip the fader, pan, sends and inserts.
// Importing also copies the audio the project takes from beside the archive into the session's
// "External" folder, so that the session plays on its own, and stores the mix as ".zelv-mix.json".
//
//   QUOR_TRY(auto imported, mix::import_unpacked(unpacked_folder, "/Projects/Song.dawproject"));
//   if (imported) for (const auto& s : imported->skipped) show(s.path, s.reason);
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/base/xml.hpp"
#include "quor-core/model/mix.hpp"

namespace quor_core::mix {

inline constexpr std::string_view kNotADawProject = "This isn't a DAWproject file.";

// Whether each automated parameter (by its id) really moves: two points or more.
using AutomatedParameters = std::map<std::string, bool, std::less<>>;

// A parameter element's level in dB, rounded to 0.1 ("decibel" unit as is, anything else a linear
// gain, 0 or below -144 dB); nothing without the element or a readable "value".
[[nodiscard]] std::optional<float> level_db(const xml::Element* parameter);

// A parameter's value as a person reads it, by `unit_key` ("hz", "db", "ms" from seconds,
// "ratio"); nothing without the element, a readable "value" or a known key.
[[nodiscard]] std::optional<std::string> parameter_text(const xml::Element* parameter,
                                                        std::string_view unit_key);

// One "Channel" element as a strip; `project` is the document the element was parsed from (the
// devices keep their own XML from it). Never fails: what is missing takes its default.
[[nodiscard]] ChannelMix read_channel(const xml::Element& channel, std::string_view project,
                                      const AutomatedParameters& automated);

// The mix that the text of "project.xml" describes. Reads only. Errors: Message with the XML
// reader's own text, or `kNotADawProject` when the root isn't a project.
[[nodiscard]] Result<Mix> from_dawproject(std::string_view project);

// A file entry of the project that the import left as the project wrote it, and why.
struct SkippedFile {
  std::string path;
  std::string reason;
  friend bool operator==(const SkippedFile&, const SkippedFile&) = default;
};

struct ImportedMix {
  Mix mix;  // as stored, with the entries of copied files rewritten to "External/..."
  std::vector<SkippedFile> skipped;
};

// Imports the project unpacked in `folder` that came from the archive at `dawproject`: nothing when
// the folder has no readable "project.xml". A file entry the folder lacks is copied from beside
// the archive only when it is a relative path there, reached through no link, to a regular file
// that sniffs as audio and is no larger than one import may bring; other entries stay as written
// (absolute, "..", linked, not audio or too large ones are listed as skipped, and so are those
// found neither in the folder nor beside the archive). A copy goes to
// "External/{name}", or "{stem} 2{ext}", "{stem} 3{ext}" ... when a different file already has
// that name; identical content shares one copy. Copies are made under a temporary name and
// renamed into place, so a failed copy never leaves a partial file behind.
// Errors: those of `from_dawproject`; Message when "project.xml" is too large; Message "Couldn't
// copy {name}: {reason}" for a copy; Message with the system's text when "External" can't be made
// or ".zelv-mix.json" can't be written. Copies already made stay; the earlier mix file stays.
[[nodiscard]] Result<std::optional<ImportedMix>> import_unpacked(const std::filesystem::path& folder,
                                                                 const std::filesystem::path& dawproject);

}  // namespace quor_core::mix
