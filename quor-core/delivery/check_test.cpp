// The check inside the engine: reference paths, stopping while files are read, a root that isn't a
// folder, what the check couldn't look inside, and which files the file limit leaves out. The
// walk, notes, counts and unreadable files are tested through delivery_check.
#include "quor-core/delivery/check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/analysis/true_peak.hpp"
#include "quor-core/delivery/reading.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/true_peak_fixture.hpp"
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

// A take at 44.1 kHz fails the rate rule: where it lies decides whether the check saw it.
void put_failing_take(const fs::path& path) {
  fs::create_directories(path.parent_path());
  wav_fixture::write_wav(path, {.rate = 44100, .channels = 2, .bits = 16}, std::vector<float>(2, 0.1f));
}

void put_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Audio the check leaves out on purpose (a folder whose record says Zelv made it, hidden folders
// and files, references, archives) used to give "every rule passed" even when what was left out
// would fail. It is still left out, but the headline says what wasn't checked. A record file
// that doesn't read as Zelv's proves nothing, so that folder is checked; a pipe named like a mix
// is part of the delivery nobody could read.
TEST(DeliveryCheck, AudioLeftOutIsNeverAFullPass) {
  const std::string zelv_manifest = *build::manifest_text(build::Manifest{});
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* subject;  // of the result saying what wasn't checked; empty for none
    bool passed;
    const char* headline;
  };
  const std::string left_out_fixed =
      "Nothing failed, but audio in \"Masters (fixed)\" was left out and not checked, so this isn't a "
      "full pass.";
  const std::string fails = "Not ready to send: 1 problem to fix in 1 file or track.";
  const Case cases[] = {
      {"a fixed copy Zelv made",
       [&](const fs::path& root) {
         put_text(root / "Masters (fixed)/.zelv/build.json", zelv_manifest);
         put_failing_take(root / "Masters (fixed)/Mix.wav");
       },
       "Masters (fixed)", true, left_out_fixed.c_str()},
      {"an empty record",
       [](const fs::path& root) {
         put_text(root / "Masters (fixed)/.zelv/build.json", "");
         put_failing_take(root / "Masters (fixed)/Mix.wav");
       },
       "", false, fails.c_str()},
      {"a foreign record of the old name",
       [](const fs::path& root) {
         put_text(root / "Masters (fixed)/quor-build.json", R"({"createdBy": "someone"})");
         put_failing_take(root / "Masters (fixed)/Mix.wav");
       },
       "", false, fails.c_str()},
      {"an empty metadata record",
       [](const fs::path& root) {
         put_text(root / "Masters (fixed)/.zelv/Zelv Audio metadata.json", "");
         put_failing_take(root / "Masters (fixed)/Mix.wav");
       },
       "", false, fails.c_str()},
      {"a Zelv folder with no audio",
       [&](const fs::path& root) {
         put_text(root / "Session/.zelv/build.json", zelv_manifest);
         put_text(root / "Session/notes.txt", "hi");
       },
       "", true, "Ready to send: every rule passed."},
      {"a hidden folder", [](const fs::path& root) { put_failing_take(root / ".old/Mix.wav"); }, ".old", true,
       "Nothing failed, but audio in \".old\" was left out and not checked, so this isn't a full pass."},
      {"a hidden file", [](const fs::path& root) { put_failing_take(root / ".Mix.wav"); }, ".Mix.wav", true,
       "Nothing failed, but audio in \".Mix.wav\" was left out and not checked, so this isn't a full pass."},
      {"a reference", [](const fs::path& root) { put_failing_take(root / "Reference/Mix.wav"); }, "Reference",
       true,
       "Nothing failed, but audio in \"Reference\" was left out and not checked, so this isn't a full pass."},
      {"an archive", [](const fs::path& root) { put_text(root / "Mixes.zip", "PK\x03\x04 a mix inside"); },
       "Mixes.zip", true,
       "Nothing failed, but audio in \"Mixes.zip\" was left out and not checked, so this isn't a full pass."},
      {"several at once",
       [](const fs::path& root) {
         put_failing_take(root / ".old/Mix.wav");
         put_failing_take(root / "Reference/Mix.wav");
         put_text(root / "Mixes.zip", "PK\x03\x04");
         put_failing_take(root / ".a/Mix.wav");
         put_failing_take(root / ".b/Mix.wav");
       },
       ".a", true,
       "Nothing failed, but audio in \".a\", \".b\", \".old\" and 2 more was left out and not checked, so "
       "this isn't a full pass."},
      {"a pipe named like a mix",
       [](const fs::path& root) { ASSERT_EQ(::mkfifo((root / "Mix.wav").c_str(), 0600), 0); }, "", false,
       "Not ready to send: part of the delivery couldn't be checked, so it can't pass yet."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir::TempDir dir("check");
    put_check_take(dir.path() / "Take.wav");
    c.make(dir.path());
    auto r = check_now(dir.path(), check_rate_spec(), kMaxCheckedFiles);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->plain.headline, c.headline);
    EXPECT_EQ(r->passed, c.passed);
    const auto left_out = std::find_if(r->results.begin(), r->results.end(), is_left_out);
    if (std::string_view(c.subject).empty()) {
      EXPECT_EQ(left_out, r->results.end());
      continue;
    }
    ASSERT_NE(left_out, r->results.end());
    EXPECT_EQ(left_out->subject, c.subject);
    EXPECT_EQ(left_out->outcome, Outcome::NotChecked);
    EXPECT_FALSE(leaves_part_unchecked(*left_out));
    EXPECT_FALSE(left_out->fix.empty());
  }
}

