/*
 * Runs the trail from real files to finished documents. The helpers write logs and folder records
 * into a temporary directory, mostly through the program's own writers, so collect and
 * folder_records read the formats the program produces; broken or foreign records are put in their
 * place to see them passed over. The CSV and PDF tests hand the output to outside tools and
 * compare what those read back.
 */
#include "quor-core/studio/audit_trail.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "quor-core/delivery/receipts/batch.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/samples/tidy/tidy.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::audit {
namespace {

namespace fs = std::filesystem;
using temp_dir::TempDir;

// source is left at its default, which counts as the log; a test that needs a folder record sets
// it afterwards.
AuditEntry logged(std::int64_t at, Action action, std::string folder,
                  std::optional<std::string> output = {}) {
  AuditEntry e;
  e.at_unix = at;
  e.action = action;
  e.folder = std::move(folder);
  e.summary = "s";
  e.output = std::move(output);
  return e;
}

void write_log(const fs::path& log, const std::vector<AuditEntry>& entries) {
  std::string text;
  for (const auto& e : entries) text += to_line(e);
  // The stream is a temporary, closed at the end of the statement, so the text is written out
  // before collect opens the file.
  std::ofstream(log, std::ios::binary) << text;
}

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::int64_t> times(const std::vector<AuditEntry>& entries) {
  std::vector<std::int64_t> out;
  for (const auto& e : entries) out.push_back(e.at_unix);
  return out;
}

TEST(AuditCollect, TimeBoundsActionsAndFolders) {
  TempDir dir("audit");
  const fs::path log = dir / "audit-log.jsonl";
  // Five distinct times let an entry be named by its time, and the mixed order shows that collect
  // sorts.
  write_log(log,
            {logged(200, Action::Tidy, "/M/Harbour"), logged(100, Action::Build, "/M/Harbour/Sub"),
             logged(199, Action::Tidy, "/M/Harbour2"), logged(150, Action::Convert, "/X", "/M/Harbour/Out"),
             logged(99, Action::DeliveryCheck, "/Y")});
  AuditQuery q;
  q.from_unix = 100;
  q.to_unix = 200;
  // 99 is before the start, and 200 is the end itself, which is excluded.
  EXPECT_EQ(times(collect(log, q).value()), (std::vector<std::int64_t>{100, 150, 199}));
  q = {};
  q.actions = {Action::Tidy, Action::DeliveryCheck};
  EXPECT_EQ(times(collect(log, q).value()), (std::vector<std::int64_t>{99, 199, 200}));
  q = {};
  q.folder = "/M/Harbour";
  // 150 is in through its output, though its folder is "/X"; 199 is out because "Harbour2" is
  // another component, not a child.
  EXPECT_EQ(times(collect(log, q).value()), (std::vector<std::int64_t>{100, 150, 200}));
  EXPECT_EQ(times(collect(dir / "none.jsonl", AuditQuery{}).value()), std::vector<std::int64_t>{});
  // A log that is there but can't be read is not the same as an empty one.
  fs::create_directory(dir / "folder.jsonl");
  EXPECT_FALSE(collect(dir / "folder.jsonl", AuditQuery{}));
}

TEST(AuditCollect, KeepsTheNewest20000OldestFirst) {
  TempDir dir("audit");
  std::vector<AuditEntry> many;
  // Time equals position, so after dropping the oldest 5,000 the first entry left must be at
  // 5,000.
  for (std::int64_t i = 0; i < 25'000; ++i) many.push_back(logged(i, Action::Other, "/a"));
  write_log(dir / "log", many);
  const auto got = collect(dir / "log", AuditQuery{}).value();
  ASSERT_EQ(got.size(), 20'000u);
  EXPECT_EQ(got.front().at_unix, 5'000);
  EXPECT_EQ(got.back().at_unix, 24'999);
  // What the cap leaves out is counted, for a document that must say it isn't the whole trail.
  const auto kept = collect_trail(dir / "log", AuditQuery{}, kMaxListed).value();
  EXPECT_EQ(kept.entries.size(), 20'000u);
  EXPECT_EQ(kept.left_out, 5'000u);
  // A limit equal to the number of entries cuts nothing.
  const auto all = collect_trail(dir / "log", AuditQuery{}, 25'000).value();
  EXPECT_EQ(all.entries.size(), 25'000u);
  EXPECT_EQ(all.left_out, 0u);
}

// The first moves are the ones marked set aside: tidy_log(3, 1) marks a0.wav but not a1.wav or
// a2.wav.
tidy::TidyLog tidy_log(std::size_t moves, std::size_t aside) {
  tidy::TidyLog log;
  for (std::size_t i = 0; i < moves; ++i)
    log.moves.push_back({"id", "a" + std::to_string(i) + ".wav", "Drums/a.wav", 1, i < aside});
  return log;
}

TEST(AuditFolderRecords, TidyLogAndTheLogThatHidesIt) {
  TempDir dir("audit");
  const fs::path folder = dir / "Harbour";
  write_file(folder / std::string(tidy::kLogName), tidy::log_text(tidy_log(3, 1)));
  auto records = folder_records(folder);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].summary.starts_with("3 files moved or renamed in place, 1 of them set aside (from"))
      << records[0].summary;
  EXPECT_EQ(records[0].details[0], "a0.wav \u2192 Drums/a.wav");
  EXPECT_EQ(records[0].source, EntrySource::Folder);
  EXPECT_EQ(records[0].by, "");

  write_file(folder / std::string(tidy::kLogName), tidy::log_text(tidy_log(250, 0)));
  records = folder_records(folder);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].summary.starts_with("250 files moved or renamed in place (from"))
      << records[0].summary;
  // The summary still says 250; the details stop at kMaxRecordDetails.
  EXPECT_EQ(records[0].details.size(), 200u);

  const fs::path log = dir / "log";
  AuditQuery q;
  q.folder = folder;
  write_log(log, {logged(5, Action::Tidy, folder.native())});
  // The log names the same folder text, so its entry hides the folder's own tidy record.
  EXPECT_EQ(collect(log, q).value().size(), 1u);
  write_log(log, {logged(5, Action::Tidy, folder.native() + "/")});
  // One extra slash makes the text differ, so the record is no longer hidden. The logged entry
  // still lies inside the folder, since that test goes by components, and two come back.
  EXPECT_EQ(collect(log, q).value().size(), 2u);

  // A tidy log with no moves, or one that can't be read, gives nothing; the older name is not tried.
  write_file(folder / std::string(tidy::kOldLogName), tidy::log_text(tidy_log(2, 0)));
  // The readable old log with two moves stays in place, so an empty result shows that the broken
  // new one blocks it.
  write_file(folder / std::string(tidy::kLogName), "{broken");
  EXPECT_TRUE(folder_records(folder).empty());
  write_file(folder / std::string(tidy::kLogName), tidy::log_text(tidy_log(0, 0)));
  EXPECT_TRUE(folder_records(folder).empty());
}

TEST(AuditFolderRecords, JournalsManifestAndBatchRecord) {
  TempDir dir("audit");
  const fs::path folder = dir / "F";
  metadata::apply::Journal newer{1, 300, {{"b.wav", "h", "h2", false}}, true};
  metadata::apply::Journal older{1, 100, {}, false};
  // The newer journal sits in "x" and the older in "y", so reading in name order would give the
  // wrong order; the creation time has to decide.
  write_file(folder / ".zelv-metadata-backup" / "x" / "journal.json", *json::write(newer));
  write_file(folder / ".zelv-metadata-backup" / "y" / "journal.json", *json::write(older));
  // A backup folder without a journal must add nothing and not stop the walk.
  fs::create_directories(folder / ".zelv-metadata-backup" / "empty");
  build::Manifest m;
  // A manifest with another creator gives no entry, so two journals and the batch record make
  // three.
  m.created_by = "Someone else";
  m.source = "/src";
  write_file(folder / ".zelv" / "build.json", *json::write(m));
  delivery::batch::BatchResult b;
  b.items.resize(1);
  b.items[0].name = "Mix";
  b.items[0].verdict = "Meets the spec";
  b.spec_name = "Podcast";
  b.spec_revision = 2;
  b.passed = 1;
  b.started_unix = 50;
  write_file(folder / ".zelv-batch.json", *delivery::batch::batch_file_text(b));

  auto records = folder_records(folder);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].summary, "Tags written into 0 files in place, originals backed up");
  EXPECT_EQ(records[1].summary, "Tags written into 1 file in place, originals backed up (since undone)");
  EXPECT_EQ(records[1].details, std::vector<std::string>{"b.wav"});
  EXPECT_EQ(records[2].summary,
            "1 delivery checked against Podcast (revision 2): 1 passed, 0 failed, 0 couldn't be checked");
  EXPECT_EQ(records[2].details, std::vector<std::string>{"Mix: Meets the spec"});
  EXPECT_EQ(records[2].output, folder.native());

  m.created_by = "Zelv";
  m.daw = build::Daw::StudioOne;
  m.sample_rate = 48000;
  m.files = {{"a.wav", 1, std::nullopt}, {"b.wav", 1, std::nullopt}};
  write_file(folder / ".zelv" / "build.json", *json::write(m));
  // Two blank items join the first; the summary counts items, while passed stays 1.
  b.items.resize(3);
  write_file(folder / ".zelv-batch.json", *delivery::batch::batch_file_text(b));
  records = folder_records(folder);
  // The manifest comes before the batch record, which moves to index 3.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].summary, "2 files written for Studio One (48000 Hz)");
  EXPECT_EQ(records[2].folder, "/src");
  EXPECT_TRUE(records[3].summary.starts_with("3 deliveries checked against")) << records[3].summary;

  std::string text = *delivery::batch::batch_file_text(b);
  // Renaming a key makes the batch text unacceptable to its reader, so that record is passed over
  // and the other three stay. 9 is the length of the key with its quotes.
  text.replace(text.find("\"stopped\""), 9, "\"stoppedX\"");
  write_file(folder / ".zelv-batch.json", text);
  EXPECT_EQ(folder_records(folder).size(), 3u);
}

TEST(AuditDescribe, Periods) {
  AuditQuery q;
  EXPECT_EQ(describe(q, 0), "Everything Zelv has recorded");
  q.to_unix = 1'740'787'200;  // 1 Mar 2025
  EXPECT_EQ(describe(q, 0), "Until 1 Mar 2025, 00:00");
  q.from_unix = 1'740'787'200;
  // 31 days later, the start of 1 April in UTC.
  q.to_unix = 1'743'465'600;
  q.folder = "/Music/Harbour";
  q.actions = {Action::Build, Action::Tidy};
  EXPECT_EQ(describe(q, 0),
            "From 1 Mar 2025, 00:00 to 1 Apr 2025, 00:00 for /Music/Harbour (Session bounced, Folder tidied "
            "in place)");
  q.to_unix.reset();
  // An offset of 60 minutes moves midnight to 01:00.
  EXPECT_TRUE(describe(q, 60).starts_with("Since 1 Mar 2025, 01:00"));
}

TEST(AuditCsv, RowsThroughPythonCsv) {
  QUOR_NEED_TOOLS("python3");
  EXPECT_EQ(csv({}, 0), "When,Action,Folder,What happened,Files,Output,By,Recorded in,Details\n");
  // The folder comes back from the CSV as "'=cmd", so the cell no longer starts with the equals
  // sign that a spreadsheet takes for a formula.
  AuditEntry a = logged(0, Action::Build, "=cmd");
  // The comma needs quoting; Python's reader must give the summary back as one cell.
  a.summary = "3 files, bounced";
  a.files = 3;
  a.details = {"a", "b"};
  a.by = "";
  AuditEntry b = logged(60, Action::Other, "/x", "/out");
  b.source = EntrySource::Folder;
  b.by = "Zelv Audio 0.1.0";
  auto ran =
      tools::run("python3", {"-c", "import csv,sys,json; print(json.dumps(list(csv.reader(sys.stdin))))"},
                 csv({a, b}, 60));
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(
      ran.out,
      R"([["When", "Action", "Folder", "What happened", "Files", "Output", "By", "Recorded in", "Details"], )"
      R"(["1970-01-01 01:00", "Session bounced", "'=cmd", "3 files, bounced", "3", "", "", "Zelv's log", "a | b"], )"
      R"(["1970-01-01 01:01", "Other", "/x", "s", "0", "/out", "Zelv Audio 0.1.0", "The folder's own record", ""]])"
      "\n");
}

TEST(AuditPdf, CountsBlocksAndDetailCap) {
  QUOR_NEED_TOOLS("qpdf", "pdftotext");
  TempDir dir("audit");
  AuditEntry check = logged(0, Action::DeliveryCheck, "/c");
  AuditEntry applied = logged(1, Action::ProfileApplied, "/p");
  AuditEntry bounce = logged(2, Action::Build, "/b", "/b/Out");
  bounce.source = EntrySource::Folder;
  bounce.by = "hidden by the record line";
  // Numbered from 0 to 44, so 40 printed details end at "detail 39" and 5 remain.
  for (int i = 0; i < 45; ++i) bounce.details.push_back("detail " + std::to_string(i));
  auto text_of = [&](const std::vector<AuditEntry>& entries, std::size_t left_out = 0) {
    std::ofstream(dir / "a.pdf", std::ios::binary)
        << pdf(entries, AuditQuery{}, brand::Branding{}, 0, 0, left_out);
    // EXPECT is needed here: gtest's ASSERT macros return without a value, which a lambda
    // returning a string doesn't allow.
    EXPECT_TRUE(tools::run("qpdf", {"--check", (dir / "a.pdf").native()}).ok());
    return tools::run("pdftotext", {(dir / "a.pdf").native(), "-"}).out;
  };
  const std::string full = text_of({check, applied, bounce});
  EXPECT_NE(full.find("Everything Zelv has recorded"), std::string::npos);
  EXPECT_NE(full.find("detail 39"), std::string::npos);
  EXPECT_EQ(full.find("detail 40"), std::string::npos);
  EXPECT_NE(full.find("and 5 more (all in the CSV)"), std::string::npos);
  EXPECT_NE(full.find("From the folder's own record"), std::string::npos);
  EXPECT_EQ(full.find("hidden by the record line"), std::string::npos);
  EXPECT_NE(full.find("Output: /b/Out"), std::string::npos);
  // Exactly 40 details is the edge: all are printed and no line about more follows.
  bounce.details.resize(40);
  EXPECT_EQ(text_of({bounce}).find("more (all in the CSV)"), std::string::npos);
  EXPECT_EQ(full.find("Only the newest"), std::string::npos);
  // Two listed and five left out make the seven in the sentence.
  EXPECT_NE(
      text_of({check, applied}, 5).find("Only the newest 2 of the 7 entries this covers are listed here."),
      std::string::npos);
  // An empty trail still has to give a PDF that qpdf accepts.
  const std::string empty = text_of({});
  EXPECT_NE(empty.find("Nothing recorded for this."), std::string::npos);
}

}  // namespace
}  // namespace quor_core::audit
