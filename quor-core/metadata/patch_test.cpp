// Writes in place that rewrite only the stretches holding a file's tags, on real files made by the
// reference encoders: what qualifies, what a write cut short leaves for the next write or undo to
// settle, and undo of such writes and of journals written before them.
#include "quor-core/metadata/patch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/metadata/apply.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/metadata/test_support.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::metadata::apply {
namespace {

namespace fs = std::filesystem;
namespace mt = metadata::testing;

// "Album/<name>" holding a copy of the fixture `fixture`.
struct OneFile {
  temp_dir::TempDir dir{"metapatch"};
  fs::path root;
  fs::path file;
  OneFile(const std::string& name, const std::string& fixture) {
    root = dir.path() / "Album";
    fs::create_directories(root);
    file = root / name;
    fs::copy_file(mt::fixture(fixture), file);
  }
};

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

// Writes the file's values as they are read with a new title, as the table sends them.
Result<WriteOutcome> write_title(const fs::path& root, const std::string& rel, const std::string& title) {
  std::atomic<bool> cancel{false};
  auto values = read(root / rel).value().meta;
  values[Field::Title] = title;
  return run(root, {{{rel, std::move(values)}}, InPlace{}}, {}, cancel);
}

// Gives the file a title, an artist and a genre through a first write.
void tag_first(const fs::path& root, const std::string& rel) {
  std::atomic<bool> cancel{false};
  const FieldMap values{{Field::Title, "First"}, {Field::Artist, "Someone"}, {Field::Genre, "Rock, Pop"}};
  ASSERT_TRUE(run(root, {{{rel, values}}, InPlace{}}, {}, cancel));
}

Journal journal_of(const fs::path& set) {
  return journal_from_text(mt::run("cat " + mt::quoted(set / kJournalName))).value();
}

// Gives the file an artist through the outside tagger, which leaves padding after the tags.
void tag_by_mutagen(const fs::path& file) {
  mt::run(
      "/usr/bin/python3 -c \"import sys, mutagen; f = mutagen.File(sys.argv[1]); "
      "f.tags['\\xa9ART'] = 'Someone'; f.save()\" " +
      mt::quoted(file));
}

// Files the reference encoders make (or one tagged once, whose tag then has room to spare) whose
// tagged copy keeps the audio where it lies: FLAC with padding, MP4 with its index last or with
// padding after its items, MP3 and AIFF whose tags have room or sit at the end.
enum class Before { Nothing, Zelv, Mutagen };
struct Case {
  std::string name;
  std::string fixture;
  Before before;  // tagged once before, so that its tag has room to spare
};

class WrittenWhereItLies : public ::testing::TestWithParam<Case> {};

TEST_P(WrittenWhereItLies, KeepsTheAudioAndEveryOtherFieldAndUndoGivesTheOriginalBack) {
  const auto& c = GetParam();
  OneFile f(c.name, c.fixture);
  if (c.before == Before::Zelv) tag_first(f.root, c.name);
  if (c.before == Before::Mutagen) tag_by_mutagen(f.file);
  if (HasFatalFailure()) return;
  const auto original = mt::bytes_of(f.file);
  const auto inode = inode_of(f.file);
  const auto audio = stored_audio_hash(f.file).value();
  const auto md5 = mt::audio_md5(f.file);
  auto before = read(f.file).value().meta;

  auto out = write_title(f.root, c.name, "Rain, a longer title than the first");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->written, 1U);
  // Written where it lies: the same file, no staged file beside it, the change journaled as such.
  EXPECT_EQ(inode_of(f.file), inode);
  for (const auto& e : fs::directory_iterator(f.root))
    EXPECT_TRUE(e.path() == f.file || e.path().filename() == kBackupFolder) << e.path();
  const auto journal = journal_of(out->folder);
  ASSERT_EQ(journal.patches.count(c.name), 1U);
  EXPECT_EQ(journal.patches.at(c.name).state, PatchState::Written);
  EXPECT_FALSE(fs::exists(out->folder / c.name));

  EXPECT_EQ(stored_audio_hash(f.file).value(), audio);
  EXPECT_EQ(mt::audio_md5(f.file), md5);
  auto after = read(f.file).value().meta;
  EXPECT_EQ(after.at(Field::Title), "Rain, a longer title than the first");
  after.erase(Field::Title);
  before.erase(Field::Title);
  EXPECT_EQ(after, before);

