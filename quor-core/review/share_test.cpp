/*
 * Exercises the sharing zip on real folders in a temporary directory: where the zip goes, what the
 * walk lists, how entries are named, and whole packing runs. Folders are built with write_file,
 * packed with zip_for_run_stems and, where the contents matter, read back by outside tools. The
 * progress callback doubles as a hook into the middle of a run, where a test can take a file name,
 * ask for a stop or swap a source file. Counting the entries beside the folder afterwards shows a
 * leftover temporary file as one too many.
 */
#include "quor-core/review/share.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "quor-core/testing/file_size_limit.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::share {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, so a test can name a nested path directly. An existing file is
// truncated, and a link at `p` would be written through to its target.
void write_file(const fs::path& p, std::string_view body) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
}

// One line per entry in the zip's own directory order: name, size, Unix mode in octal and date.
// testzip reads each entry and checks its CRC, so damaged content fails the script and with it the
// exit code check. The mode sits in the upper 16 bits of the external attributes.
std::string names_in(const fs::path& zip) {
  const auto out = tools::run(
      "python3",
      {"-c",
       "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
       "for i in z.infolist(): print(i.filename, i.file_size, oct(i.external_attr>>16), i.date_time)",
       zip.string()});
  EXPECT_EQ(out.exit_code, 0) << out.out;
  return out.out;
}

TEST(ZipPath, BesideTheFolderNeverOverAnything) {
  temp_dir::TempDir dir;
  const fs::path a = dir.path() / "Session A";
  fs::create_directories(a);
  EXPECT_EQ(zip_path_for(a), dir.path() / "Session A.zip");
  write_file(dir.path() / "Session A.zip", "");
  EXPECT_EQ(zip_path_for(a), dir.path() / "Session A 2.zip");
  // A folder holding the name counts as taken too, not just a file.
  fs::create_directories(dir.path() / "Session A 2.zip");
  EXPECT_EQ(zip_path_for(a), dir.path() / "Session A 3.zip");
  // Neither "Mix" path exists on disk, so the name comes from the path alone. An ending already
  // there is kept, and a trailing slash, which leaves std::filesystem with an empty last name,
  // still gives "Mix".
  EXPECT_EQ(zip_path_for(dir.path() / "Mix.zip"), dir.path() / "Mix.zip.zip");
  EXPECT_EQ(zip_path_for(dir.path() / "Mix/"), dir.path() / "Mix.zip");
  EXPECT_EQ(zip_path_for("/"), fs::path(".") / "Session.zip");
}

