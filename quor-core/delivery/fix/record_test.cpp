/*
 * Checks the records of a fixed copy from three sides: the wording built from a plan, the manifest
 * listing the files with sizes and hashes, and the undo that works from that manifest. The disk
 * tests share a fixture that lays out a small copy in a temporary folder and writes its record
 * file, but no manifest. Each of them therefore calls write_manifest before it reads the manifest
 * or undoes the copy. Several then alter the plan or the disk, to see what a later rewrite or undo
 * does.
 */
#include "quor-core/delivery/fix/record.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/audio/build_items.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/testing/file_size_limit.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::delivery::fix {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

FixStep record_step(StepKind kind, std::string file, std::string what) {
  return FixStep{kind, std::nullopt, std::move(file), std::move(what)};
}

TEST(FixRecordLines, StepsFixesAndComingInWords) {
  FixPlan plan;
  plan.root = "/music/Night Drive";
  // Five steps give four lines: the second conversion repeats the line directly before it and is
  // folded away, while the one after the gain stays because another line came between. The last
  // step has no file, so its line gets no "name: " prefix.
  plan.steps = {record_step(StepKind::Convert, "A.wav", "44.1 kHz → 48 kHz"),
                record_step(StepKind::Convert, "A.wav", "44.1 kHz → 48 kHz"),
                record_step(StepKind::Gain, "A.wav", "Whole file +1.0 dB"),
                record_step(StepKind::Convert, "A.wav", "44.1 kHz → 48 kHz"),
                record_step(StepKind::Bext, "", "Measured loudness written into bext on every WAV mix")};
  plan.manual = {ManualFix{std::nullopt, "A.wav", "No ISRC", "Zelv won't make one up."}};
  plan.coming = {Coming{"Night Drive", versions::VersionKind::Cut30, "A 30 second cutdown"}};
  const auto r = record(plan);
  EXPECT_EQ(r.from, "Night Drive");
  EXPECT_THAT(r.changes,
              ElementsAre("A.wav: 44.1 kHz → 48 kHz", "A.wav: Whole file +1.0 dB", "A.wav: 44.1 kHz → 48 kHz",
                          "Measured loudness written into bext on every WAV mix"));
  EXPECT_THAT(r.left_to_you, ElementsAre("A.wav: No ISRC. Zelv won't make one up."));
  EXPECT_THAT(r.coming, ElementsAre("A 30 second cutdown"));

  // The loudness line says what happened once a mix could not take it.
  const BextTally all{2, 2, {}};
  // With nothing skipped, a tally leaves the planned wording as it was and adds no line for the
  // user.
  EXPECT_EQ(record(plan, &all).changes.back(), "Measured loudness written into bext on every WAV mix");
  EXPECT_EQ(record(plan, &all).left_to_you.size(), 1u);
  const BextTally some{1, 2, {{"B.wav", "This WAV would be over 4 GB with a bext chunk."}}};
  const auto partial = record(plan, &some);
  EXPECT_EQ(partial.changes.back(), "Measured loudness written into bext on 1 of 2 WAV mixes");
  EXPECT_THAT(
      partial.left_to_you,
      ElementsAre("A.wav: No ISRC. Zelv won't make one up.",
                  "B.wav: Measured loudness isn't in its bext chunk. This WAV would be over 4 GB with a "
                  "bext chunk."));
}

// A fixed copy on disk: two kept files, an extra, the record file.
struct RecordCopy {
  // Declared before `folder`, whose initializer calls dir.path(): members are initialized in
  // declaration order.
  temp_dir::TempDir dir{"fix-record"};
  fs::path folder = dir.path() / "Night Drive (fixed)";
  FixPlan plan;

