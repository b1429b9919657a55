// Connecting and building against a scripted Pro Tools stand-in (grpcio) over real TCP. The
// stand-in logs every command with its JSON and, on saving, the session it holds and the digest
// of each file it copied in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quor-core/base/syscmd.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/library/scan.hpp"
#include "quor-core/protools/build.hpp"
#include "quor-core/protools/connection.hpp"
#include "quor-core/protools/plan.hpp"
#include "quor-core/protools/test_stand_in.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::ptsl {
namespace {

namespace fs = std::filesystem;
using stand_in::ScriptedProTools;

#define PT_NEED_STAND_IN()             \
  QUOR_NEED_TOOLS("python3", "b3sum"); \
  QUOR_NEED(tools::have_python_modules({"grpc"}), "python3 with grpc")

// One track as the manifest will list it. The defaults give a stereo track at the very start;
// tracks with the same group_id belong to one part.
struct PtBounceTrack {
  std::string name;
  std::string group_id;
  std::uint16_t channels = 2;
  double position_secs = 0;
};

// A bounce folder written by hand in the manifest's form, with a small distinct file per track.
fs::path pt_write_bounce(const temp_dir::TempDir& dir, const std::vector<PtBounceTrack>& tracks,
                         std::string_view extra = "", std::uint32_t rate = 48000) {
  // The folder's name is fixed, so one TempDir holds one bounce. A rate other than 48000 changes
  // only the manifest's number, since the audio files are plain text and carry no rate of their
  // own.
  const fs::path folder = dir / "Song Bounce";
  // The JSON is put together as text with nothing escaped, so a track name or group id with a
  // quote or a backslash would break the manifest. `extra` lands straight after the tracks array
  // and has to begin with its own comma when it isn't empty.
  std::string list;
  for (const auto& track : tracks) {
    // Relative to the bounce folder, as the manifest wants it. The track name doubles as the file
    // name, so two tracks of the same name would share one file.
    const std::string output = "Audio/" + track.name + ".wav";
    (void)dir.write(fs::path("Song Bounce") / output, "RIFF-" + track.name + std::string(100, 'x'));
    // The first placeholder is the separating comma, empty for the first track. Snare from kPtBand
    // becomes
    // ,{"name":"Snare","groupId":"drums","output":"Audio/Snare.wav","channels":1,"positionSecs":0.5}.
    list += fmt::format(R"({}{{"name":"{}","groupId":"{}","output":"{}","channels":{},"positionSecs":{}}})",
                        list.empty() ? "" : ",", track.name, track.group_id, output, track.channels,
                        track.position_secs);
  }
  (void)dir.write(
      fs::path("Song Bounce") / kManifestName,
      fmt::format(R"({{"sampleRate":{},"format":"i24","sessionFile":"Song.ptx","tracks":[{}]{}}})", rate,
                  list, extra));
  return folder;
}

// Two drum tracks share a part while bass and vocals have one track each, so the builds with
// folders make a single folder, Drums, and leave the other two at the top level. Mono and stereo
// are mixed, and at 48 kHz the positions are samples 0, 24000, 48000 and 96000. Many expected
// strings below depend on these names, this order and these numbers.
const std::vector<PtBounceTrack> kPtBand = {{"Kick", "drums", 1, 0},
                                            {"Snare", "drums", 1, 0.5},
                                            {"Bass", "bass", 2, 1},
                                            {"Lead Vox", "vocals", 2, 2}};

// What one run left behind. `outcome` carries the error of whichever stage failed first, and
// `steps` stays empty when the bounce couldn't be read or the connection failed, because
// build_session was never reached.
struct PtBuilt {
  Result<BuildOutcome> outcome;
  std::vector<std::string> steps;
};

PtBuilt pt_build(const fs::path& bounce, const std::optional<fs::path>& chosen = std::nullopt) {
  // Starts as an error, so a path that returned without setting the outcome couldn't pass for a
  // finished build.
  PtBuilt built{std::unexpected(QuorError::message("not run")), {}};
  auto spec = spec_from_delivery(bounce);
  if (!spec) {
    built.outcome = std::unexpected(spec.error());
    return built;
  }
  auto connection = connect();
  if (!connection) {
    built.outcome = std::unexpected(connection.error());
    return built;
  }
  // The sink writes into the local `built`, which outlives the call. The messages gathered before
  // a failure are kept, so a test can check how far a refused build got.
  built.outcome = build_session(**connection, *spec, chosen,
                                [&](std::string message) { built.steps.push_back(std::move(message)); });
  return built;
}

// Gives a sentence in both cases, so comparing it with an expected refusal fails readably when the
// build unexpectedly succeeds, instead of reading an error that isn't there.
std::string pt_outcome_text(const PtBuilt& built) {
  return built.outcome ? std::string("built") : built.outcome.error().display();
}

// Track order of the saved session as "name[folder]#colour".
std::string pt_layout(const json::Value& session) {
  std::string out;
  for (const auto& track : *session.find("tracks")->array()) {
    out += out.empty() ? "" : ", ";
    out += *track.find("name")->string();
    // An empty folder name means the track is at the top level and gets no brackets.
    if (const auto* folder = track.find("folder")->string(); !folder->empty()) out += "[" + *folder + "]";
    // A null colour means none was set and prints nothing. Colour 0 is a real place in the palette
    // and prints as "#0", so a track made without colour reads "Bass" and a coloured one "Bass#1".
    if (const auto* colour = track.find("colour"); !colour->is_null())
      out += "#" + json::write_value(*colour);
  }
  return out;
}

TEST(ProToolsConnect, SentencesForEachWayOfFailing) {
  PT_NEED_STAND_IN();
  // Ends every sentence here but the one for a missing version, where the introduction had already
  // succeeded.
  const std::string hint = std::string(kAafHint);
  struct Case {
    std::string scenario;
    std::string expected;
  } cases[] = {
      {R"({"connect":"waiting"})",
       "Pro Tools is waiting for you: answer the window open in Pro Tools (a licence, sign-in or permission "
       "question), then try again. " +
           hint},
      {R"({"connect":"refused"})",
       "Pro Tools refused the connection. Check that Pro Tools is signed in to your Avid account, has no "
       "session "
       "or dialog open, and that scripting is available in your edition (Pro Tools Intro and some trials may "
       "not "
       "allow it). " +
           hint},
      {R"({"connect":"refused-why"})",
       "Pro Tools refused the connection. Pro Tools said: scripting is switched off (Pro Tools didn't allow "
       "it (the "
       "edition may not allow scripting, or it is waiting for you to allow Zelv) (PT_Forbidden)) (status 4). "
       "Check that Pro Tools is signed in to your Avid account, has no session or dialog open, and that "
       "scripting is available in your edition (Pro Tools Intro and some trials may not allow it). " +
           hint},
      {R"({"connect":"busy"})", "Pro Tools didn't let Zelv connect: gRPC status 14: Pro Tools busy. " + hint},
      {R"({"fail":{"55":"no version"}})",
       "Pro Tools didn't say its version: no version (PT_UnknownError) (status 4)"},
      // A server that never answers the introduction: the two-minute bound, shortened here.
      {R"({"connect":"hang"})",
       "Pro Tools didn't answer in two minutes. Look in Pro Tools for a window asking to allow Zelv Audio "
       "(or "
       "another message waiting for a click), answer it, and try again. Pro Tools should be signed in, "
       "finished "
       "starting and showing no session. " +
           hint},
  };
  for (const auto& c : cases) {
    temp_dir::TempDir dir("pt-connect");
    ScriptedProTools server(dir, c.scenario);
    ASSERT_TRUE(server.ready());
    // Without this the "hang" case would hold the test for the full two minutes. The sentence
    // still says two minutes, because its wording doesn't follow the shortened wait.
    internal::set_opening_wait_for_tests(std::chrono::milliseconds(200));
    auto connection = connect();
    ASSERT_FALSE(connection) << c.scenario;
    // The whole sentence is compared, so a change of wording in the connection code has to be made
    // here too.
    EXPECT_EQ(connection.error().display(), c.expected) << c.scenario;
  }
}

TEST(ProToolsConnect, NothingListeningIsTheNotRunningSentence) {
  // Bound but never put to listen. Holding the port keeps another program from taking it during
  // the test, while a connection to it is still refused.
  Socket bound(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bound.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  // The address was bound with port 0, which lets the system choose a free one; this reads back
  // which port it chose.
  ASSERT_EQ(::getsockname(bound.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  internal::set_port_for_tests(ntohs(address.sin_port));
  const auto report = test_connection();
  // Cleared straight after the call and before the check, so the changed port doesn't outlast this
  // test even if the check fails.
  internal::set_port_for_tests(0);
  // What isn't known is written as null, not left out, so a reader of the report finds the same
  // keys whether or not the connection worked.
  EXPECT_EQ(*json::write(report),
            R"({"connected":false,"version":null,"tier":null,"openSession":null,"message":")" +
                std::string(kNotRunning) + R"("})");
}

TEST(ProToolsConnect, ReportsVersionTierAndOpenSession) {
  PT_NEED_STAND_IN();
  // The month is padded to two digits, so [2025,6] reads "2025.06". A version that couldn't be
  // read counts as basic rather than too old: "0.10" and "0" both report basic, while a real
  // 2023.02 is tooOld. An open session with an empty name is reported as none.
  struct Case {
    std::string scenario;
    std::string report;
  } cases[] = {
      {R"({"version":[2025,6]})",
       R"({"connected":true,"version":"2025.06","tier":"folders","openSession":null,"message":"Connected to Pro )"
       R"(Tools 2025.06. Zelv can build tracks named, in order and in place, in part folders (2025.10 or later )"
       R"(adds colours)."})"},
      {R"({"version":[2024,10],"open_session":"Old Song","connect":"no-session-id"})",
       R"({"connected":true,"version":"2024.10","tier":"basic","openSession":"Old Song","message":"Connected to )"
       R"(Pro Tools 2024.10. Zelv can build tracks named, in order and in place (2025.06 or later adds part )"
       R"(folders, 2025.10 colours). The session \"Old Song\" is open: save and close it before Zelv builds one."})"},
      {R"({"version":[2023,2],"open_session":"Old Song"})",
       R"({"connected":true,"version":"2023.02","tier":"tooOld","openSession":"Old Song","message":"Connected )"
       R"(to Pro Tools 2023.02, but it's too old for Zelv to drive (it needs Pro Tools 2023.03 or later)."})"},
      // A year past the largest signed 64-bit number isn't read (its low 32 bits would say 2026).
      {R"({"version":[9223372036854777834,10],"open_session":""})",
       R"({"connected":true,"version":"0.10","tier":"basic","openSession":null,"message":"Connected to Pro )"
       R"(Tools 0.10. Zelv can build tracks named, in order and in place (2025.06 or later adds part folders, )"
       R"(2025.10 colours)."})"},
      {R"({"open_session":""})",
       R"({"connected":true,"version":"0","tier":"basic","openSession":null,"message":"Connected to Pro Tools 0. )"
       R"(Zelv can build tracks named, in order and in place (2025.06 or later adds part folders, 2025.10 )"
       R"(colours)."})"},
  };
  for (const auto& c : cases) {
    temp_dir::TempDir dir("pt-report");
    ScriptedProTools server(dir, c.scenario);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(*json::write(test_connection()), c.report) << c.scenario;
    // Introduction, version, open session. Even 2023.02 is asked all three here, whereas a build
    // stops after 55 when the version is too old.
    EXPECT_EQ(server.order(), "70 55 42");
    // The introduction goes out without a session and names the application.
    EXPECT_EQ(json::write_value(server.requests(70).at(0)),
              R"({"application_name":"Zelv Audio","company_name":"Kelvrin"})");
  }
}

