/*
 * Runs real deliveries of one analysed band into temporary folders and checks what is left on
 * disk, then tests the undo, manifest, naming and edit list functions on small hand-made inputs.
 * The delivery tests share the analysed track through the fixture, which builds options, collects
 * progress and calls the delivery with a default taste. Results are checked from two sides: the
 * returned record, and the folder itself through listings, hashes and the manifest. After a failed
 * or stopped delivery the destination must be empty, which also catches a forgotten staging
 * folder.
 */
#include "quor-core/cutdown/deliver/write.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/audio/build_items.hpp"
#include "quor-core/cutdown/render/test_band.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::cutdown::deliver {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
// Names starting with a dot are listed too, so leftover temporaries show up. Subfolders are not
// entered.
std::vector<std::string> delivery_test_listing(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

// The band analysed once; every test delivers into a destination of its own.
class DeliverBand : public band_fixture::BandSuite<DeliverBand> {
 public:
  static constexpr const char* kFolder = "cutdown-deliver-band";
  static std::optional<Analysed> make(const std::filesystem::path& dir) {
    return band_fixture::analysed_band(dir / "Band");
  }

 protected:
  // Lengths and mix names go in exactly as given, so a test can pass duplicates, unknown names or
  // lengths that will be refused. Whatever isn't set here keeps the defaults of CutdownOptions.
  static CutdownOptions options(std::vector<double> lengths, std::vector<std::string> mixes) {
    CutdownOptions o;
    for (double l : lengths) {
      Choice c;
      c.length = l;
      o.choices.push_back(c);
    }
    o.mix_types = std::move(mixes);
    return o;
  }

  // With a null `seen` the progress messages are dropped. The vector is filled without a lock, so
  // runs on different threads must not share one.
  Result<Delivered> run(const CutdownOptions& o, const std::atomic<bool>& stop,
                        std::vector<DeliverProgress>* seen = nullptr) {
    const ProgressSink sink = [&](const DeliverProgress& p) {
      if (seen != nullptr) seen->push_back(p);
    };
    return deliver(*track_, o, out_.path(), stop, sink, learn::Taste{});
  }

  temp_dir::TempDir out_{"cutdown-deliver-out"};
};

TEST_F(DeliverBand, WritesEachLengthItsStemsListAndManifestAndUndoTakesItAllBack) {
  // One call mixes good and bad input: 400 is over the 300 second limit, "full" comes twice and
  // "other" is no known mix. The title starts with "=" so that the edit list has a cell needing
  // the formula guard.
  auto o = options({30, 15, 400}, {"underscore", "full", "full", "other"});
  o.stems = true;
  o.title = "=Band";
  o.format = build::PcmFormat::i16;
  std::atomic<bool> stop{false};
  std::vector<DeliverProgress> seen;
  auto d = run(o, stop, &seen);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->out_dir, out_.path() / "=Band Cutdowns");
  EXPECT_EQ(delivery_test_listing(out_.path()), (std::vector<std::string>{"=Band Cutdowns"}))
      << "no staging left";
  ASSERT_EQ(d->edits.size(), 2U);
  // The underscore was asked for too, but this length has just the full mix. The missing one must
  // be explained in the notes, as checked below.
  EXPECT_EQ(d->edits[0].files, (std::vector<std::string>{"=Band 30.wav"}));
  // Each edit says where its files were cut: where they start in the song, and each join.
  for (const auto& e : d->edits) {
    EXPECT_TRUE(e.start.has_value());
    EXPECT_EQ(e.cuts.size(), e.joins);
  }
  ASSERT_EQ(d->refused.size(), 1U);
  EXPECT_EQ(d->refused[0].why, "A cutdown can be 5 to 300 seconds long.");
  EXPECT_THAT(d->notes, ::testing::Contains(HasSubstr("30 s underscore: not made")));
  EXPECT_THAT(d->files, ::testing::Contains("Stems/=Band 30/Drums.wav"));
  // The cutdown record comes last in the list. Undo needs this file to accept the folder as one
  // that Cutdowns made.
  EXPECT_EQ(d->files.back(), ".zelv/Zelv Cutdowns.json");

  // Progress: a rendering message per length from 0, then a writing message per mix file.
  ASSERT_GE(seen.size(), 5U);
  EXPECT_FALSE(seen[0].writing);
  EXPECT_EQ(seen[0].done, 0U);
  // The rendering total counts the three chosen lengths, including the 400 that ends up refused.
  EXPECT_EQ(seen[0].total, 3U);
  EXPECT_TRUE(seen.back().writing);
  // Four is the two made lengths times the two distinct known mixes, so neither the repeated
  // "full", nor "other", nor the refused length adds to it.
  EXPECT_EQ(seen.back().total, 4U);

  // A spreadsheet reads the edit list as text: no cell starts a formula.
  const std::string list = read_back::text(d->out_dir / "Cutdowns edit list.csv");
  // The leading newline ties the match to the start of a row. The length stays a bare number,
  // while the file name is quoted with the apostrophe inside the quotes.
  EXPECT_THAT(list, HasSubstr("\n30,\"'=Band 30.wav\",\""));
  // A refusal keeps the same nine columns as an edit: the length, three empty cells, the sentence
  // in the fifth, then four empty cells.
  EXPECT_THAT(list, HasSubstr("\n400,,,,\"A cutdown can be 5 to 300 seconds long.\",,,,\n"));

  // The manifest names every file with its size and hash, so undo can tell them apart.
  auto manifest = build::read_manifest_in(d->out_dir);
  ASSERT_TRUE(manifest) << manifest.error().display();
  ASSERT_EQ(manifest->files.size(), d->files.size());
  for (const auto& f : manifest->files) {
    EXPECT_EQ(f.bytes, fs::file_size(d->out_dir / f.path)) << f.path;
    EXPECT_EQ(f.hash, build::file_hash(d->out_dir / f.path).value()) << f.path;
  }

  auto undone = undo(d->out_dir);
  ASSERT_TRUE(undone) << undone.error().display();
  // The count covers the listed files. The manifest can't list itself with its own hash, so it is
  // not counted, yet it must go as well for the destination to end up empty.
  EXPECT_EQ(undone->removed, d->files.size());
  EXPECT_FALSE(undone->kept);
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

TEST_F(DeliverBand, ASecondDeliveryNeverTouchesTheFirst) {
  std::atomic<bool> stop{false};
  // The plain name is taken beforehand by a folder that no delivery made, so numbering has to
  // start at 2 and leave the marker file alone.
  fs::create_directory(out_.path() / "Band Cutdowns");
  const fs::path marker = out_.write("Band Cutdowns/mine.txt", "kept");
  auto first = run(options({30}, {"full"}), stop);
  auto second = run(options({30}, {"full"}), stop);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(first->out_dir, out_.path() / "Band Cutdowns 2");
  EXPECT_EQ(second->out_dir, out_.path() / "Band Cutdowns 3");
  EXPECT_EQ(read_back::text(marker), "kept");
  EXPECT_EQ(delivery_test_listing(out_.path()),
            (std::vector<std::string>{"Band Cutdowns", "Band Cutdowns 2", "Band Cutdowns 3"}));
}

TEST_F(DeliverBand, TwoDeliveriesAtOnceEachKeepTheirOwnFolder) {
  std::atomic<bool> stop{false};
  std::optional<Result<Delivered>> a;
  std::optional<Result<Delivered>> b;
  {
    // Each thread writes its own optional, and both jthreads join at the end of this block, so the
    // results are read only after both deliveries have finished. Which one gets the unnumbered
    // folder is left open.
    std::jthread first([&] { a = run(options({30}, {"full"}), stop); });
    std::jthread second([&] { b = run(options({30}, {"full"}), stop); });
  }
  ASSERT_TRUE(a && *a) << (a && !*a ? a->error().display() : "");
  ASSERT_TRUE(b && *b) << (b && !*b ? b->error().display() : "");
  EXPECT_NE((*a)->out_dir, (*b)->out_dir);
  EXPECT_EQ(delivery_test_listing(out_.path()),
            (std::vector<std::string>{"Band Cutdowns", "Band Cutdowns 2"}));
  // Matching hashes in both folders show that neither delivery wrote over the files of the other.
  for (const auto* d : {&**a, &**b}) {
    auto manifest = build::read_manifest_in(d->out_dir);
    ASSERT_TRUE(manifest);
    for (const auto& f : manifest->files)
      EXPECT_EQ(f.hash, build::file_hash(d->out_dir / f.path).value()) << f.path;
  }
}

TEST_F(DeliverBand, RefusalsLeaveNoFolder) {
  struct Case {
    CutdownOptions options;
    bool stop = false;
    std::string says;
  };
  // Asking for full-length mixes doesn't turn this into a success: with its one length refused,
  // the expected answer is still that nothing was made, followed by the reason.
  auto whole_only = options({400}, {"full", "instrumental"});
  whole_only.full_length = true;  // this band has no vocals: its instrumental would be the full mix
  const std::vector<Case> cases = {
      {options({}, {"full"}), false, "Choose at least one length."},
      {options({30}, {"stems", "Full"}), false, "Choose at least one mix: Full, Instrumental or Underscore."},
      {whole_only, false, "Nothing was made. A cutdown can be 5 to 300 seconds long."},
      {options({30}, {"instrumental"}), false, "Nothing was made."},
      {options({30, 15}, {"full"}), true, "Stopped before finishing. Nothing was changed."},
  };
  for (const auto& c : cases) {
    // The stop case has the flag set before the call. All cases share one destination, so anything
    // left by one would also fail the next.
    std::atomic<bool> stop{c.stop};
    auto d = run(c.options, stop);
    ASSERT_FALSE(d) << c.says;
    EXPECT_THAT(d.error().display(), HasSubstr(c.says));
    EXPECT_TRUE(fs::is_empty(out_.path())) << c.says;
  }
}

TEST_F(DeliverBand, AStopWhileFilesAreWrittenLeavesNothingHalfMade) {
  // Stopped after the first file, and after the last before its tags are stamped: either way the
  // destination is left as it was.
  for (const std::uint64_t after : {1U, 3U}) {
    auto o = options({30, 15}, {"full"});
    o.stems = true;
    o.full_length = true;
    o.tags = metadata::FieldMap{{metadata::Field::Title, "Band"}};
    std::atomic<bool> stop{false};
    // Stopping from inside the progress callback hits an exact point without timing. With two
    // lengths and one full-length mix there are three mix files, so 3 is the last; the tags set
    // above leave work to do after it.
    const ProgressSink sink = [&](const DeliverProgress& p) {
      if (p.writing && p.done == after) stop = true;
    };
    auto d = deliver(*track_, o, out_.path(), stop, sink, learn::Taste{});
    ASSERT_FALSE(d) << after;
    EXPECT_EQ(d.error().display(), "Stopped before finishing. Nothing was changed.");
    EXPECT_TRUE(fs::is_empty(out_.path())) << after;
  }
}

TEST(CutdownUndo, RefusesARecordThatReachesOutsideItsFolderAndWhatCutdownsDidNotMake) {
  temp_dir::TempDir dir{"cutdown-undo"};
  const fs::path folder = dir / "Song Cutdowns";
  const fs::path outside = dir.write("outside.wav", "theirs");
  const fs::path mine = dir.write("Song Cutdowns/a.wav", "ours");
  fs::create_directories(dir / "elsewhere");
  // The text of "link/b.wav" has no root and no "..", so it looks harmless. Only following the
  // path on disk shows that it leaves the folder.
  fs::create_directory_symlink(dir / "elsewhere", folder / "link");
  dir.write("elsewhere/b.wav", "theirs too");

  // The valid entry for a.wav comes first on purpose: an undo that removed files while still
  // checking entries would delete it before reaching the bad one. All paths must be checked before
  // anything is removed.
  const auto with_entry = [&](const std::string& path) {
    build::Manifest m;
    m.files.push_back({"a.wav", 4, build::file_hash(mine).value()});
    m.files.push_back({path, 6, std::nullopt});
    fs::create_directories(folder / ".zelv");
    // Each stream is a temporary that closes at the end of its statement, so the file is complete
    // before undo reads it. Opening also truncates, so each round replaces the previous manifest.
    std::ofstream(folder / ".zelv" / "build.json") << build::manifest_text(m).value();
    std::ofstream(folder / ".zelv" / "Zelv Cutdowns.json") << "{}";
  };
  for (const std::string& bad :
       {outside.string(), std::string("../outside.wav"), std::string("link/b.wav")}) {
    with_entry(bad);
    auto undone = undo(folder);
    ASSERT_FALSE(undone) << bad;
    EXPECT_THAT(undone.error().display(), HasSubstr("outside their folder")) << bad;
    EXPECT_TRUE(fs::exists(mine)) << bad;
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "b.wav"));
  }

  fs::remove(folder / ".zelv" / "Zelv Cutdowns.json");
  // A directory with the record's name must not pass for the record, so testing that the name
  // exists would not be enough.
  fs::create_directory(folder / ".zelv" / "Zelv Cutdowns.json");
  auto not_ours = undo(folder);
  ASSERT_FALSE(not_ours);
  EXPECT_EQ(not_ours.error().display(), std::string(kNotCutdowns));
}