  RecordCopy() {
    plan.root = dir.path() / "Night Drive";
    plan.spec_name = "Sync";
    plan.files.push_back({"Song.wav", FileSource{"Song.wav"}, std::nullopt, std::nullopt, {}, true});
    plan.files.push_back(
        {"Stems/Drums.wav", FileSource{"Stems/Drums.wav"}, std::nullopt, std::nullopt, {}, true});
    // Not kept (the last value is false) and never put on disk. If write_manifest tried to list
    // it, measuring would fail and so would each test that expects a manifest.
    plan.files.push_back(
        {"Stems/Bass.wav", FileSource{"Stems/Bass.wav"}, std::nullopt, std::nullopt, {}, false});
    plan.extras = {"Artwork/cover.jpg"};
    put("Song.wav", "song");
    put("Stems/Drums.wav", "drums");
    put("Artwork/cover.jpg", "cover");
    // The manifest lists the record file too, so it has to exist before any test calls
    // write_manifest.
    EXPECT_TRUE(write_record_file(folder, plan).has_value());
  }
  // Creates missing parent folders and replaces earlier content. The stream is a temporary, so it
  // is closed, and the bytes written out, when the statement ends.
  void put(const std::string& rel, std::string_view bytes) {
    fs::create_directories((folder / rel).parent_path());
    std::ofstream(folder / rel, std::ios::binary) << bytes;
  }
  // Dereferences the result unchecked, so call it only once a manifest has been written.
  [[nodiscard]] build::Manifest manifest() const { return *build::read_manifest_in(folder); }
};

TEST(FixManifest, ListsWhatTheRunWroteWithOutsideHashes) {
  RecordCopy c;
  c.put("receipt.txt", "receipt");
  // The second path lies outside the copy and doesn't exist: it has to be passed over, not
  // reported as a missing file.
  ASSERT_TRUE(write_manifest(c.folder, c.plan, {c.folder / "receipt.txt", c.dir.path() / "elsewhere.txt"}));
  const auto m = c.manifest();
  EXPECT_EQ(m.created_by, "Zelv");
  // No planned file has a conversion target yet, and the manifest then says 48000 and i24. The
  // rewrite below sets a target of 44100 and i16 on the first file, and the manifest follows it.
  EXPECT_EQ(m.sample_rate, 48000u);
  EXPECT_EQ(m.format, build::PcmFormat::i24);
  EXPECT_EQ(m.source, c.plan.root);
  std::vector<std::string> paths;
  for (const auto& f : m.files) paths.push_back(f.path);
  EXPECT_THAT(paths, ElementsAre("Song.wav", "Stems/Drums.wav", "Artwork/cover.jpg", "receipt.txt",
                                 ".zelv/Make it pass.json"));
  EXPECT_EQ(m.files[0].bytes, 4u);
  if (tools::have("b3sum")) {
    for (const auto& f : m.files) {
      // The first 64 characters are the hash in hex; cutting there drops the newline the tool
      // prints after it.
      const auto sum = tools::run("b3sum", {"--no-names", (c.folder / f.path).string()});
      EXPECT_EQ(sum.out.substr(0, 64), *f.hash) << f.path;
    }
  }
  c.plan.files[0].convert = ConvertTarget{44100, build::PcmFormat::i16};
  ASSERT_TRUE(write_manifest(c.folder, c.plan, {}));
  EXPECT_EQ(c.manifest().sample_rate, 44100u);
  EXPECT_EQ(c.manifest().format, build::PcmFormat::i16);
}

// A manifest that can't be rewritten (a listed file gone, the drive full) leaves the last one
// whole, so undo still knows what the run made.
TEST(FixManifest, AFailedRewriteKeepsTheLastManifest) {
  RecordCopy c;
  ASSERT_TRUE(write_manifest(c.folder, c.plan, {}));
  const auto before = c.manifest();

  // Only the plan changes, so the manifest is asked to list a file that isn't on disk.
  c.plan.files[0].out = "Missing.wav";
  EXPECT_FALSE(write_manifest(c.folder, c.plan, {}).has_value());
  EXPECT_EQ(c.manifest(), before);

  c.plan.files[0].out = "Song.wav";
  // Every listed file exists again, so this time the failure comes from size: 40 more entries need
  // far more than the 16 bytes the limit allows beyond the present manifest.
  for (int i = 0; i < 40; ++i) c.plan.extras.push_back("Artwork/cover.jpg");
  {
    file_size_limit::FileSizeLimit full(fs::file_size(c.folder / build::kManifestPath) + 16);
    EXPECT_FALSE(write_manifest(c.folder, c.plan, {}).has_value());
  }
  EXPECT_EQ(c.manifest(), before);
  auto undone = undo(c.folder);
  ASSERT_TRUE(undone.has_value()) << undone.error().display();
  // The song, the drums, the cover and the record file; the manifest goes as well but isn't
  // counted.
  EXPECT_EQ(undone->removed, 4u);
  EXPECT_FALSE(fs::exists(c.folder));
}

