/*
 * Checks how a DAWproject container is read as a template, how a build plan is spliced into its
 * project.xml, and how the finished container is written. Tests that need real containers have a
 * Python script make them in a temporary folder, while the others hand small project strings
 * straight to targets, has_tempo or inject. Placement is mostly checked by searching the output
 * for exact text, since inject promises to leave the rest of the project untouched. Where ids,
 * references or nesting matter, the output goes back through the XML reader instead. The last test
 * runs read, inject and the container writer in one go and examines the result with outside tools.
 */
#include "quor-core/session/dawproject/template.hpp"

#include <gtest/gtest.h>

#include <set>

#include "quor-core/base/files.hpp"
#include "quor-core/base/xml.hpp"
#include "quor-core/session/dawproject/writer.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::templates::dawproject {
namespace {

using lexicon::Group;

// Position, length and channel count are the same for every item, so tests differ only by name and
// group. The file path is made from the name, so two items with the same name would share one
// audio entry.
build::PlanItem dawproject_template_item(std::string name, Group group) {
  build::PlanItem item;
  item.name = name;
  item.group = group;
  item.file = "Audio/" + name + ".wav";
  item.channels = 2;
  item.position_secs = 12.25;
  item.length_secs = 3;
  return item;
}

// A constructor can't use ASSERT, so the script's outcome is kept in made. A test must assert it
// before reading a template, or a script failure would show up as a puzzling read error.
struct DawprojectTemplates {
  temp_dir::TempDir dir{"dawproject-templates"};
  bool made = false;
  DawprojectTemplates() {
    // The script gets the temporary folder as its one argument and leaves the containers there
    // under the names the tests open.
    const auto ran = tools::run(
        "python3", {(tools::source_dir() / "quor-core/session/dawproject/make_templates.py").native(),
                    dir.path().native()});
    made = ran.ok();
  }
};

TEST(DawprojectTemplateRead, RefusesHostileDamagedAndForeignFiles) {
  QUOR_NEED_TOOLS("python3");
  DawprojectTemplates t;
  ASSERT_TRUE(t.made);
  struct Case {
    std::string_view file, reason;
  };
  // The whole sentence is compared, so a reason reworded in read must be reworded here too. A name
  // that occurs twice shares its reason with the climbing and rooted ones, because read answers a
  // failed insert into its set of names with the same words.
  for (const auto& c :
       {Case{"not-a-zip.dawproject", "not a zip"}, Case{"no-project.dawproject", "no project.xml"},
        Case{"utf16.dawproject", "project.xml isn't text"},
        Case{"hostile-climb.dawproject", "an entry leads outside the file"},
        Case{"hostile-rooted.dawproject", "an entry leads outside the file"},
        Case{"hostile-backslash.dawproject", "an entry leads outside the file"},
        Case{"hostile-drive.dawproject", "an entry leads outside the file"},
        Case{"hostile-twice.dawproject", "an entry leads outside the file"},
        Case{"bomb.dawproject", "an entry unpacks to far more than it holds"}}) {
    const auto r = read(t.dir / c.file);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().display(), refusal(c.reason)) << c.file;
  }
  // This fails at open, before the zip library is involved, so the error keeps its Io kind and is
  // not a refusal about the file's content.
  EXPECT_EQ(read(t.dir / "missing.dawproject").error().kind(), error::ErrorKind::Io);