TEST(FilesIn, ListsFilesAndEmptyFoldersButNoClutterOrLinks) {
  temp_dir::TempDir dir;
  const fs::path f = dir.path() / "Song";
  for (const auto* name : {".DS_Store", "Thumbs.db", ".hidden.wav", "take.wav", "thumbs.db", "a/z.wav",
                           "a b.wav", "Only/.DS_Store"})
    write_file(f / name, "x");
  fs::create_directories(f / "Notes");
  fs::create_symlink(f / "take.wav", f / "link.wav");
  fs::create_directory_symlink(f / "a", f / "linked");
  const auto listing = files_in(f);
  ASSERT_TRUE(listing);
  // Sorting by component puts "a/z.wav" before "a b.wav", because "a" is a prefix of "a b.wav".
  // Comparing whole strings would reverse them, as a space sorts before a slash. The clutter names
  // match by exact case: "thumbs.db" stays while "Thumbs.db" goes.
  EXPECT_EQ(listing->files, (std::vector<fs::path>{f / ".hidden.wav", f / "a" / "z.wav", f / "a b.wav",
                                                   f / "take.wav", f / "thumbs.db"}));
  // "Only" holds just a .DS_Store and isn't reported as empty, unlike a folder holding just
  // working files, which the next test expects in this list.
  EXPECT_EQ(listing->empty_folders, std::vector<fs::path>{f / "Notes"});
  EXPECT_EQ(listing->left_out, (std::vector<fs::path>{f / "link.wav", f / "linked"}));

  const fs::path empty = dir.path() / "Empty";
  fs::create_directories(empty);
  // The walked folder itself is never its own empty sub-folder, so both lists stay empty.
  EXPECT_TRUE(files_in(empty)->files.empty());
  EXPECT_TRUE(files_in(empty)->empty_folders.empty());
  const auto missing = files_in(dir.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(missing.error().path(), dir.path() / "nope");

  // These files don't exist: entry_name works on the path text and needs nothing on disk.
  EXPECT_EQ(entry_name(f, "Song", f / "Stems" / "Bass.wav"), "Song/Stems/Bass.wav");
  EXPECT_EQ(entry_name(f, "Song", f / "Spare"), "Song/Spare");
  EXPECT_EQ(entry_name(f, "Song", fs::path("elsewhere/x.wav")), "Song/elsewhere/x.wav");
  EXPECT_EQ(entry_name(f, "Song", f / "bad\xFF.wav"), "Song/bad\xEF\xBF\xBD.wav");
}

TEST(FilesIn, LeavesOutThisMachinesWorkingFiles) {
  temp_dir::TempDir dir;
  const fs::path f = dir.path() / "Song";
  // The near misses mark the edges of the patterns: ".zelv-tidy-123-0007" goes, but the same
  // prefix with no second dash after the digits, or with a letter in their place, stays. A partial
  // name needs its leading dot, and a partial folder is dropped with everything in it.
  for (const auto* name :
       {".zelv-tidy.lock", ".zelv-gathered.json", ".zelv-tidy-123-0007", "Stems/.zelv-tidy-9-a.wav",
        ".Out.zelv-partial-4411/Bass.wav", "Stems/.Mix.wav.zelv-partial-77", "Only/.zelv-tidy.lock",
        // Look-alikes that are the user's own files.
        "Stems/Bass.wav", ".zelv-tidy-x-1.wav", ".zelv-tidy-12.wav", "zelv-partial-1.wav", ".zelv-tidy.json"})
    write_file(f / name, "x");
  const auto listing = files_in(f);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->files,
            (std::vector<fs::path>{f / ".zelv-tidy-12.wav", f / ".zelv-tidy-x-1.wav", f / ".zelv-tidy.json",
                                   f / "Stems" / "Bass.wav", f / "zelv-partial-1.wav"}));
  // A folder holding only working files is an empty folder to whoever receives the zip.
  EXPECT_EQ(listing->empty_folders, std::vector<fs::path>{f / "Only"});
}

TEST(ZipForRunStems, PacksTheFolderUnderItsNameAndReports) {
  QUOR_NEED_TOOLS("python3");
  temp_dir::TempDir dir;
  const fs::path f = dir.path() / "Song";
  // Nine MiB is enough to cross the 8 MiB reporting step once and leave a remainder for the final
  // report.
  write_file(f / "Stems" / "Bass.wav", std::string(9u << 20, 'b'));
  write_file(f / "Click.wav", "click");
  write_file(f / ".DS_Store", "junk");
  write_file(f / "Only" / ".DS_Store", "junk");
  write_file(f / "bad\xFF.wav", "odd");
  fs::create_directories(f / "Spare");
  write_file(dir.path() / "Song.zip", "someone else's");

  std::atomic<bool> stop{false};
  std::uint64_t reported = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
  const auto zip = zip_for_run_stems(f, stop, reported, [&](std::uint64_t done, std::uint64_t total) {
    events.emplace_back(done, total);
    // Someone takes the chosen name while we write: the zip moves on to the next number.
    if (events.size() == 1) write_file(dir.path() / "Song 2.zip", "taken meanwhile");
  });
  ASSERT_TRUE(zip) << zip.error().display();
  EXPECT_EQ(*zip, dir.path() / "Song 3.zip");
  const std::uint64_t total = (9u << 20) + 5 + 3;
  // Click.wav goes first with 5 bytes, so the first report comes 8 MiB into Bass.wav at 8 MiB + 5.
  // The last MiB is too little for another, and the next report is the total, after the 3 bytes of
  // the odd-named file.
  EXPECT_EQ(events,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{(8u << 20) + 5, total}, {total, total}}));
  EXPECT_EQ(reported, total);
  // The earliest date a zip entry can hold.
  const std::string date = "(1980, 1, 1, 0, 0, 0)";
  // Empty folders come before the files and end in a slash with mode 755. "Only" has no entry,
  // since its .DS_Store is left out and it doesn't count as empty.
  EXPECT_EQ(names_in(*zip), "Song/Spare/ 0 0o40755 " + date + "\nSong/Click.wav 5 0o100644 " + date +
                                "\nSong/Stems/Bass.wav 9437184 0o100644 " + date +
                                "\nSong/bad\xEF\xBF\xBD.wav 3 0o100644 " + date + "\n");
  std::ifstream first(dir.path() / "Song.zip");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "someone else's");
  // Only the three zips are beside the folder: no temporary file is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);

  QUOR_NEED_TOOLS("unzip");
  // A second, independent reader checks the data of every entry.
  const auto tested = tools::run("unzip", {"-t", zip->string()});
  EXPECT_EQ(tested.exit_code, 0) << tested.out;
}

