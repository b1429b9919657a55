// Planning, writing and undoing metadata writes on real files made by the reference encoders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quor-core/base/publish.hpp"
#include "quor-core/library/scan.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/metadata/formats/id3.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/metadata/test_support.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::metadata::apply {
namespace {

namespace fs = std::filesystem;
namespace mt = metadata::testing;

// A folder "Album" holding copies of the fixtures at the given relative paths.
struct RunFolder {
  // Album sits one level below the temporary folder, so a test can put output folders, outside
  // files or second names for a track beside it in `dir` without their counting as part of the
  // folder being tagged.
  temp_dir::TempDir dir{"metarun"};
  fs::path root;
  // Each path's extension picks the fixture, so "sub/b.mp3" starts as a copy of x.mp3, and two
  // files with one extension start with the same bytes. The parent folder is made first because
  // copy_file makes none. Listing a path twice throws, since copy_file by default refuses a
  // destination that exists.
  explicit RunFolder(const std::vector<std::string>& files) {
    root = dir.path() / "Album";
    for (const auto& rel : files) {
      fs::create_directories((root / rel).parent_path());
      const auto ext = fs::path(rel).extension().string();
      fs::copy_file(mt::fixture("x" + ext), root / rel);
    }
  }
};

WriteRequest in_place_request(std::vector<WriteItem> items) { return {std::move(items), InPlace{}}; }
// `to` goes into the request as text and unchanged, so a test can also hand over a relative or
// empty destination and see it refused.
WriteRequest copies_request(std::vector<WriteItem> items, const fs::path& to) {
  return {std::move(items), Copies{to.string()}};
}

std::string_view id3_damaged_sentence() { return id3::kDamagedFrame; }

// A file that can't be hashed gives "none" instead of ending the test, so a comparison with a hash
// taken earlier fails with a readable value when the file has gone.
std::string hash_of(const fs::path& p) { return scan::hash_file(p).value_or("none"); }

// Keeps every progress message in the order it came. The function from `fn` holds a pointer to
// this object, so the object must stay where it is and outlive the run that calls it.
struct Progress {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> seen;
  WriteProgress fn() {
    return [this](std::uint64_t d, std::uint64_t t, const std::string& n) { seen.emplace_back(d, t, n); };
  }
};

TEST(SafeRel, NormalisesOrRefuses) {
  struct Case {
    std::string_view rel;
    std::optional<std::string> want;
  };
  // A "." component is dropped inside a path but refused at its front: "a/./b.wav" becomes
  // "a/b.wav", while "./a" is an error. "a/../b" is refused although it would resolve to a place
  // inside the folder, because the rule looks for the component and not at where the path ends up.
  const Case cases[] = {
      {"a.wav", "a.wav"},       {"a//b.wav", "a/b.wav"}, {"a/./b.wav", "a/b.wav"}, {"a/", "a"},
      {"", std::nullopt},       {"/x", std::nullopt},    {"./a", std::nullopt},    {"../a", std::nullopt},
      {"a/../b", std::nullopt}, {"a/..", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = safe_rel(c.rel);
    // A refusal is turned into an absent value, so refused and normalised cases go through one
    // comparison, and `c.rel` in the message tells which row failed.
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.want) << c.rel;
  }
  EXPECT_EQ(safe_rel("../x").error().display(), "\"../x\" isn't a file inside the folder.");
  EXPECT_EQ(folder_name("/music/Album"), "Album");
  EXPECT_EQ(folder_name("/"), "Audio");
  // The last component here is "..", which is no plain name, so the default is used as it is for
  // the root.
  EXPECT_EQ(folder_name("/a/.."), "Audio");
}

TEST(WritePlanTest, ChangesCountsAndRefusals) {
  RunFolder f({"a.flac", "b.flac"});
  // The tagged file is written under a second name and then renamed over the first, because the
  // writer takes a source and a separate destination. From here a.flac holds a title and an album,
  // which the first item repeats and the later removal plan leaves half out.
  ASSERT_TRUE(write(f.root / "a.flac", f.root / "a2.flac", {{Field::Title, "Rain"}, {Field::Album, "Sky"}}));
  fs::rename(f.root / "a2.flac", f.root / "a.flac");
  // The checks below pick plan items by position, so the order matters. In place the five items
  // split into one write (b.flac), one unchanged (a.flac) and three errors (the refused path, the
  // absent file and the pipe), and 1 + 1 + 3 accounts for them all.
  const std::vector<WriteItem> items{
      {"a.flac", {{Field::Title, " Rain "}, {Field::Album, "Sky"}}},    // no change after trimming
      {"b.flac", {{Field::Title, "New"}, {Field::Explicit, "maybe"}}},  // from null, a problem
      {"../x", {{Field::Explicit, "maybe"}}},                           // refused, keeps problems
      {"missing.flac", {}},
      {"pipe.flac", {{Field::Title, "New"}}},  // put where a file was read: refused, not waited on
  };
  // Opening a pipe for reading normally waits until someone opens it for writing, and nobody does
  // here. If the plan opened the path before looking at what kind of file it is, this test would
  // hang rather than fail.
  ASSERT_EQ(::mkfifo((f.root / "pipe.flac").c_str(), 0600), 0);
  auto in_place = plan(f.root, in_place_request(items));
  ASSERT_TRUE(in_place);
  EXPECT_EQ(in_place->writes, 1U);
  EXPECT_EQ(in_place->unchanged, 1U);
  EXPECT_EQ(in_place->errors, 3U);
  EXPECT_EQ(in_place->items[4].error,
            (f.root / "pipe.flac").string() + " isn't an ordinary file, so Zelv won't read its tags.");
  EXPECT_FALSE(in_place->out_dir);
  EXPECT_TRUE(in_place->items[0].changes.empty());
  // A value with a problem is still planned as a change: "maybe" appears both here and as the
  // item's one problem, and the item counts as a write. Problems inform the user, while `error` is
  // what keeps a file from being written.
  EXPECT_EQ(in_place->items[1].changes, (std::vector<FieldChange>{{Field::Title, std::nullopt, "New"},
                                                                  {Field::Explicit, std::nullopt, "maybe"}}));
  EXPECT_EQ(in_place->items[1].problems.size(), 1U);
  EXPECT_EQ(in_place->items[2].error, "\"../x\" isn't a file inside the folder.");
  // The problems come from the values alone, so they are reported even for an item whose path was
  // refused and whose file was never looked at.
  EXPECT_EQ(in_place->items[2].problems.size(), 1U);
  EXPECT_FALSE(in_place->items[2].format);
  // A field the file holds and the request lacks is removed.
  auto removal = plan(f.root, in_place_request({{"a.flac", {{Field::Title, "Rain"}}}}));
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->items[0].changes, (std::vector<FieldChange>{{Field::Album, "Sky", std::nullopt}}));

