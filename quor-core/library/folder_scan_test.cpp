/*
 * Runs real scans over small trees in temporary folders and checks both the summary and the events
 * sent. Heard collects events under a lock because the reading threads call the sink at once, and
 * its helpers turn them into short strings or a list of assets. run wraps scan with defaults, so a
 * test names only what it varies: previous assets, a stop flag or options. The tests look inside
 * Heard after the scan has returned, when the lock is no longer needed, and sort whatever depends
 * on thread timing.
 */
#include "quor-core/library/folder_scan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::scan {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so the bytes are written
// before a scan looks at the file.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

fs::path numbered(int i) { return fs::path(fmt::format("f{}.txt", i)); }

// What the sink heard, safe to fill from the reading threads.
struct Heard {
  std::mutex lock;
  std::vector<ScanEvent> events;
  ScanSink sink() {
    // Captures this, so the Heard must outlive each sink made from it.
    return [this](ScanEvent e) {
      std::lock_guard guard(lock);
      events.push_back(std::move(e));
    };
  }
  // The events in a short text form: "finding", "found 3", "asset a.wav", "skipped x", "progress 1/1".
  std::vector<std::string> brief() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (auto* s = std::get_if<StageEvent>(&e))
        out.push_back(s->stage == Stage::Finding   ? "finding"
                      : s->stage == Stage::Reading ? "reading"
                                                   : "done");
      else if (auto* f = std::get_if<FoundEvent>(&e))
        out.push_back("found " + std::to_string(f->count));
      else if (auto* a = std::get_if<AssetEvent>(&e))
        out.push_back("asset " + a->asset.rel_path);
      else if (auto* k = std::get_if<SkippedEvent>(&e))
        out.push_back("skipped " + k->path);
      else if (auto* p = std::get_if<ProgressEvent>(&e))
        out.push_back("progress " + std::to_string(p->done) + "/" + std::to_string(p->total));
    }
    return out;
  }
  std::vector<model::Asset> assets() const {
    std::vector<model::Asset> out;
    for (const auto& e : events)
      if (auto* a = std::get_if<AssetEvent>(&e)) out.push_back(a->asset);
    return out;
  }
};

Result<ScanSummary> run(const fs::path& root, Heard& heard, const PreviousAssets& previous = {},
                        const std::atomic<bool>* stop = nullptr, ScanOptions options = {}) {
  // scan takes the flag by reference, so the default needs an object that lasts through the call.
  static const std::atomic<bool> never{false};
  return scan(root, options, stop ? *stop : never, previous, heard.sink());
}

TEST(FolderScan, RootMustBeAnExistingFolderAndNothingIsSentOtherwise) {
  temp_dir::TempDir dir{"folder-scan"};
  put(dir.path() / "a.txt", "x");
  Heard heard;
  auto file = run(dir.path() / "a.txt", heard);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), error::ErrorKind::NotAFolder);
  auto missing = run(dir.path() / "absent", heard);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
  // Both failed runs fill the same Heard, so one check covers the two of them.
  EXPECT_TRUE(heard.events.empty());
}

TEST(FolderScan, EventsOfAnEmptyAndAOneFileFolder) {
  temp_dir::TempDir dir{"folder-scan"};
  Heard empty;
  auto summary = run(dir.path(), empty);
  ASSERT_TRUE(summary);
  // No progress event appears, because those are sent by the tasks and an empty folder has none.
  EXPECT_EQ(empty.brief(), (std::vector<std::string>{"finding", "found 0", "reading", "done"}));
  ScanSummary nothing;
  nothing.root = dir.path();
  // Compares the whole summary at once, so any count that isn't zero fails here.
  EXPECT_EQ(*summary, nothing);

  put(dir.path() / "notes.txt", "hello");
  Heard one;
  summary = run(dir.path(), one);
  ASSERT_TRUE(summary);
  EXPECT_EQ(one.brief(), (std::vector<std::string>{"finding", "found 1", "reading", "asset notes.txt",
                                                   "progress 1/1", "done"}));
  EXPECT_EQ(summary->files, 1u);
  EXPECT_EQ(summary->unknown, 1u);
}

