/*
 * The tests build small Live sets as text, hand them to the template functions, and compare what
 * comes back with literal track lists, ids and refusal sentences. Strings from tpl_track go into a
 * TplSet, tpl_text turns that into a whole set, and tests that work through files compress it with
 * tpl_gzip into a temporary folder first. The other input, the plan, comes from tpl_item and
 * tpl_plan. Results are read back by parsing in tpl_track_ids or by plain text search in
 * tpl_value. Tabs, line breaks and ids in the builders are part of the expectations, so a change
 * there shifts the numbers and snippets the tests look for.
 */
#include "quor-core/session/ableton/template.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/base/xml.hpp"
#include "quor-core/session/ableton/als.hpp"
#include "quor-core/session/template.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::templates::als {
namespace {

// Template sets are written here as text and compressed by the system's gzip, as Live would
// store them. Tracks are short but shaped like Live's: an id, a name, a group id, automation
// targets, and lists sized by the set's returns and scenes.
std::string tpl_track(std::string_view kind, std::uint64_t id, std::string_view name, std::string_view group,
                      std::uint64_t target) {
  // The effective name gets " fx" added so that a test can tell which of the two names was read:
  // "Toms" comes from UserName, while an empty name gives " fx" from EffectiveName. The group is
  // passed as text, not as a number, so that tests can write "+10" or values that don't fit a
  // signed 64-bit integer. Both the track's Id and the AutomationTarget's Id count when inject
  // looks for the largest id in the set.
  return fmt::format(
      "\t\t\t<{0} Id=\"{1}\">\n"
      "\t\t\t\t<Name>\n\t\t\t\t\t<EffectiveName Value=\"{2} fx\" />\n\t\t\t\t\t<UserName Value=\"{2}\" />\n"
      "\t\t\t\t</Name>\n"
      "\t\t\t\t<TrackGroupId Value=\"{3}\" />\n"
      "\t\t\t\t<DeviceChain>\n\t\t\t\t\t<Mixer>\n"
      "\t\t\t\t\t\t<Volume>\n\t\t\t\t\t\t\t<Manual Value=\"0.5\" />\n"
      "\t\t\t\t\t\t\t<AutomationTarget Id=\"{4}\">\n\t\t\t\t\t\t\t\t<LockEnvelope Value=\"0\" />\n"
      "\t\t\t\t\t\t\t</AutomationTarget>\n\t\t\t\t\t\t</Volume>\n"
      "\t\t\t\t\t</Mixer>\n\t\t\t\t</DeviceChain>\n"
      "\t\t\t</{0}>\n",
      kind, id, name, group, target);
}

// The defaults give a set that inject accepts; a test changes just the part it is about.
struct TplSet {
  // With nullopt the attribute is left out altogether, which is refused with a different sentence
  // from an old version.
  std::optional<std::string> minor = "12.0_12049";
  // Nullopt leaves the whole element out, which inject refuses. An empty string writes an empty
  // Value instead, which inject accepts by counting from the largest id in the set.
  std::optional<std::string> next_pointee = "500";
  // Finished track elements as tpl_track writes them, one after the other; nesting is told by the
  // group ids alone, since the list is flat.
  std::string tracks;
  int scenes = 8;
  // The element's name, used for both its opening and closing tag, so "MasterTrack" gives the
  // older layout.
  std::string main = "MainTrack";
  bool tempo = true;
};

// NextPointeeId stands before the tracks and the tempo after them, so one inject has to edit on
// both sides of the inserted tracks without losing its offsets. The tempo's AutomationTarget has
// Id 7, which makes 7 the largest id in a set with the default eight scenes and no tracks.
std::string tpl_text(const TplSet& s) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\"";
  if (s.minor) out += " MinorVersion=\"" + *s.minor + "\"";
  out += " Creator=\"Ableton Live 12.0.15\">\n\t<LiveSet>\n";
  if (s.next_pointee) out += "\t\t<NextPointeeId Value=\"" + *s.next_pointee + "\" />\n";
  out += "\t\t<Tracks>\n" + s.tracks + "\t\t</Tracks>\n";
  out += "\t\t<" + s.main + ">\n\t\t\t<DeviceChain>\n\t\t\t\t<Mixer>\n";
  if (s.tempo)
    out +=
        "\t\t\t\t\t<Tempo>\n\t\t\t\t\t\t<LomId Value=\"0\" />\n\t\t\t\t\t\t<Manual Value=\"133\" />\n"
        "\t\t\t\t\t\t<AutomationTarget Id=\"7\">\n\t\t\t\t\t\t\t<LockEnvelope Value=\"0\" />\n"
        "\t\t\t\t\t\t</AutomationTarget>\n\t\t\t\t\t</Tempo>\n";
  out += "\t\t\t\t</Mixer>\n\t\t\t</DeviceChain>\n\t\t</" + s.main + ">\n\t\t<Scenes>\n";
  for (int i = 0; i < s.scenes; ++i) out += fmt::format("\t\t\t<Scene Id=\"{}\">\n\t\t\t</Scene>\n", i);
  out += "\t\t</Scenes>\n\t</LiveSet>\n</Ableton>\n";
  return out;
}

