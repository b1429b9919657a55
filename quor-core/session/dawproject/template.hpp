// A user's DAWproject file used as a template: its project.xml and its other entries are read
// (with every entry name and size checked first, since the file may come from anywhere), its
// folder tracks and submix buses are offered as targets, and the new file keeps project.xml byte
// for byte except for the new tracks, lanes and tempo spliced in at the offsets the XML reader
// reports.
//
//   QUOR_TRY(auto t, templates::dawproject::read(path));
//   QUOR_TRY(auto targets, templates::dawproject::targets(t.project));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/session/dawproject/writer.hpp"
#include "quor-core/session/parts.hpp"
#include "quor-core/session/plan_record.hpp"

namespace quor_core::templates::dawproject {

struct Template {
  std::string project;                       // project.xml
  std::vector<session::ExtraEntry> entries;  // the other entries, container order, metadata.xml left out
};

// What a template may hold, uncompressed: all its entries together, and how much one entry may
// grow over its stored size before it counts as a bomb rather than a file.
inline constexpr std::uint64_t kTemplateTotalCap = 1024ull * 1024 * 1024;
inline constexpr std::uint64_t kTemplateRatioCap = 200;

// The sentence of every refusal, with the reason in the brackets.
[[nodiscard]] std::string refusal(std::string_view reason);

// Errors: Io at the path when it can't be opened; Message refusal(...) with "not a zip", "a damaged
// entry", "an entry leads outside the file" (a rooted, climbing or repeated name), "too large",
// "project.xml isn't text" or "no project.xml". Reads nothing beyond the caps.
[[nodiscard]] Result<Template> read(const std::filesystem::path& path);

// The folder tracks and submix buses, in document order. Errors: refusal "project.xml doesn't
// parse" or "no Structure".
[[nodiscard]] Result<std::vector<Target>> targets(std::string_view project);

// Whether the project's transport holds a tempo value, the one place inject sets the tempo. False
// for a project that doesn't parse.
[[nodiscard]] bool has_tempo(std::string_view project);

// The new project.xml. Errors: those of targets.
[[nodiscard]] Result<std::string> inject(const build::BuildPlan& plan, std::string_view project);

// Reads the template, injects the plan and writes the new container at `out` (which must not
// exist). Errors: read's, inject's, those of the container writer.
[[nodiscard]] Result<void> write(const build::BuildPlan& plan, const std::filesystem::path& template_path,
                                 const std::filesystem::path& out);

}  // namespace quor_core::templates::dawproject
