#include "quor-core/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/base/record_file.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::files {
namespace {
namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  static void put(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  temp_dir::TempDir tmp_{"files"};
  const fs::path dir_ = tmp_.path();
};

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

std::string text_of(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST_F(FilesTest, WriteReplacingCreatesAndReplacesLeavingNoTemporary) {
  const fs::path target = dir_ / "record.json";
  ASSERT_TRUE(write_replacing(target, "first"));
  EXPECT_EQ(get(target), "first");
  ASSERT_TRUE(write_replacing(target, "second, longer"));
  EXPECT_EQ(get(target), "second, longer");
  ASSERT_TRUE(write_replacing(target, ""));
  EXPECT_EQ(get(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"record.json"});
}

// A log whose last line was cut short (a crash, a full disk) gets its new lines on lines of their
// own; a whole log, an empty one or none at all gets them as they are.
TEST_F(FilesTest, AppendLinesStartsOnALineOfItsOwn) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"no log", std::nullopt, "b\nc\n"},
      {"empty", "", "b\nc\n"},
      {"whole", "a\n", "a\nb\nc\n"},
      {"cut short", "{\"at\":17", "{\"at\":17\nb\nc\n"},
  };
  for (const Case& c : cases) {
    const fs::path log = dir_ / (std::string(c.name) + ".jsonl");
    if (c.before) std::ofstream(log, std::ios::binary) << *c.before;
    ASSERT_TRUE(append_lines(log, "b\nc\n")) << c.name;
    EXPECT_EQ(get(log), c.after) << c.name;
  }
}

// A pipe in the log's place would take the lines and keep none of them, and once full would hold
// the writer for good; a log reached through a link is still a log.
TEST_F(FilesTest, AppendLinesKeepsLinesOnlyInAPlainFile) {
  const fs::path pipe = dir_ / "pipe.jsonl";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto refused = append_lines(pipe, "b\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(refused.error().io_source().os_code, ESPIPE);

  const fs::path real = dir_ / "real.jsonl";
  put(real, "a\n");
  fs::create_symlink(real, dir_ / "link.jsonl");
  ASSERT_TRUE(append_lines(dir_ / "link.jsonl", "b\n"));
  EXPECT_EQ(get(real), "a\nb\n");
}

TEST_F(FilesTest, WriteReplacingTakesANameAtTheLengthLimit) {
  // The temporary name is longer than the target's; it must still fit in one name.
  const fs::path target = dir_ / std::string(255, 'n');
  ASSERT_TRUE(write_replacing(target, "x")) << write_replacing(target, "x").error().display();
  EXPECT_EQ(get(target), "x");
  EXPECT_EQ(names().size(), 1u);
}

TEST_F(FilesTest, WriteReplacingFailureLeavesTargetAndRemovesTemporary) {
  // A folder in the target's place cannot be renamed over: the folder and its content stay.
  const fs::path target = dir_ / "taken";
  fs::create_directory(target);
  put(target / "inside.txt", "kept");
  auto result = write_replacing(target, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(result.error().path(), target);
  EXPECT_EQ(get(target / "inside.txt"), "kept");
  EXPECT_EQ(names(), std::vector<std::string>{"taken"});

  auto missing = write_replacing(dir_ / "no-folder" / "x.json", "new");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_source().os_code, ENOENT);
}

TEST_F(FilesTest, SyncFolderSaysWhenItCouldNotSync) {
  put(dir_ / "plain.txt", "x");
  struct Case {
    fs::path folder;
    int os_code;  // 0: synced
    fs::path named;
  };
  const Case cases[] = {
      {dir_, 0, {}},
      {"", 0, {}},       // the current folder
      {"/proc", 0, {}},  // a file system that cannot sync a folder at all
      {dir_ / "missing", ENOENT, dir_ / "missing"},
      {dir_ / "plain.txt", ENOTDIR, dir_ / "plain.txt"},
  };
  for (const auto& c : cases) {
    auto synced = sync_folder(c.folder);
    ASSERT_EQ(synced.has_value(), c.os_code == 0) << c.folder;
    if (c.os_code == 0) continue;
    EXPECT_EQ(synced.error().kind(), error::ErrorKind::Io) << c.folder;
    EXPECT_EQ(synced.error().io_source().os_code, c.os_code) << c.folder;
    EXPECT_EQ(synced.error().path(), c.named) << c.folder;
  }
}

TEST_F(FilesTest, ReadWholeKeepsToItsCap) {
  const fs::path file = dir_ / "ten.bin";
  put(file, "0123456789");
  struct Case {
    std::uint64_t cap;
    bool ok;
  } cases[] = {{10, true}, {11, true}, {UINT64_MAX, true}, {9, false}, {0, false}};
  for (const auto& c : cases) {
    auto read = read_whole(file, c.cap, "Too big, sorry.");
    ASSERT_EQ(read.has_value(), c.ok) << c.cap;
    if (c.ok) {
      EXPECT_EQ(text_of(*read), "0123456789");
    } else {
      EXPECT_EQ(read.error().display(), "Too big, sorry.");
    }
  }
  put(dir_ / "empty", "");
  auto empty = read_whole(dir_ / "empty", 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The same read as text, under the same cap and with the same refusal.
  auto text = read_text(file, 10);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "0123456789");
  auto over = read_text(file, 9, "Too big, sorry.");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "Too big, sorry.");
  EXPECT_EQ(read_text(dir_ / "nothing", 10).error().io_source().os_code, ENOENT);
}

