// The specification commands and the loudness copies through the real zelv-cmd: the file a save
// lands in, the refusal when that would replace a file nobody confirmed, opening, checking against
// a given specification or receipt, and the audit entries each leaves.
#include "app/delivery/specs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/delivery/test_cmd.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/spec/spec_file.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/studio/audit.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_app::delivery {
namespace {

namespace fs = std::filesystem;
using namespace quor_core;
using quor_app::delivery::testing::CmdRun;
using quor_app::delivery::testing::zelv_cmd;
using quor_core::delivery::DeliveryReport;
using quor_core::delivery::spec::DeliverySpec;

using quor_app::delivery::testing::as_json;

// Adds nothing to its base; GoogleTest takes the suite's name from the class.
class DeliverySpecCommands : public quor_app::delivery::testing::CommandFolder {};

using quor_app::delivery::testing::kMasters;

TEST(SpecDates, TheUsersOffsetDecidesTheDay) {
  // 2026-03-01 20:00 UTC.
  constexpr std::int64_t at = 1772395200;
  struct Case {
    std::int32_t offset;
    std::string_view day;
  };
  // 20:00 is 240 minutes short of midnight, so 239 gives 23:59 on the same day and 240 gives 00:00
  // on the next. An offset of -1260 goes back 21 hours, to 23:00 on the last day of February.
  for (const Case& c : {Case{0, "2026-03-01"}, Case{600, "2026-03-02"}, Case{239, "2026-03-01"},
                        Case{240, "2026-03-02"}, Case{-1260, "2026-02-28"}})
    EXPECT_EQ(date_at(at, c.offset), c.day) << c.offset;
  // One minute before the epoch, where the count of seconds is negative and has to round down to
  // the earlier day.
  EXPECT_EQ(date_at(0, -1), "1969-12-31");
}

TEST(SpecFilePath, TheExtensionBecomesExactlyZelvspec) {
  struct Case {
    std::string_view given, saved;
  };
  // Only the last extension is replaced, so "v1.2.json" keeps its "v1.2". Another letter case is
  // rewritten to lower case. A leading dot begins a name and not an extension, so ".zelvspec" gets
  // a second one.
  for (const Case& c :
       {Case{"/a/Library.json", "/a/Library.zelvspec"}, Case{"/a/Library.zelvspec", "/a/Library.zelvspec"},
        Case{"/a/Library.ZELVSPEC", "/a/Library.zelvspec"}, Case{"/a/Library", "/a/Library.zelvspec"},
        Case{"/a/.zelvspec", "/a/.zelvspec.zelvspec"}, Case{"/a/v1.2.json", "/a/v1.2.zelvspec"}})
    EXPECT_EQ(spec_file_path(std::string(c.given)), fs::path(c.saved)) << c.given;
}

TEST_F(DeliverySpecCommands, SaveLandsInAZelvspecAndNeverReplacesAnUnconfirmedFile) {
  // The id is empty, and the save below gives no original, so the saved specification has to come
  // back with an id it was not sent with.
  const std::string unnamed = R"({"zelvspec":1,"name":"Library","id":""})";
  auto saved = run("delivery_save_spec",
                   fmt::format(R"({{"path":{},"spec":{}}})", as_json(dir / "Library.json"), unnamed));
  ASSERT_EQ(saved.status, 0) << saved.err;
  // The chosen ".json" name only leads to the target; nothing is written under it.
  EXPECT_FALSE(fs::exists(dir / "Library.json"));
  auto opened = quor_core::delivery::spec::load(dir / "Library.zelvspec");
  ASSERT_TRUE(opened) << opened.error().display();
  auto answer = json::read_text<DeliverySpec>(saved.out);
  ASSERT_TRUE(answer) << saved.out;
  EXPECT_TRUE(answer->id.starts_with("spec-")) << answer->id;  // no original: a new id for an empty one
  // The answer has to equal what the file holds, marker and new id included, so that a caller can
  // carry on from it without opening the file again.
  EXPECT_EQ(*opened, *answer);

  // The user confirmed replacing "Library.json"; "Library.zelvspec" is someone else's file.
  std::ofstream(dir / "Library.json") << "{}";
  // The first save left this file behind. Its text is kept so that the refused save can be shown
  // to have changed nothing in it.
  const std::string before = quor_core::read_back::text(dir / "Library.zelvspec");
  // The chosen name exists and the adjusted one does too. Agreeing to replace "Library.json" says
  // nothing about "Library.zelvspec", so the save has to stop before writing.
  auto refused = run("delivery_save_spec",
                     fmt::format(R"({{"path":{},"spec":{}}})", as_json(dir / "Library.json"), kMasters));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(
      refused.err,
      "A file named \"Library.zelvspec\" is already there and saving would replace it. Choose that name "
      "in the save dialog if you mean to replace it, or choose another name.\n");
  EXPECT_EQ(quor_core::read_back::text(dir / "Library.zelvspec"), before);

  // Confirmed under its own name, it is replaced whole.
  auto replaced = run("delivery_save_spec", fmt::format(R"({{"path":{},"spec":{},"original":null}})",
                                                        as_json(dir / "Library.zelvspec"), kMasters));
  // Here the chosen name already has the right extension, so the target is the very file the user
  // confirmed and its being there is no obstacle. A null original is accepted as well as a missing
  // one.
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(quor_core::delivery::spec::load(dir / "Library.zelvspec")->name, "Library masters");

  struct Case {
    std::string path, error;
  };
  // A relative name is refused even though a file of that name exists in the test's directory. A
  // missing parent folder is reported, not created.
  for (const Case& c :
       {Case{"Library.zelvspec", "That location isn't a full path Zelv can save to."},
        Case{(dir / "gone" / "x.zelvspec").string(),
             "That folder can't be found. It may have been moved or the drive disconnected."}}) {
    auto r = run("delivery_save_spec", fmt::format(R"({{"path":{},"spec":{}}})", as_json(c.path), kMasters));
    EXPECT_EQ(r.err, c.error + "\n") << c.path;
  }
  EXPECT_TRUE(audit().empty());  // specifications are not audited
}

TEST_F(DeliverySpecCommands, SavingAnEditRecordsItAgainstTheOriginal) {
  const std::string original =
      R"({"zelvspec":1,"name":"Library masters","id":"spec-00000000000000aa","revision":3,"origin":{"kind":"official","source":"Library"}})";
  // Differs from the original in its revision, 4 after 3, and in the added sample rates. The
  // origin is the same in both and neither text carries a mark of change, so the mark expected
  // below has to come from the save.
  const std::string edited =
      R"({"zelvspec":1,"name":"Library masters","id":"spec-00000000000000aa","revision":4,"origin":{"kind":"official","source":"Library"},"audio":{"sampleRates":[48000]}})";
  // "Masters" has no extension, so the file to look for afterwards is "Masters.zelvspec".
  auto r = run("delivery_save_spec", fmt::format(R"({{"path":{},"spec":{},"original":{},"offsetMins":600}})",
                                                 as_json(dir / "Masters"), edited, original));
  ASSERT_EQ(r.status, 0) << r.err;
  auto saved = json::read_text<DeliverySpec>(r.out);
  ASSERT_TRUE(saved) << r.out;
  // Asserted first because the next line reads through the optional.
  ASSERT_TRUE(saved->origin);
  EXPECT_TRUE(saved->origin->changed_by_you) << r.out;
  EXPECT_EQ(*quor_core::delivery::spec::load(dir / "Masters.zelvspec"), *saved);
}

TEST_F(DeliverySpecCommands, OpenReadsASpecAndRefusesAnythingElse) {
  // Written with quor_core's own save, so this test doesn't depend on the save command working.
  ASSERT_TRUE(quor_core::delivery::spec::save(dir / "M.zelvspec", *json::read_text<DeliverySpec>(kMasters)));
  auto opened = run("delivery_open_spec", fmt::format(R"({{"path":{}}})", as_json(dir / "M.zelvspec")));
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(json::read_text<DeliverySpec>(opened.out)->name, "Library masters");

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // command reads it.
  std::ofstream(dir / "notes.zelvspec") << "not json";
  struct Case {
    std::string path, error;
  };
  // Each case fails for a different reason: a relative path, a file that isn't there, a file whose
  // content isn't JSON despite its extension, and a folder in place of a file.
  for (const Case& c :
       {Case{"M.zelvspec", "That location isn't a full path Zelv can open."},
        Case{(dir / "absent.zelvspec").string(),
             "That folder or file can't be found. It may have been moved or the drive disconnected."},
        Case{(dir / "notes.zelvspec").string(), std::string(quor_core::delivery::spec::kNotJsonSpec)},
        Case{dir.string(), "That isn't a delivery spec file."}}) {
    auto r = run("delivery_open_spec", fmt::format(R"({{"path":{}}})", as_json(c.path)));
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.err, c.error + "\n") << c.path;
  }
}

