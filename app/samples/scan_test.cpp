// The sample scan: its messages and their cadence, what the walk leaves out, reuse of unchanged
// files, hashing only where a duplicate is possible, stopping, and the command's refusals.
#include "app/samples/scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/library/folder_scan.hpp"
#include "app/paths.hpp"
#include "app/samples/cache.hpp"
#include "app/seams.hpp"
#include "app/test_busy_pool.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/library/folder_scan.hpp"
#include "quor-core/samples/duplicates.hpp"
#include "quor-core/samples/items.hpp"
#include "quor-core/samples/tidy/tidy.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app::library_mode {
namespace {

namespace fs = std::filesystem;

// What one scan leaves behind: its answer, its messages in the order they arrived, and its items
// keyed by relative path. The summary is a Result, so a test asserts it before reading its fields.
struct ScanRun {
  quor_core::Result<SampleScanSummary> summary;
  std::vector<std::string> messages;
  FolderSamples items;
};

// Runs a whole scan on the calling thread and returns once it has ended. With no `previous`
// nothing can be reused, and `stopped` raises the stop flag before the walk begins.
ScanRun scan_run(const fs::path& root, const FolderSamples& previous = {}, bool stopped = false) {
  auto reply = std::make_shared<testing::RecordingReply>();
  ItemsMap result;
  std::atomic<bool> stop{stopped};
  // The scan runs inside this initialiser, so the messages and items can only be collected in the
  // lines after it; until then both members are empty.
  ScanRun run{scan_library(root, previous, stop, Channel(reply, 1), result), {}, {}};
  for (auto& [channel, message] : reply->messages) run.messages.push_back(message);
  run.items = std::move(**result.lock());
  return run;
}

// Picks messages by their opening text, which works because "type" is the first key of each one
// looked for. The closing quote belongs to the tag, so that a type can't match a longer one that
// begins with it.
std::vector<std::string> scan_messages_of(const ScanRun& run, std::string_view type) {
  std::vector<std::string> out;
  const std::string tag = R"({"type":")" + std::string(type) + "\"";
  for (const auto& m : run.messages)
    if (m.starts_with(tag)) out.push_back(m);
  return out;
}

void scan_tone(const fs::path& path, const std::string& secs, const std::string& freq) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(quor_core::tools::run("sox", {"-n", "-r", "44100", "-b", "16", "-c", "1", path.string(),
                                            "synth", secs, "sine", freq})
                  .ok());
}