TEST(FolderScan, FoundIsSentEveryFiftyAndOnceMoreAtTheEnd) {
  temp_dir::TempDir dir{"folder-scan"};
  for (int i = 0; i < 50; ++i) put(dir.path() / numbered(i), std::to_string(i));
  Heard heard;
  auto summary = run(dir.path(), heard);
  ASSERT_TRUE(summary);
  const auto brief = heard.brief();
  // One comes from the walk on keeping the fiftieth file, the other is the final count sent after
  // it.
  EXPECT_EQ(std::count(brief.begin(), brief.end(), "found 50"), 2);
  // Sent at 10, 20, 30, 40 and 50. The last is both a tenth and the total, yet is sent once.
  EXPECT_EQ(
      std::count_if(brief.begin(), brief.end(), [](const auto& s) { return s.starts_with("progress"); }), 5);
  EXPECT_EQ(brief[brief.size() - 2], "progress 50/50");
}

TEST(FolderScan, WalkRulesKeepSkipAndReport) {
  temp_dir::TempDir dir{"folder-scan"};
  const fs::path root = dir.path();
  put(root / "keep.txt", "a");
  put(root / ".hidden.txt", "b");
  put(root / ".secret" / "in.txt", "c");
  put(root / "__MACOSX" / "x.txt", "d");
  put(root / "System Volume Information" / "y.txt", "e");
  // Has no leading dot, so it is the litter rule that drops it, not the hidden rule.
  put(root / "Thumbs.db", "f");
  put(root / "._keep.txt", "g");
  // The marker makes the walk pass over the whole of Built, stem.txt included.
  put(root / "Built" / ".zelv" / "build.json", "{}");
  put(root / "Built" / "stem.txt", "h");
  put(root / ".zelv" / "build.json", "{}");  // at the root: only the hidden folder is passed over
  fs::create_symlink(root / "keep.txt", root / "link.txt");
  std::string deep = "d1";
  // Builds d1/d2 and so on to d31: 31 folders, which puts a file inside the last one at level 32.
  for (int level = 2; level <= 31; ++level) deep.append("/d").append(std::to_string(level));
  put(root / deep / "at32.txt", "i");          // 32 levels below the root
  put(root / deep / "d32" / "at33.txt", "j");  // 33 levels

  Heard heard;
  auto summary = run(root, heard);
  ASSERT_TRUE(summary);
  std::vector<std::string> rels;
  for (const auto& a : heard.assets()) rels.push_back(a.rel_path);
  // Assets arrive in whatever order the threads finish, so they are sorted before comparing.
  std::ranges::sort(rels);
  EXPECT_EQ(rels, (std::vector<std::string>{deep + "/at32.txt", "keep.txt"}));
  // The link is told, and so is the folder too deep to be opened: its file is not lost unseen.
  EXPECT_EQ(summary->skipped, 2u);
  std::vector<std::pair<std::string, std::string_view>> skipped;
  for (const auto& e : heard.events)
    if (auto* s = std::get_if<SkippedEvent>(&e)) skipped.emplace_back(s->path, s->reason);
  std::ranges::sort(skipped);
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string_view>>{{deep + "/d32", kTooDeep},
                                                                            {"link.txt", kLinkNotFollowed}}));

  // A name that isn't UTF-8 is told, not lost: neither the file nor a folder's contents.
  put(root / "Str\xE9 L.wav", "k");
  // The byte FF can't occur in UTF-8. The folder is reported once by its own name and in.txt is
  // never reached.
  put(root / "Take\xFF" / "in.txt", "l");
  Heard named;
  summary = run(root, named);
  ASSERT_TRUE(summary);
  EXPECT_EQ(named.assets().size(), 2u);
  // The link and the deep folder from before, plus the two unreadable names.
  EXPECT_EQ(summary->skipped, 4u);
  std::vector<std::string> told;
  for (const auto& e : named.events)
    if (auto* s = std::get_if<SkippedEvent>(&e))
      if (s->reason == kNameNotText) told.push_back(s->path);
  std::ranges::sort(told);
  // The reported path has U+FFFD in place of the bad byte, so it is valid text but no longer names
  // the entry on disk.
  EXPECT_EQ(told, (std::vector<std::string>{"Str\uFFFD L.wav", "Take\uFFFD"}));
  // Taken away again so that the count of the next run rests on the first tree alone.
  fs::remove(root / "Str\xE9 L.wav");
  fs::remove_all(root / "Take\xFF");

  ScanOptions hidden;
  hidden.include_hidden = true;
  Heard all;
  ASSERT_TRUE(run(root, all, {}, nullptr, hidden));
  // .hidden.txt, .secret/in.txt, .zelv/build.json, keep.txt and at32.txt; never ._keep.txt
  EXPECT_EQ(all.assets().size(), 5u);
}

