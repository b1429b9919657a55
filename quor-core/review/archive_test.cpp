/*
 * Checks that unpacking a zip keeps its files inside one new folder, holds to its limits and
 * leaves no folder behind when it refuses, and that gathering loose files copies them together
 * with a record of their sources. The zip tests have a Python script write their archives into a
 * temporary folder, unpack them into an Imports folder beside them, then compare the files on
 * disk, the counts, the skipped entries and the error sentences. The tests of names and of
 * gathering need no Python and make their own files.
 */
#include "quor-core/review/archive.hpp"

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <span>

#include <algorithm>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/file_size_limit.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::archive {
namespace {

namespace fs = std::filesystem;

// Hostile and ordinary archives, made with Python's zipfile. `lie(path, name, size)` rewrites
// the uncompressed size an entry declares, in its local header and in the central directory.
constexpr std::string_view kMakeArchives = R"(
import os, struct, sys, zipfile, zlib
out = sys.argv[1]
wanted = sys.argv[2:]
def lie(path, name, size):
    data = bytearray(open(path, 'rb').read())
    raw = name.encode()
    i = 0
    while True:
        i = data.find(b'PK\x03\x04', i)
        if i < 0: break
        n = struct.unpack_from('<H', data, i + 26)[0]
        if bytes(data[i + 30:i + 30 + n]) == raw: struct.pack_into('<I', data, i + 22, size)
        i += 4
    i = 0
    while True:
        i = data.find(b'PK\x01\x02', i)
        if i < 0: break
        n = struct.unpack_from('<H', data, i + 28)[0]
        if bytes(data[i + 46:i + 46 + n]) == raw: struct.pack_into('<I', data, i + 24, size)
        i += 4
    open(path, 'wb').write(bytes(data))

if 'Session' in wanted:
    with zipfile.ZipFile(out + '/Session.zip', 'w') as z:
        for name in ['../x.wav', '/etc/x', 'a/../x.wav', 'ok.wav', '__MACOSX/._take.wav', '._take.wav', '.DS_Store',
                     'Thumbs.db', 'thumbs.db', '.zelv/build.json', 'sub/.zelv-tidy.json', '.zelv-gathered.json',
                     'deep/.zelv-mix.json', 'Sub/.ZELV-TIDY.JSON', '.quor-tidy.json', 'Song/quor-build.json',
                     '.zelv/samples.json', 'Mix/.zelv/Zelv Audio metadata.json', 'C:/x.wav', 'sub/ok.wav']:
            z.writestr(name, 'data of ' + name)
        z.writestr(zipfile.ZipInfo('folder/'), '')
        link = zipfile.ZipInfo('link.wav')
        link.create_system = 3
        link.external_attr = (0o120777 << 16)
        z.writestr(link, '/etc/passwd')
        z.writestr('ok.wav', 'second copy')
if 'windows' in wanted:
    with zipfile.ZipFile(out + '/windows.zip', 'w') as z:
        for name in ['Stems\\Bass.wav', 'Stems\\Drums\\Kick.wav', 'Stems\\.zelv-tidy.json', 'Mix.wav']:
            z.writestr(name, 'data of ' + name)
if 'bomb' in wanted:
    with zipfile.ZipFile(out + '/bomb.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr('bomb.wav', bytes(110 * 1024 * 1024))
if 'edge' in wanted:
    with zipfile.ZipFile(out + '/edge.zip', 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('edge.wav', bytes(104857600))
# Declares 1 MiB but really holds 110 MiB of zeros: only the bytes written tell.
if 'hidden-bomb' in wanted:
    with zipfile.ZipFile(out + '/hidden-bomb.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr('quiet.wav', bytes(110 * 1024 * 1024))
    lie(out + '/hidden-bomb.zip', 'quiet.wav', 1 << 20)
if 'small' in wanted:
    with zipfile.ZipFile(out + '/small.zip', 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('grows.wav', bytes(1001))
        z.writestr('fits.wav', bytes(1000))
    lie(out + '/small.zip', 'grows.wav', 500)
if 'fits' in wanted:
    with zipfile.ZipFile(out + '/fits.zip', 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('fits.wav', bytes(1000))
if 'huge' in wanted:
    with zipfile.ZipFile(out + '/huge.zip', 'w') as z:
        for i in range(64): z.writestr('h%d.wav' % i, b'a')
    for i in range(64): lie(out + '/huge.zip', 'h%d.wav' % i, 0xFFFFFFFE)
if 'crc' in wanted:
    with zipfile.ZipFile(out + '/crc.zip', 'w') as z:
        z.writestr('damaged.wav', b'0123456789' * 10)
    data = bytearray(open(out + '/crc.zip', 'rb').read())
    data[data.find(b'0123456789') + 5] ^= 0xFF
    open(out + '/crc.zip', 'wb').write(bytes(data))
# Many empty stored entries, laid out directly: zipfile takes far longer for the same bytes.
def many(path, count):
    local, central = bytearray(), bytearray()
    for i in range(count):
        name = b'f%d' % i
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0, 0, 0, 0, 0, len(local)) + name
        local += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0) + name
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), len(local), 0)
    open(path, 'wb').write(bytes(local + central + end))
if 'limit' in wanted: many(out + '/limit.zip', 50000)
if 'over' in wanted: many(out + '/over.zip', 50001)
if 'not' in wanted: open(out + '/not.zip', 'wb').write(b'PK\x03\x04 this is no archive')

# Archives laid out by hand, for what zipfile won't write: entries sharing one stream, sizes that
# lie about the compressed bytes.
def local_header(name, method, crc, packed, size):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0x21, crc, packed, size, len(name), 0) + name
def central(name, method, crc, packed, size, offset):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, method, 0, 0x21, crc, packed, size, len(name),
                       0, 0, 0, 0, 0, offset) + name