// A file that can't be opened once the walk has found it (locked to this user, or gone meanwhile)
// is skipped with its sentence, not merely counted among the files that are no samples.
TEST(SampleScan, AFileThatCantBeOpenedIsSkippedWithItsSentence) {
  quor_core::temp_dir::TempDir dir{"sample-scan"};
  scan_tone(dir.path() / "kick.wav", "0.2", "60");
  scan_tone(dir.path() / "gone.wav", "0.2", "60");
  // The hold gives the test a moment inside the scan: the file is still there for the walk to
  // find, and is removed before a worker opens it. Removing it before the scan would only make it
  // one file fewer.
  seams::set_hold([](std::string_view job, const fs::path& root, const std::atomic<bool>&) {
    if (job == "scan") fs::remove(root / "gone.wav");
  });
  const ScanRun run = scan_run(dir.path());
  // The hold is set outside this test's own objects, so it is cleared before the first ASSERT,
  // which could leave the test early and keep it in place for the next one.
  seams::set_hold(nullptr);
  ASSERT_TRUE(run.summary);
  // The missing file still counts as examined: two files found, one made into an item and one
  // skipped.
  EXPECT_EQ(run.summary->files, 2u);
  EXPECT_EQ(run.summary->samples, 1u);
  EXPECT_EQ(run.summary->skipped, 1u);
  const auto skipped = scan_messages_of(run, "skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_TRUE(skipped[0].starts_with(R"({"type":"skipped","path":"gone.wav","reason":")")) << skipped[0];
  EXPECT_FALSE(run.items.contains("gone.wav"));
}

// The input mixes clear and unclear names, so both rules show. Case-sensitive order would put
// "Drums/Snare 3.wav" before "drums/Kick 1.wav"; ignoring case, the kick comes first. "Kick
// Loop.wav" falls into the second group although it begins with a kind.
TEST(SampleScan, ClearlyNamedSamplesAreReadFirstInPathOrder) {
  std::vector<quor_core::scan::Found> found;
  for (const char* rel : {"pads/Warm.wav", "Drums/Snare 3.wav", "Kick Loop.wav", "drums/Kick 1.wav",
                          "Texture.wav", "drums/snare 3.wav", "A/Clap 2.wav"})
    found.push_back({fs::path("/lib") / rel, rel, 1, std::nullopt});
  order_for_reading(found);
  std::vector<std::string> order;
  for (const auto& f : found) order.push_back(f.rel_path);
  // A loop is no clear name; two paths that differ only in case keep the order they were found in.
  EXPECT_EQ(order,
            (std::vector<std::string>{"A/Clap 2.wav", "drums/Kick 1.wav", "Drums/Snare 3.wav",
                                      "drums/snare 3.wav", "Kick Loop.wav", "pads/Warm.wav", "Texture.wav"}));
}

TEST(SampleScan, AnEmptyFolderSaysOnlyItsStages) {
  quor_core::temp_dir::TempDir dir{"sample-scan"};
  const ScanRun run = scan_run(dir.path());
  ASSERT_TRUE(run.summary);
  // The total is reported even when it is 0, while no "progress" or "items" message is sent. The
  // whole list is compared, so an extra message fails the test too.
  EXPECT_EQ(run.messages,
            (std::vector<std::string>{
                R"({"type":"stage","stage":"finding"})", R"({"type":"found","count":0})",
                R"({"type":"stage","stage":"reading"})", R"({"type":"stage","stage":"done"})"}));
  // "recovered" is missing because it is empty. The path goes into the expected text as it is,
  // which holds as long as the temporary folder's name needs no JSON escaping.
  EXPECT_EQ(*quor_core::json::write(*run.summary, quor_core::json::Layout::Compact),
            R"({"root":")" + dir.path().string() +
                R"(","files":0,"samples":0,"otherFiles":0,"skipped":0,"reused":0,"cancelled":false})");
}

TEST(SampleScan, FoundAndProgressEveryFiftyFiles) {
  quor_core::temp_dir::TempDir dir{"sample-scan"};
  for (int i = 0; i < 120; ++i) std::ofstream(dir.path() / ("n" + std::to_string(i) + ".txt")) << i;
  const ScanRun run = scan_run(dir.path());
  ASSERT_TRUE(run.summary);
  // A count goes out at each fiftieth file and once more at the end, so 120 files give 50, 100 and
  // 120. Order matters here, whereas the progress below is compared as a set.
  EXPECT_EQ(scan_messages_of(run, "found"),
            (std::vector<std::string>{R"({"type":"found","count":50})", R"({"type":"found","count":100})",
                                      R"({"type":"found","count":120})"}));
  const std::vector<std::string> progress_sent = scan_messages_of(run, "progress");
  const std::set<std::string> progress(progress_sent.begin(), progress_sent.end());  // workers may race
  EXPECT_EQ(progress, (std::set<std::string>{R"({"type":"progress","done":50,"total":120})",
                                             R"({"type":"progress","done":100,"total":120})",
                                             R"({"type":"progress","done":120,"total":120})"}));
  EXPECT_EQ(run.summary->files, 120u);
  // Text files are examined but become no item, so all 120 land in this count and no "items"
  // message is sent.
  EXPECT_EQ(run.summary->other_files, 120u);
  EXPECT_TRUE(scan_messages_of(run, "items").empty());
}