  const auto ok = read(t.dir / "folders.dawproject");
  ASSERT_TRUE(ok) << ok.error().display();
  ASSERT_EQ(ok->entries.size(), 2u);  // metadata.xml and the folder entry left out
  EXPECT_EQ(ok->entries[0].name, "plugins/state.bin");
  const auto found = targets(ok->project);
  ASSERT_TRUE(found);
  // The order is that of the document, as walk visits a track before the tracks inside it. The
  // flag tells a folder from a bus: Guitar Bus is offered for its submix role alone.
  EXPECT_EQ(*found, (std::vector<Target>{{"Drums", true}, {"Vox", true}, {"Guitar Bus", false}}));
  // An empty Project parses and fails at the lookup of Structure, while the unclosed one below
  // never gets past the XML reader.
  EXPECT_EQ(targets("<Project/>").error().display(), refusal("no Structure"));
  EXPECT_EQ(targets("<Project>").error().display(), refusal("project.xml doesn't parse"));
  // Paths are judged part by part and not resolved: one ".." is enough, so "a/../b.wav" would be
  // refused as well, although it ends up inside.
  for (const std::string path : {"../../../../etc/passwd", "/etc/passwd", "a/../../b.wav"})
    EXPECT_EQ(
        targets("<Project><Structure/><Arrangement><File path=\"" + path + "\"/></Arrangement></Project>")
            .error()
            .display(),
        refusal("a file it names leads outside it"))
        << path;
  // A file marked external is meant to lie outside the container, so its path is exempt from the
  // check.
  EXPECT_TRUE(targets("<Project><Structure/><File path=\"../Samples/k.wav\" external=\"true\"/></Project>"));
  // Project, Structure and 600 tracks nest 602 deep, over the limit of 512. No tag is closed
  // either, so the expected reason also shows that depth is reported ahead of the missing closing
  // tags.
  std::string deep = "<Project><Structure>";
  for (int i = 0; i < 600; ++i) deep += "<Track>";
  EXPECT_EQ(targets(deep).error().display(), refusal("project.xml nests elements more than 512 deep"));
  // Many flat siblings run into the reader's limit on elements, not on depth. unparsed_reason
  // gives that the same words as the size caps in read.
  std::string flood = "<Project><Structure>";
  for (int i = 0; i < 50'000; ++i) flood += "<T/>";
  EXPECT_EQ(targets(flood + "</Structure></Project>").error().display(), refusal("too large"));
}

TEST(DawprojectTemplateInject, FoldersBusesNewFoldersLanesAndTempo) {
  QUOR_NEED_TOOLS("python3");
  DawprojectTemplates t;
  ASSERT_TRUE(t.made);
  const auto tpl = read(t.dir / "folders.dawproject");
  ASSERT_TRUE(tpl);
  build::BuildPlan plan;
  plan.sample_rate = 48000;
  plan.tempo = 98.12345f;
  // Track ids follow the position in this list and not the group: Snare is t1, Lead t2, Gtr t3,
  // Piano t4, Organ t5 and Sub t6. Reordering the items changes the ids expected below.
  plan.items = {
      dawproject_template_item("Snare", Group::Drums), dawproject_template_item("Lead", Group::Vocals),
      dawproject_template_item("Gtr", Group::Guitars), dawproject_template_item("Piano", Group::Keys),
      dawproject_template_item("Organ", Group::Keys),  dawproject_template_item("Sub", Group::Bass)};
  const auto out = inject(plan, tpl->project);
  ASSERT_TRUE(out) << out.error().display();
  const std::string& x = *out;
  // Into the folder with a closing tag, just before it, sending to the folder's channel.
  EXPECT_NE(x.find("<Track id=\"k\" contentType=\"audio\" name=\"Kick\"><Channel id=\"kc\"/></Track>\n"
                   "          <Track id=\"zelv_t1\" contentType=\"audio\" loaded=\"true\" name=\"Snare\" "
                   "color=\"#FF5A5F\">\n"
                   "        <Channel id=\"zelv_c1\" audioChannels=\"2\" destination=\"fc\" role=\"regular\""),
            std::string::npos)
      << x;
  // The self-closing folder is opened around its part.
  EXPECT_NE(x.find("<Track id=\"f2\" contentType=\"tracks\" name=\"Vox\">\n\n      <Track id=\"zelv_t2\""),
            std::string::npos);
  // A bus that is not a folder: the part follows it and sends to it.
  EXPECT_NE(
      x.find("name=\"Guitar Bus\"><Channel id=\"bc\" role=\"submix\"/></Track>\n      <Track id=\"zelv_t3\""),
      std::string::npos);
  EXPECT_NE(x.find("<Channel id=\"zelv_c3\" audioChannels=\"2\" destination=\"bc\""), std::string::npos);
  // Unmatched: two keys make a new folder, the lone bass stands in Structure; both go to the master.
  EXPECT_NE(x.find("    <Track id=\"zelv_f1\" contentType=\"tracks\" loaded=\"true\" name=\"Keys\" "
                   "color=\"#7BD389\">\n"
                   "      <Channel id=\"zelv_bus1\" audioChannels=\"2\" destination=\"mc\" role=\"submix\""),
            std::string::npos);
  EXPECT_NE(x.find("    <Track id=\"zelv_t6\" contentType=\"audio\" loaded=\"true\" name=\"Sub\""),
            std::string::npos);
  // find returns the first hit, which is the track itself; the lane that refers to it comes later,
  // in the arrangement.
  EXPECT_LT(x.find("zelv_t6"), x.find("</Structure>"));
  // Lanes for every part, the self-closing Lanes opened; the tempo set; template ids untouched.
  EXPECT_NE(
      x.find("<Lanes id=\"ln\">\n\n      <Lanes id=\"zelv_l1\" track=\"zelv_t1\" timeUnit=\"seconds\">"),
      std::string::npos);
  EXPECT_NE(x.find("<Clip time=\"12.250000\" duration=\"3.000000\""), std::string::npos);
  // Only the text between the quotes of value is replaced, so id and unit survive. The plan's
  // 98.12345 is written with three decimals.
  EXPECT_NE(x.find("<Tempo id=\"tp\" unit=\"bpm\" value=\"98.123\"/>"), std::string::npos);
  // Text searches can't see a broken nesting, so the spliced project is parsed as a whole.
  EXPECT_TRUE(xml::parse(x));
}

// The plan's note says the tempo is set only when the transport holds the value inject sets.
TEST(DawprojectTemplateInject, HasTempoOnlyWhereInjectSetsIt) {
  const std::string head = "<Project version=\"1.0\">\n";
  const std::string structure = "  <Structure/>\n</Project>\n";
  // The cases drop one requirement at a time: the value, the Tempo, the Transport, then the
  // Structure. The fifth holds a tempo value and is still false, because has_tempo goes through
  // parse_project, which refuses a project without a Structure just as inject does.
  const std::pair<std::string, bool> cases[] = {
      {head + "  <Transport>\n    <Tempo id=\"t\" value=\"120\"/>\n  </Transport>\n" + structure, true},
      {head + "  <Transport>\n    <Tempo id=\"t\"/>\n  </Transport>\n" + structure, false},
      {head + "  <Transport/>\n" + structure, false},
      {head + structure, false},
      {head + "  <Transport>\n    <Tempo value=\"120\"/>\n  </Transport>\n</Project>\n", false},
      {"<Project", false},
  };
  for (const auto& [project, expected] : cases) EXPECT_EQ(has_tempo(project), expected) << project;
}

TEST(DawprojectTemplateInject, ASelfClosingStructureHoldsTheNewTracks) {
  build::BuildPlan plan;
  plan.items = {dawproject_template_item("Kick", Group::Drums)};
  const auto out = inject(plan, "<Project>\n  <Structure/>\n</Project>\n");
  ASSERT_TRUE(out);
  const auto root = xml::parse(*out);
  ASSERT_TRUE(root) << *out;
  // Tracks placed beside Structure would raise this count. The replaced Structure also ends at the
  // very offset where the Arrangement is inserted, so the two edits must be applied in that order.
  ASSERT_EQ(root->children.size(), 2u) << *out;
  EXPECT_EQ(root->children[0].name, "Structure");
  ASSERT_EQ(root->children[0].children.size(), 1u);
  EXPECT_EQ(root->children[0].children[0].name, "Track");
  EXPECT_EQ(root->children[1].name, "Arrangement");  // made right after Structure
}

TEST(DawprojectTemplateInject, ASessionBuiltBeforeServesAsATemplateWithoutRepeatingAnId) {
  build::BuildPlan plan;
  plan.items = {dawproject_template_item("Kick", Group::Drums),
                dawproject_template_item("Snare", Group::Drums),
                dawproject_template_item("Bass", Group::Bass)};
  const auto first = inject(plan, "<Project>\n  <Structure/>\n</Project>\n");
  ASSERT_TRUE(first);
  std::string project = *first;
  // Each round finds the earlier prefixes taken and moves on to the next number: "zelv_" is in the
  // first project, so the rounds use "zelv2_", "zelv3_" and "zelv4_".
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto out = inject(plan, project);
    ASSERT_TRUE(out) << out.error().display();
    const auto root = xml::parse(*out);
    ASSERT_TRUE(root) << *out;
    std::set<std::string_view> ids;
    std::size_t tracks = 0;
    for (const xml::Element* e : root->descendants()) {
      if (const auto* id = e->attribute("id")) {
        EXPECT_TRUE(ids.insert(*id).second) << *id;
      }
      tracks += e->name == "Track" ? 1 : 0;
    }
    // The first project has four tracks: the drum folder, Kick, Snare and Bass. Each round adds
    // three and no folder, giving 7, 10 and 13. The lone Bass is neither a folder nor a submix, so
    // it is no target and a new one is put in each time.
    EXPECT_EQ(tracks, 4u + 3u * (round + 1));  // then the drums join the folder made the first time
    project = std::move(*out);
  }
  EXPECT_NE(project.find("<Track id=\"zelv3_t1\""), std::string::npos);
}

