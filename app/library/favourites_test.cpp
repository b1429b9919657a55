// The library index, favourites, collections and recent-projects commands over a data folder made
// by hand: what each answers and which folders become playable.
#include "app/library/favourites.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/library/projects.hpp"
#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

// Each test gets its own fixture, so it starts with an empty temporary folder and a fresh
// application state. The members depend on their order: `app_` refers to the state, the player and
// the pool declared above it, and destruction in reverse order ends the pool while the state and
// player still exist.
class LibraryCommandsTest : public ::testing::Test {
 protected:
  quor_core::temp_dir::TempDir made_{"library-commands"};
  // Resolved once here because the tests compare whole paths with the playable folders, and a
  // temporary folder reached through a link would be spelled differently.
  const fs::path dir_ = fs::canonical(made_.path());
  const fs::path data_ = dir_ / "data";
  AppState state_;
  player::PlayerState player_;
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app_{state_, player_, *pool_, data_};

  // Calls the command's function directly, without looking its name up. Every call in a test
  // shares `app_`, so folders made playable by one command are still there for the next. `json`
  // must be valid, as the parsed value is taken unchecked.
  Answer run(Answer (*body)(Call&), const std::string& json = "{}") {
    Call call(app_, "library", *quor_core::json::parse_value(json),
              std::make_shared<testing::RecordingReply>());
    return body(call);
  }
  // EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a
  // function that returns one. A refused command fails the test with its message and gives a
  // default value.
  quor_core::json::Value run_json(Answer (*body)(Call&), const std::string& json = "{}") {
    auto answer = run(body, json);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *quor_core::json::parse_value(*answer) : quor_core::json::Value();
  }
  // Returns a copy, so the player's record is locked only for the length of this call.
  std::vector<fs::path> allowed() {
    auto record = player_.record.lock();
    return (*record)->allowed_roots;
  }
  static std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void set_time(const fs::path& file, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
  }
};

TEST_F(LibraryCommandsTest, TheIndexListsAnalysedSoundsWithChoicesThenSamples) {
  const fs::path mix = dir_ / "Mix";
  made_.write("Mix/Vox.wav", "x");
  made_.write("data/Analysis/a.json",
              fmt::format(R"({{"version":7,"build":"b","root":"{0}","assets":{{"Vox.wav":{{"kind":"audio",
                  "id":"v1","relPath":"Vox.wav","absPath":"{0}/Vox.wav","fileName":"Vox.wav",
                  "label":{{"group":"unknown","instrument":"Shaker","confidence":"low"}}}}}}}})",
                          mix.native()));
  // The choice is tied to the sound by its id, "v1", under the same root as the scan above, not by
  // its file name.
  made_.write(
      "data/Projects/p.json",
      fmt::format(R"({{"version":1,"root":"{}","decisions":{{"v1":{{"group":"leadVocal","name":"Lead"}}}}}})",
                  mix.native()));
  made_.write(
      "data/Samples/s.json",
      R"({"version":1,"root":"relative/Kit","items":{"k":{"absPath":"/nowhere/k.wav","class":"kick"}}})");

  auto index = run_json(&library_index);
  ASSERT_EQ(index.array()->size(), 2u);
  const auto& vox = (*index.array())[0];
  // The choice wins over the scan's label: group "unknown" becomes "vocals" through "leadVocal",
  // the scan's "Shaker" is dropped rather than kept beside it, and the chosen name arrives as
  // `trackName`.
  EXPECT_EQ(*vox.find("group")->string(), "vocals");
  EXPECT_TRUE(vox.find("instrument")->is_null());
  EXPECT_EQ(*vox.find("trackName")->string(), "Lead");
  EXPECT_EQ(*vox.find("exists"), quor_core::json::Value(true));
  const auto& kick = (*index.array())[1];
  // The sample's class "kick" is answered as the instrument "Kick". Its file isn't on disk, and
  // the entry is still listed, marked as not existing.
  EXPECT_EQ(*kick.find("instrument")->string(), "Kick");
  EXPECT_EQ(*kick.find("exists"), quor_core::json::Value(false));
  // Only the analysed folder is a full path of an existing folder.
  EXPECT_EQ(allowed(), (std::vector<fs::path>{mix}));
}

