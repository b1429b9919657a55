#include "quor-core/base/syscmd.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::syscmd {
namespace {
namespace fs = std::filesystem;

TEST(SystemPathTest, OnlyTheSystemFoldersAnswer) {
  EXPECT_EQ(system_path("curl"), fs::path("/usr/bin/curl"));
  for (const char* name : {"", "usr/bin/curl", "/usr/bin/curl", "..\\curl", "..", ".", "no-such-tool-zelv"}) {
    EXPECT_EQ(system_path(name), std::nullopt) << name;
  }
  // A folder is not a tool, even when its name sits in a system folder.
  if (fs::is_directory("/usr/bin/X11")) {
    EXPECT_EQ(system_path("X11"), std::nullopt);
  }

  auto missing = system_command("no-such-tool-zelv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Zelv couldn't find the system tool no-such-tool-zelv in /usr/bin, /bin, /usr/sbin or /sbin. "
            "Install it, then try again.");
}

TEST(SystemPathTest, SbinFoldersComeAfterTheBinFolders) {
  for (const auto& entry : fs::directory_iterator("/usr/sbin")) {
    const std::string name = entry.path().filename();
    if (!entry.is_regular_file() || fs::exists(fs::path("/usr/bin") / name) ||
        fs::exists(fs::path("/bin") / name))
      continue;
    EXPECT_EQ(system_path(name), fs::path("/usr/sbin") / name);
    return;
  }
  GTEST_SKIP() << "no tool found only in /usr/sbin";
}

Command sh(std::string script) {
  auto command = system_command("sh");
  EXPECT_TRUE(command);
  command->arguments = {"-c", std::move(script)};
  return *command;
}

TEST(RunCapturedTest, ExitCodesOutputAndInput) {
  // Large enough in both directions to stall a child whose output nobody drains while input
  // is still being written.
  const std::string big(4 << 20, 'z');
  auto echoed = run_captured(sh("cat; echo oops >&2"), big);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->exit_code, 0);
  EXPECT_EQ(echoed->standard_output, big);

  auto failed = run_captured(sh("printf partial; exit 3"), "");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_EQ(failed->standard_output, "partial");

  auto killed = run_captured(sh("kill -9 $$"), "");
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, std::nullopt);

  // A child that never reads its input must not take this process down with a broken pipe.
  auto ignored = run_captured(sh("exit 0"), big);
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->exit_code, 0);

  auto not_there = run_captured(Command{"/nonexistent/tool", {}}, "");
  ASSERT_FALSE(not_there);
  EXPECT_EQ(not_there.error().path(), fs::path("/nonexistent/tool"));
}

TEST(RunCapturedTest, ChildStartsWithNoSignalBlockedOrIgnored) {
  // What this thread blocks or ignores must not leak into the tools it runs (a child that
  // ignores SIGPIPE or blocks SIGTERM behaves differently from the same tool run by hand).
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &before), 0);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old = {};
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old), 0);

  auto status = run_captured(sh("grep -E '^Sig(Blk|Ign):' /proc/self/status"), "");
  ::sigaction(SIGUSR2, &old, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(status);
  // Each line is a hexadecimal mask with bit n-1 for signal n. (The C library keeps two of its own
  // real-time signals ignored in the shell; only ours matter here.)
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(status->standard_output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored),
            2)
      << status->standard_output;
  EXPECT_EQ(blocked & (1ULL << (SIGUSR1 - 1)), 0u);
  EXPECT_EQ(ignored & (1ULL << (SIGUSR2 - 1)), 0u);
  EXPECT_EQ(blocked, 0u);
}

}  // namespace
}  // namespace quor_core::syscmd
