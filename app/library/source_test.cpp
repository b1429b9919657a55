// Opening a source: a folder (or a link to one) answers its canonical self with its mix's source and
// becomes playable; anything else but a zip archive is refused; a zip archive made by the zip tool
// is unpacked under "Imports" with what was left out; chosen files are gathered there.
#include "app/library/source.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/dispatch.hpp"
#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/model/mix.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

// Runs both commands against a data folder inside a temporary one. The order of the members
// matters: app_ is built from state_, player_ and the pool, so they are declared before it and
// outlive it.
class SourceTest : public ::testing::Test {
 protected:
  quor_core::temp_dir::TempDir made_{"source"};
  // Made canonical because the commands answer canonical paths; a temporary folder reached through
  // a link would otherwise never match the expected text.
  const fs::path dir_ = fs::canonical(made_.path());
  AppState state_;
  player::PlayerState player_;
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app_{state_, player_, *pool_, dir_ / "data"};

  Answer run(const fs::path& path) {
    // The path goes into the JSON unescaped, so test paths must not contain quotes or backslashes.
    Call call(app_, "prepare_source", *quor_core::json::parse_value(R"({"path":")" + path.native() + R"("})"),
              std::make_shared<testing::RecordingReply>());
    return prepare_source(call);
  }
  Answer gather(const std::vector<std::string>& paths) {
    std::string args = R"({"paths":[)";
    // Only the first path follows the "[", so only the later ones get a comma: a and b become
    // ["a","b"].
    for (const auto& p : paths) args += (args.back() == '[' ? "\"" : ",\"") + p + "\"";
    Call call(app_, "prepare_files", *quor_core::json::parse_value(args + "]}"),
              std::make_shared<testing::RecordingReply>());
    return prepare_files(call);
  }
  fs::path imports() const { return dir_ / "data" / "Imports"; }
  std::size_t imported_folders() const {
    // When "Imports" doesn't exist yet, the error goes to ec and the iterator equals the end, so
    // the count is 0.
    std::error_code ec;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(imports(), ec), fs::directory_iterator()));
  }
  // A short tone made by sox.
  fs::path tone(const std::string& name) {
    fs::create_directories((dir_ / name).parent_path());
    // EXPECT, not ASSERT: a failing ASSERT returns without a value, which doesn't compile in a
    // function that returns a path.
    EXPECT_TRUE(quor_core::tools::run("sox", {"-n", "-r", "48000", "-b", "16", (dir_ / name).native(),
                                              "synth", "0.1", "sine", "440"})
                    .ok());
    return dir_ / name;
  }
  // A zip made by the zip tool holding `files`, each under its last name.
  fs::path zip(const std::string& name, const std::vector<fs::path>& files) {
    // "-j" drops the folders from the stored names: "Drums/take.wav" is stored as "take.wav".
    std::vector<std::string> args{"-q", "-j", (dir_ / name).native()};
    for (const auto& f : files) args.push_back(f.native());
    EXPECT_TRUE(quor_core::tools::run("zip", args).ok());
    return dir_ / name;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(SourceTest, AFolderIsUsedInPlaceWithItsMix) {
  quor_core::mix::Mix mix;
  mix.source = "Studio Six 6.5";
  made_.write("Song/.zelv-mix.json", quor_core::mix::to_text(mix));
  // A mix file that doesn't read must not stop the folder from opening; it only leaves "mixSource"
  // null.
  made_.write("Broken/.zelv-mix.json", "{");
  // A folder despite its name: it must be used in place and not handed to the unpacker.
  fs::create_directories(dir_ / "Plain.zip");
  fs::create_directory_symlink(dir_ / "Song", dir_ / "Link");

  EXPECT_EQ(run(dir_ / "Link"), R"({"root":")" + (dir_ / "Song").native() +
                                    R"(","fromZip":null,"skipped":[],"mixSource":"Studio Six 6.5"})");
  EXPECT_EQ(run(dir_ / "Broken"), R"({"root":")" + (dir_ / "Broken").native() +
                                      R"(","fromZip":null,"skipped":[],"mixSource":null})");
  EXPECT_TRUE(run(dir_ / "Plain.zip"));
  // The first run went through "Link", yet the folder made playable is the one the link leads to.
  auto record = player_.record.lock();
  EXPECT_EQ((*record)->allowed_roots.front(), dir_ / "Song");
}

