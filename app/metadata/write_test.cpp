// The metadata commands through zelv-cmd: read a folder, plan and write in place, take it back,
// and the files are as before byte for byte.
#include "app/metadata/write.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/delivery/test_cmd.hpp"
#include "quor-core/metadata/test_support.hpp"
#include "quor-core/testing/read_back.hpp"

namespace quor_app::tags {
namespace {

namespace fs = std::filesystem;
namespace mt = quor_core::metadata::testing;
using quor_app::delivery::testing::as_json;

// The base class supplies the temporary folder, the command runner and the audit list that the
// tests use.
class MetaWriteCommands : public quor_app::delivery::testing::CommandFolder {};

TEST_F(MetaWriteCommands, WriteInPlaceThenUndoLeavesEveryFileAsBefore) {
  const auto album = dir / "Album";
  fs::create_directories(album / "sub");
  // Every file starts with the title Old, which lets the request below ask one of them for a title
  // it already has. With errors as the only output, an empty text means ffmpeg succeeded.
  for (const char* name : {"a.wav", "b.flac", "sub/c.mp3"}) {
    ASSERT_EQ(mt::run(fmt::format("ffmpeg -v error -f lavfi -i sine=duration=1 -metadata title=Old {}",
                                  mt::quoted(album / name))),
              "");
  }
  // Changes into the album first so that the output holds relative names. The whole text is
  // compared later, so a changed or missing file among the three shows up.
  const auto sums = [&] {
    return mt::run("cd " + mt::quoted(album) + " && sha256sum a.wav b.flac sub/c.mp3");
  };
  const auto before = sums();

  auto read = run("meta_read_folder", fmt::format(R"({{"root":{}}})", as_json(album)));
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_NE(read.out.find(R"("relPath":"sub/c.mp3")"), std::string::npos) << read.out;

  // One item of each sort: a.wav gets a new title, b.flac keeps its own, and the mp3 is named with
  // a doubled slash. That makes the 2 writes and 1 unchanged expected of the plan.
  const std::string request =
      R"({"items":[{"relPath":"a.wav","meta":{"title":"New"}},{"relPath":"b.flac","meta":{"title":"Old"}},)"
      R"({"relPath":"sub//c.mp3","meta":{"title":"New","artist":"Ana"}}],"target":{"kind":"inPlace"}})";
  auto plan = run("meta_plan", fmt::format(R"({{"root":{},"request":{}}})", as_json(album), request));
  ASSERT_EQ(plan.status, 0) << plan.err;
  // The line end is a separate ordinary literal because a raw string would keep the backslash and
  // the n as two characters.
  EXPECT_TRUE(plan.out.ends_with(R"("outDir":null,"writes":2,"unchanged":1,"errors":0})"
                                 "\n"))
      << plan.out;

  auto write = run("meta_run", fmt::format(R"({{"root":{},"request":{}}})", as_json(album), request));
  ASSERT_EQ(write.status, 0) << write.err;
  EXPECT_TRUE(write.out.starts_with(R"({"written":2,"folder":)")) << write.out;
  // TPE1 is the ID3 artist frame, so this shows that the item with the doubled slash reached the
  // real file.
  EXPECT_NE(mt::mutagen_tags(album / "sub/c.mp3").find("TPE1=Ana"), std::string::npos);
  // Compares the audio with a freshly generated tone of the same settings, so writing tags must
  // leave the sound itself unchanged.
  EXPECT_EQ(mt::audio_md5(album / "a.wav"),
            mt::run("ffmpeg -v error -f lavfi -i sine=duration=1 -map 0:a -f md5 -"));

  auto can = run("meta_can_undo", fmt::format(R"({{"root":{}}})", as_json(album)));
  ASSERT_EQ(can.status, 0) << can.err;
  EXPECT_EQ(can.out, "true\n");

  auto undo = run("meta_undo_in_place", fmt::format(R"({{"root":{}}})", as_json(album)));
  ASSERT_EQ(undo.status, 0) << undo.err;
  EXPECT_TRUE(undo.out.starts_with(R"({"restored":2,"skipped":[],"backup":)")) << undo.out;
  EXPECT_TRUE(undo.out.ends_with(R"(,"reasons":[]})"
                                 "\n"))
      << undo.out;
  EXPECT_EQ(sums(), before);
  // Guards the two indexes below; the write comes first in the list and its undo second.
  ASSERT_GE(audit().size(), 2U);
  EXPECT_EQ(audit()[0].summary, "Tags written into 2 files");
  EXPECT_EQ(audit()[1].summary, "2 files put back from the backup");
  // The undo uses up what it restored from, so the same folder offers no second one.
  auto none = run("meta_can_undo", fmt::format(R"({{"root":{}}})", as_json(album)));
  EXPECT_EQ(none.out, "false\n");
}

// A delivery folder: tagged copies, the sheet with a received formula made inert, the record; taken
// back whole.
TEST_F(MetaWriteCommands, PackageWritesCopiesAndTheSheetThenGoesBackWhole) {
  const auto album = dir / "Album";
  const auto out = dir / "Out";
  fs::create_directories(album);
  fs::create_directories(out);
  for (const char* name : {"a.wav", "b.flac"})
    ASSERT_EQ(
        mt::run(fmt::format("ffmpeg -v error -f lavfi -i sine=duration=1 {}", mt::quoted(album / name))), "");
  // The j delimiter is needed because the formula puts a closing parenthesis right before a quote,
  // which would end a plain raw string.
  const std::string items =
      R"j([{"relPath":"a.wav","meta":{"title":"New"}},{"relPath":"b.flac","meta":{"title":"=HYPERLINK(1)"}}])j";
  const std::string rest =
      R"j("preset":{"name":"Zelv standard","notes":"","fills":[],"verified":false,"fromTemplate":null},)j"
      R"j("rights":{"owner":"","year":"","contact":"","extra":""},)j"
      R"j("columns":[{"header":"File","target":{"kind":"path"}},)j"
      R"j({"header":"Title","target":{"kind":"field","field":"title"}}])j";
  // The second text holds bare members without outer braces; they become part of the object built
  // here.
  const std::string request = fmt::format(R"({{"items":{},"destination":{},{}}})", items, as_json(out), rest);
  auto made = run("meta_package", fmt::format(R"({{"root":{},"request":{}}})", as_json(album), request));
  ASSERT_EQ(made.status, 0) << made.err;
  const auto folder = out / "Album (tagged)";
  EXPECT_EQ(made.out, fmt::format(R"({{"folder":{},"csv":{},"written":2,"skipped":[]}})"
                                  "\n",
                                  as_json(folder), as_json(folder / "Metadata.csv")));
  // The sheet starts with a UTF-8 byte order mark and ends its rows with CR LF. The mark is its
  // own literal because a hex escape takes in following hex digits, and the F of File is one. The
  // formula gets a leading apostrophe, which keeps a spreadsheet from running it.
  EXPECT_EQ(quor_core::read_back::text(folder / "Metadata.csv"),
            "\xEF\xBB\xBF"
            "File,Title\r\na.wav,New\r\nb.flac,'=HYPERLINK(1)\r\n");
  // The tag keeps the title as it was given; only the cell in the sheet is changed.
  EXPECT_NE(mt::mutagen_tags(folder / "b.flac").find("=HYPERLINK(1)"), std::string::npos);
  ASSERT_FALSE(audit().empty());
  EXPECT_EQ(audit().back().summary, "Delivery folder with 2 tagged files and Metadata.csv");

  auto undone = run("meta_package_undo", fmt::format(R"({{"folder":{}}})", as_json(folder)));
  ASSERT_EQ(undone.status, 0) << undone.err;
  // The count covers the two tagged copies and not the sheet, although the sheet goes with the
  // folder.
  EXPECT_EQ(undone.out, "{\"removed\":2,\"folderKept\":false}\n");
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace quor_app::tags