def laid_out(path, local, centrals):
    cd = b''.join(centrals)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(centrals), len(centrals), len(cd), len(local), 0)
    open(path, 'wb').write(local + cd + end)
def deflated(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()
# Ten names for one 100 MiB stream: 1,000 MiB out of about 100 KB, no entry past the floor.
if 'shared' in wanted:
    data = bytes(100 * 1024 * 1024)
    packed, crc = deflated(data), zlib.crc32(data)
    local = local_header(b'a0.wav', 8, crc, len(packed), len(data)) + packed
    laid_out(out + '/shared.zip', local, [central(b'a%d.wav' % i, 8, crc, len(packed), len(data), 0) for i in range(10)])
# Two small names for one stream: only reading them shows it.
if 'twice' in wanted:
    data = b'take ' * 200
    crc = zlib.crc32(data)
    local = local_header(b'a.wav', 0, crc, len(data), len(data)) + data
    laid_out(out + '/twice.zip', local, [central(n, 0, crc, len(data), len(data), 0) for n in (b'a.wav', b'b.wav')])
# Declares 1 GiB unpacked out of 1 GiB compressed, in an archive of about 1 KB.
if 'liar' in wanted:
    data = bytes(1024 * 1024)
    packed, crc = deflated(data), zlib.crc32(data)
    local = local_header(b'liar.wav', 8, crc, 1 << 30, 1 << 30) + packed
    laid_out(out + '/liar.zip', local, [central(b'liar.wav', 8, crc, 1 << 30, 1 << 30, 0)])
# Declares 1 MiB unpacked out of 1 GiB compressed, and holds 120 MiB of zeros.
if 'quiet-liar' in wanted:
    data = bytes(120 * 1024 * 1024)
    packed, crc = deflated(data), zlib.crc32(data)
    local = local_header(b'quiet.wav', 8, crc, 1 << 30, 1 << 20) + packed
    laid_out(out + '/quiet-liar.zip', local, [central(b'quiet.wav', 8, crc, 1 << 30, 1 << 20, 0)])
# Eleven entries of 10 MiB of zeros that each declare 1 KiB: none passes the floor, together they do.
if 'spread' in wanted:
    data = bytes(10 * 1024 * 1024)
    packed, crc = deflated(data), zlib.crc32(data)
    local, centrals = b'', []
    for i in range(11):
        name = b's%d.wav' % i
        centrals.append(central(name, 8, crc, len(packed), 1024, len(local)))
        local += local_header(name, 8, crc, len(packed), 1024) + packed
    laid_out(out + '/spread.zip', local, centrals)
# Entries an import passes over with a reason, and one after them that is unpacked.
def patch(path, name, local_at, central_at, value):
    data = bytearray(open(path, 'rb').read())
    raw = name.encode()
    for sig, name_len_at, name_at, at in ((b'PK\x03\x04', 26, 30, local_at), (b'PK\x01\x02', 28, 46, central_at)):
        i = data.find(sig)
        while i >= 0:
            n = struct.unpack_from('<H', data, i + name_len_at)[0]
            if bytes(data[i + name_at:i + name_at + n]) == raw: struct.pack_into('<H', data, i + at, value)
            i = data.find(sig, i + 4)
    open(path, 'wb').write(bytes(data))
if 'skips' in wanted:
    with zipfile.ZipFile(out + '/skips.zip', 'w') as z:
        z.writestr('d', 'a file')
        z.writestr('d/x', 'a file under a file')
        z.writestr(zipfile.ZipInfo('d/'), '')
        z.writestr('locked.wav', 'secret')
        z.writestr('odd.wav', 'packed oddly')
        z.writestr('x' * 296 + '.wav', 'a name no drive takes')
        z.writestr('after.wav', 'still here')
    patch(out + '/skips.zip', 'locked.wav', 6, 8, 1)  # the flag of an encrypted entry
    patch(out + '/skips.zip', 'odd.wav', 8, 10, 97)   # a compression method nothing here reads
)";

