// The batch and watch commands through the real zelv-cmd: listing deliveries, a run of three with
// its audit entry, a watch look, and the refusals of paths that can't be used.
#include "app/studio/batch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/delivery/test_cmd.hpp"
#include "quor-core/delivery/receipts/watch.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/studio/audit.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_app::studio {
namespace {

namespace fs = std::filesystem;
using namespace quor_core;
using quor_app::delivery::testing::as_json;
using quor_app::delivery::testing::CmdRun;
using quor_app::delivery::testing::zelv_cmd;

// 48000 is the sole sample rate listed, so a delivery at 44100 fails the check and one at 48000
// passes.
constexpr std::string_view kSpec =
    R"({"zelvspec":1,"name":"Podcast","revision":2,"audio":{"sampleRates":[48000]}})";

// Gives each test its own folder tree and runs the commands against it. The log is read back from
// `data` under the same folder, so entries from one test can't reach another.
class StudioBatch : public ::testing::Test {
 protected:
  temp_dir::TempDir work;
  // Canonical, so the expected paths hold no symbolic links even when the temporary folder is
  // reached through one. Members are initialised in declared order: `work` must stay before `dir`,
  // and `dir` before `reports`.
  fs::path dir = fs::canonical(work.path());
  fs::path reports = dir / "Reports";
  // The output folder has to exist before a run: `batch_run` refuses a missing one, as the `none`
  // case below shows.
  void SetUp() override { fs::create_directories(reports); }
  // Writes a single WAV file per delivery, which is why the file count in the batch entry equals
  // the number of deliveries.
  void delivery(const fs::path& folder, std::uint32_t rate) {
    fs::create_directories(folder);
    wav_fixture::write_wav(folder / "Mix.wav", {.rate = rate, .channels = 1, .bits = 16},
                           wav_fixture::sine(rate, 1, 0.1, 440, 0.3));
  }
  CmdRun run(const std::string& name, const std::string& args) { return zelv_cmd(dir, name, args); }
  // Reads one JSON entry per line. A line that doesn't parse is skipped and a missing log gives an
  // empty list, so the tests check the size before they index.
  std::vector<audit::AuditEntry> audit() {
    std::vector<audit::AuditEntry> out;
    std::ifstream in(dir / "data" / std::string(audit::kLogName));
    for (std::string line; std::getline(in, line);)
      if (auto e = json::read_text<audit::AuditEntry>(line)) out.push_back(*e);
    return out;
  }
  // Gives a complete JSON object. The watch test relies on the closing brace being the last
  // character, since it removes it to add more keys.
  std::string options(const fs::path& output) {
    return fmt::format(R"({{"spec":{},"output":{},"formats":{{"html":false,"pdf":false,"csv":true}}}})",
                       kSpec, as_json(output));
  }
};

TEST_F(StudioBatch, ListRunAndAuditEntry) {
  // Only "c" is written at 44100, which gives the 2 passed and 1 failed expected below. The
  // folders are made as b, A, c but must be listed as A, b, c.
  for (const char* n : {"b", "A", "c"}) delivery(dir / "In" / n, std::string(n) == "c" ? 44100 : 48000);
  auto listed = run("batch_list", fmt::format(R"({{"parent":{}}})", as_json(dir / "In")));
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, fmt::format("[{},{},{}]\n", as_json(dir / "In" / "A"), as_json(dir / "In" / "b"),
                                    as_json(dir / "In" / "c")));