// Every id once, and every send, route and lane naming an id the project has.
void expect_references_resolve(std::string_view project) {
  const auto root = xml::parse(project);
  // A failed ASSERT leaves only this helper, so the calling test goes on and has to check the
  // parse for itself.
  ASSERT_TRUE(root) << project;
  std::set<std::string_view> ids;
  for (const xml::Element* e : root->descendants()) {
    if (const auto* id = e->attribute("id")) {
      EXPECT_TRUE(ids.insert(*id).second) << *id;
    }
  }
  // References are checked in a second pass because one may point forward, as a track's channel
  // does when the master stands further down.
  for (const xml::Element* e : root->descendants()) {
    for (const std::string_view key : {"destination", "track"}) {
      if (const auto* to = e->attribute(key)) {
        EXPECT_TRUE(ids.contains(*to)) << e->name << " " << *to;
      }
    }
  }
}

TEST(DawprojectTemplateInject, AnImportedMixsSendsAndDevicesFitTheTemplate) {
  // The Vocal sends to the mix's reverb return and to a delay no track feeds in the first
  // session, and carries a plug-in; two files play it.
  build::BuildPlan plan;
  plan.items = {dawproject_template_item("Vocal", Group::Vocals),
                dawproject_template_item("Vocal 2", Group::Vocals),
                dawproject_template_item("Bass", Group::Bass)};
  mix::TrackMix vocal;
  vocal.channel.sends = {{"fx", -3.0f, false, true}, {"delay", -6.0f, true, true}};
  // Both Vocal files carry this device with the ids d1 and d1e. inject puts the channel's id in
  // front, such as "zelv_c1_d_" and "zelv_c2_d_" in a template without ids, so the copies don't
  // clash.
  vocal.channel.devices = {{"Vst3Plugin", "Comp", std::nullopt, true, std::nullopt, std::nullopt,
                            "<Vst3Plugin id=\"d1\" deviceName=\"Comp\"><Enabled id=\"d1e\" value=\"true\"/>"
                            "</Vst3Plugin>"}};
  plan.items[0].mix = vocal;
  plan.items[1].mix = vocal;  // a second file of the same mixed track
  build::FolderMix folder;
  folder.mix.buses = {{"fx", "Reverb", std::nullopt, "effect", {}}};
  plan.mix = folder;
  build::BuildPlan first = plan;
  // The delay is the last send of both Vocal items, and Bass has no mix to trim. Only the copy
  // loses it: the plan given to inject still asks for a delay return that the built session lacks.
  for (const std::size_t i : {0, 1}) first.items[i].mix->channel.sends.pop_back();
  const std::string built = session::dawproject_xml(first);

  struct Case {
    std::string_view name;
    std::string project;
    std::vector<std::string_view> sends;  // where the new Vocal tracks send
  };
  // The built session has the channel "s_fx", so each Vocal track keeps that send and loses the
  // delay. The bare template has no channels, so both sends go.
  for (const auto& c : {Case{"built before from the same mix", built, {"s_fx", "s_fx"}},
                        Case{"a template without returns", "<Project><Structure/></Project>", {}}}) {
    SCOPED_TRACE(c.name);
    const auto out = inject(plan, c.project);
    ASSERT_TRUE(out) << out.error().display();
    expect_references_resolve(*out);
    const auto root = xml::parse(*out);
    ASSERT_TRUE(root);
    std::vector<std::string_view> sends;
    std::size_t devices = 0;
    for (const xml::Element* e : root->descendants()) {
      const auto* id = e->attribute("id");
      // Only elements made by the injection count here; the built session has sends and devices of
      // its own, which would spoil both totals.
      if (id == nullptr || !id->starts_with("zelv")) continue;
      if (e->name == "Send") sends.push_back(*e->attribute("destination"));
      devices += e->name == "Vst3Plugin" ? 1 : 0;
    }
    EXPECT_EQ(sends, c.sends);
    // One device for each Vocal file in both cases, as devices stay even where the sends are
    // dropped.
    EXPECT_EQ(devices, 2u);
  }
}