TEST(CutdownManifest, AddingFilesReplacesTheManifestWholeAndSkipsFilesOutside) {
  temp_dir::TempDir dir{"cutdown-manifest"};
  const fs::path folder = dir / "Cuts";
  fs::create_directories(folder / ".zelv");
  build::Manifest m;
  // This file is never created on disk. The old entry must survive the addition all the same,
  // ahead of the new one.
  m.files.push_back({"a.wav", 1, std::nullopt});
  std::ofstream(folder / ".zelv" / "build.json") << build::manifest_text(m).value();
  const fs::path receipt = dir.write("Cuts/Zelv check receipt.zelvcheck", "r");
  const fs::path outside = dir.write("other.txt", "o");
  // The file outside is passed over without an error, so the call succeeds and the manifest grows
  // by one entry, stored relative to the folder.
  ASSERT_TRUE(add_to_manifest(folder, {receipt, outside}));
  auto back = build::read_manifest_in(folder);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->files.size(), 2U);
  EXPECT_EQ(back->files[1].path, "Zelv check receipt.zelvcheck");
  EXPECT_EQ(back->files[1].hash, build::file_hash(receipt).value());
  // No temporary is left beside the manifest.
  EXPECT_EQ(delivery_test_listing(folder / ".zelv"), (std::vector<std::string>{"build.json"}));
  fs::remove(folder / ".zelv" / "build.json");
  // Without a manifest the call fails instead of starting a new one.
  EXPECT_FALSE(add_to_manifest(folder, {receipt}));
}