TEST_F(FilesTest, ReadWholeCapsFilesThatHideTheirSize) {
  // Files under /proc say they are empty; the cap must still hold while reading.
  auto whole = read_whole("/proc/self/status", kForeignFileCap);
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->size(), 16u);
  auto capped = read_whole("/proc/self/status", 16);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().display(), kTooLarge);
}

TEST_F(FilesTest, ReadWholeErrors) {
  auto missing = read_whole(dir_ / "nothing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_source().os_code, ENOENT);
  EXPECT_EQ(missing.error().path(), dir_ / "nothing");

  auto folder = read_whole(dir_, 100);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().io_source().os_code, EISDIR);

  // A pipe nobody writes to must not hang the reader.
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = read_whole(fifo, 100);
  if (piped) {
    EXPECT_TRUE(piped->empty());
  }
}

TEST_F(FilesTest, CreateExclusiveNeverReplacesNorFollowsALink) {
  const fs::path file = dir_ / "new.txt";
  ASSERT_TRUE(write_new(file, bytes_of("one")));
  auto again = write_new(file, bytes_of("two"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().io_source().os_code, EEXIST);
  EXPECT_EQ(get(file), "one");  // the failed second write did not remove the first file

  // A dangling link must not let a create land where it points.
  const fs::path aim = dir_ / "aim.txt";
  fs::create_symlink(aim, dir_ / "link");
  auto through = create_exclusive(dir_ / "link");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().io_source().os_code, EEXIST);
  EXPECT_FALSE(fs::exists(aim));

  auto fd = create_exclusive(dir_ / "streamed");
  ASSERT_TRUE(fd);
  ASSERT_TRUE(write_all(*fd, dir_ / "streamed", bytes_of("abc")));
  *fd = Fd();
  EXPECT_EQ(get(dir_ / "streamed"), "abc");
}

TEST_F(FilesTest, RenameNoReplace) {
  put(dir_ / "a", "A");
  put(dir_ / "b", "B");
  auto taken = rename_no_replace(dir_ / "a", dir_ / "b");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().io_source().os_code, EEXIST);
  EXPECT_EQ(taken.error().path(), dir_ / "b");
  EXPECT_EQ(get(dir_ / "a"), "A");
  EXPECT_EQ(get(dir_ / "b"), "B");

  ASSERT_TRUE(rename_no_replace(dir_ / "a", dir_ / "c"));
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  EXPECT_EQ(get(dir_ / "c"), "A");

  auto missing = rename_no_replace(dir_ / "gone", dir_ / "d");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path(), dir_ / "gone");

  // A new name past what the drive takes is the one named, not the file being moved.
  std::string long_name;
  for (int i = 0; i < 70; ++i) long_name += "\xF0\x9F\x8E\xB8";  // 70 characters, 280 bytes
  auto too_long = rename_no_replace(dir_ / "c", dir_ / long_name);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().io_source().os_code, ENAMETOOLONG);
  EXPECT_EQ(too_long.error().path(), dir_ / long_name);
  EXPECT_EQ(get(dir_ / "c"), "A");
}