TEST(DawprojectTemplateInject, EntityDeclarationsAreRefusedAndEscapedIdsStayEscaped) {
  // The first document nests entities that multiply when expanded, the second names a local file
  // as an entity. Both are turned down for having the declaration at all, even though the first
  // has a valid Structure.
  for (const std::string doc :
       {"<!DOCTYPE p [<!ENTITY a \"aa\"><!ENTITY b \"&a;&a;&a;\">]><Project><Structure/></Project>",
        "<!DOCTYPE p [<!ENTITY x SYSTEM "
        "\"file:///etc/passwd\">]><Project><Structure>&x;</Structure></Project>"}) {
    const auto refused = targets(doc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), refusal("project.xml holds a document type declaration"));
  }

  build::BuildPlan plan;
  plan.items = {dawproject_template_item("Kick", Group::Drums),
                dawproject_template_item("Bass", Group::Bass)};
  // Ids a DAW may write with references in them: they must come back out as they went in.
  for (const std::string id : {"a&quot;b", "a&amp;b", "a&lt;b&gt;", "a'b"}) {
    SCOPED_TRACE(id);
    const std::string project =
        "<Project><Structure><Track contentType=\"tracks\" name=\"Drums\"><Channel id=\"" + id +
        "\"/></Track><Track name=\"Master\"><Channel role=\"master\" id=\"m" + id +
        "\"/></Track></Structure></Project>";
    const auto out = inject(plan, project);
    ASSERT_TRUE(out) << out.error().display();
    const auto root = xml::parse(*out);
    ASSERT_TRUE(root) << *out;
    std::vector<std::string> destinations;
    for (const xml::Element* e : root->descendants())
      for (const auto& [k, v] : e->attributes)
        if (k == "destination") destinations.emplace_back(v);
    // The reader hands attributes back unescaped, so inject must escape an id once more when it
    // writes a destination. For "a&quot;b" the value in memory holds a bare quote, which would end
    // the attribute early if written as it is.
    const std::string raw = xml::unescape(id);
    // Kick joins the Drums folder and sends to its channel; Bass matches nothing and goes to the
    // master at the end of Structure. The template's own channels have no destination, so these
    // two are the whole list.
    EXPECT_EQ(destinations, (std::vector<std::string>{raw, "m" + raw}));
  }
}

