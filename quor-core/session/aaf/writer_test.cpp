/*
 * Tests the writer from plan to finished file, and its helpers on their own. The read-back tests
 * write small WAV files to a temporary folder, run write_plan on them and compare what a Python
 * script reads through pyaaf2 with the expected text. The other tests cover session names, file
 * URLs, WAV summaries and failures, and need no outside tool. Each test that writes files has its
 * own temporary folder.
 */
#include "quor-core/session/aaf/writer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::aaf {
namespace {

// The position is in seconds while frames counts samples per channel.
build::PlanItem aaf_item(std::string name, std::string file, std::uint16_t channels, std::uint64_t frames,
                         double position) {
  build::PlanItem item;
  item.name = std::move(name);
  item.file = std::move(file);
  item.channels = channels;
  item.frames = frames;
  item.position_secs = position;
  return item;
}

// What pyaaf2 reads in the file, as the check script prints it.
tools::Ran aaf_read_back(const std::filesystem::path& file) {
  const auto script = tools::source_dir() / "quor-core/session/aaf/aaf_check.py";
  const auto pyaaf2 = tools::judges_dir() / "tools/pyaaf2";
  // The script takes the pyaaf2 folder first and the AAF file second.
  return tools::run("python3", {script.native(), pyaaf2.native(), file.native()});
}

std::string aaf_replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so a replacement that itself contains the searched
  // word is not replaced again and the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::filesystem::path aaf_write_stems(const temp_dir::TempDir& dir) {
  // Made first, since the two WAV files go into this subfolder and the items name them relative to
  // the returned root.
  std::filesystem::create_directories(dir / "Audio Files");
  wav_fixture::write_wav(dir / "Audio Files/Kick.wav", {.rate = 48000, .channels = 1, .bits = 24},
                         std::vector<float>(4800, 0.25f));
  // The samples of both channels are counted together: 9600 values over 2 channels are 4800
  // frames, the same length as the mono file.
  wav_fixture::write_wav(dir / "Audio Files/Pad St.wav", {.rate = 48000, .channels = 2, .bits = 16},
                         std::vector<float>(9600, 0.1f));
  return dir.path();
}

// The chain pyaaf2 follows for a mono clip at 2 s and a stereo clip at 0 in a Pro Tools build:
// filler, master, file source with its WAV (URL resolving, summary equal to the file's start),
// import source, the channel combiner for the stereo clip, and the timecode track covering
// 100,800 samples (52.5 frames, rounded up).
constexpr std::string_view kAafProToolsReading =
    R"(mobs 7: CompositionMob/3, MasterMob/1, SourceMob/1, SourceMob/1, MasterMob/2, SourceMob/2, SourceMob/2
made by Kelvrin Zelv Audio 0.1.0
composition 'Song' usage Usage_TopLevel
track 1 'Kick' phys 1 rate 48000 Sequence len 100800 Sound
  Filler 96000
  SourceClip 4800 -> MasterMob 'Kick' slot 1
    MasterMob 'Kick' slot 1 phys 1 rate 48000 len 4800: SourceClip 4800 -> SourceMob 'Kick <SOURCE MOB>' slot 1
      SourceMob 'Kick <SOURCE MOB>' slot 1 phys 1 rate 48000 len 4800: SourceClip 4800 -> SourceMob 'Kick <TAPE MOB>' slot 1
        WAVEDescriptor rate 48000 len 4800 container AAF url file://DIR/Audio%20Files/Kick.wav resolves True summary matches
        SourceMob 'Kick <TAPE MOB>' slot 1 phys None rate 48000 len 4800: SourceClip 4800 -> end
          ImportDescriptor