TEST(ProToolsConnect, TheTestEndsWithinItsLimitAndKeepsNamesShort) {
  PT_NEED_STAND_IN();
  {
    // Silent on the third call: the test as a whole ends within its limit, not the call's.
    temp_dir::TempDir dir("pt-report-limit");
    ScriptedProTools server(dir, R"({"version":[2025,6],"hang_on":42})");
    ASSERT_TRUE(server.ready());
    internal::set_opening_wait_for_tests(std::chrono::milliseconds(300));
    const ConnectionReport report = test_connection();
    // Running out of time on the last question doesn't undo the connection: the report still says
    // connected and just leaves the session name unset.
    EXPECT_TRUE(report.connected);
    EXPECT_EQ(report.open_session, std::nullopt);
  }
  {
    temp_dir::TempDir dir("pt-report-long-name");
    ScriptedProTools server(dir, R"({"open_session":")" + std::string(100'000, 'n') + R"("})");
    ASSERT_TRUE(server.ready());
    const ConnectionReport report = test_connection();
    ASSERT_TRUE(report.open_session);
    // The name is cut at kMaxKeptText characters and the ellipsis is added after the cut, so the
    // kept text is slightly longer than that limit.
    EXPECT_EQ(*report.open_session, std::string(kMaxKeptText, 'n') + "\u2026");
    // The message repeats the open session's name inside a sentence, so it has to use the
    // shortened name too; with the full one it would run past 100,000 characters.
    EXPECT_LT(report.message.size(), 2 * kMaxKeptText);
  }
  {
    // A name that would clear a terminal and start a line of its own is kept as one plain line.
    temp_dir::TempDir dir("pt-report-name-controls");
    // The escapes are JSON ones inside a raw string, so the control characters only appear once
    // the scenario is parsed. The escape goes together with its "[2J", and the bell and the line
    // break leave a single space.
    ScriptedProTools server(dir, R"({"open_session":"Song\u001b[2J\u0007\nFAKE LINE"})");
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(test_connection().open_session, "Song FAKE LINE");
  }
}

TEST(ProToolsConnect, StopEndsAWaitingCallAsALostConnection) {
  PT_NEED_STAND_IN();
  temp_dir::TempDir dir("pt-stop");
  ScriptedProTools server(dir, R"({"connect":"hang"})");
  ASSERT_TRUE(server.ready());
  // Declared before the thread and the connection that use it, so it outlives both.
  StopSwitch stop;
  // Whenever the stop lands (before, during or after the socket opens), the call ends.
  std::thread stopper([&] { stop.stop(); });
  auto connection = connect(&stop);
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(connection);
  // Only the start of the sentence is compared. It also tells the stop from a timeout, which would
  // give the "didn't answer in two minutes" sentence instead.
  EXPECT_NE(connection.error().display().find(
                "Pro Tools didn't let Zelv connect: the connection to Pro Tools was lost"),
            std::string::npos)
      << connection.error().display();
}

// The numbers are command ids. The basic tier repeats 3 2 3 8 for each of the four tracks. From
// 2025.06 there are five 72s (the Drums folder and four tracks), one 123 importing all the files
// and a 124 per clip. The full tier adds 156 before the tracks and three 153s, one per part rather
// than one per track.
TEST(ProToolsBuild, EachTierSendsItsCommandsInOrder) {
  PT_NEED_STAND_IN();
  struct Case {
    std::string version;
    std::string order;
    std::string layout;
    Tier tier;
    std::string last_note;
  } cases[] = {
      {"[2023,3]", "70 55 42 13 0 43 3 2 3 8 3 2 3 8 3 2 3 8 3 2 3 8 18", "Kick, Snare, Bass, Lead Vox",
       Tier::Basic,
       "Pro Tools 2023.03 can't make folder tracks or set colours from outside, so the tracks are in order "
       "without "
       "part folders or colours. Pro Tools 2025.10 or later does all of it."},
      {"[2025,6]", "70 55 42 13 0 43 72 72 72 72 72 123 124 124 124 124 18",
       "Drums, Kick[Drums], Snare[Drums], Bass, Lead Vox", Tier::Folders,
       "Pro Tools 2025.06 can't set track colours from outside; 2025.10 or later can. The report lists each "
       "part's "
       "colour."},
      {"[2025,10]", "70 55 42 13 0 43 156 72 72 72 72 72 123 124 124 124 124 153 153 153 18",
       "Drums#0, Kick[Drums]#0, Snare[Drums]#0, Bass#1, Lead Vox#2", Tier::Full, ""},
  };
  for (const auto& c : cases) {
    temp_dir::TempDir dir("pt-tier");
    const fs::path bounce = pt_write_bounce(dir, kPtBand);
    // All three versions are offered the same palette; the two older ones never use it, so their
    // layouts have no "#". The last entry matches no part of the band and should stay unused.
    ScriptedProTools server(
        dir, R"({"palette":["#FF5A5F","#FFA040","#9B6BFF","#000000"],"version":)" + c.version + "}");
    ASSERT_TRUE(server.ready());
    const auto built = pt_build(bounce);
    ASSERT_TRUE(built.outcome) << pt_outcome_text(built);
    EXPECT_EQ(server.order(), c.order) << c.version;
    const json::Value session = server.saved();
    EXPECT_EQ(pt_layout(session), c.layout) << c.version;
    EXPECT_EQ(built.outcome->tier, c.tier);
    // Four, though the layouts with a folder list five names: the count is of the bounce's tracks
    // and leaves out the Drums folder.
    EXPECT_EQ(built.outcome->tracks, 4U);
    EXPECT_EQ(built.outcome->session_path, bounce / "Song" / "Song.ptx");
    // The full tier is expected to add no note at all, which reads here as an empty string.
    EXPECT_EQ(built.outcome->notes.empty() ? "" : built.outcome->notes.back(), c.last_note);
    // Every bounced file reached the session's audio folder unchanged.
    for (const auto& track : kPtBand) {
      const auto* digest = session.find("copied")->find(track.name + ".wav");
      ASSERT_NE(digest, nullptr) << track.name;
      EXPECT_EQ(digest->string()->substr(0, 32), *scan::hash_file(bounce / "Audio" / (track.name + ".wav")));
      // On the basic tier the file's place on disk isn't required; there the digest above is the
      // only proof that it arrived.
      EXPECT_TRUE(fs::exists(bounce / "Song" / "Audio Files" / (track.name + ".wav")) ||
                  c.tier == Tier::Basic);
    }
    // Clips sit at their positions in samples.
    if (c.tier != Tier::Basic) {
      // The second clip is Snare at 0.5 s, and 0.5 x 48000 gives sample 24000. The number travels
      // as a string.
      const auto places = server.requests(124);
      ASSERT_EQ(places.size(), 4U);
      EXPECT_EQ(json::write_value(*places[1].find("dst_location_data")),
                R"({"location":{"location":"24000","time_type":"TLType_Samples"},"location_type":"Start"})");
    }
    // The manifest's "i24" and 48000 turn into Bit24 and SR_48000, and the session is placed
    // directly in the bounce folder under the name Song.
    const auto create = server.requests(0).at(0);
    EXPECT_EQ(
        json::write_value(create),
        R"({"bit_depth":"Bit24","create_from_template":false,"file_type":"FT_WAVE","input_output_settings":)"
        R"("IO_Last","is_cloud_project":false,"is_interleaved":true,"sample_rate":"SR_48000","session_location":")" +
            bounce.native() + R"(","session_name":"Song"})");
    ASSERT_FALSE(built.steps.empty());
    EXPECT_EQ(built.steps.front(), R"({"type":"step","done":1,"total":8,"what":"Creating the session"})");
    // The last message's count has to equal the number of messages received, which catches a step
    // that was skipped or counted twice. The total is 8 on each tier.
    EXPECT_EQ(built.steps.back(),
              fmt::format(R"({{"type":"step","done":{},"total":8,"what":"Saving the session"}})",
                          built.steps.size()));
  }
}

