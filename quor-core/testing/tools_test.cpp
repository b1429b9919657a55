#include "quor-core/testing/tools.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::tools {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class EnvSet {
 public:
  EnvSet(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvSet() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvSet(const EnvSet&) = delete;
  EnvSet& operator=(const EnvSet&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ToolsTest, CiIsWhatTheEnvironmentSays) {
  struct Case {
    const char* value;
    bool ci;
  };
  for (const Case c : {Case{"true", true}, Case{"TRUE", true}, Case{"1", true}, Case{"false", false},
                       Case{"", false}, Case{nullptr, false}}) {
    EnvSet ci("CI", c.value);
    EXPECT_EQ(in_ci(), c.ci) << (c.value ? c.value : "(unset)");
  }
}

TEST(ToolsTest, MissingToolsAreNamedAndPresentOnesRun) {
  EXPECT_EQ(missing({"sh", "no-such-tool-zelv", "cat", "nor-this-one-zelv"}),
            "no-such-tool-zelv, nor-this-one-zelv");
  EXPECT_EQ(missing({"sh"}), "");

  const Ran echoed = run("sh", {"-c", "cat; echo done; exit 3"}, "in\n");
  EXPECT_EQ(echoed.exit_code, 3);
  EXPECT_FALSE(echoed.ok());
  EXPECT_EQ(echoed.out, "in\ndone\n");
  // Both outputs of a logged run land in its log, replacing what was there.
  const temp_dir::TempDir dir("tools");
  const auto log = dir.write("log.txt", "old text that is longer");
  EXPECT_TRUE(run_logged("sh", {"-c", "echo out; echo err >&2"}, log));
  std::ifstream in(log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "out\nerr\n");
  EXPECT_FALSE(run_logged("sh", {"-c", "exit 1"}, log));
  EXPECT_FALSE(run_logged("no-such-tool-zelv", {}, log));

  const Ran absent = run("no-such-tool-zelv", {});
  EXPECT_FALSE(absent.exit_code);
  EXPECT_FALSE(absent.ok());
}

// What a test sees when it needs a tool that isn't there: skipped locally, failed under CI. The
// CI case is checked through a nested run of a test body, so that this test itself still passes.
void needs_a_missing_tool() {
  QUOR_NEED_TOOLS("sh", "no-such-tool-zelv");
  ADD_FAILURE() << "the test went on without its tool";
}

TEST(ToolsTest, AMissingToolSkipsLocallyAndFailsUnderCi) {
  {
    EnvSet ci("CI", "true");
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      needs_a_missing_tool();
    }
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results.GetTestPartResult(0).fatally_failed());
    EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("no-such-tool-zelv"),
              std::string::npos);
  }
  {
    EnvSet ci("CI", nullptr);
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      needs_a_missing_tool();
    }
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results.GetTestPartResult(0).skipped());
  }
}

}  // namespace
}  // namespace quor_core::tools
