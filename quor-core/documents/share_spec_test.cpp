#include "quor-core/documents/share_spec.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::delivery::share_spec {
namespace {

namespace fs = std::filesystem;

TEST(SafeName, FileSystemSafeAndNeverEmpty) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Film: Trailer/Cut?", "Film- Trailer-Cut-"},
      {"a\"*<>|\\b", "a------b"},
      {" . . ", "Delivery spec"},
      {"", "Delivery spec"},
      {"..Spec v2..", "Spec v2"},
      {"Tab\there\x7f\u0085", "Tab here"},
      {"Caf\u00e9 " + std::string(100, 'x'), "Caf\u00e9 " + std::string(75, 'x')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_name(in), out) << in;
}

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

  EXPECT_TRUE(tools::run("unzip", {"-tq", package->zip.native()}).ok());
  auto info = tools::run("zipinfo", {"-v", package->zip.native()});
  ASSERT_TRUE(info.ok());
  EXPECT_NE(info.out.find("Film- Trailer-Cut- (revision 3) for senders/Read me first.txt"),
            std::string::npos);
  EXPECT_NE(info.out.find("compression method:                             deflated"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("1980 Jan 1 00:00:00"), std::string::npos);
  EXPECT_NE(info.out.find("Unix file attributes (100644 octal):            -rw-r--r--"), std::string::npos);
  // Nothing but the folder and its zip is left in the destination (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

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
  EXPECT_FALSE(fs::exists(dir / "P for senders 2"));
  std::ifstream zip(dir / "P for senders 2.zip");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(zip), {}), "not ours");
}

TEST(SharePackage, RefusalsLeaveNothingBehind) {
  temp_dir::TempDir dir("share");
  const auto file = dir.write("a file", "x");
  for (const fs::path& destination : {file, dir / "missing"}) {
    auto package = write_package(destination, "P", three_files());
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().kind(), error::ErrorKind::NotAFolder);
  }
  // The second file cannot be written: the first is removed with the folder made for it.
  auto files = three_files();
  files[1].name = "no such folder/Read me first.txt";
  auto package = write_package(dir.path(), "P", files);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().kind(), error::ErrorKind::Io);
  EXPECT_FALSE(fs::exists(dir / "P"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quor_core::delivery::share_spec