TEST(ProToolsBuild, TemplatesBySessionCopyAndByGroupAndName) {
  PT_NEED_STAND_IN();
  const std::string tracks =
      R"([{"id":"a1","name":"DRUMS","type":"TT_BasicFolder"},{"id":"a2","name":"Vox Bus","type":"Aux"},)"
      R"({"id":"a3","name":"Click","type":"Audio"}])";
  {
    // A session used as template, at another rate: copied beside the bounce, opened, converted into.
    temp_dir::TempDir dir("pt-ptx");
    const fs::path bounce = pt_write_bounce(dir, kPtBand);
    // The extension is in capitals on purpose: it must still be taken as a session to copy and
    // open.
    const fs::path chosen = dir.write("Score.PTX", "template session bytes");
    ScriptedProTools server(dir,
                            R"({"version":[2025,6],"template":{"rate":"SR_96000","tracks":)" + tracks + "}}");
    ASSERT_TRUE(server.ready());
    const auto built = pt_build(bounce, chosen);
    ASSERT_TRUE(built.outcome) << pt_outcome_text(built);
    // Command 1 (open) takes the place of 0 (create), and there are four 72s instead of five
    // because the template's DRUMS folder is used, so no folder has to be made.
    EXPECT_EQ(server.order(), "70 55 42 13 1 43 35 3 72 72 72 72 123 124 124 124 124 18");
    std::ifstream copy(bounce / "Song" / "Song.ptx");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "template session bytes");
    // Pro Tools is told to open the copy in the bounce folder, never the user's own template file.
    EXPECT_EQ(*server.requests(1).at(0).find("session_path")->string(),
              (bounce / "Song" / "Song.ptx").native());
    // The template runs at 96 kHz and the bounce at 48 kHz, so the import has to ask for
    // conversion; copying the files as they are is for equal rates, as in the next block.
    EXPECT_EQ(*server.requests(123).at(0).find("audio_operations")->string(), "ConvertAudio");
    // Drums go to the end of the template's folder, the vocals right after its aux, bass to the end.
    EXPECT_EQ(pt_layout(server.saved()), "DRUMS, Kick[DRUMS], Snare[DRUMS], Vox Bus, Lead Vox, Click, Bass");
    const auto& notes = built.outcome->notes;
    // The third note isn't compared here; the tier test covers the note that a 2025.06 build ends
    // with.
    ASSERT_EQ(notes.size(), 3U);
    EXPECT_EQ(notes[0],
              "Your template runs at 96 kHz and the bounce at 48 kHz, so Pro Tools converted the audio as it "
              "came in. "
              "Bounce at the template's rate to skip that.");
    EXPECT_EQ(notes[1],
              "The Vocals tracks are next to your template's \"Vox Bus\" aux. Pro Tools doesn't let Zelv "
              "read which "
              "bus feeds it, so set their outputs to that bus.");
  }
  {
    // A Pro Tools template named by its folder and file name; same rate: copied as it is.
    temp_dir::TempDir dir("pt-ptxt");
    const fs::path bounce = pt_write_bounce(dir, kPtBand);
    // The folder right above the file gives the template's group and the file name without its
    // extension gives its name, so this path becomes "Film" and "Dialogue". Unlike a .ptx, it goes
    // through the create command.
    const fs::path chosen = dir.write("Film/Dialogue.ptxt", "x");
    ScriptedProTools server(dir, R"({"version":[2025,6],"template":{"rate":"SR_48000","tracks":[]}})");
    ASSERT_TRUE(server.ready());
    const auto built = pt_build(bounce, chosen);
    ASSERT_TRUE(built.outcome) << pt_outcome_text(built);
    const auto create = server.requests(0).at(0);
    EXPECT_EQ(*create.find("template_group")->string(), "Film");
    EXPECT_EQ(*create.find("template_name")->string(), "Dialogue");
    EXPECT_EQ(*create.find("create_from_template"), json::Value(true));
    EXPECT_EQ(*server.requests(123).at(0).find("audio_operations")->string(), "CopyAudio");
    // Equal rates and an empty template leave no rate note and no aux note.
    EXPECT_EQ(built.outcome->notes.size(), 1U);
  }
}

