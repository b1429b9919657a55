/*
 * Exercises the platform functions in two ways. The parsers, the limit file search and the
 * first-bytes check get literal text, so their answers do not depend on the machine, while the
 * clock, memory and process tests ask the running system and compare with bounds or outcomes.
 * Several tests walk a table of cases in which an empty optional or a null pointer stands for a
 * refusal or an absent value. The folder cases change the environment of the whole process through
 * EnvGuard, so they must not run beside threads that use it. The launch tests need xdg-open,
 * xdg-email, /bin/sh and /bin/true installed; the openers are only looked up, not started.
 */
#include "quor-core/base/platform.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quor_core::platform {
namespace {
namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back after it.
class EnvGuard {
 public:
  // A null value removes the variable. Only the first call for a name records the old value, so
  // setting the same name twice still restores what was there before the guard.
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // The text is copied because the pointer from getenv may no longer be valid once setenv or
      // unsetenv changes the variable. An empty optional records "was not set", which differs from
      // being set to an empty string.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Runs when a fatal assertion leaves the test early too, so a failing case does not pass its
  // settings on to later tests.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // Each changed name with its value from before the first change; an empty optional means it has
  // to be unset again.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Takes a reading before and after the call, so a second that turns over in between does not fail
// the test. It relies on the clock not being set back meanwhile.
TEST(PlatformClock, NowIsTheSystemClockInWholeSeconds) {
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::int64_t now = now_unix();
  const auto after =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(PlatformFolders, FollowTheBaseDirectoryRules) {
  struct Case {
    const char* home;
    const char* data_home;
    const char* cache_home;
    const char* data;   // nullptr: refused
    const char* cache;  // nullptr: refused
  } cases[] = {
      {"/fake/home", nullptr, nullptr, "/fake/home/.local/share/Zelv Audio", "/fake/home/.cache/Zelv Audio"},
      {"/fake/home", "/xdg/data", "/xdg/cache", "/xdg/data/Zelv Audio", "/xdg/cache/Zelv Audio"},
      // Relative or empty settings are ignored.
      {"/fake/home", "rel/data", "", "/fake/home/.local/share/Zelv Audio", "/fake/home/.cache/Zelv Audio"},
      {nullptr, "/xdg/data", nullptr, "/xdg/data/Zelv Audio", nullptr},
      {"relative-home", nullptr, nullptr, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // The guard lives inside the loop: each case starts from the real environment, not from the
  // settings of the case before it.
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("HOME", c.home);
    env.set("XDG_DATA_HOME", c.data_home);
    env.set("XDG_CACHE_HOME", c.cache_home);
    const auto data = app_data_dir();
    const auto cache = cache_dir();
    const std::string label = std::string(c.home ? c.home : "(no home)");
    // Fatal, because the lines below build a path from `c.data` or `c.cache`, which must not be
    // null when the call succeeded.
    ASSERT_EQ(data.has_value(), c.data != nullptr) << label;
    ASSERT_EQ(cache.has_value(), c.cache != nullptr) << label;
    if (data) {
      EXPECT_EQ(*data, fs::path(c.data));
    } else {
      EXPECT_EQ(data.error().display(), "no home folder is set for this user");
    }
    if (cache) {
      EXPECT_EQ(*cache, fs::path(c.cache));
    }
  }
}

TEST(PlatformVersion, ReadsVersionIdFromOsRelease) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
       "12"},
      {"VERSION_ID=22.04", "22.04"},
      {"VERSION_ID='3.19.1'\r\n", "3.19.1"},
      {"VERSION_ID=\"a\\\"b\"\n", "a\"b"},
      {"# VERSION_ID=9\nID=debian\n", std::nullopt},
      {"MY_VERSION_ID=5\n", std::nullopt},
      {"VERSION_ID=\"\"\n", std::nullopt},
      {"VERSION_ID=1\nVERSION_ID=2\n", "2"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_os_release_version(c.text), c.version) << c.text;
  // The PRETTY_NAME line comes first in this text, so a search that matched only the end of a key
  // would return the wrong value here.
  EXPECT_EQ(parse_os_release(cases[0].text, "NAME"), "Debian GNU/Linux");
  EXPECT_EQ(parse_os_release("NAME\nNAMES=x\n", "NAME"), std::nullopt);
}

TEST(PlatformMemory, ParsesLimitsAndBoundsPhysicalMemory) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> limit;
  } cases[] = {
      {"max\n", std::nullopt},
      {"1073741824\n", 1073741824u},
      {"9223372036854771712\n", 9223372036854771712u},  // cgroup v1's "no limit"
      {"", std::nullopt},
      {"-1\n", std::nullopt},
      {"12abc", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  // The 23-digit value is beyond 64 bits and gives none, not a clamped number. The v1 "no limit"
  // value, 2^63 - 4096, does fit and comes back as an ordinary number.
  for (const auto& c : cases) EXPECT_EQ(parse_memory_limit(c.text), c.limit) << c.text;

  const auto memory = physical_memory();
  ASSERT_TRUE(memory);
  EXPECT_GT(*memory, 0u);
  // Only an upper bound: under a control group limit, as in a container, the result may be lower
  // than pages times page size.
  const auto physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE));
  EXPECT_LE(*memory, physical);
}