// A channel that asks the scan to stop when the first "progress" message arrives.
class StopOnProgressReply final : public Reply {
 public:
  // Keeps a reference to the flag, not a copy, so the flag has to outlive this reply and be the
  // same one the scan is given.
  explicit StopOnProgressReply(std::atomic<bool>& stop) : stop_(stop) {}
  void send(std::uint64_t, std::string message) override {
    // Messages can come from several reading threads at once, so the lock covers both the flag and
    // the list.
    std::lock_guard lock(mutex_);
    if (message.starts_with(R"({"type":"progress")")) stop_.store(true);
    messages.push_back(std::move(message));
  }
  void finish(Answer) override {}
  // The test reads this list without taking the mutex, so it may do so only after the scan has
  // returned.
  std::vector<std::string> messages;

 private:
  std::atomic<bool>& stop_;
  std::mutex mutex_;
};

TEST(SampleScan, AStopDuringReadingEndsWithTheFilesExaminedSoFar) {
  quor_core::temp_dir::TempDir dir{"sample-scan"};
  for (int i = 0; i < 120; ++i) std::ofstream(dir.path() / ("n" + std::to_string(i) + ".txt")) << i;
  std::atomic<bool> stop{false};
  auto reply = std::make_shared<StopOnProgressReply>(stop);
  ItemsMap result;
  const auto summary = scan_library(dir.path(), {}, stop, Channel(reply, 1), result);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->cancelled);
  // The first progress message comes at 50 files, so at least 50 are counted. Other workers may
  // still finish files they have in hand, hence a range and not exactly 50.
  EXPECT_GE(summary->files, 50u);
  EXPECT_LT(summary->files, 120u);
  // A stopped scan still closes with the "done" stage, so a listener sees the same ending either
  // way.
  EXPECT_EQ(reply->messages.back(), R"({"type":"stage","stage":"done"})");
}

// A small library with one case for each rule of the walk. Three files in it become samples: the
// two identical kicks and the snare. Tests that add or remove files change that number, and their
// counts depend on it.
class SampleLibraryScan : public ::testing::Test {
 protected:
  void SetUp() override {
    QUOR_NEED_TOOLS("sox");
    // Resolved first, so that a symbolic link in the temporary path can't give one file two
    // spellings; later tests compare absolute paths as text.
    root_ = fs::canonical(dir_.path());
    scan_tone(root_ / "Kicks" / "kick.wav", "0.3", "60");
    fs::create_directories(root_ / "Packs" / "A");
    fs::copy_file(root_ / "Kicks" / "kick.wav", root_ / "Packs" / "A" / "kick.wav");
    // At 0.25 s this holds 22050 bytes of audio against the kicks' 26460, so no other sample the
    // walk reaches has its size.
    scan_tone(root_ / "Snare 3.wav", "0.25", "300");
    scan_tone(root_ / ".hidden" / "secret.wav", "0.2", "500");
    // Same tone and length as the hidden file above. A walk that entered either folder would raise
    // the file count.
    scan_tone(root_ / "Copy (Zelv Audio)" / "kick.wav", "0.2", "500");
    fs::create_directories(root_ / "Copy (Zelv Audio)" / ".zelv");
    std::ofstream(root_ / "Copy (Zelv Audio)" / ".zelv" / "samples.json") << "{}";
    std::ofstream(root_ / "Thumbs.db") << "x";
    std::ofstream(root_ / "notes.txt") << "a sample list";
    // Two files of size 0 look alike by size, which checks that empty files are dropped as samples
    // before duplicates are considered.
    std::ofstream(root_ / "empty1.wav");
    std::ofstream(root_ / "empty2.wav");
    // The link points at a file the scan reads anyway; following it would list the snare twice.
    fs::create_symlink(root_ / "Snare 3.wav", root_ / "link.wav");
  }
  quor_core::temp_dir::TempDir dir_{"sample-lib"};
  fs::path root_;
};

