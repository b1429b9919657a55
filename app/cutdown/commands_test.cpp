// The small cutdown commands and the services they share, over stems folders made by the test and
// a stand-in for the structure analysis (so the tests say what the commands do with a track, not
// how a song's structure is found).
#include "app/cutdown/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/cutdown/run.hpp"
#include "app/cutdown/services.hpp"
#include "app/paths.hpp"
#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/cutdown/render/test_band.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_app::cutdowns {
namespace {

namespace fs = std::filesystem;
namespace deliver = quor_core::cutdown::deliver;
using ::testing::HasSubstr;

class CutdownCommandsTest : public ::testing::Test {
 protected:
  quor_core::temp_dir::TempDir made_{"cutdown-commands"};
  // Made canonical so that paths expected by the tests are spelled without symbolic links; the
  // system's temporary folder may be reached through one, and comparisons such as `out == dir_ /
  // "Band Cutdowns"` are by text.
  const fs::path dir_ = fs::canonical(made_.path());
  const fs::path data_ = dir_ / "data";
  AppState state_;
  player::PlayerState player_;
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app_{state_, player_, *pool_, data_};
  int analyses_ = 0;

  // A stems folder of `stems` one-second stems at 8 kHz.
  fs::path song(std::string_view name, int stems = 2) {
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    // Three names, so `stems` may be at most 3.
    const char* names[] = {"Drums", "Bass", "Keys"};
    for (int i = 0; i < stems; ++i) {
      quor_core::wav_fixture::write_wav(folder / (std::string(names[i]) + ".wav"),
                                        {.rate = 8000, .channels = 1, .bits = 16},
                                        quor_core::wav_fixture::sine(8000, 1, 1.0, 60.0 + i, 0.5));
    }
    return folder;
  }

  // Counts its runs; a map of four bars, two seconds apart, in one section, that fits the grouped
  // stems.
  deliver::Analyser analyser() {
    // Captures `this` to count in analyses_, so the returned analyser must not outlive the
    // fixture.
    return [this](const quor_core::arrange::TrackAudio& track,
                  const std::atomic<bool>&) -> quor_core::Result<deliver::Fresh> {
      ++analyses_;
      deliver::Fresh f;
      auto& m = f.map;
      const std::size_t b = 4;
      const std::size_t p = track.stems.size();
      m.duration = 8.0;
      // Four bars need five edges, hence `<=`: 0, 2, 4, 6 and 8 s, the last equal to the duration.
      // The other per-bar lists have b entries, and lead_across has b + 1, one for each edge.
      for (std::size_t i = 0; i <= b; ++i) m.bars.push_back(2.0 * static_cast<double>(i));
      m.groups = {"drums"};
      m.bar_db.assign(b, -12.0);
      m.active.assign(b, {1});
      m.group_db.assign(b, {-12.0});
      // One row for each bar and one entry for each stem in it. The width comes from the track at
      // hand, so the map fits a folder of two or three stems alike.
      m.stem_active.assign(b, std::vector<std::uint8_t>(p, 1));
      for (const auto& s : track.stems) m.stems.push_back({s.name, "drums", s.path.string()});
      m.lead_across.assign(b + 1, false);
      m.lead_bar.assign(b, 0.0);
      m.fill.assign(b, 0);
      m.fill_busy.assign(b, 0);
      m.chroma.assign(b, std::vector<double>(12, 0.0));
      m.timbre.assign(b, std::vector<double>(13, 0.0));
      for (std::size_t i = 0; i < b; ++i) m.bar_key.emplace_back(0, "C major");
      m.key = "C major";
      m.tempo = 120.0;
      m.grid = true;
      m.vocal_rep.assign(b, 0);
      // The section's bar range is half open: 0 to 4 covers bars 0, 1, 2 and 3. The ending below
      // names its bar by index instead, so it uses b - 1.
      m.sections = {{0, b, "A", -12.0, 0, 0, {"drums"}}};
      m.ending = {"real ending", "real ending", std::nullopt, 7.0, b - 1, 1.0, 8.0};
      // A bar-by-bar square stored flat, 16 values for four bars.
      m.similarity.assign(b * b, 1.0F);
      return f;
    };
  }

