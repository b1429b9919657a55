/*
 * Tests planning with assets built in memory, so no audio file is needed; only the destination is
 * a real temporary folder. Small builders make the audio facts, assets and requests, and the
 * fixture fills in the destination before calling plan(). The tests cover the action and depth
 * chosen per source, folder and file names, skipped files, size and time arithmetic, destination
 * errors and the JSON output.
 */
#include "quor-core/audio/convert.hpp"

#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::convert {
namespace {

namespace fs = std::filesystem;
using build::PcmFormat;
using model::Container;
using model::SampleFormat;

// Stereo, with one second of frames at 48 kHz unless told otherwise. Callers needing an unknown
// depth or another codec name change the result afterwards.
model::AudioInfo pcm(std::uint32_t rate, std::uint16_t bits, std::uint64_t frames = 48000,
                     SampleFormat format = SampleFormat::Int) {
  model::AudioInfo info;
  info.codec = fmt::format("{}-bit PCM", bits);
  info.sample_rate = rate;
  info.channels = 2;
  info.bits_per_sample = bits;
  info.sample_format = format;
  info.frames = frames;
  return info;
}

// Leaves the destination empty, since plan_of sets it.
ConvertRequest req(std::optional<std::uint32_t> rate, std::optional<PcmFormat> format = std::nullopt,
                   std::vector<std::string> only = {}) {
  ConvertRequest r;
  r.sample_rate = rate;
  r.format = format;
  r.only = std::move(only);
  return r;
}

// The id is derived from the path, so a test can select a file as "id-" plus its path. The
// absolute path needn't exist, because planning doesn't open it. The size of 1000 is far from what
// the sample formula gives for these sources, so a copied size can be told from a computed one.
model::Asset asset(std::string rel, Container container, std::optional<model::AudioInfo> audio) {
  model::Asset a;
  a.id = "id-" + rel;
  a.rel_path = rel;
  a.abs_path = "/music/Mixes/" + rel;
  a.file_name = fs::path(rel).filename().string();
  a.kind = model::AssetKind::Audio;
  a.container = container;
  a.size_bytes = 1000;
  a.audio = std::move(audio);
  return a;
}

// For tests that call plan() directly with a source folder or destination of their own.
ConvertRequest with_destination(const fs::path& d) {
  ConvertRequest r;
  r.destination = d;
  return r;
}

// Only the depth is known; rate, channels and frames are left for plan() to fill with its
// defaults.
model::AudioInfo bare_info() {
  model::AudioInfo info;
  info.bits_per_sample = 16;
  return info;
}

// Folds both actions into one string, so a table can expect either "copy" or the wording of the
// changes.
std::string changes(const ConvertItem& item) {
  if (const auto* c = std::get_if<build::PlanConvert>(&item.action)) return c->changes;
  return "copy";
}

class Convert : public ::testing::Test {
 protected:
  Result<ConvertPlan> plan_of(const std::vector<model::Asset>& assets, ConvertRequest r = {}) {
    // Overwrites any destination in the request, which is why the case tables can leave it out.
    r.destination = dest_;
    return plan("/music/Mixes", assets, r);
  }
  temp_dir::TempDir tmp_{"convert"};
  // Initialised from tmp_, so it must stay declared after it.
  const fs::path dest_ = tmp_.path();
};

TEST_F(Convert, ChangesPerSource) {
  auto mp3 = asset("song.mp3", Container::Mp3, pcm(44100, 16, 44100, SampleFormat::Compressed));
  mp3.audio->codec = "MP3";
  // Without a depth, the change must be described by the codec name alone.
  mp3.audio->bits_per_sample.reset();
  auto no_depth = asset("x.w64", Container::Wave64, pcm(96000, 16));
  no_depth.audio->bits_per_sample.reset();
  auto truncated = asset("cut.wav", Container::Wav, pcm(48000, 16));
  // The file would otherwise be copied, as its container, rate and depth all match; only this
  // issue forces the rewrite.
  truncated.issues.push_back({"truncated", "", model::IssueSeverity::Critical, true});
  struct Case {
    const char* name;
    model::Asset source;
    ConvertRequest request;
    std::string changes;
    PcmFormat format;
  };
  // Each source differs from a plain copy in a chosen way. The container is named as the change
  // only when rate and depth stay the same, so the MP3 case reads "MP3 → 24-bit" and does not
  // mention WAV.
  const Case cases[] = {
      {"WAV at its own rate and depth is copied",
       asset("a.wav", Container::Wav, pcm(48000, 24)),
       {},
       "copy",
       PcmFormat::i24},
      {"AIFF at its own depth",
       asset("a.aif", Container::Aiff, pcm(48000, 16)),
       {},
       "AIFF → WAV",
       PcmFormat::i16},
      {"RF64", asset("a.wav", Container::Rf64, pcm(48000, 24)), {}, "RF64 → WAV", PcmFormat::i24},
      {"rate and depth", asset("a.wav", Container::Wav, pcm(44100, 24)), req(48000, PcmFormat::i16),
       "44.1 kHz → 48 kHz, 24-bit → 16-bit", PcmFormat::i16},
      {"a truncated WAV is rewritten", truncated, {}, "rewritten with a correct header", PcmFormat::i16},
      {"MP3 becomes 24-bit", mp3, {}, "MP3 → 24-bit", PcmFormat::i24},
      {"float stays float",
       asset("f.wav", Container::Wav, pcm(48000, 32, 10, SampleFormat::Float)),
       {},
       "copy",
       PcmFormat::f32},
      {"float asked as 24-bit", asset("f.wav", Container::Wav, pcm(48000, 32, 10, SampleFormat::Float)),
       req(std::nullopt, PcmFormat::i24), "32-bit float → 24-bit", PcmFormat::i24},
      {"8-bit integer goes to 24",
       asset("u8.wav", Container::Wav, pcm(22050, 8)),
       {},
       "8-bit → 24-bit",
       PcmFormat::i24},
      {"unknown depth of an integer source", no_depth, {}, "0-bit → 24-bit", PcmFormat::i24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = plan_of({c.source}, c.request);
    ASSERT_TRUE(p) << p.error().display();
    ASSERT_EQ(p->items.size(), 1u);
    EXPECT_EQ(changes(p->items[0]), c.changes);
    EXPECT_EQ(p->items[0].format, c.format);
  }
}

TEST_F(Convert, FolderLabels) {
  struct Case {
    ConvertRequest request;
    const char* folder;
  };
  // The label follows the request, not the source: the same 48 kHz 24-bit file is used throughout.
  // Rates are shown to one decimal, so 22050 Hz reads 22.1 kHz.
  const Case cases[] = {
      {{}, "Mixes (WAV)"},
      {req(44100, PcmFormat::i16), "Mixes (44.1 kHz 16-bit)"},
      {req(96000), "Mixes (96 kHz)"},
      {req(22050), "Mixes (22.1 kHz)"},
      {req(std::nullopt, PcmFormat::f32), "Mixes (32-bit float)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto p = plan_of({asset("a.wav", Container::Wav, pcm(48000, 24))}, c.request);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->folder_name, c.folder);
    EXPECT_EQ(p->out_dir, dest_ / c.folder);
  }
  // A folder already there gets the next free name; a root folder has no name of its own.
  fs::create_directory(dest_ / "Mixes (WAV)");
  // The folder made just above takes the plain name, so planning the same request again has to
  // move on to the next one.
  auto again = plan_of({asset("a.wav", Container::Wav, pcm(48000, 24))});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->folder_name, "Mixes (WAV) 2");
  // Calls plan() directly because plan_of fixes the source folder to one that has a name.
  auto root = plan("/", std::vector{asset("a.wav", Container::Wav, pcm(48000, 24))}, with_destination(dest_));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->folder_name, "Converted (WAV)");
}

TEST_F(Convert, NamesSelectionAndSkips) {
  auto no_facts = asset("b/unknown.wav", Container::Wav, std::nullopt);
  auto empty = asset("b/empty.wav", Container::Wav, pcm(48000, 24));
  empty.issues.push_back({"empty", "", model::IssueSeverity::Warning, true});
  auto video = asset("a/film.mp4", Container::Mp4, pcm(48000, 24));
  video.kind = model::AssetKind::Video;
  // Listed out of order on purpose. The two kick files clash once their extensions are replaced
  // and case is ignored, and "Take.v2/vox" has a dot only in its folder name.
  const std::vector<model::Asset> assets = {
      asset("drums/kick.aif", Container::Aiff, pcm(48000, 24)),
      asset("Drums/Kick.WAV", Container::Wav, pcm(48000, 24)),
      asset("Take.v2/vox", Container::Wav, pcm(48000, 24)),
      no_facts,
      empty,
      video,
  };
  auto p = plan_of(assets);
  ASSERT_TRUE(p) << p.error().display();
  ASSERT_EQ(p->items.size(), 3u);
  // Sorted by path, byte by byte: upper case first.
  EXPECT_EQ(p->items[0].file, "Drums/Kick.wav");
  EXPECT_EQ(p->items[1].file, "Take.v2/vox.wav");
  // "Drums/Kick.WAV" sorts first and claims the name, so this one gets the number.
  EXPECT_EQ(p->items[2].file, "drums/kick 2.wav");
  // In sorted order too. The video is absent, as assets of other kinds are passed over without a
  // reason.
  EXPECT_EQ(p->skipped,
            (std::vector<std::pair<std::string, std::string>>{
                {"b/empty.wav", "Can't be read or has no audio"}, {"b/unknown.wav", "Can't be read"}}));
  // The two WAV files match their targets and are copied; the AIFF is the one conversion.
  EXPECT_EQ(p->copies, 2u);
  EXPECT_EQ(p->converts, 1u);

  // Only the listed ids; nothing left fails.
  auto only = plan_of(assets, req(std::nullopt, std::nullopt, {"id-b/unknown.wav", "id-a/film.mp4"}));
  // Both ids exist, but one file has no audio facts and the other is a video, so no item remains.
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().display(), "There's no audio here to convert.");
  auto one = plan_of(assets, req(std::nullopt, std::nullopt, {"id-drums/kick.aif"}));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->items.size(), 1u);
  // Only planned files claim names, so with its rival left out the file needs no number.
  EXPECT_EQ(one->items[0].file, "drums/kick.wav");
}