  const auto out = f.dir.path() / "out";
  // With the plain name and the one ending in " 2" both taken, the next free output name ends in "
  // 3". The plan only names that folder; the two further copies plans below get the same name
  // because none of them makes it.
  fs::create_directories(out / "Album (tagged)");
  fs::create_directories(out / "Album (tagged) 2");
  auto copies = plan(f.root, copies_request(items, out));
  ASSERT_TRUE(copies);
  // A copy is made even of a file whose tags stay the same, because the output folder has to hold
  // it. So a.flac, unchanged in place, counts as a write here and joins b.flac, while the other
  // three items stay errors.
  EXPECT_EQ(copies->writes, 2U);
  EXPECT_EQ(copies->unchanged, 0U);
  EXPECT_EQ(copies->out_dir, out / "Album (tagged) 3");
  auto none = plan(f.root, copies_request({}, out));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->items.empty());
  EXPECT_EQ(none->out_dir, out / "Album (tagged) 3");
  // A destination that exists but is a file is refused for the whole plan, not item by item, so
  // this holds even for a request without items.
  auto to_file = plan(f.root, copies_request({}, f.root / "a.flac"));
  ASSERT_FALSE(to_file);
  EXPECT_EQ(to_file.error().display(), (f.root / "a.flac").string() + " isn't a folder Zelv can open");
  // A destination that isn't a full path names no folder of the user's, whatever it finds where
  // the program runs.
  for (const char* relative : {".", "out", ""}) {
    auto refused = plan(f.root, copies_request({}, relative));
    ASSERT_FALSE(refused) << relative;
    EXPECT_EQ(refused.error().display(), std::string(relative) + " isn't a folder Zelv can open");
  }
  auto json = plan_json(*removal);
  ASSERT_TRUE(json);
  // The text is compared whole, which pins the key order and shows that absent values are written
  // as null rather than left out: `to` for the removed album, the item's `error`, and `outDir` for
  // a write in place. The item's stamp is not part of this text.
  EXPECT_EQ(
      *json,
      R"({"items":[{"relPath":"a.flac","format":"flac","changes":[{"field":"album","from":"Sky","to":null}],)"
      R"("problems":[],"error":null}],"outDir":null,"writes":1,"unchanged":0,"errors":0})");
}

// Written whole (as a file whose audio would move is): the backup is the original itself.
TEST(WriteInPlace, OneFileUnderTwoSpellingsIsWrittenOnceAndItsBackupIsTheOriginal) {
  RunFolder f({"sub/b.wav"});
  const auto original = hash_of(f.root / "sub/b.wav");
  std::atomic<bool> cancel{false};
  Progress progress;
  // The switch is a global shared by the whole test program. It is set back right after the run,
  // before the first ASSERT, because a failing ASSERT returns from the test at once and would
  // leave later tests on the whole-file path.
  internal::patch_in_place = false;
  // Both spellings normalise to "sub/b.wav", so the two items become one file to write. The later
  // item's values win, which gives the title "Later", nothing is reported as skipped, and the
  // progress total is 1 rather than 2.
  auto out = run(
      f.root,
      in_place_request({{"sub//b.wav", {{Field::Title, "First"}}}, {"sub/b.wav", {{Field::Title, "Later"}}}}),
      progress.fn(), cancel);
  internal::patch_in_place = true;
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->written, 1U);
  EXPECT_TRUE(out->skipped.empty());
  // The backup keeps the file's relative path inside the set, subfolder included. Had the file
  // been written once per item, the second backup would have held the title "First" instead of the
  // original bytes.
  EXPECT_EQ(hash_of(out->folder / "sub/b.wav"), original);
  auto now = read(f.root / "sub/b.wav");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->meta.at(Field::Title), "Later");
  EXPECT_EQ(mt::audio_md5(f.root / "sub/b.wav"), mt::audio_md5(mt::fixture("x.wav")));
  auto journal = journal_from_text(mt::run("cat " + mt::quoted(out->folder / "journal.json")));
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->entries.size(), 1U);
  EXPECT_EQ(journal->entries[0].original_hash, original);
  // The journal's hashes are the first 32 digits of the reference tool's.
  EXPECT_EQ(journal->entries[0].new_hash,
            mt::run("b3sum --no-names " + mt::quoted(f.root / "sub/b.wav")).substr(0, 32));
  EXPECT_EQ(progress.seen.back(), std::make_tuple(1ULL, 1ULL, std::string()));
  EXPECT_FALSE(fs::exists(f.root / "sub/.b.wav.zelv-partial"));
}