  std::expected<Track, std::string> measure(const fs::path& folder, bool refresh = false,
                                            std::optional<std::string> key = std::nullopt) {
    std::atomic<bool> stop{false};
    return measured(app_, folder, refresh, key, stop, analyser());
  }

  // Runs a command body on its own, past the dispatcher's lookup by name. `json` must be valid,
  // since the parsed value is used unchecked. Progress goes to a recording reply that is dropped
  // afterwards.
  Answer run(Answer (*body)(Call&), const std::string& json) {
    Call call(app_, "cutdown", *quor_core::json::parse_value(json),
              std::make_shared<testing::RecordingReply>());
    return body(call);
  }

  // For calls expected to succeed: a failure is recorded with its sentence and a default value is
  // returned, so callers that look inside the result should expect success.
  quor_core::json::Value run_json(Answer (*body)(Call&), const std::string& json) {
    auto answer = run(body, json);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *quor_core::json::parse_value(*answer) : quor_core::json::Value();
  }

  // `more` is pasted in as it stands, so it must start with a comma: the folder /t/Song with
  // `,"time":3` gives {"folder":"/t/Song","time":3}. The path is not escaped, so test folders need
  // names free of quotes and backslashes.
  static std::string args(const fs::path& folder, std::string_view more = "") {
    return fmt::format(R"({{"folder":"{}"{}}})", folder.native(), more);
  }

  // Sets the access and modification times to `seconds` after the epoch and leaves the contents
  // alone, so a test can tell a changed time from changed audio and can order files by age without
  // sleeping.
  static void touch(const fs::path& file, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
  }

  // A log that does not exist reads as an empty string, which lets a test show that nothing was
  // ever written.
  std::string notes_file() const {
    std::ifstream in(data_ / "cutdown-notes.jsonl");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(CutdownCommandsTest, AReceiptIsKeptOnlyWhenTheFoldersManifestListsIt) {
  const fs::path out = dir_ / "Song Cutdowns";
  fs::create_directories(out / ".zelv");
  made_.write("Song Cutdowns/Song 30.wav", "audio");
  quor_core::delivery::receipt::Receipt receipt;
  receipt.delivery = "Song Cutdowns";
  // Lists the top level only and sorts it, because directory iteration has no fixed order. The
  // .zelv folder shows up as one name, whatever it holds.
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(out)) found.push_back(e.path().filename().string());
    std::ranges::sort(found);
    return found;
  };

  // No manifest to list it in: the check didn't finish, and no receipt is left to say otherwise
  // or to outlive an undo of the folder.
  ASSERT_FALSE(write_listed_receipt(receipt, out));
  // The .zelv folder was there, but held no manifest. The receipt's files have to be gone again,
  // not merely unlisted.
  EXPECT_EQ(names(), (std::vector<std::string>{".zelv", "Song 30.wav"}));

  quor_core::build::Manifest manifest;
  // An empty manifest is enough: listing the receipt adds to it, so the two paths read back below
  // are exactly what the call added.
  ASSERT_TRUE(quor_core::build::write_manifest_in(out, manifest, quor_core::publish::Sync::No));
  const auto written = write_listed_receipt(receipt, out);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, out / "Zelv check receipt.zelvcheck");
  const auto listed = quor_core::build::read_manifest_in(out);
  ASSERT_TRUE(listed);
  std::vector<std::string> paths;
  for (const auto& f : listed->files) paths.push_back(f.path);
  // These are in the order the manifest lists them, the .zelvcheck file before its .txt, and not
  // in the sorted order that names() gives.
  EXPECT_EQ(paths, (std::vector<std::string>{"Zelv check receipt.zelvcheck", "Zelv check receipt.txt"}));

  // A later failure takes away only its own receipt, never one listed before.
  fs::remove(out / ".zelv" / "build.json");
  ASSERT_FALSE(write_listed_receipt(receipt, out));
  // With the manifest gone the call fails as it did at first, yet the pair from the successful
  // call is still there. Cleaning up by fixed file name would have removed it.
  EXPECT_EQ(names(), (std::vector<std::string>{".zelv", "Song 30.wav", "Zelv check receipt.txt",
                                               "Zelv check receipt.zelvcheck"}));
}

