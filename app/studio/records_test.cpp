// The studio record commands through the real zelv-cmd: the name a profile is saved under and the
// refusal when that would replace another file, checking and applying a profile, the audit trail
// listed and exported.
#include "app/studio/records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/delivery/test_cmd.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/studio/audit.hpp"
#include "quor-core/studio/profile.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app::studio {
namespace {

namespace fs = std::filesystem;
using namespace quor_core;
using quor_app::delivery::testing::as_json;
using quor_app::delivery::testing::CmdRun;
using quor_app::delivery::testing::zelv_cmd;

// Runs the commands on a fresh temporary folder per test, whose "data" folder holds the audit log.
class StudioRecords : public ::testing::Test {
 protected:
  temp_dir::TempDir work;
  // Paths are compared as text with what the commands print, so links in the temporary folder's
  // own path are resolved first.
  fs::path dir = fs::canonical(work.path());
  CmdRun run(const std::string& name, const std::string& args) { return zelv_cmd(dir, name, args); }
  // Reads the log file directly rather than through audit_list, so a test of what is written
  // doesn't lean on the command that lists it. A missing log gives an empty list and a line that
  // doesn't parse is dropped, so callers should check the size first.
  std::vector<audit::AuditEntry> audit() {
    std::vector<audit::AuditEntry> out;
    std::ifstream in(dir / "data" / std::string(audit::kLogName));
    for (std::string line; std::getline(in, line);)
      if (auto e = json::read_text<audit::AuditEntry>(line)) out.push_back(*e);
    return out;
  }
};

TEST_F(StudioRecords, ProfileSaveNamesTheFileAndNeverReplacesAnUnconfirmedOne) {
  // Untidy on purpose: a format number of 7 and stray spaces in the name and prefix. The saved
  // file must hold 1, "House" and "NS".
  const std::string profile = R"({"zelvprofile":7,"name":"  House ","naming":{"namePrefix":"NS "}})";
  struct Case {
    std::string typed, written;
  } cases[] = {{"Studio", "Studio.zelvprofile"},
               {"Studio.zelvprofile", "Studio.zelvprofile"},
               {"Other.ZelvProfile", "Other.zelvprofile"},
               {"p.json", "p.zelvprofile"}};
  // The cases share one folder and run in order: the first writes "Studio.zelvprofile", and the
  // second, typing that very name, may replace it.
  for (const auto& c : cases) {
    auto r =
        run("profile_save", fmt::format(R"({{"path":{},"profile":{}}})", as_json(dir / c.typed), profile));
    ASSERT_EQ(r.status, 0) << c.typed << r.err;
    EXPECT_EQ(r.out, as_json(dir / c.written) + "\n");
  }
  auto saved = profile::load(dir / "Studio.zelvprofile");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->zelvprofile, 1u);
  EXPECT_EQ(saved->name, "House");
  EXPECT_EQ(saved->naming.name_prefix, "NS");

  // "Studio.json" was offered by the dialog, "Studio.zelvprofile" was not.
  const std::string before = quor_core::read_back::text(dir / "Studio.zelvprofile");
  auto refused =
      run("profile_save", fmt::format(R"({{"path":{},"profile":{}}})", as_json(dir / "Studio.json"),
                                      R"({"zelvprofile":1,"name":"Other"})"));
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(
      refused.err,
      "A file named \"Studio.zelvprofile\" is already there and saving would replace it. Choose that name in "
      "the save dialog if you mean to replace it, or choose another name.\n");
  // The refused profile is named "Other", so if it had been saved after all, the text would differ
  // here.
  EXPECT_EQ(quor_core::read_back::text(dir / "Studio.zelvprofile"), before);

  auto opened = run("profile_open", fmt::format(R"({{"path":{}}})", as_json(dir / "Studio.zelvprofile")));
  ASSERT_EQ(opened.status, 0) << opened.err;
  // The profile sent had no revision; the saved one reads back with revision 1.
  EXPECT_TRUE(opened.out.starts_with(R"({"zelvprofile":1,"name":"House","revision":1,)")) << opened.out;
}

TEST_F(StudioRecords, ProfileCheckAndApplied) {
  // A name of spaces is a problem to report, not a failure of the command: the status is 0 and the
  // sentence stands in the second list.
  auto checked = run("profile_check", R"({"profile":{"zelvprofile":1,"name":"   "}})");
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out,
            R"([["Naming: numbered tracks, a folder per group when tidying"],["The profile needs a name."]])"
            "\n");
  auto applied = run("profile_applied", R"({"name":" House ","revision":3})");
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, "null\n");
  const auto entries = audit();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, audit::Action::ProfileApplied);
  // The spaces round the name stay, unlike in a saved profile, which is tidied.
  EXPECT_EQ(entries[0].summary, "Studio profile \" House \" (revision 3) applied");
  EXPECT_EQ(entries[0].folder, (dir / "data").native());
}