// A file named like a version that holds no audio is that file's own failure: it used to make a
// track named "" with a missing full mix and missing cutdowns of its own.
TEST(DeliveryCheck, AFileThatIsntAudioIsNoTrack) {
  const std::pair<const char*, std::string> cases[] = {
      {"an empty file", ""},
      {"a text file", "these are the lyrics"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    temp_dir::TempDir dir("check");
    put_check_take(dir.path() / "Song.wav");
    put_check_take(dir.path() / "Song 30s.wav");
    put_text(dir.path() / "Song 60s.wav", bytes);
    auto s = check_rate_spec();
    s.versions = {versions::VersionKind::FullMix, versions::VersionKind::Cut30};
    auto r = check_now(dir.path(), s, kMaxCheckedFiles);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->tracks.size(), 1u);
    EXPECT_EQ(r->tracks[0].track, "Song");
    for (const auto& x : r->results) {
      EXPECT_FALSE(x.subject.empty()) << x.evidence;
      if (x.rule == Rule::Versions) {
        EXPECT_EQ(x.subject, "Song") << x.evidence;
      }
    }
    const auto* readable = unchecked_or_readable(*r, "Song 60s.wav");
    ASSERT_NE(readable, nullptr);
    EXPECT_EQ(readable->outcome, Outcome::Fail);
  }
}

// One sample that isn't a number at the start of a float mix used to hide the loudness of the
// whole file ("too quiet"), and the delivery passed. It is a fault of its own, named with the
// file and the first frame, and the rest of the file is still measured.
TEST(DeliveryCheck, SamplesThatArentNumbersAreAFault) {
  const std::pair<const char*, float> cases[] = {
      {"NaN", std::numeric_limits<float>::quiet_NaN()},
      {"infinity", -std::numeric_limits<float>::infinity()},
  };
  for (const auto& [what, bad] : cases) {
    SCOPED_TRACE(what);
    temp_dir::TempDir dir("check");
    auto samples = wav_fixture::sine(48000, 2, 5.0, 997, 0.5);  // about -6 LUFS
    samples[2 * 4800 + 1] = bad;                                // frame 4800, 0.1 s in
    wav_fixture::write_wav(dir.path() / "Mix.wav", {.rate = 48000, .channels = 2, .bits = 32}, samples);
    spec::DeliverySpec s;
    s.name = "Loudness";
    s.loudness = spec::LoudnessRule{.target_lufs = -14, .tolerance_lu = 1};
    auto r = check_now(dir.path(), s, kMaxCheckedFiles);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_FALSE(r->passed);
    const auto* readable = unchecked_or_readable(*r, "Mix.wav");
    ASSERT_NE(readable, nullptr);
    EXPECT_EQ(readable->outcome, Outcome::Fail);
    EXPECT_EQ(readable->evidence,
              "It holds samples that aren't numbers (NaN or infinity), first at frame 4800 (0:00.1). Players "
              "and converters treat them differently, so it can't be delivered as it is; Zelv measured them "
              "as silence.");
    const auto loudness = std::find_if(r->results.begin(), r->results.end(),
                                       [](const RuleResult& x) { return x.rule == Rule::Loudness; });
    ASSERT_NE(loudness, r->results.end());
    EXPECT_EQ(loudness->outcome, Outcome::Fail) << loudness->evidence;
    ASSERT_EQ(r->files.size(), 1u);
    ASSERT_TRUE(r->files[0].lufs);
    EXPECT_NEAR(*r->files[0].lufs, -6.0, 1.0);
  }
}