constexpr std::string_view kHeard30 =
    R"("heard":{"length":30,"candidate":{"segments":[[0,2],[3,999]],"end_kind":"button","kind":"intro"},"joins":[{"edit_at":4.0004}],"final_hit":{"at":29.5},"facts":["x"]})";

TEST_F(CutdownCommandsTest, MeasuringKeepsTheLastTrackWhileItsStemsAreUnchanged) {
  const fs::path a = song("A");
  const fs::path b = song("B");
  auto first = measure(a);
  ASSERT_TRUE(first) << first.error();
  auto again = measure(a);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get()) << "the same shared track";
  EXPECT_EQ(analyses_, 1);

  // Only the file's time changes, not its audio; that alone makes the kept track out of date.
  touch(a / "Bass.wav", 1000000);
  EXPECT_EQ(measure(a).error(), kStemsChanged);
  // Both refusals apply here, since the stems changed and the key is wrong as well. The sentence
  // about the key wins, which pins the order of the two checks.
  EXPECT_EQ(measure(a, false, std::optional<std::string>("0123")).error(), kKeyChanged);
  // Refreshing is the way out: it accepts the stems as they are now and runs the second analysis.
  auto refreshed = measure(a, true);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(analyses_, 2);

  // The slot holds one folder; the analysis cache on disk still spares the analysis itself.
  auto of_b = measure(b);
  ASSERT_TRUE(of_b);
  EXPECT_EQ(analyses_, 3);
  auto a_again = measure(a);
  ASSERT_TRUE(a_again);
  // `refreshed` still holds the old track, so its address can't have been reused and differing
  // pointers prove a new object. The count staying at 3 shows that the new one was built from the
  // cache.
  EXPECT_NE(a_again->get(), refreshed->get()) << "B's track replaced A's";
  EXPECT_EQ(analyses_, 3);

  const fs::path one = song("One", 1);
  EXPECT_EQ(measure(one).error(), kTooFewStems);
  auto after_refusal = measure(a);
  ASSERT_TRUE(after_refusal);
  // A one-stem folder is refused before any analysis, but by then it has taken over the slot, so A
  // comes back as yet another object. `a_again` is kept alive for the same reason as above.
  EXPECT_NE(after_refusal->get(), a_again->get()) << "a refused folder still empties the slot";
}

// The song's tempo and key, for the screens that name them, come from the kept track or the cache
// of the stems as they are now, and never from an analysis started for them.
TEST_F(CutdownCommandsTest, TheSongsStructureIsTheKeptOrCachedOneOfTheStemsAsTheyAre) {
  const fs::path a = song("A");
  const fs::path b = song("B");
  // Asked before anything was measured: no answer, and the count below shows that the question did
  // not start an analysis.
  EXPECT_EQ(song_structure(app_, a), std::nullopt);
  EXPECT_EQ(analyses_, 0);
  ASSERT_TRUE(measure(a));
  const auto kept = song_structure(app_, a);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->tempo, 120.0);
  EXPECT_TRUE(kept->grid);
  EXPECT_EQ(kept->key, "C major");
  // Measuring B pushes A out of the slot, so the next lookup of A has to go to the cache on disk.
  ASSERT_TRUE(measure(b));
  const auto cached = song_structure(app_, a);  // no longer kept: read from the cache
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->tempo, 120.0);
  EXPECT_EQ(cached->key, "C major");
  touch(a / "Bass.wav", 1000000);
  // The cache still has an entry for A, but for the stems as they were before the touch; it must
  // not be offered for the present ones.
  EXPECT_EQ(song_structure(app_, a), std::nullopt) << "changed stems have no structure yet";
  EXPECT_EQ(song_structure(app_, song("One", 1)), std::nullopt);
  // One analysis for A and one for B. The five lookups added none, not even for the folder with
  // too few stems.
  EXPECT_EQ(analyses_, 2);
}

TEST_F(CutdownCommandsTest, CancelStopsEveryLiveJob) {
  // Cancelling with no job running is no error.
  EXPECT_EQ(run(&cutdown_cancel, "{}").value(), "null");
  // Two live jobs and one whose stop is already released: the cancel must reach both of the first
  // and pass over the last without touching freed memory.
  auto one = new_stop();
  auto two = new_stop();
  { auto gone = new_stop(); }
  EXPECT_FALSE(one->load());
  EXPECT_EQ(run(&cutdown_cancel, "{}").value(), "null");
  EXPECT_TRUE(one->load());
  EXPECT_TRUE(two->load());
  // Cancelling raises the flags that exist at that moment and leaves nothing behind for jobs
  // started later.
  EXPECT_FALSE(new_stop()->load()) << "a new job starts unstopped";
}