// Drums group 10 holding a kick and a nested group 12 (itself holding a tom); a bass; two returns.
std::string tpl_band() {
  // Members follow their group directly, and the nested group's member follows the nested group,
  // so the drum group's run ends after track 13 and not after track 11. The returns stand last in
  // the text although their ids are the lowest, so placing by id instead of by position would
  // show. The targets run from 20 to 26, which makes 26 the largest id.
  return tpl_track("GroupTrack", 10, "Drum Bus", "-1", 20) + tpl_track("AudioTrack", 11, "Kick", "10", 21) +
         tpl_track("GroupTrack", 12, "Toms", "10", 22) + tpl_track("AudioTrack", 13, "Tom", "12", 23) +
         tpl_track("AudioTrack", 14, "Bass", "-1", 24) + tpl_track("ReturnTrack", 2, "A-Reverb", "-1", 25) +
         tpl_track("ReturnTrack", 3, "B-Delay", "-1", 26);
}

// The -n option keeps name and time out of the header, so equal text gives equal bytes. A failed
// run is reported with EXPECT because gtest's ASSERT macros can't be used in a function that
// returns a value.
std::string tpl_gzip(std::string_view text) {
  const auto ran = tools::run("gzip", {"-c", "-n", "-6"}, text);
  EXPECT_TRUE(ran.ok());
  return ran.out;
}

// The length is fixed at 2 seconds and the position defaults to 1 second; the outside check at the
// end of this file repeats these figures per clip.
build::PlanItem tpl_item(std::string name, std::string file, lexicon::Group group, double position = 1) {
  build::PlanItem item;
  item.name = std::move(name);
  item.file = std::move(file);
  item.group = group;
  item.position_secs = position;
  item.length_secs = 2;
  return item;
}

// The tempo stays unset unless a test sets it, which means the template keeps its own. The path
// "t.als" need not exist, since inject gets the text itself and write gets the template's path as
// an argument.
build::BuildPlan tpl_plan(std::vector<build::PlanItem> items, std::vector<build::TemplateRoute> routes = {}) {
  build::BuildPlan plan;
  plan.items = std::move(items);
  plan.template_info = build::PlanTemplate{.path = "t.als", .name = "t", .routes = std::move(routes)};
  return plan;
}

// Searches text, not structure: it returns the first Value after the place where `element` is
// found, even if that belongs to a later or nested element. Callers therefore narrow `from` first,
// for example to a certain track. A `from` of npos, left by a failed find, also ends in
// "<missing>".
std::string tpl_value(std::string_view text, std::string_view element, std::size_t from = 0) {
  const auto at = text.find(element, from);
  if (at == std::string_view::npos) return "<missing>";
  // 7 is the length of `Value="`. In `<Manual Value="133" />` the attribute starts at 8, so v is
  // 15 and the text up to the next quote is 133.
  const auto v = text.find("Value=\"", at) + 7;
  return std::string(text.substr(v, text.find('"', v) - v));
}

// Gives one "Kind id@group" string per track in document order, so that order, new ids and group
// membership are compared at once. A set that doesn't parse gives an empty list, which fails the
// comparison instead of crashing.
std::vector<std::string> tpl_track_ids(std::string_view text) {
  const auto root = xml::parse(text);
  std::vector<std::string> out;
  if (!root) return out;
  for (const auto& live : root->children)
    for (const auto& list : live.children)
      if (list.name == "Tracks")
        for (const auto& t : list.children) {
          // Stays empty when the track has no TrackGroupId, which shows as nothing after the "@".
          // The value is kept as written, so "+10" and "10" are told apart here.
          std::string group;
          for (const auto& c : t.children)
            if (c.name == "TrackGroupId") group = c.attributes[0].value;
          // Takes the first attribute as the Id, so builders have to write Id before other
          // attributes.
          out.push_back(fmt::format("{} {}@{}", t.name, t.attributes[0].value, group));
        }
  return out;
}

