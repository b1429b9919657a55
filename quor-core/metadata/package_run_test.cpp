// A package written from real files and taken back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "quor-core/library/scan.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/metadata/package.hpp"
#include "quor-core/metadata/presets.hpp"
#include "quor-core/metadata/test_support.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::metadata::package {
namespace {

namespace fs = std::filesystem;
namespace mt = metadata::testing;

// One line per row: its path and link, so the tests see which files the sheet lists.
std::string package_test_sheet(const std::vector<csv::TableFile>& rows, const std::vector<csv::Column>&,
                               const std::optional<csv::Template>&) {
  std::string out;
  // A row without a link ends in a bare semicolon, which keeps a missing link visible in the
  // compared text.
  for (const auto& row : rows) out += row.rel_path + ";" + (row.link ? row.link->relation : "") + "\n";
  return out;
}

TEST(PackagePreview, ThePresetAsItWillBeEmbedded) {
  PackageRequest request;
  // No file is made for these paths: preview works from the request's values alone. The second
  // item has no fields, which shows what the preset adds by itself.
  request.items = {{"a.wav", {{Field::Description, " Calm. "}, {Field::Isrc, "GBABC2400001"}}},
                   {"b.wav", {}}};
  request.preset = presets::builtin()[1];
  request.rights = {"Blue Ltd", "2024", "ana@example.com", ""};
  const auto items = preview(request);
  ASSERT_EQ(items.size(), 2U);
  // The spaces around "Calm." are gone, the ISRC and rights sentences share one line, and the
  // empty fourth rights value adds nothing. For the item without an ISRC below, that sentence is
  // left out and the text starts with the rights, with no blank line before it.
  EXPECT_EQ(items[0].meta.at(Field::Description),
            "Calm.\nISRC GBABC2400001. ℗ 2024 Blue Ltd.\nContact: ana@example.com");
  EXPECT_EQ(items[1].meta.at(Field::Description), "℗ 2024 Blue Ltd.\nContact: ana@example.com");
  // An empty request previews as an empty list, while run refuses one with an error.
  request.items.clear();
  EXPECT_TRUE(preview(request).empty());
}

TEST(PackageRun, SheetOfTheWrittenFilesRecordAndUndo) {
  temp_dir::TempDir dir("metapack");
  const auto root = dir.path() / "Album";
  fs::create_directories(root);
  fs::copy_file(mt::fixture("x.wav"), root / "Rain.wav");
  fs::copy_file(mt::fixture("x.wav"), root / "Rain (Instrumental).wav");
  // A file that can't be read as audio is counted as skipped and does not fail the package, so the
  // other two are still delivered.
  mt::write_bytes(root / "broken.wav", mt::bytes("not audio"));
  const auto out_dir = dir.path() / "out";
  fs::create_directories(out_dir);
  PackageRequest request;
  request.destination = out_dir;
  request.preset = presets::builtin()[0];
  std::atomic<bool> cancel{false};
  // The request has a destination and a preset but no items yet, so the refusal can only come from
  // the empty list.
  EXPECT_EQ(run(root, request, package_test_sheet, {}, cancel).error().display(),
            "Choose at least one file to deliver.");
  // The broken file stands between the two good ones, so the sheet must leave out a middle row and
  // still keep the order of the rest.
  request.items = {
      {"Rain.wav", {{Field::Title, "Rain"}}}, {"broken.wav", {}}, {"Rain (Instrumental).wav", {}}};
  auto made = run(root, request, package_test_sheet, {}, cancel);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->write.written, 2U);
  ASSERT_EQ(made->write.skipped.size(), 1U);
  // The relation comes from the rows that run hands to the sheet writer: the plain "Rain" is the
  // main track and its instrumental the alternate. The skipped file has no row.
  EXPECT_EQ(mt::bytes_of(made->csv), mt::bytes("Rain.wav;Main\nRain (Instrumental).wav;Alternate\n"));
  const auto record_text = mt::run("cat " + mt::quoted(made->folder / kRecordPath));
  // The whole text has to match, so the two-space indent, the key order and the missing final
  // newline are all fixed here, along with a hash of 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(
      record_text, std::regex("\\{\n  \"csv\": \"Metadata.csv\",\n  \"sha256\": \"[0-9a-f]{32}\"\n\\}")))
      << record_text;

  // An edited sheet stays, and keeps the folder.
  mt::write_bytes(made->csv, mt::bytes("edited"));
  // The edited text no longer has the hash in the record, which is how undo knows to leave the
  // sheet. The count of 2 covers the copies alone.
  auto undone = undo(made->folder);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->removed, 2U);
  EXPECT_TRUE(undone->folder_kept);
  EXPECT_TRUE(fs::exists(made->csv));
  // The first undo used up the record of the copies, so a second one is refused even though the
  // folder and the sheet are still there.
  EXPECT_EQ(undo(made->folder).error().display(),
            "This folder wasn't made by Zelv's metadata writer, so there's nothing to undo.");
}