TEST_F(FilesTest, FreeSpaceAsksTheNearestExistingAncestor) {
  auto here = free_space(dir_);
  ASSERT_TRUE(here);
  EXPECT_GT(*here, 0u);
  auto later = free_space(dir_ / "not" / "made" / "yet.wav");
  ASSERT_TRUE(later) << later.error().display();
  EXPECT_GT(*later, 0u);
  // A file in the way is not an ancestor to climb past.
  put(dir_ / "file", "x");
  EXPECT_FALSE(free_space(dir_ / "file" / "below"));
}

TEST_F(FilesTest, RemoveNoFollowLeavesWhatLinksPointAt) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "deep");
  put(outside / "deep" / "keep.wav", "keep");
  put(outside / "keep-too.wav", "keep");

  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "a" / "b");
  put(tree / "a" / "b" / "x.wav", "x");
  put(tree / "top.txt", "t");
  fs::create_directory_symlink(outside, tree / "a" / "to-outside");
  fs::create_symlink(outside / "keep-too.wav", tree / "file-link");
  fs::create_symlink(dir_ / "missing", tree / "dangling");

  ASSERT_TRUE(remove_no_follow(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(get(outside / "deep" / "keep.wav"), "keep");
  EXPECT_EQ(get(outside / "keep-too.wav"), "keep");

  // A link given directly is removed itself.
  fs::create_directory_symlink(outside, dir_ / "link");
  ASSERT_TRUE(remove_no_follow(dir_ / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_TRUE(fs::exists(outside / "deep" / "keep.wav"));

  auto missing = remove_no_follow(dir_ / "link");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_source().os_code, ENOENT);
}

TEST_F(FilesTest, ContainedPathRefusesWhatLeavesByItsText) {
  const fs::path root = dir_;
  const std::string with_nul("a\0b", 3);
  for (const fs::path& relative :
       {fs::path(""), fs::path("/etc/passwd"), fs::path("../x.wav"), fs::path("a/../../x.wav"),
        fs::path("a/../b.wav"), fs::path("a/.."), fs::path("."), fs::path("./"), fs::path(with_nul)}) {
    auto joined = contained_path(root, relative);
    ASSERT_FALSE(joined) << relative;
    EXPECT_EQ(joined.error().kind(), error::ErrorKind::Message);
    EXPECT_EQ(joined.error().display(), kOutside);
  }
  struct Case {
    const char* relative;
    const char* joined;
  } cases[] = {
      {"x.wav", "x.wav"}, {"./a/./b.wav", "a/b.wav"},   {"not/made/yet.wav", "not/made/yet.wav"},
      {"a//b/", "a/b"},   {"..name.wav", "..name.wav"},
  };
  for (const auto& c : cases) {
    auto joined = contained_path(root, c.relative);
    ASSERT_TRUE(joined) << c.relative << ": " << joined.error().display();
    EXPECT_EQ(*joined, root / c.joined) << c.relative;
  }
}

TEST(NormalRelative, OneSpellingForEachPathOrNone) {
  struct Case {
    std::string_view relative;
    std::optional<std::string> normal;
  };
  const Case cases[] = {
      {"a.wav", "a.wav"},
      {"Stems/a.wav", "Stems/a.wav"},
      {"a//b.wav", "a/b.wav"},
      {"a/./b.wav", "a/b.wav"},
      {"./a.wav", "a.wav"},
      {"a/", "a"},
      {"a b/c..wav", "a b/c..wav"},
      {"..name", "..name"},
      {"", std::nullopt},
      {"/a.wav", std::nullopt},
      {"..", std::nullopt},
      {"../a", std::nullopt},
      {"a/../b", std::nullopt},
      {"a/..", std::nullopt},
      {".", std::nullopt},
      {"./", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normal_relative(c.relative), c.normal) << c.relative;
    // Only a path already in its one spelling is plain.
    EXPECT_EQ(plain_relative(c.relative), c.normal == c.relative) << c.relative;
  }
}

TEST_F(FilesTest, ContainedPathFollowsLinksOnlyInsideTheRoot) {
  const fs::path root = dir_ / "root";
  fs::create_directories(root / "real" / "sub");
  // A sibling whose name starts with the root's: a text prefix test would let it through.
  fs::create_directories(dir_ / "root2");
  put(dir_ / "secret.txt", "s");

  fs::create_directory_symlink(root / "real", root / "inside");
  fs::create_directory_symlink(dir_, root / "up");
  fs::create_directory_symlink(dir_ / "root2", root / "sibling");
  fs::create_symlink(dir_ / "secret.txt", root / "secret-link");
  fs::create_symlink(dir_ / "nowhere.txt", root / "dangling");
  fs::create_directory_symlink("..", root / "real" / "back-to-root");
  fs::create_directory_symlink("../../..", root / "real" / "sub" / "escape");

  put(root / "real" / "sub" / "kept.wav", "k");

  // `inside`: with links that stay inside followed; `no_links`: when no link may be on the way.
  struct Case {
    const char* relative;
    bool inside;
    bool no_links;
  } cases[] = {
      {"real/sub/kept.wav", true, true},
      {"real/sub/not-yet/new.wav", true, true},
      {"inside/sub/new.wav", true, false},
      {"inside/sub/kept.wav", true, false},
      {"real/back-to-root/real", true, false},
      {"up/secret.txt", false, false},
      {"up", false, false},
      {"sibling/file.wav", false, false},
      {"secret-link", false, false},
      {"dangling", false, false},
      {"real/sub/escape/secret.txt", false, false},
      {"inside/sub/escape/x.wav", false, false},
  };
  for (const auto& c : cases) {
    auto joined = contained_path(root, c.relative);
    EXPECT_EQ(joined.has_value(), c.inside) << c.relative;
    if (joined) {
      EXPECT_EQ(*joined, root / c.relative);
    }
    auto strict = contained_path(root, c.relative, Links::Refused);
    EXPECT_EQ(strict.has_value(), c.no_links) << c.relative;
    if (!strict) {
      EXPECT_EQ(strict.error().display(), kOutside) << c.relative;
    }
  }

  // The root itself may be reached through a link; only what lies below it is judged.
  fs::create_directory_symlink(root, dir_ / "root-link");
  EXPECT_TRUE(contained_path(dir_ / "root-link", "inside/sub/x.wav"));
  EXPECT_FALSE(contained_path(dir_ / "root-link", "up/secret.txt"));

  auto no_root = contained_path(dir_ / "missing-root", "x.wav");
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error().kind(), error::ErrorKind::Io);
}

TEST_F(FilesTest, RemoveEmptyFoldersKeepsAnythingThatHoldsAFileAndNeverFollowsALink) {
  const fs::path top = dir_ / "Made";
  fs::create_directories(top / "a" / "b" / "c");
  fs::create_directories(top / "kept" / "empty");
  put(top / "kept" / "file.wav", "w");
  // A link to a folder of empty folders elsewhere: neither it nor what it leads to is touched.
  fs::create_directories(dir_ / "Elsewhere" / "empty");
  fs::create_directory_symlink(dir_ / "Elsewhere", top / "link");

  EXPECT_FALSE(remove_empty_folders(top));
  EXPECT_FALSE(fs::exists(top / "a"));
  EXPECT_FALSE(fs::exists(top / "kept" / "empty"));
  EXPECT_EQ(get(top / "kept" / "file.wav"), "w");
  EXPECT_TRUE(fs::is_symlink(top / "link"));
  EXPECT_TRUE(fs::is_directory(dir_ / "Elsewhere" / "empty"));

  fs::remove(top / "link");
  fs::remove(top / "kept" / "file.wav");
  EXPECT_TRUE(remove_empty_folders(top));
  EXPECT_FALSE(fs::exists(top));
  EXPECT_TRUE(remove_empty_folders(top));  // already gone

  // A link given as the folder itself is left alone.
  fs::create_directory_symlink(dir_ / "Elsewhere", dir_ / "top-link");
  EXPECT_FALSE(remove_empty_folders(dir_ / "top-link"));
  EXPECT_TRUE(fs::is_directory(dir_ / "Elsewhere" / "empty"));
}

TEST_F(FilesTest, RemoveEmptyFoldersByNameGoesDeepestFirstAndNeverThroughALink) {
  const fs::path root = dir_ / "Tidied";
  fs::create_directories(root / "Drums" / "Kicks");
  fs::create_directories(root / "Keys");
  put(root / "Keys" / "piano.wav", "p");
  fs::create_directories(dir_ / "Elsewhere" / "Loops");
  fs::create_directory_symlink(dir_ / "Elsewhere", root / "Linked");
  fs::create_directories(root / "Odd");

  // Listed parent first: the child goes first all the same, so the parent is empty in its turn.
  remove_empty_folders(root, {"Drums", "Drums/Kicks", "Keys", "Linked/Loops", "./Odd", "../Tidied"});
  EXPECT_FALSE(fs::exists(root / "Drums"));
  EXPECT_TRUE(fs::exists(root / "Keys" / "piano.wav"));
  EXPECT_TRUE(fs::is_directory(dir_ / "Elsewhere" / "Loops"));
  EXPECT_TRUE(fs::is_directory(root / "Odd"));  // not in its one spelling: not ours to remove
  EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(FilesTest, ResolvedWithinComparesWholeResolvedComponents) {
  const fs::path root = dir_ / "Delivery";
  fs::create_directories(root / "Mixes");
  fs::create_directories(dir_ / "Delivery 2");
  fs::create_directory_symlink(root / "Mixes", dir_ / "into-delivery");
  fs::create_directory_symlink(dir_, dir_ / "here");
  struct Case {
    fs::path path;
    bool within;
  } cases[] = {
      {root, true},
      {root / "Mixes", true},
      {root / "Mixes" / "not yet" / "made", true},
      {dir_ / "into-delivery", true},  // a link into the delivery
      {dir_ / "into-delivery" / "QC", true},
      {dir_ / "here" / "Delivery", true},
      {root / ".." / "Delivery 2", false},
      {dir_ / "Delivery 2", false},  // only its name begins with the root's
      {dir_, false},
      {dir_ / "Deliver", false},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved_within(c.path, root), c.within) << c.path;
  EXPECT_TRUE(resolved_within(root / "Mixes", dir_ / "here" / "Delivery" / ""));
}

TEST(Relative, JoinsComponentsUnderTheRootAndWritesOthersWhole) {
  struct Case {
    const char* root;
    const char* path;
    const char* want;
  } cases[] = {
      {"/music", "/music/a/b.wav", "a/b.wav"},
      {"/music/", "/music/a/b.wav", "a/b.wav"},
      {"/music", "/musicals/b.wav", "/musicals/b.wav"},
      {"/music", "/other/b.wav", "/other/b.wav"},
      {"rel", "rel/x.flac", "x.flac"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative(c.root, c.path), c.want) << c.path;
  EXPECT_EQ(relative("/m", std::string("/m/caf\xC3.wav")), "caf\xEF\xBF\xBD.wav");
}

TEST(LockTarget, OneLockPerFile) {
  std::recursive_mutex* const first = lock_target("/data/a.json").mutex();
  EXPECT_EQ(lock_target("/data/a.json").mutex(), first);
  EXPECT_NE(lock_target("/data/b.json").mutex(), first);
  // A held lock of one file never holds up another's.
  auto held = lock_target("/data/a.json");
  EXPECT_TRUE(lock_target("/data/b.json").owns_lock());
  // The holder may take it again around a write of its own.
  EXPECT_TRUE(lock_target("/data/a.json").owns_lock());
}

// A cache lands whole in a folder made for it; a folder that can't be made is said, with nothing
// written.
TEST_F(FilesTest, SaveCacheMakesItsFolderAndReplacesWhole) {
  const fs::path file = dir_ / "Caches" / "deep" / "a.json";
  ASSERT_TRUE(record_file::save_cache(file, "first"));
  ASSERT_TRUE(record_file::save_cache(file, "second"));
  EXPECT_EQ(get(file), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
  put(dir_ / "plain", "x");
  const auto refused = record_file::save_cache(dir_ / "plain" / "sub" / "a.json", "y");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(get(dir_ / "plain"), "x");
}

// A copy never lands on anything already there, and what it copied is all of the source.
TEST_F(FilesTest, CopyToNewNeverReplaces) {
  put(dir_ / "a", std::string(3 << 20, 'x'));
  put(dir_ / "taken", "keep");
  for (const bool sync : {false, true}) {
    Fd in(::open((dir_ / "a").c_str(), O_RDONLY | O_CLOEXEC));
    const fs::path target = dir_ / (sync ? "b-synced" : "b");
    auto copied = copy_to_new(in, dir_ / "a", target, sync);
    ASSERT_TRUE(copied) << copied.error().display();
    EXPECT_EQ(*copied, 3u << 20);
    EXPECT_EQ(get(target), get(dir_ / "a"));
  }
  Fd in(::open((dir_ / "a").c_str(), O_RDONLY | O_CLOEXEC));
  auto refused = copy_to_new(in, dir_ / "a", dir_ / "taken", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().io_source().os_code, EEXIST);
  EXPECT_EQ(get(dir_ / "taken"), "keep");
}

}  // namespace
}  // namespace quor_core::files