TEST(LiveTemplateRead, RefusesWhatIsNoSetAndWhatIsTooLarge) {
  QUOR_NEED_TOOLS("gzip", "head");
  temp_dir::TempDir dir("als-read");
  const std::string good = tpl_text({});
  const std::string gz = tpl_gzip(good);
  // A bomb: 600 MiB of one letter compresses to some 600 KiB; a 5 MiB one past the ratio.
  const auto bomb = tools::run("sh", {"-c", "head -c 629145600 /dev/zero | gzip -c -1"});
  ASSERT_TRUE(bomb.ok());
  const auto small_bomb = tools::run("sh", {"-c", "head -c 5242880 /dev/zero | gzip -c -9"});
  std::string damaged = gz;
  // The changed byte lies in the compressed data, well past the header, so the file still starts
  // like gzip and the damage shows only while unpacking or in the checksum.
  damaged[damaged.size() / 2] ^= 0x55;
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;
  };
  // Cutting 12 bytes takes away gzip's 8-byte trailer with checksum and length, and the last 4
  // bytes of data before it. The byte 0xff occurs nowhere in UTF-8. The two bombs hit different
  // caps: 600 MiB is past kMaxSetBytes at 512 MiB, while 5 MiB is far below that but past the 4
  // MiB of kRatioFloor, where zeros packed about a thousand to one break the ratio of 200.
  const std::vector<Case> cases = {
      {"plain XML", good, refusal("it isn't a saved Live Set")},
      {"empty", "", refusal("it isn't a saved Live Set")},
      {"damaged", damaged, refusal("it isn't a saved Live Set")},
      {"cut short", gz.substr(0, gz.size() - 12), refusal("it isn't a saved Live Set")},
      {"not UTF-8", tpl_gzip("<Ableton MinorVersion=\"12.0\">\xff</Ableton>"),
       refusal("it isn't a saved Live Set")},
      {"trailing junk", gz + "junk", refusal("it isn't a saved Live Set")},
      {"bomb", bomb.out, refusal("it's too large to read")},
      {"small bomb", small_bomb.out, refusal("it's too large to read")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read(dir.write(c.name + ".als", c.bytes));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), error::ErrorKind::Message);
    EXPECT_EQ(result.error().text(), c.want);
  }
  // The gzip format allows several members in a row, and their contents are joined. That has to
  // work although other bytes after the first member, as in "trailing junk", are refused.
  const auto two_members =
      read(dir.write("two.als", tpl_gzip(good.substr(0, 100)) + tpl_gzip(good.substr(100))));
  ASSERT_TRUE(two_members) << two_members.error().text();
  EXPECT_EQ(*two_members, good);
  const auto missing = read(dir / "missing.als");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
}

TEST(LiveTemplateTargets, VersionsShapesAndGroupNames) {
  const auto version = [](std::string_view v) {
    return fmt::format(
        "That template was saved by Live {}. Open it in Live 12 and save it again, then choose it here.", v);
  };
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // empty: accepted
  };
  TplSet old;
  old.minor = "11.3_11300";
  TplSet none;
  none.minor = std::nullopt;
  TplSet short_version;
  short_version.minor = "12";
  TplSet twelve_one;
  twelve_one.minor = "12.1_12100";
  // The rows without LiveSet and without Tracks carry a good version and root, so each gets past
  // the earlier checks and reaches the one it names. A bare "12" is refused, while "12.1_12100"
  // passes: a minor part after the 12 is needed, but it needn't be 0.
  const std::vector<Case> cases = {
      {"Live 11", tpl_text(old), version("11")},
      {"no version", tpl_text(none), version("before 12")},
      {"bare 12", tpl_text(short_version), version("12")},
      {"Live 12.1", tpl_text(twelve_one), ""},
      {"other root", "<Project MinorVersion=\"12.0\"><LiveSet><Tracks/></LiveSet></Project>",
       refusal("it isn't a saved Live Set")},
      {"no LiveSet", "<Ableton MinorVersion=\"12.0_1\"></Ableton>", refusal("no LiveSet")},
      {"no Tracks", "<Ableton MinorVersion=\"12.0_1\"><LiveSet/></Ableton>", refusal("no Tracks")},
      {"broken", "<Ableton MinorVersion=\"12.0_1\"><LiveSet>", refusal("its contents don't read")},
      {"element flood",
       "<Ableton MinorVersion=\"12.0_1\"><LiveSet><Tracks>" +
           [] {
             std::string flood;
             // 50,000 elements of 4 bytes are only 200,000 bytes, so this refusal comes from the
             // number of elements and not from the cap on bytes.
             for (int i = 0; i < 50'000; ++i) flood += "<a/>";
             return flood;
           }() +
           "</Tracks></LiveSet></Ableton>",
       refusal("it's too large to read")},
      {"entity",
       "<!DOCTYPE a [<!ENTITY x \"y\">]><Ableton "
       "MinorVersion=\"12.0_1\"><LiveSet><Tracks>&x;</Tracks></LiveSet></Ableton>",
       refusal("it holds a document type declaration")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = targets(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(result) << result.error().text();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), c.want);
    }
  }
  TplSet band;
  // The added group has an empty UserName, so its target is named after the EffectiveName " fx".
  // Nested groups are offered as targets too, which is why "Toms" is in the list.
  band.tracks = tpl_band() + tpl_track("GroupTrack", 15, "", "-1", 27);
  const auto found = targets(tpl_text(band));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<SetTarget>{{"Drum Bus", true}, {"Toms", true}, {" fx", true}}));
}

