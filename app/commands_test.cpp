// The commands answered here, and calling commands headless.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/console.hpp"
#include "app/paths.hpp"
#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/scoped_env.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

// A fresh folder named by its canonical path, as checked_path answers paths.
class TempDir {
 public:
  // The canonical form matters to tests that compare whole paths: if the temporary folder were
  // reached through a symlink, the raw path and the one a command answers would differ.
  const fs::path& path() const { return path_; }

 private:
  // Must stay declared before path_, whose initialiser reads made_.path(); members are built in
  // declaration order. It also keeps the folder alive for as long as path_ names it.
  quor_core::temp_dir::TempDir made_{"cmd"};
  fs::path path_ = fs::canonical(made_.path());
};

using quor_core::scoped_env::ScopedEnv;

// Runs a command headless with the console's streams in files.
struct Headless {
  // -1 is none of the statuses 0 to 3 that the console returns, so a run that never set it can't
  // pass for an answer.
  int status = -1;
  std::string out, err;
};
// The call writes to two anonymous temporary files, which are read back once it has returned.
// Without `data`, no data folder is passed on, so a test that depends on one must give it.
Headless headless(std::span<const Command> table, std::string_view name, std::string_view args,
                  std::optional<fs::path> data = std::nullopt) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Headless h;
  h.status = run_headless(table, name, args, out, err, std::move(data));
  for (auto [file, text] : {std::pair{out, &h.out}, std::pair{err, &h.err}}) {
    // Writing left the position at the end of the file; without the rewind the read below would
    // find nothing.
    std::rewind(file);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text->append(buf, n);
    std::fclose(file);
  }
  return h;
}

// Being a full path is checked apart from existing: the empty and the relative path get
// kNotFullPath, while a full path to nothing gets kNotFound. The last case shows that a good path
// comes back normalised, with "b/../." folded away and no trailing separator.
TEST(CheckedPath, RefusesWhatIsNoFullPathOrNotThere) {
  TempDir tmp;
  EXPECT_EQ(checked_path("").error(), kNotFullPath);
  EXPECT_EQ(checked_path("Music/Song").error(), kNotFullPath);
  EXPECT_EQ(checked_path((tmp.path() / "missing").string()).error(), kNotFound);
  fs::create_directories(tmp.path() / "a" / "b");
  EXPECT_EQ(*checked_path((tmp.path() / "a" / "b" / ".." / ".").string()), tmp.path() / "a");
}

TEST(DefaultDestination, AnswersTheParentThenTheDesktopThenHome) {
  TempDir tmp;
  const fs::path song = tmp.path() / "Song";
  const fs::path home = tmp.path() / "home";
  fs::create_directories(song);
  fs::create_directories(home);
  // The path is pasted into the JSON unescaped, which works as long as it holds no quote or
  // backslash.
  auto args = [](const fs::path& root, bool zip) {
    return R"({"root":")" + root.string() + R"(","fromZip":)" + (zip ? "true" : "false") + "}";
  };
  // HOME points into the temporary folder and XDG_DESKTOP_DIR is cleared, so the answers below
  // depend on what this test creates and not on the account running it.
  ScopedEnv env("HOME", home.string());
  ScopedEnv no_desktop_setting("XDG_DESKTOP_DIR", std::nullopt);
  // The answer is JSON, so the expected text carries quotes and the newline the console adds: for
  // root <tmp>/Song it is "<tmp>" in quotes.
  EXPECT_EQ(headless(commands(), "default_destination", args(song, false)).out,
            "\"" + tmp.path().string() + "\"\n");
  // A folder right under the root: the root itself is its parent.
  EXPECT_EQ(headless(commands(), "default_destination", args("/tmp", false)).out, "\"/\"\n");
  // From a zip: never the parent; the home folder while there is no desktop, then the desktop.
  EXPECT_EQ(headless(commands(), "default_destination", args(song, true)).out, "\"" + home.string() + "\"\n");
  // The same call as before now gives another answer, which shows that the desktop is looked for
  // on each call and wins over the home folder once it exists.
  fs::create_directories(home / "Desktop");
  EXPECT_EQ(headless(commands(), "default_destination", args(song, true)).out,
            "\"" + (home / "Desktop").string() + "\"\n");
  // Files gathered into the app's own "Imports" folder are saved elsewhere too, like a zip's.
  const fs::path gathered = tmp.path() / "data/Imports/Song (2 files)";
  fs::create_directories(gathered);
  // The data folder is passed here because "Imports" is recognised relative to it; fromZip is
  // false, so only the location of the root can turn the answer away from its parent.
  EXPECT_EQ(headless(commands(), "default_destination", args(gathered, false), tmp.path() / "data").out,
            "\"" + (home / "Desktop").string() + "\"\n");
  {
    // With HOME gone there is neither a desktop nor a home to offer, so the command fails with a
    // sentence for the user. The block ends the override before the next check.
    ScopedEnv no_home("HOME", std::nullopt);
    Headless h = headless(commands(), "default_destination", args(song, true));
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.err, "Choose where to save the session.\n");
  }
  // The root has to exist even though only its parent would be answered.
  Headless refused = headless(commands(), "default_destination", args(song / "gone", false));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, std::string(kNotFound) + "\n");
}

