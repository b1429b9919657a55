/*
 * Checks the names, texts, folders and zips of share_spec, using real files in temporary
 * directories. write_package() is tried with short made-up contents, and write() with whole specs,
 * one of which is loaded back from the package. Several tests count what is left in the
 * destination, so a stray temporary file or a half-made folder fails them. The expected texts are
 * spelled out in full, so a change of wording has to be made here as well.
 */
#include "quor-core/documents/share_spec.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/delivery/spec/spec_file.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::delivery::share_spec {
namespace {

namespace fs = std::filesystem;

TEST(SafeName, FileSystemSafeAndNeverEmpty) {
  // The last case shows that the limit counts characters, not bytes: "Café " is 5 characters, so
  // 75 of the 100 x's bring it to 80, though é takes two bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Film: Trailer/Cut?", "Film- Trailer-Cut-"},
      {"a\"*<>|\\b", "a------b"},
      {" . . ", "Delivery spec"},
      {". . .", "Delivery spec"},  // one pass of trimming would leave "." and a hidden file
      {". .hidden. .", "hidden"},
      {"", "Delivery spec"},
      {"..Spec v2..", "Spec v2"},
      {"Tab\there\x7f\u0085", "Tab here"},
      {"Caf\u00e9 " + std::string(100, 'x'), "Caf\u00e9 " + std::string(75, 'x')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_name(in), out) << in;

  // Characters of several bytes: the package's names keep within the 255 bytes of a file name.
  std::string notes, signs;
  // 70 characters are under the limit of 80, so the 207-byte limit makes the cut: 51 of 4 bytes
  // make 204, and one more would make 208.
  for (int i = 0; i < 70; ++i) notes += "\U0001F3B5";
  // 68 signs of 3 bytes make 204. The space and dot added below bring that to 206, the next sign
  // would reach 209, and the cut then takes the space and dot off again.
  for (int i = 0; i < 68; ++i) signs += "\u8A9E";
  EXPECT_EQ(safe_name(notes), notes.substr(0, 51 * 4));
  EXPECT_EQ(safe_name(signs + " .\u8A9E"), signs.substr(0, 68 * 3));  // no space or dot left at the end
  for (const std::string& name : {safe_name(notes), safe_name(signs + " .\u8A9E")})
    EXPECT_LE((name + " (revision 4294967295) for senders 9999.zip.part").size(), 255u);
}

// The contents needn't be a real spec, as write_package() stores the bytes without reading them.
// The order matters: the tests look files up by index.
std::vector<PackageFile> three_files() {
  return {{"Film- Trailer-Cut-.zelvspec", "{\"name\":\"Film: Trailer/Cut?\"}\n"},
          {"Read me first.txt", "Read me\n"},
          {"Message for your composer guide.txt", "Check your delivery before you send it\n"}};
}

TEST(SharePackage, FolderFilesAndZipBesideIt) {
  QUOR_NEED_TOOLS("unzip", "zipinfo");
  temp_dir::TempDir dir("share");
  const std::string base = safe_name("Film: Trailer/Cut?") + " (revision 3) for senders";
  auto package = write_package(dir.path(), base, three_files());
  ASSERT_TRUE(package) << package.error().display();
  EXPECT_EQ(package->folder, dir / "Film- Trailer-Cut- (revision 3) for senders");
  EXPECT_EQ(package->zip, dir / "Film- Trailer-Cut- (revision 3) for senders.zip");
  ASSERT_EQ(package->files.size(), 3U);
  EXPECT_EQ(package->files[0], package->folder / "Film- Trailer-Cut-.zelvspec");
  std::ifstream readme(package->files[1]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(readme), {}), "Read me\n");

