// The records of organising a sample library: how an organise request files the samples (copied
// into a new folder, or in place), and the copy manifest ".zelv/samples.json" a copying organise
// leaves in the destination so that the copy can be undone without touching anything else.
//
// A copy manifest may come from a folder someone else sent, and its "path" entries drive deletes:
// every use of one goes through `files::contained_path`, with no link allowed on the way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/codec_fwd.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::samples {

// How an organise request files the samples: an object tagged by "type", "copy" with its
// "destination", or "inPlace" (other keys ignored).
struct CopyInto {
  std::string destination;
  friend bool operator==(const CopyInto&, const CopyInto&) = default;
};
QUOR_JSON_RECORD(CopyInto);
struct OrganiseInPlace {
  friend bool operator==(const OrganiseInPlace&, const OrganiseInPlace&) = default;
};
QUOR_JSON_RECORD(OrganiseInPlace);
using OrganiseMode = std::variant<CopyInto, OrganiseInPlace>;
QUOR_JSON_TAGGED(OrganiseMode);

// One copied file. "hash" is left out when absent, and missing or null reads as none.
struct CopyFile {
  std::string path;  // relative to the folder that holds ".zelv"
  std::uint64_t bytes = 0;
  std::optional<std::string> hash;
  friend bool operator==(const CopyFile&, const CopyFile&) = default;
};
QUOR_JSON_RECORD(CopyFile);

// The copy manifest; every key is required. The undo takes it only when "createdBy" is "Zelv"
// and "kind" is "samples".
struct CopyManifest {
  std::string created_by = "Zelv";
  std::string kind = "samples";
  std::uint32_t version = 1;
  std::filesystem::path source;  // the library the samples were copied from
  std::vector<CopyFile> files;
  friend bool operator==(const CopyManifest&, const CopyManifest&) = default;
};
QUOR_JSON_RECORD(CopyManifest);

inline constexpr std::string_view kCopyManifestPath = ".zelv/samples.json";

// The manifest's text: pretty, no line break at the end. Errors: Internal "path contains invalid
// UTF-8 characters" for a source that is not UTF-8.
[[nodiscard]] Result<std::string> copy_manifest_text(const CopyManifest& manifest);
// Errors: Internal with the reader's description and position.
[[nodiscard]] Result<CopyManifest> copy_manifest_from_text(std::string_view text);

}  // namespace quor_core::samples

// Also read as an array: [tag, the variant's values...].
QUOR_JSON_CODEC(quor_core::samples::OrganiseMode);
