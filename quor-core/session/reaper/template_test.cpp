/*
 * Checks how a REAPER template is parsed, changed and written back, mostly by comparing exact
 * text. The tests start with single tracks, go on to whole projects that must be refused, then
 * inject plans into small templates and search the output for the lines that had to change or
 * stay. Two small builders supply plan items and tracks. Where structure matters more than
 * spelling, the injected text is parsed again and its tracks and tail are compared. Only the tests
 * of reading and writing touch the disk, each in its own temporary directory.
 */
#include "quor-core/session/reaper/template.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::templates::rpp {
namespace {

using lexicon::Group;

build::PlanItem rpp_template_item(std::string name, Group group) {
  build::PlanItem item;
  item.name = name;
  item.group = group;
  item.file = "Audio/" + name + ".wav";
  item.channels = 2;
  item.length_secs = 1;
  return item;
}

Track rpp_template_track(std::vector<std::string> lines) { return Track{std::move(lines), 0}; }

// Lines inside a nested block must not count as the track's own, so the effect chain here carries
// a NAME and an ISBUS that would give wrong answers if depth were ignored.
TEST(RppTrack, NameFolderChangeAndFieldsReadOnlyTheTracksOwnLines) {
  const Track lead = rpp_template_track(
      {"<TRACK", "  NAME 'Lead Vox'", "  <FXCHAIN", "    NAME inner", "    ISBUS 1 1", "  >", ">"});
  EXPECT_EQ(lead.name(), "Lead Vox");
  EXPECT_EQ(lead.folder_change(), 0);  // the nested ISBUS isn't the track's
  struct Case {
    std::string_view line;
    std::string name;
    std::int32_t change;
  };
  // A lone opening quote stays in the name because only a matching pair is removed. A folder
  // change that is missing, has no digits or doesn't fit in 32 bits reads as 0, which leaves the
  // folder depth alone.
  for (const auto& c :
       {Case{"NAME \"Drums", "\"Drums", 0}, Case{"NAME \"\"", "", 0}, Case{"ISBUS 1 1", "", 1},
        Case{"ISBUS 2 -1", "", -1}, Case{"ISBUS 0 0", "", 0}, Case{"ISBUS 1", "", 0},
        Case{"ISBUS 1 +", "", 0}, Case{"ISBUS 1 99999999999", "", 0}}) {
    const Track t = rpp_template_track({"<TRACK", std::string("  ") + std::string(c.line), ">"});
    EXPECT_EQ(t.name(), c.name) << c.line;
    EXPECT_EQ(t.folder_change(), c.change) << c.line;
  }

  Track t =
      rpp_template_track({"<TRACK", "\tNAME x", "\tMAINSEND 1 0", "\t<ITEM", "\t  MAINSEND 7", "\t>", ">"});
  // Only the MAINSEND at index 2 is replaced; the one at index 4 belongs to the item and must keep
  // its value.
  t.set_field("MAINSEND", "0 0");
  EXPECT_EQ(t.lines[2], "\tMAINSEND 0 0");
  EXPECT_EQ(t.lines[4], "\t  MAINSEND 7");
  // The track has no ISBUS yet, so the line goes in at index 2, after NAME, and pushes MAINSEND
  // down to index 3.
  t.set_field("ISBUS", "1 1");
  EXPECT_EQ(t.lines[2], "\tISBUS 1 1");  // right after NAME
  // With no second line to copy the indent from, four spaces are used.
  Track single = rpp_template_track({"<TRACK"});
  single.set_field("MAINSEND", "0 0");
  EXPECT_EQ(single.lines, (std::vector<std::string>{"<TRACK", "    MAINSEND 0 0"}));
}

TEST(RppTemplateParse, RefusesWhatIsntABalancedProjectWithItsReason) {
  const auto because = [](std::string_view reason) {
    return fmt::format(fmt::runtime(kNotAProjectBecause), reason);
  };
  // Both kinds of line are longer than kBytesPerLine (27 and 14 bytes with the newline), so the
  // 200,001 lines stay inside the line allowance and the depth limit is what refuses the text.
  std::string nested = "<REAPER_PROJECT\n";
  for (int i = 0; i < 100'000; ++i) nested += "  <ITEM_WITH_A_LONGER_NAME\n";
  for (int i = 0; i < 100'000; ++i) nested += "  >          \n";
  std::string tracks = "<REAPER_PROJECT\n";
  // The <= makes 10,001 tracks, one past the cap. Each takes 38 bytes for three lines, more than 8
  // a line, so the track cap is reached and not the line allowance.
  for (std::size_t i = 0; i <= kMaxTracks; ++i) tracks += "  <TRACK\n    NAME \"a longer name\"\n  >\n";
  tracks += ">\n";
  // The NUL case passes its length because a plain C string would stop at the NUL. The case of a
  // million blank lines has about 1,000,000 bytes, which allows roughly 125,000 lines plus 4,096,
  // so it is refused for its line count although the file is small.
  struct Case {
    std::string text;
    std::string refusal;
  } cases[] = {
      {"", std::string(kNotAProject)},
      {"hello\n", std::string(kNotAProject)},
      {"<TRACK\n>\n", std::string(kNotAProject)},
      {"<REAPER_PROJECT 0.1\n  <TRACK\n  >\n", because("a block is never closed")},
      {"<REAPER_PROJECT\n  <x\n>\n", because("a block is never closed")},
      {"<REAPER_PROJECT\n>\n>\n", because("a block closes that was never opened")},
      {"<REAPER_PROJECT\n>\n?\n", because("text follows its closing >")},
      {"<REAPER_PROJECT\n  <TRACK\n  >\n>\n\n  <TRACK\n  >\n", because("text follows its closing >")},
      {std::string("<REAPER_PROJECT\n  NAME a\0b\n>\n", 25), because("it holds NUL bytes")},
      {nested, because("its blocks are nested more than 512 deep")},
      {tracks, std::string(kTooLarge)},
      {"<REAPER_PROJECT\n" + std::string(1'000'000, '\n') + ">\n", std::string(kTooLarge)},
  };
  for (const auto& c : cases) {
    const auto p = parse(c.text);
    ASSERT_FALSE(p) << c.text.substr(0, 40);
    EXPECT_EQ(p.error().display(), c.refusal) << c.text.substr(0, 40);
  }
  EXPECT_TRUE(parse("   <REAPER_PROJECT 0.1\n>\n"));  // an indented first line still reads
}

// Without a track to divide head from tail, the closing line has to be found by other means.
// Parsing the result again shows the new track before the closing ">" and the blank line after it
// kept.
TEST(RppTemplateInject, ANewTrackGoesInsideAProjectThatHadNone) {
  auto project = parse("<REAPER_PROJECT 0.1\n  TEMPO 100 4 4\n>\n\n");
  ASSERT_TRUE(project);
  build::BuildPlan plan;
  build::PlanItem item;
  item.name = "Kick";
  item.file = "Audio/Kick.wav";
  plan.items.push_back(item);
  auto again = parse(inject(plan, *project));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->tracks.size(), 1u);
  EXPECT_EQ(again->tracks.front().name(), "Kick");
  EXPECT_EQ(again->tail, (std::vector<std::string>{">", ""}));
}

// Track indexes matter here, since the first number of AUXRECV is the index of the sending track:
// Drums 0, Kit 1, Vox 2, Drum Verb 3, Vocal Bus 4. Kit closes the Drums folder, and the "x" is a
// source that can't be read as a number.
constexpr std::string_view kRppTemplate =
    "<REAPER_PROJECT 0.1 \"7.0\" 1\n"
    "  TEMPO 120 4 4\n"
    "  SAMPLERATE 48000 0 0\n"
    "  <TRACK\n    NAME \"Drums\"\n    ISBUS 1 1\n  >\n"
    "  <TRACK\n    NAME Kit\n    ISBUS 2 -1\n    <ITEM\n      NAME x\n    >\n  >\n"
    "  <EXTENSIONS\n  >\n"
    "  <TRACK\n    NAME \"Vox\"\n    ISBUS 0 0\n  >\n"
    "  <TRACK\n    NAME \"Drum Verb\"\n    AUXRECV 0 0 1 0 0 0 0 0 0 -1:U 0 -1 ''\n    AUXRECV 2 0 1\n  >\n"
    "  <TRACK\n    NAME \"Vocal Bus\"\n    AUXRECV x 0 1\n    <FX\n    >\n  >\n"
    ">\n";

TEST(RppTemplateInject, PartsJoinFoldersFeedBusesAndSendsAreRenumbered) {
  auto project = parse(kRppTemplate);
  ASSERT_TRUE(project);
  EXPECT_EQ(targets(*project),
            (std::vector<Target>{{"Drums", true}, {"Drum Verb", false}, {"Vocal Bus", false}}));
  build::BuildPlan plan;
  plan.sample_rate = 44100;
  plan.tempo = 98.76543f;
  plan.items = {rpp_template_item("Kick", Group::Drums), rpp_template_item("Lead", Group::Vocals),
                rpp_template_item("Piano", Group::Keys), rpp_template_item("Organ", Group::Keys),
                rpp_template_item("Gtr", Group::Guitars)};
  plan.style.names[Group::Keys] = " Ivories ";
  const std::string out = inject(plan, *project);
  // Output order: Drums, Kit, Kick (closes the folder), Vox, Drum Verb, Lead (before its bus),
  // Vocal Bus, Ivories folder with Piano and Organ, Gtr alone; the block between tracks moves to
  // the tail.
  std::vector<std::string> names;
  std::size_t at = 0;
  // The pattern is 10 characters long and has exactly four spaces, so item names, indented by six,
  // are not collected. Continuing from the newline that ends a name lets that newline begin the
  // next match.
  while ((at = out.find("\n    NAME ", at)) != std::string::npos) {
    const std::size_t end = out.find('\n', at + 1);
    names.push_back(out.substr(at + 10, end - at - 10));
    at = end;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"\"Drums\"", "Kit", "\"Kick\"", "\"Vox\"", "\"Drum Verb\"", "\"Lead\"",
                                      "\"Vocal Bus\"", "\"Ivories\"", "\"Piano\"", "\"Organ\"", "\"Gtr\""}));
  // Kick becomes the last member of Drums, so the closing -1 has to move from Kit to Kick; left on
  // Kit, it would put Kick outside the folder.
  EXPECT_NE(out.find("    NAME Kit\n    ISBUS 0 0\n"), std::string::npos);
  EXPECT_NE(out.find("NAME \"Kick\"\n    PEAKCOL 33512031\n    ISBUS 2 -1\n"), std::string::npos);
  // Kick takes index 2 and moves Vox from 2 to 3, so the send from Vox follows it, while the send
  // from Drums stays at 0.
  EXPECT_NE(out.find("    AUXRECV 0 0 1 0 0 0 0 0 0 -1:U 0 -1 ''\n    AUXRECV 3 0 1\n"), std::string::npos)
      << out;
  // Lead ends up at index 5, which its new receive line names. That line goes after the receives
  // already there and before the nested block, and the unreadable source is left as it was.
  EXPECT_NE(out.find("NAME \"Vocal Bus\"\n    ISBUS 0 0\n    AUXRECV x 0 1\n    AUXRECV 5 0 1 0 0 0 0 0 0 "
                     "-1:U 0 -1 ''\n    <FX"),
            std::string::npos);
  EXPECT_NE(out.find("NAME \"Lead\"\n    MAINSEND 0 0\n    PEAKCOL 26962943\n"), std::string::npos) << out;
  EXPECT_NE(out.find("NAME \"Organ\"\n    PEAKCOL 24892297\n    ISBUS 2 -1\n"), std::string::npos);
  // Only the first number of TEMPO and SAMPLERATE changes, the tempo being cut to three decimals
  // (98.76543 gives 98.765); the rest of each line stays the template's.
  EXPECT_TRUE(out.starts_with("<REAPER_PROJECT 0.1 \"7.0\" 1\n  TEMPO 98.765 4 4\n  SAMPLERATE 44100 0 0\n"));
  EXPECT_TRUE(out.ends_with("  >\n  <EXTENSIONS\n  >\n>\n")) << out;