TEST(Headless, PrintsProgressLinesThenTheAnswer) {
  // A made-up table keeps this test on the console's own behaviour: one command that reports
  // progress before answering and one that fails at once.
  const std::vector<Command> table = {
      {"counting",
       Kind::Async,
       {{"onEvent", &args::channel, true}},
       [](Call& c) -> Answer {
         auto events = c.channel("onEvent");
         for (int i = 0; i < 3; ++i) events.send(R"({"type":"progress","done":)" + std::to_string(i) + "}");
         return std::string(R"({"ok":true})");
       }},
      {"failing", Kind::Sync, {}, [](Call&) -> Answer {
         return std::unexpected(std::string("It went wrong."));
       }}};
  // No channel given: the console supplies one.
  Headless h = headless(table, "counting", "{}");
  EXPECT_EQ(h.status, 0);
  // Standard output holds the answer alone, so a script can parse it whole; the three progress
  // lines go to the error stream in the order they were sent.
  EXPECT_EQ(h.out, "{\"ok\":true}\n");
  EXPECT_EQ(h.err,
            "{\"type\":\"progress\",\"done\":0}\n{\"type\":\"progress\",\"done\":1}\n{\"type\":\"progress\","
            "\"done\":2}\n");

  Headless failed = headless(table, "failing", "{}");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "It went wrong.\n");

  // Status 2 means the command was never run: the name is unknown, the text doesn't parse, or it
  // parses to something other than an object. The last two use a command that would give status 1
  // if it ran.
  EXPECT_EQ(headless(table, "missing_one", "{}").status, 2);
  EXPECT_EQ(headless(table, "failing", "{oops").status, 2);
  EXPECT_EQ(headless(table, "failing", "[]").status, 2);
}

// The real executable, when it has been built beside this test.
TEST(ZelvCmd, RunsTheRealCommandPath) {
  // /proc/self/exe links to the running test binary, so the executable is looked for in the same
  // folder whatever the working directory is.
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "zelv-cmd";
  if (!fs::exists(exe)) GTEST_SKIP() << "zelv-cmd is not built";
  TempDir tmp;
  fs::create_directories(tmp.path() / "Song");
  auto run = [&](std::string_view name, std::string_view args) {
    const fs::path out = tmp.path() / "out.txt", err = tmp.path() / "err.txt";
    // Empty arguments are left out altogether, so that "--help" arrives as the only argument. The
    // single quotes protect the JSON's double quotes from the shell, so the arguments themselves
    // must hold no single quote.
    const std::string quoted_args = args.empty() ? "" : " '" + std::string(args) + "'";
    const std::string line = "ZELV_DATA_DIR='" + (tmp.path() / "data").string() + "' '" + exe.string() +
                             "' " + std::string(name) + quoted_args + " >'" + out.string() + "' 2>'" +
                             err.string() + "'";
    const int status = std::system(line.c_str());
    // std::system returns an encoded wait status, not the exit code: WEXITSTATUS takes the code
    // out, and only when WIFEXITED says the process ended by itself. Otherwise -1 is reported.
    return Headless{WIFEXITED(status) ? WEXITSTATUS(status) : -1, quor_core::read_back::text(out),
                    quor_core::read_back::text(err)};
  };
  Headless unknown = run("scan_folders", "{}");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "command scan_folders not found\n");

  EXPECT_EQ(run("cancel_scan", "{not json").status, 2);

  // An object that lacks a required key counts as the command's failure, status 1, unlike text
  // that isn't a JSON object, which gives 2.
  Headless missing = run("export_text", R"({"path":"/tmp/x"})");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "invalid args `contents` for command `export_text`: command export_text missing required key "
            "contents\n");

  Headless ok =
      run("default_destination", R"({"root":")" + (tmp.path() / "Song").string() + R"(","fromZip":false})");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "\"" + tmp.path().string() + "\"\n");

  // A channel command given no channel gets one: its arguments pass and it answers for itself.
  Headless channelled = run("zip_session", R"({"outDir":"Song"})");
  EXPECT_EQ(channelled.status, kExitFailed);
  EXPECT_EQ(channelled.err, "That location isn't a full path Zelv can open.\n");

  Headless help = run("--help", "");
  EXPECT_EQ(help.status, 0);
  const auto at = help.out.find("\n  default_destination ");
  ASSERT_NE(at, std::string::npos) << help.out;
  // `at` is the newline before the entry, so the entry starts at at + 1 and runs up to the next
  // newline, leaving both newlines out.
  const std::string entry = help.out.substr(at + 1, help.out.find('\n', at + 1) - at - 1);
  EXPECT_TRUE(entry.ends_with(" root fromZip")) << entry;
  EXPECT_EQ(run("--version", "").out, "zelv-cmd (Zelv Audio) 0.1.0\n");
}