TEST_F(SampleLibraryScan, WalksWhatMattersAndHashesOnlyWhereDuplicatesArePossible) {
  // The program's record in the library's own top folder doesn't stop its scan.
  fs::create_directories(root_ / ".zelv");
  std::ofstream(root_ / ".zelv" / "samples.json") << "{}";
  const ScanRun run = scan_run(root_);
  ASSERT_TRUE(run.summary);
  // kick ×2, the snare, notes.txt and the two empty files; the hidden folder, the organised copy and
  // Thumbs.db count nowhere, the link is skipped with its sentence.
  EXPECT_EQ(run.summary->files, 6u);
  EXPECT_EQ(run.summary->skipped, 1u);
  EXPECT_EQ(scan_messages_of(run, "skipped"),
            (std::vector<std::string>{R"({"type":"skipped","path":"link.wav","reason":")" +
                                      std::string(quor_core::scan::kLinkNotFollowed) + "\"}"}));
  EXPECT_FALSE(run.items.contains("notes.txt"));
  ASSERT_TRUE(run.items.contains("Kicks/kick.wav"));
  // The two kicks are copies and so equal in size, which makes a duplicate possible and a hash
  // worthwhile. The snare's size is its own, so its contents are never hashed.
  EXPECT_TRUE(run.items.at("Kicks/kick.wav").file_hash);
  EXPECT_TRUE(run.items.at("Packs/A/kick.wav").file_hash);
  EXPECT_FALSE(run.items.at("Snare 3.wav").file_hash);
  // The empty files are no samples (and so never hashed).
  EXPECT_FALSE(run.items.contains("empty1.wav"));
  // Each file examined here is either an item or one of the others: 3 samples, plus notes.txt and
  // the two empty files, make 6.
  EXPECT_EQ(run.summary->samples + run.summary->other_files, run.summary->files);
  EXPECT_EQ(run.summary->samples, run.items.size());
  EXPECT_EQ(run.items.at("Snare 3.wav").sample_class, quor_core::samples::SampleClass::Snare);
  EXPECT_EQ(scan_messages_of(run, "stage").back(), R"({"type":"stage","stage":"done"})");
}

TEST_F(SampleLibraryScan, ExactDuplicateSetsAreThoseJdupesFinds) {
  QUOR_NEED_TOOLS("jdupes");
  fs::create_directories(root_ / "Snares");
  // Gives the snare a copy under another name, so that there are two sets to find: the kicks and
  // the snares.
  fs::copy_file(root_ / "Snare 3.wav", root_ / "Snares" / "snare copy.wav");
  fs::remove(root_ / "link.wav");
  const ScanRun run = scan_run(root_);
  ASSERT_TRUE(run.summary);
  std::vector<quor_core::samples::SampleItem> items;
  for (const auto& [rel, item] : run.items) items.push_back(item);
  std::set<std::set<std::string>> ours;
  for (const auto& set : quor_core::samples::duplicates(items)) {
    EXPECT_TRUE(set.exact);
    std::set<std::string> paths;
    // Duplicate sets name their members by id while jdupes prints paths, so the ids are turned
    // into absolute paths before comparing. Sets of sets make the order of either side irrelevant.
    for (const auto& id : set.members)
      for (const auto& item : items)
        if (item.id == id) paths.insert(item.abs_path.string());
    ours.insert(paths);
  }
  // jdupes also pairs the empty files, which are never samples, and looks inside the folders the
  // scan leaves out: compare only what the scan walked.
  const auto told = quor_core::tools::run(
      "jdupes", {"-r", "-X", "nostr:.hidden", "-X", "nostr:Copy (Zelv Audio)", root_.string()});
  ASSERT_TRUE(told.ok());
  std::set<std::set<std::string>> theirs;
  std::set<std::string> current;
  std::istringstream lines(told.out);
  // jdupes prints one path to a line and an empty line after each set. Files of size 0 are dropped
  // here, and a set left with no path is not kept.
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      if (!current.empty()) theirs.insert(current);
      current.clear();
    } else if (fs::file_size(line) > 0) {
      current.insert(line);
    }
  }
  // Keeps the last set when the output doesn't end with an empty line.
  if (!current.empty()) theirs.insert(current);
  EXPECT_EQ(ours, theirs);
  // Without this count the comparison above would also pass if both sides had found nothing.
  EXPECT_EQ(ours.size(), 2u);
}