  auto undone = undo_in_place(f.root);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 1U);
  EXPECT_EQ(mt::bytes_of(f.file), original);
  EXPECT_EQ(inode_of(f.file), inode);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WrittenWhereItLies,
    ::testing::Values(Case{"a.flac", "x.flac", Before::Nothing}, Case{"b.flac", "x.flac", Before::Zelv},
                      Case{"a.m4a", "x.m4a", Before::Nothing}, Case{"b.m4a", "x.m4a", Before::Zelv},
                      Case{"c.m4a", "x.front.m4a", Before::Mutagen}, Case{"a.mp3", "x.mp3", Before::Zelv},
                      Case{"a.aiff", "x.aiff", Before::Nothing}, Case{"b.aiff", "x.aiff", Before::Zelv},
                      Case{"a.wav", "x.wav", Before::Nothing}, Case{"b.wav", "x.wav", Before::Zelv},
                      Case{"c.wav", "x.rf64.wav", Before::Nothing}),
    [](const auto& info) { return info.param.name.substr(0, 1) + info.param.name.substr(2); });

// A WAV's chunks in order: each id with where its body begins.
std::vector<std::pair<std::string, std::size_t>> wav_chunks(const std::vector<std::byte>& b) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    std::uint32_t size = 0;
    for (int k = 3; k >= 0; --k) size = (size << 8) | std::to_integer<std::uint32_t>(b[at + 4 + k]);
    out.emplace_back(std::string(reinterpret_cast<const char*>(&b[at]), 4), at + 8);
    at += 8 + std::size_t{size} + size % 2;
  }
  return out;
}

std::string ids_of(const std::vector<std::pair<std::string, std::size_t>>& chunks) {
  std::string out;
  for (const auto& [id, at] : chunks) out += (out.empty() ? "" : ",") + id;
  return out;
}

// The WAV encoder's file with `span` bytes of padding (a JUNK chunk) just before its audio.
void pad_before_data(const fs::path& file, std::uint32_t span) {
  auto b = mt::bytes_of(file);
  const auto chunks = wav_chunks(b);
  const auto data = std::ranges::find(chunks, std::string("data"), [](const auto& c) { return c.first; });
  ASSERT_NE(data, chunks.end());
  auto junk = mt::bytes("JUNK");
  for (int k = 0; k < 4; ++k) junk.push_back(static_cast<std::byte>(((span - 8) >> (8 * k)) & 0xFF));
  junk.resize(span, std::byte{0});
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(data->second - 8), junk.begin(), junk.end());
  const std::uint32_t riff = static_cast<std::uint32_t>(b.size() - 8);
  for (int k = 0; k < 4; ++k) b[4 + k] = static_cast<std::byte>((riff >> (8 * k)) & 0xFF);
  mt::write_bytes(file, b);
}

// A WAV whose tags no longer fit before its audio keeps the audio where it lies: padding there
// takes up the growth, or else the tags move behind the audio and leave padding where they were,
// zeroed. Other readers find the new title either way.
TEST(WrittenWhereItLies, AWavsTagsMoveIntoItsPaddingOrBehindItsAudio) {
  for (const bool padded : {false, true}) {
    OneFile f("a.wav", "x.wav");
    if (padded) pad_before_data(f.file, 200);
    if (HasFatalFailure()) return;
    const auto before = wav_chunks(mt::bytes_of(f.file));
    ASSERT_EQ(ids_of(before), padded ? "fmt ,LIST,JUNK,data" : "fmt ,LIST,data");
    const auto data_at = before.back().second;

    auto out = write_title(f.root, "a.wav", "Rain, a longer title than the first");
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(journal_of(out->folder).patches.count("a.wav"), 1U);
    const auto bytes = mt::bytes_of(f.file);
    const auto after = wav_chunks(bytes);
    EXPECT_EQ(ids_of(after), padded ? "fmt ,LIST,JUNK,data,iXML,id3 " : "fmt ,JUNK,data,iXML,id3 ,LIST");
    const auto data = std::ranges::find(after, std::string("data"), [](const auto& c) { return c.first; });
    ASSERT_NE(data, after.end());
    EXPECT_EQ(data->second, data_at);
    if (!padded) {
      const auto old_list =
          std::find(bytes.begin() + static_cast<std::ptrdiff_t>(after[1].second),
                    bytes.begin() + static_cast<std::ptrdiff_t>(data_at - 8), std::byte{'L'});
      EXPECT_EQ(old_list, bytes.begin() + static_cast<std::ptrdiff_t>(data_at - 8)) << "the old tags stay";
    }
    EXPECT_EQ(mt::run("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " +
                      mt::quoted(f.file)),
              "Rain, a longer title than the first\n");
  }
}

