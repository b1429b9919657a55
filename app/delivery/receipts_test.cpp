// The receipt commands through the real zelv-cmd: a receipt only for a delivery that still holds
// what its check saw, the local time it carries, opening by file or folder, comparing, and the
// audit entries.
#include "app/delivery/receipts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/delivery/test_cmd.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/model/branding.hpp"
#include "quor-core/testing/read_back.hpp"

namespace quor_app::delivery {
namespace {

namespace fs = std::filesystem;
namespace json = quor_core::json;
namespace receipt = quor_core::delivery::receipt;
using quor_app::delivery::testing::as_json;
using quor_core::delivery::DeliveryReport;

using quor_app::delivery::testing::kMasters;

class ReceiptCommands : public quor_app::delivery::testing::CommandFolder {
 protected:
  fs::path out = dir / "Receipts";
  void SetUp() override {
    CommandFolder::SetUp();
    fs::create_directories(out);
  }
  quor_app::delivery::testing::CmdRun save(const DeliveryReport& report, const std::string& extra = "") {
    return run("receipt_save",
               fmt::format(R"({{"report":{},"folder":{}{}}})", *json::write(report), as_json(out), extra));
  }
  std::vector<std::string> paths(const std::string& answer) {
    auto v = json::read_text<std::vector<std::string>>(answer);
    EXPECT_TRUE(v && v->size() == 2) << answer;
    return v ? *v : std::vector<std::string>{};
  }
  // Rewrites a file with the same size and different bytes.
  void flip_last_byte(const fs::path& p) {
    std::string bytes = quor_core::read_back::text(p);
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }
};

TEST_F(ReceiptCommands, SaveFingerprintsTheCheckedDeliveryIntoTheChosenFolder) {
  wav("a.wav");
  wav("b.wav", 44100);
  const DeliveryReport report = check(kMasters);

  struct Case {
    std::string extra;
    std::int32_t offset;
  };
  for (const Case& c : {Case{"", 0}, Case{R"(,"offsetMins":null)", 0}, Case{R"(,"offsetMins":60)", 60},
                        Case{R"(,"offsetMins":-300)", -300}}) {
    const auto at = quor_core::platform::now_unix();
    auto r = save(report, c.extra);
    const auto after = quor_core::platform::now_unix();
    ASSERT_EQ(r.status, 0) << r.err;
    const auto written = paths(r.out);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(fs::path(written[0]).parent_path(), out);
    EXPECT_TRUE(fs::exists(written[1])) << written[1];
    auto saved = receipt::load(written[0]);
    ASSERT_TRUE(saved) << saved.error().display();
    // The receipt's time is the user's local time; a minute may turn while it runs.
    EXPECT_TRUE(saved->checked == quor_core::brand::date_time_iso(at, c.offset) ||
                saved->checked == quor_core::brand::date_time_iso(after, c.offset))
        << c.offset << ": " << saved->checked;
    // What is fingerprinted is the checked delivery, not the folder the receipt went into.
    ASSERT_EQ(saved->files.size(), 2u);
    EXPECT_EQ(saved->files[0].path, "a.wav");
    EXPECT_EQ(saved->files[1].path, "b.wav");
    EXPECT_EQ(saved->zelv_version, "0.1.0");
    EXPECT_EQ(saved->verdict, "Not ready to send: 1 problem to fix in 1 file or track.");
  }
  EXPECT_TRUE(fs::exists(out / "Zelv check receipt (4).zelvcheck"));

  auto entries = audit();
  ASSERT_EQ(entries.size(), 5u);  // the check and four receipts
  EXPECT_EQ(entries[1].action, quor_core::audit::Action::Other);
  EXPECT_EQ(entries[1].summary, "Saved a check receipt");
  EXPECT_EQ(entries[1].files, 2u);
  EXPECT_EQ(entries[1].folder, root.string());
  EXPECT_EQ(entries[1].output, out.string());
}

TEST_F(ReceiptCommands, SaveRefusesADeliveryThatChangedSinceItsCheck) {
  wav("a.wav");
  wav("b.wav");
  const std::string changed = std::string(kChangedSinceCheck) + "\n";
  auto refused_without_receipt = [&](const DeliveryReport& report, const std::string& why) {
    auto r = save(report);
    EXPECT_EQ(r.status, 1) << why;
    EXPECT_EQ(r.err, changed) << why;
  };

  // A file changed in place, same size: only its bytes differ.
  DeliveryReport report = check(kMasters);
  flip_last_byte(root / "b.wav");
  refused_without_receipt(report, "changed");
  // Checked again, the same delivery gets its receipt.
  report = check(kMasters);
  ASSERT_EQ(save(report).status, 0);

  // A file added after the check, even one the check doesn't read.
  std::ofstream(root / "Notes.txt") << "late";
  refused_without_receipt(report, "added");
  report = check(kMasters);
  fs::remove(root / "a.wav");
  refused_without_receipt(report, "removed");

  // A report from an earlier check of a folder since checked again with another outcome.
  wav("a.wav");
  const DeliveryReport earlier = check(kMasters);
  wav("c.wav", 44100);
  ASSERT_FALSE(check(kMasters).passed);
  refused_without_receipt(earlier, "earlier report");

  // A report this program never gave, for a folder it never checked.
  DeliveryReport elsewhere = earlier;
  elsewhere.root = dir / "Receipts";
  refused_without_receipt(elsewhere, "never checked");

  EXPECT_EQ(fs::directory_iterator(out) == fs::directory_iterator(), false);
  std::size_t receipts = 0;
  for (const auto& e : fs::directory_iterator(out)) receipts += e.path().extension() == ".zelvcheck";
  EXPECT_EQ(receipts, 1u);
  std::size_t saved_notes = 0;
  for (const auto& e : audit()) saved_notes += e.summary == "Saved a check receipt";
  EXPECT_EQ(saved_notes, 1u);

  struct Case {
    std::string folder, error;
  };
  for (const Case& c :
       {Case{"Receipts", "That location isn't a full path Zelv can open."},
        Case{(dir / "gone").string(),
             "That folder or file can't be found. It may have been moved or the drive disconnected."}}) {
    auto r = run("receipt_save",
                 fmt::format(R"({{"report":{},"folder":{}}})", *json::write(earlier), as_json(c.folder)));
    EXPECT_EQ(r.err, c.error + "\n") << c.folder;
  }
}

// The receipt copies what the report says of the check: a report edited after the check (a pass
// it didn't give, other counts, notes or severities, another spec) gets no receipt.
TEST_F(ReceiptCommands, SaveRefusesAReportThatSaysMoreThanItsCheck) {
  wav("a.wav");
  wav("b.wav", 44100);
  const DeliveryReport report = check(
      R"({"zelvspec":1,"name":"Broadcast","revision":2,"notes":"EBU R128.","audio":{"sampleRates":[48000]},)"
      R"("loudness":{"targetLufs":-23.0,"toleranceLu":0.5},"truePeak":{"maxDbtp":-1.0}})");
  ASSERT_FALSE(report.passed);
  ASSERT_GT(report.counts.fail, 0u);

  struct Case {
    const char* why;
    std::function<void(DeliveryReport&)> edit;
  };
  const Case cases[] = {
      {"passed", [](DeliveryReport& r) { r.passed = true; }},
      {"counts",
       [](DeliveryReport& r) {
         r.counts.pass += r.counts.fail;
         r.counts.fail = 0;
       }},
      {"notes", [](DeliveryReport& r) { r.notes.emplace_back("Checked by ear as well."); }},
      {"severity",
       [](DeliveryReport& r) {
         for (auto& x : r.results) x.severity = quor_core::delivery::spec::Severity::WarningOnly;
       }},
      {"spec revision", [](DeliveryReport& r) { ++r.spec.revision; }},
      {"spec rule", [](DeliveryReport& r) { r.spec.true_peak->max_dbtp = 0; }},
  };
  for (const Case& c : cases) {
    DeliveryReport edited = report;
    c.edit(edited);
    auto r = save(edited);
    EXPECT_EQ(r.status, 1) << c.why;
    EXPECT_EQ(r.err, std::string(kChangedSinceCheck) + "\n") << c.why;
  }
  EXPECT_TRUE(fs::is_empty(out));

  // The report as the check gave it, spec and all, read back from its JSON.
  auto r = save(report);
  ASSERT_EQ(r.status, 0) << r.err;
  auto saved = receipt::load(paths(r.out).at(0));
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_FALSE(saved->passed);
  EXPECT_EQ(saved->spec_sha256, receipt::spec_sha256(report.spec));
}

// A name that isn't UTF-8 is fingerprinted with its bad bytes replaced, so the receipt is text
// that opens and compares again; two names that would read the same are refused before writing.
TEST_F(ReceiptCommands, SaveTakesNamesThatAreNotUtf8) {
  wav("a.wav");
  wav("b\xE9.wav");
  const DeliveryReport report = check(kMasters);
  auto r = save(report);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto written = paths(r.out);
  ASSERT_EQ(written.size(), 2u);
  auto saved = receipt::load(written[0]);
  ASSERT_TRUE(saved) << saved.error().display();
  ASSERT_EQ(saved->files.size(), 2u);
  EXPECT_EQ(saved->files[1].path, "b\uFFFD.wav");
  auto compared = run("receipt_compare",
                      fmt::format(R"({{"receiptPath":{},"root":{}}})", as_json(written[0]), as_json(root)));
  ASSERT_EQ(compared.status, 0) << compared.err;
  EXPECT_NE(compared.out.find(R"("changes":[])"), std::string::npos) << compared.out;

  wav("b\xFF.wav");
  auto alike = save(check(kMasters));
  EXPECT_EQ(alike.status, 1);
  EXPECT_EQ(alike.err, fmt::format(fmt::runtime(kNamesReadAlike), "b\uFFFD.wav") + "\n");
}

TEST_F(ReceiptCommands, OpenTakesTheFileOrTheNewestInAFolder) {
  auto open = [&](const fs::path& p) {
    return run("receipt_open", fmt::format(R"({{"path":{}}})", as_json(p)));
  };
  auto none = open(out);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, std::string(kNoReceiptHere) + "\n");
  // A folder whose only receipt is of a newer version holds a receipt: it says why it can't open.
  const fs::path later = dir / "later";
  fs::create_directories(later / "Folder.zelvcheck");
  std::ofstream(later / "Zelv check receipt.zelvcheck") << R"({"zelvcheck":2})";
  EXPECT_EQ(open(later).err, std::string(receipt::kNewerReceipt) + "\n");