// The set is read in one pass, each part taken from where a tree would give it: the last
// top-level element, the first LiveSet, a track's first Name (UserName unless empty, values
// unescaped) and the first Tempo of the MainTrack (a MasterTrack only when there is none).
TEST(LiveTemplateTargets, ReadsTheFirstOfEachPartAsATreeWould) {
  const auto group = [](std::string_view name_parts) {
    return fmt::format("<GroupTrack Id=\"5\"><Name>{}</Name></GroupTrack>", name_parts);
  };
  // Each wrong choice would bring its own name into the result: "Early" from the first top-level
  // element, "Second" from a repeated UserName, "Eff" from preferring EffectiveName, "No" from a
  // second Name and "Other set" from the second LiveSet. Groups that share Id 5 are still listed
  // separately.
  const std::string text =
      "<Ableton MinorVersion=\"12.0_1\"><LiveSet><Tracks>" + group("<UserName Value=\"Early\" />") +
      "</Tracks></LiveSet></Ableton>\n<Ableton MinorVersion=\"12.0_1\"><LiveSet><Tracks>" +
      group("<UserName Value=\"\" /><EffectiveName Value=\"R&amp;B\" /><UserName Value=\"Second\" />") +
      group("<EffectiveName Value=\"Eff\" /><UserName Value=\"A &lt;1&gt;\" />") +
      "<GroupTrack Id=\"6\"><Name><EffectiveName Value=\"First\" /></Name><Name><UserName Value=\"No\" "
      "/></Name></GroupTrack>"
      "</Tracks></LiveSet><LiveSet><Tracks>" +
      group("<UserName Value=\"Other set\" />") + "</Tracks></LiveSet></Ableton>";
  const auto found = targets(text);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(*found, (std::vector<SetTarget>{{"R&B", true}, {"A <1>", true}, {"First", true}}));

  const auto tempo_of = [](std::string_view mains) {
    const std::string set = fmt::format(
        "<Ableton MinorVersion=\"12.0_1\"><LiveSet><NextPointeeId Value=\"1\" /><Tracks></Tracks>"
        "{}</LiveSet></Ableton>",
        mains);
    // The plan has no items, so the tempo is the one value here that can start with a 9, and
    // searching for `Value="9` finds it wherever it was written.
    auto plan = tpl_plan({});
    plan.tempo = 90.0f;
    const auto result = inject(plan, set, "/s", "/s");
    EXPECT_TRUE(result) << result.error().text();
    return result ? tpl_value(*result, "Value=\"9") : std::string();
  };
  // Only the first Tempo counts, and only a Manual directly in it.
  EXPECT_EQ(tempo_of("<MainTrack><Tempo><Inner><Manual Value=\"1\" /></Inner></Tempo><Tempo><Manual "
                     "Value=\"2\" /></Tempo></MainTrack>"),
            "<missing>");
  EXPECT_EQ(tempo_of("<MainTrack><A><Tempo><Manual Value=\"1\" /></Tempo></A></MainTrack>"), "90");
  // The MasterTrack comes first and has a usable Manual, yet it isn't used: a MainTrack without a
  // tempo value doesn't fall back to it.
  EXPECT_EQ(
      tempo_of(
          "<MasterTrack><Tempo><Manual Value=\"1\" /></Tempo></MasterTrack><MainTrack><Tempo /></MainTrack>"),
      "<missing>");
  EXPECT_EQ(tempo_of("<MasterTrack><Tempo><Manual Value=\"1\" /></Tempo></MasterTrack>"), "90");
}

// Choosing a Live Set as a template reads its group tracks as the places parts can go.
TEST(LiveTemplateInspect, GroupTracksBecomeRoutes) {
  QUOR_NEED_TOOLS("gzip");
  temp_dir::TempDir dir("live-inspect");
  TplSet band;
  band.tracks = tpl_band();
  const auto path = dir.write("Band.als", tpl_gzip(tpl_text(band)));
  const std::vector<lexicon::Group> groups{lexicon::Group::Drums, lexicon::Group::Vocals};
  // Called without a plan, so only the template is read. One route comes back per group asked for,
  // in that order, and Vocals has no fitting group track, so its `to` is empty.
  const auto info = quor_core::templates::inspect_styled(build::Daw::Ableton, path, groups, {});
  ASSERT_TRUE(info) << info.error().display();
  ASSERT_EQ(info->routes.size(), 2u);
  EXPECT_EQ(info->routes[0].to, "Drum Bus");
  EXPECT_TRUE(info->routes[0].folder);
  EXPECT_EQ(info->routes[1].to, std::nullopt);
}

