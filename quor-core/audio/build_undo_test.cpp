/*
 * Drives undo over small made-up builds in temporary folders and checks the returned result and
 * what is left on disk. The helpers write the manifest after the files, because its sizes and
 * hashes are taken from disk; a test then edits, links or swaps something and calls undo. The
 * undo_test helpers leave some entries without a hash, so that undo falls back to modification
 * times, while undo_made_manifest gives each entry one.
 */
#include "quor-core/audio/build_undo.hpp"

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

// Replaces whatever the file held, so the tests also use it to edit a file after the record is
// written; the modification time then moves to now.
void undo_test_write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The file has to exist already, since its size and hash are read from disk. With `hashed` false
// the entry's hash stays null, and undo judges the file by size and by its time against the
// record's.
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
  // created_by is left at its default, which has to be the exact "Zelv" that undo asks for.
  Manifest manifest;
  manifest.source = "/music/song";
  manifest.files = {undo_test_entry(folder, "Audio/01 Kick.wav", true),
                    undo_test_entry(folder, "Audio/02 Bass.wav", true),
                    undo_test_entry(folder, "Song.rpp", false),
                    undo_test_entry(folder, ".zelv/Zelv Audio report.html", false)};
  // Files written before the record carry an older time than it.
  for (const auto& f : manifest.files) {
    // A fixed moment in the past, in seconds since 1970, with the access time left alone. The
    // record written below gets the present time, so undo finds the unhashed files no newer than
    // it.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
    ::utimensat(AT_FDCWD, (folder / f.path).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  undo_test_write(folder / record, *manifest_text(manifest));
  return manifest;
}

void undo_test_touch_later(const fs::path& path) {
  // Lets the file system stamp the present time, reads back what it stored and adds five seconds.
  // The seconds then settle undo's comparison even where the stored time is coarse.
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
    EXPECT_EQ(undone->removed, 4u) << record;
    // rmdir takes only an empty folder, so this also shows that "Audio" and ".zelv" went first.
    EXPECT_FALSE(undone->folder_kept);
    EXPECT_FALSE(fs::exists(folder)) << record;
  }
}

TEST(BuildUndo, ChangedFilesStayAndTheRecordGoes) {
  temp_dir::TempDir dir("undo");
  const auto folder = dir / "Song";
  undo_test_build(folder);
  // 12 bytes either way, so the size check passes and the hash decides; the next file is caught by
  // size, 13 against 12, before it is hashed.
  undo_test_write(folder / "Audio/01 Kick.wav", "KICK-samples");   // same size, other samples
  undo_test_write(folder / "Audio/02 Bass.wav", "bass-samples+");  // size changed
  // The DAW saved the session again at the same size, after the build.
  undo_test_write(folder / "Song.rpp", "<REAPER_PROJECX>");
  // The session has no hash and keeps its 16 bytes, so a time later than the record's is the one
  // thing that saves it.
  undo_test_touch_later(folder / "Song.rpp");
  auto undone = undo(folder);
  ASSERT_TRUE(undone.has_value()) << undone.error().display();
  EXPECT_EQ(undone->removed, 1u);  // only the report
  EXPECT_TRUE(undone->folder_kept);
  for (const char* kept : {"Audio/01 Kick.wav", "Audio/02 Bass.wav", "Song.rpp"})
    EXPECT_TRUE(fs::exists(folder / kept)) << kept;
  EXPECT_FALSE(fs::exists(folder / ".zelv"));
  // The record is gone, so a second undo is refused.
  auto again = undo(folder);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), kNotMadeByZelv);
}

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
  // Sizes fit the real files, 8 bytes for "precious" and 6 for "inside", and the linked file's
  // hash fits as well, so what stops these entries is the path: "..", an absolute path, a leading
  // "./" and a linked folder.
  manifest.files = {{"../victim.txt", 8, std::nullopt},
                    {(dir / "victim.txt").string(), 8, std::nullopt},
                    {"./x.txt", 6, std::nullopt},
                    {"Audio/01 Kick.wav", 12, hash::to_hex(hash::blake3(std::string_view("kick-samples")))}};
  undo_test_write(folder / kManifestPath, *manifest_text(manifest));
  auto undone = undo(folder);
  ASSERT_TRUE(undone.has_value()) << undone.error().display();
  // Skipped entries are no error: undo succeeds with 0 removed and still deletes the record.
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
  // The maker's name is compared exactly, so a lower-case "zelv" counts as someone else.
  foreign.created_by = "zelv";
  const std::string foreign_text = *manifest_text(foreign);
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
    EXPECT_EQ(fs::exists(folder / kManifestPath), c.record != nullptr);
  }
}

// A made build: files written and listed in a manifest, as a build or a fixed copy leaves them.
void undo_made_write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void undo_made_manifest(const fs::path& folder, const std::vector<std::string>& listed,
                        std::string created_by = "Zelv") {
  Manifest m;
  m.created_by = std::move(created_by);
  m.source = "/somewhere";
  for (const auto& rel : listed) {
    // Size 0 and these digits remain where the file can't be hashed, so an absent file such as
    // "Audio/gone.wav" is still listed.
    ManifestFile f{rel, 0, std::string(64, '0')};
    if (auto hash = hash::blake3_file(folder / rel)) {
      f.hash = hash::to_hex(*hash);
      f.bytes = fs::file_size(folder / rel);
    }
    m.files.push_back(f);
  }
  undo_made_write(folder / kManifestPath, *manifest_text(m));
}

