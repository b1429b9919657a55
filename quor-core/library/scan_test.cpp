#include "quor-core/library/scan.hpp"

#include <gtest/gtest.h>

namespace quor_core::scan {
namespace {

TEST(ScanSkippedDirs, ExactlyTheSystemAndVersionControlFolders) {
  for (const char* name : {".git", ".svn", "__MACOSX", ".Trashes", ".fseventsd", "$RECYCLE.BIN",
                           ".Spotlight-V100", "System Volume Information"}) {
    EXPECT_TRUE(is_skipped_dir(name)) << name;
  }
  // Case, a part of a name, or a name merely near one is not enough.
  for (const char* name : {".GIT", ".git2", "git", "__macosx", "System Volume", "", ".zelv", "Drums"}) {
    EXPECT_FALSE(is_skipped_dir(name)) << name;
  }
}

TEST(ScanRelative, JoinsComponentsUnderTheRootAndWritesOthersWhole) {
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

}  // namespace
}  // namespace quor_core::scan
