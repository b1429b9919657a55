// The workspace commands answered here: the waveform of a file in an opened folder, exports,
// what may be opened, the cloud folders, track-detail records and the opened document.
#include "app/library/workspace.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/opened_document.hpp"
#include "app/paths.hpp"
#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/mix.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/scoped_env.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

// Calls the workspace handlers directly and checks their answers together with what they leave on
// disk. The fixture gives each test a fresh temporary folder, its own app and player state, and a
// data folder inside it; `run` turns a JSON text into a call for whichever handler it is handed.
// Tests set up the state a command depends on, such as playback roots, scan results or a mix file,
// often running the command once before and once after to show the difference. The opened document
// is the exception: it is not held in the fixture.
class WorkspaceTest : public ::testing::Test {
 protected:
  quor_core::temp_dir::TempDir made_{"workspace"};
  // Links in the temporary path are resolved once here, so that paths built from `dir_` compare
  // equal to the resolved ones the commands work with. It must follow `made_`, which creates the
  // folder.
  const fs::path dir_ = fs::canonical(made_.path());
  AppState state_;
  player::PlayerState player_;
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app_{state_, player_, *pool_, dir_ / "data"};

  // The handler is passed in and called directly, so the fixed command name doesn't choose what
  // runs.
  Answer run(Answer (*body)(Call&), const std::string& json) {
    Call call(app_, "audio_waveform", *quor_core::json::parse_value(json),
              std::make_shared<testing::RecordingReply>());
    return body(call);
  }
  // Counts the numbers between `"mins":[` (8 characters) and the next `]` as commas plus one:
  // `-1,0,1` has two commas, so 3. An empty list has no comma either and needs its own case to
  // give 0.
  static std::size_t points_in(const std::string& answer) {
    const auto mins = answer.find("\"mins\":[");
    const auto end = answer.find(']', mins);
    const std::string list = answer.substr(mins + 8, end - mins - 8);
    return list.empty() ? 0 : std::count(list.begin(), list.end(), ',') + 1;
  }
};

TEST_F(WorkspaceTest, WaveformOnlyOfFilesInOpenedFolders) {
  QUOR_NEED_TOOLS("sox");
  // 30 s at 44.1 kHz: enough 256-frame stretches for the largest overview.
  fs::create_directories(dir_ / "open");
  const fs::path wav = dir_ / "open" / "tone.wav";
  // 30 × 44,100 is 1,323,000 frames, about 5,168 stretches of 256, which is more than the 4,000
  // points of the largest case.
  ASSERT_TRUE(quor_core::tools::run(
                  "sox", {"-n", "-r", "44100", "-b", "16", wav.string(), "synth", "30", "sine", "440"})
                  .ok());
  std::ofstream(dir_ / "open" / "notes.txt") << "not audio at all, just words in a file";
  // Left without its closing brace so that each case can append its `points` before closing the
  // object.
  const std::string path_arg = R"({"path":")" + wav.string() + "\"";

  // The file exists and is readable audio; it is refused only because no folder has been allowed
  // for the player yet.
  auto refused = run(&audio_waveform, path_arg + "}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNotOpenedFolder);

  allow_playback(player_, dir_ / "open");
  struct Case {
    std::string points;
    // The point count after clamping. An absent and a null `points` both fall back to 600. The
    // handler itself only cuts at 1,000,000, so the limits of 16 and 4,000 are applied further
    // down, in the analysis.
    std::size_t want;
  } cases[] = {{"", 600},
               {R"(,"points":null)", 600},
               {R"(,"points":0)", 16},
               {R"(,"points":16)", 16},
               {R"(,"points":100)", 100},
               {R"(,"points":5000)", 4000}};
  for (const Case& c : cases) {
    auto answer = run(&audio_waveform, path_arg + c.points + "}");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->starts_with(R"({"waveform":{"mins":[)")) << c.points;
    // The length is a double, and 30.0 is written as `30` with no decimal part.
    EXPECT_TRUE(answer->ends_with(R"(,"durationSecs":30})")) << answer->substr(answer->size() - 40);
    // The overview groups whole 256-frame stretches, so it draws at most the points asked for
    // (after clamping) and never fewer than half of them.
    EXPECT_LE(points_in(*answer), c.want) << c.points;
    // For 5,000 asked, clamped to 4,000, the 5,168 or so stretches must be taken in pairs, which
    // gives about 2,584 points: under 4,000 but over 2,000.
    EXPECT_GT(points_in(*answer), c.want / 2) << c.points;
  }
  // This file is in an allowed folder, so it gets as far as decoding and fails there. The wording
  // is the decoder's, so only its presence is checked.
  auto text = run(&audio_waveform, R"({"path":")" + (dir_ / "open" / "notes.txt").string() + "\"}");
  ASSERT_FALSE(text);
  EXPECT_FALSE(text.error().empty());
  auto missing = run(&audio_waveform, R"({"path":")" + (dir_ / "open" / "absent.wav").string() + "\"}");
  ASSERT_FALSE(missing);
  // The path check runs before the allowed folders are consulted, so an absent file gets its own
  // sentence.
  EXPECT_EQ(missing.error(), kNotFound);
}