TEST_F(StudioRecords, ALogThatCanBeNeitherWrittenNorReadIsSaidSo) {
  // Something that is no file stands where the log goes.
  const fs::path log = dir / "data" / std::string(audit::kLogName);
  // A folder under the log's name can be neither read nor written as a file, even by root, for
  // whom taking away permissions would change nothing.
  fs::create_directories(log);
  // The reason is made by the same function the commands use, so the test follows its wording.
  const std::string why = error::plain_io(error::IoError::from_errno(EISDIR));

  // Noting the profile is all this command does: the sentence is its answer.
  auto applied = run("profile_applied", R"({"name":"House","revision":3})");
  EXPECT_NE(applied.status, 0);
  EXPECT_EQ(applied.err,
            fmt::format("Zelv couldn't add this to its audit trail ({}): {}\n", log.native(), why));

  const std::string unreadable = fmt::format("Couldn't read the audit trail ({}): {}\n", log.native(), why);
  auto listed = run("audit_list", R"({"query":{}})");
  EXPECT_NE(listed.status, 0);
  EXPECT_EQ(listed.err, unreadable);
  auto csv = run("audit_export",
                 fmt::format(R"({{"query":{{}},"path":{},"offsetMins":0}})", as_json(dir / "t.csv")));
  EXPECT_EQ(csv.err, unreadable);
  // The failed export must not leave an empty file that looks like an empty trail.
  EXPECT_FALSE(fs::exists(dir / "t.csv"));
}

TEST_F(StudioRecords, AuditListAndExport) {
  QUOR_NEED_TOOLS("python3", "qpdf");
  // The counts below rest on these two entries: 2 listed, 2 exported.
  ASSERT_EQ(run("profile_applied", R"({"name":"A","revision":1})").status, 0);
  ASSERT_EQ(run("profile_applied", R"({"name":"B","revision":2})").status, 0);
  auto listed = run("audit_list", R"({"query":{"actions":["profileApplied"]}})");
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto entries = json::read_text<std::vector<audit::AuditEntry>>(listed.out);
  ASSERT_TRUE(entries) << listed.out;
  EXPECT_EQ(entries->size(), 2u);
  // A folder that can't be found is refused, not answered with an empty list.
  EXPECT_EQ(run("audit_list", R"({"query":{"folder":"/no/such/folder"}})").err,
            "That folder or file can't be found. It may have been moved or the drive disconnected.\n");

  auto csv = run("audit_export",
                 fmt::format(R"({{"query":{{}},"path":{},"offsetMins":60}})", as_json(dir / "t.csv")));
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "2\n");
  auto rows = tools::run("python3", {"-c", "import csv,sys; print(len(list(csv.reader(open(sys.argv[1])))))",
                                     (dir / "t.csv").native()});
  // One heading row and two entries. The answer above counts the entries alone.
  EXPECT_EQ(rows.out, "3\n");

  // Seconds 0 to 1 lie in 1970, long before the entries noted above, so nothing matches. A valid
  // PDF must still be written, here with a capital extension and a null branding.
  auto pdf =
      run("audit_export",
          fmt::format(R"({{"query":{{"fromUnix":0,"toUnix":1}},"path":{},"branding":null,"offsetMins":0}})",
                      as_json(dir / "t.PDF")));
  ASSERT_EQ(pdf.status, 0) << pdf.err;
  EXPECT_EQ(pdf.out, "0\n");
  EXPECT_TRUE(tools::run("qpdf", {"--check", (dir / "t.PDF").native()}).ok());

  // One wrong extension and none at all: both are refused, and no file is left behind.
  for (const char* name : {"t.txt", "noext"}) {
    auto wrong =
        run("audit_export", fmt::format(R"({{"query":{{}},"path":{},"offsetMins":0}})", as_json(dir / name)));
    EXPECT_EQ(wrong.err, "The audit trail is saved as CSV or PDF.\n");
    EXPECT_FALSE(fs::exists(dir / name));
  }
}

// A trail longer than the list keeps: the spreadsheet holds every entry, and the printed trail,
// which keeps the newest, says how many it covers.
TEST_F(StudioRecords, AnExportOfALongTrailNeverPassesForTheWholeOfIt) {
  QUOR_NEED_TOOLS("pdftotext");
  // No command has run yet to make the data folder, and the log is written by hand below because
  // noting 20005 entries one command at a time would be slow.
  fs::create_directories(dir / "data");
  {
    // The stream lives in its own block so that it is closed, and its last lines written out,
    // before zelv-cmd reads the log.
    std::ofstream log(dir / "data" / std::string(audit::kLogName), std::ios::binary);
    audit::AuditEntry e;
    e.action = audit::Action::Convert;
    e.folder = "/Music/Harbour";
    e.summary = "12 files converted";
    // Five entries more than the 20000 a PDF lists. Times rise by a second each, so the first five
    // written are the oldest and the ones left out.
    for (std::int64_t i = 0; i < 20'005; ++i) {
      e.at_unix = 1'700'000'000 + i;
      // No line end is added here, because to_line gives the entry with its own.
      log << audit::to_line(e);
    }
  }
  auto csv = run("audit_export",
                 fmt::format(R"({{"query":{{}},"path":{},"offsetMins":0}})", as_json(dir / "t.csv")));
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "20005\n");
  const std::string rows = read_back::text(dir / "t.csv");
  // 20005 entries and the heading, a line each.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 20'006);

  auto pdf = run("audit_export",
                 fmt::format(R"({{"query":{{}},"path":{},"offsetMins":0}})", as_json(dir / "t.pdf")));
  ASSERT_EQ(pdf.status, 0) << pdf.err;
  // The command answers what the PDF lists, 20005 less the 5 left out.
  EXPECT_EQ(pdf.out, "20000\n");
  // Only the first page is read, so the notice has to stand where a reader meets it first. The "-"
  // sends the text to standard output.
  const std::string text = tools::run("pdftotext", {"-l", "1", (dir / "t.pdf").native(), "-"}).out;
  EXPECT_NE(text.find("Only the newest 20000 of the 20005 entries this covers are listed here."),
            std::string::npos)
      << text.substr(0, 600);
}

}  // namespace
}  // namespace quor_app::studio
