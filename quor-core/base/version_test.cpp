#include "quor-core/base/version.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::version {
namespace {

// The number is written once in code, but the build and the page's package carry their own copy;
// a release that bumps one and forgets another would report two versions.
TEST(VersionTest, BuildAndPageSayTheSameNumber) {
  const std::filesystem::path root = tools::source_dir();
  std::smatch m;
  const std::string cmake = read_back::text(root / "CMakeLists.txt");
  ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(\w+ VERSION ([0-9.]+))")));
  EXPECT_EQ(m[1].str(), kNumber);
  const std::string package = read_back::text(root / "ui" / "package.json");
  ASSERT_TRUE(std::regex_search(package, m, std::regex(R"re("version": "([^"]+)")re")));
  EXPECT_EQ(m[1].str(), kNumber);
}

}  // namespace
}  // namespace quor_core::version