// Adds JSON quotes but escapes nothing, so it suits only paths without quotes, backslashes or
// control characters.
std::string quoted(const fs::path& p) { return "\"" + p.native() + "\""; }

TEST_F(WorkspaceTest, ExportsAreSavedWholeWithFormulasGuarded) {
  // The capitals matter: the extension is lowered before it is compared, so this file must still
  // be guarded as a CSV.
  const fs::path csv = dir_ / "Report.CSV";
  ASSERT_TRUE(
      run(&export_text, R"({"path":)" + quoted(csv) + R"(,"contents":"File,Note\n=cmd|calc,-3 dB\n"})"));
  EXPECT_EQ(quor_core::read_back::text(csv), "File,Note\n'=cmd|calc,'-3 dB\n");
  // JSON and text are saved as they are.
  const fs::path json = dir_ / "notes.json";
  ASSERT_TRUE(run(&export_text, R"({"path":)" + quoted(json) + R"(,"contents":"=not a formula"})"));
  EXPECT_EQ(quor_core::read_back::text(json), "=not a formula");

  // `.csv` counts as having no extension, because its only dot comes first. The kind is checked
  // before anything is written, so no file may appear.
  for (const char* name : {"report.pdf", "report", ".csv"}) {
    EXPECT_EQ(run(&export_text, R"({"path":)" + quoted(dir_ / name) + R"(,"contents":"x"})"),
              std::unexpected(std::string(kExportKinds)))
        << name;
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  }

  // A link at the target is replaced, never followed.
  std::ofstream(dir_ / "precious.txt") << "keep";
  fs::create_symlink(dir_ / "precious.txt", dir_ / "link.txt");
  ASSERT_TRUE(run(&export_text, R"({"path":)" + quoted(dir_ / "link.txt") + R"(,"contents":"new"})"));
  EXPECT_EQ(quor_core::read_back::text(dir_ / "precious.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(quor_core::read_back::text(dir_ / "link.txt"), "new");

  // A failed write leaves the old file as it was.
  fs::create_directories(dir_ / "locked");
  std::ofstream(dir_ / "locked" / "old.txt") << "old";
  // The export is first written beside its target, so a folder that can't be written to is enough
  // to make it fail.
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // Permission bits don't bind a privileged user such as root; the write would then succeed, so
  // the check is skipped.
  if (::access((dir_ / "locked").c_str(), W_OK) != 0) {
    auto refused =
        run(&export_text, R"({"path":)" + quoted(dir_ / "locked" / "old.txt") + R"(,"contents":"new"})");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Couldn't save the export: ")) << refused.error();
    EXPECT_EQ(quor_core::read_back::text(dir_ / "locked" / "old.txt"), "old");
  }
  // Write permission is given back so that the temporary folder can be removed with its contents.
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

TEST_F(WorkspaceTest, ProgramsAndLaunchersAreNotOpened) {
  struct Case {
    const char* name;
    std::string content;
    bool executable;
    bool refused;
  };
  // A Windows program: "MZ", and at the offset stored at 0x3c the "PE" signature.
  std::string windows_program = "MZ" + std::string(0x3a, '\0') + std::string("\x40\0\0\0PE\0\0", 8);
  // The checks run in this order: execute bits, extension, then the first 4,096 bytes. `run.wav`
  // is refused by its mode alone. `launch.sh. ` loses its trailing space and dot and is judged as
  // `sh`, while `mix.wav.` becomes `wav` and passes on its content.
  const Case cases[] = {
      {"mix.wav", "RIFF", false, false},
      {"notes.txt", "hello", false, false},
      {"tool",
       "\x7f"
       "ELF",
       true, true},
      {"run.wav", "RIFF", true, true},
      {"start.desktop", "[Desktop Entry]", false, true},
      {"Install.SH", "echo", false, true},
      {"readme", "#!/bin/sh\nrm -rf ~", false, true},
      // Judged by what they hold, whatever the name and the mode say.
      {"copied-tool.wav",
       "\x7f"
       "ELF\x02\x01\x01",
       false, true},
      {"setup.dat", windows_program, false, true},
      {"start", "# made by hand\n\n[Desktop Entry]\r\nExec=sh -c 'rm -rf ~'\n", false, true},
      {"old-launcher", "[KDE Desktop Entry]\nExec=x", false, true},
      {"launch.desktop ", "Exec", false, true},
      {"launch.sh. ", "echo", false, true},
      {"app.JNLP", "<jnlp/>", false, true},
      {"old.kdelnk", "Exec", false, true},
      // Text that only mentions such things is a document.
      {"notes.md", "MZ is a label.\nA launcher starts with [Desktop Entry] on a line.\n", false, false},
      {"mix.wav.", "RIFF", false, false},
  };
  for (const auto& c : cases) {
    const fs::path file = made_.write(c.name, c.content);
    // `add` keeps the existing bits; without it the file would be left with the execute bit only.
    if (c.executable) fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(runs_as_program(file), c.refused) << c.name;
    if (c.refused) {
      // Only refused files go through `open_file`, since a document would start a real application
      // on the machine running the test.
      EXPECT_EQ(run(&open_file, R"({"path":)" + quoted(file) + "}"),
                std::unexpected(std::string(kNotADocument)))
          << c.name;
    }
  }
  EXPECT_FALSE(runs_as_program(dir_));  // a folder opens in the file browser
}

TEST(OpenUrl, OnlyOurOwnPagesAndTheSupportLink) {
  struct Case {
    std::string_view url;
    bool ours;
  };
  // A site must be the whole link or be followed by `/`, `?` or `#`. The `.community` case begins
  // with the maker's site but goes on with `m`, so it is refused. The mail link must match
  // exactly, which rules out an added `?body=x`. The length 27 is given because the text holds a
  // NUL: 25 characters up to the last slash, the NUL and the `x`.
  const Case cases[] = {
      {"https://zelv.kelvrin.com", true},
      {"https://zelv.kelvrin.com/download", true},
      {"https://zelv.kelvrin.com?from=app", true},
      {"https://zelv.kelvrin.com#help", true},
      {"https://kelvrin.com/about", true},
      {"mailto:support@kelvrin.com", true},
      {"https://zelv.kelvrin.com.evil.example", false},
      {"https://kelvrin.community", false},
      {"http://zelv.kelvrin.com", false},
      {"mailto:support@kelvrin.com?body=x", false},
      // A control character would reach the opener as part of the link.
      {"https://zelv.kelvrin.com/\nfile:///etc/passwd", false},
      {"https://zelv.kelvrin.com/a\tb", false},
      {"https://zelv.kelvrin.com/\x7f", false},
      {"mailto:support@kelvrin.com\r\n", false},
      {std::string_view("https://zelv.kelvrin.com/\0x", 27), false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_our_page(c.url), c.ours) << c.url;
}

// The opener is given a moment to fail: when no application takes the page (here: no desktop, no
// display, and a browser that refuses), the user is told so instead of waiting for a page that
// never opens.
TEST_F(WorkspaceTest, OpenerThatGivesUpIsTheAnswer) {
  QUOR_NEED_TOOLS("xdg-open");
  using quor_core::scoped_env::ScopedEnv;
  fs::create_directories(dir_ / "empty");
  const std::string empty = (dir_ / "empty").native();
  // These must stay in scope until the command has run. The configuration and data folders point
  // to an empty one so that the machine's own choice of browser isn't found, and `false` is a
  // program that does nothing but exit with a failure.
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt), session("DESKTOP_SESSION", std::nullopt),
      kde("KDE_FULL_SESSION", std::nullopt), gnome("GNOME_DESKTOP_SESSION_ID", std::nullopt),
      mate("MATE_DESKTOP_SESSION_ID", std::nullopt), bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt),
      display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt),
      config("XDG_CONFIG_HOME", empty), config_dirs("XDG_CONFIG_DIRS", empty), data("XDG_DATA_HOME", empty),
      data_dirs("XDG_DATA_DIRS", empty), browser("BROWSER", "false");
  // The link has to be one that `is_our_page` accepts, or the answer would be the refusal and the
  // opener would never start.
  const auto page = run(&open_url, R"({"url":"https://zelv.kelvrin.com/download"})");
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().starts_with("Couldn't open the page: ")) << page.error();
}

TEST_F(WorkspaceTest, CloudFoldersThatExistWithoutRepeats) {
  // The part of a name before its first `-` is the service. Google's entry leads to the `My Drive`
  // inside it, two OneDrive accounts both stay because their paths differ, and `iCloudSomething`
  // matches no service and is dropped.
  for (const char* folder : {"Dropbox", "Library/CloudStorage/GoogleDrive-ana@example.com/My Drive",
                             "Library/CloudStorage/OneDrive-Personal", "Library/CloudStorage/OneDrive-Work",
                             "Library/CloudStorage/Box-Box", "Library/CloudStorage/iCloudSomething"})
    fs::create_directories(dir_ / folder);
  fs::create_symlink(dir_ / "Dropbox", dir_ / "Library/CloudStorage/Dropbox");
  auto found = cloud_folders_under(dir_);
  std::vector<std::pair<std::string, fs::path>> got;
  for (const auto& f : found) got.emplace_back(f.name, f.path);
  // The first entry comes from the fixed list and keeps its place; the others follow the
  // directory's own order, which is unspecified, so they are sorted before comparing.
  std::sort(got.begin() + 1, got.end());
  const std::vector<std::pair<std::string, fs::path>> expected = {
      {"Dropbox", dir_ / "Dropbox"},
      {"Box", dir_ / "Library/CloudStorage/Box-Box"},
      {"Dropbox", dir_ / "Library/CloudStorage/Dropbox"},  // another path to one folder joins too
      {"Google Drive", dir_ / "Library/CloudStorage/GoogleDrive-ana@example.com/My Drive"},
      {"OneDrive", dir_ / "Library/CloudStorage/OneDrive-Personal"},
      {"OneDrive", dir_ / "Library/CloudStorage/OneDrive-Work"},
  };
  EXPECT_EQ(got, expected);
  // Listing a folder that isn't there sets the error code instead of throwing, and none of the
  // fixed candidates exists either.
  EXPECT_TRUE(cloud_folders_under(dir_ / "nobody").empty());
}

TEST_F(WorkspaceTest, TrackDetailsAreNotedAndTheOpenedDocumentIsTakenOnce) {
  // Both forms of a details list are used: `accepted` maps a field to a list, `typed` to a single
  // text, which is turned into a list of one. The unknown `extra` is ignored, because an object is
  // read by its four known keys.
  ASSERT_EQ(run(&track_details_record, R"({"record":{"track":"/M/Song.wav","how":"acceptSure",
      "accepted":{"genre":["Rock","Pop"]},"typed":{"mood":"calm"},"extra":1}})"),
            "null");
  const std::string log = quor_core::read_back::text(dir_ / "data" / "audit-log.jsonl");
  // Values are counted, not fields: Rock and Pop make 2 although both belong to `genre`.
  EXPECT_NE(log.find("2 of Zelv's suggestions accepted, 1 value of your own"), std::string::npos) << log;
  EXPECT_NE(log.find("/M/Song.wav"), std::string::npos) << log;
  EXPECT_EQ(run(&track_details_record, R"({"record":{}})"), "null");
  // `colour` is not a known field, so neither form can be read and the command fails before noting
  // anything.
  EXPECT_FALSE(run(&track_details_record, R"({"record":{"accepted":{"colour":"red"}}})"));

  EXPECT_EQ(run(&session_mix, R"({"root":)" + quoted(dir_) + "}"), "null");

  (void)take_opened_document();
  // The opened document is kept outside the fixture, so the take above first clears whatever may
  // have been left there.
  note_opened_document("/a/Receipt.ZELVCHECK");
  EXPECT_EQ(run(&opened_file, "{}"), R"("/a/Receipt.ZELVCHECK")");
  EXPECT_EQ(run(&opened_file, "{}"), "null");
}

