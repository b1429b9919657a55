/*
 * Runs undo on small folders built in a temporary directory and checks which files are left. The
 * helpers write the files, describe them in a manifest and store that as the build record. Entries
 * with a hash are judged by content, those without one by size and modification time, so the
 * helpers control the file times as well. The later tests hand undo records that point outside the
 * folder, come from another maker or cannot be read.
 */
#include "quor-core/session/undo.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "quor-core/base/hash.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::build {
namespace {

namespace fs = std::filesystem;

// Makes the missing parent folders and replaces what the file held. Binary mode keeps the byte
// count equal to the text's length, which the recorded sizes rely on.
void undo_test_write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The file must already be written, since its size and hash are read from disk. Without `hashed`
// the entry carries no hash, and a change of the same size can then show only in the file's time.
ManifestFile undo_test_entry(const fs::path& folder, std::string rel, bool hashed) {
  ManifestFile entry{rel, fs::file_size(folder / rel), std::nullopt};
  if (hashed) entry.hash = hash::to_hex(*hash::blake3_file(folder / rel));
  return entry;
}

// A built folder: two WAVs, a session file and a report, with the record written last at
// `record` (".zelv/build.json" or the older top-level name).
Manifest undo_test_build(const fs::path& folder, std::string_view record = kManifestPath) {
  undo_test_write(folder / "Audio/01 Kick.wav", "kick-samples");
  undo_test_write(folder / "Audio/02 Bass.wav", "bass-samples");
  undo_test_write(folder / "Song.rpp", "<REAPER_PROJECT>");
  undo_test_write(folder / ".zelv/Zelv Audio report.html", "<html></html>");
  Manifest manifest;
  manifest.source = "/music/song";
  manifest.files = {undo_test_entry(folder, "Audio/01 Kick.wav", true),
                    undo_test_entry(folder, "Audio/02 Bass.wav", true),
                    undo_test_entry(folder, "Song.rpp", false),
                    undo_test_entry(folder, ".zelv/Zelv Audio report.html", false)};
  // Files written before the record carry an older time than it.
  for (const auto& f : manifest.files) {
    // The first slot is the access time, left alone by UTIME_OMIT; the second sets the
    // modification time to a fixed moment in the past.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
    ::utimensat(AT_FDCWD, (folder / f.path).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  // Written after the loop, so the record keeps the present time and is newer than each file it
  // lists.
  undo_test_write(folder / record, *manifest_text(manifest));
  return manifest;
}

// Sets the modification time to now, reads back what the file system stored, and moves that five
// seconds on. The access time is left alone throughout.
void undo_test_touch_later(const fs::path& path) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  struct stat st {};
  ::stat(path.c_str(), &st);
  times[1] = st.st_mtim;
  times[1].tv_sec += 5;  // clearly after the record, whatever the clock's grain
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(BuildUndo, UntouchedBuildGoesEntirelyWhereverItsRecordIs) {
  for (std::string_view record : {kManifestPath, kOldManifestName}) {
    temp_dir::TempDir dir("undo");
    const auto folder = dir / "Song (Zelv Audio)";
    undo_test_build(folder, record);
    auto undone = undo(folder);
    ASSERT_TRUE(undone.has_value()) << undone.error().display();
    // The four listed files are counted; the record goes too but is not part of the number.
    EXPECT_EQ(undone->removed, 4u) << record;
    EXPECT_FALSE(undone->folder_kept);
    EXPECT_FALSE(fs::exists(folder)) << record;
  }
}

TEST(BuildUndo, ChangedFilesStayAndTheRecordGoes) {
  temp_dir::TempDir dir("undo");
  const auto folder = dir / "Song";
  undo_test_build(folder);
  // Both texts have 12 bytes, so the size matches and the recorded hash has to tell them apart.
  undo_test_write(folder / "Audio/01 Kick.wav", "KICK-samples");   // same size, other samples
  undo_test_write(folder / "Audio/02 Bass.wav", "bass-samples+");  // size changed
  // The DAW saved the session again at the same size, after the build.
  undo_test_write(folder / "Song.rpp", "<REAPER_PROJECX>");
  // The session file has no hash and its new text is also 16 bytes long, so the later time is the
  // one sign of the change.
  undo_test_touch_later(folder / "Song.rpp");
  auto undone = undo(folder);
  ASSERT_TRUE(undone.has_value()) << undone.error().display();
  EXPECT_EQ(undone->removed, 1u);  // only the report
  EXPECT_TRUE(undone->folder_kept);
  for (const char* kept : {"Audio/01 Kick.wav", "Audio/02 Bass.wav", "Song.rpp"})
    EXPECT_TRUE(fs::exists(folder / kept)) << kept;
  // With the report and the record gone, the folder that held them has to go as well.
  EXPECT_FALSE(fs::exists(folder / ".zelv"));
  // The record is gone, so a second undo is refused.
  auto again = undo(folder);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), kNotMadeByZelv);
}

// The record names four files by a parent step, a full path, a "./" spelling and a path through a
// linked folder. Undo has to succeed and remove none of them.
TEST(BuildUndo, EntriesOutsideTheFolderOrThroughLinksAreNeverTouched) {
  temp_dir::TempDir dir("undo");
  const auto folder = dir / "Song";
  undo_test_write(dir / "victim.txt", "precious");
  undo_test_write(folder / "x.txt", "inside");
  undo_test_write(dir / "elsewhere/01 Kick.wav", "kick-samples");
  // "Audio" is a link to a folder outside that holds a file matching the record exactly.
  fs::create_directories(folder);
  fs::create_directory_symlink(dir / "elsewhere", folder / "Audio");
  Manifest manifest;
  // Each size is the file's true one (8, 8, 6 and 12 bytes), and the last hash is right too, so a
  // file that stays was not kept because of a mismatch.
  manifest.files = {{"../victim.txt", 8, std::nullopt},
                    {(dir / "victim.txt").string(), 8, std::nullopt},
                    {"./x.txt", 6, std::nullopt},
                    {"Audio/01 Kick.wav", 12, hash::to_hex(hash::blake3(std::string_view("kick-samples")))}};
  undo_test_write(folder / kManifestPath, *manifest_text(manifest));
  auto undone = undo(folder);
  ASSERT_TRUE(undone.has_value()) << undone.error().display();
  EXPECT_EQ(undone->removed, 0u);
  EXPECT_TRUE(undone->folder_kept);
  EXPECT_TRUE(fs::exists(dir / "victim.txt"));
  EXPECT_TRUE(fs::exists(folder / "x.txt"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere/01 Kick.wav"));
}

TEST(BuildUndo, ForeignDamagedOrMissingRecordsChangeNothing) {
  struct Case {
    const char* record;  // null: no record at all
    std::string_view says;
  };
  Manifest foreign;
  // The damaged record below spells the maker "Zelv"; this one differs in case and has to count as
  // another maker's.
  foreign.created_by = "zelv";
  // Must outlive `cases`, which holds a pointer into it.
  const std::string foreign_text = *manifest_text(foreign);
  // The last record breaks off inside its list of files, so it is not complete JSON.
  const Case cases[] = {
      {nullptr, kNotMadeByZelv},
      {foreign_text.c_str(), kNotMadeByZelv},
      {"{\"createdBy\": \"Zelv\", \"files\": [", kBuildRecordDamaged},
  };
  for (const auto& c : cases) {
    temp_dir::TempDir dir("undo");
    const auto folder = dir / "Song";
    undo_test_write(folder / "Audio/01 Kick.wav", "kick");
    if (c.record) undo_test_write(folder / kManifestPath, c.record);
    auto undone = undo(folder);
    ASSERT_FALSE(undone.has_value());
    EXPECT_EQ(undone.error().display(), c.says);
    EXPECT_TRUE(fs::exists(folder / "Audio/01 Kick.wav"));
    // A refused record stays where it was, and none is made where there was none.
    EXPECT_EQ(fs::exists(folder / kManifestPath), c.record != nullptr);
  }
}

}  // namespace
}  // namespace quor_core::build