// Names whose bytes aren't UTF-8 can read the same in the zip as each other or as a name that
// holds the replacement character itself: each keeps its own entry, so unpacking loses none.
TEST(ZipForRunStems, NamesThatReadTheSameKeepAnEntryEach) {
  QUOR_NEED_TOOLS("python3");
  temp_dir::TempDir dir;
  const fs::path f = dir.path() / "S";
  write_file(f / "n\xEF\xBF\xBD.wav", "a");
  write_file(f / "n\xFE.wav", "bb");
  write_file(f / "n\xFF.wav", "ccc");
  write_file(f / "x\xFF", "d");
  write_file(f / "x\xFE", "ee");
  std::atomic<bool> stop{false};
  std::uint64_t reported = 0;
  // An empty progress function must be accepted: calling it unchecked would throw
  // std::bad_function_call.
  const auto zip = zip_for_run_stems(f, stop, reported, {});
  ASSERT_TRUE(zip) << zip.error().display();
  const std::string date = " 0o100644 (1980, 1, 1, 0, 0, 0)\n";
  // The sizes tell which source each entry came from. Files are taken in byte order, EF before FE
  // before FF, so the true U+FFFD name keeps its plain form. The number goes before the extension,
  // or at the end without one: "x\xFE" (2 bytes) comes first and "x\xFF" (1 byte) becomes the "
  // 2".
  EXPECT_EQ(names_in(*zip), "S/n\xEF\xBF\xBD.wav 1" + date + "S/n\xEF\xBF\xBD 2.wav 2" + date +
                                "S/n\xEF\xBF\xBD 3.wav 3" + date + "S/x\xEF\xBF\xBD 2" + date +
                                "S/x\xEF\xBF\xBD 2 1" + date);
}

TEST(ZipForRunStems, StopLeavesNothingAndEmptyFolderZips) {
  temp_dir::TempDir dir;
  const fs::path f = dir.path() / "Song";
  write_file(f / "a.wav", std::string(3u << 20, 'a'));
  std::atomic<bool> stop{true};
  std::uint64_t reported = 0;
  const auto stopped = zip_for_run_stems(f, stop, reported, {});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "Zipping was stopped.");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A stop asked for while a file is being copied.
  write_file(f / "b.wav", std::string(9u << 20, 'b'));
  stop = false;
  // The two files make 12 MiB, so the first report, at 8 MiB, falls 5 MiB into b.wav with data
  // still to copy.
  const auto midway =
      zip_for_run_stems(f, stop, reported, [&](std::uint64_t, std::uint64_t) { stop = true; });
  ASSERT_FALSE(midway);
  EXPECT_EQ(midway.error().display(), "Zipping was stopped.");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  const fs::path empty = dir.path() / "Empty";
  fs::create_directories(empty);
  // The callback above left the flag set, and a set flag would stop this run as well.
  stop = false;
  const auto zip = zip_for_run_stems(empty, stop, reported, {});
  ASSERT_TRUE(zip);
  QUOR_NEED_TOOLS("python3");
  // An empty folder still makes a valid zip, with no entry even for the top folder.
  EXPECT_EQ(names_in(*zip), "");

  const auto missing = zip_for_run_stems(dir.path() / "nope", stop, reported, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
}