TEST(ProToolsBuild, ASessionTemplateThatIsNoFileIsRefusedAtItsPath) {
  PT_NEED_STAND_IN();
  struct Case {
    std::string name;
    std::string reason;
  } cases[] = {
      {"Folder.ptx", "it's a folder, not a file."},
      // A pipe with nothing writing to it: opening it to read would wait for ever.
      {"Pipe.ptx", "it isn't a plain file (a pipe or a device), so it can't be read as one."},
  };
  for (const auto& c : cases) {
    temp_dir::TempDir dir("pt-ptx-no-file");
    const fs::path bounce = pt_write_bounce(dir, kPtBand);
    const fs::path chosen = dir / c.name;
    // The name alone picks what is made at the path: a pipe for one case, a folder for the other.
    if (c.name == "Pipe.ptx") {
      ASSERT_EQ(::mkfifo(chosen.c_str(), 0600), 0);
    } else {
      fs::create_directories(chosen);
    }
    ScriptedProTools server(dir, R"({"version":[2025,6]})");
    ASSERT_TRUE(server.ready());
    const auto built = pt_build(bounce, chosen);
    EXPECT_EQ(pt_outcome_text(built), "Couldn't access " + chosen.native() + ": " + c.reason);
    // Pro Tools was asked whether it is ready, but neither create nor open was sent, so a bad
    // template leaves it without a new session.
    EXPECT_EQ(server.order(), "70 55 42 13");
  }
}

