// Project files: saving keeps when the folder was opened, touching creates or refreshes, forgetting
// finds the file whatever the trailing "/", and a damaged file is set aside before it is replaced.
#include "app/library/projects.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "app/paths.hpp"
#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

class ProjectsTest : public ::testing::Test {
 protected:
  quor_core::temp_dir::TempDir made_{"projects"};
  const fs::path dir_ = fs::canonical(made_.path());
  const fs::path folder_ = dir_ / "Session";
  AppState state_;
  player::PlayerState player_;
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app_{state_, player_, *pool_, dir_ / "data"};

  void SetUp() override { fs::create_directories(folder_); }
  Answer run(Answer (*body)(Call&), const std::string& json) {
    Call call(app_, "project", *quor_core::json::parse_value(json),
              std::make_shared<testing::RecordingReply>());
    return body(call);
  }
  fs::path file() const { return *project_file_path(app_, folder_); }
  std::string root_json() const { return fmt::format("\"{}\"", folder_.string()); }
};

TEST_F(ProjectsTest, TouchThenSaveKeepsTheOpeningAndTakesTheDecisions) {
  ASSERT_TRUE(run(&touch_project, R"({"root":)" + root_json() + R"(,"files":12,"tracks":3})"));
  auto touched = read_project_file(file());
  ASSERT_TRUE(touched);
  EXPECT_EQ(touched->root, folder_);
  EXPECT_EQ(touched->meta.files, 12u);
  EXPECT_TRUE(touched->meta.last_opened);

  // The folder reached through "/.." is the same project.
  const std::string saved = R"({"project":{"version":1,"root":")" + (folder_ / ".." / "Session").string() +
                            R"(","decisions":{"a1":{"group":"drums","name":"Kick","order":1}},"clean":{}}})";
  ASSERT_TRUE(run(&save_project, saved));
  auto after = read_project_file(file());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->root, folder_);
  EXPECT_EQ(after->meta, touched->meta);
  ASSERT_EQ(after->decisions.size(), 1u);
  EXPECT_EQ(after->decisions.at("a1").name, "Kick");
  // Nothing but the project file is left in the folder: no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ProjectsTest, ADamagedProjectFileIsSetAsideNotLost) {
  fs::create_directories(file().parent_path());
  std::ofstream(file()) << R"({"version":1,"root":"/x","decisions":{"a1":{"group":"drums"}}})";
  ASSERT_TRUE(run(&touch_project, R"({"root":)" + root_json() + R"(,"files":1,"tracks":1})"));
  fs::path aside = file();
  aside.replace_extension("damaged.json");
  ASSERT_TRUE(fs::exists(aside));
  EXPECT_TRUE(read_project_file(file()));
}

// A file under this folder's name that names another folder is no project of this one, but the
// choices in it are someone's: opening or saving this folder sets it aside, and the recent list
// doesn't show it again.
TEST_F(ProjectsTest, AProjectFileNamingAnotherFolderIsSetAsideNotLost) {
  const std::string foreign =
      R"({"version":1,"root":"/Volumes/Other","decisions":{"a1":{"group":"drums","name":"Kick"}},)"
      R"("meta":{"lastOpened":5,"files":1,"tracks":1}})";
  fs::path aside = file();
  aside.replace_extension("damaged.json");
  for (const auto& [command, args] :
       {std::pair{&touch_project, R"({"root":)" + root_json() + R"(,"files":1,"tracks":1})"},
        std::pair{&save_project, R"({"project":{"version":1,"root":)" + root_json() + "}}"}}) {
    fs::create_directories(file().parent_path());
    fs::remove(aside);
    std::ofstream(file(), std::ios::trunc) << foreign;
    ASSERT_TRUE(run(command, args));
    std::ifstream kept(aside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), foreign);
    auto now = read_project_file(file());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->root, folder_);
    EXPECT_TRUE(now->decisions.empty());
    EXPECT_NE(now->meta.last_opened, std::optional<std::int64_t>(5));
  }
  for (const auto& row : recent_projects(file().parent_path())) EXPECT_EQ(row.root, folder_);
}