  receipt::Receipt older;
  older.checked = "2026-03-01 10:00";
  older.spec_name = "Library masters";
  receipt::Receipt newer = older;
  newer.checked = "2026-03-02 09:00";
  std::ofstream(out / "Zelv check receipt.zelvcheck") << receipt::write(newer);
  std::ofstream(out / "Zelv check receipt (2).zelvcheck") << receipt::write(older);

  auto by_folder = open(out);
  ASSERT_EQ(by_folder.status, 0) << by_folder.err;
  auto answer = json::parse_value(by_folder.out);
  ASSERT_TRUE(answer) << by_folder.out;
  EXPECT_TRUE(
      by_folder.out.starts_with(fmt::format(R"({{"path":{},"folder":{},"receipt":{{"zelvcheck":1,)",
                                            as_json(out / "Zelv check receipt.zelvcheck"), as_json(out))))
      << by_folder.out;
  EXPECT_NE(by_folder.out.find(R"("checked":"2026-03-02 09:00")"), std::string::npos);
  // Nothing in the receipt that it doesn't have: no empty id, fix record or cutdowns.
  for (const char* key : {R"("specId")", R"("fixed")", R"("cutdowns")"})
    EXPECT_EQ(by_folder.out.find(key), std::string::npos) << key;

  auto by_file = open(out / "Zelv check receipt (2).zelvcheck");
  ASSERT_EQ(by_file.status, 0) << by_file.err;
  EXPECT_NE(by_file.out.find(R"("checked":"2026-03-01 10:00")"), std::string::npos);