TEST_F(SourceTest, OnlyFoldersAndZipArchivesAreSources) {
  const fs::path fake_zip = made_.write("fake.zip", "not a zip at all");
  // A single audio file is refused here too; prepare_files is the command that takes those.
  const fs::path wav = made_.write("a.wav", "RIFF\x24\0\0\0WAVE");
  EXPECT_EQ(run(fake_zip), std::unexpected(std::string(kNotASource)));
  EXPECT_EQ(run(wav), std::unexpected(std::string(kNotASource)));
  // An empty archive is only its end record; any name will do.
  const fs::path empty = made_.write("Song.dawproject", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(run(empty), R"({"root":")" + (imports() / "Song").native() +
                            R"(","fromZip":"Song.dawproject","skipped":[],"mixSource":null})");
  EXPECT_FALSE(run(dir_ / "missing"));
  // A named pipe dropped as an archive: reading it would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.zip").c_str(), 0600), 0);
  // The file type alone refuses it, before sniff_path would open it.
  EXPECT_EQ(run(dir_ / "pipe.zip"), std::unexpected(std::string(kNotASource)));
}

TEST_F(SourceTest, AZipIsUnpackedUnderImportsAndBecomesPlayable) {
  QUOR_NEED_TOOLS("sox", "zip");
  const fs::path take = tone("Drums/take.wav");
  const fs::path session = zip("Session.zip", {take});
  // The end of the answer is the same for both runs below; only the folder differs.
  const std::string answer = R"(","fromZip":"Session.zip","skipped":[],"mixSource":null})";
  EXPECT_EQ(run(session), R"({"root":")" + (imports() / "Session").native() + answer);
  EXPECT_EQ(read(imports() / "Session" / "take.wav"), read(take));
  {
    // The lock is let go at the end of this block, before the next run adds its folder to the same
    // list.
    auto record = player_.record.lock();
    EXPECT_EQ((*record)->allowed_roots.back(), imports() / "Session");
  }
  // The same archive again gets a folder of its own beside the first.
  EXPECT_EQ(run(session), R"({"root":")" + (imports() / "Session (1)").native() + answer);
}

TEST_F(SourceTest, EntriesThatEscapeTheFolderAreLeftOutAndDamagedArchivesLeaveNothing) {
  QUOR_NEED_TOOLS("sox", "zip");
  // The zip tool won't store a climbing name, so one of the same length is put in its place.
  const fs::path keep = tone("keep.wav");
  // "abcx.wav" and "../x.wav" are both 8 bytes long, so the swap leaves every length and offset in
  // the archive valid.
  const fs::path climb = tone("abcx.wav");
  std::string bytes = read(zip("Escape.zip", {keep, climb}));
  // A zip stores each name twice, beside the entry's data and in the directory at the end, and
  // both must change. The new name doesn't contain the old one, so searching again from the same
  // place moves on.
  for (auto at = bytes.find("abcx.wav"); at != std::string::npos; at = bytes.find("abcx.wav", at))
    bytes.replace(at, 8, "../x.wav");
  const fs::path escape = made_.write("Escape.zip", bytes);
  EXPECT_EQ(
      run(escape),
      R"({"root":")" + (imports() / "Escape").native() +
          R"(","fromZip":"Escape.zip","skipped":[["../x.wav","its path points outside the archive"]],"mixSource":null})");
  EXPECT_TRUE(fs::exists(imports() / "Escape" / "keep.wav"));
  // This is where "../x.wav" would land if it were joined to the "Escape" folder.
  EXPECT_FALSE(fs::exists(imports() / "x.wav"));

  // A zip cut short has no directory; one whose data is spoiled fails on the entry. Neither
  // leaves a folder behind.
  const std::string good = read(zip("Whole.zip", {keep}));
  // The directory sits at the end of a zip, so the first half has lost it but still starts like a
  // zip. It gets past the sniffing and fails in the extraction.
  const fs::path cut = made_.write("Cut.zip", good.substr(0, good.size() / 2));
  std::string spoiled_bytes = good;
  // Starting at byte 120 skips the entry's local header, 30 fixed bytes plus a short name and
  // extra fields, and spoils the data after it. The first bytes stay as they were, so the file is
  // still taken for a zip.
  for (std::size_t i = 120; i < 400 && i < spoiled_bytes.size(); ++i) spoiled_bytes[i] = '\x5a';
  const fs::path spoiled = made_.write("Spoiled.zip", spoiled_bytes);
  // Counted after the "Escape" import, so only folders left by the two damaged archives could
  // change it.
  const std::size_t before = imported_folders();
  for (const auto& damaged : {cut, spoiled}) {
    auto answer = run(damaged);
    ASSERT_FALSE(answer) << damaged;
    // Only the opening words are compared, since the two archives fail for different reasons.
    EXPECT_TRUE(answer.error().starts_with("This archive can't be opened safely: ")) << answer.error();
  }
  EXPECT_EQ(imported_folders(), before);
}