// Each test makes only the archives it reads, in a folder of its own.
class Archives : public ::testing::Test {
 protected:
  // Checked before every test of the fixture, because make runs python3.
  void SetUp() override { QUOR_NEED_TOOLS("python3"); }
  // Each insertion goes to the front, so the arguments are put in last to first and end up as -c,
  // the script, the folder, then the names. With -c the script sees the folder as sys.argv[1] and
  // the names from sys.argv[2] on. A name the script doesn't know makes no archive and raises no
  // error.
  void make(std::vector<std::string> names) {
    names.insert(names.begin(), dir_.path().string());
    names.insert(names.begin(), std::string(kMakeArchives));
    names.insert(names.begin(), "-c");
    const auto made = tools::run("python3", std::move(names));
    ASSERT_EQ(made.exit_code, 0) << made.out;
  }
  fs::path zip(std::string_view name) const { return dir_.path() / (std::string(name) + ".zip"); }
  // Counts the direct entries of Imports. A refused archive may leave Imports unmade or empty, and
  // both count as 0; without the exists check the iterator would throw on a missing folder.
  std::size_t folders() const {
    return fs::exists(imports_)
               ? static_cast<std::size_t>(std::distance(fs::directory_iterator(imports_), {}))
               : 0;
  }

  temp_dir::TempDir dir_;
  // Must stay below dir_, since members are initialised in the order they are declared and this
  // one reads dir_. The folder isn't made here, so unpacking has to make it.
  fs::path imports_ = dir_.path() / "Imports";
};