// Rewritten with remembered hashes, a file replaced since (same size, new content) is read again.
TEST(FixManifest, RememberedHashesFollowChangedFiles) {
  RecordCopy c;
  HashMemo memo;
  ASSERT_TRUE(write_manifest(c.folder, c.plan, {}, &memo));
  const auto first = c.manifest();
  const auto replacement = c.folder / "Song.new";
  // Four bytes, like the "song" it replaces, so size alone can't reveal the change. Writing a new
  // file and renaming it over the old one gives the path another inode, which makes the remembered
  // hash stale.
  std::ofstream(replacement, std::ios::binary) << "SONG";
  fs::rename(replacement, c.folder / "Song.wav");
  ASSERT_TRUE(write_manifest(c.folder, c.plan, {}, &memo));
  const auto second = c.manifest();
  EXPECT_NE(second.files[0].hash, first.files[0].hash);
  EXPECT_EQ(*second.files[0].hash, *build::file_hash(c.folder / "Song.wav"));
  EXPECT_EQ(second.files[1].hash, first.files[1].hash);
}

TEST(FixUndo, KeepsWhatTheUserChangedOrAdded) {
  RecordCopy c;
  ASSERT_TRUE(write_manifest(c.folder, c.plan, {}));
  // The content no longer matches the manifest's entry, so undo has to leave this file, and with
  // it the folders above it.
  c.put("Stems/Drums.wav", "drums, edited");
  fs::create_directories(c.folder / "Empty/Deeper/Still");
  auto undone = undo(c.folder);
  ASSERT_TRUE(undone.has_value());
  EXPECT_EQ(undone->removed, 3u);
  EXPECT_TRUE(undone->folder_kept);
  EXPECT_TRUE(fs::exists(c.folder / "Stems/Drums.wav"));
  EXPECT_FALSE(fs::exists(c.folder / "Song.wav"));
  EXPECT_FALSE(fs::exists(c.folder / "Artwork"));
  EXPECT_FALSE(fs::exists(c.folder / "Empty")) << "empty folders of any depth go";
  // The records go even though the folder stays, so what remains no longer counts as a fixed copy.
  EXPECT_FALSE(fs::exists(c.folder / ".zelv"));
}

TEST(FixUndo, RefusesFoldersThatAreNotFixedCopies) {
  struct Case {
    std::string name;
    void (*spoil)(RecordCopy&);
  };
  const std::vector<Case> cases = {
      {"an ordinary build", [](RecordCopy& c) { fs::remove(c.folder / kRecordPath); }},
      {"a record that is a folder",
       [](RecordCopy& c) {
         fs::remove(c.folder / kRecordPath);
         // The path still exists, but as a folder, so a check for existence alone would wrongly
         // accept it.
         fs::create_directory(c.folder / kRecordPath);
       }},
      {"a record folder that is a link",
       [](RecordCopy& c) {
         // Both records stay intact and readable through the link; the link itself is the only
         // ground for refusing.
         fs::rename(c.folder / ".zelv", c.dir.path() / "records");
         fs::create_directory_symlink(c.dir.path() / "records", c.folder / ".zelv");
       }},
  };
  for (const auto& k : cases) {
    RecordCopy c;
    // Written before the spoiling, so a good manifest is there and the refusal can't come from a
    // missing one.
    ASSERT_TRUE(write_manifest(c.folder, c.plan, {}));
    k.spoil(c);
    auto undone = undo(c.folder);
    ASSERT_FALSE(undone.has_value()) << k.name;
    EXPECT_EQ(undone.error().display(), kNotFixedCopy) << k.name;
    // The song is listed and unchanged, so it would be the first to go if undo removed anything
    // before refusing.
    EXPECT_TRUE(fs::exists(c.folder / "Song.wav")) << k.name;
  }
}

}  // namespace
}  // namespace quor_core::delivery::fix