TEST_F(LibraryCommandsTest, NothingScannedYetIsAnEmptyIndexAndList) {
  EXPECT_EQ(run(&library_index), "[]");
  EXPECT_EQ(run(&list_projects), "[]");
  EXPECT_EQ(run(&favourites_list), "[]");
  EXPECT_EQ(run(&collections_list), "[]");
  // Asking for a list must not create the data folder as a side effect.
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(LibraryCommandsTest, RecentProjectsAreTheTwentyLatestOpened) {
  for (int i = 0; i < 25; ++i) {
    // Project 0 has no opening time; projects 1 to 24 get 1001 to 1024, so a higher number means
    // opened later.
    const std::string meta =
        i == 0 ? "null" : fmt::format(R"({{"lastOpened":{},"files":3,"tracks":1}})", 1000 + i);
    made_.write(fmt::format("data/Projects/{}.json", i),
                fmt::format(R"({{"version":1,"root":"{}/P{}","decisions":{{}},"clean":{{}},"meta":{}}})",
                            dir_.native(), i, meta));
  }
  fs::create_directories(dir_ / "P24");
  // Lies among the project files but ends in ".tmp"; the places checked below, P24 first and P5
  // last, are those of the real projects alone.
  made_.write("data/Projects/x.json.tmp", "{}");
  auto list = run_json(&list_projects);
  ASSERT_EQ(list.array()->size(), 20u);
  const auto& first = (*list.array())[0];
  // The name is the last part of the project's root, "P24", not the name of its file, "24.json".
  EXPECT_EQ(*first.find("name")->string(), "P24");
  EXPECT_EQ(*first.find("exists"), quor_core::json::Value(true));
  EXPECT_EQ(*(*list.array())[1].find("exists"), quor_core::json::Value(false));
  // Newest first, place 0 is P24, so place 19 is P5; P4 and older fall outside the twenty.
  EXPECT_EQ(*(*list.array())[19].find("name")->string(), "P5");

  // Choices saved for a folder never opened don't make it a recent project.
  fs::remove_all(data_ / "Projects");
  // Tested alone because above, project 0 would have been cut by the limit of twenty anyway.
  made_.write("data/Projects/0.json",
              fmt::format(R"({{"version":1,"root":"{}/P0","meta":null}})", dir_.native()));
  EXPECT_TRUE(recent_projects(data_ / "Projects").empty());
}

TEST_F(LibraryCommandsTest, FavouritesAndCollectionsRoundTrip) {
  made_.write("Kit/Kick.wav", "x");
  const std::string entry = fmt::format(
      R"({{"id":"a","root":"{0}/Kit","relPath":"Kick.wav","absPath":"{0}/Kit/Kick.wav","fileName":"Kick.wav",
          "group":"drums","confidence":"high","sizeBytes":1,"exists":true}})",
      dir_.native());
  auto set = run_json(&favourite_set, R"({"entry":)" + entry + R"(,"on":true})");
  ASSERT_EQ(set.array()->size(), 1u);
  EXPECT_EQ(*(*set.array())[0].find("exists"), quor_core::json::Value(true));
  auto listed = run_json(&favourites_list);
  EXPECT_EQ(*(*listed.array())[0].find("exists"), quor_core::json::Value(true));
  EXPECT_EQ(allowed(), (std::vector<fs::path>{dir_ / "Kit"}));

  // Starring another sound after the first one's file went: the answer shows the first as gone,
  // not the "there" it was starred with.
  made_.write("Kit/Snare.wav", "y");
  // The stored entry still says `exists` is true, so only a fresh look at the disk can answer
  // false below.
  fs::remove(dir_ / "Kit/Kick.wav");
  std::string other = entry;
  // Turns the Kick entry into a Snare entry: the file name is replaced in `relPath`, `absPath` and
  // `fileName`, then the id changes from "a" to "b". Neither replacement contains the text it
  // replaces, so searching on from `at + 1` comes to an end.
  for (const auto& [from, to] : {std::pair{"Kick.wav", "Snare.wav"}, std::pair{R"("id":"a")", R"("id":"b")"}})
    for (auto at = other.find(from); at != std::string::npos; at = other.find(from, at + 1))
      other.replace(at, std::string_view(from).size(), to);
  auto both = run_json(&favourite_set, R"({"entry":)" + other + R"(,"on":true})");
  ASSERT_EQ(both.array()->size(), 2u);
  // The newest star comes first: Snare, whose file is there, then Kick, whose file is gone.
  EXPECT_EQ(*(*both.array())[0].find("exists"), quor_core::json::Value(true));
  EXPECT_EQ(*(*both.array())[1].find("exists"), quor_core::json::Value(false));
  EXPECT_EQ(run(&favourite_set, R"({"entry":)" + other + R"(,"on":false})").value_or("").find("Snare"),
            std::string::npos);
  // A favourite can be removed although its file no longer exists.
  EXPECT_EQ(run(&favourite_set, R"({"entry":)" + entry + R"(,"on":false})"), "[]");

  EXPECT_EQ(
      run(&collection_save, R"({"name":"x","sounds":[]})"),
      std::unexpected(std::string("Couldn't save the collection: A collection needs at least one sound.")));
  // A null id asks for a new collection. The answer holds just this one, so the refused save above
  // left nothing behind.
  auto saved = run_json(&collection_save, R"({"id":null,"name":" Groove ","sounds":[{"absPath":"/a.wav",
      "fileName":"a.wav","part":"reference"}]})");
  ASSERT_EQ(saved.array()->size(), 1u);
  const auto& c = (*saved.array())[0];
  EXPECT_EQ(*c.find("name")->string(), "Groove");
  // Fields the request left out are filled in: `audioHash` as null and `off` as false.
  const auto& sound = (*c.find("sounds")->array())[0];
  EXPECT_TRUE(sound.find("audioHash")->is_null());
  EXPECT_EQ(*sound.find("off"), quor_core::json::Value(false));
  // The id was made by the save, so it has to be read from the answer.
  EXPECT_EQ(run(&collection_remove, R"({"id":")" + *c.find("id")->string() + R"("})"), "[]");
}