track 2 'Pad' phys 2 rate 48000 Sequence len 4800 Sound
  OperationGroup 4800 'Audio Channel Combiner' Sound inputs: 4800 -> MasterMob 'Pad' slot 1, 4800 -> MasterMob 'Pad' slot 2
    MasterMob 'Pad' slot 1 phys 1 rate 48000 len 4800: SourceClip 4800 -> SourceMob 'Pad <SOURCE MOB>' slot 1
      SourceMob 'Pad <SOURCE MOB>' slot 1 phys 1 rate 48000 len 4800: SourceClip 4800 -> SourceMob 'Pad <TAPE MOB>' slot 1
        WAVEDescriptor rate 48000 len 4800 container AAF url file://DIR/Audio%20Files/Pad%20St.wav resolves True summary matches
        SourceMob 'Pad <TAPE MOB>' slot 1 phys None rate 48000 len 4800: SourceClip 4800 -> end
          ImportDescriptor
    MasterMob 'Pad' slot 2 phys 2 rate 48000 len 4800: SourceClip 4800 -> SourceMob 'Pad <SOURCE MOB>' slot 2
      SourceMob 'Pad <SOURCE MOB>' slot 2 phys 2 rate 48000 len 4800: SourceClip 4800 -> SourceMob 'Pad <TAPE MOB>' slot 2
        WAVEDescriptor rate 48000 len 4800 container AAF url file://DIR/Audio%20Files/Pad%20St.wav resolves True summary matches
        SourceMob 'Pad <TAPE MOB>' slot 2 phys None rate 48000 len 4800: SourceClip 4800 -> end
          ImportDescriptor
track 3 'Timecode' phys 1 rate 25 Timecode len 53 Timecode
  timecode start 0 fps 25 drop False
ok
)";

class AafReadBack : public ::testing::Test {
 protected:
  // Runs before each test of the fixture and asks for both python3 and the pyaaf2 package, as the
  // check script needs the two together.
  void SetUp() override {
    QUOR_NEED_TOOLS("python3");
    QUOR_NEED(std::filesystem::exists(tools::judges_dir() / "tools/pyaaf2/aaf2"), "pyaaf2 in shared/judges");
  }
};

TEST_F(AafReadBack, ProToolsSessionReadsBackThroughEveryLink) {
  const temp_dir::TempDir dir("aaf");
  const auto root = aaf_write_stems(dir);
  // Kick starts at 2.0 s, which is 96,000 samples at 48,000 Hz and gives the filler; with its 4800
  // frames the track ends at 100,800. Pad starts at 0 and has no filler.
  const std::vector<build::PlanItem> items{aaf_item("Kick", "Audio Files/Kick.wav", 1, 4800, 2.0),
                                           aaf_item("Pad", "Audio Files/Pad St.wav", 2, 4800, 0)};
  // PlanView holds only a span, so the vector of items has to outlive it.
  const PlanView plan{"Song (Zelv Audio)", 48000, build::Daw::ProTools, items};
  const auto out = dir / "Song.aaf";
  ASSERT_TRUE(write_plan(plan, root, root, out));
  const tools::Ran read = aaf_read_back(out);
  EXPECT_TRUE(read.ok()) << read.out;
  // The root is put into the expected URLs as it stands, without percent-encoding, so the
  // temporary folder's path must consist of characters that file_url leaves alone.
  EXPECT_EQ(read.out, aaf_replace_all(std::string(kAafProToolsReading), "DIR", root.native()));

  // The container layer of the same file passes the compound-file checks.
  const auto check = tools::source_dir() / "quor-core/session/aaf/cfb_check.py";
  const tools::Ran container = tools::run("python3", {check.native(), out.native()});
  EXPECT_TRUE(container.ok()) << container.out;
  // The space at the end makes the match stop at the full path, so a longer name with the same
  // start doesn't count.
  EXPECT_NE(container.out.find("storage Header-2/Content-3b03/Mobs-1901{0}/Slots-4403{0}/Segment-4803 "),
            std::string::npos);
}