// A stored root spelt by hand with a trailing "/", a doubled "/" or a "/./" is still this folder:
// opening it again keeps the user's choices, and loading it answers them.
TEST_F(ProjectsTest, AStoredRootSpeltAnotherWayIsStillTheFolder) {
  const std::string dir = dir_.string();
  for (const std::string& stored : {dir + "/Session/", dir + "//Session", dir + "/./Session"}) {
    SCOPED_TRACE(stored);
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::trunc)
        << R"({"version":1,"root":")" << stored << R"(","decisions":{"a1":{"group":"drums","name":"Kick"}}})";
    auto loaded = run(&load_project, R"({"root":)" + root_json() + "}");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_NE(loaded->find(R"("name":"Kick")"), std::string::npos) << *loaded;
    ASSERT_TRUE(run(&touch_project, R"({"root":)" + root_json() + R"(,"files":2,"tracks":1})"));
    auto touched = read_project_file(file());
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->decisions.size(), 1u);
    EXPECT_EQ(touched->meta.files, 2u);
  }
}

TEST_F(ProjectsTest, ForgetTakesTheRowsOwnPathAndANeverSavedFolderIsNoError) {
  struct Case {
    std::string root;
    std::string error;
    bool removed;
  } cases[] = {
      {folder_.string() + "/", "", false},  // another spelling names another file: nothing to forget
      {folder_.string(), "", true},
      {folder_.string(), "", false},  // already forgotten
      {"Music/Session", std::string(kForgetNotFullPath), false},
      {"", std::string(kForgetNotFullPath), false},
  };
  ASSERT_TRUE(run(&touch_project, R"({"root":)" + root_json() + R"(,"files":1,"tracks":1})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    const bool before = fs::exists(file());
    auto answer = run(&forget_project, R"({"root":")" + c.root + "\"}");
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, "null");
      EXPECT_EQ(fs::exists(file()), before && !c.removed);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
  }
}

// A folder never saved is no error; a project file that doesn't read, or that names another folder,
// is no project of this one; the folder may be spelt any way that resolves to it.
TEST_F(ProjectsTest, LoadAnswersTheSavedProjectOrNull) {
  const std::string load = R"({"root":)" + root_json() + "}";
  auto never = run(&load_project, load);
  ASSERT_TRUE(never) << never.error();
  EXPECT_EQ(*never, "null");

  ASSERT_TRUE(run(&save_project, R"({"project":{"version":1,"root":)" + root_json() +
                                     R"(,"decisions":{"b2":{"group":"drums","name":"Snare"},)"
                                     R"("a1":{"group":"drums","name":"Kick","order":1,"instrument":"kick"}},)"
                                     R"("clean":{"hide":[1,"x"]}}})"));
  const std::string saved =
      R"({"version":1,"root":)" + root_json() +
      R"(,"decisions":{"a1":{"group":"drums","name":"Kick","order":1,"instrument":"kick"},)"
      R"("b2":{"group":"drums","name":"Snare","order":null}},"clean":{"hide":[1,"x"]},)"
      R"("meta":{"lastOpened":null,"files":null,"tracks":null}})";
  for (const std::string& spelt :
       {folder_.string(), folder_.string() + "/", (folder_ / ".." / "Session").string()}) {
    auto loaded = run(&load_project, R"({"root":")" + spelt + "\"}");
    ASSERT_TRUE(loaded) << spelt << ": " << loaded.error();
    EXPECT_EQ(*loaded, saved) << spelt;
  }

  struct Case {
    std::string what, stored;
  } nulls[] = {
      {"another folder's project", R"({"version":1,"root":"/elsewhere/Session"})"},
      {"a damaged file", R"({"version":1,"root":)"},
  };
  for (const Case& c : nulls) {
    std::ofstream(file(), std::ios::trunc) << c.stored;
    auto loaded = run(&load_project, load);
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.error();
    EXPECT_EQ(*loaded, "null") << c.what;
  }

  const std::pair<std::string, std::string_view> refused[] = {{"Music/Session", kNotFullPath},
                                                              {(folder_ / "gone").string(), kNotFound}};
  for (const auto& [root, error] : refused) {
    auto loaded = run(&load_project, R"({"root":")" + root + "\"}");
    ASSERT_FALSE(loaded) << root;
    EXPECT_EQ(loaded.error(), error);
  }
}

}  // namespace
}  // namespace quor_app
