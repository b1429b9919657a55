/*
 * Checks a template chosen for a build and words the sentence about it. inspect_styled refuses in
 * a fixed order (the DAW, the extension, the file itself), then lets that DAW's reader list the
 * tracks that can take parts and matches the session's groups to them. The routes it returns, and
 * the places it found for tempo and sample rate, are what describe turns into text together with
 * the session's items. Nothing is kept between calls, so a caller has to carry the places from one
 * to the other.
 */
#include "quor-core/session/template.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/session/ableton/template.hpp"
#include "quor-core/session/dawproject/template.hpp"
#include "quor-core/session/parts.hpp"
#include "quor-core/session/reaper/template.hpp"
#include "quor-core/session/toolkit/session_numbers.hpp"

namespace quor_core::templates {
namespace {

using build::Daw;

// Whether a DAW takes templates, the extensions it accepts in lower case without the dot, and its
// name as used in messages. The extensions are empty when takes is false.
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
  // Reached only by a value that none of the cases above names.
  return {false, {}, "another DAW"};
}

Result<build::PlanTemplate> fail(std::string sentence) {
  return std::unexpected(QuorError::message(std::move(sentence)));
}

// Whether a line of `lines` has `key` for its first word, as the REAPER writer looks for it.
bool keyed(const std::vector<std::string>& lines, std::string_view key) {
  return std::ranges::any_of(lines, [&](const std::string& line) {
    // Only the first word counts, so a track whose name contains TEMPO is no match. A blank line
    // has no first word and must be skipped before front().
    const auto words = text::split_white_space(line);
    return !words.empty() && words.front() == key;
  });
}

// The file name's parts: a name whose only "." is its first character has no extension.
std::pair<std::string, std::string> stem_and_extension(const std::filesystem::path& path) {
  const std::string file = path.filename().string();
  // The last dot decides: "My.Song.RPP" gives "My.Song" and "RPP", while ".rpp" is all stem and so
  // is refused for its missing extension.
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return {file, ""};
  return {file.substr(0, dot), file.substr(dot + 1)};
}

}  // namespace

// On failure `places` is left untouched. A reader's own error is returned as it is.
Result<build::PlanTemplate> inspect_styled(Daw daw, const std::filesystem::path& path,
                                           std::span<const lexicon::Group> groups,
                                           const style::GroupStyle& style, const build::BuildPlan* plan,
                                           TemplatePlaces* places) {
  const DawTemplates f = facts(daw);
  if (!f.takes)
    return fail(fmt::format(
        "Templates work for Pro Tools, REAPER, Ableton Live, Bitwig, Studio One and Cubase, not {}.",
        f.name));
  const auto [stem, ext_raw] = stem_and_extension(path);
  // Lower-cased so that "RPP" passes. An extension that isn't valid UTF-8 becomes empty, which no
  // DAW's list contains.
  const std::string ext = text::is_valid_utf8(ext_raw) ? text::to_lower(ext_raw) : std::string();
  if (std::find(f.extensions.begin(), f.extensions.end(), ext) == f.extensions.end()) {
    std::vector<std::string> listed;
    for (const auto e : f.extensions) listed.push_back(fmt::format(".{}", e));
    return fail(
        fmt::format("That template isn't a {} file. Choose a {} file.", f.name, text::join(listed, " or ")));
  }
  // stat follows links, so a link to a regular file is accepted; a folder with the right extension
  // is refused like a missing file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(
        fmt::format("The template {} isn't there any more. Choose it again.", error::path_text(path)));

  // The matches below refer to these targets by index, so the list must not be reordered before
  // the routes are made.
  std::vector<Target> found;
  std::string set;  // a Live set's text
  // Both places start as true. Cases that leave sample_rate alone do no harm, since
  // template_changes looks at it only for REAPER.
  TemplatePlaces room;
  switch (daw) {
    case Daw::Reaper: {
      QUOR_TRY(const auto project, rpp::read(path));
      found = rpp::targets(project);
      room = {keyed(project.head, "TEMPO"), keyed(project.head, "SAMPLERATE"), {}};
      break;
    }
    case Daw::Bitwig:
    case Daw::StudioOne:
    case Daw::Cubase: {
      QUOR_TRY(const auto t, dawproject::read(path));
      QUOR_TRY(found, dawproject::targets(t.project));
      room.tempo = dawproject::has_tempo(t.project);
      for (const auto& entry : t.entries) room.files.push_back(entry.name);
      break;
    }
    case Daw::Ableton: {
      QUOR_TRY(set, als::read(path));
      QUOR_TRY(const auto tracks, als::targets(set));
      // The Live reader has its own track type; only the name and the folder flag are needed for
      // matching.
      for (const auto& t : tracks) found.push_back({t.name, t.folder});
      room.tempo = als::has_tempo(set);
      break;
    }
    default: break;  // Pro Tools templates are not read here and offer no targets
  }
  build::PlanTemplate info;
  info.path = path;
  // The name goes into a sentence, so it has to be valid UTF-8 even when the file name isn't.
  info.name = text::lossy_utf8(stem);
  for (const auto& match : match_parts_styled(groups, found, style.names)) {
    build::TemplateRoute route;
    route.group = match.group;
    // A group without a target still gets its route, with `to` empty; describe then announces a
    // new folder or track for it.
    if (match.target) {
      route.to = found[*match.target].name;
      route.folder = found[*match.target].folder;
    }
    info.routes.push_back(std::move(route));
  }
  if (plan && daw == Daw::Ableton) {
    // The build's own injection, tried on the plan as it will be built: a set the build would
    // refuse (no room left for the new ids, say) is refused now.
    build::BuildPlan trial = *plan;
    // The trial is a copy, so the caller's plan stays as it was, but it needs the routes just made
    // because the injection works from them. Its result is dropped and only an error counts.
    trial.template_info = info;
    QUOR_TRY_VOID(als::inject(trial, set, plan->out_dir, plan->out_dir));
  }
  if (places) *places = room;
  return info;
}

