// delivery_check through the real zelv-cmd: the walk's rules, notes and limits, locked files and
// folders, progress, the specification's problems, counts and the order of files, and a folder of
// faulty files made with the reference tools.
#include "app/delivery/check.hpp"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/delivery/test_cmd.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

// Records are built with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_app::delivery {
namespace {

namespace fs = std::filesystem;
using namespace quor_core;
using quor_app::delivery::testing::CmdRun;
using quor_app::delivery::testing::zelv_cmd;
using quor_core::delivery::DeliveryReport;
using quor_core::delivery::Outcome;
using quor_core::delivery::Rule;
using temp_dir::TempDir;
using wav_fixture::sine;

class DeliveryCheckCommand : public ::testing::Test {
 protected:
  TempDir work;
  fs::path root = work.path() / "Delivery";
  void SetUp() override { fs::create_directories(root); }

  void wav(const std::string& rel, double secs = 0.1, std::uint32_t rate = 48000, std::uint16_t bits = 24) {
    fs::create_directories((root / rel).parent_path());
    wav_fixture::write_wav(root / rel, {.rate = rate, .channels = 2, .bits = bits},
                           sine(rate, 2, secs, 440, 0.25));
  }

  CmdRun run(const std::string& spec_json) {
    std::string root_json = *json::write(root.string());
    return zelv_cmd(work.path(), "delivery_check",
                    fmt::format(R"({{"root":{},"spec":{}}})", root_json, spec_json));
  }

  DeliveryReport report(const std::string& spec_json) {
    auto r = run(spec_json);
    EXPECT_EQ(r.status, 0) << r.err;
    auto parsed = json::read_text<DeliveryReport>(r.out);
    EXPECT_TRUE(parsed) << r.out.substr(0, 300);
    return parsed ? *parsed : DeliveryReport{};
  }
};

constexpr const char* kRateSpec = R"({"zelvspec":1,"name":"Rates","audio":{"sampleRates":[48000]}})";

std::vector<std::string> paths(const DeliveryReport& r) {
  std::vector<std::string> out;
  for (const auto& f : r.files) out.push_back(f.rel_path);
  return out;
}

TEST_F(DeliveryCheckCommand, WalkLeavesOutWhatIsNotTheDelivery) {
  wav("b.wav");
  wav("A.wav");
  wav("a2.wav");
  wav("._mix.wav");
  wav(".hidden.wav");
  std::ofstream(root / "Thumbs.db") << "x";
  wav(".git/objects/x.wav");
  wav("__MACOSX/y.wav");
  wav("Reference/ref.wav");
  wav("Built/Song.wav");
  fs::create_directories(root / "Built/.zelv");
  std::ofstream(root / "Built/.zelv/build.json") << "{}";
  wav(".stash/secret.wav");
  fs::create_symlink(root / "A.wav", root / "link.wav");
  std::ofstream(root / "notes.txt") << "not audio";
  fs::create_directories(root / ".zelv");
  std::ofstream(root / ".zelv/build.json") << "{}";  // the delivery folder itself is still checked

  auto r = report(kRateSpec);
  // "Built" holds a record of Zelv's name that isn't one Zelv wrote, so it is checked.
  EXPECT_EQ(paths(r), (std::vector<std::string>{"A.wav", "a2.wav", "b.wav", "Built/Song.wav"}));
  ASSERT_EQ(r.notes.size(), 3u);
  EXPECT_EQ(r.notes[0],
            "1 folder left out: \".stash\". Hidden folders and folders Zelv made itself aren't checked.")
      << r.notes[0];
  EXPECT_EQ(r.notes[1], "1 file in the \"Reference\" folder left out: references aren't checked.");
  EXPECT_EQ(r.notes[2], "1 item couldn't be read and were left out.");
  EXPECT_EQ(r.counts.pass, 4u);
  // The link was never followed, so what it points to went unchecked: that is a result, and the
  // delivery can't pass on it. The hidden and reference audio left out are results too.
  EXPECT_EQ(r.counts.not_checked, 4u);
  ASSERT_FALSE(r.results.empty());
  EXPECT_EQ(r.results[0].subject, "link.wav");
  EXPECT_EQ(r.results[0].rule, Rule::Readable);
  EXPECT_EQ(r.results[0].outcome, Outcome::NotChecked);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.plain.headline,
            "Not ready to send: part of the delivery couldn't be checked, so it can't pass yet.");