// A DAWproject archive made with Python's zipfile: "project.xml" and the files named after it,
// each given as archive name then path on disk.
constexpr std::string_view kMakeDawProject = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('project.xml', sys.stdin.read())
    for name, path in zip(sys.argv[2::2], sys.argv[3::2]):
        z.write(path, name)
)";

// Covers the three places a project's file can be: in the archive, beside the archive, and outside
// the archive's own folder.
TEST_F(SourceTest, ADawProjectArchiveBringsItsMix) {
  QUOR_NEED_TOOLS("python3", "sox");
  // This also makes "../kick.wav" a real file as seen from "Song", so that entry is left out for
  // where it leads and not because it is missing.
  const fs::path inside = tone("kick.wav");
  tone("Song/b.wav");
  // "audio/kick.wav" is packed in the archive, "b.wav" lies beside it in "Song", and "../kick.wav"
  // climbs out of "Song". The application's name and version together become the source "Studio
  // 5.1".
  const std::string project = R"(<Project><Application name="Studio" version="5.1"/><Structure>
      <Track id="t1" name="Kick" contentType="audio"><Channel><Volume value="0.5"/><Pan value="0.35"/></Channel></Track>
    </Structure><Arrangement><Lanes track="t1">
      <File path="audio/kick.wav"/><File path="b.wav"/><File path="../kick.wav"/>
    </Lanes></Arrangement></Project>)";
  const fs::path archive = dir_ / "Song" / "Song.dawproject";
  // The project's text goes in on standard input, which the script stores as "project.xml". After
  // the archive's path the arguments come in pairs, so "audio/kick.wav" is the stored name and the
  // path after it is the file read.
  ASSERT_TRUE(quor_core::tools::run(
                  "python3",
                  {"-c", std::string(kMakeDawProject), archive.native(), "audio/kick.wav", inside.native()},
                  project)
                  .ok());
  const fs::path folder = imports() / "Song";
  EXPECT_EQ(
      run(archive),
      R"({"root":")" + folder.native() +
          R"(","fromZip":"Song.dawproject","skipped":[["../kick.wav","This path leads outside the project's folder, so Zelv didn't copy it."]],"mixSource":"Studio 5.1"})");
  // Read back from the disk, which shows that the import stored the mix in the unpacked folder and
  // didn't just answer its source.
  auto mix = quor_core::mix::load(folder);
  ASSERT_TRUE(mix);
  ASSERT_EQ(mix->tracks.size(), 1u);
  // The file found beside the archive is now named by its copy under "External", while the one
  // left out keeps its path as written.
  EXPECT_EQ(mix->tracks[0].files,
            (std::vector<std::string>{"audio/kick.wav", "External/b.wav", "../kick.wav"}));
  EXPECT_EQ(read(folder / "External/b.wav"), read(dir_ / "Song/b.wav"));

  // Not a project: refused in the importer's words, and nothing it held is left under "Imports".
  const fs::path other = dir_ / "Other.dawproject";
  // The other entries unpack without trouble before the project is refused, so the removal has
  // real files to clear, one of them a dot file.
  ASSERT_TRUE(quor_core::tools::run("python3",
                                    {"-c", std::string(kMakeDawProject), other.native(), "audio/kick.wav",
                                     inside.native(), ".ZELV-TIDY.JSON", inside.native()},
                                    "<Session/>")
                  .ok());
  EXPECT_EQ(run(other), std::unexpected(std::string("This isn't a DAWproject file.")));
  EXPECT_FALSE(fs::exists(imports() / "Other"));
  std::vector<std::string> left;
  // The whole listing is compared, so a leftover under some other name would show too; "Song" is
  // from the import above.
  for (const auto& e : fs::directory_iterator(imports())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Song"});
}