TEST_F(AafReadBack, OtherDawsPlayStereoFromSlotOneAndEmptyPlansStillOpen) {
  const temp_dir::TempDir dir("aaf");
  const auto root = aaf_write_stems(dir);
  // Read from the staging folder, linked where the session will live.
  const std::vector<build::PlanItem> items{aaf_item("Pad", "Audio Files/Pad St.wav", 2, 4800, 1.5)};
  const auto out = dir / "Cubase.aaf";
  // The WAV is read under root but linked under "/Final/Song", where nothing has to exist for the
  // write to succeed.
  ASSERT_TRUE(write_plan({"Mix", 48000, build::Daw::Cubase, items}, root, "/Final/Song", out));
  const tools::Ran read = aaf_read_back(out);
  ASSERT_TRUE(read.ok()) << read.out;
  // 1.5 s at 48,000 Hz are 72,000 samples of filler, and 4800 more make 76,800.
  EXPECT_NE(read.out.find("track 1 'Pad' phys 1 rate 48000 Sequence len 76800 Sound\n"
                          "  Filler 72000\n"
                          "  SourceClip 4800 -> MasterMob 'Pad' slot 1\n"),
            std::string::npos)
      << read.out;
  EXPECT_EQ(read.out.find("OperationGroup"), std::string::npos);
  // Both channels are kept in the master, file and import mobs.
  EXPECT_TRUE(read.out.starts_with("mobs 4: CompositionMob/2, MasterMob/2, SourceMob/2, SourceMob/2\n"));
  // The check script looks for the file and reports False, which shows that the URL comes from the
  // link folder and not from the one read.
  EXPECT_NE(read.out.find("url file:///Final/Song/Audio%20Files/Pad%20St.wav resolves False"),
            std::string::npos);

  const auto empty = dir / "Empty.aaf";
  // Covers three edges at once: a name made only of marks, which ends up empty, a sample rate of
  // 0, which is taken as 1, and no items.
  ASSERT_TRUE(write_plan({" (Zelv Audio) (Zelv Audio)", 0, build::Daw::Other, {}}, root, root, empty));
  const tools::Ran none = aaf_read_back(empty);
  // Without clips the composition keeps just its timecode track, with length 1 and not 0.
  EXPECT_EQ(
      none.out,
      "mobs 1: CompositionMob/1\nmade by Kelvrin Zelv Audio 0.1.0\ncomposition '' usage Usage_TopLevel\n"
      "track 1 'Timecode' phys 1 rate 25 Timecode len 1 Timecode\n"
      "  timecode start 0 fps 25 drop False\nok\n");
}

TEST(AafWriter, SessionNameDropsOnlyTrailingMarks) {
  // Marks are removed only at the end, and repeatedly; one followed by more text stays in the
  // name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Song (Zelv Audio)", "Song"},
      {"Song (Zelv Audio) (Zelv Audio)", "Song"},
      {"Song (Zelv Audio) Mix", "Song (Zelv Audio) Mix"},
      {" (Zelv Audio)", ""},
      {"Song", "Song"},
  };
  for (const auto& [folder, name] : cases) EXPECT_EQ(session_name(folder), name) << folder;
}