  fs::remove(root / "link.wav");
  auto left_out = report(kRateSpec);
  EXPECT_TRUE(left_out.passed);
  EXPECT_EQ(left_out.plain.headline,
            "Nothing failed, but audio in \".hidden.wav\", \".stash\" and \"Reference\" was left out and not "
            "checked, so this isn't a full pass.");

  fs::remove(root / ".hidden.wav");
  fs::remove_all(root / ".stash");
  fs::remove_all(root / "Reference");
  auto clean = report(kRateSpec);
  EXPECT_TRUE(clean.passed);
  EXPECT_EQ(clean.plain.headline, "Ready to send: every rule passed.");
}

TEST_F(DeliveryCheckCommand, FailuresWithoutAReport) {
  wav("Reference/mix.wav");
  auto only_reference = run(kRateSpec);
  EXPECT_EQ(only_reference.status, 1);
  EXPECT_EQ(only_reference.err, "There's no audio in this folder to check.\n");

  wav("Song.wav");
  auto blank = run(R"({"zelvspec":1,"name":" ","audio":{"sampleRates":[4000]}})");
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.err, "Give the spec a name. A sample rate is outside 8 kHz to 768 kHz.\n");

  auto preset =
      report(R"({"zelvspec":1,"name":"P","loudness":{"preset":"mine","targetLufs":-14,"toleranceLu":1}})");
  EXPECT_EQ(preset.files.size(), 2u - 1u);

  auto missing =
      zelv_cmd(work.path(), "delivery_check",
               fmt::format(R"({{"root":{},"spec":{}}})", *json::write((root / "nope").string()), kRateSpec));
  EXPECT_EQ(missing.status, 1);
}