TEST_F(SampleLibraryScan, ASecondScanReusesUnchangedFiles) {
  const ScanRun first = scan_run(root_);
  ASSERT_TRUE(first.summary);
  const ScanRun second = scan_run(root_, first.items);
  ASSERT_TRUE(second.summary);
  // Only samples count as reused; notes.txt and the empty files are in neither number.
  EXPECT_EQ(second.summary->reused, second.summary->samples);
  EXPECT_EQ(second.items, first.items);

  // A new time, or a new size at the same time, reads the file again.
  fs::last_write_time(root_ / "Snare 3.wav",
                      fs::last_write_time(root_ / "Snare 3.wav") + std::chrono::hours(1));
  // The stored size is changed instead of the file, so the time still matches and the size alone
  // must cause the new reading.
  FolderSamples resized = first.items;
  resized.at("Kicks/kick.wav").size_bytes += 1;
  const ScanRun third = scan_run(root_, resized);
  // The snare has a new time and one kick a different size, so of 3 samples only the other kick is
  // taken over.
  EXPECT_EQ(third.summary->reused, third.summary->samples - 2);
}

// A sample moved in place keeps its item and its id, so that the user's choices stay with it; a copy
// put back where it was (the pack copied in again) gets an id of its own and is its duplicate.
TEST_F(SampleLibraryScan, AMovedSampleAndAFileNowAtItsOldPathAreTwoDuplicates) {
  const ScanRun first = scan_run(root_);
  ASSERT_TRUE(first.summary);
  fs::create_directories(root_ / "Snares");
  fs::rename(root_ / "Snare 3.wav", root_ / "Snares" / "Snare - 3.wav");
  const auto& snare = first.items.at("Snare 3.wav");
  const quor_core::tidy::TidyMove move{snare.id, "Snare 3.wav", "Snares/Snare - 3.wav", snare.size_bytes,
                                       false};
  const quor_core::samples::ItemMap before(first.items.begin(), first.items.end());
  // Moves the stored item to its new path without a scan. This comes before the file is copied
  // back, so only the moved file exists when the items are carried over.
  const quor_core::samples::ItemMap moved = quor_core::samples::follow_moves(root_, before, {&move, 1});
  fs::copy_file(root_ / "Snares" / "Snare - 3.wav", root_ / "Snare 3.wav");

  const ScanRun second = scan_run(root_, FolderSamples(moved.begin(), moved.end()));
  ASSERT_TRUE(second.summary);
  // There are 4 samples now. The two kicks and the moved snare are reused; the file back at the
  // old path has no stored item left there and is read afresh.
  EXPECT_EQ(second.summary->reused, second.summary->samples - 1);
  std::vector<quor_core::samples::SampleItem> items;
  std::set<std::string> ids;
  for (const auto& [rel, item] : second.items) {
    items.push_back(item);
    ids.insert(item.id);
  }
  EXPECT_EQ(ids.size(), items.size());
  const auto& back = second.items.at("Snare 3.wav");
  const auto& sorted = second.items.at("Snares/Snare - 3.wav");
  EXPECT_EQ(sorted.id, snare.id);
  EXPECT_NE(back.id, sorted.id);
  // The members are compared as an ordered list, so the pair must hold exactly these two, the one
  // at the old path first.
  bool paired = false;
  for (const auto& set : quor_core::samples::duplicates(items))
    if (std::ranges::find(set.members, back.id) != set.members.end())
      paired = set.members == std::vector<std::string>{back.id, sorted.id};
  EXPECT_TRUE(paired);

  // Items kept from a scan that gave two of them one id get two ids again; one keeps it.
  FolderSamples shared = second.items;
  shared.at("Snares/Snare - 3.wav").id = back.id;
  const ScanRun third = scan_run(root_, shared);
  ASSERT_TRUE(third.summary);
  // Two items sharing an id is no reason to read their files again: all 4 are reused and only an
  // id changes.
  EXPECT_EQ(third.summary->reused, third.summary->samples);
  std::set<std::string> third_ids;
  for (const auto& [rel, item] : third.items) third_ids.insert(item.id);
  EXPECT_EQ(third_ids.size(), third.items.size());
  EXPECT_TRUE(third_ids.contains(back.id));
}