// Two items naming one file, however its path is spelt, write one copy with the last item's
// values: the sheet lists that copy once, under its own path, with those values.
TEST(PackageRun, OneFileNamedTwiceIsOneRowWithTheValuesItHolds) {
  temp_dir::TempDir dir("metapacktwice");
  const auto root = dir.path() / "Album";
  fs::create_directories(root / "Mixes");
  fs::copy_file(mt::fixture("x.wav"), root / "Mixes" / "Rain.wav");
  fs::copy_file(mt::fixture("x.wav"), root / "Sun.wav");
  const auto out_dir = dir.path() / "out";
  fs::create_directories(out_dir);
  PackageRequest request;
  request.destination = out_dir;
  request.preset = presets::builtin()[0];
  // The first and third items name the same file, the third with a doubled slash, so three items
  // make two copies.
  request.items = {{"Mixes/Rain.wav", {{Field::Title, "First"}}},
                   {"Sun.wav", {{Field::Title, "Sun"}}},
                   {"Mixes//Rain.wav", {{Field::Title, "Second"}}}};
  // This writer looks up each title with at, which throws when the field is missing, so each item
  // above carries one.
  const SheetWriter titles = [](const std::vector<csv::TableFile>& rows, const std::vector<csv::Column>&,
                                const std::optional<csv::Template>&) {
    std::string out;
    for (const auto& row : rows) out += row.rel_path + ";" + row.meta.at(Field::Title) + "\n";
    return out;
  };
  std::atomic<bool> cancel{false};
  auto made = run(root, request, titles, {}, cancel);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->write.written, 2U);
  // The shared file's row stands where its last item was, after "Sun.wav", and its path has a
  // single slash.
  EXPECT_EQ(mt::bytes_of(made->csv), mt::bytes("Sun.wav;Sun\nMixes/Rain.wav;Second\n"));
  // The title is read from the copy itself, so the sheet is checked against what the file really
  // holds.
  const auto held = read(made->folder / "Mixes" / "Rain.wav");
  ASSERT_TRUE(held) << held.error().display();
  EXPECT_EQ(held->meta.at(Field::Title), "Second");
}

// When the copies can't be taken back (already taken back on their own, or their record damaged),
// the package's undo refuses with nothing changed: the sheet and the package record stay.
TEST(PackageUndo, CopiesThatCantBeTakenBackLeaveTheSheetAndTheRecord) {
  temp_dir::TempDir dir("metapackcopies");
  const auto root = dir.path() / "Album";
  fs::create_directories(root);
  fs::copy_file(mt::fixture("x.wav"), root / "Rain.wav");
  const auto out_dir = dir.path() / "out";
  fs::create_directories(out_dir);
  PackageRequest request;
  request.destination = out_dir;
  request.preset = presets::builtin()[0];
  request.items = {{"Rain.wav", {{Field::Title, "Rain"}}}};
  std::atomic<bool> cancel{false};
  // Each case spoils the copies' record in its own way after a full run. The refusal is compared
  // only as a beginning, since the message may go on with details.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> lose_copies_record;
    std::string refusal;
  } cases[] = {
      {"copies taken back", [](const fs::path& folder) { ASSERT_TRUE(apply::undo_copies(folder)); },
       "This folder wasn't made by Zelv's metadata writer, so there's nothing to undo."},
      {"copies record damaged",
       [](const fs::path& folder) { mt::write_bytes(folder / apply::kCopiesRecordPath, mt::bytes("{")); },
       "The record of what was written is damaged"},
  };
  for (const auto& c : cases) {
    auto made = run(root, request, package_test_sheet, {}, cancel);
    ASSERT_TRUE(made) << made.error().display();
    // An ASSERT that fails inside one of these lambdas returns from the lambda only; the checks
    // below still run for that case.
    c.lose_copies_record(made->folder);
    const auto undone = undo(made->folder);
    ASSERT_FALSE(undone) << c.what;
    EXPECT_TRUE(undone.error().display().starts_with(c.refusal))
        << c.what << ": " << undone.error().display();
    // Both files must outlast the refusal, which holds only if undo finds out about the copies
    // before it removes anything of its own.
    EXPECT_TRUE(fs::exists(made->csv)) << c.what;
    EXPECT_TRUE(fs::exists(made->folder / kRecordPath)) << c.what;
  }
}