TEST(PlatformMemory, FindsTheLimitFilesOfTheProcessGroup) {
  using internal::memory_limit_files;
  const fs::path mount = "/sys/fs/cgroup";
  EXPECT_EQ(memory_limit_files("0::/\n", mount), std::vector<fs::path>{"/sys/fs/cgroup/memory.max"});
  EXPECT_EQ(memory_limit_files("0::/user.slice/app.scope\n", mount),
            (std::vector<fs::path>{"/sys/fs/cgroup/user.slice/app.scope/memory.max",
                                   "/sys/fs/cgroup/user.slice/memory.max", "/sys/fs/cgroup/memory.max"}));
  // Of the two v1 lines only the one for the memory controller yields files; the cpu group /x adds
  // none.
  EXPECT_EQ(memory_limit_files("5:cpu,cpuacct:/x\n4:memory:/docker/abc\n", mount),
            (std::vector<fs::path>{"/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes",
                                   "/sys/fs/cgroup/memory/docker/memory.limit_in_bytes",
                                   "/sys/fs/cgroup/memory/memory.limit_in_bytes"}));
  // A group path cannot climb above the mount.
  EXPECT_EQ(memory_limit_files("0::/../../etc\n", mount),
            (std::vector<fs::path>{"/sys/fs/cgroup/etc/memory.max", "/sys/fs/cgroup/memory.max"}));
  EXPECT_TRUE(memory_limit_files("garbage\n\n", mount).empty());
}

TEST(PlatformStarts, TheFirstBytesSayWhatRuns) {
  // The smallest head that counts as a Windows program: "MZ" at 0, the header's offset 0x40 stored
  // at 0x3c, and the signature at 0x40 to 0x43, inside the 0x48 bytes. The explicit length 4 keeps
  // the signature's two NULs. `mz_only` differs in one signature byte, which shows that "MZ" alone
  // is not enough.
  std::string pe(0x48, '\0');
  pe.replace(0, 2, "MZ");
  pe[0x3c] = 0x40;
  pe.replace(0x40, 4, std::string_view("PE\0\0", 4));
  std::string mz_only = pe;
  mz_only[0x40] = 'X';
  struct Case {
    std::string head;
    Starts starts;
  };
  // The literals are split after \x7f because a hex escape takes in every hex digit that follows,
  // and the E of "ELF" is one.
  for (const Case& c : {Case{"\x7f"
                             "ELF\x02\x01",
                             Starts::CompiledProgram},
                        Case{"#!/bin/sh\n", Starts::Script}, Case{pe, Starts::WindowsProgram},
                        Case{mz_only, Starts::Document},
                        Case{"# notes\n  [Desktop Entry]  \nExec=x\n", Starts::DesktopLauncher},
                        Case{"[KDE Desktop Entry]\n", Starts::DesktopLauncher},
                        Case{"see [Desktop Entry] for launchers\n", Starts::Document},
                        Case{"MZ and #! in the text", Starts::Document}, Case{"", Starts::Document},
                        Case{"\x7f"
                             "EL",
                             Starts::Document}})
    EXPECT_EQ(how_it_starts(c.head), c.starts) << c.head;
}

