// The check inside the engine: reference paths, stopping while files are read, a root that isn't a
// folder, what the check couldn't look inside, and which files the file limit leaves out. The
// walk, notes, counts and unreadable files are tested through delivery_check.
#include "quor-core/delivery/check.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/delivery/reading.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

// Formats are built with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery {
namespace {

TEST(DeliveryCheck, ReferencePaths) {
  const std::pair<const char*, bool> cases[] = {
      {"Reference/mix.wav", true}, {"REFERENCE/a/b.wav", true},
      {"rEfErEnCe/x", true},       {"Mix/Reference/a.wav", false},
      {"References/a.wav", false}, {"Reference", false},
      {"Referenc/a.wav", false},   {"", false},
  };
  for (auto [path, expected] : cases) EXPECT_EQ(is_reference_path(path), expected) << path;
}

TEST(DeliveryCheck, StopsWhileReading) {
  temp_dir::TempDir dir("check");
  for (int i = 0; i < 12; ++i)
    wav_fixture::write_wav(dir.path() / fmt::format("{}.wav", i), {.rate = 48000, .channels = 1, .bits = 16},
                           wav_fixture::sine(48000, 1, 0.2, 440, 0.3));
  spec::DeliverySpec s;
  s.name = "S";
  s.audio.sample_rates = {48000};
  std::atomic<bool> cancel{false};
  auto r = check(
      dir.path(), s, [&](CheckProgress) { cancel = true; }, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Stopped before finishing. Nothing was changed.");

  std::atomic<bool> go{false};
  auto not_folder = check(
      dir.path() / "0.wav", s, [](CheckProgress) {}, go);
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().kind(), error::ErrorKind::NotAFolder);
}

namespace fs = std::filesystem;

void put_check_take(const fs::path& path) {
  fs::create_directories(path.parent_path());
  wav_fixture::write_wav(path, {.rate = 48000, .channels = 2, .bits = 16}, std::vector<float>(2, 0.1f));
}

spec::DeliverySpec check_rate_spec() {
  spec::DeliverySpec s;
  s.name = "Rates";
  s.audio.sample_rates = {48000};
  return s;
}

Result<DeliveryReport> check_now(const fs::path& root, const spec::DeliverySpec& s, std::size_t max_files) {
  std::atomic<bool> go{false};
  return internal::check(
      root, s, [](CheckProgress) {}, go, max_files);
}

const RuleResult* unchecked_or_readable(const DeliveryReport& r, std::string_view subject) {
  for (const auto& x : r.results)
    if (x.rule == Rule::Readable && x.subject == subject) return &x;
  return nullptr;
}

// Beside a good take, each of these used to be passed over without a word, and the delivery
// passed. Whatever the check couldn't read as audio, or never reached, is now a result, and only
// what is really left out (a notes file, references) lets the delivery pass.
TEST(DeliveryCheck, WhatNobodyCheckedIsAResult) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string subject;  // of the "readable" result; empty for none
    Outcome outcome;
    const char* found;
    const char* evidence;
    bool passed;
    const char* headline;
    std::optional<spec::Severity> readable_severity = std::nullopt;
  };
  // 32 folders down: the walk lists the last one but doesn't go into it.
  const std::string deep = [] {
    std::string p = "d";
    for (int i = 1; i < 32; ++i) p += "/d";
    return p;
  }();
  const Case cases[] = {
      {"a good take alone", [](const fs::path&) {}, "", Outcome::Pass, "", "", true,
       "Ready to send: every rule passed."},
      {"a notes file", [](const fs::path& root) { std::ofstream(root / "notes.txt") << "call me"; }, "",
       Outcome::Pass, "", "", true, "Ready to send: every rule passed."},
      {"an empty Mix.wav", [](const fs::path& root) { std::ofstream(root / "Mix.wav"); }, "Mix.wav",
       Outcome::Fail, "unreadable", "The file is empty (0 bytes). It may be a failed download or export.",
       false, "Not ready to send: 1 problem to fix in 1 file or track, and 1 rule couldn't be measured."},
      {"a text file named Mix.wav", [](const fs::path& root) { std::ofstream(root / "Mix.wav") << "lyrics"; },
       "Mix.wav", Outcome::Fail, "unreadable",
       "Its name ends in .wav, but it doesn't hold audio Zelv can read.", false,
       "Not ready to send: 1 problem to fix in 1 file or track, and 1 rule couldn't be measured."},
      {"a link to the take",
       [](const fs::path& root) { fs::create_symlink(root / "Take.wav", root / "Mix.wav"); }, "Mix.wav",
       Outcome::NotChecked, "a link",
       "It's a link, and Zelv doesn't follow links, so what it points to wasn't checked.", false,
       "Not ready to send: part of the delivery couldn't be checked, so it can't pass yet."},
      {"a link, with readability weighed as a warning only",
       [](const fs::path& root) { fs::create_symlink(root / "Take.wav", root / "Mix.wav"); }, "Mix.wav",
       Outcome::NotChecked, "a link",
       "It's a link, and Zelv doesn't follow links, so what it points to wasn't checked.", false,
       "Not ready to send: part of the delivery couldn't be checked, so it can't pass yet.",
       spec::Severity::WarningOnly},
      {"a folder deeper than the walk goes",
       [&](const fs::path& root) { put_check_take(root / deep / "x/Mix.wav"); }, deep, Outcome::NotChecked,
       "too deep to reach", "It's more than 32 folders down, so nothing in it was checked.", false,
       "Not ready to send: part of the delivery couldn't be checked, so it can't pass yet."},
      {"a link among the references",
       [](const fs::path& root) {
         fs::create_directories(root / "reference");
         fs::create_symlink(root / "Take.wav", root / "reference/Mix.wav");
       },
       "", Outcome::Pass, "", "", true, "Ready to send: every rule passed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir::TempDir dir("check");
    put_check_take(dir.path() / "Take.wav");
    c.make(dir.path());
    auto s = check_rate_spec();
    if (c.readable_severity) s.severity[Rule::Readable] = *c.readable_severity;
    auto r = check_now(dir.path(), s, kMaxCheckedFiles);
    ASSERT_TRUE(r) << r.error().display();
    const auto* readable = unchecked_or_readable(*r, c.subject);
    if (c.subject.empty()) {
      EXPECT_EQ(readable, nullptr);
    } else {
      ASSERT_NE(readable, nullptr);
      EXPECT_EQ(readable->outcome, c.outcome);
      EXPECT_EQ(readable->found, c.found);
      EXPECT_EQ(readable->evidence, c.evidence);
      EXPECT_FALSE(readable->fix.empty());
      EXPECT_EQ(leaves_part_unchecked(*readable), c.outcome == Outcome::NotChecked);
    }
    EXPECT_EQ(r->passed, c.passed);
    EXPECT_EQ(r->plain.headline, c.headline);
  }
}