TEST_F(DeliverySpecCommands, CheckAuditNamesTheSpecRevisionAndVerdict) {
  wav("a.wav");
  // The summary below counts one problem in one file, though two files are delivered: this one has
  // the sample rate that doesn't fit.
  wav("b.wav", 44100);
  auto report = check(kMasters);
  auto entries = audit();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, audit::Action::DeliveryCheck);
  // The verdict's own full stop ends it; none is added.
  EXPECT_EQ(entries[0].summary,
            "Checked against Library masters (revision 3): Not ready to send: 1 problem to fix in 1 file or "
            "track.");
  // The entry counts all the files in the report, not just those with problems, so it doesn't
  // match the "1 file" in the summary.
  EXPECT_EQ(entries[0].files, report.files.size());
  EXPECT_EQ(entries[0].folder, root.string());
  // A check makes no folder of its own, so there is no output to name.
  EXPECT_FALSE(entries[0].output);
}

TEST_F(DeliverySpecCommands, GivenSpecCheckUsesTheFileOrTheReceiptsSpec) {
  // The same file serves both runs: it fails against the masters specification and passes against
  // the receipt's, so the verdict shows which specification was used.
  wav("a.wav", 44100);
  ASSERT_TRUE(
      quor_core::delivery::spec::save(dir / "Given.zelvspec", *json::read_text<DeliverySpec>(kMasters)));
  auto given = run("given_spec_check", fmt::format(R"({{"specPath":{},"root":{}}})",
                                                   as_json(dir / "Given.zelvspec"), as_json(root)));
  ASSERT_EQ(given.status, 0) << given.err;
  auto report = json::read_text<DeliveryReport>(given.out);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->passed);
  EXPECT_EQ(report->spec.name, "Library masters");

  // A receipt's own specification is the one used: here it wants 44.1 kHz, so the file passes.
  quor_core::delivery::receipt::Receipt receipt;
  // No revision is given here, which is why the audit summary for this run is compared only as far
  // as the word "revision".
  receipt.spec =
      *json::read_text<DeliverySpec>(R"({"zelvspec":1,"name":"Old take","audio":{"sampleRates":[44100]}})");
  receipt.spec_name = receipt.spec.name;
  std::ofstream(dir / "Earlier.zelvcheck") << quor_core::delivery::receipt::write(receipt);
  auto from_receipt = run("given_spec_check", fmt::format(R"({{"specPath":{},"root":{}}})",
                                                          as_json(dir / "Earlier.zelvcheck"), as_json(root)));
  ASSERT_EQ(from_receipt.status, 0) << from_receipt.err;
  report = json::read_text<DeliveryReport>(from_receipt.out);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->passed);
  EXPECT_EQ(report->spec.name, "Old take");

  auto entries = audit();
  // One run failed the delivery and the other passed it, and both are recorded: an entry depends
  // on the check finishing, not on its verdict.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].summary.starts_with("Checked against a given spec, Library masters (revision 3): "))
      << entries[0].summary;
  EXPECT_TRUE(entries[1].summary.starts_with("Checked against a given spec, Old take (revision "))
      << entries[1].summary;

  // Only the exact lower-case extension marks a receipt; the spec is looked at before the folder.
  fs::copy_file(dir / "Earlier.zelvcheck", dir / "Earlier.ZELVCHECK");
  struct Case {
    std::string spec, root, error;
  };
  // The second case has a good specification and a relative folder, so the folder is what gets
  // refused. The third keeps that folder but names an absent specification, and the error is now
  // about the specification, which fixes the order of the two. The last is a valid receipt that is
  // read as a plain specification because of its upper-case extension.
  for (const Case& c :
       {Case{"Given.zelvspec", "Delivery", "That location isn't a full path Zelv can open."},
        Case{(dir / "Given.zelvspec").string(), "Delivery", "That location isn't a full path Zelv can open."},
        Case{(dir / "absent.zelvspec").string(), "Delivery",
             "That folder or file can't be found. It may have been moved or the drive disconnected."},
        Case{(dir / "Earlier.ZELVCHECK").string(), root.string(), "This isn't a Zelv delivery spec."}}) {
    auto r = run("given_spec_check",
                 fmt::format(R"({{"specPath":{},"root":{}}})", as_json(c.spec), as_json(c.root)));
    EXPECT_EQ(r.status, 1) << c.spec;
    EXPECT_EQ(r.err, c.error + "\n") << c.spec;
  }
  EXPECT_EQ(audit().size(), 2u);  // failures are not audited
}

