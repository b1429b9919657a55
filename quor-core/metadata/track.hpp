// The tags of files the program makes (stems, alternate mixes, cutdowns, fixed copies): which
// tags a made file carries, stamping them into it without touching its audio, and the audit lines
// of a confirmed track's details.
//
//   auto made = track::for_groups(track::length_version("full", 30.0), kinds, true);
//   QUOR_TRY(bool changed, track::stamp(path, track::for_made(source_tags, made)));
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/metadata/tags.hpp"
#include "quor-core/model/stem_kind.hpp"

namespace quor_core::metadata::track {

// What happens to the Vocals tag of a made file.
enum class MadeVocals {
  KeepSource,       // kept as it is
  HasVocals,        // kept only when it says "With vocals"
  SetInstrumental,  // becomes "Instrumental"
  DropVocals,       // removed
};

// The description of a made file.
struct Made {
  std::string version;                                  // into versionType; ignored when blank
  std::optional<std::vector<std::string>> instruments;  // into instrumentation
  MadeVocals vocals_rule = MadeVocals::KeepSource;
};

// A user's confirmation of one track's details.
struct Confirmation {
  std::string track;
  std::string how;  // "acceptSure" when the sure suggestions were accepted at once
  FieldLists accepted;
  FieldLists typed;

  // The headline and one line per non-empty list, accepted ones first.
  [[nodiscard]] std::pair<std::string, std::vector<std::string>> audit_lines() const;
};

// "Full", "Instrumental" or "Underscore" for the mix kinds "full", "instrumental" and
// "underscore" (any other kind as it is), preceded by "{length} s · " when a length is given.
[[nodiscard]] std::string length_version(std::string_view mix_kind, std::optional<double> seconds);
// The description of a file made of these stem kinds.
[[nodiscard]] Made for_groups(std::string version, const std::vector<stem_mix::StemKind>& kinds,
                              bool list_instruments);
// The tags of a made file: the source's cleaned tags without ISRC, with the version, vocals and
// instrumentation the description gives.
[[nodiscard]] TagMap for_made(const TagMap& source, const Made& made);
// Both maps cleaned; the first one's values win, the second fills the fields it lacks.
[[nodiscard]] TagMap merged(const TagMap& first, const TagMap& second);

// Adds the wanted tags the made file lacks (its own values stay) through a staged copy beside it
// (under the staging name the leftover sweep clears), which replaces the file only when the bytes
// carrying its audio are the file's (`stored_audio_hash`). False when the file already
// carried everything (it is not touched). Errors: those of reading, writing and hashing; Message
// "Tagging {} would have changed its audio, so it was left untagged."; Io at the path for a failed
// rename. The file is unchanged and the temporary copy gone after every failure.
[[nodiscard]] Result<bool> stamp(const std::filesystem::path& path, const TagMap& wanted);

}  // namespace quor_core::metadata::track