  temp_dir::TempDir dir("rpp-template");
  const auto written = dir / "Out.RPP";
  ASSERT_TRUE(write(plan, dir.write("T.rpp", kRppTemplate), written));
  QUOR_NEED_TOOLS("python3");
  const auto check = tools::run(
      "python3",
      {(tools::source_dir() / "quor-core/session/reaper/rpp_check.py").native(), written.native()});
  EXPECT_TRUE(check.ok()) << check.out;
}

TEST(RppTemplateInject, EmptyTemplatesLineEndingsAndTheLastFolder) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string expected;
  };
  build::BuildPlan plan;
  plan.sample_rate = 48000;
  // The first text mixes line endings and comes out wholly in CRLF. In the second the plan has no
  // tempo, so 120 stays, and no SAMPLERATE line is added where the template had none.
  const Case cases[] = {
      {"no tracks, CRLF", "<REAPER_PROJECT 0.1\r\n  SAMPLERATE 44100\n>\r\n",
       "<REAPER_PROJECT 0.1\r\n  SAMPLERATE 48000\r\n>\r\n"},
      {"LF kept", "<REAPER_PROJECT 0.1\n  TEMPO 120 4 4\n>\n", "<REAPER_PROJECT 0.1\n  TEMPO 120 4 4\n>\n"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.text);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(inject(plan, *p), c.expected) << c.name;
  }
  plan.items = {rpp_template_item("Kick", Group::Drums), rpp_template_item("Snare", Group::Drums)};
  // The template's only folder is never closed, so Snare, the last track placed in it, has to
  // carry the -1.
  auto last = parse("<REAPER_PROJECT 0.1\n  <TRACK\n    NAME Drums\n    ISBUS 1 1\n  >\n>\n");
  ASSERT_TRUE(last);
  const std::string out = inject(plan, *last);
  EXPECT_NE(out.find("NAME Drums\n    ISBUS 1 1\n"), std::string::npos);
  EXPECT_NE(out.find("NAME \"Kick\"\n    PEAKCOL 33512031\n    ISBUS 0 0\n"), std::string::npos);
  EXPECT_NE(out.find("NAME \"Snare\"\n    PEAKCOL 33512031\n    ISBUS 2 -1\n"), std::string::npos);

  // A project with no tracks gains a folder of its own at the end, before the closing line.
  auto empty = parse("<REAPER_PROJECT 0.1\n>\n");
  ASSERT_TRUE(empty);
  const std::string made = inject(plan, *empty);
  EXPECT_TRUE(made.starts_with(
      "<REAPER_PROJECT 0.1\n  <TRACK\n    NAME \"Drums\"\n    PEAKCOL 33512031\n    ISBUS 1 1\n"));
  EXPECT_TRUE(made.ends_with("  >\n>\n"));
}

TEST(RppTemplateRead, CapsAndRefusals) {
  temp_dir::TempDir dir("rpp-read");
  EXPECT_EQ(read(dir / "missing.rpp").error().kind(), error::ErrorKind::Io);
  // The byte e9 followed by a newline is é in Latin-1 but an incomplete sequence in UTF-8.
  EXPECT_EQ(read(dir.write("latin1.rpp", "<REAPER_PROJECT\n  NAME caf\xe9\n>\n")).error().display(),
            fmt::format(fmt::runtime(kNotAProjectBecause), "its text isn't UTF-8"));
  // The template itself is valid, so the refusal comes from the output path, which already exists.
  auto written = dir.write("existing.rpp", "x");
  build::BuildPlan plan;
  EXPECT_FALSE(write(plan, dir.write("t.rpp", "<REAPER_PROJECT\n>\n"), written));
}

}  // namespace
}  // namespace quor_core::templates::rpp