TEST_F(DeliverySpecCommands, LoudnessCopiesLeaveTheDeliveryAlone) {
  wav("Mix.wav");
  std::ofstream(root / "Notes.txt") << "hello";
  // The loudness rules are what make the check measure the file. The tolerance is wide, 10 LU
  // either side of -23, so from -33 to -13.
  const std::string loud =
      R"({"zelvspec":1,"name":"Loud","loudness":{"preset":null,"targetLufs":-23,"toleranceLu":10,"appliesTo":"all"}})";
  const DeliveryReport measured = check(loud);
  // Kept for the comparison near the end, after all four runs of the command have had their chance
  // to touch the original.
  const std::string mix_before = quor_core::read_back::text(root / "Mix.wav");
  const fs::path out = dir / "Out";
  fs::create_directories(out);

  auto r = run("delivery_write_bext",
               fmt::format(R"({{"report":{},"folder":{}}})", *json::write(measured), as_json(out)));
  ASSERT_EQ(r.status, 0) << r.err;
  auto answer = json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  const fs::path copies = out / "Delivery with loudness";
  // The whole answer is compared, which also shows that "Notes.txt" appears neither as written nor
  // as skipped.
  EXPECT_EQ(r.out,
            fmt::format(R"({{"folder":{},"written":["Mix.wav"],"skipped":[]}})", as_json(copies)) + "\n");
  EXPECT_TRUE(fs::exists(copies / "Mix.wav"));

  // The loudness copies go by the folder's latest check.
  const DeliveryReport unmeasured = check(kMasters);
  // The same file is skipped this time, with a reason, because the newer check measured no
  // loudness. The run still succeeds, and it gets a folder numbered 2 instead of sharing the first
  // one.
  auto again = run("delivery_write_bext",
                   fmt::format(R"({{"report":{},"folder":{}}})", *json::write(unmeasured), as_json(out)));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            fmt::format(R"x({{"folder":{},"written":[],"skipped":[["Mix.wav","{}"]]}})x",
                        as_json(out / "Delivery with loudness 2"),
                        "loudness wasn't measured (too quiet, or the spec has no loudness rules)") +
                "\n");

  // Both the delivery folder itself and a folder below it are refused. "Sub" is created first so
  // that the refusal is about where it lies and not about its absence.
  for (const fs::path& inside : {root, root / "Sub"}) {
    fs::create_directories(inside);
    auto refused = run("delivery_write_bext", fmt::format(R"({{"report":{},"folder":{}}})",
                                                          *json::write(unmeasured), as_json(inside)));
    EXPECT_EQ(refused.err, "Choose a folder outside the delivery: Zelv never writes into it.\n") << inside;
  }
  fs::remove(root / "Sub");
  // The delivered file reads the same as before the first run, so the loudness went into the
  // copies alone.
  EXPECT_EQ(quor_core::read_back::text(root / "Mix.wav"), mix_before);

  auto entries = audit();
  // Entries 0 and 2 are the checks, 1 and 3 the runs that followed them. The two refused runs left
  // nothing.
  ASSERT_EQ(entries.size(), 4u);  // two checks, two runs with copies
  EXPECT_EQ(entries[1].action, audit::Action::MetadataWrite);
  EXPECT_EQ(entries[1].summary, "Wrote measured loudness into bext on 1 copy");
  EXPECT_EQ(entries[1].files, 1u);
  // The folder recorded is the delivery, not the "Out" folder given to the command; the new folder
  // of copies is the output.
  EXPECT_EQ(entries[1].folder, root.string());
  EXPECT_EQ(entries[1].output, copies.string());
  // A run that copied nothing is still recorded, and its count of 0 takes the plural where 1 took
  // the singular.
  EXPECT_EQ(entries[3].summary, "Wrote measured loudness into bext on 0 copies");
}

}  // namespace
}  // namespace quor_app::delivery