  std::ofstream(out / "Broken.zelvcheck") << R"({"zelvcheck":2})";
  EXPECT_EQ(open(out / "Broken.zelvcheck").err, std::string(receipt::kNewerReceipt) + "\n");
  EXPECT_EQ(open(dir / "gone.zelvcheck").err,
            "That folder or file can't be found. It may have been moved or the drive disconnected.\n");
  EXPECT_TRUE(audit().empty());
}

// A receipt edited after it was made opens with what it contradicts said; as saved, with nothing.
TEST_F(ReceiptCommands, OpenSaysWhereAReceiptDisagreesWithItself) {
  wav("a.wav");
  wav("b.wav", 44100);
  ASSERT_EQ(save(check(kMasters)).status, 0);
  const fs::path saved = out / "Zelv check receipt.zelvcheck";
  auto open = [&](const fs::path& p) {
    return run("receipt_open", fmt::format(R"({{"path":{}}})", as_json(p)));
  };
  auto as_saved = open(saved);
  ASSERT_EQ(as_saved.status, 0) << as_saved.err;
  EXPECT_TRUE(as_saved.out.ends_with(R"(,"problems":[]})"
                                     "\n"))
      << as_saved.out;

  auto edited = receipt::load(saved);
  ASSERT_TRUE(edited);
  ASSERT_FALSE(edited->passed);
  edited->passed = true;
  edited->verdict = "Ready to send: every rule passed.";
  std::ofstream(out / "Edited.zelvcheck") << receipt::write(*edited);
  auto opened = open(out / "Edited.zelvcheck");
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_NE(opened.out.find(
                R"("problems":["It says the delivery passed, but its own rule results say 1 rule failed.",)"),
            std::string::npos)
      << opened.out;
}

TEST_F(ReceiptCommands, CompareListsWhatChangedSinceTheReceipt) {
  wav("a.wav");
  wav("b.wav");
  ASSERT_EQ(save(check(kMasters)).status, 0);
  const fs::path saved = out / "Zelv check receipt.zelvcheck";
  auto compare = [&] {
    return run("receipt_compare",
               fmt::format(R"({{"receiptPath":{},"root":{}}})", as_json(saved), as_json(root)));
  };
  auto same = compare();
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_TRUE(same.out.starts_with(R"({"unchanged":2,"changes":[],"headline":)")) << same.out;

  flip_last_byte(root / "a.wav");
  std::ofstream(root / "Notes.txt") << "late";
  auto changed = compare();
  ASSERT_EQ(changed.status, 0) << changed.err;
  const auto size = fs::file_size(root / "a.wav");
  EXPECT_NE(
      changed.out.find(
          R"({"unchanged":1,"changes":[{"path":"Notes.txt","change":"added","bytesThen":null,"bytesNow":4,)"),
      std::string::npos)
      << changed.out;
  EXPECT_NE(changed.out.find(fmt::format(
                R"({{"path":"a.wav","change":"different","bytesThen":{},"bytesNow":{},)", size, size)),
            std::string::npos)
      << changed.out;

  auto bad = run("receipt_compare", fmt::format(R"({{"receiptPath":{},"root":"Delivery"}})", as_json(saved)));
  EXPECT_EQ(bad.err, "That location isn't a full path Zelv can open.\n");
  EXPECT_EQ(audit().size(), 2u);  // the check and the receipt; comparing is not audited
}

// A fresh check set against the receipt the sender saved: nothing when it agrees, one sentence per
// result that differs otherwise; a path or receipt that can't be used is said.
TEST_F(ReceiptCommands, ResultsChangedSaysWhatAFreshCheckFoundDifferently) {
  wav("a.wav");
  wav("b.wav", 44100);
  const DeliveryReport sent = check(kMasters);
  ASSERT_EQ(save(sent).status, 0);
  const fs::path saved = out / "Zelv check receipt.zelvcheck";
  auto changed = [&](const DeliveryReport& report, const fs::path& receipt) {
    return run("receipt_results_changed",
               fmt::format(R"({{"receiptPath":{},"report":{}}})", as_json(receipt), *json::write(report)));
  };
  auto same = changed(check(kMasters), saved);
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "[]\n");

  wav("b.wav");
  auto fixed = changed(check(kMasters), saved);
  ASSERT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_EQ(fixed.out, R"(["The sender's check didn't pass; your re-check does.",)"
                       R"("Sample rate on b.wav: Fail for the sender, Pass now."])"
                       "\n");

  std::ofstream(out / "Newer.zelvcheck") << R"({"zelvcheck":2})";
  struct Case {
    fs::path receipt;
    std::string error;
  } cases[] = {
      {"Receipts/Zelv check receipt.zelvcheck", "That location isn't a full path Zelv can open."},
      {out / "gone.zelvcheck",
       "That folder or file can't be found. It may have been moved or the drive disconnected."},
      {out / "Newer.zelvcheck", std::string(receipt::kNewerReceipt)},
  };
  for (const Case& c : cases) {
    auto r = changed(sent, c.receipt);
    EXPECT_EQ(r.status, 1) << c.receipt;
    EXPECT_EQ(r.err, c.error + "\n") << c.receipt;
  }
}

}  // namespace
}  // namespace quor_app::delivery