TEST(WriteInPlace, KeepsTheModeAndRefusesLinksAndFilesWithOtherNames) {
  RunFolder f({"a.wav", "b.wav", "c.wav"});
  ::chmod((f.root / "a.wav").c_str(), 0640);
  // The link's target is relative, so it is resolved against the folder the link lies in and leads
  // to c.wav beside it.
  fs::create_symlink("c.wav", f.root / "link.wav");
  // The second name lies outside Album, so the link count is what gives it away. Rewriting b.wav
  // where it lies would change the file under both names, and replacing it by a rename would part
  // them, so the write refuses it.
  fs::create_hard_link(f.root / "b.wav", f.dir.path() / "b-other-name.wav");
  const auto b_before = hash_of(f.root / "b.wav");
  std::atomic<bool> cancel{false};
  const FieldMap title{{Field::Title, "T"}};
  auto out =
      run(f.root, in_place_request({{"a.wav", title}, {"b.wav", title}, {"link.wav", title}}), {}, cancel);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->written, 1U);
  struct stat st {};
  ASSERT_EQ(::stat((f.root / "a.wav").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. 0640 was chosen before the run
  // with chmod, so a file newly made with default permissions would normally show up as a
  // difference here.
  EXPECT_EQ(st.st_mode & 0777, 0640U);
  ASSERT_EQ(out->skipped.size(), 2U);
  EXPECT_EQ(out->skipped[0].first, "b.wav");
  EXPECT_NE(out->skipped[0].second.find("hard links"), std::string::npos);
  EXPECT_EQ(out->skipped[1].first, "link.wav");
  EXPECT_NE(out->skipped[1].second.find("is a link"), std::string::npos);
  // A rename onto a symbolic link replaces the link itself, so a link turned into an ordinary file
  // would be the sign that the refusal came too late.
  EXPECT_TRUE(fs::is_symlink(f.root / "link.wav"));
  EXPECT_EQ(hash_of(f.root / "b.wav"), b_before);
}

TEST(WriteInPlace, ALeftoverPartialNameIsNeverFollowedNorInTheWay) {
  RunFolder f({"a.wav"});
  const auto elsewhere = f.dir.path() / "elsewhere.txt";
  mt::write_bytes(elsewhere, mt::bytes("keep"));
  fs::create_symlink(elsewhere, f.root / ".a.wav.zelv-partial");
  // The test and the run share one process, so this covers a partial name that ends in the running
  // process's id as well as the plain one. Opening either link for writing in the usual way would
  // overwrite elsewhere.txt, which the last check compares byte for byte.
  fs::create_symlink(elsewhere, f.root / (".a.wav.zelv-partial-" + std::to_string(::getpid())));
  std::atomic<bool> cancel{false};
  auto out = run(f.root, in_place_request({{"a.wav", {{Field::Title, "T"}}}}), {}, cancel);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->written, 1U);
  EXPECT_EQ(mt::bytes_of(elsewhere), mt::bytes("keep"));
}

// A write killed half-way leaves its partial file beside the track: once it is old it is swept, and
// whatever its age it blocks neither a later write nor the undo of that write.
TEST(WriteInPlace, AKilledWritesLeftoverBlocksNoLaterWriteOrUndo) {
  RunFolder f({"a.wav"});
  const auto a0 = hash_of(f.root / "a.wav");
  const auto old_partial = f.root / ".a.wav.zelv-partial";
  const auto young_partial = f.root / ".a.wav.zelv-partial-999999999";
  for (const auto& leftover : {old_partial, young_partial}) mt::write_bytes(leftover, mt::bytes("half"));
  const auto twenty_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(20);
  // Only this leftover is made to look old; the other keeps the time it was written a moment ago.
  // Age is therefore what separates the two in the checks after the run, where the old one is gone
  // and the young one remains.
  fs::last_write_time(old_partial, twenty_minutes_ago);
  std::atomic<bool> cancel{false};
  auto out = run(f.root, in_place_request({{"a.wav", {{Field::Title, "T"}}}}), {}, cancel);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->written, 1U);
  EXPECT_FALSE(fs::exists(old_partial));
  EXPECT_TRUE(fs::exists(young_partial));  // still being written, for all anyone can tell

  // The plain partial name is taken again, this time by a fresh file that is too young to be
  // swept. The undo has to put the original back without needing that name to be free.
  mt::write_bytes(old_partial, mt::bytes("half"));
  auto undone = undo_in_place(f.root);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 1U);
  EXPECT_EQ(hash_of(f.root / "a.wav"), a0);
}

TEST(WriteInPlace, CancelReportsTheRealCountAndTheFilesNotReached) {
  RunFolder f({"1.wav", "2.wav", "3.wav", "4.wav"});
  std::atomic<bool> cancel{false};
  Progress progress;
  auto stop_after_two = [&](std::uint64_t d, std::uint64_t t, const std::string& n) {
    progress.seen.emplace_back(d, t, n);
    // The message with 1 file done comes before the second file is written but after the flag was
    // read for it. So 2.wav is still finished, and the cancel takes effect before 3.wav: two
    // written and two skipped.
    if (d == 1) cancel = true;
  };
  std::vector<WriteItem> items;
  for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav"})
    items.push_back({name, {{Field::Title, "T"}}});
  auto out = run(f.root, in_place_request(items), stop_after_two, cancel);
  // A cancel in place is a success with skipped files, since the files already replaced stay
  // replaced and journaled. A cancelled run that makes copies returns an error instead.
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->written, 2U);
  EXPECT_EQ(out->skipped,
            (std::vector<std::pair<std::string, std::string>>{{"3.wav", std::string(kStoppedBefore)},
                                                              {"4.wav", std::string(kStoppedBefore)}}));
  // The closing message gives the files really written against the full total, so a stopped run
  // ends at 2 of 4 and not at 4 of 4.
  EXPECT_EQ(progress.seen.back(), std::make_tuple(2ULL, 4ULL, std::string()));
}

// Files tagged whole wait together for the journal: one changed by someone after it was backed up
// and tagged, while the next was being tagged, is left as they made it, its entry and backup taken
// out again, and the others are written and listed in the order they were written.
fs::path changed_meanwhile;  // the file the next tagging changes
TEST(WriteInPlace, AWaitingFileChangedMeanwhileIsLeftAndTheRestWritten) {
  const std::vector<std::string> names = {"a.ogg", "b.mp3", "c.ogg", "d.wav"};
  RunFolder f(names);
  std::vector<WriteItem> items;
  for (const auto& name : names) items.push_back({name, {{Field::Title, "Rain"}}});
  // `after_tagging` is a plain function pointer, so the lambda given to it can't capture anything.
  // The path reaches it through a variable outside the test, which must be set before the run
  // starts.
  changed_meanwhile = f.root / "a.ogg";
  internal::patch_in_place = false;
  internal::after_tagging = [](const fs::path& tagged) {
    // The hook is called for every tagged file, and at that moment the file may carry a temporary
    // name built around the track's. The test therefore searches the name for "b.mp3" instead of
    // comparing it.
    if (tagged.filename().string().find("b.mp3") == std::string::npos) return;
    auto data = mt::bytes_of(changed_meanwhile);
    data.push_back(std::byte{0});
    mt::write_bytes(changed_meanwhile, data);
  };
  // Taken before the run, this is the original's size plus the one byte the hook appends. Finding
  // exactly this size afterwards shows that the edit survived and that the tagged version did not
  // replace it.
  const auto edited_size = fs::file_size(f.root / "a.ogg") + 1;
  std::atomic<bool> cancel{false};
  auto out = run(f.root, in_place_request(items), {}, cancel);
  internal::after_tagging = nullptr;
  internal::patch_in_place = true;
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->written, 3U);
  EXPECT_EQ(out->skipped, (std::vector<std::pair<std::string, std::string>>{
                              {"a.ogg",
                               "\"a.ogg\" changed after its tags were read, so Zelv left it alone rather "
                               "than give it the older values. Read the folder again to see what it "
                               "holds now."}}));
  EXPECT_EQ(fs::file_size(f.root / "a.ogg"), edited_size);
  EXPECT_FALSE(fs::exists(out->folder / "a.ogg"));
  const auto raw = mt::bytes_of(out->folder / kJournalName);
  const auto journal =
      journal_from_text(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())).value();
  std::vector<std::string> listed;
  for (const auto& e : journal.entries) {
    listed.push_back(e.rel_path);
    // Comparing with hashes of whole files works because rewriting in place is switched off for
    // this run. For an entry listed under `patches` the two hashes cover just the rewritten
    // stretches, and these checks would not hold.
    EXPECT_EQ(e.new_hash, hash_of(f.root / e.rel_path)) << e.rel_path;
    EXPECT_EQ(e.original_hash, hash_of(out->folder / e.rel_path)) << e.rel_path;
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"b.mp3", "c.ogg", "d.wav"}));
}