TEST(ProToolsBuild, PartialImportsAreNotedAndTheRestBuilt) {
  PT_NEED_STAND_IN();
  // Both sides of the import are covered. With 2025.06 all files go in one command and the failed
  // ones share one reason; 2024.00 falls in the basic tier, where each file is imported by itself
  // and carries its own reason.
  struct Case {
    std::string version;
    std::string note;
  } cases[] = {
      {"[2025,6]",
       "Pro Tools didn't import 2 files (unsupported file): Snare, Bass. Those tracks are empty; drag the "
       "files in "
       "from the bounce's Audio Files folder."},
      {"[2024,0]",
       "Pro Tools didn't import 2 files: Snare (the file is damaged (PT_UnknownError) (status 4)), Bass (the "
       "file is "
       "damaged (PT_UnknownError) (status 4))."},
  };
  for (const auto& c : cases) {
    temp_dir::TempDir dir("pt-partial");
    const fs::path bounce = pt_write_bounce(dir, kPtBand);
    ScriptedProTools server(dir, R"({"import_fail":["Snare.wav","Bass.wav"],"version":)" + c.version + "}");
    ASSERT_TRUE(server.ready());
    const auto built = pt_build(bounce);
    ASSERT_TRUE(built.outcome) << pt_outcome_text(built);
    EXPECT_EQ(built.outcome->notes.at(0), c.note);
    EXPECT_TRUE(server.saved().find("copied")->find("Kick.wav") != nullptr);
    // The answer counts the audio tracks the session has: the basic way makes none for a part
    // Pro Tools didn't import, the part-folder way an empty one.
    std::uint64_t audio_tracks = 0;
    // Kept in a local because the loop below walks pointers into this value, so it has to live as
    // long as the loop.
    const json::Value saved = server.saved();
    for (const auto& track : *saved.find("tracks")->array()) {
      // Only audio tracks count, so the Drums folder is left out. With Snare and Bass failing,
      // that makes 4 on 2025.06 and 2 (Kick and Lead Vox) on the basic tier.
      audio_tracks += *track.find("type") == json::Value("Audio") ? 1 : 0;
    }
    EXPECT_EQ(built.outcome->tracks, audio_tracks) << c.version;
  }
}