// A spec of formats, rates and channels only used to pass a FLAC cut in half, one with a damaged
// frame, an MP3 cut short and a float WAV holding NaN: nothing measures, so nothing read them to
// their end. Whether a file is whole can't depend on which rules the spec has: each gets the same
// readable failure, in the same words, as under a spec that measures, and whole files still pass.
TEST(DeliveryCheck, DamageShowsWithoutMeasuringRules) {
  QUOR_NEED_TOOLS("ffmpeg");
  temp_dir::TempDir work("check");
  const auto source = work.path() / "src.wav";
  const auto tone = wav_fixture::sine(48000 * 3, 2, 1, 997, 0.5);
  wav_fixture::write_wav(source, {.rate = 48000, .channels = 2, .bits = 16}, tone);
  auto encoded = [&](const char* name, std::vector<std::string> codec) {
    const auto out = work.path() / name;
    EXPECT_TRUE(tools::encode(source, out, codec)) << name;
    return read_back::text(out);
  };
  const std::string flac = encoded("whole.flac", {"-c:a", "flac"});
  const std::string mp3 = encoded("whole.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"});
  std::string zeroed = flac;
  std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() / 2), 64, '\0');
  auto not_a_number = tone;
  not_a_number[2 * 4800] = std::numeric_limits<float>::quiet_NaN();

  spec::DeliverySpec header_only;
  header_only.name = "Header only";
  header_only.audio.formats = {spec::FileFormat::Flac, spec::FileFormat::Mp3, spec::FileFormat::Wav};
  header_only.audio.sample_rates = {48000};
  header_only.audio.channels = {2};
  spec::DeliverySpec measuring = header_only;
  measuring.quality = spec::QualityRules{.no_clipping = true};

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* evidence;  // a part of the readable failure's sentence; empty for a whole file
  };
  auto bytes = [](std::string b) {
    return [b = std::move(b)](const fs::path& p) { std::ofstream(p, std::ios::binary) << b; };
  };
  auto wav32 = [](std::vector<float> x) {
    return [x = std::move(x)](const fs::path& p) {
      wav_fixture::write_wav(p, {.rate = 48000, .channels = 2, .bits = 32}, x);
    };
  };
  const Case cases[] = {
      {"whole.flac", bytes(flac), ""},
      {"whole.mp3", bytes(mp3), ""},
      {"whole float.wav", wav32(tone), ""},
      {"half.flac", bytes(flac.substr(0, flac.size() / 2)), kShorterThanHeader.data()},
      {"damaged.flac", bytes(zeroed), "of the audio couldn't be decoded"},
      {"short.mp3", bytes(mp3.substr(0, mp3.size() / 3)), kShorterThanHeader.data()},
      {"nan.wav", wav32(not_a_number),
       "It holds samples that aren't numbers (NaN or infinity), first at frame 4800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir::TempDir dir("check");
    c.make(dir.path() / c.name);
    auto plain = check_now(dir.path(), header_only, kMaxCheckedFiles);
    auto measured = check_now(dir.path(), measuring, kMaxCheckedFiles);
    ASSERT_TRUE(plain) << plain.error().display();
    ASSERT_TRUE(measured) << measured.error().display();
    const auto* readable = unchecked_or_readable(*plain, c.name);
    const auto* reference = unchecked_or_readable(*measured, c.name);
    if (*c.evidence == '\0') {
      EXPECT_EQ(readable, nullptr) << readable->evidence;
      EXPECT_TRUE(plain->passed);
      continue;
    }
    EXPECT_NE(readable, nullptr);
    EXPECT_NE(reference, nullptr);
    if (readable == nullptr || reference == nullptr) continue;
    EXPECT_EQ(readable->outcome, Outcome::Fail);
    // The same damage in the same words, less what was measured where nothing was.
    EXPECT_NE(readable->evidence.find(c.evidence), std::string::npos) << readable->evidence;
    EXPECT_NE(reference->evidence.find(c.evidence), std::string::npos) << reference->evidence;
    EXPECT_EQ(readable->evidence.find("measured"), std::string::npos) << readable->evidence;
    EXPECT_FALSE(plain->passed);
    ASSERT_EQ(plain->files.size(), 1u);
    EXPECT_FALSE(plain->files[0].quality);  // read to its end, but nothing measured
  }
}