// A write killed part way through its new bytes leaves the file neither as it was nor as it was
// written; the next write or undo puts the old bytes back first.
TEST(WrittenWhereItLies, AWriteCutShortIsTakenBackByTheNextWriteOrUndo) {
  for (const bool by_undo : {true, false}) {
    OneFile f("a.flac", "x.flac");
    const auto original = mt::bytes_of(f.file);
    internal::patch_stops_after = 20;
    auto cut = write_title(f.root, "a.flac", "Rain, long enough to span more than twenty bytes");
    internal::patch_stops_after.reset();
    ASSERT_FALSE(cut);
    ASSERT_NE(mt::bytes_of(f.file), original);
    if (by_undo) {
      auto undone = undo_in_place(f.root);
      ASSERT_TRUE(undone) << undone.error().display();
      EXPECT_TRUE(undone->skipped.empty());
      EXPECT_EQ(mt::bytes_of(f.file), original);
      continue;
    }
    auto next = write_title(f.root, "a.flac", "Snow");
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(read(f.file).value().meta.at(Field::Title), "Snow");
    ASSERT_TRUE(undo_in_place(f.root));
    EXPECT_EQ(mt::bytes_of(f.file), original);
  }
}

TEST(WrittenWhereItLies, AFileChangedJustBeforeItsChangeIsRefusedAndLeftAsItIs) {
  OneFile f("a.flac", "x.flac");
  internal::before_patch = [](const fs::path& file) {
    auto data = mt::bytes_of(file);
    data.push_back(std::byte{0});
    mt::write_bytes(file, data);
  };
  auto out = write_title(f.root, "a.flac", "Rain");
  internal::before_patch = nullptr;
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().display().find("\"a.flac\" changed after its tags were read"), std::string::npos)
      << out.error().display();
  auto changed = mt::bytes_of(mt::fixture("x.flac"));
  changed.push_back(std::byte{0});
  EXPECT_EQ(mt::bytes_of(f.file), changed);
  EXPECT_FALSE(fs::exists(f.root / kBackupFolder) && !fs::is_empty(f.root / kBackupFolder));
}

// Undo leaves a file whose tags or length changed after the write, and says which.
TEST(WrittenWhereItLies, UndoLeavesAFileChangedSinceAndSaysHow) {
  for (const bool longer : {false, true}) {
    OneFile f("a.flac", "x.flac");
    ASSERT_TRUE(write_title(f.root, "a.flac", "Rain"));
    auto data = mt::bytes_of(f.file);
    if (longer) {
      data.push_back(std::byte{0});
    } else {
      const auto rain = mt::bytes("Rain");
      const auto at = std::search(data.begin(), data.end(), rain.begin(), rain.end());
      ASSERT_NE(at, data.end());
      *at = std::byte{'P'};
    }
    mt::write_bytes(f.file, data);
    auto undone = undo_in_place(f.root);
    ASSERT_TRUE(undone) << undone.error().display();
    EXPECT_EQ(undone->restored, 0U);
    ASSERT_EQ(undone->reasons.size(), 1U);
    EXPECT_EQ(undone->reasons[0], longer ? "Its length changed after the write, so it was left as it is."
                                         : "Its tags changed after the write, so it was left as it is.");
    EXPECT_EQ(mt::bytes_of(f.file), data);
  }
}

// A journal written before changes in place existed (every entry a whole file, its backup the
// original) still undoes, and one written now keeps the keys an older reader requires.
TEST(WrittenWhereItLies, AJournalOfWholeFilesStillUndoes) {
  OneFile f("a.flac", "x.flac");
  const auto original = mt::bytes_of(f.file);
  internal::patch_in_place = false;
  auto out = write_title(f.root, "a.flac", "Rain");
  internal::patch_in_place = true;
  ASSERT_TRUE(out) << out.error().display();
  const auto text = mt::run("cat " + mt::quoted(out->folder / kJournalName));
  EXPECT_EQ(text.find("patches"), std::string::npos) << text;
  auto undone = undo_in_place(f.root);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 1U);
  EXPECT_EQ(mt::bytes_of(f.file), original);
}

}  // namespace
}  // namespace quor_core::metadata::apply