// The command line around a call: help, version, and the statuses scripts tell apart.
TEST(CommandLine, HelpVersionAndExitStatuses) {
  // The table is deliberately out of name order, with "someday" before "sizing", so the help check
  // proves the sorting. Its parameters cover a channel, a required key and an optional one.
  const std::vector<Command> table = {
      {"counting", Kind::Sync, {{"onEvent", &args::channel, true}}, [](Call&) -> Answer { return "1"; }},
      {"someday", Kind::Sync, {{"path", &args::need<std::string>}}, &not_built},
      {"sizing",
       Kind::Sync,
       {{"from", &args::need<double>}, {"to", &args::maybe<double>, false, true}},
       [](Call&) -> Answer { return std::unexpected(std::string("Too small.")); }}};
  // Like headless(), but it goes through run_command_line, so flags, the number of arguments and
  // the default arguments are covered as well.
  auto line = [&](std::vector<std::string_view> args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Headless h;
    h.status = run_command_line(table, args, out, err, std::nullopt);
    for (auto [file, text] : {std::pair{out, &h.out}, std::pair{err, &h.err}}) {
      std::rewind(file);
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text->append(buf, n);
      std::fclose(file);
    }
    return h;
  };
  for (std::string_view flag : {"--help", "-h"}) {
    Headless help = line({flag});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Sorted by name; the channel the console supplies is not listed; optional keys in brackets.
    EXPECT_TRUE(help.out.ends_with("  counting\n  sizing    from [to]\n  someday   path\n")) << help.out;
    EXPECT_NE(help.out.find("3  the command's part of Zelv Audio isn't built yet"), std::string::npos);
  }
  Headless version = line({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zelv-cmd (Zelv Audio) 0.1.0\n");

  // An empty `err` has two meanings, told apart by the status: with kExitUnusable it stands for
  // the usage message, and with another status it means that nothing was printed to the error
  // stream.
  struct Case {
    std::vector<std::string_view> args;
    int status;
    std::string err;
  } cases[] = {
      {{"someday", R"({"path":"/x"})"}, kExitNotBuilt, "This part of Zelv Audio isn't built yet.\n"},
      // The arguments are read first: a call that could never run is no "not built yet".
      {{"someday", "{}"},
       kExitFailed,
       "invalid args `path` for command `someday`: command someday missing required key path\n"},
      {{"sizing", R"({"from":1})"}, kExitFailed, "Too small.\n"},
      {{"counting"}, kExitAnswered, ""},
      {{"--helpme"}, kExitUnusable, ""},
      {{}, kExitUnusable, ""},
      {{"counting", "{}", "extra"}, kExitUnusable, ""},
      {{"no_such_command"}, kExitUnusable, "command no_such_command not found\n"},
  };
  for (const auto& c : cases) {
    Headless h = line(c.args);
    EXPECT_EQ(h.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    // Only the start of the usage message is compared, so its wording can change further on
    // without breaking these cases.
    if (c.status == kExitUnusable && c.err.empty()) {
      EXPECT_TRUE(h.err.starts_with("usage: zelv-cmd NAME")) << h.err;
    } else {
      EXPECT_EQ(h.err, c.err);
    }
  }
}

}  // namespace
}  // namespace quor_app

namespace quor_app {
namespace {

// The flag belongs to the object that take() returns. A refused take must leave the flag set, and
// the end of the holder's scope clears it, after which it can be taken again.
TEST(ManagedState, BusyFlagsAreTakenOnceAndGivenBack) {
  AppState state;
  {
    auto first = Busy::take(state.build_running);
    ASSERT_TRUE(first);
    EXPECT_FALSE(Busy::take(state.build_running));  // refused, and the holder keeps it
    EXPECT_TRUE(state.build_running.load());
  }
  EXPECT_FALSE(state.build_running.load());
  EXPECT_TRUE(Busy::take(state.build_running));
}

// A root admits itself and what lies below it, with or without a trailing slash, but not its own
// parent. "/Music/Song 2" begins with the text "/Music/Song" yet is refused, because the component
// "Song 2" is not "Song". With no roots, nothing is allowed.
TEST(ManagedState, PlayerReadsOnlyUnderOpenedFolders) {
  const std::vector<std::filesystem::path> roots = {"/Music/Song", "/Volumes/Stems/"};
  EXPECT_TRUE(player::allowed(roots, "/Music/Song/mix.wav"));
  EXPECT_TRUE(player::allowed(roots, "/Music/Song"));
  EXPECT_TRUE(player::allowed(roots, "/Volumes/Stems/a/b.wav"));
  EXPECT_FALSE(player::allowed(roots, "/Music/Song 2/mix.wav"));  // whole components only
  EXPECT_FALSE(player::allowed(roots, "/Music"));
  EXPECT_FALSE(player::allowed({}, "/Music/Song/mix.wav"));
}

}  // namespace
}  // namespace quor_app