// With the flag up from the start, the scan goes from "finding" straight to "done", with no count
// and no reading stage. Stopping is not an error: the answer is a summary marked as cancelled.
TEST_F(SampleLibraryScan, AStopEndsTheWalkAndNothingIsCounted) {
  const ScanRun run = scan_run(root_, {}, true);
  ASSERT_TRUE(run.summary);
  EXPECT_TRUE(run.summary->cancelled);
  EXPECT_EQ(run.summary->files, 0u);
  EXPECT_EQ(run.messages, (std::vector<std::string>{R"({"type":"stage","stage":"finding"})",
                                                    R"({"type":"stage","stage":"done"})"}));
}

TEST_F(SampleLibraryScan, TheCommandKeepsAFinishedScanAndRefusesBesideOthers) {
  AppState state;
  player::PlayerState player;
  auto pool = quor_core::workers::Pool::start(1);
  ASSERT_TRUE(pool);
  // The one worker is kept busy until the end: what the scan saves is saved before it answers.
  testing::HeldWorker busy(**pool);
  ASSERT_TRUE(busy.posted());
  // The app's data folder lies inside the library being scanned. Its leading dot keeps the walk
  // out of it, as with the fixture's hidden folder, so saved files can't change the counts.
  AppHandle app{state, player, **pool, dir_.path() / ".data"};
  auto call = [&](const std::string& root) {
    auto reply = std::make_shared<testing::RecordingReply>();
    Call c(app, "scan_samples", *quor_core::json::parse_value(R"({"root":")" + root + R"("})"), reply);
    return scan_samples(c);
  };
  // The first two rows fail on the path alone, with both flags down; the last two use a good
  // folder and raise one flag each.
  struct Case {
    std::string root;
    bool scanning;
    bool moving;
    std::string_view error;
  } cases[] = {
      {"Music/take", false, false, kNotFullPath},
      {(root_ / "notes.txt").string(), false, false, kChooseSampleFolder},
      {root_.string(), true, false, kScanRunning},
      {root_.string(), false, true, kMovingFiles},
  };
  for (const Case& c : cases) {
    state.scanning = c.scanning;
    state.moving = c.moving;
    auto answer = call(c.root);
    ASSERT_FALSE(answer) << c.root;
    EXPECT_EQ(answer.error(), c.error);
    // A refusal leaves the flag as it was: it stays down after a bad path, and stays up when it
    // belongs to a scan already running.
    EXPECT_EQ(state.scanning.load(), c.scanning);
  }
  state.scanning = false;
  state.moving = false;
  // None of the refused calls may leave items behind for this folder.
  EXPECT_EQ(items_for(state, root_).error(), kScanLibraryFirst);
  // A stop asked for before the scan began doesn't stop it.
  state.scan_stop->store(true);
  auto answer = call(root_.string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find(R"("cancelled":false)"), std::string::npos) << *answer;
  EXPECT_FALSE(state.scanning.load());
  auto items = items_for(state, root_);
  ASSERT_TRUE(items);
  // The interface's table and the saved cache are checked separately, and each must hold the two
  // kicks and the snare.
  EXPECT_EQ(items->size(), 3u);
  EXPECT_EQ(load_sample_cache(app, root_).size(), 3u);
}

}  // namespace
}  // namespace quor_app::library_mode
