/*
 * Runs whole batches over small WAV deliveries in a temporary folder and looks at both the
 * returned result and the files left behind. Fixture supplies a reports folder and options that
 * ask for CSV only, and each test changes what it needs before calling `run`. The cases cover
 * refusals, naming of reports and batch folders, a receipt with an unusual file name, and stopping
 * at different moments. Cancelling is driven from the event callbacks, which makes the moment of
 * the stop exact.
 */
#include "quor-core/delivery/receipts/batch_run.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "quor-core/base/platform.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery::batch {
namespace {

namespace fs = std::filesystem;
using temp_dir::TempDir;

// The sample rate is the only audio demand set here, so a 48000 Hz delivery passes and a 44100 Hz
// one fails.
spec::DeliverySpec wants_48k() {
  spec::DeliverySpec s;
  s.name = "Podcast";
  s.revision = 3;
  s.audio.sample_rates = {48000};
  return s;
}

void delivery(const fs::path& folder, std::uint32_t rate) {
  fs::create_directories(folder);
  wav_fixture::write_wav(folder / "Mix.wav", {.rate = rate, .channels = 1, .bits = 16},
                         wav_fixture::sine(rate, 1, 0.2, 440, 0.3));
}

// native() yields a std::string only on POSIX systems; on Windows it is a wide string and this
// would not compile.
std::vector<std::string> file_names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().native());
  return out;
}

struct Fixture {
  // Must stay above `out`, which is built from it: members are initialised in the order they are
  // declared.
  TempDir dir{"batchrun"};
  fs::path out = dir / "Reports";
  BatchOptions options;
  std::atomic<bool> cancel{false};
  Fixture() {
    fs::create_directories(out);
    options.spec = wants_48k();
    options.output = out;
    // HTML and PDF are off, which lets the tests pass `{}` for the documents. With either one on,
    // `run` would call a null function pointer.
    options.formats = ReportFormats{false, false, true};
  }
};

// Each step repairs the cause of the refusal before it, so every check in `run` is reached in
// turn.
TEST(BatchRun, RefusalsBeforeAnythingIsWritten) {
  Fixture f;
  f.options.output = f.dir / "missing";
  // The reports folder is missing as well, which shows that the empty list is refused first.
  auto none = run({}, f.options, {}, {}, f.cancel);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), kNoFolders);

  delivery(f.dir / "A", 48000);
  auto gone = run({f.dir / "A"}, f.options, {}, {}, f.cancel);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), kReportsFolderGone);

  f.options.output = f.dir / "A" / "Reports";
  // The folder has to exist, or the run would stop at kReportsFolderGone and never compare the
  // paths.
  fs::create_directories(f.options.output);
  auto inside = run({f.dir / "A"}, f.options, {}, {}, f.cancel);
  ASSERT_FALSE(inside);
  EXPECT_EQ(
      inside.error().display(),
      "The reports folder is inside the delivery \"A\". Choose a reports folder outside the deliveries, so "
      "nothing is written into them.");

  f.options.output = f.out;
  f.options.spec.name = "";
  auto unnamed = run({f.dir / "A"}, f.options, {}, {}, f.cancel);
  ASSERT_FALSE(unnamed);
  // Only the kind is compared, which leaves the wording of specification problems free to change.
  EXPECT_EQ(unnamed.error().kind(), quor_core::error::ErrorKind::Message);
  // Holds for all four refusals, since nothing in this test writes to `f.out` itself.
  EXPECT_TRUE(fs::is_empty(f.out));
}