// A file listed as plain but given to a link out of the folder, or to a pipe, while the zip is
// being made: refused, with nothing left, instead of zipping the link's target or waiting forever.
TEST(ZipForRunStems, AFileSwappedForALinkOrAPipeMidwayIsRefused) {
  temp_dir::TempDir dir;
  const fs::path f = dir.path() / "Song";
  const fs::path outside = dir.path() / "private.txt";
  write_file(outside, "not for sharing");
  for (const bool pipe : {false, true}) {
    // a.wav must pass 8 MiB so that a report comes after the listing is made but before b.wav is
    // opened.
    write_file(f / "a.wav", std::string(9u << 20, 'a'));
    write_file(f / "b.wav", "b");
    std::atomic<bool> stop{false};
    std::uint64_t reported = 0;
    bool swapped = false;
    const auto result = zip_for_run_stems(f, stop, reported, [&](std::uint64_t, std::uint64_t) {
      // The final report could call this again, and the swap must happen only once.
      if (swapped) return;
      swapped = true;
      fs::remove(f / "b.wav");
      if (pipe)
        ASSERT_EQ(::mkfifo((f / "b.wav").c_str(), 0600), 0);
      else
        fs::create_symlink(outside, f / "b.wav");
    });
    // Without a report there would have been no swap, and the checks below would prove nothing.
    ASSERT_TRUE(swapped);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              (f / "b.wav").string() +
                  " changed while it was being zipped: it isn't a plain file any more. Nothing was written.");
    // The folder and private.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    // Removes the link or pipe itself. Left in place, the link would send the next round's
    // write_file into private.txt.
    fs::remove(f / "b.wav");
  }
}

// A write the system refuses fails at the zip's own path and leaves no temporary file.
TEST(ZipForRunStems, FailedWritesLeaveNothing) {
  temp_dir::TempDir dir;
  const fs::path f = dir.path() / "Song";
  write_file(f / "a.wav", std::string(1u << 20, 'a'));
  std::atomic<bool> stop{false};
  std::uint64_t reported = 0;
  // The limit lives only inside the lambda, so it covers the zipping but neither the 1 MiB source
  // written before nor the checks after.
  const auto result = [&] {
    file_size_limit::FileSizeLimit limit(64 * 1024);
    return zip_for_run_stems(f, stop, reported, {});
  }();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), error::ErrorKind::Io);
  // The error names the intended zip, not the temporary file that was being written.
  EXPECT_EQ(result.error().path(), dir.path() / "Song.zip");
  EXPECT_EQ(result.error().io_source().os_code, EFBIG);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A file past 4 GiB (sparse on disk) needs the ZIP64 sizes every entry carries. The zip itself
// is real data and is deleted with the folder.
TEST(ZipForRunStems, Zip64PastFourGiB) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED_TOOLS("zipinfo");
  temp_dir::TempDir dir;
  const fs::path f = dir.path() / "Big";
  fs::create_directories(f);
  // 4099 bytes past what a 32-bit size field can count.
  const std::uint64_t size = (4ull << 30) + 4099;
  {
    const int fd = ::open((f / "long.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Extends the file without writing its data; the gap reads as zeros. The three bytes written
    // next end exactly at `size`, so the length stays the same.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, static_cast<off_t>(size - 3)), 3);
    ::close(fd);
  }
  write_file(f / "short.wav", "after the big one");
  const auto free = fs::space(dir.path()).available;
  if (free < size + (2ull << 30)) GTEST_SKIP() << "not enough room for a 4 GiB zip";
  std::atomic<bool> stop{false};
  std::uint64_t reported = 0;
  const auto zip = zip_for_run_stems(f, stop, reported, {});
  ASSERT_TRUE(zip) << zip.error().display();
  fs::remove(f / "long.wav");
  // Reads back just the small entry. It starts past 0xFFFFFFFF, so finding it depends on a 64-bit
  // offset as well as on the big entry's 64-bit size.
  const auto listed = tools::run(
      "python3", {"-c",
                  "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                  "for i in z.infolist(): print(i.filename, i.file_size, i.header_offset > 0xFFFFFFFF)\n"
                  "print(z.read('Big/short.wav'))",
                  zip->string()});
  EXPECT_EQ(listed.out,
            fmt::format("Big/long.wav {} False\nBig/short.wav 17 True\nb'after the big one'\n", size));
  // A second reader of the central directory; checking every byte again would only double the time.
  const auto info = tools::run("zipinfo", {zip->string()});
  EXPECT_EQ(info.exit_code, 0) << info.out;
  // The spaces around the number keep it from matching inside a longer one.
  EXPECT_NE(info.out.find(fmt::format(" {} ", size)), std::string::npos) << info.out;
}

}  // namespace
}  // namespace quor_core::share