TEST(DeliveryCheck, NothingReadableIsStillAReport) {
  temp_dir::TempDir dir("check");
  put_check_take(dir.path() / "Take.wav");
  fs::create_symlink(dir.path() / "Take.wav", dir.path() / "Mix.wav");
  fs::remove(dir.path() / "Take.wav");
  auto r = check_now(dir.path(), check_rate_spec(), kMaxCheckedFiles);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->files.empty());
  EXPECT_FALSE(r->passed);
  ASSERT_EQ(r->plain.files.size(), 1u);
  EXPECT_EQ(r->plain.files[0].verdict, "Not checked, so the delivery can't pass");
  ASSERT_EQ(r->plain.files[0].items.size(), 1u);
  EXPECT_TRUE(r->plain.files[0].items[0].blocks);
  EXPECT_EQ(r->plain.files[0].items[0].kind, plain::kNotCheckedKind);
}

// The limit keeps the first files in lower-cased name order, whatever order the folder lists them
// in: "D.wav" would be kept, and "c.wav" left out, if bytes or the listing decided.
TEST(DeliveryCheck, FileLimitFollowsNameOrder) {
  struct Case {
    std::vector<const char*> names;
    std::size_t limit;
    std::vector<std::string> checked;
    const char* left_out;  // empty when nothing is
    const char* evidence;
  };
  const Case cases[] = {
      {{"b.wav", "D.wav", "A.wav", "c.wav"},
       3,
       {"A.wav", "b.wav", "c.wav"},
       "D.wav",
       "Zelv checks at most 3 files at a time, so this one wasn't checked."},
      {{"b.wav", "D.wav", "A.wav", "c.wav", "e.wav", "F.txt"},
       3,
       {"A.wav", "b.wav", "c.wav"},
       "D.wav",
       "Zelv checks at most 3 files at a time, so this file and the 2 after it (in name order) weren't "
       "checked."},
      {{"b.wav", "D.wav", "A.wav"}, 3, {"A.wav", "b.wav", "D.wav"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.size());
    temp_dir::TempDir dir("check");
    for (const char* name : c.names) put_check_take(dir.path() / name);
    auto r = check_now(dir.path(), check_rate_spec(), c.limit);
    ASSERT_TRUE(r) << r.error().display();
    std::vector<std::string> checked;
    for (const auto& f : r->files) checked.push_back(f.rel_path);
    EXPECT_EQ(checked, c.checked);
    const auto* left = unchecked_or_readable(*r, c.left_out);
    if (std::string_view(c.left_out).empty()) {
      EXPECT_EQ(left, nullptr);
      EXPECT_TRUE(r->notes.empty());
      EXPECT_TRUE(r->passed);
      continue;
    }
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->outcome, Outcome::NotChecked);
    EXPECT_EQ(left->found, kFoundPastLimit);
    EXPECT_EQ(left->evidence, c.evidence);
    EXPECT_EQ(r->notes,
              (std::vector<std::string>{fmt::format("Only the first {} files were checked.", c.limit)}));
    EXPECT_FALSE(r->passed);
    EXPECT_EQ(r->counts.fail, 0u);
  }
}

}  // namespace
}  // namespace quor_core::delivery
