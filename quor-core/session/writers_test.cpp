/*
 * Writes the same one-item plan without a template, with one, and with a template path that does
 * not exist, and tells the outcomes apart by the text of the files and the kind of error.
 */
#include "quor-core/session/writers.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::session {
namespace {

using lexicon::Group;

// A bus that receives from the track at index 1, followed by a folder that "Vox" opens and "x"
// closes.
constexpr std::string_view kBusTemplate =
    "<REAPER_PROJECT 0.1\n  <TRACK\n    NAME \"Drum Bus\"\n    AUXRECV 1 0 1\n  >\n"
    "  <TRACK\n    NAME Vox\n    ISBUS 1 1\n  >\n  <TRACK\n    NAME x\n    ISBUS 2 -1\n  >\n>\n";

TEST(WriteSessionFile, TheTemplateIsUsedOnlyWhenThePlanCarriesOne) {
  temp_dir::TempDir dir("session-file");
  build::BuildPlan plan;
  plan.items.resize(1);
  plan.items[0].name = "Kick";
  plan.items[0].group = Group::Drums;
  ASSERT_TRUE(write_session_rpp(plan, dir.path(), dir / "plain.RPP"));
  plan.template_info = build::PlanTemplate{dir.write("T.rpp", kBusTemplate), "T", {}};
  ASSERT_TRUE(write_session_rpp(plan, dir.path(), dir / "templated.RPP"));
  const auto read_text = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(read_text(dir / "plain.RPP").starts_with("<REAPER_PROJECT 0.1 \"6.0/Zelv\" 0\n"));
  const std::string templated = read_text(dir / "templated.RPP");
  // If Kick were missing, find would give npos, the largest value, and the comparison would fail
  // too.
  EXPECT_LT(templated.find("NAME \"Kick\""), templated.find("NAME \"Drum Bus\""));  // placed before its bus
  // Kick now stands first, so the bus receives from index 0.
  EXPECT_NE(templated.find("AUXRECV 0 0 1 0 0 0 0 0 0 -1:U 0 -1 ''"),
            std::string::npos);  // Kick feeds the bus
  // The plan still carries a template, so a missing file has to end in an error and not in a plain
  // session.
  plan.template_info->path = dir / "gone.rpp";
  EXPECT_EQ(write_session_rpp(plan, dir.path(), dir / "third.RPP").error().kind(), error::ErrorKind::Io);
}

}  // namespace
}  // namespace quor_core::session