// A tag writer that touched one byte of the audio: the tagged file is refused and removed, in place
// and as a copy, and the files stay as they were.
TEST(WriteAudioProof, ATaggedFileWithOneAudioByteChangedIsRefused) {
  const std::vector<std::string> names = {"a.wav", "b.flac", "c.mp3", "d.ogg", "e.m4a", "f.aifc"};
  RunFolder f(names);
  std::map<std::string, std::string> before;
  std::vector<WriteItem> items;
  for (const auto& name : names) {
    before[name] = hash_of(f.root / name);
    items.push_back({name, {{Field::Title, "Rain"}}});
  }
  // The whole-file path is the one that makes a tagged file to compare: changes made where the
  // tags lie write nothing else.
  internal::patch_in_place = false;
  internal::after_tagging = [](const fs::path& tagged) {
    auto data = mt::bytes_of(tagged);
    // XOR flips one bit, so the byte differs whatever it held: 0x00 becomes 0x10 and 0xFF becomes
    // 0xEF. The file's length stays the same, so a check of sizes would not notice, and the audio
    // bytes themselves have to be compared.
    data[data.size() / 2] ^= std::byte{0x10};
    mt::write_bytes(tagged, data);
  };
  std::atomic<bool> cancel{false};
  auto in_place = run(f.root, in_place_request(items), {}, cancel);
  const auto out_dir = f.dir.path() / "out";
  fs::create_directories(out_dir);
  auto copies = run(f.root, copies_request(items, out_dir), {}, cancel);
  internal::after_tagging = nullptr;
  for (const auto* out : {&in_place, &copies}) {
    // Every file fails the audio check, so the run as a whole is an error rather than an outcome
    // with skipped files. Its text lists each file with its reason, which is why all six names are
    // looked for in one message.
    ASSERT_FALSE(*out);
    for (const auto& name : names)
      EXPECT_NE(
          out->error().display().find(name + ": The tagged file's audio didn't match the original, so it "
                                             "wasn't kept."),
          std::string::npos)
          << out->error().display();
  }
  for (const auto& name : names) EXPECT_EQ(hash_of(f.root / name), before[name]) << name;
  // A partial file's name and the backup folder's name both begin with a dot, so this one check
  // shows that neither a rejected tagged file nor an empty backup set stays behind.
  for (const auto& e : fs::directory_iterator(f.root))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  EXPECT_TRUE(fs::is_empty(out_dir));
  // Without the fault the same write goes through, its journal holding each file's hash before
  // and after.
  auto clean = run(f.root, in_place_request(items), {}, cancel);
  internal::patch_in_place = true;
  ASSERT_TRUE(clean) << clean.error().display();
  EXPECT_EQ(clean->written, names.size());
  auto journal = journal_from_text(mt::run("cat " + mt::quoted(clean->folder / "journal.json")));
  ASSERT_TRUE(journal);
  // Each entry is tied to three things: the hash taken before the run, the backup in the set and
  // the file as it now stands. An undo depends on all of them agreeing, since it compares the
  // current file with `new_hash` before it puts the backup back.
  for (const auto& entry : journal->entries) {
    EXPECT_EQ(entry.original_hash, before[entry.rel_path]);
    EXPECT_EQ(hash_of(clean->folder / entry.rel_path), entry.original_hash);
    EXPECT_EQ(entry.new_hash, hash_of(f.root / entry.rel_path));
    EXPECT_EQ(mt::audio_md5(f.root / entry.rel_path), mt::audio_md5(clean->folder / entry.rel_path));
  }
}

// The backup is the original file under a second name until the rename leaves it its only one. A
// write stopped in between (its journal written) leaves the original with its backup as another
// name: the next write goes through, and undo still puts the first original back.
TEST(WriteInPlace, ABackupLeftAsTheFilesSecondNameDoesNotBlockTheNextWrite) {
  RunFolder f({"a.wav"});
  const auto file = f.root / "a.wav";
  const auto original = hash_of(file);
  const auto stopped = f.root / kBackupFolder / "set-100";
  fs::create_directories(stopped);
  // This gives a.wav a link count of 2, which elsewhere gets a file refused. The difference is
  // that the other name lies in a backup set of this folder.
  ASSERT_EQ(::link(file.c_str(), (stopped / "a.wav").c_str()), 0);
  // The recorded new hash "0123" matches no real content, as the replacement never happened. The
  // creation time 100 makes this set older than the one the run is about to make, so the undo
  // below picks the new one.
  ASSERT_TRUE(write_journal(stopped, {1, 100, {{"a.wav", original, "0123", false}}, false}));
  std::atomic<bool> cancel{false};
  auto out = run(f.root, in_place_request({{"a.wav", {{Field::Title, "Rain"}}}}), {}, cancel);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->written, 1U);
  struct stat now {
  }, kept{};
  ASSERT_EQ(::stat(file.c_str(), &now), 0);
  ASSERT_EQ(::stat((out->folder / "a.wav").c_str(), &kept), 0);
  // The track must end as a file of its own, with one name and another inode than its backup. If
  // they still shared an inode, the next change made where the file lies would change the backup
  // too, and nothing would be left to restore.
  EXPECT_EQ(now.st_nlink, 1U);
  EXPECT_NE(now.st_ino, kept.st_ino);
  EXPECT_EQ(hash_of(out->folder / "a.wav"), original);
  EXPECT_EQ(read(file)->meta.at(Field::Title), "Rain");
  auto undone = undo_in_place(f.root);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 1U);
  EXPECT_EQ(hash_of(file), original);
}

