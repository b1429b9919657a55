// The DAW template readers and their injection (REAPER, DAWproject, Live), the first byte choosing
// which: a template that reads must take the session's tracks, the result must read again, and
// every track of the template must still be in it. The Live set is sized under a scratch folder
// that holds nothing, so nothing outside it is opened.
#include <algorithm>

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
    return made;
  }();
  return p;
}

std::size_t count_named(const quor_core::xml::Element& root, std::string_view name) {
  std::size_t n = 0;
  for (const auto* e : root.descendants()) n += e->name == name ? 1 : 0;
  return n;
}

void reaper(std::string_view text) {
  auto project = templates::rpp::parse(text);
  if (!project) return;
  (void)templates::rpp::targets(*project);
  const std::string out = templates::rpp::inject(plan(), *project);
  auto again = templates::rpp::parse(out);
  FUZZ_CHECK(again.has_value(), "an injected REAPER project doesn't read again");
  FUZZ_CHECK(again->tracks.size() >= project->tracks.size() + plan().items.size(),
             "an injected REAPER project lost a track");
}

void dawproject(std::string_view text) {
  if (!templates::dawproject::targets(text)) return;
  auto out = templates::dawproject::inject(plan(), text);
  FUZZ_CHECK(out.has_value(), "a DAWproject template that reads was refused by the injection");
  auto before = quor_core::xml::parse(text);
  auto after = quor_core::xml::parse(*out);
  FUZZ_CHECK(after.has_value(), "an injected project.xml doesn't parse");
  FUZZ_CHECK(count_named(*after, "Track") >= count_named(*before, "Track") + plan().items.size(),
             "an injected project.xml lost a track");
}

void live(std::string_view text) {
  if (!templates::als::targets(text)) return;
  auto out = templates::als::inject(plan(), text, fuzz::scratch_dir(), fuzz::scratch_dir());
  if (!out) return;  // ids out of range or no NextPointeeId: refused with a sentence
  auto before = quor_core::xml::parse(text);
  auto after = quor_core::xml::parse(*out);
  FUZZ_CHECK(after.has_value(), "an injected Live set doesn't parse");
  FUZZ_CHECK(count_named(*after, "AudioTrack") >= count_named(*before, "AudioTrack") + plan().items.size(),
             "an injected Live set lost a track");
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