TEST_F(Archives, SkipsWhatWouldEscapeOrSteerTheProgram) {
  make({"Session"});
  const auto got = extract_zip(zip("Session"), imports_, kImportLimits);
  ASSERT_TRUE(got) << got.error().display();
  const fs::path f = imports_ / "Session";
  EXPECT_EQ(got->folder, f);
  const std::string own = "it is one of Zelv's own record files, which are never taken from an archive";
  // One line for each entry passed over with a reason, in the archive's order. Clutter such as
  // .DS_Store and Thumbs.db is dropped without a line. Case matters for clutter, so thumbs.db is
  // unpacked, but not for record files, so Sub/.ZELV-TIDY.JSON is caught.
  EXPECT_EQ(got->skipped, (std::vector<Skipped>{
                              {"../x.wav", "its path points outside the archive"},
                              {"/etc/x", "its path points outside the archive"},
                              {".zelv/build.json", own},
                              {"sub/.zelv-tidy.json", own},
                              {".zelv-gathered.json", own},
                              {"deep/.zelv-mix.json", own},
                              {"Sub/.ZELV-TIDY.JSON", own},
                              {".quor-tidy.json", own},
                              {"Song/quor-build.json", own},
                              {".zelv/samples.json", own},
                              {"Mix/.zelv/Zelv Audio metadata.json", own},
                              {"C:/x.wav", "its path points outside the archive"},
                              {"link.wav", "it is a link, which Zelv never follows"},
                              {"ok.wav", "a file with the same name was already extracted"},
                          }));
  // Each entry holds its own name, which shows where a file came from: a/../x.wav steps up but
  // stays inside the archive, so it lands at the top, while ../x.wav does not.
  EXPECT_EQ(read_back::text(f / "x.wav"), "data of a/../x.wav");
  // The later entry of the same name holds "second copy", so this shows that the first one stays.
  EXPECT_EQ(read_back::text(f / "ok.wav"), "data of ok.wav");
  EXPECT_EQ(read_back::text(f / "thumbs.db"), "data of thumbs.db");
  EXPECT_TRUE(fs::is_directory(f / "folder"));
  // symlink_status looks at the entry itself and not at what it points to, so a link left behind
  // would be seen even if its target were missing. Song and Mix held nothing but record files, so
  // their absence shows that a skipped entry doesn't leave its folder behind.
  for (const auto* gone : {"._take.wav", "__MACOSX", ".DS_Store", "Thumbs.db", "link.wav", ".zelv",
                           ".zelv-gathered.json", ".quor-tidy.json", "Song", "Mix"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(f / gone))) << gone;
  EXPECT_EQ(got->files, 4u);  // x.wav, ok.wav, thumbs.db, sub/ok.wav
  EXPECT_EQ(got->bytes, read_back::text(f / "x.wav").size() + read_back::text(f / "ok.wav").size() +
                            read_back::text(f / "thumbs.db").size() +
                            read_back::text(f / "sub" / "ok.wav").size());
  EXPECT_FALSE(fs::exists("/etc/x"));

  // Unpacking the same archive again goes into a numbered folder of its own, not into the first
  // one.
  const auto again = extract_zip(zip("Session"), imports_, kImportLimits);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->folder, imports_ / "Session (1)");
}

