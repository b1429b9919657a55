// The include check (scripts/check-includes) run over small made-up trees: each rule refuses what
// it should and lets through what it should, so that a check that passes on the real tree means
// something.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core {
namespace {

namespace fs = std::filesystem;

using TreeFiles = std::vector<std::pair<std::string, std::string>>;  // path, text

std::string include_lines(std::initializer_list<std::string_view> targets) {
  std::string out;
  for (auto target : targets) out += "#include \"" + std::string(target) + "\"\n";
  return out;
}

// A sound little tree every case starts from: base below a subsystem with a subfolder, the
// application above both, each header with its source.
TreeFiles include_check_tree() {
  // Some links here run one way on purpose, so that a case can close a loop by adding the link
  // back: app/mix includes app/song, and song includes base. The folder song/ and its own
  // subfolder parts/ already include each other, through plan.cpp and beat.cpp, and that has to
  // pass.
  return {
      {"quor-core/base/text.hpp", "#pragma once\n"},
      {"quor-core/base/text.cpp", include_lines({"quor-core/base/text.hpp"})},
      {"quor-core/song/plan.hpp", include_lines({"quor-core/base/text.hpp"})},
      {"quor-core/song/plan.cpp", include_lines({"quor-core/song/plan.hpp", "quor-core/song/parts/bar.hpp"})},
      {"quor-core/song/parts/bar.hpp", include_lines({"quor-core/base/text.hpp"})},
      {"quor-core/song/parts/bar.cpp", include_lines({"quor-core/song/parts/bar.hpp"})},
      {"quor-core/song/parts/beat.cpp", include_lines({"quor-core/song/plan.hpp"})},  // a folder's own file
      {"app/commands.cpp", include_lines({"app/song/commands.hpp", "app/mix/commands.hpp"})},
      {"app/song/commands.hpp", include_lines({"app/call.hpp", "quor-core/song/plan.hpp"})},
      {"app/mix/commands.hpp", include_lines({"app/call.hpp", "app/song/commands.hpp"})},
      {"app/call.hpp", "#pragma once\n"},
      // Tests reach anywhere.
      {"quor-core/base/text_test.cpp", include_lines({"quor-core/song/plan.hpp", "app/call.hpp"})},
  };
}

// The outcome of one run: whether the script succeeded, and the text its log held.
struct IncludeCheck {
  bool passed = false;
  std::string said;
};

// Writes the files below `dir`, runs the script with that folder as its root, and reads the log
// back once the run is over.
IncludeCheck run_include_check(const fs::path& dir, const TreeFiles& files) {
  for (const auto& [path, text] : files) {
    // An ofstream creates no folders, so the parents have to exist first; repeating this for a
    // folder already there does nothing.
    fs::create_directories((dir / path).parent_path());
    // The temporary stream closes at the end of the statement, so each file is complete on disk
    // before the script starts.
    std::ofstream(dir / path) << text;
  }
  // The log lies beside the tree, not in it: tree "0" gets "0.log", so the script's own output is
  // no part of what it checks.
  const fs::path log = dir.native() + ".log";
  IncludeCheck out;
  out.passed = tools::run_logged(
      "python3", {(tools::source_dir() / "scripts/check-includes").native(), "--root", dir.native()}, log);
  std::ifstream in(log);
  std::stringstream text;
  // An empty log inserts no characters, which sets failbit on `text`, but str() still gives "".
  text << in.rdbuf();
  out.said = text.str();
  return out;
}

TEST(CheckIncludes, RefusesCirclesOfModulesAndLoopsOfFoldersAtAnyDepth) {
  temp_dir::TempDir dir("check-includes");
  struct Case {
    const char* what;
    // Laid over the sound tree: a new path is added, a path already there has its text replaced.
    TreeFiles added;
    std::string refusal;  // empty: passes
  };
  // In the second case neither header includes the other: mix.hpp includes plan.hpp, and only
  // plan.cpp includes mix.hpp. The circle appears because a header and its source count as one
  // module.
  const Case cases[] = {
      {"the sound tree", {}, ""},
      {"two modules including each other through their sources",
       {{"quor-core/song/mix.hpp", include_lines({"quor-core/song/plan.hpp"})},
        {"quor-core/song/plan.cpp", include_lines({"quor-core/song/plan.hpp", "quor-core/song/mix.hpp"})}},
       "quor-core/song/plan.cpp:2: includes round a circle of modules: quor-core/song/mix, "
       "quor-core/song/plan"},
      {"a circle of three",
       {{"quor-core/song/a.hpp", include_lines({"quor-core/song/b.hpp"})},
        {"quor-core/song/b.cpp", include_lines({"quor-core/song/c.hpp"})},
        {"quor-core/song/c.hpp", include_lines({"quor-core/song/a.hpp"})}},
       "circle of modules: quor-core/song/a, quor-core/song/b, quor-core/song/c"},
      {"two folders side by side, with no circle of modules",
       {{"quor-core/song/parts/bar.cpp",
         include_lines({"quor-core/song/parts/bar.hpp", "quor-core/song/ends/hit.hpp"})},
        {"quor-core/song/ends/hit.hpp", "#pragma once\n"},
        {"quor-core/song/ends/ring.cpp", include_lines({"quor-core/song/parts/bar.hpp"})}},
       "quor-core/song/ends/ring.cpp:1: includes round a loop of folders: quor-core/song/ends/, "
       "quor-core/song/parts/"},
      {"two areas of the application",
       {{"app/song/commands.cpp", include_lines({"app/mix/commands.hpp"})}},
       "app/song/commands.cpp:1: includes round a loop of folders: app/mix/, app/song/"},
      {"a low folder including a higher one",
       {{"quor-core/base/text.cpp", include_lines({"quor-core/base/text.hpp", "quor-core/song/plan.hpp"})}},
       "quor-core/base/text.cpp:2: base/ includes song/, which sits above it"},
      {"one session format including another, one way only",
       {{"quor-core/session/fcpxml/writer.cpp", include_lines({"quor-core/session/dawproject/writer.hpp"})},
        {"quor-core/session/dawproject/writer.hpp", "#pragma once\n"}},
       "quor-core/session/fcpxml/writer.cpp:1: quor-core/session/fcpxml/ includes "
       "quor-core/session/dawproject/ (a format never includes another"},
      {"the engine including the application",
       {{"quor-core/song/plan.cpp", include_lines({"quor-core/song/plan.hpp", "app/call.hpp"})}},
       "quor-core/song/plan.cpp:2: the engine includes app/"},
  };
  int n = 0;
  for (const auto& c : cases) {
    TreeFiles files = include_check_tree();
    for (const auto& [path, text] : c.added) {
      // Drops the base tree's entry first, so the list holds each path once, with the case's text.
      std::erase_if(files, [&](const auto& f) { return f.first == path; });
      files.emplace_back(path, text);
    }
    // Each case gets its own numbered folder, since files left by an earlier case would otherwise
    // join the next tree.
    const auto got = run_include_check(dir / std::to_string(n++), files);
    EXPECT_EQ(got.passed, c.refusal.empty()) << c.what << "\n" << got.said;
    // A pass must also be silent. A refusal is looked for as a part of the output, so a case may
    // give just the tail of the message, as the circle of three does.
    if (c.refusal.empty())
      EXPECT_EQ(got.said, "") << c.what;
    else
      EXPECT_NE(got.said.find(c.refusal), std::string::npos) << c.what << "\n" << got.said;
  }
}

}  // namespace
}  // namespace quor_core
