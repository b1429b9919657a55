// The DAW template readers and their injection (REAPER, DAWproject, Live), the first byte choosing
// which: a template that reads must take the session's tracks, the result must be read again by
// the same reader as a template, every track of the template must still be in it (by name, and
// by id where the format has one) and every new track with it. The new tracks' names hold what
// must be escaped in XML. The Live set is sized under a scratch folder that holds nothing, so
// nothing outside it is opened.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "fuzz/common.hpp"
#include "quor-core/base/xml.hpp"
#include "quor-core/session/ableton/template.hpp"
#include "quor-core/session/dawproject/template.hpp"
#include "quor-core/session/reaper/template.hpp"

namespace {

namespace build = quor_core::build;
namespace templates = quor_core::templates;
using quor_core::lexicon::Group;

const build::BuildPlan& plan() {
  static const build::BuildPlan p = [] {
    build::BuildPlan made;
    made.sample_rate = 48000;
    made.tempo = 98.5f;
    int n = 0;
    for (const Group group : {Group::Drums, Group::Drums, Group::Bass, Group::Vocals}) {
      build::PlanItem item;
      item.name = "a&quot;b <" + std::to_string(++n) + ">";
      item.group = group;
      item.file = "Audio/" + std::to_string(n) + ".wav";
      item.channels = 2;
      item.length_secs = 1;
      made.items.push_back(std::move(item));
    }
    // The Live set takes groups where the plan routes them, the other formats by name.
    made.template_info = build::PlanTemplate{
        "template", "template", {{Group::Drums, "Drums", true}, {Group::Vocals, "Vox", true}}};
    return made;
  }();
  return p;
}

// How many times each track (its kind, id and name) stands in a project.
using Census = std::map<std::tuple<std::string, std::string, std::string>, std::size_t>;

// Every track of `before` is in `after` as often, and each new track of the session with it
// (under its own name, unescaped); new folders may come on top.
bool keeps_every_track(const Census& before, const Census& after) {
  std::map<std::string, std::size_t> named;
  for (const auto& [track, n] : before) {
    const auto found = after.find(track);
    if (found == after.end() || found->second < n) return false;
    named[std::get<2>(track)] += n;
  }
  std::map<std::string, std::size_t> named_after;
  for (const auto& [track, n] : after) named_after[std::get<2>(track)] += n;
  for (const auto& item : plan().items)
    if (named_after[item.name] < ++named[item.name]) return false;
  return true;
}

Census rpp_tracks(const templates::rpp::Project& project) {
  Census out;
  for (const auto& track : project.tracks)
    ++out[{track.lines.empty() ? std::string() : track.lines.front(), "", track.name()}];
  return out;
}

std::string value_of(const quor_core::xml::Element& e, std::string_view key) {
  const auto* v = e.attribute(key);
  return v ? std::string(*v) : std::string();
}

Census dawproject_tracks(const quor_core::xml::Element& root) {
  Census out;
  for (const auto* e : root.descendants())
    if (e->name == "Track") ++out[{"Track", value_of(*e, "id"), value_of(*e, "name")}];
  return out;
}

// Whether no two elements carry the same id (what the project's references point at).
bool ids_unique(const quor_core::xml::Element& root) {
  std::set<std::string_view> seen;
  for (const auto* e : root.descendants())
    if (const auto* id = e->attribute("id"); id && !seen.insert(*id).second) return false;
  return true;
}

Census live_tracks(std::string_view text) {
  auto shape = templates::als::internal::set_shape(text);
  FUZZ_CHECK(shape.has_value(), "a Live set that reads has no tracks to count");
  Census out;
  for (const auto& track : shape->tracks)
    ++out[{std::string(track.kind), std::to_string(track.id), track.name}];
  return out;
}

void reaper(std::string_view text) {
  auto project = templates::rpp::parse(text);
  if (!project) return;
  (void)templates::rpp::targets(*project);
  const std::string out = templates::rpp::inject(plan(), *project);
  auto again = templates::rpp::parse(out);
  FUZZ_CHECK(again.has_value(), "an injected REAPER project doesn't read again");
  FUZZ_CHECK(keeps_every_track(rpp_tracks(*project), rpp_tracks(*again)),
             "an injected REAPER project lost a track");
}

void dawproject(std::string_view text) {
  if (!templates::dawproject::targets(text)) return;
  auto out = templates::dawproject::inject(plan(), text);
  FUZZ_CHECK(out.has_value(), "a DAWproject template that reads was refused by the injection");
  FUZZ_CHECK(templates::dawproject::targets(*out).has_value(), "an injected project.xml doesn't read again");
  auto before = quor_core::xml::parse(text);
  auto after = quor_core::xml::parse(*out);
  FUZZ_CHECK(before.has_value() && after.has_value(), "an injected project.xml doesn't parse");
  FUZZ_CHECK(keeps_every_track(dawproject_tracks(*before), dawproject_tracks(*after)),
             "an injected project.xml lost a track");
  FUZZ_CHECK(!ids_unique(*before) || ids_unique(*after), "an injected project.xml repeats an id");
}

void live(std::string_view text) {
  if (!templates::als::targets(text)) return;
  auto out = templates::als::inject(plan(), text, fuzz::scratch_dir(), fuzz::scratch_dir());
  if (!out) return;  // ids out of range or no NextPointeeId: refused with a sentence
  FUZZ_CHECK(templates::als::targets(*out).has_value(), "an injected Live set doesn't read again");
  auto before = quor_core::xml::parse(text);
  auto after = quor_core::xml::parse(*out);
  FUZZ_CHECK(before.has_value() && after.has_value(), "an injected Live set doesn't parse");
  FUZZ_CHECK(keeps_every_track(live_tracks(text), live_tracks(*out)), "an injected Live set lost a track");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: reaper(text); break;
    case 1: dawproject(text); break;
    default: live(text); break;
  }
  return 0;
}