TEST_F(Archives, WindowsSeparatorsMakeFolders) {
  make({"windows"});
  const auto got = extract_zip(zip("windows"), imports_, kImportLimits);
  ASSERT_TRUE(got) << got.error().display();
  const fs::path f = got->folder;
  // The content keeps the entry's name with its backslashes, so it proves which entry became which
  // nested file.
  EXPECT_EQ(read_back::text(f / "Stems" / "Bass.wav"), "data of Stems\\Bass.wav");
  EXPECT_EQ(read_back::text(f / "Stems" / "Drums" / "Kick.wav"), "data of Stems\\Drums\\Kick.wav");
  EXPECT_EQ(read_back::text(f / "Mix.wav"), "data of Mix.wav");
  // A record file is one wherever the separator put it.
  EXPECT_EQ(got->skipped,
            (std::vector<Skipped>{
                {"Stems\\.zelv-tidy.json",
                 "it is one of Zelv's own record files, which are never taken from an archive"}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(f), {}), 2);  // Stems and Mix.wav, no "Stems\\..." files
}

TEST_F(Archives, RefusesBombsAndOversizedEntriesAndLeavesNothing) {
  make({"bomb", "hidden-bomb", "small", "over", "not", "crc", "fits"});
  struct Case {
    std::string archive;
    ZipLimits limits;
    std::string error;
  };
  // The second number is the limit for one file. grows.wav declares 500 bytes, which passes, but
  // holds 1001, one more than allowed, so the limit is met only while unpacking. That refuses the
  // whole archive, whereas an entry that declares too much is merely skipped.
  const ZipLimits small{kImportLimits.total_bytes, 1000, 50000, 1000};
  const std::vector<Case> cases = {
      {"bomb", kImportLimits, "This archive can't be opened safely: bomb.wav expands "},
      {"hidden-bomb", kImportLimits, "This archive can't be opened safely: quiet.wav expands "},
      {"small", small, "This archive can't be opened safely: it expands beyond the size limit"},
      {"over", kImportLimits,
       "This archive can't be opened safely: it holds 50001 items, more than the limit of 50000"},
      {"not", kImportLimits, "This archive can't be opened safely: it isn't a readable zip file ("},
      {"crc", kImportLimits, "This archive can't be opened safely: damaged.wav couldn't be extracted ("},
      {"fits", {1500, 1000, 50000, 1000}, ""},
      {"small",
       {1500, 1000, 50000, 1000},
       "This archive can't be opened safely: it expands beyond the size limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const auto got = extract_zip(zip(c.archive), imports_, c.limits);
    // An empty error marks the case that must unpack: 1000 bytes meet the per-file limit of 1000
    // exactly, so the limit itself is allowed. Its folder is removed because the next case expects
    // Imports to be empty.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(got->bytes, 1000u);
      fs::remove_all(got->folder);
      continue;
    }
    ASSERT_FALSE(got);
    // Only the start is compared, since the rest can hold a measured ratio or a message from the
    // zip reader.
    EXPECT_EQ(got.error().display().substr(0, c.error.size()), c.error) << got.error().display();
    EXPECT_EQ(folders(), 0u);
  }
  const auto bomb = extract_zip(zip("bomb"), imports_, kImportLimits);
  EXPECT_NE(bomb.error().display().find("x, which looks like a zip bomb"), std::string::npos);
}

// The expansion is measured on the compressed bytes really read, never more than the archive
// holds, and over the whole archive; entries sharing their data are refused. None of these
// writes more than the floor before it is refused, and none leaves anything behind.
TEST_F(Archives, RefusesBombsThatLieAboutTheirCompressedBytesOrShareThem) {
  make({"shared", "twice", "liar", "quiet-liar", "spread"});
  struct Case {
    std::string archive;
    std::string error;
  };
  // The cases differ in what gives them away. Each name in shared stands for 100 MiB, which is not
  // past the floor, but ten of them are. The 1,000 stored bytes in twice count as just 2,000 under
  // two names, far below the size limits, so only the shared data can refuse it. In spread, 11
  // entries of 10 MiB make 110 MiB although they declare 11 KiB in all.
  const std::vector<Case> cases = {
      {"shared", "This archive can't be opened safely: its items together expand "},
      {"twice",
       "This archive can't be opened safely: b.wav reuses the data of a.wav, which looks like a zip bomb"},
      {"liar", "This archive can't be opened safely: liar.wav expands "},
      {"quiet-liar", "This archive can't be opened safely: quiet.wav expands "},
      {"spread", "This archive can't be opened safely: its items together expand "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const auto got = [&] {
      // A bomb refused late would fail here on the size of what it wrote instead.
      file_size_limit::FileSizeLimit limit(110ull << 20);
      return extract_zip(zip(c.archive), imports_, kImportLimits);
    }();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display().substr(0, c.error.size()), c.error) << got.error().display();
    EXPECT_NE(got.error().display().find("which looks like a zip bomb"), std::string::npos);
    EXPECT_EQ(folders(), 0u);
  }
}

// The bytes of an archive in memory unpack as its file does, into a folder named "Import", and
// are refused with the same sentences.
TEST_F(Archives, BytesInMemoryUnpackAsTheirFileDoes) {
  make({"Session", "twice", "liar", "shared", "not", "crc"});
  for (const char* name : {"Session", "twice", "liar", "shared", "not", "crc"}) {
    SCOPED_TRACE(name);
    // The span doesn't own these bytes, so the string must live at least as long as the reading
    // from memory does.
    const std::string held = read_back::text(zip(name));
    const auto memory = bytes::Source::over(std::as_bytes(std::span(held.data(), held.size())));
    const auto from_memory = extract_zip(memory, imports_, kImportLimits);
    const auto from_file = extract_zip(zip(name), imports_, kImportLimits);
    // Both must agree before either is read further, since the branch below looks only at
    // from_file and then takes both errors or both values.
    ASSERT_EQ(from_memory.has_value(), from_file.has_value());
    if (!from_file) {
      EXPECT_EQ(from_memory.error().display(), from_file.error().display());
      EXPECT_EQ(folders(), 0u);
      continue;
    }
    // Bytes in memory have no file name to call the folder after, so it gets the general name,
    // while the file gives "Session".
    EXPECT_EQ(from_memory->folder, imports_ / "Import");
    EXPECT_EQ(from_memory->skipped, from_file->skipped);
    EXPECT_EQ(from_memory->files, from_file->files);
    EXPECT_EQ(from_memory->bytes, from_file->bytes);
    EXPECT_EQ(read_back::text(from_memory->folder / "x.wav"), read_back::text(from_file->folder / "x.wav"));
    EXPECT_EQ(read_back::text(from_memory->folder / "sub" / "ok.wav"),
              read_back::text(from_file->folder / "sub" / "ok.wav"));
    // Both folders must go, because the refused archives later in the list expect Imports to be
    // empty.
    fs::remove_all(from_memory->folder);
    fs::remove_all(from_file->folder);
  }
}

TEST_F(Archives, PassesOverEncryptedEntriesAndFilesWhereAFolderWouldGo) {
  make({"skips"});
  const auto got = extract_zip(zip("skips"), imports_, kImportLimits);
  ASSERT_TRUE(got) << got.error().display();
  // None of these refuses the archive. The file d comes first, so neither d/x nor the folder entry
  // d/ can have its place. The long name has 296 letters and ".wav", 300 characters in all, more
  // than the 255 that common file systems allow.
  EXPECT_EQ(got->skipped,
            (std::vector<Skipped>{
                {"d/x", "a file was already extracted where its folder would go"},
                {"d/", "a file with the same name was already extracted"},
                {"locked.wav", "it is locked with a password, which Zelv can't open"},
                {"odd.wav", "it is compressed in a way Zelv can't unpack"},
                {std::string(296, 'x') + ".wav", "its name is too long for this computer's drive"},
            }));
  EXPECT_EQ(read_back::text(got->folder / "d"), "a file");
  // This entry comes last in the archive, so finding it shows that unpacking went on past every
  // skipped one.
  EXPECT_EQ(read_back::text(got->folder / "after.wav"), "still here");
  EXPECT_EQ(got->files, 2u);
}

// Opening a named pipe for reading normally waits until something opens it for writing. Nothing
// does here, so a plain open would hang the test instead of failing it.
TEST_F(Archives, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  const fs::path pipe = dir_.path() / "pipe.zip";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto got = extract_zip(pipe, imports_, kImportLimits);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(),
            "This archive can't be opened safely: it isn't a readable zip file (Not a zip archive)");
  EXPECT_EQ(folders(), 0u);
}

