/*
 * Checks the naming, folder, free-space and wording helpers by their results, with many inputs set
 * right where a limit or a rounding rule takes effect. The text rules are tables run in a loop
 * with EXPECT, so a failing row is reported and the rows after it still run. The folder tests
 * share a fixture with a temporary directory and work on the real file system, which is what
 * decides whether a name is taken or too long.
 */
#include "quor-core/base/build_names.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/base/publish.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::build {
namespace {
namespace fs = std::filesystem;

TEST(NamePrefix, CancelledPassesAndOthersGetTheName) {
  EXPECT_TRUE(prefix_error_for_with_file("Kick", QuorError::cancelled()).is_cancelled());
  EXPECT_EQ(prefix_error_for_with_file("Kick", QuorError::cancelled()).display(),
            "Stopped before finishing. Nothing was changed.");
  // Errno 28 is a full drive. The inner error's wording survives the prefix, but its kind becomes
  // Message.
  const auto e =
      prefix_error_for_video_copy("Kick", error::io_error_at("/a", error::IoError::from_errno(28)));
  EXPECT_EQ(e.kind(), error::ErrorKind::Message);
  EXPECT_EQ(e.display(), "Kick: Couldn't access /a: the drive is full. Free some space, then try again.");
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SafeNameTest, Cases) {
  struct Case {
    std::string in, out;
  };
  const std::string letters150(150, 'a');
  // Character 100 is the space, so the cut leaves it last and the trim takes the result to 99.
  const std::string space_at_100 = std::string(99, 'b') + " " + std::string(20, 'c');
  // The last rows meet the byte limit: 50 notes of four bytes fill 200 exactly, and 100 letters of
  // two bytes reach both limits uncut. With 66 three-byte letters and a space, 199 bytes are used
  // and the next letter would make 202, so the cut ends on the space, which goes too.
  const std::vector<Case> cases = {
      {"  My  Song: Final?  ", "My Song- Final-"},
      {"a\"b*c/d:e<f>g?h\\i|j", "a-b-c-d-e-f-g-h-i-j"},
      {"...", "Untitled"},
      {"", "Untitled"},
      {" . . ", "Untitled"},
      {"one\ttwo\nthree\u2003four\u0085five", "one two three four five"},
      {"bell\x07here\u009Cend", "bell here end"},
      {".hidden", "hidden"},
      {"name. ", "name"},
      {"Kick 01.wav", "Kick 01.wav"},
      {"nul.tar.gz", "nul.tar.gz_"},
      {"con.txt", "con.txt_"},
      {"Aux", "Aux_"},
      {"com1", "com1_"},
      {"LPT1", "LPT1_"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"prn ", "prn_"},
      {letters150, std::string(100, 'a')},
      {space_at_100, std::string(99, 'b')},
      {std::string(99, 'd') + "...x", std::string(99, 'd') + "."},
      {"Ünïcödé 日本語 🎵", "Ünïcödé 日本語 🎵"},
      {"\xF0\x9F\x8E\xB5" + std::string(150, 'x'), "\xF0\x9F\x8E\xB5" + std::string(99, 'x')},
      {"bad\xFFutf", "bad\uFFFDutf"},
      {repeat("\u97F3", 100), repeat("\u97F3", 66)},
      {repeat("\U0001F3B5", 100), repeat("\U0001F3B5", 50)},
      {repeat("\u97F3", 66) + " " + repeat("\u97F3", 30), repeat("\u97F3", 66)},
      {repeat("\u00C4", 100), repeat("\u00C4", 100)},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_name(c.in), c.out) << c.in;
}

class BuildFolderTest : public ::testing::Test {
 protected:
  temp_dir::TempDir tmp_{"build"};
  // Must stay below tmp_, as members are initialised in the order they are declared.
  const fs::path dir_ = tmp_.path();
};

// A track or project named in letters of three or four bytes each: the session folder, a
// numbered item of it and their staging names can all be made on the drive.
TEST_F(BuildFolderTest, LongNamesOfWideLettersFitTheDrive) {
  // safe_name leaves 198 and 200 bytes. In the longer case the suffix makes 213, and the staging
  // name adds 15 and the process id: 235 with seven digits, under the 255 a drive takes.
  for (const std::string& typed : {repeat("\u97F3", 100), repeat("\U0001F3B5", 100)}) {
    const std::string name = safe_name(typed);
    const auto [folder_name, folder] = unique_folder(dir_, name + " (Zelv Audio)");
    // create_directory returns true only when it made a new folder, so this also fails if the name
    // was taken.
    EXPECT_TRUE(fs::create_directory(staging_for(dir_, folder_name))) << typed;
    EXPECT_TRUE(fs::create_directory(folder)) << typed;
    const fs::path item = folder / fmt::format("{:02} {} {}.wav", 12, name, 2);
    EXPECT_TRUE(std::ofstream(item).good()) << typed;
    EXPECT_TRUE(std::ofstream(folder / publish::staging_name(item.filename().string())).good()) << typed;
  }
}

TEST_F(BuildFolderTest, UniqueFolderSkipsEverythingTaken) {
  EXPECT_EQ(unique_folder(dir_, "Song"), std::make_pair(std::string("Song"), dir_ / "Song"));

  fs::create_directory(dir_ / "Song");
  fs::create_directory(dir_ / "Song 2");
  EXPECT_EQ(unique_folder(dir_, "Song"), std::make_pair(std::string("Song 3"), dir_ / "Song 3"));

  // A file and a link that leads nowhere take a name just as a folder does.
  std::ofstream(dir_ / "Take") << "x";
  // Looking through the link would find nothing and call the name free, so this holds
  // unique_folder to lstat.
  fs::create_symlink(dir_ / "nowhere", dir_ / "Take 2");
  EXPECT_EQ(unique_folder(dir_, "Take").first, "Take 3");
  // Nothing was created.
  EXPECT_FALSE(fs::exists(dir_ / "Song 3"));
}

TEST_F(BuildFolderTest, StagingFolderIsHiddenAndNamesTheProcess) {
  EXPECT_EQ(staging_for(dir_, "Song (Zelv Audio)"),
            dir_ / fmt::format(".Song (Zelv Audio).zelv-partial-{}", ::getpid()));
  EXPECT_FALSE(fs::exists(staging_for(dir_, "x")));
}

TEST_F(BuildFolderTest, FreeSpaceAsksTheDeepestExistingAncestor) {
  struct statvfs info {};
  ASSERT_EQ(::statvfs(dir_.c_str(), &info), 0);
  // f_bavail leaves out blocks kept for the superuser and is counted in units of f_frsize. Signed,
  // because the difference below may be negative.
  const auto expected = static_cast<std::int64_t>(info.f_bavail * info.f_frsize);
  const auto missing = free_space(dir_ / "a" / "b" / "c");
  ASSERT_TRUE(missing.has_value());
  // Other processes write to the same drive meanwhile; the drive, not the byte, must agree.
  EXPECT_LT(std::llabs(static_cast<std::int64_t>(*missing) - expected), 256ll << 20);

  // The length is given because the string would otherwise end at the NUL.
  EXPECT_EQ(free_space(fs::path(std::string("/tmp/a\0b", 8))), std::nullopt);
}

TEST(BuildWordingTest, SizesRatesAndConfirmedTexts) {
  struct Bytes {
    std::uint64_t bytes;
    const char* text;
  };
  // 999,999,999 is just under 1 GB, so megabytes are chosen before rounding lifts it to 1000; 0 is
  // raised to the 1 MB floor.
  for (const Bytes& b :
       {Bytes{0, "1 MB"}, Bytes{1'499'999, "1 MB"}, Bytes{12'000'000, "12 MB"}, Bytes{999'999'999, "1000 MB"},
        Bytes{1'000'000'000, "1.0 GB"}, Bytes{2'340'000'000, "2.3 GB"}, Bytes{120'500'000'000, "120.5 GB"}}) {
    EXPECT_EQ(human_bytes(b.bytes), b.text) << b.bytes;
  }
  struct Rate {
    std::uint32_t hz;
    const char* text;
  };
  // Only exact thousands lose the decimal: 47999 becomes 480 tenths and keeps its ".0".
  for (const Rate& r : {Rate{44100, "44.1 kHz"}, Rate{48000, "48 kHz"}, Rate{96000, "96 kHz"},
                        Rate{88200, "88.2 kHz"}, Rate{22050, "22.1 kHz"}, Rate{0, "0 kHz"},
                        // exact halves round up even where the double lies just below them
                        Rate{7350, "7.4 kHz"}, Rate{11025, "11.0 kHz"}, Rate{47999, "48.0 kHz"},
                        Rate{4294967295, "4294967.3 kHz"}}) {
    EXPECT_EQ(khz(r.hz), r.text) << r.hz;
  }
  EXPECT_EQ(confirmed_text(std::nullopt), std::nullopt);
  EXPECT_EQ(confirmed_text("   "), std::nullopt);
  EXPECT_EQ(confirmed_text("Dark   ambient\n"), "Dark ambient");
  EXPECT_EQ(confirmed_text(std::string(200, 'a')), std::string(120, 'a'));
  // Cutting before trimming would leave only spaces here. The accented letter is character 120 but
  // takes bytes 120 and 121, so the limit counts characters.
  EXPECT_EQ(confirmed_text(std::string(130, ' ') + std::string(119, 'e') + "\u00e9xyz"),
            std::string(119, 'e') + "\u00e9");
}

TEST(JoinFileNameTest, Cases) {
  struct Case {
    const char* path;
    fs::path want;
  };
  const fs::path folder = "/out/Audio";
  // Paths compare part by part and a trailing separator adds an empty part, so "/out/Audio/"
  // differs from "/out/Audio".
  for (const Case& c :
       {Case{"/abs/dir/Kick.wav", folder / "Kick.wav"}, Case{"Snare.wav", folder / "Snare.wav"},
        Case{"rel/dir/", folder / "dir"}, Case{"a/b/.", folder / "b"}, Case{"/", fs::path("/out/Audio/")},
        Case{"a/..", fs::path("/out/Audio/")}, Case{"", fs::path("/out/Audio/")}}) {
    EXPECT_EQ(join_file_name(folder, c.path), c.want) << c.path;
  }
}

}  // namespace
}  // namespace quor_core::build