TEST(LiveTemplateInject, PlacesTracksByRoute) {
  TplSet band;
  band.tracks = tpl_band();
  const auto text = tpl_text(band);
  const auto plan = tpl_plan({tpl_item("Snare", "Drums/Snare.wav", lexicon::Group::Drums),
                              tpl_item("Lead", "Vox/Lead.wav", lexicon::Group::Vocals),
                              tpl_item("Hat", "Drums/Hat.wav", lexicon::Group::Drums),
                              tpl_item("Pad", "Keys/Pad.wav", lexicon::Group::Keys),
                              tpl_item("Organ", "Keys/Organ.wav", lexicon::Group::Keys)},
                             {{.group = lexicon::Group::Drums, .to = "Drum Bus", .folder = true}});
  // The set folder doesn't exist, so the item files can't be sized there; inject still has to
  // succeed.
  const auto set = inject(plan, text, "/final/Song", "/nowhere");
  ASSERT_TRUE(set) << set.error().text();
  // Drums go after the drum group's last track, the nested tom included; the lone vocal stands
  // alone; the keys get a group of their own; all before the first return track.
  EXPECT_EQ(
      tpl_track_ids(*set),
      (std::vector<std::string>{
          "GroupTrack 10@-1", "AudioTrack 11@10", "GroupTrack 12@10", "AudioTrack 13@12", "AudioTrack 100@10",
          "AudioTrack 101@10", "AudioTrack 14@-1", "AudioTrack 102@-1", "GroupTrack 103@-1",
          "AudioTrack 104@103", "AudioTrack 105@103", "ReturnTrack 2@-1", "ReturnTrack 3@-1"}));
  const auto keys = set->find("<GroupTrack Id=\"103\"");
  EXPECT_EQ(tpl_value(*set, "<UserName", keys), "Keys");
  // A track outside any group goes to the main output, one inside a group to its group. This is
  // looked up from the track's own start, since the same element occurs in the other tracks as
  // well.
  EXPECT_EQ(tpl_value(*set, "<Target", set->find("<AudioOutputRouting", set->find("<AudioTrack Id=\"102\""))),
            "AudioOut/Main");
  EXPECT_EQ(tpl_value(*set, "<Target", set->find("<AudioOutputRouting", set->find("<AudioTrack Id=\"100\""))),
            "AudioOut/GroupTrack");
  // Two returns and eight scenes: two sends and eight slots per list in every new track.
  const auto one = set->substr(set->find("<AudioTrack Id=\"100\""));
  const auto track = one.substr(0, one.find("</AudioTrack>"));
  std::size_t sends = 0, slots = 0;
  for (auto at = track.find("<TrackSendHolder Id="); at != std::string::npos;
       at = track.find("<TrackSendHolder Id=", at + 1))
    ++sends;
  for (auto at = track.find("<ClipSlot Id="); at != std::string::npos;
       at = track.find("<ClipSlot Id=", at + 1))
    ++slots;
  EXPECT_EQ(sends, 2u);
  EXPECT_EQ(slots, 16u);
  // Holders are numbered by position from 0, so the second one has Id 1. The return tracks' own
  // ids, 2 and 3, play no part.
  EXPECT_NE(track.find("<TrackSendHolder Id=\"1\">"), std::string::npos);
  const auto group = set->substr(keys, set->find("</GroupTrack>", keys) - keys);
  std::size_t group_slots = 0;
  for (auto at = group.find("<GroupTrackSlot Id="); at != std::string::npos;
       at = group.find("<GroupTrackSlot Id=", at + 1))
    ++group_slots;
  EXPECT_EQ(group_slots, 8u);
  // The largest id in the file is 26 but the set's counter says 500: counting starts there.
  const auto first = set->find("<AutomationTarget Id=\"", set->find("<AudioTrack Id=\"100\""));
  EXPECT_EQ(set->substr(first, 27), "<AutomationTarget Id=\"500\">");
  // Five audio tracks take 36 pointees each, 32 of their own and 2 for each of the two sends, and
  // the one new group takes 26. That makes 500 + 180 + 26 = 706, the first number still free.
  EXPECT_EQ(tpl_value(*set, "<NextPointeeId"), std::to_string(500 + 5 * 36 + 26));
  // Without a plan tempo the template keeps its own; clips are placed at 120.
  EXPECT_EQ(tpl_value(*set, "<Manual", set->find("<Tempo>")), "133");
  // The item starts at 1 second, which at 120 beats a minute is beat 2.
  EXPECT_EQ(tpl_value(*set, "<CurrentStart"), "2");
}

TEST(LiveTemplateInject, InsertionPointsIdsAndTempo) {
  struct Case {
    std::string name;
    std::string tracks;
    std::optional<std::string> next_pointee;
    std::optional<float> tempo;
    std::string first_track_id, first_pointee, tempo_text;
  };
  // Track ids start at 100 or just past the largest one: 250 gives 251, 40 gives 100. Pointees
  // start at the recorded counter or just past the largest id of any kind, whichever is higher: 3
  // gives 8 because the tempo's target has 7, 41000 beats 30000, and an empty value falls back to
  // track 40 and gives 41. Tempos are kept between 20 and 999 and written with at most three
  // decimals.
  const std::vector<Case> cases = {
      {"no tracks", "", "3", std::nullopt, "100", "8", "133"},
      {"largest 250", tpl_track("AudioTrack", 250, "A", "-1", 3), "30000", 15.0f, "251", "30000", "20"},
      {"largest 40", tpl_track("AudioTrack", 40, "A", "-1", 41000), "30000", 1200.0f, "100", "41001", "999"},
      {"no value", tpl_track("AudioTrack", 40, "A", "-1", 9), "", 98.12345f, "100", "41", "98.123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TplSet s;
    s.tracks = c.tracks;
    s.next_pointee = c.next_pointee;
    auto plan = tpl_plan({tpl_item("Kick", "k.wav", lexicon::Group::Drums)});
    plan.tempo = c.tempo;
    const auto text = tpl_text(s);
    const auto set = inject(plan, text, "/s", "/nowhere");
    ASSERT_TRUE(set) << set.error().text();
    // The three tabs are part of the search, so the new track has to start on its own line at the
    // indentation of the list.
    const auto at = set->find("\t\t\t<AudioTrack Id=\"" + c.first_track_id + "\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(set->find("<AutomationTarget Id=\"" + c.first_pointee + "\"", at),
              set->find("<AutomationTarget Id=", at));
    // No returns: the new track stands on its own lines just before "</Tracks>".
    EXPECT_EQ(set->find("</AudioTrack>\n\t\t</Tracks>", at), set->find("</AudioTrack>", at));
    EXPECT_EQ(tpl_value(*set, "<Manual", set->find("<Tempo>")), c.tempo_text);
    // Without returns a new track has no sends: 32 pointees.
    EXPECT_EQ(tpl_value(*set, "<NextPointeeId"), std::to_string(std::stoull(c.first_pointee) + 32));
  }
  // No new tracks at all: the counter still moves past every id.
  TplSet s;
  s.tracks = tpl_track("AudioTrack", 40, "A", "-1", 41000);
  s.next_pointee = "30000";
  const auto set = inject(tpl_plan({}), tpl_text(s), "/s", "/s");
  ASSERT_TRUE(set);
  EXPECT_EQ(tpl_value(*set, "<NextPointeeId"), "41001");
  // 30000 and 41001 are both five digits, so an equal size means that nothing else was added or
  // dropped.
  EXPECT_EQ(set->size(), tpl_text(s).size());

  // A main track without a tempo, and a set of an older layout with a MasterTrack.
  for (const auto& [main, tempo] :
       std::vector<std::pair<std::string, bool>>{{"MainTrack", false}, {"MasterTrack", true}}) {
    TplSet m;
    m.main = main;
    m.tempo = tempo;
    auto plan = tpl_plan({});
    plan.tempo = 90.0f;
    const auto result = inject(plan, tpl_text(m), "/s", "/s");
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->find("<Manual Value=\"90\" />") != std::string::npos, tempo) << main;
  }
}