TEST(WriteInPlace, NothingToChangeMakesNoBackupFolder) {
  RunFolder f({"a.wav"});
  std::atomic<bool> cancel{false};
  // An empty value map asks for every field to be removed, but the fixture holds none, so no
  // change remains. The run then reports an error instead of a success with zero files, and it
  // must do so before any backup folder is made.
  auto out = run(f.root, in_place_request({{"a.wav", {}}}), {}, cancel);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "Nothing changes, so nothing was written.");
  EXPECT_FALSE(fs::exists(f.root / kBackupFolder));
}

TEST(WriteCopies, StagingIsExclusiveAndATakenOutputNameIsNeverReplaced) {
  RunFolder f({"a.flac", "sub/b.mp3"});
  const auto out_dir = f.dir.path() / "out";
  fs::create_directories(out_dir);
  // Another run's staging folder of the same name (one this process holds) is left alone.
  auto held = publish::Staged::folder(out_dir, "Album (tagged)");
  // `held` lives until the end of the test, so the staging folder stays claimed by this process
  // for as long as the run and the undo need to work around it.
  ASSERT_TRUE(held);
  const auto other = held->path();
  mt::write_bytes(other / "theirs.wav", mt::bytes("theirs"));
  std::atomic<bool> cancel{false};
  // The planned name is taken (by an empty folder) once the plan was made: the run moves on.
  auto progress = [&](std::uint64_t d, std::uint64_t, const std::string&) {
    // The first progress message is sent after the plan has chosen "Album (tagged)" and before the
    // finished folder is renamed, so making the folder here puts it in the way at just that point.
    // Even an empty folder must not be taken over, and the output ends up under the name with "
    // 2".
    if (d == 0) fs::create_directories(out_dir / "Album (tagged)");
  };
  auto out = run(f.root, copies_request({{"a.flac", {{Field::Title, "A"}}}, {"sub/b.mp3", {}}}, out_dir),
                 progress, cancel);
  ASSERT_TRUE(out) << out.error().display();
  // "sub/b.mp3" has no values and still counts as written, since every planned file is copied.
  EXPECT_EQ(out->written, 2U);
  EXPECT_EQ(out->folder, out_dir / "Album (tagged) 2");
  EXPECT_TRUE(fs::is_empty(out_dir / "Album (tagged)"));
  EXPECT_EQ(mt::bytes_of(other / "theirs.wav"), mt::bytes("theirs"));
  EXPECT_TRUE(fs::exists(out->folder / kCopiesRecordPath));
  EXPECT_EQ(mt::audio_md5(out->folder / "sub/b.mp3"), mt::audio_md5(f.root / "sub/b.mp3"));
  const auto tags = mt::mutagen_tags(out->folder / "a.flac");
  // Field names in FLAC comments are not case-sensitive, so either spelling is a correct result.
  EXPECT_TRUE(tags.find("TITLE=A\n") != std::string::npos || tags.find("title=A\n") != std::string::npos)
      << tags;
  // The one hidden entry allowed to remain is the staging folder the test holds itself. The run's
  // own staging folder must have become the output folder through the rename.
  for (const auto& e : fs::directory_iterator(out_dir))
    EXPECT_TRUE(e.path() == other || !e.path().filename().string().starts_with(".")) << e.path();

  // Undo: a copy changed since stays, the rest goes; a second undo has nothing to go on.
  mt::write_bytes(out->folder / "sub/b.mp3", mt::bytes("changed"));
  auto undone = undo_copies(out->folder);
  ASSERT_TRUE(undone) << undone.error().display();
  // Of the two copies only a.flac still has its recorded hash, so one is removed. The changed
  // b.mp3 keeps its folder alive, but the record goes all the same, which is why the next undo
  // finds nothing to work from.
  EXPECT_EQ(undone->removed, 1U);
  EXPECT_TRUE(undone->folder_kept);
  EXPECT_FALSE(fs::exists(out->folder / ".zelv"));
  EXPECT_EQ(undo_copies(out->folder).error().display(),
            "This folder wasn't made by Zelv's metadata writer, so there's nothing to undo.");
}

TEST(WriteCopies, CancelLeavesTheDestinationAsItWas) {
  RunFolder f({"a.wav", "b.wav"});
  const auto out_dir = f.dir.path() / "out";
  fs::create_directories(out_dir);
  std::atomic<bool> cancel{false};
  auto out = run(
      f.root, copies_request({{"a.wav", {}}, {"b.wav", {}}}, out_dir),
      [&](std::uint64_t, std::uint64_t, const std::string&) { cancel = true; }, cancel);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "Stopped before finishing. Nothing was changed.");
  // is_empty counts hidden entries too, so this also shows that the staging folder was cleared
  // away.
  EXPECT_TRUE(fs::is_empty(out_dir));
}

TEST(UndoCopies, PathsOfTheRecordStayInsideAndDamageChangesNothing) {
  temp_dir::TempDir dir("metaundo");
  const auto out = dir.path() / "Album (tagged)";
  fs::create_directories(out / ".zelv");
  fs::create_directories(out / "empty");
  // A real file with its true hash in the record, so a comparison of hashes would agree to delete
  // it. What keeps it is the check that a recorded path stays inside the folder.
  mt::write_bytes(dir.path() / "outside.wav", mt::bytes("x"));
  mt::write_bytes(out / "a.wav", mt::bytes("a"));
  const auto h_out = hash_of(dir.path() / "outside.wav");
  const auto h_a = hash_of(out / "a.wav");
  // The same record as below with text after its closing brace. The reader refuses it, and the
  // undo must stop there: a.wav is listed with a matching hash and would be removed if entries
  // were handled before the whole record had been read.
  mt::write_bytes(out / kCopiesRecordPath,
                  mt::bytes(R"({"version":1,"source":"/x","files":{"a.wav":")" + h_a +
                            R"(","../outside.wav":")" + h_out + R"("}} trailing)"));
  auto damaged = undo_copies(out);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().display().starts_with("The record of what was written is damaged: "));
  EXPECT_TRUE(fs::exists(out / "a.wav"));
  mt::write_bytes(out / kCopiesRecordPath, mt::bytes(R"({"version":1,"source":"/x","files":{"a.wav":")" +
                                                     h_a + R"(","../outside.wav":")" + h_out + R"("}})"));
  auto undone = undo_copies(out);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->removed, 1U);
  // The folder itself is removed even though it held a subfolder "empty" that the record doesn't
  // list, because folders left empty are removed along with the copies.
  EXPECT_FALSE(undone->folder_kept);
  EXPECT_TRUE(fs::exists(dir.path() / "outside.wav"));
}