  // unzip tests the checksum of each entry, so the zip is proved by a reader other than the code
  // that wrote it.
  EXPECT_TRUE(tools::run("unzip", {"-tq", package->zip.native()}).ok());
  auto info = tools::run("zipinfo", {"-v", package->zip.native()});
  ASSERT_TRUE(info.ok());
  EXPECT_NE(info.out.find("Film- Trailer-Cut- (revision 3) for senders/Read me first.txt"),
            std::string::npos);
  // The run of spaces is zipinfo's own column layout and has to match exactly.
  EXPECT_NE(info.out.find("compression method:                             deflated"), std::string::npos)
      << info.out;
  // The earliest date a zip entry can hold: finding it shows an entry with a fixed time, not the
  // time its file was written.
  EXPECT_NE(info.out.find("1980 Jan 1 00:00:00"), std::string::npos);
  EXPECT_NE(info.out.find("Unix file attributes (100644 octal):            -rw-r--r--"), std::string::npos);
  // Nothing but the folder and its zip is left in the destination (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// A folder takes the plain name and a zip alone takes number 2, so both kinds of clash are met
// before 3 turns out free.
TEST(SharePackage, TakenNamesMoveOnAndAreLeftAlone) {
  temp_dir::TempDir dir("share");
  fs::create_directory(dir / "P for senders");
  dir.write("P for senders/mine.txt", "keep");
  dir.write("P for senders 2.zip", "not ours");
  auto package = write_package(dir.path(), "P for senders", three_files());
  ASSERT_TRUE(package) << package.error().display();
  EXPECT_EQ(package->folder, dir / "P for senders 3");
  EXPECT_EQ(package->zip, dir / "P for senders 3.zip");
  EXPECT_TRUE(fs::exists(dir / "P for senders/mine.txt"));
  // The zip is looked for before the folder is made, so number 2 is passed over without leaving an
  // empty folder.
  EXPECT_FALSE(fs::exists(dir / "P for senders 2"));
  std::ifstream zip(dir / "P for senders 2.zip");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(zip), {}), "not ours");
}

TEST(SharePackage, RefusalsLeaveNothingBehind) {
  temp_dir::TempDir dir("share");
  const auto file = dir.write("a file", "x");
  // One destination is a plain file and the other doesn't exist; both stop at the is_directory
  // check.
  for (const fs::path& destination : {file, dir / "missing"}) {
    auto package = write_package(destination, "P", three_files());
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().kind(), error::ErrorKind::NotAFolder);
  }
  // The second file cannot be written: the first is removed with the folder made for it.
  auto files = three_files();
  // The slash points into a folder that doesn't exist, so this write fails after the first file is
  // already on the disk, which is what the clean-up has to undo.
  files[1].name = "no such folder/Read me first.txt";
  auto package = write_package(dir.path(), "P", files);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().kind(), error::ErrorKind::Io);
  EXPECT_FALSE(fs::exists(dir / "P"));
  // The one entry left is "a file", written at the start of the test.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Senders get only a spec file they can open: one too big for that makes no package at all.