TEST(PackageUndo, ARecordNamingASheetOutsideTouchesNothingThere) {
  temp_dir::TempDir dir("metapackundo");
  const auto folder = dir.path() / "pkg";
  fs::create_directories(folder / ".zelv");
  mt::write_bytes(dir.path() / "outside.csv", mt::bytes("x"));
  // The record gets the true hash of the outside file, cut to the 32 digits a record holds. With
  // the hash matching, only the sheet's path can keep undo from removing that file.
  const auto hash = mt::run("b3sum --no-names " + mt::quoted(dir.path() / "outside.csv")).substr(0, 32);
  // One name climbs out with "..", the other is absolute; joining an absolute path to the folder
  // with the / operator would drop the folder altogether.
  for (const std::string& csv :
       std::vector<std::string>{"../outside.csv", (dir.path() / "outside.csv").string()}) {
    mt::write_bytes(folder / kRecordPath, mt::bytes(record_text({csv, hash})));
    // A valid copies record that lists no files lets undo succeed, so the test does not pass
    // merely because undo refused early.
    mt::write_bytes(folder / apply::kCopiesRecordPath,
                    mt::bytes(R"({"version":1,"source":"/x","files":{}})"));
    ASSERT_TRUE(undo(folder));
    EXPECT_TRUE(fs::exists(dir.path() / "outside.csv")) << csv;
    // Undo may have taken the record folder away, and the next round writes into it again.
    fs::create_directories(folder / ".zelv");
  }
  // A record also reads from its array form, while a repeated key or text after the closing brace
  // makes it no record at all.
  EXPECT_EQ(record_from_text(R"(["Metadata.csv","abc"])"), (Record{"Metadata.csv", "abc"}));
  EXPECT_EQ(record_from_text(R"({"csv":"a","csv":"b","sha256":"c"})"), std::nullopt);
  EXPECT_EQ(record_from_text("{} x"), std::nullopt);
}

// A ".zelv" that links to another folder is not this folder's record: what is there stays.
TEST(PackageUndo, ARecordFolderLinkedElsewhereIsLeftAlone) {
  temp_dir::TempDir dir("metapacklink");
  const auto folder = dir.path() / "pkg";
  const auto elsewhere = dir.path() / "elsewhere";
  fs::create_directories(folder);
  fs::create_directories(elsewhere);
  // The record is placed in the other folder under its usual file name, so following the link
  // would find it.
  const auto record = elsewhere / fs::path(kRecordPath).filename();
  mt::write_bytes(record, mt::bytes(record_text({"Metadata.csv", "abc"})));
  fs::create_directory_symlink(elsewhere, folder / ".zelv");
  (void)undo(folder);
  // What undo answers is left open; the test asks only that the linked folder's file is still
  // there.
  EXPECT_TRUE(fs::exists(record));
}

// A pipe under the sheet's name is not the sheet that was written: it is neither opened (which
// would wait for a writer forever) nor removed.
TEST(PackageUndo, APipeNamedLikeTheSheetIsLeftAlone) {
  temp_dir::TempDir dir("metapackpipe");
  const auto folder = dir.path() / "pkg";
  fs::create_directories(folder / ".zelv");
  mt::write_bytes(dir.path() / "x.txt", mt::bytes("x"));
  const auto hash = scan::hash_file(dir.path() / "x.txt");
  ASSERT_TRUE(hash);
  // The recorded hash is that of "x", the same byte the pipe is fed, so reading the pipe like a
  // file would make it pass for the unedited sheet.
  mt::write_bytes(folder / kRecordPath, mt::bytes(record_text({"Metadata.csv", *hash})));
  mt::write_bytes(folder / apply::kCopiesRecordPath, mt::bytes(R"({"version":1,"source":"/x","files":{}})"));
  EXPECT_TRUE(mt::with_fed_pipe(folder / "Metadata.csv", "x", [&] { (void)undo(folder); }));
}

}  // namespace
}  // namespace quor_core::metadata::package