TEST_F(WorkspaceTest, SessionMixGivesEachScannedFileItsTrackLines) {
  const fs::path session = dir_ / "Session";
  fs::create_directories(session);
  quor_core::mix::Mix mix;
  mix.source = "Studio 5.1";
  // Sends name their bus by id: `b1` here is what makes the kick's send read as "Reverb" below.
  mix.buses = {{"b1", "Reverb", std::nullopt, "effect", {}}};
  quor_core::mix::TrackMix kick{"t1", "Kick", std::nullopt, {}, {"Audio/Kick.wav"}};
  kick.channel.volume_db = -6.0f;
  kick.channel.pan = -0.3f;
  kick.channel.sends = {{"b1", -12.0f, true, true}};
  // Two tracks each play a `hat.wav` from a different folder, so that name alone can't tell which
  // is meant.
  mix.tracks = {kick,
                {"t2", "Hats", std::nullopt, {}, {"A/hat.wav"}},
                {"t3", "Hats 2", std::nullopt, {}, {"B/hat.wav"}}};
  made_.write("Session/.zelv-mix.json", quor_core::mix::to_text(mix));
  const std::string args = R"({"root":)" + quoted(session) + "}";
  // Before a scan the mix is named, with no files yet.
  EXPECT_EQ(run(&session_mix, args), R"({"source":"Studio 5.1","files":{}})");

  FolderAssets assets;
  // Only the first path is written exactly as in the mix. `Bounce/kick.wav` is expected to find
  // the kick by its file name, ignoring case and folder; `C/hat.wav` fits two tracks and
  // `notes.wav` none, so both are left out.
  for (const char* rel : {"Audio/Kick.wav", "Bounce/kick.wav", "C/hat.wav", "notes.wav"}) {
    quor_core::model::Asset a;
    a.rel_path = rel;
    a.abs_path = session / rel;
    assets[rel] = a;
  }
  (**state_.scans.lock())[session] = assets;
  // The `j` delimiter is needed because the text contains `)"` after "pre-fader", which would end
  // a plain raw string. A pan of -0.3 reads as 30% left.
  const std::string lines =
      R"j({"name":"Kick","lines":["Fader -6.0 dB · Pan 30% left","Send → Reverb at -12.0 dB (pre-fader)"]})j";
  // The files are kept in a sorted map, so `Audio` comes before `Bounce` and the whole answer can
  // be compared as text.
  EXPECT_EQ(run(&session_mix, args), R"({"source":"Studio 5.1","files":{"Audio/Kick.wav":)" + lines +
                                         R"(,"Bounce/kick.wav":)" + lines + "}}");

  // A mix that can't be parsed answers null just as a missing one does, even though the scan is
  // still there.
  made_.write("Session/.zelv-mix.json", "{");
  EXPECT_EQ(run(&session_mix, args), "null");
  EXPECT_FALSE(run(&session_mix, R"({"root":"relative/path"})"));
}

}  // namespace
}  // namespace quor_app
