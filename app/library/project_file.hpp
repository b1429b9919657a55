// The records of a folder's project file: what the user decided about a folder (how its files are
// arranged and what was cleaned up) and when it was last opened.
//
// The project file is pretty JSON with the keys "version", "root", "decisions", "clean", "meta";
// any other key is skipped when it is read, a key given twice makes it unreadable:
//
//   json::Expected<ProjectFile> p = project_from_text(bytes);
//   p->decisions["a1"] = {lexicon::Group::Drums, "Kick", 1, "kick"};
//   json::Expected<std::string> text = project_text(*p);   // no line break after the last brace
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quor-core/json/fwd.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/value_map.hpp"

namespace quor_app {

// One arranged file. "group" and "name" are required; "order" is written as null when absent,
// "instrument" is left out; either reads as none when missing or null. As an array it needs at
// least its first three values.
struct ArrangeDecision {
  quor_core::lexicon::Group group = quor_core::lexicon::Group::Unknown;
  std::string name;
  std::optional<std::uint32_t> order;
  std::optional<std::string> instrument;
  friend bool operator==(const ArrangeDecision&, const ArrangeDecision&) = default;
};
QUOR_JSON_RECORD(ArrangeDecision);

// Decisions keyed by the arranged file's asset id; a key given twice keeps its later decision.
using Decisions = std::map<std::string, ArrangeDecision>;

// When the folder was last opened (Unix seconds, never negative) and the counts the interface
// reported then; each written as null when absent, read as none when missing or null. As an array
// it needs all three values; null in its place fails.
struct ProjectMeta {
  std::optional<std::uint64_t> last_opened;
  std::optional<std::uint32_t> files;
  std::optional<std::uint32_t> tracks;
  friend bool operator==(const ProjectMeta&, const ProjectMeta&) = default;
};
QUOR_JSON_RECORD(ProjectMeta);

// One folder's project. "version" and "root" are required; "decisions", "clean" and "meta" may be
// missing (empty, none), also from the end of the array form.
struct ProjectFile {
  std::uint32_t version = 1;
  std::filesystem::path root;  // the folder, canonical
  Decisions decisions;
  quor_core::model::ValueMap clean;  // the interface's clean-up choices, never looked into
  ProjectMeta meta;
  friend bool operator==(const ProjectFile&, const ProjectFile&) = default;
};
QUOR_JSON_RECORD(ProjectFile);

// The project file's text: pretty, no line break at the end. Errors: "path contains invalid UTF-8
// characters" for a root that is not UTF-8.
[[nodiscard]] quor_core::json::Expected<std::string> project_text(const ProjectFile& project);
// Errors: the reader's description with its line and column.
[[nodiscard]] quor_core::json::Expected<ProjectFile> project_from_text(std::string_view text);

// The "decisions" object alone, from text or from a parsed value (the save_project argument);
// anything but an object fails as an invalid type.
[[nodiscard]] quor_core::json::Expected<Decisions> decisions_from_text(std::string_view text);
[[nodiscard]] quor_core::json::Expected<Decisions> decisions_from_value(const quor_core::json::Value& value);

// The "meta" value alone; an object or an array (null fails).
[[nodiscard]] quor_core::json::Expected<ProjectMeta> meta_from_text(std::string_view text);
[[nodiscard]] quor_core::json::Expected<ProjectMeta> meta_from_value(const quor_core::json::Value& value);

}  // namespace quor_app