  // The listing's output goes in unchanged as the "folders" array. Its trailing newline does no
  // harm, as JSON allows whitespace there.
  auto ran = run("batch_run", fmt::format(R"({{"folders":{},"options":{}}})", listed.out, options(reports)));
  ASSERT_EQ(ran.status, 0) << ran.err;
  auto result = json::read_text<quor_core::delivery::batch::BatchResult>(ran.out);
  ASSERT_TRUE(result) << ran.out;
  EXPECT_EQ((std::tuple{result->passed, result->failed, result->errors}), (std::tuple{2u, 1u, 0u}));
  EXPECT_TRUE(ran.out.starts_with(R"({"outDir":)"));
  const auto entries = audit();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, audit::Action::BatchCheck);
  EXPECT_EQ(entries[0].summary,
            "3 deliveries checked against Podcast (revision 2): 2 passed, 1 failed, 0 couldn't be checked");
  EXPECT_EQ(entries[0].files, 3u);
  EXPECT_EQ(entries[0].output, result->out_dir.native());

  // With a usable output folder, an empty list gets past the path checks and is refused by the run
  // itself.
  EXPECT_EQ(run("batch_run", fmt::format(R"({{"folders":[],"options":{}}})", options(reports))).err,
            "Add at least one delivery folder to the batch.\n");
  // The first folder is good, so the refusal has to name the second. It comes before the run
  // starts.
  EXPECT_EQ(run("batch_run", fmt::format(R"({{"folders":[{},"/no/such"],"options":{}}})",
                                         as_json(dir / "In" / "A"), options(reports)))
                .err,
            "\u201c/no/such\u201d: That folder or file can't be found. It may have been moved or the drive "
            "disconnected.\n");
  // The folder list is empty here too, but the output's sentence wins because `batch_run` checks
  // the options before it looks at the folders.
  EXPECT_EQ(run("batch_run", fmt::format(R"({{"folders":[],"options":{}}})", options(dir / "none"))).err,
            "That folder or file can't be found. It may have been moved or the drive disconnected.\n");
  // A delivery folder whose name isn't UTF-8 is listed with U+FFFD, the others as they are.
  delivery(dir / "In" / "Caf\xE9", 48000);
  listed = run("batch_list", fmt::format(R"({{"parent":{}}})", as_json(dir / "In")));
  ASSERT_EQ(listed.status, 0) << listed.err;
  // "Caf" sorts after "c", so letter case is ignored: a comparison by bytes would give A, Caf, b,
  // c.
  EXPECT_EQ(listed.out, fmt::format("[{},{},{},{}]\n", as_json(dir / "In" / "A"), as_json(dir / "In" / "b"),
                                    as_json(dir / "In" / "c"), as_json(dir / "In" / "Caf\uFFFD")));
  // A stop request with nothing running still succeeds; it only sets a flag, which the next run or
  // pass clears.
  EXPECT_EQ(run("batch_cancel", "{}").out, "null\n");
  EXPECT_EQ(run("watch_cancel", "{}").out, "null\n");
}

TEST_F(StudioBatch, WatchTickChecksWhatSettledAndNotesIt) {
  delivery(dir / "Watch" / "Old", 48000);
  delivery(dir / "Watch" / "Caf\xe9", 48000);  // a name that is not UTF-8 still gets an answer
  const std::string args = [&] {
    std::string o = options(reports);
    // Drops the closing brace of the options object so that the watch keys join it at the same
    // level. The four braces ending the format string come out as two: one closes "options", the
    // other the whole argument.
    o.pop_back();
    return fmt::format(R"({{"options":{},"root":{},"settleSecs":0,"includeExisting":true}}}})", o,
                       as_json(dir / "Watch"));
  }();
  // With "settleSecs" at 0, folders written a moment ago are checked in this first look and none
  // is left under "waiting".
  auto ticked = run("watch_tick", args);
  ASSERT_EQ(ticked.status, 0) << ticked.err;
  auto result = json::read_text<quor_core::delivery::batch::WatchTick>(ticked.out);
  ASSERT_TRUE(result) << ticked.out;
  ASSERT_EQ(result->checked.size(), 2u);
  // The bad byte comes back as U+FFFD because `watch_tick` converts each item after noting it and
  // before the answer is written.
  EXPECT_EQ(result->checked[0].folder, dir / "Watch" / "Caf\uFFFD");
  EXPECT_EQ(result->deliveries, 2u);
  EXPECT_TRUE(ticked.out.ends_with(R"("waiting":[],"deliveries":2,"stopped":false})"
                                   "\n"))
      << ticked.out;
  const auto entries = audit();
  ASSERT_EQ(entries.size(), 2u);
  // Entries are appended in the order of `checked`, so index 1 is "Old" in both lists and its
  // verdict can be compared directly.
  EXPECT_EQ(entries[1].action, audit::Action::WatchCheck);
  EXPECT_EQ(entries[1].summary, "Old against Podcast (revision 2): " + result->checked[1].verdict);
  EXPECT_EQ(entries[1].output, reports.native());

  // The same arguments again: both deliveries were checked in the first look, so this one checks
  // nothing and the log stays at 2 entries, even with "includeExisting" set.
  auto again = run("watch_tick", args);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with(R"({"checked":[],)")) << again.out;
  EXPECT_EQ(audit().size(), 2u);
}

}  // namespace
}  // namespace quor_app::studio