TEST_F(Archives, AFailedWriteNamesTheEntryAndLeavesNothing) {
  make({"fits"});
  const auto got = [&] {
    // fits.wav needs 1000 bytes, so its write fails partway with the system's "File too large".
    // The archive is made before the limit is set, so that only the unpacking runs into it.
    file_size_limit::FileSizeLimit limit(512);
    return extract_zip(zip("fits"), imports_, kImportLimits);
  }();
  ASSERT_FALSE(got);
  EXPECT_EQ(
      got.error().display(),
      "This archive can't be opened safely: fits.wav couldn't be extracted (File too large (os error 27))");
  EXPECT_EQ(folders(), 0u);
}

TEST_F(Archives, LimitsThatPass) {
  make({"limit", "edge", "Session"});
  const auto limit = extract_zip(zip("limit"), imports_, kImportLimits);
  ASSERT_TRUE(limit) << limit.error().display();
  // Together with the refusal of 50001 items above, this pins the limit from both sides.
  EXPECT_EQ(limit->files, 50000u);
  // Exactly 100 MiB is never ratio-tested.
  const auto edge = extract_zip(zip("edge"), imports_, kImportLimits);
  ASSERT_TRUE(edge) << edge.error().display();
  EXPECT_EQ(edge->bytes, 104857600u);
  // A per-file limit skips an entry by its declared size; everything else stays.
  const auto per_file = extract_zip(zip("Session"), imports_, {kImportLimits.total_bytes, 10, 50000, 1000});
  ASSERT_TRUE(per_file);
  // The five are a/../x.wav, both entries named ok.wav, thumbs.db and sub/ok.wav. The smallest,
  // "second copy", has 11 bytes against a limit of 10. The second ok.wav gets this reason too,
  // since no first one was unpacked to clash with it.
  EXPECT_EQ(std::ranges::count(per_file->skipped, std::string("it is larger than the per-file limit"),
                               &Skipped::reason),
            5);
}