TEST_F(DeliveryCheckCommand, AnAuditNoteThatMissedTheLogIsInTheReport) {
  wav("Song.wav");
  auto noted = run(kRateSpec);
  ASSERT_EQ(noted.status, 0) << noted.err;
  EXPECT_EQ(noted.out.find("auditNote"), std::string::npos);

  // Something that is no file stands where the log goes: the check still answers its report.
  const fs::path log = work.path() / "data" / "audit-log.jsonl";
  fs::remove(log);
  fs::create_directories(log);
  auto missed = run(kRateSpec);
  ASSERT_EQ(missed.status, 0) << missed.err;
  EXPECT_TRUE(json::read_text<DeliveryReport>(missed.out)) << missed.out.substr(0, 300);
  const std::string line =
      fmt::format(R"(,"auditNote":"Zelv couldn't add this to its audit trail ({}): )", log.string());
  EXPECT_NE(missed.out.find(line), std::string::npos) << missed.out.substr(missed.out.size() - 300);
}

TEST_F(DeliveryCheckCommand, NoRulesAndWarningOnlyFailures) {
  wav("Song.wav", 0.1, 44100);
  auto none = report(R"({"zelvspec":1,"name":"Empty"})");
  EXPECT_TRUE(none.results.empty());
  EXPECT_TRUE(none.passed);
  EXPECT_EQ(none.notes,
            (std::vector<std::string>{"This spec has no rules yet, so there was nothing to check."}));
  EXPECT_EQ(none.plain.headline, "Nothing was checked: the spec has no rules yet.");

  auto weighed = report(
      R"({"zelvspec":2,"name":"W","audio":{"sampleRates":[48000]},"severity":{"sampleRate":"warningOnly"}})");
  EXPECT_EQ(weighed.counts.fail, 0u);
  EXPECT_EQ(weighed.counts.fail_warning_only, 1u);
  EXPECT_TRUE(weighed.passed);
  ASSERT_EQ(weighed.results.size(), 1u);
  EXPECT_EQ(
      weighed.results[0].fix,
      "Export it again at 48 kHz (from the session, rather than converting a finished file, where you can).");
  EXPECT_EQ(weighed.plain.headline, "Ready to send, with 1 warning worth a look.");
}

TEST_F(DeliveryCheckCommand, ReadingProgressEveryFourthFile) {
  for (int i = 0; i < 3; ++i) wav(fmt::format("s{}.wav", i));
  auto three = run(kRateSpec);
  EXPECT_EQ(three.err, "{\"type\":\"reading\",\"done\":3,\"total\":3}\n");
  for (int i = 3; i < 8; ++i) wav(fmt::format("s{}.wav", i));
  auto eight = run(kRateSpec);
  EXPECT_TRUE(
      eight.err ==
          "{\"type\":\"reading\",\"done\":4,\"total\":8}\n{\"type\":\"reading\",\"done\":8,\"total\":8}\n" ||
      eight.err ==
          "{\"type\":\"reading\",\"done\":8,\"total\":8}\n{\"type\":\"reading\",\"done\":4,\"total\":8}\n")
      << eight.err;
}

// The command's own limit, 5000, on files that cost next to nothing to read: empty text files are
// read (their first bytes looked at) like any other, and yield nothing. The reading progress says
// how many were read; the one left out is the last in name order, not the last the folder lists.
// Exactly at the limit nothing is left out: the engine's tests show that with a lower limit.
TEST_F(DeliveryCheckCommand, FiveThousandFileLimit) {
  wav("A take.wav");
  for (int i = 0; i < 5000; ++i) std::ofstream(root / fmt::format("n{:04}.txt", i));
  auto over = run(kRateSpec);
  ASSERT_EQ(over.status, 0) << over.err;
  EXPECT_NE(over.err.find("{\"type\":\"reading\",\"done\":5000,\"total\":5000}"), std::string::npos)
      << over.err.substr(0, 300);
  auto r = json::read_text<DeliveryReport>(over.out);
  ASSERT_TRUE(r);
  EXPECT_EQ(paths(*r), (std::vector<std::string>{"A take.wav"}));
  EXPECT_EQ(r->notes, (std::vector<std::string>{"Only the first 5000 files were checked."}));
  ASSERT_FALSE(r->results.empty());
  EXPECT_EQ(r->results[0].subject, "n4999.txt");
  EXPECT_EQ(r->results[0].outcome, Outcome::NotChecked);
  EXPECT_EQ(r->results[0].evidence, "Zelv checks at most 5000 files at a time, so this one wasn't checked.");
  EXPECT_FALSE(r->passed);
}

// Runs `body` on a thread of its own that has given up the superuser's right to read past
// permissions; zelv-cmd started from that thread inherits the loss and meets a locked file or
// folder as anyone else would. The calling thread keeps its rights. False when they can't be
// given up.
bool run_as_ordinary_reader(const std::function<void()>& body) {
  bool dropped = true;
  std::thread worker([&] {
    if (::geteuid() == 0 && (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                             ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)) {
      dropped = false;
      return;
    }
    body();
  });
  worker.join();
  return dropped;
}

// A file or folder the check can't open is a result on its own line and the delivery doesn't
// pass; a delivery folder that can't be listed says so, rather than that it holds no audio.
TEST_F(DeliveryCheckCommand, LockedFilesAndFolders) {
  struct Case {
    const char* what;
    const char* locked;   // relative to the delivery; empty for the delivery folder itself
    const char* subject;  // of the notChecked result; empty when the check fails instead
    const char* evidence_start;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"a locked file beside a good take",
       "Mix.wav",
       "Mix.wav",
       "Zelv couldn't open it, so it wasn't checked: ",
       {}},
      {"a locked stems folder",
       "Stems",
       "Stems",
       "Zelv couldn't open this folder, so nothing in it was checked: ",
       {"1 item couldn't be read and were left out."}},
      {"a locked delivery folder", "", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    wav("Take.wav");
    wav("Mix.wav");
    wav("Stems/Take_Drums.wav");
    const fs::path locked = std::string_view(c.locked).empty() ? root : root / c.locked;
    fs::permissions(locked, fs::perms::none);
    CmdRun r;
    const bool ran = run_as_ordinary_reader([&] { r = run(kRateSpec); });
    fs::permissions(locked, fs::perms::owner_all);
    if (!ran) GTEST_SKIP() << "the superuser reads past permissions, and couldn't give that up here";
    if (std::string_view(c.subject).empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.starts_with(fmt::format("Couldn't read the folder {}: ", root.string()))) << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    auto rep = json::read_text<DeliveryReport>(r.out);
    ASSERT_TRUE(rep);
    ASSERT_FALSE(rep->results.empty());
    const auto& first = rep->results[0];
    EXPECT_EQ(first.subject, c.subject);
    EXPECT_EQ(first.rule, Rule::Readable);
    EXPECT_EQ(first.outcome, Outcome::NotChecked);
    EXPECT_TRUE(first.evidence.starts_with(c.evidence_start)) << first.evidence;
    EXPECT_FALSE(first.fix.empty());
    EXPECT_EQ(rep->notes, c.notes);
    EXPECT_FALSE(rep->passed);
    EXPECT_EQ(rep->plain.headline,
              "Not ready to send: part of the delivery couldn't be checked, so it can't pass yet.");
  }
}

// Faulty files made with sox and ffmpeg, checked against every measuring rule.
TEST_F(DeliveryCheckCommand, FaultyFilesFromTheReferenceTools) {
  QUOR_NEED_TOOLS("sox", "ffmpeg", "lame");
  auto sox = [&](std::vector<std::string> args) { ASSERT_TRUE(tools::run("sox", args).ok()) << args.back(); };
  const auto p = [&](const char* name) { return (root / name).string(); };
  sox({"-n", "-r", "48000", "-b", "24", "-c", "2", p("good.wav"), "synth", "6", "pinknoise", "gain", "-20"});
  sox({"-n", "-r", "44100", "-b", "16", "-c", "2", p("rate.wav"), "synth", "6", "pinknoise", "gain", "-20"});
  sox({"-n", "-r", "48000", "-b", "24", "-c", "2", p("loud.wav"), "synth", "6", "sine", "1000", "gain",
       "-0.5"});
  sox({"-n", "-r", "48000", "-b", "24", "-c", "2", p("quiet.wav"), "synth", "6", "pinknoise", "gain", "-45"});
  sox({"-n", "-r", "48000", "-b", "24", "-c", "1", p("dc.wav"), "synth", "6", "sine", "440", "gain", "-12",
       "dcshift", "0.05"});
  sox({"-n", "-r", "48000", "-b", "24", "-c", "2", p("dual.wav"), "synth", "6", "sine", "440", "gain",
       "-12"});
  sox({"-n", "-r", "48000", "-b", "24", "-c", "2", p("inverted.wav"), "synth", "6", "sine", "440", "sine",
       "440", "gain", "-12", "remix", "1", "2i"});
  sox({"-n", "-r", "48000", "-b", "24", "-c", "1", p("clipped.wav"), "synth", "6", "sine", "200", "gain",
       "+6"});
  ASSERT_TRUE(tools::run("ffmpeg", {"-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-af",
                                    "volume=12", "-c:a", "pcm_f32le", p("float.wav")})
                  .ok());
  ASSERT_TRUE(tools::run("lame", {"--quiet", "-b", "192", p("good.wav"), p("song.mp3")}).ok());
  // A copy cut short: the header keeps its promise of the whole length.
  sox({"-n", "-r", "48000", "-b", "24", "-c", "2", p("cut.wav"), "synth", "6", "pinknoise", "gain", "-20"});
  fs::resize_file(root / "cut.wav", fs::file_size(root / "cut.wav") / 2);

  auto r = report(R"({"zelvspec":2,"name":"Everything","audio":{"sampleRates":[48000],"bitDepths":[24]},
    "loudness":{"targetLufs":-23,"toleranceLu":1},"truePeak":{"maxDbtp":-1},
    "quality":{"noClipping":true,"maxDcOffsetPct":1,"noSilentFiles":true,"noDualMono":true,"minCorrelation":0}})");
  std::map<std::string, std::map<Rule, quor_core::delivery::RuleResult>> by_file;
  for (const auto& x : r.results) by_file[x.subject][x.rule] = x;
  auto outcome = [&](const char* file, Rule rule) { return by_file[file][rule].outcome; };
  EXPECT_EQ(outcome("rate.wav", Rule::SampleRate), Outcome::Fail);
  EXPECT_EQ(by_file["rate.wav"][Rule::SampleRate].found, "44.1 kHz");
  EXPECT_EQ(outcome("rate.wav", Rule::BitDepth), Outcome::Fail);
  EXPECT_EQ(outcome("good.wav", Rule::SampleRate), Outcome::Pass);
  EXPECT_EQ(outcome("loud.wav", Rule::Loudness), Outcome::Fail);
  EXPECT_TRUE(by_file["loud.wav"][Rule::Loudness].evidence.ends_with("LU louder than the target."));
  EXPECT_EQ(outcome("loud.wav", Rule::TruePeak), Outcome::Fail);
  EXPECT_EQ(outcome("quiet.wav", Rule::Loudness), Outcome::Fail);
  EXPECT_TRUE(by_file["quiet.wav"][Rule::Loudness].evidence.ends_with("LU quieter than the target."));
  EXPECT_EQ(outcome("dc.wav", Rule::DcOffset), Outcome::Fail);
  EXPECT_EQ(outcome("dc.wav", Rule::DualMono), Outcome::NotChecked);
  EXPECT_EQ(outcome("dual.wav", Rule::DualMono), Outcome::Fail);
  EXPECT_EQ(outcome("inverted.wav", Rule::Phase), Outcome::Fail);
  EXPECT_EQ(by_file["inverted.wav"][Rule::Phase].found, "lowest -1.00");
  EXPECT_EQ(outcome("clipped.wav", Rule::Clipping), Outcome::Fail);
  EXPECT_FALSE(by_file["clipped.wav"][Rule::Clipping].spans.empty());
  EXPECT_EQ(outcome("float.wav", Rule::Clipping), Outcome::Pass);
  EXPECT_TRUE(
      by_file["float.wav"][Rule::Clipping].evidence.starts_with("No clipping. It goes over full scale"));
  EXPECT_EQ(outcome("float.wav", Rule::BitDepth), Outcome::Fail);
  EXPECT_EQ(by_file["float.wav"][Rule::BitDepth].found, "32-bit float");
  EXPECT_EQ(by_file["song.mp3"][Rule::BitDepth].found, "no fixed bit depth");
  EXPECT_EQ(outcome("song.mp3", Rule::SampleRate), Outcome::Pass);
  EXPECT_NE(outcome("song.mp3", Rule::Loudness), Outcome::NotChecked);  // decoded and measured
  EXPECT_EQ(outcome("cut.wav", Rule::Readable), Outcome::Fail);
  EXPECT_EQ(by_file["cut.wav"][Rule::Readable].evidence,
            "The file is shorter than its header says (an incomplete copy?).");
  EXPECT_NE(outcome("cut.wav", Rule::Loudness), Outcome::NotChecked);  // still measured
  EXPECT_FALSE(r.passed);
  EXPECT_TRUE(r.plain.headline.starts_with("Not ready to send: ")) << r.plain.headline;
}

TEST_F(DeliveryCheckCommand, ExamplesAndCsvOfAReport) {
  auto examples = zelv_cmd(work.path(), "delivery_examples", "{}");
  ASSERT_EQ(examples.status, 0) << examples.err;
  auto list = json::read_text<std::vector<quor_core::delivery::spec::DeliverySpec>>(examples.out);
  ASSERT_TRUE(list);
  ASSERT_GE(list->size(), 11u);
  EXPECT_EQ(list->at(7).name, "Broadcast, EBU R128");

  wav("Song.wav", 0.1, 44100);
  auto checked = run(kRateSpec);
  ASSERT_EQ(checked.status, 0);
  auto csv = zelv_cmd(work.path(), "delivery_report_csv", fmt::format(R"({{"report":{}}})", checked.out));
  ASSERT_EQ(csv.status, 0) << csv.err;
  auto text = json::read_text<std::string>(csv.out);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Result,Severity,Rule,File or track,"));
  EXPECT_NE(text->find("\nFail,must pass,Sample rate,Song.wav,"), std::string::npos) << *text;
}

}  // namespace
}  // namespace quor_app::delivery
