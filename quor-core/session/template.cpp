#include "quor-core/session/template.hpp"

#include <sys/stat.h>

#include <vector>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"
#include "quor-core/session/ableton/template.hpp"
#include "quor-core/session/dawproject/template.hpp"
#include "quor-core/session/parts.hpp"
#include "quor-core/session/reaper/template.hpp"

namespace quor_core::templates {
namespace {

using build::Daw;

struct DawTemplates {
  bool takes = false;
  std::vector<std::string_view> extensions;
  std::string_view name;
};

DawTemplates facts(Daw daw) {
  switch (daw) {
    case Daw::Reaper: return {true, {"rpp"}, "REAPER"};
    case Daw::Bitwig: return {true, {"dawproject"}, "Bitwig Studio"};
    case Daw::StudioOne: return {true, {"dawproject"}, "Studio One"};
    case Daw::Cubase: return {true, {"dawproject"}, "Cubase"};
    case Daw::Logic: return {false, {}, "Logic Pro"};
    case Daw::ProTools: return {true, {"ptx", "ptxt"}, "Pro Tools"};
    case Daw::Ableton: return {true, {"als"}, "Ableton Live"};
    case Daw::FlStudio: return {false, {}, "FL Studio"};
    case Daw::Other: return {false, {}, "another DAW"};
  }
  return {false, {}, "another DAW"};
}

Result<build::PlanTemplate> fail(std::string sentence) {
  return std::unexpected(QuorError::message(std::move(sentence)));
}

// The file name's parts: a name whose only "." is its first character has no extension.
std::pair<std::string, std::string> stem_and_extension(const std::filesystem::path& path) {
  const std::string file = path.filename().string();
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return {file, ""};
  return {file.substr(0, dot), file.substr(dot + 1)};
}

}  // namespace

Result<build::PlanTemplate> inspect_styled(Daw daw, const std::filesystem::path& path,
                                           std::span<const lexicon::Group> groups,
                                           const style::GroupStyle& style) {
  const DawTemplates f = facts(daw);
  if (!f.takes)
    return fail(fmt::format(
        "Templates work for Pro Tools, REAPER, Ableton Live, Bitwig, Studio One and Cubase, not {}.",
        f.name));
  const auto [stem, ext_raw] = stem_and_extension(path);
  const std::string ext = text::is_valid_utf8(ext_raw) ? text::to_lower(ext_raw) : std::string();
  if (std::find(f.extensions.begin(), f.extensions.end(), ext) == f.extensions.end()) {
    std::vector<std::string> listed;
    for (const auto e : f.extensions) listed.push_back(fmt::format(".{}", e));
    return fail(
        fmt::format("That template isn't a {} file. Choose a {} file.", f.name, text::join(listed, " or ")));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(
        fmt::format("The template {} isn't there any more. Choose it again.", error::path_text(path)));

  std::vector<Target> found;
  switch (daw) {
    case Daw::Reaper: {
      QUOR_TRY(const auto project, rpp::read(path));
      found = rpp::targets(project);
      break;
    }
    case Daw::Bitwig:
    case Daw::StudioOne:
    case Daw::Cubase: {
      QUOR_TRY(const auto t, dawproject::read(path));
      QUOR_TRY(found, dawproject::targets(t.project));
      break;
    }
    case Daw::Ableton: {
      QUOR_TRY(const auto set, als::read(path));
      QUOR_TRY(const auto tracks, als::targets(set));
      for (const auto& t : tracks) found.push_back({t.name, t.folder});
      break;
    }
    default: break;  // Pro Tools templates are not read here and offer no targets
  }
  build::PlanTemplate info;
  info.path = path;
  info.name = text::lossy_utf8(stem);
  for (const auto& match : match_parts_styled(groups, found, style.names)) {
    build::TemplateRoute route;
    route.group = match.group;
    if (match.target) {
      route.to = found[*match.target].name;
      route.folder = found[*match.target].folder;
    }
    info.routes.push_back(std::move(route));
  }
  return info;
}

std::string describe(const build::PlanTemplate& info, Daw daw) {
  if (daw == Daw::ProTools)
    return fmt::format(
        "Template: {}. When Pro Tools builds the session, each part goes into the template's folder for it "
        "when it "
        "has one.",
        info.name);
  std::string out = fmt::format("Your template \"{}\" is kept as it is, with the tracks added", info.name);
  std::vector<std::string> placed;
  std::vector<std::string> unplaced;
  for (const auto& route : info.routes) {
    const std::string_view label = style::default_name(route.group);
    if (route.to)
      placed.push_back(fmt::format("{} → {} \"{}\"", label, route.folder ? "folder" : "bus", *route.to));
    else
      unplaced.emplace_back(label);
  }
  if (!placed.empty()) out += ": " + text::join(placed, ", ");
  if (!unplaced.empty())
    out += (placed.empty() ? ": " : "; ") + text::join(unplaced, ", ") + " in new folders";
  out += ".";
  return out;
}

}  // namespace quor_core::templates