// Both inputs are good ones, so each command gets past its path checks and stops only at the data
// folder.
TEST_F(SourceTest, WithoutADataFolderNothingIsUnpackedOrGathered) {
  QUOR_NEED_TOOLS("sox");
  const fs::path take = tone("take.wav");
  const fs::path empty = made_.write("Empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  // This handle names no data folder, and the environment is changed below so that none can be
  // found there either.
  AppHandle lost{state_, player_, *pool_, std::nullopt};
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Copied before the environment changes, because setenv and unsetenv may invalidate what getenv
  // returned. After that the pointers only tell whether a variable was set.
  const std::string saved_home = home ? home : "", saved_xdg = xdg ? xdg : "";
  ::setenv("HOME", "relative", 1);
  ::unsetenv("XDG_DATA_HOME");
  auto call = [&](std::string_view command, const std::string& args) {
    Call c(lost, command, *quor_core::json::parse_value(args), std::make_shared<testing::RecordingReply>());
    return command == "prepare_source" ? prepare_source(c) : prepare_files(c);
  };
  // Both answers are kept and compared only once the environment is back as it was.
  const Answer unpacked = call("prepare_source", R"({"path":")" + empty.native() + R"("})");
  const Answer gathered = call("prepare_files", R"({"paths":[")" + take.native() + R"("]})");
  home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
  // Nothing to do when it wasn't set before, since it was unset above.
  if (xdg) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  EXPECT_EQ(unpacked, std::unexpected(std::string(kNoWorkingFolder)));
  EXPECT_EQ(gathered, std::unexpected(std::string(kNoWorkingFolder)));
}

TEST_F(SourceTest, ChosenAudioFilesAreGatheredAndTheRestListed) {
  QUOR_NEED_TOOLS("sox");
  const fs::path a = tone("Drums/a.wav");
  const fs::path b = tone("Drums/b.wav");
  const fs::path notes = made_.write("Drums/notes.txt", "kick louder");
  // The 2 counts the two tones; the text file is left out and not counted.
  const fs::path folder = imports() / "Drums (2 files)";
  const std::string answer =
      R"({"root":")" + folder.native() +
      R"(","fromZip":null,"skipped":[["notes.txt","it isn't an audio or MIDI file"]],"mixSource":null})";
  // Given out of order on purpose: the later call passes the same files in another order and must
  // still find this folder.
  EXPECT_EQ(gather({b.native(), notes.native(), a.native()}), answer);
  EXPECT_EQ(read(folder / "a.wav"), read(a));
  EXPECT_TRUE(fs::exists(folder / "b.wav"));
  {
    auto record = player_.record.lock();
    EXPECT_EQ((*record)->allowed_roots.back(), folder);
  }
  // The same choice again answers the same folder.
  EXPECT_EQ(gather({a.native(), b.native(), notes.native()}), answer);
  // Still one folder, so the second call made no "(1)" beside the first as a zip opened twice
  // does.
  EXPECT_EQ(imported_folders(), 1u);

  EXPECT_EQ(gather({}), std::unexpected(std::string(kNoFilesChosen)));
  // With no audio or MIDI file in the choice there is no folder to answer, so the reason for the
  // file left out moves into the error.
  EXPECT_EQ(
      gather({notes.native()}),
      std::unexpected(std::string("None of those is an audio file Zelv can read (notes.txt: it isn't an "
                                  "audio or MIDI file).")));
  // A path that doesn't pass the check stops the call before anything is copied.
  const fs::path c = tone("Bass/c.wav");
  // The good file comes first, so copying as the paths are checked would already have made a
  // folder when the missing one is refused. The count below stays at 1.
  auto refused = gather({c.native(), (dir_ / "missing.wav").native()});
  EXPECT_FALSE(refused);
  EXPECT_EQ(imported_folders(), 1u);
}

}  // namespace
}  // namespace quor_app