TEST(ProToolsBuild, RefusalsAndFailedCommandsEndTheBuild) {
  PT_NEED_STAND_IN();
  // The keys under "fail" are command ids, so {"72":"no room"} refuses the first track made. Only
  // the case for command 1 needs a template, since that command is sent for a .ptx and not for a
  // blank session.
  struct Case {
    std::string scenario;
    bool ptx_template = false;
    std::string expected;
    std::string order;
  } cases[] = {
      {R"({"version":[2023,1]})", false,
       "This Pro Tools (2023.01) is too old for Zelv to drive: it needs 2023.03 or later. Open the .aaf in "
       "the "
       "bounce folder instead.",
       "70 55"},
      {R"({"open_session":"Other"})", false,
       "Pro Tools has the session \"Other\" open. Save and close it (File \u203a Close Session), then try "
       "again. "
       "Zelv never closes a session for you.",
       "70 55 42"},
      {R"({"fail":{"13":"a dialog is open"}})", false,
       "Pro Tools isn't ready (a dialog is open (PT_UnknownError) (status 4)). Close any open dialog in Pro "
       "Tools, "
       "then try again.",
       "70 55 42 13"},
      {R"({"fail":{"0":"disk error"}})", false,
       "Pro Tools couldn't create the session: disk error (PT_UnknownError) (status 4)", "70 55 42 13 0"},
      {R"({"fail":{"1":"bad file"}})", true,
       "Pro Tools couldn't open the template copy: bad file (PT_UnknownError) (status 4)", "70 55 42 13 1"},
      {R"({"version":[2025,6],"fail":{"72":"no room"}})", false,
       "Pro Tools couldn't create a track: no room (PT_UnknownError) (status 4)", "70 55 42 13 0 43 72"},
      {R"({"version":[2025,6],"fail":{"123":"no disk"}})", false,
       "Pro Tools couldn't import the audio: no disk (PT_UnknownError) (status 4)",
       "70 55 42 13 0 43 72 72 72 72 72 123"},
      {R"({"version":[2025,6],"fail":{"124":"locked"}})", false,
       "Pro Tools couldn't place a clip: locked (PT_UnknownError) (status 4)",
       "70 55 42 13 0 43 72 72 72 72 72 123 124"},
      {R"({"version":[2025,6],"fail":{"18":"read-only"}})", false,
       "Pro Tools couldn't save the session: read-only (PT_UnknownError) (status 4)",
       "70 55 42 13 0 43 72 72 72 72 72 123 124 124 124 124 18"},
  };
  for (const auto& c : cases) {
    temp_dir::TempDir dir("pt-refusal");
    const fs::path bounce = pt_write_bounce(dir, kPtBand);
    ScriptedProTools server(dir, c.scenario);
    ASSERT_TRUE(server.ready());
    const auto built =
        pt_build(bounce, c.ptx_template ? std::optional(dir.write("T.ptx", "t")) : std::nullopt);
    EXPECT_EQ(pt_outcome_text(built), c.expected) << c.scenario;
    // Each order ends at the command that refused. Nothing is tried again, and nothing is sent
    // afterwards to close or undo the session.
    EXPECT_EQ(server.order(), c.order) << c.scenario;
  }
}