TEST_F(Archives, DeclaredSizesPastTheFreeSpaceAreRefusedFirst) {
  make({"huge"});
  const auto free = fs::space(dir_.path()).available;
  ZipLimits limits = kImportLimits;
  // Both size limits are lifted so that the free space is the first thing in the way; with a lower
  // per-file limit the entries would just be skipped.
  limits.file_bytes = UINT64_MAX;
  limits.total_bytes = UINT64_MAX;
  // The 64 entries declare 4,294,967,294 bytes each, just under 256 GiB together, though each
  // holds a single byte. On a drive with more room than that the refusal can't be provoked.
  if (free > 64 * 0xFFFFFFFEull) GTEST_SKIP() << "the drive has more room than the archive declares";
  const auto got = extract_zip(zip("huge"), imports_, limits);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display().substr(0, 39), "Not enough space to unpack the archive:");
  EXPECT_EQ(folders(), 0u);
}

TEST(Archive, NamesAndClutter) {
  temp_dir::TempDir dir;
  // fresh_folder makes the folder as well as naming it, which is why the second name with nothing
  // usable in it gets "Import (1)". Calls in this test therefore depend on their order.
  EXPECT_EQ(fresh_folder(dir.path(), "...").value(), dir.path() / "Import");
  EXPECT_EQ(fresh_folder(dir.path(), "  ").value(), dir.path() / "Import (1)");
  // The colon and the slash each become an underscore, so the slash can't start a folder inside;
  // accents and brackets stay.
  EXPECT_EQ(fresh_folder(dir.path(), "Mix: final/1").value(), dir.path() / "Mix_ final_1");
  EXPECT_EQ(fresh_folder(dir.path(), "Été (v2)").value(), dir.path() / "Été (v2)");

  // A clutter folder or name counts at any depth, not just at the top.
  for (const auto* c :
       {"__MACOSX/x.wav", "a/__MACOSX/b", "._take.wav", "a/._b", ".DS_Store", "Thumbs.db", "a/Thumbs.db"})
    EXPECT_TRUE(is_clutter(c)) << c;
  // The match is by exact case, and "._" must start the name, so "a._b" is an ordinary file.
  for (const auto* c : {"thumbs.db", ".", "take.wav", "a._b", "__macosx/x"}) EXPECT_FALSE(is_clutter(c)) << c;

  // The path comes back as written, with its ".." still in it. What counts is that it never climbs
  // above its start: a/../x.wav goes down one and up one, while a/../../x.wav ends one level too
  // high.
  EXPECT_EQ(enclosed_name("a/../x.wav"), fs::path("a/../x.wav"));
  EXPECT_FALSE(enclosed_name("a/../../x.wav"));
  EXPECT_FALSE(enclosed_name("/etc/x"));
  EXPECT_FALSE(enclosed_name("C:\\x"));
  // The length of 3 is given because a plain literal would end at the zero byte and leave just
  // "a".
  EXPECT_FALSE(enclosed_name(std::string_view("a\0b", 3)));

  EXPECT_EQ(not_extracted("a.wav", error::IoError::from_errno(ENOSPC)).display(),
            "This archive can't be opened safely: a.wav couldn't be extracted (No space left on device (os "
            "error 28))");
}