TEST_F(CutdownCommandsTest, AuditionFilesKeepTheNewestEightAndOnlyKnownMixesName) {
  const fs::path auditions = dir_ / "audition";
  // Modification times run from 1000 to 1009, so audition-full-0 is the oldest file and
  // audition-full-9 the newest.
  for (int i = 0; i < 10; ++i) {
    const fs::path f = made_.write(fmt::format("audition/audition-full-{}.wav", i), "x");
    touch(f, 1000 + i);
  }
  fs::create_directory(auditions / "kept folder");
  // Time 10 makes the folder older than all the files. Eleven entries less the newest eight leave
  // three to go: the folder, file 0 and file 1. Only the two files are removed, so nine entries
  // remain.
  touch(auditions / "kept folder", 10);
  auto next = audition_file(auditions, "instrumental");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->parent_path(), auditions);
  EXPECT_THAT(next->filename().string(), ::testing::MatchesRegex("audition-instrumental-[0-9]+\\.wav"));
  // The caller writes the file, so a refusal later on leaves no empty audition behind. It also
  // means the new name is not among the entries counted here.
  EXPECT_FALSE(fs::exists(*next)) << "named, not made";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(auditions)) left.push_back(e.path().filename().string());
  std::ranges::sort(left);
  // The folder was among the three oldest but is not deleted.
  EXPECT_EQ(left,
            (std::vector<std::string>{"audition-full-2.wav", "audition-full-3.wav", "audition-full-4.wav",
                                      "audition-full-5.wav", "audition-full-6.wav", "audition-full-7.wav",
                                      "audition-full-8.wav", "audition-full-9.wav", "kept folder"}));
  fs::remove(auditions / "kept folder");
  ASSERT_TRUE(audition_file(auditions, "full"));
  // Without the folder exactly eight files are left, which is the limit itself: the pruning starts
  // above eight, not at eight.
  EXPECT_EQ(std::distance(fs::directory_iterator(auditions), fs::directory_iterator()), 8)
      << "eight entries: nothing deleted";

  for (const char* bad : {"/../../x", "../full", "Full", "", "full/..", "stems"}) {
    // The match is exact. "Full" fails on its capital and "full/.." on what follows the known
    // word, so path parts can't get into the file name by way of the mix type.
    auto refused = audition_file(auditions, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_THAT(refused.error(), HasSubstr("choose full, instrumental or underscore")) << bad;
  }
}

