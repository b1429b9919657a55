/*
 * Writes archives with Writer and has other programs (Python's zipfile, unzip, zipinfo and bsdtar)
 * list, check and unpack them, so the format isn't judged by the code that wrote it. The calls run
 * in one order: open on a descriptor, start an entry, write its bytes, start the next entry, then
 * finish before anything reads the path. One test goes past the entry count a plain zip can state,
 * and the last one checks the errors for a write without an entry and for a descriptor that can't
 * be written.
 */
#include "quor-core/base/zip.hpp"

#include <fcntl.h>

#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::zip {
namespace {

namespace fs = std::filesystem;

std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Lists what Python's zipfile reads back: name, method, date, mode, size and the CRC check.
constexpr std::string_view kPythonList = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print("bad" if z.testzip() else "crc ok")
    for i in z.infolist():
        print(i.filename, i.compress_type, i.date_time, oct(i.external_attr >> 16), i.file_size, z.read(i.filename)[:12])
)";

struct Built {
  fs::path path;
};

// The names, order, sizes and modes here are spelled out again in the expected listing below, so
// both must change together.
Built build(const fs::path& dir, int entries_of_each = 1) {
  const fs::path path = dir / "out.zip";
  files::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  auto zip = Writer::open(std::move(fd), path);
  EXPECT_TRUE(zip);
  EXPECT_TRUE(zip->add_folder("Song/Spare", {}));
  const std::string big(300000, 'x');  // larger than the write buffer, and compressible
  for (int i = 0; i < entries_of_each; ++i) {
    EXPECT_TRUE(zip->start_file(i == 0 ? "Song/Bass.wav" : fmt::format("Song/Bass {}.wav", i), {}));
    EXPECT_TRUE(zip->write(bytes("RIFF and more")));
    // Two writes go into one entry: 13 + 300000 = 300013 bytes, the size the readers must report.
    EXPECT_TRUE(zip->write(bytes(big)));
  }
  EXPECT_TRUE(zip->start_file("Song/Été.txt", {.method = Method::Deflated, .level = 9}));
  EXPECT_TRUE(zip->write(bytes(big)));
  // The mode carries the regular-file bits (0100000) as well as the permissions (0600), and no
  // write follows, which makes an entry of zero bytes.
  EXPECT_TRUE(zip->start_file("Song/empty", {.unix_mode = 0100600, .large_file = false}));
  EXPECT_TRUE(zip->finish());
  return {path};
}

TEST(ZipWriter, ReferenceReadersAcceptOurArchive) {
  QUOR_NEED_TOOLS("python3");
  temp_dir::TempDir dir;
  const auto built = build(dir.path());
  const auto listed = tools::run("python3", {"-c", std::string(kPythonList), built.path.string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.out;
  // Entries come back in the order they were added. Python prints at most 12 bytes of each, so the
  // 13-byte text loses its last letter. Method 0 is stored and 8 is deflated; 1980-01-01 is the
  // earliest date a zip's DOS time field can hold.
  EXPECT_EQ(listed.out,
            "crc ok\n"
            "Song/Spare/ 0 (1980, 1, 1, 0, 0, 0) 0o40755 0 b''\n"
            "Song/Bass.wav 0 (1980, 1, 1, 0, 0, 0) 0o100644 300013 b'RIFF and mor'\n"
            "Song/\xC3\x89t\xC3\xA9.txt 8 (1980, 1, 1, 0, 0, 0) 0o100644 300000 b'xxxxxxxxxxxx'\n"
            "Song/empty 0 (1980, 1, 1, 0, 0, 0) 0o100600 0 b''\n");

  QUOR_NEED_TOOLS("unzip");
  const auto tested = tools::run("unzip", {"-t", built.path.string()});
  EXPECT_EQ(tested.exit_code, 0) << tested.out;
  EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;

  QUOR_NEED_TOOLS("zipinfo");
  const auto info = tools::run("zipinfo", {"-v", built.path.string()});
  EXPECT_EQ(info.exit_code, 0) << info.out;
  EXPECT_NE(info.out.find("file system or operating system of origin:      Unix"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("1980 Jan 1 00:00:00"), std::string::npos) << info.out;

  QUOR_NEED_TOOLS("bsdtar");
  const auto tar = tools::run("bsdtar", {"-tvf", built.path.string()});
  EXPECT_EQ(tar.exit_code, 0) << tar.out;
  // The folder's 0755 mode as bsdtar spells it, with the d taken from the directory bits.
  EXPECT_NE(tar.out.find("drwxr-xr-x"), std::string::npos) << tar.out;
  EXPECT_NE(tar.out.find("300013"), std::string::npos) << tar.out;
  const fs::path out = dir.path() / "x";
  fs::create_directories(out);
  const auto extracted = tools::run("bsdtar", {"-xf", built.path.string(), "-C", out.string()});
  EXPECT_EQ(extracted.exit_code, 0) << extracted.out;
  EXPECT_EQ(fs::file_size(out / "Song" / "Bass.wav"), 300013u);
}

TEST(ZipWriter, ManyEntriesUseTheZip64EndRecords) {
  QUOR_NEED_TOOLS("python3");
  temp_dir::TempDir dir;
  const fs::path path = dir.path() / "many.zip";
  {
    // The inner scope destroys the writer before Python opens the file.
    auto zip =
        Writer::open(files::Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)), path);
    ASSERT_TRUE(zip);
    // The plain end record counts entries in 16 bits, up to 65535, so 70000 forces the Zip64 one.
    for (int i = 0; i < 70000; ++i)
      ASSERT_TRUE(zip->start_file(fmt::format("f{}", i), {.large_file = false}));
    ASSERT_TRUE(zip->finish());
  }
  const auto count = tools::run(
      "python3",
      {"-c", "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print(len(z.infolist()), z.testzip())",
       path.string()});
  // testzip() gives None when no entry has a bad CRC.
  EXPECT_EQ(count.out, "70000 None\n");
}

TEST(ZipWriter, RefusesCallsOutOfOrder) {
  temp_dir::TempDir dir;
  const fs::path path = dir.path() / "bad.zip";
  auto zip =
      Writer::open(files::Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)), path);
  ASSERT_TRUE(zip);
  // A write straight after open has no entry to go to.
  const auto written = zip->write(bytes("no entry"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "Internal error: couldn't write the zip: no file entry is open");
  // A read-only descriptor makes writes fail as I/O at the path.
  auto ro = Writer::open(files::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), path);
  ASSERT_TRUE(ro);
  // Starting the entry must still succeed here; the failure has to show at finish.
  ASSERT_TRUE(ro->start_file("a", {}));
  const auto finished = ro->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(finished.error().path(), path);
}

}  // namespace
}  // namespace quor_core::zip
