#include "quor-core/library/scan.hpp"

#include <gtest/gtest.h>

namespace quor_core::scan {
namespace {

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