TEST_F(CutdownCommandsTest, MarkChecksTheMomentAndAnswersTheTracksNotes) {
  const fs::path folder = song("Song");
  ASSERT_TRUE(measure(folder));

  struct Case {
    const char* what;
    std::string more;
    std::optional<std::string_view> refusal;
  };
  // Each case has one thing wrong and the rest valid, so the sentence can only come from the check
  // it names. 31.0001 is refused while 31 is accepted below: a 30 s cutdown takes a moment up to
  // one second past its end.
  const std::vector<Case> refused = {
      {"no candidate", R"(,"heard":{"length":30},"mixType":"full","time":3)",
       "Listen to the cutdown first, then mark the moment."},
      {"null candidate", R"(,"heard":{"length":30,"candidate":null},"mixType":"full","time":3)",
       "Listen to the cutdown first, then mark the moment."},
      {"past the length", fmt::format(R"(,{},"mixType":"full","time":31.0001)", kHeard30),
       "That moment isn't inside the cutdown."},
      {"before the start", fmt::format(R"(,{},"mixType":"full","time":-0.5)", kHeard30),
       "That moment isn't inside the cutdown."},
      {"another word", fmt::format(R"(,{},"mixType":"full","time":3,"word":"Chorus")", kHeard30),
       "The word is one of: join, section, ending, level, repeats, mix."},
  };
  for (const Case& c : refused) {
    auto answer = run(&cutdown_mark, args(folder, c.more));
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), *c.refusal) << c.what;
  }
  EXPECT_EQ(notes_file(), "") << "a refused mark adds no note";

  // At 31 s the mark is just inside the allowance and is stored as the cutdown's own end, 30.0.
  auto marked =
      run_json(&cutdown_mark, args(folder, fmt::format(R"(,{},"mixType":"full","time":31)", kHeard30)));
  ASSERT_TRUE(marked.array() && marked.array()->size() == 1);
  const auto& note = marked.array()->front();
  EXPECT_EQ(quor_core::json::write_value(*note.find("time")), "30.0");
  // Bars turned into seconds of the song: [0,2] becomes 0 to 4, and [3,999] becomes 6 to 8 because
  // bar 999 is cut to the last edge.
  EXPECT_EQ(quor_core::json::write_value(*note.find("sourceSecs")), "[[0.0,4.0],[6.0,8.0]]");
  EXPECT_EQ(quor_core::json::write_value(*note.find("joinsAt")), "[4.0]");
  EXPECT_TRUE(note.find("word")->is_null());
  const auto at = quor_core::json::write_value(*note.find("atUnix"));
  // No atUnix was sent, so the note must carry the clock's time in seconds. The bound only rules
  // out zero and other small values.
  EXPECT_GT(std::stoll(at), 1700000000);

  // The same moment and mix with the first mark's atUnix, so this names that mark again and gives
  // it a word. " Level " is trimmed and put in lower case before it is checked and stored.
  auto worded = run_json(
      &cutdown_mark,
      args(folder,
           fmt::format(R"(,{},"mixType":"full","time":31,"atUnix":{},"word":" Level ")", kHeard30, at)));
  ASSERT_TRUE(worded.array());
  ASSERT_EQ(worded.array()->size(), 1u) << "the word joins the mark it names";
  EXPECT_EQ(*worded.array()->front().find("word")->string(), "level");
  // The log only grows: the word is a second line, and the two lines are joined into one note when
  // they are read.
  EXPECT_EQ(std::ranges::count(notes_file(), '\n'), 2);

  auto more =
      run_json(&cutdown_mark,
               args(folder, fmt::format(R"(,{},"mixType":"underscore","time":0,"atUnix":5)", kHeard30)));
  ASSERT_EQ(more.array()->size(), 2u);
  // The new mark comes last although its time, 5, is far earlier than the first one's. Notes are
  // answered in the order they were logged, not sorted by atUnix.
  EXPECT_EQ(quor_core::json::write_value(*more.array()->back().find("atUnix")), "5");
  EXPECT_EQ(run_json(&cutdown_notes, args(folder)), more);

  // Other holds stems with the same names and the same audio as Song, and still has none of Song's
  // notes.
  const fs::path other = song("Other");
  EXPECT_EQ(quor_core::json::write_value(run_json(&cutdown_notes, args(other))), "[]");

  const auto shared = run_json(&cutdown_notes_text, "{}");
  // Two notes out of three log lines, the word's line having been joined to its mark.
  EXPECT_EQ(quor_core::json::write_value(*shared.find("count")), "2");
  EXPECT_THAT(*shared.find("text")->string(), HasSubstr("\"zelvCutdownNotes\": 1"));
}