// A record folder that links elsewhere is not this folder's record, and a pipe under a copy's name
// is not a copy: neither is read through nor removed.
TEST(UndoCopies, ARecordFolderLinkedElsewhereAndAPipeAreLeftAlone) {
  temp_dir::TempDir dir("metaundolink");
  const auto out = dir.path() / "Album (tagged)";
  const auto elsewhere = dir.path() / "elsewhere";
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  mt::write_bytes(out / "a.wav", mt::bytes("a"));
  const auto h_a = hash_of(out / "a.wav");
  const std::string record = R"({"version":1,"source":"/x","files":{"a.wav":")" + h_a + R"("}})";
  mt::write_bytes(elsewhere / fs::path(kCopiesRecordPath).filename(), mt::bytes(record));
  // Through this link the record can be read, and its hash for a.wav is right. The undo must
  // therefore refuse because ".zelv" is a link, and not because it found no record.
  fs::create_directory_symlink(elsewhere, out / ".zelv");
  EXPECT_FALSE(undo_copies(out));
  EXPECT_TRUE(fs::exists(elsewhere / fs::path(kCopiesRecordPath).filename()));
  EXPECT_TRUE(fs::exists(out / "a.wav"));

  // Removing a symbolic link takes away the link and leaves its target, so a real ".zelv" folder
  // can take its place.
  fs::remove(out / ".zelv");
  fs::create_directories(out / ".zelv");
  mt::write_bytes(out / kCopiesRecordPath, mt::bytes(record));
  fs::remove(out / "a.wav");
  // Starts as an error, so the check below fails if the callback never runs and no undo takes
  // place.
  Result<CopiesUndo> undone = std::unexpected(QuorError::internal("not run"));
  // The pipe is fed "a", the same content the recorded hash was taken from. Reading it would give
  // a match, so the copy has to be ruled out by its file type.
  EXPECT_TRUE(mt::with_fed_pipe(out / "a.wav", "a", [&] { undone = undo_copies(out); }));
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->removed, 0U);
}

TEST(UndoInPlace, PutsBackWhatIsUnchangedAndWalksBackThroughTheSets) {
  RunFolder f({"a.wav", "b.wav"});
  const auto a0 = hash_of(f.root / "a.wav");
  std::atomic<bool> cancel{false};
  const FieldMap title{{Field::Title, "T"}};
  ASSERT_TRUE(run(f.root, in_place_request({{"a.wav", title}, {"b.wav", title}}), {}, cancel));
  auto first = latest_journal(f.root);
  ASSERT_TRUE(first);
  mt::write_bytes(f.root / "b.wav", mt::bytes("edited since"));
  auto undone = undo_in_place(f.root);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 1U);
  EXPECT_EQ(undone->skipped, std::vector<std::string>{"b.wav"});
  EXPECT_EQ(hash_of(f.root / "a.wav"), a0);
  EXPECT_EQ(mt::bytes_of(f.root / "b.wav"), mt::bytes("edited since"));
  // A skipped file doesn't keep the set open: b.wav was left alone, yet the set counts as undone
  // and can't be tried again.
  EXPECT_FALSE(can_undo_in_place(f.root));
  EXPECT_EQ(undo_in_place(f.root).error().display(), "There's no metadata write to undo in this folder.");

  // Of two sets of one second, the numbered one is the newer.
  const auto backups = f.root / kBackupFolder;
  // Both journals carry the time 100, so the time can't decide between them and the folder's name
  // has to.
  for (const auto* name : {"set-100", "set-100-2"}) {
    fs::create_directories(backups / name);
    ASSERT_TRUE(write_journal(backups / name, Journal{1, 100, {}, false}));
  }
  EXPECT_EQ(latest_journal(f.root)->folder, backups / "set-100-2");
  fs::create_directories(backups / "odd");
  // This name doesn't follow the pattern of the others, but its journal's time of 101 is later
  // than 100. The time in the journal is compared first, and the name matters only for a tie.
  ASSERT_TRUE(write_journal(backups / "odd", Journal{1, 101, {}, false}));
  EXPECT_EQ(latest_journal(f.root)->folder, backups / "odd");
}

// The stamps the table read the folder with, by relative path.
std::map<std::string, std::string> table_stamps(const fs::path& root) {
  std::atomic<bool> cancel{false};
  std::map<std::string, std::string> out;
  const auto rows = read_folder(root, cancel);
  for (const auto& row : rows.value()) out[row.rel_path] = row.seen;
  return out;
}

TEST(WriteAfterTableRead, AFileChangedSinceTheTableReadItIsRefusedNotOverwritten) {
  RunFolder f({"a.mp3", "b.mp3", "c.wav"});
  ASSERT_TRUE(write(mt::fixture("x.mp3"), f.dir.path() / "other.mp3",
                    {{Field::Title, "Other song"}, {Field::Isrc, "GBABC2600012"}}));
  // The stamps must be taken before the files are changed below, as the table would have been read
  // before someone else touched the folder.
  auto seen = table_stamps(f.root);
  // a.mp3 is replaced by another song after the table was read; c.wav is only touched.
  fs::rename(f.dir.path() / "other.mp3", f.root / "a.mp3");
  ::utimensat(AT_FDCWD, (f.root / "c.wav").c_str(), nullptr, 0);
  const auto a_before = hash_of(f.root / "a.mp3");
  const FieldMap title{{Field::Title, "From the table"}};
  std::vector<WriteItem> items;
  for (const char* rel : {"a.mp3", "b.mp3", "c.wav"}) items.push_back({rel, title, seen.at(rel)});
  std::atomic<bool> cancel{false};
  for (const bool copies : {false, true}) {
    auto planned = plan(f.root, copies ? copies_request(items, f.dir.path()) : in_place_request(items));
    ASSERT_TRUE(planned);
    EXPECT_EQ(
        planned->items[0].error,
        "\"a.mp3\" changed after its tags were read, so Zelv left it alone rather than give it the older "
        "values. Read the folder again to see what it holds now.");
    // c.wav still holds the same bytes, but its times have moved, and that is enough to change its
    // stamp. The check prefers refusing an unchanged file to overwriting a changed one.
    EXPECT_TRUE(planned->items[2].error);
    EXPECT_FALSE(planned->items[1].error);
  }
  auto out = run(f.root, in_place_request(items), {}, cancel);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->written, 1U);
  // Errors found by the plan return as skipped files in the run, in request order, while b.mp3 is
  // written. The run would be an error only if no file could be written.
  ASSERT_EQ(out->skipped.size(), 2U);
  EXPECT_EQ(out->skipped[0].first, "a.mp3");
  EXPECT_EQ(hash_of(f.root / "a.mp3"), a_before);
  EXPECT_EQ(read(f.root / "a.mp3")->meta.at(Field::Isrc), "GBABC2600012");
  // Without a stamp (a caller that never read the table) the write goes ahead as before.
  auto blind = plan(f.root, in_place_request({{"a.mp3", title}}));
  EXPECT_FALSE(blind->items[0].error);
}