TEST(FolderScan, UnchangedFilesAreTakenOverAndSameSizesHashed) {
  temp_dir::TempDir dir{"folder-scan"};
  const fs::path root = dir.path();
  put(root / "a.txt", "same");
  // Differs from a.txt in content but not in size. Hashing is decided by size, so both must carry
  // a hash.
  put(root / "b.txt", "SAME");
  put(root / "c.txt", "other!");
  // The two empty files share a size as well, but zero is left out of hashing.
  put(root / "empty1.txt", "");
  put(root / "empty2.txt", "");
  Heard first;
  ASSERT_TRUE(run(root, first));
  PreviousAssets previous;
  for (auto& a : first.assets()) {
    const bool shares_size = a.rel_path == "a.txt" || a.rel_path == "b.txt";
    EXPECT_EQ(a.file_hash.has_value(), shares_size) << a.rel_path;
    previous[a.rel_path] = a;
  }
  // A previous asset carrying a mark shows whether it was taken over.
  for (auto& [rel, a] : previous)
    a.issues.push_back({"mark", "taken over", model::IssueSeverity::Info, false});
  // Same path and size with a time one hour later, so the time alone must force a new read. Times
  // are kept in whole seconds, which a tiny shift might not change.
  fs::last_write_time(root / "c.txt", fs::last_write_time(root / "c.txt") + std::chrono::hours(1));
  Heard second;
  auto summary = run(root, second, previous);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->reused, 4u);
  EXPECT_EQ(summary->files, 5u);
  for (const auto& a : second.assets())
    EXPECT_EQ(!a.issues.empty() && a.issues.back().code == "mark", a.rel_path != "c.txt") << a.rel_path;
}

TEST(FolderScan, StoppedDuringTheWalkReadsNothing) {
  temp_dir::TempDir dir{"folder-scan"};
  put(dir.path() / "a.txt", "a");
  // Raised before the scan begins, so the walk ends at its first entry, and neither a final count
  // nor the reading stage is sent.
  std::atomic<bool> stop{true};
  Heard heard;
  auto summary = run(dir.path(), heard, {}, &stop);
  ASSERT_TRUE(summary);
  EXPECT_EQ(heard.brief(), (std::vector<std::string>{"finding", "done"}));
  EXPECT_TRUE(summary->cancelled);
  EXPECT_EQ(summary->files, 0u);
}

TEST(FolderScan, StoppedDuringReadingFinishesFilesBegun) {
  temp_dir::TempDir dir{"folder-scan"};
  for (int i = 0; i < 40; ++i) put(dir.path() / numbered(i), std::to_string(i));
  std::atomic<bool> stop{false};
  Heard heard;
  // Atomic because both workers call the sink. Only one call can see the value 5.
  std::atomic<int> seen{0};
  const ScanSink inner = heard.sink();
  const ScanSink sink = [&](ScanEvent e) {
    // Raised from inside an event while other files may be under way. Those still finish and send
    // their assets.
    if (std::holds_alternative<AssetEvent>(e) && ++seen == 5) stop = true;
    inner(std::move(e));
  };
  ScanOptions options;
  // Keeps the number of files under way small, so that many of the 40 remain unread when the flag
  // goes up.
  options.workers = 2;
  auto summary = scan(dir.path(), options, stop, {}, sink);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->cancelled);
  // The exact number depends on timing, so the test checks that summary and events agree.
  EXPECT_EQ(summary->files, heard.assets().size());
  EXPECT_LT(summary->files, 40u);
  EXPECT_EQ(heard.brief().back(), "done");
}

}  // namespace
}  // namespace quor_core::scan