TEST_F(CutdownCommandsTest, ChangedStemsShowInTheKeyTheNotesAndTheMemory) {
  const fs::path folder = song("Song");
  ASSERT_TRUE(measure(folder));
  // Leaves one note under the present stems, so the empty list after the change below has
  // something to hide.
  ASSERT_TRUE(run(&cutdown_mark, args(folder, fmt::format(R"(,{},"mixType":"full","time":3)", kHeard30))));
  const auto key = run_json(&cutdown_stems_key, args(folder));
  ASSERT_TRUE(key.string());
  EXPECT_THAT(*key.string(), ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(run(&cutdown_memory_save,
                args(folder, fmt::format(R"(,"stemsKey":"{}","state":{{"v":2,"x":[1,2]}})", *key.string())))
                .value(),
            "null");
  // The state comes back as it was sent; the command does not look inside it.
  EXPECT_EQ(run(&cutdown_memory_load, args(folder)).value(), R"({"state":{"v":2,"x":[1,2]},"stale":null})");

  // Longer and at another pitch, so the contents change along with the file's time.
  quor_core::wav_fixture::write_wav(folder / "Bass.wav", {.rate = 8000, .channels = 1, .bits = 16},
                                    quor_core::wav_fixture::sine(8000, 1, 1.5, 50, 0.5));
  // The note is still in the log but belongs to the old stems, and the folder now has a different
  // key.
  EXPECT_EQ(quor_core::json::write_value(run_json(&cutdown_notes, args(folder))), "[]");
  EXPECT_NE(run_json(&cutdown_stems_key, args(folder)), key);
  // Unlike the notes, the memory is found by folder, so it is still given back, now with its
  // sentence.
  EXPECT_EQ(
      run(&cutdown_memory_load, args(folder)).value(),
      R"({"state":{"v":2,"x":[1,2]},"stale":"The stems in this folder have changed since these edits were found: press Find edits again."})");
  // Marking measures without refresh, so the track kept from before the change is refused and not
  // quietly replaced.
  auto mark = run(&cutdown_mark, args(folder, fmt::format(R"(,{},"mixType":"full","time":3)", kHeard30)));
  ASSERT_FALSE(mark);
  EXPECT_EQ(mark.error(), kStemsChanged);
}

TEST_F(CutdownCommandsTest, MemoryCommandsForgetAndRefuseWhatIsNoFolder) {
  const fs::path folder = song("Song");
  // No state at all means forget. Forgetting a folder that was never saved succeeds too.
  EXPECT_EQ(run(&cutdown_memory_save, args(folder, R"(,"stemsKey":"k")")).value(), "null");
  EXPECT_EQ(run(&cutdown_memory_load, args(folder)).value(), "null");
  // Saving does not compare the key with the folder's own; the difference only shows when the
  // memory is loaded.
  ASSERT_TRUE(run(&cutdown_memory_save, args(folder, R"(,"stemsKey":"k","state":[1])")));
  EXPECT_THAT(run(&cutdown_memory_load, args(folder)).value(),
              HasSubstr("The stems in this folder have changed"))
      << "a key that is not the folder's is stale at once";
  // An explicit null forgets just as a missing state does, and this time there is something to
  // remove.
  EXPECT_EQ(run(&cutdown_memory_save, args(folder, R"(,"stemsKey":"k","state":null)")).value(), "null");
  EXPECT_EQ(run(&cutdown_memory_load, args(folder)).value(), "null");

  struct Case {
    Answer (*body)(Call&);
    std::string more;
  };
  // The other arguments are valid on purpose. cutdown_mark reads its own arguments before it
  // checks the path, so a bad one would be reported in place of the folder's sentence.
  const std::vector<Case> commands = {
      {&cutdown_notes, ""},
      {&cutdown_stems_key, ""},
      {&cutdown_memory_load, ""},
      {&cutdown_memory_save, R"(,"stemsKey":"k","state":1)"},
      {&cutdown_mark, fmt::format(R"(,{},"mixType":"full","time":3)", kHeard30)},
  };
  for (const Case& c : commands) {
    // "Song" does exist under the test's folder, but a relative path is refused for its form,
    // before anyone looks for it.
    EXPECT_EQ(run(c.body, fmt::format(R"({{"folder":"Song"{}}})", c.more)).error(), kNotFullPath) << c.more;
    EXPECT_EQ(run(c.body, args(dir_ / "Gone", c.more)).error(), kNotFound) << c.more;
  }
}

TEST_F(CutdownCommandsTest, AFolderWithoutAudioStillHasAKey) {
  made_.write("Empty/readme.txt", "no audio here");
  const auto key = run_json(&cutdown_stems_key, args(dir_ / "Empty"));
  ASSERT_TRUE(key.string());
  EXPECT_THAT(*key.string(), ::testing::MatchesRegex("[0-9a-f]{32}"));
}

// The commands over a real analysis of a small synthesised band.
TEST_F(CutdownCommandsTest, PreviewShowsTheBandAndAuditionWritesTheChosenEdit) {
  // The commands below run the real analysis, which needs this model; without it the test is
  // skipped, not failed.
  if (!quor_core::band_fixture::band_beat_model()) GTEST_SKIP() << "the beat model is not available";
  const fs::path band = dir_ / "Band";
  quor_core::band_fixture::write_band(band);

  const auto answer = run(&cutdown_preview, args(band));
  ASSERT_TRUE(answer) << answer.error();
  const auto shown = quor_core::json::read_text<deliver::Preview>(*answer);
  ASSERT_TRUE(shown) << shown.error().text();
  std::vector<double> lengths;
  for (const auto& l : shown->lengths) lengths.push_back(l.length);
  // No lengths were sent, so these are the command's defaults, in the order it holds them.
  EXPECT_EQ(lengths, (std::vector<double>{60, 30, 15}));
  ASSERT_EQ(shown->sections.size(), 4U);
  EXPECT_TRUE(std::ranges::any_of(shown->sections, [](const deliver::SectionView& s) { return s.hook; }));
  EXPECT_FALSE(shown->ending.empty());
  EXPECT_FALSE(shown->lengths[1].candidates.empty());
  // Sent back with the audition and the delivery, as the screen does, to show that they work on
  // the stems this preview saw.
  const std::string key = shown->stems_key;

  // One length out of range refuses the whole call: in [30,2] the 30 is fine and still gets no
  // answer.
  for (std::string_view bad : {R"(,"lengths":[400])", R"(,"lengths":[30,2])"}) {
    auto refused = run(&cutdown_preview, args(band, bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "A cutdown can be 5 to 300 seconds long.");
  }

  // An audition of a mix the band can't make is the full mix, written in the audition folder.
  const auto heard = run_json(
      &cutdown_audition,
      args(band,
           fmt::format(R"(,"choice":{{"length":30,"candidate":0}},"mixType":"instrumental","stemsKey":"{}")",
                       key)));
  // The answered path must be the one in the cache's audition folder, and the file must be there
  // by the time the command returns.
  const fs::path written = *heard.find("path")->string();
  EXPECT_EQ(written.parent_path(), data_ / "Caches" / "cutdowns" / "audition");
  EXPECT_TRUE(fs::is_regular_file(written));
  const auto made = quor_core::json::read_value<quor_core::cutdown::render::Made>(*heard.find("made"));
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->length, 30.0);
  EXPECT_TRUE(made->candidate);

  // Refusals name no file and write none.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"(,"choice":{"length":30},"mixType":"/../../x")", "choose full, instrumental or underscore"},
      {R"(,"choice":{"length":30,"candidate":99},"mixType":"full")", "isn't one of the choices any more"},
      {R"(,"choice":{"length":3},"mixType":"full")", "5 to 300 seconds"},
      {R"(,"choice":{"length":30},"mixType":"full","stemsKey":"0123")",
       "have changed since these edits were found"},
  };
  // The cases cover an unknown mix, a candidate number past the end, a length that is too short
  // and a key that is not the folder's. Each must fail before an audition is written.
  for (const auto& [more, says] : refusals) {
    auto refused = run(&cutdown_audition, args(band, more));
    ASSERT_FALSE(refused) << more;
    EXPECT_THAT(refused.error(), HasSubstr(says)) << more;
  }
  // Still just the one audition heard above, so none of the four refusals left a file.
  EXPECT_EQ(std::distance(fs::directory_iterator(written.parent_path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(dir_ / "x"));

  // Another edit than the one just heard: a different edit, marked as asked for, and its audition.
  const std::string current = quor_core::json::write(made->candidate->segments).value();
  // The segments of the edit just heard go in as `current`, which is how the search knows what to
  // move away from. No stemsKey is sent, as it is optional here.
  const auto other = run_json(
      &cutdown_another,
      args(band,
           fmt::format(R"(,"ask":{{"length":30,"current":{{"segments":{}}}}},"mixType":"full")", current)));
  const auto* other_path = other.find("path");
  ASSERT_TRUE(other_path != nullptr && other_path->is_string());
  EXPECT_TRUE(fs::is_regular_file(*other_path->string()));
  const auto edit =
      quor_core::json::read_value<quor_core::cutdown::CandidateSummary>(*other.find("tried")->find("edit"));
  ASSERT_TRUE(edit) << edit.error().text();
  EXPECT_TRUE(edit->asked);
  // Comparing segments is what counts: the same cuts under another label would not be another
  // edit.
  EXPECT_NE(edit->segments, made->candidate->segments);

  // Delivering beside the track, then taking it back: nothing of the delivery is left.
  const auto before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  // No destination is given, so the delivery folder is made next to the band's. `before` was
  // counted in that parent folder and would catch anything left lying beside it.
  const auto ran = run_json(
      &cutdown_run,
      args(
          band,
          fmt::format(
              R"(,"options":{{"choices":[{{"length":30,"candidate":0}}],"mixTypes":["full"]}},"stemsKey":"{}","onEvent":{{"zelvChannel":3}})",
              key)));
  const auto* result = ran.find("result");
  ASSERT_TRUE(result != nullptr);
  const fs::path out = *result->find("outDir")->string();
  EXPECT_EQ(out, dir_ / "Band Cutdowns");
  EXPECT_TRUE(fs::is_regular_file(out / "Band 30.wav"));
  // Without a spec there is nothing to check against, so the verdict is null and not a pass.
  EXPECT_TRUE(ran.find("verdict")->is_null());
  const auto undone = run_json(&cutdown_undo, args(out));
  ASSERT_TRUE(undone.find("folderKept") != nullptr) << quor_core::json::write_value(undone);
  // Nothing but the delivery was in the folder, so undo removes the folder itself.
  EXPECT_EQ(quor_core::json::write_value(*undone.find("folderKept")), "false");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), before);
  // A second undo has no folder to work on and must say so, not report success.
  auto again = run(&cutdown_undo, args(out));
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error(), HasSubstr("can't be found"));

  // A destination that is a file is refused in those words, and the file is left as it was.
  const fs::path not_folder = made_.write("Not a folder", "kept");
  auto into_file = run(
      &cutdown_run,
      args(
          band,
          fmt::format(
              R"(,"options":{{"choices":[{{"length":30}}],"mixTypes":["full"]}},"destination":"{}","onEvent":{{"zelvChannel":3}})",
              not_folder.native())));
  // The path exists but is a file, so the run must stop before it makes or writes anything; the
  // four bytes of "kept" are checked below.
  ASSERT_FALSE(into_file);
  EXPECT_EQ(into_file.error(), fmt::format("{} isn't a folder Zelv can open", not_folder.native()));
  EXPECT_EQ(fs::file_size(not_folder), 4U);

  // Checked against a spec the band fails: a receipt is written, listed in the folder's manifest,
  // and undo takes it away with the rest.
  const fs::path spec = made_.write(
      "Sync.zelvspec", R"({"zelvspec":1,"name":"Sync","revision":1,"audio":{"sampleRates":[48000]}})");
  // The spec accepts 48000 Hz only, which the band's delivery does not meet. A failed check is
  // still an answer with its result and receipt, not an error, because the files were delivered.
  const auto checked = run_json(
      &cutdown_run,
      args(
          band,
          fmt::format(
              R"(,"options":{{"choices":[{{"length":30}}],"mixTypes":["full"]}},"specPath":"{}","onEvent":{{"zelvChannel":3}})",
              spec.native())));
  ASSERT_TRUE(checked.find("passed") != nullptr);
  EXPECT_EQ(quor_core::json::write_value(*checked.find("passed")), "false")
      << quor_core::json::write_value(*checked.find("verdict"));
  const fs::path receipt = *checked.find("receipt")->string();
  const fs::path checked_out = *checked.find("result")->find("outDir")->string();
  EXPECT_TRUE(fs::is_regular_file(receipt));
  const auto manifest = quor_core::build::read_manifest_in(checked_out);
  ASSERT_TRUE(manifest);
  // Manifest paths are relative to the delivery folder, so the receipt is looked up by its file
  // name and not by its full path. The undo below relies on this listing to take the receipt away.
  EXPECT_TRUE(std::ranges::any_of(manifest->files,
                                  [&](const auto& f) { return f.path == receipt.filename().string(); }));
  run_json(&cutdown_undo, args(checked_out));
  EXPECT_FALSE(fs::exists(checked_out));

  // The segment starts at 8 and ends at 4, which no offered edit does. The ask is refused with
  // advice to search again, not put in order.
  auto backwards = run(&cutdown_another,
                       args(band, R"(,"ask":{"length":30,"current":{"segments":[[8,4]]}},"mixType":"full")"));
  ASSERT_FALSE(backwards);
  EXPECT_THAT(backwards.error(), HasSubstr("press Find edits again"));
}

}  // namespace
}  // namespace quor_app::cutdowns