TEST(PlatformOpen, BuildsArgumentListsWithoutAShell) {
  // The spaces and the $(...) must come back as one unchanged argument, since no shell will read
  // them.
  auto file = open_launch("/home/me/Mix $(rm -rf ~)/Song.wav");
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_TRUE(file->tool == "/usr/bin/xdg-open" || file->tool == "/bin/xdg-open");
  EXPECT_EQ(file->arguments, std::vector<std::string>{"/home/me/Mix $(rm -rf ~)/Song.wav"});

  auto link = open_launch("https://example.com/a?b=c&d");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->arguments, std::vector<std::string>{"https://example.com/a?b=c&d"});

  auto mail = mail_launch("/home/me/Share/Mix.zip");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->tool.filename(), "xdg-email");
  EXPECT_EQ(mail->arguments, (std::vector<std::string>{"--attach", "/home/me/Share/Mix.zip"}));

  // Text that would read as an option, or be cut short at a NUL, is refused.
  for (std::string_view bad : {std::string_view(""), std::string_view("--version"),
                               std::string_view("-x.wav"), std::string_view("/a\0b", 4)}) {
    // The explicit length of 4 keeps the NUL inside the last entry; as a plain C string it would
    // end at "/a" and be an acceptable path.
    EXPECT_FALSE(open_launch(bad)) << bad;
    EXPECT_FALSE(mail_launch(fs::path(std::string(bad)))) << bad;
  }
}

TEST(PlatformOpen, StartsDetachedAndReportsATool) {
  EXPECT_TRUE(start_detached({"/bin/true", {"ignored", "arguments"}}));
  // Although the call does not wait for the child to end, a tool that cannot be started must still
  // be reported to the caller, with the tool's own path in the error.
  auto missing = start_detached({"/nonexistent/tool", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(missing.error().path(), fs::path("/nonexistent/tool"));
}

// The patience of 10 s leaves a slow machine room to finish the short scripts. In the first
// failing case the "w3m" line is passed over, and "sh: " is cut from the last line. A silent tool
// is named by its file name, with its status or signal (15 is SIGTERM). The byte \377 is not valid
// UTF-8, so it is expected back as the replacement character, EF BF BD.
TEST(PlatformOpen, WatchedOpenerReportsAFailureItEndsWith) {
  using namespace std::chrono_literals;
  const fs::path sh = "/bin/sh";
  struct Case {
    std::string script;
    std::optional<std::string> error;  // none: counts as started
  } cases[] = {
      {"exit 0", std::nullopt},
      // What an opener says last is the reason, without its own name in front.
      {"echo 'sh: 882: w3m: not found' >&2; echo 'sh: no method available for opening /x' >&2; exit 3",
       "no method available for opening /x"},
      {"echo 'trailing blank lines' >&2; echo >&2; exit 4", "trailing blank lines"},
      {"exit 4", "sh ended with status 4"},
      {"kill -TERM $$", "sh was stopped by signal 15"},
      {"printf 'bad \\377 byte' >&2; exit 1", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    auto started = start_watched({sh, {"-c", c.script}}, 10s);
    if (c.error) {
      ASSERT_FALSE(started) << c.script;
      EXPECT_EQ(started.error().display(), *c.error);
    } else {
      EXPECT_TRUE(started) << c.script << ": " << started.error().display();
    }
  }
  // An opener still running when the patience ends counts as started, whatever it does later.
  EXPECT_TRUE(start_watched({sh, {"-c", "sleep 2; exit 3"}}, 50ms));
  // A tool that never started stays an Io error, distinct from the plain message for one that ran
  // and failed.
  auto missing = start_watched({"/nonexistent/tool", {}}, 1s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
}

}  // namespace
}  // namespace quor_core::platform