TEST(AafWriter, FileUrlsEncodeEveryByteOutsideTheSafeSet) {
  // Encoding works on bytes, not characters, so ä becomes two escapes. A byte that isn't UTF-8 is
  // replaced first, and the three bytes of the replacement are then encoded.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "file:///"},
      {"/Music/My Song/Kick.wav", "file:///Music/My%20Song/Kick.wav"},
      {"C:\\Stems\\a b.wav", "file:///C:/Stems/a%20b.wav"},
      {"rel/ä#?.wav", "file:///rel/%C3%A4%23%3F.wav"},
      {"/x/\xff.wav", "file:///x/%EF%BF%BD.wav"},  // not UTF-8: the replacement character
      {"/a~b_c-d.e:f", "file:///a~b_c-d.e:f"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(file_url(path), url) << path;
}

// A RIFF file made of the given chunks (id and body), after a form type.
std::string aaf_riff(std::string_view magic, std::string_view form,
                     const std::vector<std::pair<std::string, std::string>>& chunks) {
  // The form type comes first in the body, because the size after the magic counts it along with
  // the chunks.
  std::string body(form);
  for (const auto& [id, data] : chunks) {
    body += id;
    wav_fixture::put_le(body, data.size(), 4);
    body += data;
    // The pad byte goes in after the size was written, so the chunk still states its odd length:
    // "abc" is stored as 8 + 3 + 1 bytes with a size of 3.
    if (data.size() % 2 != 0) body += '\0';
  }
  std::string out(magic);
  wav_fixture::put_le(out, body.size(), 4);
  return out + body;
}

TEST(AafWriter, WavSummaryTakesTheFmtChunkOrRefusesInOneSentence) {
  const temp_dir::TempDir dir("aaf-wav");
  const std::string fmt16(16, '\x01');
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t summary_size;  // 0: refused
  };
  // A whole 16-byte "fmt " gives 12 + 8 + 16 = 36 bytes wherever the chunk stands. In
  // "fmt-late.wav" it would start at 12 + 8 + 4090 = 4110, past the 4,096 bytes read. In
  // "huge-chunk.wav" offset 16 is the first chunk's size field, set to the 32-bit maximum so that
  // the walk must leave the buffer without wrapping. "short.wav" passes its length because the
  // text contains zero bytes.
  const Case cases[] = {
      {"plain.wav", aaf_riff("RIFF", "WAVE", {{"fmt ", fmt16}, {"data", "abcd"}}), 12 + 8 + 16},
      {"rf64.wav", aaf_riff("RF64", "WAVE", {{"ds64", std::string(28, '\0')}, {"fmt ", fmt16}}), 36},
      {"odd-chunk-first.wav", aaf_riff("RIFF", "WAVE", {{"LIST", "abc"}, {"fmt ", fmt16}}), 36},
      // A "fmt " chunk whose body runs past the bytes read keeps what was read.
      {"fmt-cut.wav",
       aaf_riff("RIFF", "WAVE", {{"JUNK", std::string(4050, '\0')}, {"fmt ", std::string(40, '\2')}}),
       12 + 8 + (4096 - 12 - 8 - 4050 - 8)},
      {"avi.wav", aaf_riff("RIFF", "AVI ", {{"fmt ", fmt16}}), 0},
      {"text.wav", std::string("just some text, long enough to read"), 0},
      {"short.wav", std::string("RIFF\0\0\0\0WAVE", 12), 0},
      {"fmt-late.wav", aaf_riff("RIFF", "WAVE", {{"JUNK", std::string(4090, '\0')}, {"fmt ", fmt16}}), 0},
      {"no-fmt.wav", aaf_riff("RIFF", "WAVE", {{"data", "abcd"}}), 0},
      {"huge-chunk.wav", aaf_riff("RIFF", "WAVE", {{"data", "ab"}}).replace(16, 4, "\xff\xff\xff\xff"), 0},
  };
  for (const Case& c : cases) {
    // Adds the case's name to failure messages, since all cases run through the same lines.
    SCOPED_TRACE(c.name);
    const auto path = dir.write(c.name, c.bytes);
    const auto summary = wav_summary(path);
    if (c.summary_size == 0) {
      ASSERT_FALSE(summary);
      EXPECT_EQ(summary.error().kind(), error::ErrorKind::Message);
      EXPECT_EQ(summary.error().display(), path.native() + " isn't a WAV file Zelv can link.");
      continue;
    }
    ASSERT_TRUE(summary) << summary.error().display();
    ASSERT_EQ(summary->size(), c.summary_size);
    EXPECT_TRUE(std::equal(summary->begin(), summary->begin() + 12, c.bytes.begin()));
    // The chunk follows the 12-byte header directly, even when the file has other chunks between
    // them.
    EXPECT_EQ(std::string(summary->begin() + 12, summary->begin() + 16), "fmt ");
  }
  const auto missing = wav_summary(dir / "missing.wav");
  ASSERT_FALSE(missing);
  // A file that can't be opened is an Io error carrying its path, unlike one that opens but isn't
  // a usable WAV.
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(missing.error().path(), dir / "missing.wav");
}

TEST(AafWriter, AFailingItemOrOutputWritesNothing) {
  const temp_dir::TempDir dir("aaf");
  const auto root = aaf_write_stems(dir);
  // The length 16 keeps the zero bytes of the size field. With 36 bytes in all, the file is long
  // enough and is refused for its form type "AVI ".
  dir.write("Audio Files/Notes.wav", std::string("RIFF\x04\0\0\0AVI fmt ", 16) + std::string(20, '\0'));
  // A good item comes first and two bad ones follow, so the error shows that items are taken in
  // order and the first failure is reported: Notes, not Gone.
  const std::vector<build::PlanItem> items{aaf_item("Kick", "Audio Files/Kick.wav", 1, 4800, 0),
                                           aaf_item("Notes", "Audio Files/Notes.wav", 1, 10, 0),
                                           aaf_item("Gone", "Audio Files/Gone.wav", 1, 10, 0)};
  const auto out = dir / "Song.aaf";
  const auto failed = write_plan({"Song", 48000, build::Daw::Logic, items}, root, root, out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            (root / "Audio Files/Notes.wav").native() + " isn't a WAV file Zelv can link.");
  // Kick had already been made into a clip by then, yet no output may exist.
  EXPECT_FALSE(std::filesystem::exists(out));

  // Only the good item is passed, so the error can come from nothing but the output, whose folder
  // doesn't exist.
  const auto unwritable = write_plan({"Song", 48000, build::Daw::Logic, std::span(items).first(1)}, root,
                                     root, dir / "no such folder/Song.aaf");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(unwritable.error().path(), dir / "no such folder/Song.aaf");
}

}  // namespace
}  // namespace quor_core::aaf
