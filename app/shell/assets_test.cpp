/*
 * Checks the rules of the asset scheme without opening a window. The scope tests work on real
 * files and links, since a permit depends on what a path resolves to on disk; the range, URL and
 * content-type tests only compare inputs with outputs. GoogleTest builds a new fixture for each
 * test, and each scope test makes its own AssetScope rather than using the shared one, so no grant
 * leaks from one test into another.
 */
#include "app/shell/assets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_app::shell {
namespace {

namespace fs = std::filesystem;

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // permit answers with canonical paths, so the expected paths must start from a canonical
    // folder too; a temporary folder reached through a link would otherwise fail the equality
    // checks.
    dir_ = fs::canonical(tmp_.path());
    fs::create_directories(dir_ / "granted" / "sub");
    fs::create_directories(dir_ / "granted-not");
    fs::create_directories(dir_ / "outside");
    for (auto p : {"granted/a.wav", "granted/sub/b.wav", "granted-not/c.wav", "outside/d.wav"}) {
      std::ofstream(dir_ / p) << "x";
    }
    // The two links point in opposite directions: link.wav lies inside the grant but leads out of
    // it, while alias lies outside and leads in.
    fs::create_symlink(dir_ / "outside" / "d.wav", dir_ / "granted" / "link.wav");
    fs::create_symlink(dir_ / "granted", dir_ / "alias");
  }
  quor_core::temp_dir::TempDir tmp_{"asset"};
  fs::path dir_;
};

TEST_F(AssetScopeTest, ServesOnlyFilesInsideGrantedFolders) {
  AssetScope scope;
  EXPECT_FALSE(scope.permit(dir_ / "granted" / "a.wav")) << "nothing is granted at first";
  scope.allow(dir_ / "granted");
  EXPECT_EQ(scope.permit(dir_ / "granted" / "a.wav"), dir_ / "granted" / "a.wav");
  EXPECT_EQ(scope.permit(dir_ / "granted" / "sub" / "b.wav"), dir_ / "granted" / "sub" / "b.wav");
  // A sibling whose name starts with the granted folder's name is not inside it.
  EXPECT_FALSE(scope.permit(dir_ / "granted-not" / "c.wav"));
  // Climbing out with ".." or through a link is judged by where the file really is.
  EXPECT_FALSE(scope.permit(dir_ / "granted" / ".." / "outside" / "d.wav"));
  EXPECT_FALSE(scope.permit(dir_ / "granted" / "link.wav"));
  // A link to a granted folder reaches the same files.
  EXPECT_EQ(scope.permit(dir_ / "alias" / "a.wav"), dir_ / "granted" / "a.wav");
  // Folders, missing files and relative paths are never served.
  EXPECT_FALSE(scope.permit(dir_ / "granted" / "sub"));
  EXPECT_FALSE(scope.permit(dir_ / "granted" / "missing.wav"));
  EXPECT_FALSE(scope.permit("granted/a.wav"));
}

// The grant names only the link, yet the file is asked for by its real path, which matches because
// allow also keeps the folder's canonical form.
TEST_F(AssetScopeTest, GrantingThroughALinkCoversTheRealFolder) {
  AssetScope scope;
  scope.allow(dir_ / "alias");
  EXPECT_TRUE(scope.permit(dir_ / "granted" / "a.wav"));
  scope.allow("relative/folder");  // grants nothing
  EXPECT_FALSE(scope.permit(dir_ / "outside" / "d.wav"));
}

TEST(AnswerRange, Table) {
  using K = RangeAnswer::Kind;
  // Offsets are zero-based and the end is inclusive. For 900-5000 of 1000 bytes the end becomes
  // 999, giving 999 - 900 + 1 = 100 bytes. A suffix counts back from the end: -100 starts at 1000
  // - 100 = 900, and -5000 is cut to the whole file but still answers as partial.
  struct Case {
    const char* header;
    std::uint64_t size;
    K kind;
    std::uint64_t first;
    std::uint64_t length;
  } cases[] = {
      {"", 1000, K::whole, 0, 1000},
      {"bytes=0-", 1000, K::partial, 0, 1000},
      {"bytes=0-99", 1000, K::partial, 0, 100},
      {"bytes=900-5000", 1000, K::partial, 900, 100},  // the end is cut to the file
      {"bytes=-100", 1000, K::partial, 900, 100},
      {"bytes=-5000", 1000, K::partial, 0, 1000},
      {"bytes=1000-", 1000, K::unsatisfiable, 0, 0},
      {"bytes=-0", 1000, K::unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::unsatisfiable, 0, 0},
      {"bytes=5-2", 1000, K::whole, 0, 1000},      // malformed: ignored
      {"bytes=0-1,5-6", 1000, K::whole, 0, 1000},  // several ranges: the whole file
      {"items=0-1", 1000, K::whole, 0, 1000},
      {"bytes=x-1", 1000, K::whole, 0, 1000},
      {" bytes= 10 - 19 ", 1000, K::partial, 10, 10},
  };
  for (const auto& c : cases) {
    RangeAnswer a = answer_range(c.header, c.size);
    // The header identifies the failing row; "bytes=0-" stands in two rows, which differ in size
    // and expected kind.
    EXPECT_EQ(a.kind, c.kind) << c.header;
    EXPECT_EQ(a.first, c.first) << c.header;
    EXPECT_EQ(a.length, c.length) << c.header;
  }
}

TEST(DecodeUrlPath, DecodesAndRefusesBrokenOrNul) {
  EXPECT_EQ(decode_url_path("/home/ana/a%20b.wav"), "/home/ana/a b.wav");
  // Each escape yields one raw byte, so the two here form a single UTF-8 character.
  EXPECT_EQ(decode_url_path("/x/%C3%A9.wav"), "/x/\xC3\xA9.wav");
  EXPECT_EQ(decode_url_path("/x/%2e%2E/y"), "/x/../y");  // judged later by the scope
  EXPECT_FALSE(decode_url_path("/x/%zz"));
  // The escape is cut off after one digit.
  EXPECT_FALSE(decode_url_path("/x/%2"));
  EXPECT_FALSE(decode_url_path("/x/%00.wav"));
}

TEST(ContentType, ByExtensionIgnoringCase) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index.js"), "text/javascript");
  EXPECT_EQ(content_type_for("Mix.WAV"), "audio/wav");
  // The dot belongs to a folder, so it must not start an extension.
  EXPECT_EQ(content_type_for("/a.b/noext"), "application/octet-stream");
  // A leading dot alone marks a hidden file and gives no extension.
  EXPECT_EQ(content_type_for(".hidden"), "application/octet-stream");
}

}  // namespace
}  // namespace quor_app::shell