TEST(WriteInPlace, TwoItemsThatAreOneFileThroughAFolderLinkAreWrittenOnce) {
  RunFolder f({"sub/a.wav"});
  // The two paths stay different after normalising, so it takes the identity of the file behind
  // them to see that they are one. Unlike two spellings of one path, where the later values win,
  // here the first item is written and the second is reported as skipped.
  fs::create_directory_symlink("sub", f.root / "sub2");
  const auto before = hash_of(f.root / "sub/a.wav");
  std::atomic<bool> cancel{false};
  auto out =
      run(f.root,
          in_place_request({{"sub/a.wav", {{Field::Title, "One"}}}, {"sub2/a.wav", {{Field::Title, "Two"}}}}),
          {}, cancel);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->written, 1U);
  EXPECT_EQ(
      out->skipped,
      (std::vector<std::pair<std::string, std::string>>{
          {"sub2/a.wav",
           "\"sub2/a.wav\" is the same file as \"sub/a.wav\", so it is written once, under that name."}}));
  EXPECT_EQ(read(f.root / "sub/a.wav")->meta.at(Field::Title), "One");
  auto undone = undo_in_place(f.root);
  ASSERT_TRUE(undone);
  // One journal entry gives one restored file. With a second entry for the same file, the undo
  // would meet it again after its content had already been put back.
  EXPECT_EQ(undone->restored, 1U);
  EXPECT_TRUE(undone->skipped.empty());
  EXPECT_EQ(hash_of(f.root / "sub/a.wav"), before);
  EXPECT_FALSE(can_undo_in_place(f.root));
}