TEST(SharePackage, SpecTooBigToOpenIsRefused) {
  temp_dir::TempDir dir("share");
  spec::DeliverySpec s;
  s.name = "Long notes";
  // The notes alone are as long as the limit, so the rest of the spec's text takes the file over
  // it.
  s.notes = std::string(spec::kMaxSpecBytes, 'x');
  auto package = write(s, dir.path());
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().display(),
            "This spec is too big to save: Zelv opens delivery specs of up to 256 KB. Shorten its notes.");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SenderTexts, ReadmeAndMessage) {
  spec::DeliverySpec s;
  s.name = "Film: Trailer/Cut?";
  s.revision = 3;
  // One format gives the list of checks a single line. With no author, id, notes or changelog, the
  // read-me says "us" and "we" and leaves the optional parts out.
  s.audio.formats = {spec::FileFormat::Wav};
  EXPECT_EQ(
      readme(s),
      "Film: Trailer/Cut?: delivery spec from us\nRevision 3\n\n"
      "This folder holds the delivery spec we check every delivery against, as a file Zelv Audio opens.\n\n"
      "HOW TO USE IT\n"
      "1. Get Zelv Audio, free: https://zelv.kelvrin.com/download\n"
      "2. Double-click \"Film- Trailer-Cut-.zelvspec\" (or in Zelv: Check with a spec \u203a Open a spec).\n"
      "3. Choose your delivery folder and press Check. Anything marked Fail must be put right; warnings are "
      "worth a look.\n"
      "4. Save the receipt into your delivery folder and send it with the files. It lists a fingerprint of "
      "every file, so we can see nothing changed after your check.\n"
      "\nWHAT IT CHECKS\n"
      "- Format: WAV\n"
      "\nWHEN THE SPEC CHANGES\nYou'll be sent the new revision. Open it in Zelv: it tells you what changed "
      "since the one you checked against, and offers to check your delivery again.\n\n"
      "More help for senders: https://zelv.kelvrin.com/senders\n");
  EXPECT_EQ(
      message(s),
      "Check your delivery before you send it\n\n"
      "We check every delivery against our spec, \"Film: Trailer/Cut?\" (revision 3). You can run the same "
      "check yourself, free, before you send:\n\n"
      "1. Download Zelv Audio: https://zelv.kelvrin.com/download.\n"
      "2. Open \"Film- Trailer-Cut-.zelvspec\" (double-click it, or Check with a spec \u203a Open a spec).\n"
      "3. Choose your delivery folder and Check. Fix anything marked Fail; Make it pass can fix the simple "
      "things for you.\n"
      "4. Save the receipt into the delivery folder and send it with your files.\n"
      "\nWhen it arrives we re-check it: if every file matches your receipt and passes, it's accepted "
      "without "
      "waiting for a listen. If we change the spec, you'll get the new revision and Zelv will tell you what "
      "changed.\n\nMore: https://zelv.kelvrin.com/senders\n");

  // The spaces round the author and the notes must not reach the text, and a named author turns
  // "we check" into "Acme Music checks".
  s.author = " Acme Music ";
  s.id = "abc";
  s.notes = "  Stems as WAV.  ";
  // Runs from oldest to newest, as readme() takes the last entry: revision 3 gives the date and
  // the two changes expected below.
  s.changelog = {
      {1, "2024-01-01", {"old"}}, {2, "", {"older"}}, {3, "2024-03-05", {"Loudness -23", "Stems"}}};
  const std::string text = readme(s);
  EXPECT_TRUE(
      text.starts_with("Film: Trailer/Cut?: delivery spec from Acme Music\nRevision 3 \u00b7 id abc\n\n"
                       "This folder holds the delivery spec Acme Music checks every delivery against"));
  EXPECT_NE(text.find("- Format: WAV\n\nNOTES\nStems as WAV.\n\nWHAT CHANGED IN REVISION 3 (2024-03-05)\n"
                      "- Loudness -23\n- Stems\n\nWHEN THE SPEC CHANGES\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("- old"), std::string::npos);  // only the last entry
}

TEST(SharePackage, WholePackageOfASpecification) {
  temp_dir::TempDir dir("share");
  spec::DeliverySpec s;
  s.name = "Film: Trailer/Cut?";
  s.revision = 3;
  auto package = write(s, dir.path());
  ASSERT_TRUE(package) << package.error().display();
  EXPECT_EQ(package->folder, dir / "Film- Trailer-Cut- (revision 3) for senders");
  ASSERT_EQ(package->files.size(), 3U);
  EXPECT_EQ(package->files[0].filename(), "Film- Trailer-Cut-.zelvspec");
  EXPECT_EQ(package->files[1].filename(), "Read me first.txt");
  EXPECT_EQ(package->files[2].filename(), "Message for your composer guide.txt");
  // write() has to fill in the message itself, as write_package() leaves it empty.
  EXPECT_EQ(package->message, message(s));
  // Loading the file back shows that it opens as a spec, and that the spec inside keeps the colon,
  // slash and question mark its file name had to give up.
  auto loaded = spec::load(package->files[0]);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->name, s.name);
  EXPECT_TRUE(fs::exists(package->zip));
}

}  // namespace
}  // namespace quor_core::delivery::share_spec
