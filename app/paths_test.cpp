// The path guards, the playback grant, the moving claim and link encoding.
#include "app/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/assets.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

TEST(CheckedPath, RefusesWhatIsNotAFullExistingPath) {
  quor_core::temp_dir::TempDir dir{"paths"};
  // The temporary folder may itself lie behind a link, so expected paths are built from its
  // resolved name.
  const fs::path real = fs::canonical(dir.path());
  struct Case {
    std::string text;
    std::string_view error;
  };
  // The length of 6 keeps the zero byte and the x after it. Passed on as a C string, that text
  // would end at the zero and resolve as /tmp, so checked_path has to refuse it beforehand.
  for (const Case& c :
       {Case{"", kNotFullPath}, Case{"Music/take.wav", kNotFullPath},
        Case{(real / "absent.wav").string(), kNotFound}, Case{std::string("/tmp\0x", 6), kNotFound}}) {
    auto got = checked_path(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
  fs::create_directory(real / "a");
  fs::create_directory_symlink(real / "a", real / "link");
  // The link leads to a, the two dots go up to the temporary folder, and a is entered again.
  EXPECT_EQ(checked_path((real / "link" / ".." / "a").string()), real / "a");
  EXPECT_EQ(checked_path("/tmp/../tmp"), fs::canonical("/tmp"));
}

TEST(CheckedSavePath, ResolvesTheFolderOfANewFile) {
  quor_core::temp_dir::TempDir dir{"paths"};
  const fs::path real = fs::canonical(dir.path());
  fs::create_directory_symlink(real, real / "here");
  struct Case {
    std::string text;
    std::string_view error;
  };
  // Joining an empty name leaves a trailing slash and so no file name. The last case has a proper
  // name and fails only later, when its folder doesn't resolve.
  for (const Case& c : {Case{"/", kNotSavePath}, Case{"", kNotSavePath}, Case{"report.html", kNotSavePath},
                        Case{(real / "sub" / "").string(), kNotSavePath},
                        Case{(real / "..").string(), kNotSavePath}, Case{(real / ".").string(), kNotSavePath},
                        Case{(real / "absent" / "report.html").string(), kSaveFolderNotFound}}) {
    auto got = checked_save_path(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
  // The report doesn't exist: only its folder is resolved, and the name is joined on unchanged.
  EXPECT_EQ(checked_save_path((real / "here" / "report.html").string()), real / "report.html");
}

TEST(WithExtension, AddsOrReplacesTheLastExtension) {
  // For "Studio.json" the 11 characters lose the extension's 4 and the dot, leaving "Studio".
  // "new." loses just its dot, while the leading dot of ".hidden" starts no extension, so the new
  // one is added.
  for (const auto& [given, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"/a/Studio", "/a/Studio.zelvprofile"},
           {"/a/Studio.json", "/a/Studio.zelvprofile"},
           {"/a/Studio.zelvprofile", "/a/Studio.zelvprofile"},
           {"/a/new.", "/a/new.zelvprofile"},
           {"/a/.hidden", "/a/.hidden.zelvprofile"}})
    EXPECT_EQ(with_extension(given, "zelvprofile"), fs::path(want)) << given;
}

TEST(AllowPlayback, ListsAFolderOnceAndLetsThePageReadIt) {
  quor_core::temp_dir::TempDir dir{"paths"};
  const fs::path real = fs::canonical(dir.path());
  { std::ofstream(real / "a.wav") << "x"; }
  player::PlayerState player;
  allow_playback(player, real);
  // The repeated call must add nothing, and as the folder is already in resolved form, one name is
  // listed in total.
  allow_playback(player, real);
  auto record = player.record.lock();
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)->allowed_roots, std::vector<fs::path>{real});
  EXPECT_TRUE(player::allowed((*record)->allowed_roots, real / "a.wav"));
  EXPECT_EQ(shell::asset_scope().permit(real / "a.wav"), real / "a.wav");
}

TEST(AllowPlayback, AFolderReachedThroughALinkLetsItsFilesPlay) {
  quor_core::temp_dir::TempDir dir{"paths"};
  const fs::path real = fs::canonical(dir.path());
  fs::create_directory(real / "Samples");
  { std::ofstream(real / "Samples" / "a.wav") << "x"; }
  fs::create_directory_symlink(real / "Samples", real / "Linked");
  player::PlayerState player;
  allow_playback(player, real / "Linked");
  allow_playback(player, real / "Linked");
  // Returns a copy of the list, so the player's lock is released before allow_playback takes it
  // again below.
  const auto roots = [&] { return (*player.record.lock())->allowed_roots; };
  // The player is handed resolved paths: the folder counts under the name it resolves to as well.
  EXPECT_TRUE(player::allowed(roots(), *checked_path((real / "Linked" / "a.wav").native())));
  // The grant covers the folder and what is below it, not the files beside it.
  EXPECT_FALSE(player::allowed(roots(), real / "a.wav"));
  allow_playback(player, real / "Samples");
  // The first call listed the link and then its target, so granting the target directly finds it
  // already there.
  EXPECT_EQ(roots(), (std::vector<fs::path>{real / "Linked", real / "Samples"}));
}

TEST(BeginMoving, OneOwnerAndNeverBesideAScan) {
  AppState state;
  {
    // The claim takes the moving flag before it looks at the scan, so a refusal has to give the
    // flag back, which is checked below.
    state.scanning = true;
    auto refused = begin_moving(state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kScanReading);
    EXPECT_FALSE(state.moving);
    state.scanning = false;
  }
  {
    auto owner = begin_moving(state);
    ASSERT_TRUE(owner);
    auto second = begin_moving(state);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kAlreadyMoving);
    // The refused second claim must not release the flag the first owner still holds.
    EXPECT_TRUE(state.moving);
  }
  // The owner went out of scope with the block above, and that alone frees the flag.
  EXPECT_FALSE(state.moving);
}

}  // namespace
}  // namespace quor_app