namespace {

// What the writers change in the template besides adding tracks: the tempo when the session has
// one, and a REAPER project's sample rate, each where the template has its place.
std::string template_changes(const TemplateSession& session, const TemplatePlaces& places, Daw daw) {
  std::optional<std::string> tempo;
  // Needs both a tempo in the session and a place in the template. Live's range is 20 to 999 BPM,
  // so 1500 is announced as 999; other DAWs get the number unchanged.
  if (session.tempo && places.tempo)
    tempo = session::session_tempo_text(daw == Daw::Ableton ? std::clamp(*session.tempo, 20.0f, 999.0f)
                                                            : *session.tempo);
  const bool rate = daw == Daw::Reaper && places.sample_rate;
  if (tempo && rate)
    return fmt::format(", with the tracks added, its tempo set to {} BPM and its sample rate to {}", *tempo,
                       build::khz(session.sample_rate));
  if (tempo) return fmt::format(", with the tracks added and its tempo set to {} BPM", *tempo);
  if (rate)
    return fmt::format(", with the tracks added and its sample rate set to {}",
                       build::khz(session.sample_rate));
  // Empty tells describe to say that the template is kept as it is.
  return {};
}

}  // namespace

std::string describe(const build::PlanTemplate& info, Daw daw, const TemplateSession& session,
                     const TemplatePlaces& places) {
  // Pro Tools templates are never opened here, so their routes name no targets and the sentence
  // can only speak in general terms.
  if (daw == Daw::ProTools)
    return fmt::format(
        "Template: {}. When Pro Tools builds the session, each part goes into the template's folder for it "
        "when it "
        "has one.",
        info.name);
  const std::string changes = template_changes(session, places, daw);
  std::string out =
      changes.empty() ? fmt::format("Your template \"{}\" is kept as it is, with the tracks added", info.name)
                      : fmt::format("Your template \"{}\" is kept{}", info.name, changes);
  std::vector<std::string> placed;
  std::vector<std::string> folders;
  std::vector<std::string> own;
  for (const auto& route : info.routes) {
    const std::string_view label = style::default_name(route.group);
    // The count matters only for a group without a target: exactly one part means a track of its
    // own, any other number a new folder.
    const auto parts = std::ranges::count(session.items, route.group, &build::PlanItem::group);
    if (route.to)
      placed.push_back(fmt::format("{} → {} \"{}\"", label, route.folder ? "folder" : "bus", *route.to));
    else
      (parts == 1 ? own : folders).emplace_back(label);
  }
  // Existing tracks first, then new folders, then single tracks, joined by semicolons. Empty lists
  // are left out, and with no routes at all the colon goes too.
  std::vector<std::string> pieces;
  if (!placed.empty()) pieces.push_back(text::join(placed, ", "));
  if (!folders.empty()) pieces.push_back(text::join(folders, ", ") + " in new folders");
  if (!own.empty())
    pieces.push_back(text::join(own, ", ") +
                     (own.size() == 1 ? " on a track of its own" : " on tracks of their own"));
  if (!pieces.empty()) out += ": " + text::join(pieces, "; ");
  out += ".";
  return out;
}

}  // namespace quor_core::templates