TEST(WriteInPlace, WriteProtectedFilesAreRefusedAndOwnerAndGroupStay) {
  RunFolder f({"a.wav", "b.wav"});
  ::chmod((f.root / "a.wav").c_str(), 0444);
  // Giving a file to another owner normally takes root. Without it, the comparison below still
  // runs with the user's own ids.
  const bool root_user = ::geteuid() == 0;
  if (root_user) {
    ASSERT_EQ(::chown((f.root / "b.wav").c_str(), 1234, 2345), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat((f.root / "b.wav").c_str(), &before), 0);
  const auto a_before = hash_of(f.root / "a.wav");
  const FieldMap title{{Field::Title, "T"}};
  auto planned = plan(f.root, in_place_request({{"a.wav", title}, {"b.wav", title}}));
  ASSERT_TRUE(planned);
  // The refusal is expected under root as well, whom the permission bits would not stop from
  // writing. It therefore has to come from looking at the mode and can't rely on a failed open.
  ASSERT_TRUE(planned->items[0].error);
  EXPECT_NE(planned->items[0].error->find("write-protected"), std::string::npos);
  std::atomic<bool> cancel{false};
  auto out = run(f.root, in_place_request({{"a.wav", title}, {"b.wav", title}}), {}, cancel);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->written, 1U);
  EXPECT_EQ(hash_of(f.root / "a.wav"), a_before);
  struct stat after {};
  ASSERT_EQ(::stat((f.root / "b.wav").c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

// A set folder as an earlier run left it.
void old_set(const fs::path& root, const std::string& name, std::optional<std::uint64_t> created) {
  // Without `created` the set gets its backup file but no journal, the state a run leaves when it
  // is stopped before the journal is written. The hashes "x" and "y" match no content, which is
  // enough for tests that only look at which sets stay.
  const auto set = root / kBackupFolder / name;
  fs::create_directories(set);
  mt::write_bytes(set / "a.wav", mt::bytes("backup"));
  if (created) {
    ASSERT_TRUE(write_journal(set, {1, *created, {{"a.wav", "x", "y", false}}, false}));
  }
}

TEST(WriteInPlace, BackupSetsWithoutAJournalGoAndOnlyTheNewestSetsStay) {
  RunFolder f({"a.wav"});
  old_set(f.root, "set-100", std::nullopt);  // a run killed while backing up
  // These sets are created at 201 to 205. The run adds a sixth with a journal, one more than the
  // five kept, so the oldest, "set-200-1", goes. "set-100" has no journal and is removed without
  // counting, which leaves four old sets and the new one.
  for (std::size_t i = 1; i <= kKeptBackupSets; ++i) old_set(f.root, "set-200-" + std::to_string(i), 200 + i);
  std::atomic<bool> cancel{false};
  auto out = run(f.root, in_place_request({{"a.wav", {{Field::Title, "T"}}}}), {}, cancel);
  ASSERT_TRUE(out) << out.error().display();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(f.root / kBackupFolder))
    left.insert(e.path().filename().string());
  EXPECT_EQ(left.size(), kKeptBackupSets);
  EXPECT_FALSE(left.contains("set-100"));
  EXPECT_FALSE(left.contains("set-200-1"));
  EXPECT_TRUE(left.contains(out->folder.filename().string()));
}

// Of files written whole; those changed where they lie have their own reasons.
TEST(UndoInPlace, SaysWhyEachFileWasLeft) {
  RunFolder f({"a.wav", "b.wav"});
  std::atomic<bool> cancel{false};
  const FieldMap title{{Field::Title, "T"}};
  internal::patch_in_place = false;
  const auto written = run(f.root, in_place_request({{"a.wav", title}, {"b.wav", title}}), {}, cancel);
  internal::patch_in_place = true;
  ASSERT_TRUE(written);
  // One appended byte leaves a.wav readable with another hash, while b.wav can't be read at all,
  // so the two files reach different reasons. The reasons are listed in the order of `skipped`.
  mt::run("printf x >> " + mt::quoted(f.root / "a.wav"));
  fs::remove(f.root / "b.wav");
  auto undone = undo_in_place(f.root);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->skipped, (std::vector<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ(
      undone->reasons,
      (std::vector<std::string>{"It changed after the write, so it was left as it is.",
                                "It can't be read now (it may have been moved or deleted), so it was left as "
                                "it is."}));
}

// A journal that came with a folder someone sent may record stretches no write of ours makes.
// Their lengths are never read or allocated: the undo says the backup doesn't match, the file
// stays as it is, and a write in the folder goes on.
TEST(UndoInPlace, AJournalWhoseStretchesCantBeOursChangesNothing) {
  RunFolder f({"a.wav"});
  const auto set = f.root / kBackupFolder / "set-100";
  fs::create_directories(set);
  // The journal below records the true hash of these ten bytes, so the backup passes a comparison
  // of hashes and the lengths alone are left to give the journal away.
  mt::write_bytes(set / ".zelv-old-0", mt::bytes("0123456789"));
  const auto size = std::to_string(fs::file_size(f.root / "a.wav"));
  const auto bigger = std::to_string(fs::file_size(f.root / "a.wav") + 1);
  const auto before = hash_of(f.root / "a.wav");
  struct Case {
    std::string old_size, new_size, regions;
  };
  // 18446744073709551606 is 2^64 - 10, so adding 20 to it wraps round to exactly 10, the size of
  // the backup. A plain sum would accept the first case, so each length has to be checked against
  // what remains. In the second case the old length fits, but the new one is 2^64 - 1 in a file of
  // far fewer bytes.
  const Case cases[] = {
      // Old lengths that add up to the ten old bytes only by wrapping past the largest count.
      {size, size,
       R"([{"offset":0,"oldLength":20,"newLength":0},{"offset":0,"oldLength":18446744073709551606,"newLength":0}])"},
      // A new length past the file's new length.
      {bigger, size, R"([{"offset":0,"oldLength":10,"newLength":18446744073709551615}])"},
  };
  for (const Case& c : cases) {
    const std::string journal =
        R"({"version":1,"createdUnix":100,"entries":[{"relPath":"a.wav","originalHash":")" +
        hash_of(set / ".zelv-old-0") + R"(","newHash":"00"}],"undone":false,"patches":{"a.wav":{"oldSize":)" +
        c.old_size + R"(,"newSize":)" + c.new_size + R"(,"regions":)" + c.regions +
        R"(,"backup":".zelv-old-0","state":"writing"}}})";
    // Each case writes the journal afresh with `undone` false, so it doesn't depend on what the
    // undo of the case before left in the file.
    mt::write_bytes(set / kJournalName, mt::bytes(journal));
    auto undone = undo_in_place(f.root);
    // An entry that can't be restored is a skipped file and not a failed undo, so the result is a
    // success and the reason is found in the outcome.
    ASSERT_TRUE(undone) << undone.error().display();
    EXPECT_EQ(undone->skipped, std::vector<std::string>{"a.wav"}) << c.regions;
    EXPECT_EQ(
        undone->reasons,
        std::vector<std::string>{"Its backup copy is missing or no longer matches, so it was left as it is."})
        << c.regions;
    EXPECT_EQ(hash_of(f.root / "a.wav"), before);
  }
  std::atomic<bool> cancel{false};
  const auto written = run(f.root, in_place_request({{"a.wav", {{Field::Title, "T"}}}}), {}, cancel);
  EXPECT_TRUE(written) << written.error().display();
}

TEST(WritePlanTest, FindsWhatTheWriteWouldRefuseFromTheTagsAlone) {
  RunFolder f({"good.wav"});
  // An MP3 whose title frame claims 256 MiB inside its small tag.
  auto damaged = mt::bytes(std::string("ID3\x03\0\0\0\0\0\x0fTIT2\x10\0\0\0\0\0\0Song", 25));
  const auto audio = mt::bytes_of(mt::fixture("x.mp3"));
  // Real audio follows the damaged tag, so the tag is the one thing wrong with the file.
  damaged.insert(damaged.end(), audio.begin(), audio.end());
  mt::write_bytes(f.root / "bad.mp3", damaged);
  const FieldMap title{{Field::Title, "T"}};
  for (const bool copies : {false, true}) {
    auto planned =
        plan(f.root, copies ? copies_request({{"bad.mp3", title}, {"good.wav", title}}, f.dir.path())
                            : in_place_request({{"bad.mp3", title}, {"good.wav", title}}));
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->items[0].error, std::string(id3_damaged_sentence()));
    // The damaged file costs only itself: good.wav is still planned as a write, in place and as a
    // copy alike.
    EXPECT_EQ(planned->errors, 1U);
    EXPECT_EQ(planned->writes, 1U);
  }
  std::atomic<bool> cancel{false};
  // With the damaged file as the only item nothing can be written, so the run returns an error.
  // Its first line says that nothing changed, and the lines after it name each file with its
  // reason.
  auto out = run(f.root, in_place_request({{"bad.mp3", title}}), {}, cancel);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "None of the files could be written. Nothing was changed.\nbad.mp3: " +
                                       std::string(id3_damaged_sentence()));
}

TEST(ReadFolderTable, AFileNameThatIsNotTextIsListedAndTheRestRead) {
  RunFolder f({"a.wav"});
  // The byte 0xFF never occurs in valid UTF-8, so this name can't be turned into text. The escape
  // ends at the dot, since a dot is no hex digit.
  fs::copy_file(mt::fixture("x.wav"), f.root / "bad\xFF.wav");
  std::atomic<bool> cancel{false};
  auto rows = read_folder(f.root, cancel);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2U);
  EXPECT_EQ((*rows)[0].rel_path, "a.wav");
  EXPECT_FALSE((*rows)[0].error);
  // The row shows U+FFFD where the byte was. That text no longer leads back to the file on disk,
  // so the row carries an error instead of tags, and a.wav is read as usual.
  EXPECT_EQ((*rows)[1].rel_path, "bad\uFFFD.wav");
  EXPECT_EQ((*rows)[1].error, std::string(kNameNotText));
}

}  // namespace
}  // namespace quor_core::metadata::apply