// A set without tracks may keep its track list as one empty element; new tracks go inside it.
TEST(LiveTemplateInject, AnEmptyTrackListIsOpened) {
  TplSet s;
  s.scenes = 1;
  std::string text = tpl_text(s);
  // Has to match what tpl_text writes for an empty list character for character, or the replace
  // below finds nothing to replace.
  const std::string open_list = "\t\t<Tracks>\n\t\t</Tracks>\n";
  text.replace(text.find(open_list), open_list.size(), "\t\t<Tracks />\n");
  const auto plan = tpl_plan({tpl_item("Kick", "k.wav", lexicon::Group::Drums),
                              tpl_item("Snare", "s.wav", lexicon::Group::Drums),
                              tpl_item("Bass", "b.wav", lexicon::Group::Bass)});
  const auto set = inject(plan, text, "/s", "/nowhere");
  ASSERT_TRUE(set) << set.error().text();
  // Two unrouted drums get a new group, numbered before its members, while the single bass stands
  // alone.
  EXPECT_EQ(tpl_track_ids(*set), (std::vector<std::string>{"GroupTrack 100@-1", "AudioTrack 101@100",
                                                           "AudioTrack 102@100", "AudioTrack 103@-1"}));
  EXPECT_NE(set->find("</AudioTrack>\n\t\t</Tracks>\n\t\t<MainTrack>"), std::string::npos);
  // Nothing to add: the empty element stays as it was.
  const auto unchanged = inject(tpl_plan({}), text, "/s", "/nowhere");
  ASSERT_TRUE(unchanged);
  EXPECT_NE(unchanged->find("\t\t<Tracks />\n"), std::string::npos);
}

// New tracks that meet at one place in the text stay next to their group: a set saved without line
// breaks has its last group member end where the list closes, and a nested group that ends its
// outer group ends where the outer one does.
TEST(LiveTemplateInject, TracksMeetingAtOnePlaceStayWithTheirGroups) {
  using lexicon::Group;
  const build::TemplateRoute to_drums{Group::Drums, "Drum Bus", true};
  TplSet minified;
  minified.tracks =
      tpl_track("GroupTrack", 10, "Drum Bus", "-1", 20) + tpl_track("AudioTrack", 11, "Kick", "10", 21);
  std::string flat = tpl_text(minified);
  // Only line breaks and tabs go; spaces stay, as they separate attributes.
  std::erase_if(flat, [](char c) { return c == '\n' || c == '\t'; });
  // Without whitespace, the end of Kick and the closing tag of the list share one offset. Snare
  // goes in at the first and Bass at the second, so their order has to be settled by group: Bass
  // first would cut Snare off from the drum group.
  const auto one_line =
      inject(tpl_plan({tpl_item("Snare", "s.wav", Group::Drums), tpl_item("Bass", "b.wav", Group::Bass)},
                      {to_drums}),
             flat, "/s", "/nowhere");
  ASSERT_TRUE(one_line) << one_line.error().text();
  EXPECT_EQ(tpl_track_ids(*one_line), (std::vector<std::string>{"GroupTrack 10@-1", "AudioTrack 11@10",
                                                                "AudioTrack 100@10", "AudioTrack 101@-1"}));

  TplSet nested;
  nested.tracks =
      tpl_track("GroupTrack", 10, "Keys", "-1", 20) + tpl_track("AudioTrack", 11, "Piano", "10", 21) +
      tpl_track("GroupTrack", 12, "Synths", "10", 22) + tpl_track("AudioTrack", 13, "Pad", "12", 23);
  // Both insertions fall right after Pad. Lead belongs to the inner group 12 and has to come
  // first, since Organ, a member of the outer group 10, would otherwise end the run of group 12
  // too early.
  const auto inner_first =
      inject(tpl_plan({tpl_item("Lead", "l.wav", Group::Synths), tpl_item("Organ", "o.wav", Group::Keys)},
                      {{Group::Synths, "Synths", true}, {Group::Keys, "Keys", true}}),
             tpl_text(nested), "/s", "/nowhere");
  ASSERT_TRUE(inner_first) << inner_first.error().text();
  EXPECT_EQ(tpl_track_ids(*inner_first),
            (std::vector<std::string>{"GroupTrack 10@-1", "AudioTrack 11@10", "GroupTrack 12@10",
                                      "AudioTrack 13@12", "AudioTrack 100@12", "AudioTrack 101@10"}));
}