TEST(ProToolsBuild, ColouringFailureIsANoteAndTheBuildSaves) {
  PT_NEED_STAND_IN();
  temp_dir::TempDir dir("pt-colour");
  const fs::path bounce = pt_write_bounce(dir, kPtBand);
  // 2026.01 has a lower month than 2025.10 but counts as later, so colouring is attempted. Its
  // one-colour palette still gives each part something to ask for.
  ScriptedProTools server(dir,
                          R"({"version":[2026,1],"palette":["#FF0000"],"fail":{"153":"palette locked"}})");
  ASSERT_TRUE(server.ready());
  const auto built = pt_build(bounce);
  ASSERT_TRUE(built.outcome) << pt_outcome_text(built);
  const auto& notes = built.outcome->notes;
  // One note for each part (drums, bass, vocals), as colours are set per part. The first failure
  // doesn't stop the others from being tried.
  ASSERT_EQ(notes.size(), 3U);
  EXPECT_EQ(notes[0],
            "Pro Tools didn't colour the Drums tracks (palette locked (PT_UnknownError) (status 4)).");
  // A saved session exists, so the build went on to save after the colouring failed.
  EXPECT_FALSE(server.saved().is_null());
}

TEST(ProToolsBuild, ColourIndexesArePlacesInProToolsOwnList) {
  PT_NEED_STAND_IN();
  temp_dir::TempDir dir("pt-odd-palette");
  const fs::path bounce = pt_write_bounce(dir, kPtBand);
  // Entries that aren't colours are passed over, but they still hold their places.
  ScriptedProTools server(
      dir, R"({"version":[2025,10],"palette":["","#FF5A5F",7,"hsl 0","#FFA040",null,"#9B6BFF"]})");
  ASSERT_TRUE(server.ready());
  const auto built = pt_build(bounce);
  ASSERT_TRUE(built.outcome) << pt_outcome_text(built);
  // The three usable colours stand at places 1, 4 and 6 of the list. Closing up the gaps would
  // give 0, 1 and 2 and so paint the wrong colours in Pro Tools.
  EXPECT_EQ(pt_layout(server.saved()), "Drums#1, Kick[Drums]#1, Snare[Drums]#1, Bass#4, Lead Vox#6");
  const auto places = server.requests(124);
  ASSERT_EQ(places.size(), 4U);
  // The clip is given its part's colour as well as the track: Kick is in the drums, so its clip
  // has index 1.
  EXPECT_EQ(json::write_value(*places[0].find("clip_instance_attributes")),
            R"({"color_index":1,"is_muted":false})");
}

TEST(ProToolsBuild, BareRepliesFallBackToTheSessionFolderAndPlannedNames) {
  PT_NEED_STAND_IN();
  temp_dir::TempDir dir("pt-bare");
  const fs::path bounce = pt_write_bounce(dir, kPtBand);
  // Both names are taken before the build, so the new session must move on to the first free
  // number instead of writing into a folder that already exists.
  fs::create_directories(bounce / "Song");
  fs::create_directories(bounce / "Song 2");
  ScriptedProTools server(dir, R"({"version":[2025,10],"palette":["#FF0000"],"bare_replies":true})");
  ASSERT_TRUE(server.ready());
  const auto built = pt_build(bounce);
  ASSERT_TRUE(built.outcome) << pt_outcome_text(built);
  // The number goes into both the folder and the file name. With no path in the reply, this one is
  // worked out from the bounce folder and the session name.
  EXPECT_EQ(built.outcome->session_path, bounce / "Song 3" / "Song 3.ptx");
  // Without ids, clips go to an empty track id and nothing is coloured.
  EXPECT_EQ(*server.requests(124).at(0).find("dst_track_id")->string(), "");
  EXPECT_TRUE(server.requests(153).empty());
  // The planned folder name still anchors the drums.
  EXPECT_EQ(*server.requests(72).at(1).find("insertion_point_track_name")->string(), "Drums");
}

TEST(ProToolsBuild, ASessionPathThatIsNotWholeIsNotTaken) {
  PT_NEED_STAND_IN();
  // An empty path and a relative one: neither says where on the disk the session is, so both must
  // give way to the path the build works out itself.
  for (const std::string said : {"", "Elsewhere/Song.ptx"}) {
    temp_dir::TempDir dir("pt-session-path");
    const fs::path bounce = pt_write_bounce(dir, kPtBand);
    ScriptedProTools server(
        dir, R"({"version":[2025,6],"session_path":)" + json::write_value(json::Value(said)) + "}");
    ASSERT_TRUE(server.ready());
    const auto built = pt_build(bounce);
    ASSERT_TRUE(built.outcome) << pt_outcome_text(built);
    EXPECT_EQ(built.outcome->session_path, bounce / "Song" / "Song.ptx") << said;
    // The audio's destination is derived from the session's path, so accepting
    // "Elsewhere/Song.ptx" would also send the audio to the wrong folder.
    EXPECT_EQ(*server.requests(123).at(0).find("destination_path")->string(),
              (bounce / "Song" / "Audio Files").native())
        << said;
  }
}

TEST(ProToolsBuild, EarlyRefusalsSendNothingToCreate) {
  PT_NEED_STAND_IN();
  {
    temp_dir::TempDir dir("pt-rate");
    const fs::path bounce = pt_write_bounce(dir, kPtBand, "", 22050);
    ScriptedProTools server(dir, R"({"version":[2025,6]})");
    ASSERT_TRUE(server.ready());
    const auto built = pt_build(bounce);
    EXPECT_EQ(pt_outcome_text(built),
              "Pro Tools sessions can't run at 22050 Hz. Bounce at 44.1, 48, 88.2, 96, 176.4 or 192 kHz.");
    // The refusal comes after the first progress message, so a listener sees "Creating the
    // session" although no create command follows.
    EXPECT_EQ(built.steps, std::vector<std::string>{
                               R"({"type":"step","done":1,"total":8,"what":"Creating the session"})"});
    EXPECT_EQ(server.order(), "70 55 42 13");
  }
  {
    temp_dir::TempDir dir("pt-missing");
    const fs::path bounce = pt_write_bounce(dir, kPtBand);
    // Removed after the manifest was written, so the manifest still lists Bass and only the file
    // is gone.
    fs::remove(bounce / "Audio" / "Bass.wav");
    ScriptedProTools server(dir, R"({"version":[2025,6]})");
    ASSERT_TRUE(server.ready());
    // Passes whether the refusal comes from reading the bounce or from the build itself, since
    // pt_build reports both in the same way; what is fixed is the sentence and the full path in
    // it.
    EXPECT_EQ(pt_outcome_text(pt_build(bounce)), "The bounced file " +
                                                     (bounce / "Audio" / "Bass.wav").native() +
                                                     " isn't there any more. Bounce the session again.");
  }
}

}  // namespace
}  // namespace quor_core::ptsl