double to_db(double linear) { return 20.0 * std::log10(linear); }

// Files whose true peak, read 32 times oversampled, lies just over a -1 dBTP ceiling used to pass:
// the standard four-times filter reads broadband material a tenth of a dB low. The figure shown
// still comes from that filter; the ceiling is decided by the finer look, which stays within a few
// hundredths of a dB of the reference and never passes a file over it.
TEST(DeliveryCheck, TruePeakCeilingHoldsAgainstAFinerReference) {
  struct Material {
    const char* what;
    std::vector<float> samples;
  };
  const Material materials[] = {{"broadband 1", true_peak_fixture::broadband(1)},
                                {"broadband 2", true_peak_fixture::broadband(2)},
                                {"tonal bursts", true_peak_fixture::tonal_bursts()}};
  const double levels[] = {-0.94, -0.90, -0.86, -0.97, -1.15};
  for (const auto& m : materials) {
    const double reference = true_peak_fixture::reference(m.samples);
    for (const double level : levels) {
      SCOPED_TRACE(fmt::format("{} at {} dBTP", m.what, level));
      std::vector<float> x = m.samples;
      const double gain = std::pow(10.0, level / 20.0) / reference;
      for (float& v : x) v = static_cast<float>(v * gain);
      const double truth = to_db(true_peak_fixture::reference(x));
      ASSERT_NEAR(truth, level, 0.005);

      true_peak::Meter standard(1, 48000), finer(1, 48000);
      finer.watch(std::pow(10.0, -1.0 / 20.0));
      double seen = 0;
      for (std::size_t at = 0; at < x.size(); at += 4800) {
        const std::span<const float> block(x.data() + at, std::min<std::size_t>(4800, x.size() - at));
        standard.add(block);
        finer.add(block);
        seen = std::max(seen, finer.late_finer_peak());
      }
      finer.finish();
      seen = std::max({seen, finer.finer_peak(), finer.late_finer_peak()});
      EXPECT_EQ(finer.peak(), standard.peak());
      if (level > -1.1) {
        EXPECT_NEAR(to_db(seen), truth, 0.03);
      }

      temp_dir::TempDir dir("check");
      wav_fixture::write_wav(dir.path() / "Mix.wav", {.rate = 48000, .channels = 1, .bits = 32}, x);
      spec::DeliverySpec s;
      s.name = "Ceiling";
      s.true_peak = spec::TruePeakRule{.max_dbtp = -1.0};
      auto r = check_now(dir.path(), s, kMaxCheckedFiles);
      ASSERT_TRUE(r) << r.error().display();
      ASSERT_EQ(r->files.size(), 1u);
      ASSERT_TRUE(r->files[0].true_peak_dbtp);
      EXPECT_EQ(*r->files[0].true_peak_dbtp, std::round(to_db(standard.peak()) * 10) / 10);
      const auto tp = std::find_if(r->results.begin(), r->results.end(),
                                   [](const RuleResult& x2) { return x2.rule == Rule::TruePeak; });
      ASSERT_NE(tp, r->results.end());
      EXPECT_EQ(tp->outcome, truth > -1.0 ? Outcome::Fail : Outcome::Pass) << tp->evidence;
      EXPECT_EQ(r->passed, truth <= -1.0);
    }
  }
}

}  // namespace
}  // namespace quor_core::delivery