// The plan's note says the tempo is set only when the main (or master) track holds the value
// inject sets.
TEST(LiveTemplateInject, HasTempoOnlyWhereInjectSetsIt) {
  TplSet with;
  TplSet without;
  without.tempo = false;
  TplSet master;
  master.main = "MasterTrack";
  EXPECT_TRUE(has_tempo(tpl_text(with)));
  EXPECT_FALSE(has_tempo(tpl_text(without)));
  EXPECT_TRUE(has_tempo(tpl_text(master)));
  EXPECT_FALSE(has_tempo("<Ableton"));
}

TEST(LiveTemplateInject, RefusesSetsWithoutRoomOrCounter) {
  // The largest unsigned 64-bit number, as text because the counter is compared and written as
  // text.
  constexpr std::string_view kMax = "18446744073709551615";
  struct Case {
    std::string name;
    TplSet set;
    std::size_t items;
    std::string want;  // empty: accepted
  };
  TplSet no_counter;
  no_counter.next_pointee = std::nullopt;
  TplSet max_pointee;
  max_pointee.tracks = tpl_track("AudioTrack", 1, "A", "-1", 18446744073709551615ull);
  TplSet max_track;
  max_track.tracks = tpl_track("AudioTrack", 18446744073709551615ull, "A", "-1", 5);
  TplSet near_top;
  // Room for the 32 pointees of one track without sends, and for the counter after them.
  near_top.tracks = tpl_track("AudioTrack", 1, "A", "-1", 18446744073709551615ull - 33);
  TplSet recorded_top;
  recorded_top.next_pointee = std::string(kMax);
  // Accepted rows all end with the counter at the largest number. A counter recorded there is fine
  // as long as nothing new needs a number, but an id there is refused even without items, because
  // the counter would have to go one past it.
  const std::vector<Case> cases = {
      {"no NextPointeeId", no_counter, 1, refusal("no NextPointeeId")},
      {"a pointee at the top", max_pointee, 0, refusal("its ids are out of range")},
      {"a track id at the top", max_track, 1, refusal("its ids are out of range")},
      {"room for exactly one track", near_top, 1, ""},
      {"no room for a second", near_top, 2, refusal("its ids are out of range")},
      {"recorded at the top, nothing new", recorded_top, 0, ""},
      {"recorded at the top", recorded_top, 1, refusal("its ids are out of range")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<build::PlanItem> items;
    for (std::size_t i = 0; i < c.items; ++i) items.push_back(tpl_item("T", "t.wav", lexicon::Group::Fx));
    const auto result = inject(tpl_plan(items), tpl_text(c.set), "/s", "/s");
    if (c.want.empty()) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(tpl_value(*result, "<NextPointeeId"), std::string(kMax));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), c.want);
    }
  }
}

// The plan tries the set as the build will, so a set the build refuses never reaches it.
TEST(LiveTemplateInject, ThePlanRefusesWhatTheBuildWould) {
  QUOR_NEED_TOOLS("gzip");
  temp_dir::TempDir dir("live-plan-ids");
  TplSet max_track;
  max_track.tracks = tpl_track("AudioTrack", 18446744073709551615ull, "A", "-1", 5);
  TplSet near_top;
  near_top.tracks = tpl_track("AudioTrack", 1, "A", "-1", 18446744073709551615ull - 33);
  const auto at_top = dir.write("Top.als", tpl_gzip(tpl_text(max_track)));
  const auto near = dir.write("Near.als", tpl_gzip(tpl_text(near_top)));
  const std::vector<lexicon::Group> groups{lexicon::Group::Fx};
  auto plan = tpl_plan({tpl_item("T", "t.wav", lexicon::Group::Fx)});
  plan.out_dir = dir.path() / "Song";

  // Without a plan both sets are accepted, since reading the group tracks doesn't look at the room
  // for new ids. Passing the plan as the last argument is what makes the same call try the build.
  for (const auto& path : {at_top, near}) EXPECT_TRUE(inspect_styled(build::Daw::Ableton, path, groups, {}));
  const auto refused = inspect_styled(build::Daw::Ableton, at_top, groups, {}, &plan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), refusal("its ids are out of range"));
  EXPECT_TRUE(inspect_styled(build::Daw::Ableton, near, groups, {}, &plan));
  // The same set that had room for one track is refused with two, so the answer depends on the
  // plan and not on the template alone.
  plan.items.push_back(plan.items.front());
  const auto two = inspect_styled(build::Daw::Ableton, near, groups, {}, &plan);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().text(), refusal("its ids are out of range"));
}