TEST(BuildUndoListed, RefusesWhatItDidNotMake) {
  temp_dir::TempDir dir("build-undo");
  const auto folder = dir.path() / "Made";
  undo_made_write(folder / "a.wav", "a");
  struct Case {
    std::string manifest;  // empty: none
    std::string sentence;
  };
  // The second record names a.wav with its true size and no hash, so its maker is what stops the
  // removal; the third isn't JSON, which is reported as damage and not as a foreign folder.
  const std::vector<Case> cases = {
      {"", std::string(kNotMadeByZelv)},
      {R"({"createdBy":"Other","version":1,"createdUnix":0,"source":"/x","daw":"other","sampleRate":48000,)"
       R"("format":"i24","files":[{"path":"a.wav","bytes":1,"hash":null}]})",
       std::string(kNotMadeByZelv)},
      {"{ not json", std::string(kBuildRecordDamaged)},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder / ".zelv");
    if (!c.manifest.empty()) undo_made_write(folder / kManifestPath, c.manifest);
    auto undone = undo(folder);
    ASSERT_FALSE(undone.has_value());
    EXPECT_EQ(undone.error().display(), c.sentence);
    EXPECT_TRUE(fs::exists(folder / "a.wav"));
  }
}

TEST(BuildUndoListed, RemovesOnlyUnchangedPlainFiles) {
  temp_dir::TempDir dir("build-undo");
  const auto folder = dir.path() / "Made";
  undo_made_write(folder / "Audio/kick.wav", "kick");
  undo_made_write(folder / "Audio/snare.wav", "snare");
  undo_made_write(folder / "Stems/real/x.wav", "x");
  undo_made_write(dir.path() / "outside.wav", "outside");
  undo_made_write(folder / "Audio/edited.wav", "before");
  // This link stays inside the folder and leads to a real, unchanged file, yet undo refuses it all
  // the same.
  fs::create_directory_symlink(folder / "Stems/real", folder / "Stems/linked");
  fs::create_symlink(dir.path() / "outside.wav", folder / "Audio/link.wav");
  undo_made_manifest(folder, {"Audio/kick.wav", "Audio/snare.wav", "Audio/edited.wav", "Stems/linked/x.wav",
                              "Audio/link.wav", "../outside.wav", "Audio/gone.wav"});
  // Six bytes like "before", and written after the manifest, so only the hash shows the change.
  undo_made_write(folder / "Audio/edited.wav", "after!");

  auto undone = undo(folder);
  ASSERT_TRUE(undone.has_value()) << undone.error().display();
  // Of seven entries only kick and snare qualify; the missing gone.wav is passed over without an
  // error.
  EXPECT_EQ(undone->removed, 2u);
  EXPECT_TRUE(undone->folder_kept);
  EXPECT_FALSE(fs::exists(folder / "Audio/kick.wav"));
  EXPECT_FALSE(fs::exists(folder / "Audio/snare.wav"));
  EXPECT_TRUE(fs::exists(folder / "Audio/edited.wav")) << "a file changed since the build stays";
  EXPECT_TRUE(fs::exists(folder / "Stems/real/x.wav")) << "no removal through a linked folder";
  EXPECT_TRUE(fs::is_symlink(folder / "Audio/link.wav"));
  EXPECT_TRUE(fs::exists(dir.path() / "outside.wav"));
  EXPECT_FALSE(fs::exists(folder / kManifestPath));
}

TEST(BuildUndoListed, RemovesTheWholeBuildWhenUnchanged) {
  temp_dir::TempDir dir("build-undo");
  const auto folder = dir.path() / "Made";
  undo_made_write(folder / "Audio/kick.wav", "kick");
  undo_made_write(folder / "song.rpp", "session");
  undo_made_manifest(folder, {"Audio/kick.wav", "song.rpp"});
  auto undone = undo(folder);
  ASSERT_TRUE(undone.has_value());
  EXPECT_EQ(undone->removed, 2u);
  EXPECT_FALSE(undone->folder_kept);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(BuildUndoListed, RefusesARecordFolderThatIsALink) {
  temp_dir::TempDir dir("build-undo");
  const auto folder = dir.path() / "Made";
  const auto other = dir.path() / "Other";
  undo_made_write(other / "a.wav", "a");
  undo_made_manifest(other, {"a.wav"});
  fs::create_directories(folder);
  // The other folder's record lists an a.wav with the same content as the one here. Followed
  // through the link, it would fit and the file would be deleted, so undo looks at ".zelv" itself
  // before reading any record.
  fs::create_directory_symlink(other / ".zelv", folder / ".zelv");
  undo_made_write(folder / "a.wav", "a");
  auto undone = undo(folder);
  ASSERT_FALSE(undone.has_value());
  EXPECT_EQ(undone.error().display(), kNotMadeByZelv);
  EXPECT_TRUE(fs::exists(other / kManifestPath));
  EXPECT_TRUE(fs::exists(folder / "a.wav"));
}

}  // namespace
}  // namespace quor_core::build