TEST(BatchRun, ChecksEachDeliveryAndWritesTheSummaries) {
  Fixture f;
  delivery(f.dir / "One" / "Mix", 48000);
  delivery(f.dir / "Two" / "Mix", 44100);
  delivery(f.dir / "Three" / "mix", 48000);
  // A plain file in place of a folder makes the check itself fail, which gives an Error item
  // without ending the run.
  std::ofstream(f.dir / "loose.wav") << "not a folder";
  std::vector<std::string> started;
  std::vector<std::uint64_t> done;
  BatchEvents events{[&](std::uint64_t i, std::uint64_t n, const std::string& name) {
                       started.push_back(fmt::format("{}/{} {}", i, n, name));
                     },
                     {},
                     [&](std::uint64_t i, const BatchItem&) { done.push_back(i); }};
  auto r = run({f.dir / "One" / "Mix", f.dir / "Two" / "Mix", f.dir / "Three" / "mix", f.dir / "loose.wav"},
               f.options, {}, events, f.cancel);
  ASSERT_TRUE(r) << r.error().display();
  // `started` comes before the check, so the delivery that can't be checked is announced too, and
  // `done` follows for it as well.
  EXPECT_EQ(started, (std::vector<std::string>{"0/4 Mix", "1/4 Mix", "2/4 mix", "3/4 loose.wav"}));
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  ASSERT_EQ(r->items.size(), 4u);
  EXPECT_EQ(r->items[0].outcome, BatchOutcome::Passed);
  EXPECT_EQ(r->items[1].outcome, BatchOutcome::Failed);
  EXPECT_EQ(r->items[3].outcome, BatchOutcome::Error);
  EXPECT_EQ(r->items[3].verdict, "Couldn't be checked");
  EXPECT_TRUE(r->items[3].reports.empty());
  EXPECT_EQ(r->items[3].files, 0u);
  EXPECT_EQ((std::tuple{r->passed, r->failed, r->errors, r->stopped}), (std::tuple{2u, 1u, 1u, false}));
  // Report names apart, compared without ASCII case; the failing one has a reply drafted.
  EXPECT_EQ(file_names(r->items[0].reports), std::vector<std::string>{"Mix - delivery report.csv"});
  // The second "Mix" is numbered because both deliveries report into the same batch folder,
  // although they come from different parents.
  EXPECT_EQ(file_names(r->items[1].reports),
            (std::vector<std::string>{"Mix 2 - delivery report.csv", "Mix 2 - reply to sender.txt"}));
  EXPECT_EQ(file_names(r->items[2].reports), std::vector<std::string>{"mix 3 - delivery report.csv"});
  ASSERT_TRUE(r->items[1].intake);
  EXPECT_EQ(r->items[1].intake->outcome, intake::IntakeOutcome::NoReceipt);  // with a reply all the same
  EXPECT_TRUE(r->items[1].intake->reply);
  // Without html and pdf only the CSV summary is written, then the record.
  EXPECT_EQ(file_names(r->summary), std::vector<std::string>{"Batch summary.csv"});
  EXPECT_EQ(r->out_dir.parent_path(), f.out);
  std::ifstream in(r->out_dir / ".zelv-batch.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto back = batch_from_text(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->items.size(), 4u);
  // Equal lists show that the record was written after the last summary had been added.
  EXPECT_EQ(back->summary, r->summary);
}

// Report names are kept apart without regard to letter case in any script, as a case-blind drive
// sees them: two deliveries named alike but for the case of an accented letter never share a report.
TEST(BatchRun, ReportNamesApartInEveryScriptsCase) {
  Fixture f;
  // Each delivery has its own parent folder, because on a case-blind drive the two spellings would
  // otherwise be one folder. Folding ASCII letters alone would miss both pairs, and all four
  // reports would go without a number.
  delivery(f.dir / "One" / "\u00c9milie", 48000);
  delivery(f.dir / "Two" / "\u00e9milie", 48000);
  delivery(f.dir / "Three" / "\u0394\u03ad\u03bb\u03c4\u03b1", 48000);
  delivery(f.dir / "Four" / "\u03b4\u03ad\u03bb\u03c4\u03b1", 48000);
  auto r = run(
      {f.dir / "One" / "\u00c9milie", f.dir / "Two" / "\u00e9milie",
       f.dir / "Three" / "\u0394\u03ad\u03bb\u03c4\u03b1", f.dir / "Four" / "\u03b4\u03ad\u03bb\u03c4\u03b1"},
      f.options, {}, {}, f.cancel);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->items.size(), 4u);
  std::vector<std::string> names;
  for (const BatchItem& item : r->items) names.push_back(file_names(item.reports).at(0));
  EXPECT_EQ(names, (std::vector<std::string>{"\u00c9milie - delivery report.csv",
                                             "\u00e9milie 2 - delivery report.csv",
                                             "\u0394\u03ad\u03bb\u03c4\u03b1 - delivery report.csv",
                                             "\u03b4\u03ad\u03bb\u03c4\u03b1 2 - delivery report.csv"}));
}