// A list file cut short or edited wrongly by hand is not an empty list: the screen is told, the
// file stays until the next change sets it aside, and that change starts a new list.
TEST_F(LibraryCommandsTest, AListFileThatDoesntReadIsToldNotShownEmpty) {
  const std::string favourites = R"({"version":1,"items":[{"id":"a","root":"/r")";
  // Unlike the favourites above, which break off in the middle, this is well-formed JSON; its one
  // collection has an empty sounds list, and the file must still be reported as unreadable.
  const std::string collections = R"({"version":1,"items":[{"id":"c","name":"Beat","sounds":[]}]})";
  made_.write("data/favourites.json", favourites);
  made_.write("data/collections.json", collections);
  EXPECT_EQ(run(&favourites_list), std::unexpected(std::string(kFavouritesUnreadable)));
  EXPECT_EQ(run(&collections_list), std::unexpected(std::string(kCollectionsUnreadable)));
  // Listing leaves the damaged file exactly as it was; only a change may set it aside.
  EXPECT_EQ(text_of(data_ / "favourites.json"), favourites);

  // The removal succeeds on a new, empty list, and nothing is carried over from the damaged file.
  EXPECT_EQ(run(&collection_remove, R"({"id":"c"})"), "[]");
  EXPECT_EQ(text_of(data_ / "collections.damaged.json"), collections);
  EXPECT_EQ(run(&collections_list), "[]");
}

}  // namespace
}  // namespace quor_app