TEST(CutdownNames, VersionsLengthsAndUniqueBases) {
  struct Case {
    std::optional<double> length;
    std::string mix;
    std::string name;
  };
  // A length of 30 is written bare, while 45 and 22.5 get an "s". The full mix is named only when
  // there is no length; the other mixes are always named.
  const std::vector<Case> cases = {
      {30.0, "full", "Song 30"},
      {45.0, "instrumental", "Song Instrumental 45s"},
      {22.5, "full", "Song 22.5s"},
      {std::nullopt, "full", "Song Full Mix"},
      {std::nullopt, "underscore", "Song Underscore"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_for(std::nullopt, "Song", c.length, c.mix, nullptr), c.name);
  std::set<std::string> used;
  EXPECT_EQ(unique_file_base(used, "Song 30"), "Song 30");
  // Names are compared in lower case, so "song 30" clashes with "Song 30" and becomes "song 30 2".
  // The third call finds both taken and gets 3, in its own spelling.
  EXPECT_EQ(unique_file_base(used, "song 30"), "song 30 2");
  EXPECT_EQ(unique_file_base(used, "Song 30"), "Song 30 3");
  // Segments count bars from 0 and exclude their end, so only the start is raised by one: [16, 24]
  // becomes 17-24.
  EXPECT_EQ(bars_text({{0, 8}, {16, 24}}), "1-8, 17-24");
}

TEST(CutdownEditList, TextCellsAreQuotedAndGuardedByTheOneRule) {
  // A refusal's sentence fills the Edit column; a cell that would run as a formula gets an
  // apostrophe, a plain number stays a number.
  struct Case {
    std::string why;
    std::string row;
  };
  // A minus sign alone doesn't bring the apostrophe: "-0.00" is a whole number and stays, "-0.00
  // s" is not and gets it. Inner quotes are doubled, so a cell ending in a quote closes with
  // three.
  const std::vector<Case> cases = {
      {"too short", "30,,,,\"too short\",,,,\n"},
      {"=cmd", "30,,,,\"'=cmd\",,,,\n"},
      {"\tcmd", "30,,,,\"'\tcmd\",,,,\n"},
      {"\rcmd", "30,,,,\"'\rcmd\",,,,\n"},
      {"-0.00", "30,,,,\"-0.00\",,,,\n"},
      {"-0.00 s", "30,,,,\"'-0.00 s\",,,,\n"},
      {"say \"no\"", "30,,,,\"say \"\"no\"\"\",,,,\n"},
  };
  for (const auto& c : cases) {
    const std::string list = edit_list_text({}, {Refusal{30.0, c.why}});
    // Cutting after the first newline drops the header and leaves the single refusal row.
    EXPECT_EQ(list.substr(list.find('\n') + 1), c.row) << c.why;
  }
}

TEST(CutdownEditList, AFirstBarLineAHairBeforeZeroIsWrittenAsZero) {
  EditRecord e;
  e.length = 30;
  e.files = {"Song 30.wav"};
  e.bars = "1-8";
  // Rounded to two decimals, -0.0024 would print as "-0.00". The -0.3 shows that a negative start
  // is raised to zero and not merely stripped of its sign.
  e.times = {{-0.0024, 12.004}, {-0.3, 0.004}};
  e.kind = "A";
  const std::string list = edit_list_text({e}, {});
  EXPECT_THAT(list, HasSubstr(",\"0.00-12.00, 0.00-0.00\","));
  // A cell beginning "-0.00-12.00" is not a plain number, so the formula guard would put an
  // apostrophe in front. Starting from zero avoids that.
  EXPECT_THAT(list, ::testing::Not(HasSubstr("'")));
}

}  // namespace
}  // namespace quor_core::cutdown::deliver