TEST(LiveTemplateInject, GroupChainsThatLoopStayBounded) {
  // Two groups that name each other, and a track claiming a group missing from the set: the walk
  // upwards stops instead of going round for ever.
  TplSet s;
  // "+10" reads as 10, so "+Kick" counts as a member and the new track goes after it. The last two
  // values lie at and beyond the ends of a signed 64-bit integer: the lowest is negative and the
  // other doesn't fit, so both tracks count as outside any group and don't move the insertion
  // point.
  s.tracks = tpl_track("GroupTrack", 10, "Drum Bus", "11", 1) + tpl_track("GroupTrack", 11, "Loop", "10", 2) +
             tpl_track("AudioTrack", 12, "Stray", "99", 3) + tpl_track("AudioTrack", 13, "+Kick", "+10", 4) +
             tpl_track("AudioTrack", 14, "Far", "-9223372036854775808", 5) +
             tpl_track("AudioTrack", 15, "Huge", "9223372036854775808", 6);
  const auto plan = tpl_plan({tpl_item("Snare", "s.wav", lexicon::Group::Drums)},
                             {{.group = lexicon::Group::Drums, .to = "Drum Bus", .folder = true}});
  const auto set = inject(plan, tpl_text(s), "/s", "/s");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(
      tpl_track_ids(*set),
      (std::vector<std::string>{"GroupTrack 10@11", "GroupTrack 11@10", "AudioTrack 12@99",
                                "AudioTrack 13@+10", "AudioTrack 100@10",
                                "AudioTrack 14@-9223372036854775808", "AudioTrack 15@9223372036854775808"}));
}

// A real template file through the whole path, judged from outside: gzip's test, xmllint, the
// checker script, and the template's own lines all still there.
TEST(LiveTemplateFile, WrittenSetPassesTheOutsideChecks) {
  QUOR_NEED_TOOLS("gzip", "xmllint", "python3");
  temp_dir::TempDir dir("als-tpl");
  for (const auto* f : {"Drums/Snare.wav", "Drums/Hat.wav", "Keys/Pad.wav"}) {
    std::filesystem::create_directories((dir / f).parent_path());
    wav_fixture::write_wav(dir / f, {.rate = 44100, .channels = 2, .bits = 16},
                           std::vector<float>(4410, 0.1f));
  }
  TplSet band;
  band.tracks = tpl_band();
  const auto tpl = dir.write("Template.als", tpl_gzip(tpl_text(band)));
  // Hashed before and after the write, to show that the user's template file itself isn't changed.
  const auto before = tools::run("sha256sum", {tpl.native()});
  auto plan = tpl_plan({tpl_item("Snare", "Drums/Snare.wav", lexicon::Group::Drums, 4),
                        tpl_item("Hat", "Drums/Hat.wav", lexicon::Group::Drums, 8),
                        tpl_item("Pad", "Keys/Pad.wav", lexicon::Group::Keys, 0.5)},
                       {{.group = lexicon::Group::Drums, .to = "Drum Bus", .folder = true}});
  plan.tempo = 140.0f;
  plan.sample_rate = 44100;
  const auto set = dir / "Song.als";
  ASSERT_TRUE(write(plan, tpl, dir.path(), set));
  EXPECT_EQ(tools::run("sha256sum", {tpl.native()}).out, before.out);
  // The file holds exactly the text inject gives.
  const auto injected = inject(plan, tpl_text(band), dir.path(), dir.path());
  ASSERT_TRUE(injected);
  EXPECT_EQ(tools::run("gzip", {"-dc", set.native()}).out, *injected);

  EXPECT_TRUE(tools::run("gzip", {"-t", set.native()}).ok());
  EXPECT_TRUE(tools::run("xmllint", {"--noout", "-"}, tools::run("gzip", {"-dc", set.native()}).out).ok());
  // Each pair in the clip list repeats an item's position and length in seconds, not beats, so it
  // stays the same when the plan's tempo of 140 changes. Keep it in step with the items above.
  const auto check = tools::run(
      "python3", {(tools::source_dir() / "quor-core/session/ableton/als_check.py").native(), set.native(),
                  dir.path().native(), "--clips",
                  R"({"Drums/Snare.wav": [4, 2], "Drums/Hat.wav": [8, 2], "Keys/Pad.wav": [0.5, 2]})",
                  "--template", tpl.native()});
  EXPECT_TRUE(check.ok()) << check.out;
  EXPECT_EQ(check.out, "ok\n");

  // A template that can't be used writes nothing.
  TplSet old_set;
  old_set.minor = "11.3_11300";
  const auto old = dir.write("Old.als", tpl_gzip(tpl_text(old_set)));
  // The plan is the one that was just written without trouble, so the template's version is the
  // only reason for the refusal.
  const auto refused = write(plan, old, dir.path(), dir / "Other.als");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(std::filesystem::exists(dir / "Other.als"));
}

}  // namespace
}  // namespace quor_core::templates::als