// Writes a WAV header of 44 bytes with no sound after it, making the parent folders first.
// Whatever tail holds is added at the end, so "x" gives 45 bytes and lets a test tell two files of
// the same name apart by size.
void wav(const fs::path& p, std::string_view tail = "") {
  fs::create_directories(p.parent_path());
  // The lengths are spelled out here and below because the text holds zero bytes, where a plain
  // literal would be cut short.
  std::string body("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
  body.append("\x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 20);
  body += "data";
  body.append("\x00\x00\x00\x00", 4);
  body += tail;
  std::ofstream(p, std::ios::binary) << body;
}

// Sets the access and modified times to a whole second, so a recorded time can be compared
// exactly.
void set_mtime(const fs::path& p, long seconds) {
  const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimes(p.c_str(), times);
}

TEST(Gather, CopiesRecordsAndReuses) {
  temp_dir::TempDir dir;
  const fs::path src = dir.path() / "src";
  wav(src / "Drums" / "take.wav");
  wav(src / "Other" / "take.wav", "x");
  wav(src / "Drums" / "kick.wav");
  std::ofstream(src / "doc.pdf") << "%PDF-1.4";
  set_mtime(src / "Drums" / "take.wav", 1000);
  const fs::path imports = dir.path() / "Imports";
  // The list is out of order on purpose, names kick.wav twice, and ends with a document, a file
  // that doesn't exist and a clutter name.
  const std::vector<std::string> chosen = {(src / "Other" / "take.wav").string(),
                                           (src / "Drums" / "take.wav").string(),
                                           (src / "Drums" / "kick.wav").string(),
                                           (src / "Drums" / "kick.wav").string(),
                                           (src / "doc.pdf").string(),
                                           (src / "nope.wav").string(),
                                           (src / ".DS_Store").string()};
  const auto got = gather_files(chosen, imports);
  ASSERT_TRUE(got) << got.error().display();
  // The folder takes its name from Drums, where two of the three files come from. kick.wav was
  // chosen twice but is copied and counted once.
  const fs::path f = imports / "Drums (3 files)";
  EXPECT_EQ(got->folder, f);
  EXPECT_EQ(got->files, 3u);
  // .DS_Store is passed over without a line, as clutter in an archive is.
  EXPECT_EQ(got->skipped, (std::vector<Skipped>{{"doc.pdf", "it isn't an audio or MIDI file"},
                                                {"nope.wav", "it isn't a file Zelv can find"}}));
  EXPECT_TRUE(fs::exists(f / "take.wav"));
  EXPECT_TRUE(fs::exists(f / "take (2).wav"));
  EXPECT_EQ(fs::file_size(f / "take (2).wav"), 45u);  // the copy from Other, sorted after Drums
  const auto record = json::read_text<std::vector<Gathered>>(read_back::text(f / ".zelv-gathered.json"));
  ASSERT_TRUE(record);
  // The time of kick.wav is whatever the disk gave it, so it is compared with itself; the next
  // check pins a time, the 1000 set above.
  EXPECT_EQ(record->at(0), (Gathered{src / "Drums" / "kick.wav", "kick.wav", 44, record->at(0).modified}));
  EXPECT_EQ(record->at(1), (Gathered{src / "Drums" / "take.wav", "take.wav", 44, 1000}));
  EXPECT_EQ(record->at(2).name, "take (2).wav");
  // Pins the layout of the record on disk: indented by two spaces, with no line break at the end.
  EXPECT_EQ(read_back::text(f / ".zelv-gathered.json").substr(0, 8), "[\n  {\n  ");
  EXPECT_NE(read_back::text(f / ".zelv-gathered.json").back(), '\n');

  // The same choice with nothing changed gives back the folder already made instead of a second
  // set of copies.
  const auto reused = gather_files(chosen, imports);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->folder, f);
  // Only the time changes, not the size or the content, and that alone is enough for a new folder.
  set_mtime(src / "Drums" / "take.wav", 2000);
  const auto fresh = gather_files(chosen, imports);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->folder, imports / "Drums (3 files) (1)");

  std::ofstream(src / "a.zip") << "PK\x03\x04";
  // When nothing chosen can be used, the call fails and gives each file with its reason. An
  // archive counts as no audio file here and isn't unpacked.
  const auto none = gather_files({(src / "doc.pdf").string(), (src / "a.zip").string()}, imports);
  ASSERT_FALSE(none);
  EXPECT_EQ(
      none.error().display(),
      "None of those is an audio file Zelv can read (doc.pdf: it isn't an audio or MIDI file; a.zip: it "
      "isn't an audio or MIDI file).");
}

}  // namespace
}  // namespace quor_core::archive