// The sender names the receipt: one named in bytes that aren't UTF-8 is still taken in, and the run
// still keeps its record, the receipt's path shown with U+FFFD in place of the bad bytes.
TEST(BatchRun, AReceiptWhoseNameIsNotUtf8) {
  Fixture f;
  const fs::path a = f.dir / "A";
  delivery(a, 48000);
  DeliveryReport theirs;
  theirs.root = a;
  theirs.spec = wants_48k();
  theirs.passed = true;
  // Hashed before the receipt file is created, so the receipt does not list itself.
  auto files = receipt::hash_folder(a, f.cancel);
  ASSERT_TRUE(files);
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // "ce" of "ceipt" would be read as part of \xe9.
  std::ofstream(a /
                "R\xe9"
                "ceipt.zelvcheck")
      << receipt::write(receipt::make(theirs, *files, "1.0.0", "2026-03-01 14:05"));
  auto done = run({a}, f.options, {}, {}, f.cancel);
  ASSERT_TRUE(done) << done.error().display();
  ASSERT_EQ(done->items.size(), 1u);
  const auto& intake = done->items[0].intake;
  ASSERT_TRUE(intake && intake->receipt);
  // This is the path as shown, with U+FFFD for the one bad byte; the file on disk keeps its
  // original name.
  EXPECT_EQ(intake->receipt->path, a / "R\uFFFDceipt.zelvcheck");
  // The record can't be written with a path that isn't UTF-8, so its presence shows that the
  // replaced path was stored.
  EXPECT_TRUE(fs::is_regular_file(done->out_dir / ".zelv-batch.json"));
}

TEST(BatchRun, FolderNameIsTheLocalMinute) {
  EXPECT_EQ("Batch " + file_stamp(1'741'338'300, 60), "Batch 2025-03-07 10.05");  // 09:05 UTC
  // An hour before the epoch lands on the previous day and year, which covers a negative local
  // time.
  EXPECT_EQ(file_stamp(0, -60), "1969-12-31 23.00");
}

TEST(BatchRun, ABatchFolderOfTheSameMinuteIsNeverShared) {
  Fixture f;
  delivery(f.dir / "A", 48000);
  const auto now = platform::now_unix();
  std::vector<std::string> taken;
  // The clock may pass into the next minute before `run` reads it, so the names for both minutes
  // are occupied, and either one with " 2" is accepted below.
  for (std::int64_t t : {now, now + 60}) {
    taken.push_back("Batch " + file_stamp(t, 60));
    fs::create_directories(f.out / taken.back());
  }
  // Has to match the 60 used for the names above, or the run would pick a name that is still free.
  f.options.offset_mins = 60;
  auto r = run({f.dir / "A"}, f.options, {}, {}, f.cancel);
  ASSERT_TRUE(r) << r.error().display();
  const std::string got = r->out_dir.filename().native();
  EXPECT_TRUE(got == taken[0] + " 2" || got == taken[1] + " 2") << got;
  // The folder that was already there must stay untouched.
  EXPECT_TRUE(fs::is_empty(f.out / taken[0]));

  auto second = create_numbered_dir(f.out, "Batch x");
  auto third = create_numbered_dir(f.out, "Batch x");
  ASSERT_TRUE(second && third);
  EXPECT_EQ(third->filename(), "Batch x 2");
}

TEST(BatchRun, StopsBetweenAndDuringDeliveries) {
  Fixture f;
  for (const char* n : {"A", "B", "C"}) delivery(f.dir / n, 48000);
  const std::vector<fs::path> folders{f.dir / "A", f.dir / "B", f.dir / "C"};

  // The flag goes up once the loop has already begun on C, so it is the check of C that notices
  // it. C leaves no item, and A and B remain.
  BatchEvents during{[&](std::uint64_t i, std::uint64_t, const std::string&) {
                       if (i == 2) f.cancel = true;
                     },
                     {},
                     {}};
  auto r = run(folders, f.options, {}, during, f.cancel);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->items.size(), 2u);
  EXPECT_TRUE(r->stopped);
  EXPECT_TRUE(fs::exists(r->out_dir / "Batch summary.csv"));

  // `run` only reads the flag and never clears it, so it is lowered by hand between runs.
  f.cancel = false;
  // Raised when the last delivery is already done: all three items are kept and the run doesn't
  // count as stopped.
  BatchEvents after_last{{}, {}, [&](std::uint64_t i, const BatchItem&) {
                           if (i == 2) f.cancel = true;
                         }};
  r = run(folders, f.options, {}, after_last, f.cancel);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->items.size(), 3u);
  EXPECT_FALSE(r->stopped);

  f.cancel = true;  // set before the run: nothing is checked
  r = run(folders, f.options, {}, {}, f.cancel);
  // Still a success with a batch folder of its own, as a stop is reported through `stopped` and
  // not as an error.
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->items.empty());
  EXPECT_TRUE(r->stopped);
}

}  // namespace
}  // namespace quor_core::delivery::batch