TEST_F(Convert, FramesBytesAndTimeReference) {
  // One minute of stereo at 48 kHz to 44.1 kHz 16-bit.
  auto src = asset("a.wav", Container::Wav, pcm(48000, 24, 48000 * 60));
  // One hour plus a single frame, so the scaled stamp has a fraction to round.
  src.audio->time_reference = 48000 * 3600 + 1;
  auto p = plan_of({src}, req(44100, PcmFormat::i16));
  ASSERT_TRUE(p);
  const ConvertItem& item = p->items[0];
  EXPECT_EQ(item.output_frames, 2646000u);
  EXPECT_EQ(item.bytes, 2u * 2 * 2646000 + 1024);
  EXPECT_EQ(p->total_bytes, item.bytes);
  EXPECT_DOUBLE_EQ(item.output_secs, 60.0);
  EXPECT_EQ(item.time_reference, 44100u * 3600 + 1);  // 0.919 of a frame rounds to 1
  // Time stamps far past a day are scaled without wrapping, and the largest is kept at the top.
  for (const auto& [stamp, expected] :
       {std::pair{(std::uint64_t{1} << 62) + 7, std::uint64_t{5019522196927769155}},
        std::pair{~std::uint64_t{0}, ~std::uint64_t{0}}}) {
    // Scaling by 48000/44100 takes a product beyond 64 bits for both stamps. The first result
    // still fits in 64 bits and must be exact; the second would not, so it stays at the maximum.
    auto far = asset("a.wav", Container::Wav, pcm(44100, 24, 44100));
    far.audio->time_reference = stamp;
    auto scaled = plan_of({far}, req(48000, PcmFormat::i24));
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->items[0].time_reference, expected) << stamp;
  }
  EXPECT_EQ(item.source_rate, 48000u);
  EXPECT_EQ(item.channels, 2u);
  EXPECT_EQ(item.source_path, fs::path("/music/Mixes/a.wav"));

  // A copy takes the file's own size; a missing rate counts as 48 kHz, missing channels as 2.
  auto copy = plan_of({src});
  ASSERT_TRUE(copy);
  // The asset's size_bytes, not a figure worked out from its minute of samples.
  EXPECT_EQ(copy->items[0].bytes, 1000u);
  auto bare = plan_of({asset("x.aif", Container::Aiff, bare_info())});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->items[0].rate, 48000u);
  EXPECT_EQ(bare->items[0].channels, 2u);
  // No frame count means no sample bytes, which leaves just the header allowance.
  EXPECT_EQ(bare->items[0].bytes, 1024u);
  EXPECT_FALSE(copy->space_short);  // a temporary folder has room for a kilobyte

  // Some 6 PB of samples: no drive here has room.
  auto huge = plan_of({asset("x.aif", Container::Aiff, pcm(48000, 24, 1'000'000'000'000'000))});
  ASSERT_TRUE(huge);
  // 10^15 frames of two channels at 3 bytes each, plus the header allowance; the sum has to be
  // done in 64 bits.
  EXPECT_EQ(huge->total_bytes, 6'000'000'000'000'000u + 1024);
  EXPECT_TRUE(huge->space_short);
}

TEST_F(Convert, DestinationMustBeAFolder) {
  const std::vector<model::Asset> one = {asset("a.wav", Container::Wav, pcm(48000, 24))};
  const fs::path file = dest_ / "file";
  std::ofstream(file) << "x";
  // A path that doesn't exist and a regular file must give the same kind of error, each carrying
  // the path that was asked for.
  for (const fs::path& d : {dest_ / "missing", file}) {
    auto p = plan("/music/Mixes", one, with_destination(d));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind(), error::ErrorKind::NotAFolder);
    EXPECT_EQ(p.error().path(), d);
  }
}

// Fixes the exact text, including the order of the fields and the absence of the run-only ones
// such as channels.
TEST_F(Convert, PlanJson) {
  auto p = plan_of({asset("a.aif", Container::Aiff, pcm(48000, 16))});
  ASSERT_TRUE(p);
  auto text = json::write(*p, json::Layout::Compact);
  ASSERT_TRUE(text);
  const std::string expected =
      R"x({"folderName":"Mixes (WAV)","outDir":")x" + (dest_ / "Mixes (WAV)").string() +
      R"x(","items":[{"assetId":"id-a.aif","sourceRel":"a.aif","file":"a.wav",)x"
      R"x("action":{"type":"convert","changes":"AIFF → WAV"},"rate":48000,"format":"i16",)x"
      R"x("bytes":193024}],"converts":1,"copies":0,"totalBytes":193024,"skipped":[],"spaceShort":false})x";
  // The 193024 bytes are 48,000 frames * 2 channels * 2 bytes = 192,000, plus 1024; with one item,
  // the total is the same.
  EXPECT_EQ(*text, expected);
}

}  // namespace
}  // namespace quor_core::convert