TEST(DawprojectTemplateWrite, KeepsOtherEntriesDropsClashingAudioAndReadsBack) {
  QUOR_NEED_TOOLS("python3", "unzip", "xmllint");
  DawprojectTemplates t;
  ASSERT_TRUE(t.made);
  temp_dir::TempDir session("dawproject-template-out");
  build::BuildPlan plan;
  plan.sample_rate = 48000;
  plan.items = {dawproject_template_item("Kick", Group::Drums)};
  // The plan names its audio by the relative path "Audio/Kick.wav", so the take is laid out under
  // the folder that will hold the new container. Its text is 13 bytes long, the size the listing
  // must show.
  const auto audio = session.write("Audio/Kick.wav", "RIFF new take");
  const auto out = session / "Song.dawproject";
  ASSERT_TRUE(write(plan, t.dir / "folders.dawproject", out));
  const auto listed = tools::run(
      "python3", {(tools::source_dir() / "quor-core/session/dawproject/dawproject_read.py").native(),
                  out.native(), "Audio/Kick.wav", audio.native()});
  EXPECT_TRUE(listed.ok()) << listed.out;
  EXPECT_TRUE(listed.out.starts_with("project.xml|deflated|"));
  // The three entries must follow each other directly, so a leftover entry of the template between
  // them would break the match.
  EXPECT_NE(listed.out.find("plugins/state.bin|deflated|7\nAudio/Kick.wav|stored|13\nmetadata.xml|deflated|"),
            std::string::npos)
      << listed.out;
  EXPECT_TRUE(tools::run("unzip", {"-tq", out.native()}).ok());
  const auto xml_out = session / "project.xml";
  ASSERT_TRUE(tools::run("unzip", {"-q", out.native(), "project.xml", "-d", session.path().native()}).ok());
  // A second, independent parser judges the XML, so a mistake shared by inject and the project's
  // own reader can't hide.
  const auto lint = tools::run("xmllint", {"--noout", xml_out.native()});
  EXPECT_TRUE(lint.ok()) << lint.out;
}

}  // namespace
}  // namespace quor_core::templates::dawproject
