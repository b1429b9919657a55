#include "quor-core/metadata/io.hpp"

#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/formats/id3.hpp"
#include "quor-core/metadata/formats/riff.hpp"
#include "quor-core/metadata/formats/vorbis.hpp"

#include "quor-core/metadata/test_support.hpp"
#include "quor-core/testing/file_size_limit.hpp"

namespace quor_core::metadata {
namespace {

using testing::bytes;
using testing::bytes_of;
using testing::fixture;
using testing::scratch;
using testing::write_bytes;

std::string format_text(const std::variant<TagFormat, std::string>& f) {
  if (auto* s = std::get_if<std::string>(&f)) return *s;
  return std::string(json_enum(static_cast<const TagFormat*>(nullptr))
                         .names()[static_cast<std::size_t>(std::get<TagFormat>(f))]);
}

TEST(FormatOf, EachContainerHasItsFormatOrItsReason) {
  using C = model::Container;
  struct Case {
    C container;
    std::filesystem::path path;
    const char* want;
  } cases[] = {
      {C::Wav, {}, "wav"},
      {C::Rf64, {}, "wav"},
      {C::Bw64, {}, "wav"},
      {C::Wave64, {}, "Sony Wave64 files can't be tagged yet. Convert to WAV first."},
      {C::Aifc, {}, "aiff"},
      {C::Flac, {}, "flac"},
      {C::Mp3, {}, "mp3"},
      {C::Mp4, {}, "mp4"},
      {C::Adts, {}, "Raw AAC files have nowhere to keep tags. Use M4A instead."},
      {C::Ogg, fixture("plain.ogg"), "oggVorbis"},
      {C::Ogg, fixture("plain.opus"),
       "Only Ogg Vorbis files can be tagged (this looks like Opus or another codec)."},
      {C::Caf, {}, "CAF files can't be tagged yet."},
      {C::Zip, {}, "Not an audio file Zelv can tag."},
      {C::Unknown, {}, "Not an audio file Zelv can tag."},
  };
  for (const auto& c : cases) EXPECT_EQ(format_text(format_of(c.path, c.container)), c.want);
}

TEST(ReadWrite, EveryFormatRoundTripsThroughOneEntryPoint) {
  struct Case {
    const char* fixture;
    TagFormat format;
  } cases[] = {{"rt.wav", TagFormat::Wav}, {"rt.rf64.wav", TagFormat::Wav}, {"rt.aifc", TagFormat::Aiff},
               {"rt.mp3", TagFormat::Mp3}, {"rt.flac", TagFormat::Flac},    {"rt.ogg", TagFormat::OggVorbis},
               {"rt.m4a", TagFormat::Mp4}};
  const TagMap meta{{Field::Title, " Rain "}, {Field::Genre, "Rock;Pop"}, {Field::Vocals, "yes"}};
  for (const auto& c : cases) {
    const auto src = fixture(c.fixture);
    ASSERT_FALSE(src.empty()) << c.fixture;
    const auto dst = scratch(std::string("tagged-") + c.fixture);
    ASSERT_TRUE(write(src, dst, meta)) << c.fixture;
    auto back = read(dst);
    ASSERT_TRUE(back) << c.fixture;
    EXPECT_EQ(back->format, c.format) << c.fixture;
    EXPECT_EQ(back->meta, clean(meta)) << c.fixture;
    EXPECT_FALSE(back->sources.empty()) << c.fixture;
    EXPECT_EQ(audio_hash(dst).value(), audio_hash(src).value()) << c.fixture;
  }
  auto opus = read(fixture("plain.opus"));
  ASSERT_FALSE(opus);
  EXPECT_EQ(opus.error().display(),
            "Only Ogg Vorbis files can be tagged (this looks like Opus or another codec).");
}

// A tagged MP3, FLAC or M4A converted to WAV: the copy gets the title, artist, album and genre,
// and nothing is reported left behind; an untagged source leaves the copy as it was.
TEST(Carry, TagsOfTheSourceGoIntoTheConvertedWav) {
  const TagMap meta{{Field::Title, "Rain"},
                    {Field::Artist, "Ana Lind"},
                    {Field::Album, "Weather"},
                    {Field::Genre, "Rock;Pop"},
                    {Field::Composers, "Ben"}};
  for (const char* name : {"rt.mp3", "rt.flac", "rt.m4a", "rt.wav"}) {
    const auto source = scratch(std::string("carry-") + name);
    ASSERT_TRUE(write(fixture(name), source, meta)) << name;
    const auto converted = scratch(std::string("carry-") + name + ".converted.wav");
    std::filesystem::copy_file(fixture("plain.wav"), converted);
    const auto audio = audio_hash(converted).value();
    auto left = carry(source, converted);
    ASSERT_TRUE(left) << name << ": " << left.error().display();
    EXPECT_TRUE(left->empty()) << name;
    auto back = read(converted);
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(back->meta, clean(meta)) << name;
    EXPECT_EQ(audio_hash(converted).value(), audio) << name;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(converted.parent_path()))
      entries += e.path().filename().native().starts_with(".zelv-tags-");
    EXPECT_EQ(entries, 0u) << name;
  }
  const auto plain = scratch("carry-plain.wav");
  std::filesystem::copy_file(fixture("plain.wav"), plain);
  const auto before = bytes_of(plain);
  auto none = carry(fixture("plain.wav"), plain);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(bytes_of(plain), before);
}

TEST(ReadWrite, TheSourceItselfIsNeverTheDestination) {
  const auto dir = scratch("self");
  std::filesystem::create_directories(dir / "sub");
  const auto src = dir / "a.wav";
  std::filesystem::copy_file(fixture("plain.wav"), src);
  std::filesystem::create_symlink(src, dir / "link.wav");
  const auto before = bytes_of(src);
  for (const auto& dst : {src, dir / "link.wav", dir / "sub" / ".." / "a.wav"}) {
    auto r = write(src, dst, {{Field::Title, "T"}});
    ASSERT_FALSE(r) << dst;
    EXPECT_EQ(r.error().display(), kSameFile);
  }
  EXPECT_EQ(bytes_of(src), before);
}

TEST(AudioHash, FollowsTheSamplesNotTheTags) {
  const auto src = fixture("plain.wav");
  const auto tagged = scratch("hash.wav");
  ASSERT_TRUE(write(src, tagged, {{Field::Title, "T"}, {Field::Description, "D"}}));
  const auto a = audio_hash(src), b = audio_hash(tagged);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(*a, *b);
  // One bit of the last sample.
  auto data = bytes_of(src);
  data.back() ^= std::byte{1};
  const auto flipped = scratch("flipped.wav");
  write_bytes(flipped, data);
  EXPECT_NE(audio_hash(flipped).value(), *a);
}

// The hash of the stored audio of each format stays the same through a write that grows the tags
// (a longer Ogg comment header renumbers the pages after it; a longer M4A index ahead of the media
// moves every chunk; FLAC's padding takes the longer comment block), and one byte changed in the
// middle of a tagged copy, the audio there, changes it.
TEST(StoredAudioHash, SameThroughATagWriteAndChangedByOneAudioByte) {
  const TagMap meta{{Field::Title, "Rain"}, {Field::Description, std::string(3000, 'd')}};
  for (const char* name : {"sa.wav", "sa.rf64.wav", "sa.aifc", "sa.mp3", "sa.flac", "sa.ogg", "sa.long.ogg",
                           "sa.m4a", "sa.front.m4a"}) {
    const auto src = fixture(name);
    ASSERT_FALSE(src.empty()) << name;
    const auto tagged = scratch(std::string("stored-") + name);
    ASSERT_TRUE(write(src, tagged, meta)) << name;
    if (std::string_view(name) != "sa.flac") {
      ASSERT_NE(bytes_of(tagged).size(), bytes_of(src).size()) << name;
    }
    const auto before = stored_audio_hash(src);
    ASSERT_TRUE(before) << name << ": " << before.error().display();
    EXPECT_EQ(before->size(), 32u);
    EXPECT_EQ(stored_audio_hash(tagged).value_or(""), *before) << name;
    auto data = bytes_of(tagged);
    data[data.size() / 2] ^= std::byte{0x10};
    const auto damaged = scratch(std::string("stored-damaged-") + name);
    write_bytes(damaged, data);
    EXPECT_NE(stored_audio_hash(damaged).value_or(""), *before) << name;
  }
  auto opus = stored_audio_hash(fixture("sa.opus"));
  ASSERT_FALSE(opus);
  EXPECT_EQ(opus.error().display(),
            "Only Ogg Vorbis files can be tagged (this looks like Opus or another codec).");
}

// An Ogg page whose checksum is wrong is one a player skips: a copy that mended or broke a checksum
// doesn't hold the same audio.
TEST(StoredAudioHash, AnOggPageChecksumCounts) {
  const auto src = fixture("sa.long.ogg");
  const auto before = stored_audio_hash(src).value();
  auto data = bytes_of(src);
  // The checksum of the last page, found from the last "OggS".
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const auto last = text.rfind("OggS");
  ASSERT_NE(last, std::string_view::npos);
  data[last + 22] ^= std::byte{1};
  const auto flipped = scratch("stored-crc.ogg");
  write_bytes(flipped, data);
  EXPECT_NE(stored_audio_hash(flipped).value_or(""), before);
}

// Notes of a file's stored audio say of another file what the two hashes say, byte for byte,
// through a write that grows the tags (Ogg pages renumbered, an M4A index moving every chunk) and
// one that doesn't, and give both files' whole hashes as the journal keeps them.
TEST(StoredAudioMatch, SaysWhatTheHashesSayAndGivesTheFilesHashes) {
  const TagMap longer{{Field::Title, "Rain"}, {Field::Description, std::string(3000, 'd')}};
  const TagMap title{{Field::Title, "Rain"}};
  for (const char* name : {"sa.wav", "sa.rf64.wav", "sa.aifc", "sa.mp3", "sa.flac", "sa.ogg", "sa.long.ogg",
                           "sa.m4a", "sa.front.m4a"}) {
    const auto src = fixture(name);
    ASSERT_FALSE(src.empty()) << name;
    auto notes = note_stored_audio(src);
    ASSERT_TRUE(notes) << name << ": " << notes.error().display();
    EXPECT_EQ(notes->file, hash::hex_prefix(hash::blake3_file(src).value(), 32)) << name;
    for (const auto* meta : {&longer, &title}) {
      const auto tagged = scratch(std::string("match-") + name);
      ASSERT_TRUE(write(src, tagged, *meta)) << name;
      auto data = bytes_of(tagged);
      data[data.size() / 2] ^= std::byte{0x10};
      const auto damaged = scratch(std::string("match-damaged-") + name);
      write_bytes(damaged, data);
      for (const auto& [file, same] : {std::pair{tagged, true}, std::pair{damaged, false}}) {
        const auto match = match_stored_audio(file, *notes);
        ASSERT_TRUE(match) << name << ": " << match.error().display();
        EXPECT_EQ(match->same, same) << name << " " << file;
        EXPECT_EQ(match->same, stored_audio_hash(file).value_or("") == stored_audio_hash(src).value())
            << name;
        EXPECT_EQ(match->file, hash::hex_prefix(hash::blake3_file(file).value(), 32)) << name;
      }
    }
    // Notes taken without the whole file's hash compare the same.
    auto bare = note_stored_audio(src, false);
    ASSERT_TRUE(bare) << name;
    EXPECT_TRUE(bare->file.empty());
    EXPECT_TRUE(match_stored_audio(src, *bare).value().same) << name;
  }
}

// Notes that would grow past their limit keep the stored audio's hash, which says the same.
TEST(StoredAudioMatch, NotesTooLargeKeepTheHashInstead) {
  const auto limit = internal::max_noted_bytes;
  internal::max_noted_bytes = 100;
  for (const char* name : {"sa.long.ogg", "sa.m4a"}) {
    const auto src = fixture(name);
    auto notes = note_stored_audio(src);
    ASSERT_TRUE(notes) << name;
    EXPECT_EQ(notes->hash, stored_audio_hash(src).value()) << name;
    EXPECT_TRUE(notes->parts.empty() && notes->kept.empty()) << name;
    const auto tagged = scratch(std::string("match-large-") + name);
    ASSERT_TRUE(write(src, tagged, {{Field::Title, "Rain"}})) << name;
    auto data = bytes_of(tagged);
    data[data.size() / 2] ^= std::byte{0x10};
    const auto damaged = scratch(std::string("match-large-damaged-") + name);
    write_bytes(damaged, data);
    const auto same = match_stored_audio(tagged, *notes);
    EXPECT_TRUE(same && same->same) << name;
    EXPECT_EQ(same->file, hash::hex_prefix(hash::blake3_file(tagged).value(), 32)) << name;
    EXPECT_FALSE(match_stored_audio(damaged, *notes).value().same) << name;
  }
  internal::max_noted_bytes = limit;
}

// The offset of the last Ogg page of `data`.
std::size_t last_page(const std::vector<std::byte>& data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  return text.rfind("OggS");
}

// An Ogg page whose checksum fails in the original fails in a copy that keeps the page as it was,
// and a copy that mends it, or breaks one, holds other audio: as the hashes say, whether the pages
// keep their numbers (a title) or are renumbered (a description longer than a page).
TEST(StoredAudioMatch, OggChecksumsCountWhetherThePagesMoveOrNot) {
  auto broken = bytes_of(fixture("sa.long.ogg"));
  broken[last_page(broken) + 22] ^= std::byte{1};
  const auto src = scratch("match-crc.ogg");
  write_bytes(src, broken);
  struct Case {
    TagMap meta;
    bool break_copy;  // the copy's page before the last gets a wrong checksum too
    bool same;
  } cases[] = {
      {{{Field::Title, "Rain"}}, false, true},
      {{{Field::Title, "Rain"}}, true, false},
      {{{Field::Title, "Rain"}, {Field::Description, std::string(70000, 'd')}}, false, false},
  };
  for (const auto& c : cases) {
    auto notes = note_stored_audio(src).value();
    const auto tagged = scratch("match-crc-tagged.ogg");
    ASSERT_TRUE(write(src, tagged, c.meta));
    if (c.break_copy) {
      auto data = bytes_of(tagged);
      const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
      data[text.rfind("OggS", last_page(data) - 1) + 22] ^= std::byte{1};
      write_bytes(tagged, data);
    }
    const auto match = match_stored_audio(tagged, notes);
    ASSERT_TRUE(match) << match.error().display();
    EXPECT_EQ(match->same, c.same) << c.meta.size() << " " << c.break_copy;
    EXPECT_EQ(match->same, stored_audio_hash(tagged).value_or("") == stored_audio_hash(src).value());
  }
  // Renumbered pages of a sound file, each with its checksum made anew, hold the same audio.
  auto notes = note_stored_audio(fixture("sa.long.ogg")).value();
  const auto tagged = scratch("match-renumbered.ogg");
  ASSERT_TRUE(write(fixture("sa.long.ogg"), tagged, cases[2].meta));
  EXPECT_TRUE(match_stored_audio(tagged, notes).value().same);
}

// A tiny valid WAV.
std::vector<std::byte> tiny_wav() {
  std::vector<std::byte> out = bytes("RIFF");
  metadata::internal::put_le32(out, 36 + 4);
  metadata::internal::put_text(out, "WAVEfmt ");
  metadata::internal::put_le32(out, 16);
  for (std::uint32_t v : {0x00010001u, 8000u, 16000u, 0x00100002u}) metadata::internal::put_le32(out, v);
  metadata::internal::put_text(out, "data");
  metadata::internal::put_le32(out, 4);
  metadata::internal::put_le32(out, 0x01000100u);
  return out;
}

std::vector<std::string> rel_paths(const std::vector<TableRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.rel_path);
  return out;
}

TEST(ReadFolder, ListsAudioAndLeavesOutWhatIsNotTheUsers) {
  const auto root = scratch("folder");
  for (const char* dir : {"Bounces/.zelv", ".git", "sub/deeper", "hidden/.stash"})
    std::filesystem::create_directories(root / dir);
  for (const char* name : {"b.wav", "A.wav", "sub/deeper/c.wav", ".take1.wav", ".git/x.wav", "Thumbs.db",
                           "._song.wav", "Bounces/mix.wav", "hidden/.stash/y.wav"})
    write_bytes(root / name, tiny_wav());
  write_bytes(root / "Bounces/.zelv/build.json", bytes("{}"));
  write_bytes(root / "notes.mid", bytes("MThd\0\0\0\x06"));
  std::filesystem::create_symlink(root / "b.wav", root / "link.wav");
  ASSERT_TRUE(tools::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=duration=0.1", "-f", "w64",
                                    (root / "long.w64").native()})
                  .ok());

  std::atomic<bool> cancel{false};
  auto rows = read_folder(root, cancel);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rel_paths(*rows), (std::vector<std::string>{"A.wav", "b.wav", "long.w64", "sub/deeper/c.wav"}));
  EXPECT_EQ((*rows)[0].format, TagFormat::Wav);
  EXPECT_EQ((*rows)[0].file_name, "A.wav");
  EXPECT_EQ((*rows)[0].abs_path, root / "A.wav");
  EXPECT_EQ((*rows)[2].format, std::nullopt);
  EXPECT_EQ((*rows)[2].error, "Sony Wave64 files can't be tagged yet. Convert to WAV first.");

  auto bounces = read_folder(root / "Bounces", cancel);
  ASSERT_TRUE(bounces);
  EXPECT_EQ(rel_paths(*bounces), std::vector<std::string>{"mix.wav"});

  cancel = true;
  EXPECT_TRUE(read_folder(root, cancel).error().is_cancelled());
}

TEST(ReadFolder, RefusesFoldersWithoutAudioAndNonFolders) {
  std::atomic<bool> cancel{false};
  const auto empty = scratch("empty");
  std::filesystem::create_directories(empty);
  EXPECT_EQ(read_folder(empty, cancel).error().display(), "There's no audio in this folder.");
  write_bytes(empty / "a.mid", bytes("MThd\0\0\0\x06"));
  EXPECT_EQ(read_folder(empty, cancel).error().display(), "There's no audio in this folder.");
  auto file = read_folder(empty / "a.mid", cancel);
  EXPECT_EQ(file.error().kind(), error::ErrorKind::NotAFolder);
}

TEST(ReadFolder, KeepsTheFirstFiveThousandInLowerCasedOrder) {
  const auto root = scratch("many");
  std::filesystem::create_directories(root);
  const auto wav = tiny_wav();
  for (int i = 0; i < 5003; ++i) write_bytes(root / fmt::format("{:05d}.wav", 5002 - i), wav);
  std::atomic<bool> cancel{false};
  auto rows = read_folder(root, cancel);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 5000u);
  EXPECT_EQ(rows->front().rel_path, "00000.wav");
  EXPECT_EQ(rows->back().rel_path, "04999.wav");
  std::filesystem::remove_all(root);
}

// --- Files made by other writers ------------------------------------------------------------------

// Builds tagged files the way other programs make them (mutagen, kid3-cli, metaflac, vorbiscomment,
// AtomicParsley) and a recorder's broadcast wave and a Mac AIFF, byte by byte.
constexpr std::string_view kCorpusScript = R"PY(
# Builds tagged files as other writers make them: python3 corpus.py BASE_DIR OUT_DIR
import os, random, shutil, struct, subprocess, sys, zlib
from mutagen.id3 import ID3, TIT2, TPE1, TCOM, TPUB, TSRC, TYER, TDAT, COMM, TXXX, APIC, TALB
from mutagen.flac import FLAC
from mutagen.mp4 import MP4, MP4FreeForm
from mutagen.wave import WAVE

base, out = sys.argv[1], sys.argv[2]
random.seed(7)
w = h = 48
raw = b''.join(b'\x00' + bytes(random.getrandbits(8) for _ in range(w * 3)) for _ in range(h))
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
pic = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + \
      chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open(os.path.join(out, 'cover.png'), 'wb').write(pic)
def copy(ext, name):
    p = os.path.join(out, name)
    shutil.copy(os.path.join(base, 'x.' + ext), p)
    return p
def run(*args): subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

# ID3v2.3 from mutagen: year with day, two comment languages, a cover, an ID3v1 tail.
p = copy('mp3', 'mutagen23.mp3')
t = ID3()
t.add(TIT2(encoding=1, text=['Old title']))
t.add(TPE1(encoding=1, text=['Ana']))
t.add(TCOM(encoding=0, text=['John Smith (ASCAP)']))
t.add(TPUB(encoding=0, text=['Big Label (BMI)']))
t.add(TSRC(encoding=0, text=['US-ABC-19-00001']))
t.add(TYER(encoding=0, text=['2019']))
t.add(TDAT(encoding=0, text=['1503']))
t.add(COMM(encoding=1, lang='eng', desc='', text=['English note']))
t.add(COMM(encoding=1, lang='deu', desc='', text=['Deutsche Notiz']))
t.add(APIC(encoding=0, mime='image/png', type=3, desc='Cover', data=pic))
t.save(p, v2_version=3, v1=2)

# ID3v2.4 from mutagen: several values in one frame.
p = copy('mp3', 'mutagen24.mp3')
t = ID3()
t.add(TIT2(encoding=3, text=['Old title']))
t.add(TPE1(encoding=3, text=['Ana', 'Ben']))
t.add(TCOM(encoding=3, text=['Cleo', 'Dan']))
t.add(TALB(encoding=3, text=['Album']))
t.add(TXXX(encoding=3, desc='MOOD', text=['Calm', 'Dark']))
t.add(TXXX(encoding=3, desc='Recorded at', text=['Studio B']))
t.add(APIC(encoding=3, mime='image/png', type=3, desc='', data=pic))
t.save(p, v2_version=4)

# kid3-cli with its own defaults.
p = copy('mp3', 'kid3.mp3')
run('kid3-cli', '-c', "set title 'Old title'", '-c', "set artist 'Ana'", '-c', "set comment 'kid note'",
    '-c', "set composer 'John Smith (ASCAP)'", '-c', "set picture:'%s' 'Cover'" % os.path.join(out, 'cover.png'), p)

# FLAC through metaflac: several artists, other programs' names for fields, a picture block.
p = copy('flac', 'metaflac.flac')
run('metaflac', '--remove-all-tags', '--set-tag=TITLE=Old title', '--set-tag=ARTIST=Ana', '--set-tag=ARTIST=Ben',
    '--set-tag=COMMENT=A note', '--set-tag=TEMPO=120', '--set-tag=LABEL=Indie', '--set-tag=ORGANIZATION=Org',
    '--set-tag=KEY=Am', '--set-tag=VERSION=Radio edit', '--set-tag=ISRC=US-ABC-19-00001',
    '--import-picture-from=' + os.path.join(out, 'cover.png'), p)

# Ogg Vorbis through vorbiscomment.
p = copy('ogg', 'vorbiscomment.ogg')
run('vorbiscomment', '-w', '-t', 'TITLE=Old title', '-t', 'ARTIST=Ana', '-t', 'ARTIST=Ben', '-t', 'COMMENT=A note',
    '-t', 'TEMPO=120', '-t', 'LABEL=Indie', '-t', 'KEY=Am', p)

# M4A through AtomicParsley (numbered genre, "clean" advisory, cover), then mutagen (two artists,
# a freeform item of another program).
p = copy('m4a', 'atomicparsley.m4a')
run('AtomicParsley', p, '--title', 'Old title', '--artist', 'Ana', '--genre', 'Jazz', '--advisory', 'clean',
    '--comment', 'A note', '--bpm', '120', '--artwork', os.path.join(out, 'cover.png'), '--overWrite')
f = MP4(p)
f['\xa9ART'] = ['Ana', 'Ben']
f['----:org.example:MOOD'] = [MP4FreeForm(b'Calm')]
f.save()
p = copy('m4a', 'explicit.m4a')
run('AtomicParsley', p, '--title', 'Old title', '--advisory', 'explicit', '--overWrite')
f = MP4(p)
f['rtng'] = [4]
f.save()

# A recorder's broadcast wave: notes in the bext Description, Windows-1252 LIST-INFO, and an
# ID3 chunk whose comment differs from the notes.
def riff(chunks, form=b'RIFF', kind=b'WAVE', big=False):
    body = b''
    for cid, data in chunks:
        body += cid + struct.pack('>I' if big else '<I', len(data)) + data + (b'\0' if len(data) % 2 else b'')
    return form + struct.pack('>I' if big else '<I', len(body) + 4) + kind + body
def chunks_of(data, big=False):
    pos, found = 12, []
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('>I' if big else '<I', data[pos + 4:pos + 8])[0]
        found.append((cid, data[pos + 8:pos + 8 + size]))
        pos += 8 + size + size % 2
    return found
src = chunks_of(open(os.path.join(base, 'x.wav'), 'rb').read())
fmt = [c for c in src if c[0] == b'fmt '][0]
data = [c for c in src if c[0] == b'data'][0]
notes = b'sSPEED=025.000-ND\r\nsTAKE=3\r\nsSCENE=12\r\n'
bext = notes.ljust(256, b'\0') + b'Recorder'.ljust(32, b'\0') + b'REF'.ljust(32, b'\0') + b'2024-05-0112:00:00' + \
       bytes(8) + struct.pack('<H', 1) + bytes(64 + 190) + b'A=PCM,F=48000\r\n'
def info(entries):
    body = b'INFO'
    for cid, text in entries:
        v = text + b'\0'
        body += cid + struct.pack('<I', len(v)) + v + (b'\0' if len(v) % 2 else b'')
    return body
p = os.path.join(out, 'recorder.wav')
open(p, 'wb').write(riff([fmt, (b'bext', bext), data, (b'LIST', info([(b'INAM', b'Caf\xe9'), (b'IART', b'Zo\xeb'),
                                                                      (b'ISFT', b'Recorder 2')]))]))
f = WAVE(p)
f.add_tags()
f.tags.add(COMM(encoding=3, lang='eng', desc='', text=['From ID3']))
f.save()

# An AIFF whose text chunks are Mac OS Roman, with an annotation.
src = chunks_of(open(os.path.join(base, 'x.aiff'), 'rb').read(), big=True)
keep = [c for c in src if c[0] in (b'COMM', b'SSND')]
p = os.path.join(out, 'macroman.aiff')
open(p, 'wb').write(riff(keep[:1] + [(b'NAME', b'Caf\x8e'), (b'AUTH', b'Zo\x91'), (b'ANNO', b'a note')] + keep[1:],
                         b'FORM', b'AIFF', True))
)PY";

// Tags as mutagen sees them, one "key=value" line each; pictures as digests of their bytes. One
// run reads every file given: each file's lines follow a line "#N", N counting the files from 0.
constexpr std::string_view kDumpScript = R"PY(
# Tags as mutagen sees them, one "key=value" line each; pictures as digests of their bytes.
import hashlib, sys, mutagen
def text(v):
    if isinstance(v, (bytes, bytearray)): return 'bytes:' + hashlib.sha256(bytes(v)).hexdigest()[:16]
    data = getattr(v, 'data', None)
    if isinstance(data, (bytes, bytearray)) and len(data) > 64: return 'picture:' + hashlib.sha256(data).hexdigest()[:16]
    return str(v)
for n, path in enumerate(sys.argv[1:]):
    print(f'#{n}')
    f = mutagen.File(path)
    for k, v in sorted((f.tags or {}).items()):
        vs = v if isinstance(v, list) else getattr(v, 'text', [v])
        if hasattr(v, 'data') and not isinstance(v, list): vs = [v]
        for x in vs: print(f'{k}={text(x)}')
    for p in getattr(f, 'pictures', []): print('picture=' + hashlib.sha256(p.data).hexdigest()[:16])
)PY";

std::filesystem::path script(std::string_view name, std::string_view text) {
  const auto path = testing::folder() / name;
  if (!std::filesystem::exists(path)) write_bytes(path, bytes(text));
  return path;
}

// The corpus, made once per test binary; empty when a tool failed.
const std::filesystem::path& corpus() {
  static const std::filesystem::path dir = []() -> std::filesystem::path {
    const auto base = testing::folder() / "corpus-base";
    const auto out = testing::folder() / "corpus";
    std::filesystem::create_directories(base);
    std::filesystem::create_directories(out);
    for (const char* ext : {"mp3", "flac", "ogg", "m4a", "wav", "aiff"})
      std::filesystem::copy_file(fixture(std::string("plain.") + ext), base / (std::string("x.") + ext),
                                 std::filesystem::copy_options::overwrite_existing);
    int status = -1;
    testing::run("/usr/bin/python3 " + testing::quoted(script("corpus.py", kCorpusScript)) + " " +
                     testing::quoted(base) + " " + testing::quoted(out),
                 &status);
    return status == 0 ? out : std::filesystem::path();
  }();
  return dir;
}

// The output of one tool run over several files, cut into one set of lines per file at the lines
// for which `starts_file` is true (those lines left out); lines before the first are dropped.
template <class StartsFile>
std::vector<std::set<std::string>> views_per_file(const std::string& text, std::size_t files,
                                                  StartsFile starts_file) {
  std::vector<std::set<std::string>> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n') continue;
    const std::string line = text.substr(start, i - start);
    start = i + 1;
    if (starts_file(line))
      out.emplace_back();
    else if (!line.empty() && !out.empty())
      out.back().insert(line);
  }
  out.resize(files);
  return out;
}

// Starting python3 with mutagen, and exiftool, costs more than reading a file: the outside views
// of many files are taken in one run of each tool.
std::vector<std::set<std::string>> mutagen_views(const std::vector<std::filesystem::path>& paths) {
  std::string command = "/usr/bin/python3 " + testing::quoted(script("dump.py", kDumpScript));
  for (const auto& p : paths) command.append(" ").append(testing::quoted(p));
  return views_per_file(testing::run(command), paths.size(),
                        [](const std::string& line) { return line.starts_with('#'); });
}

std::set<std::string> mutagen_view(const std::filesystem::path& path) {
  return mutagen_views({path}).front();
}

// exiftool's view of the tags of each file, one "Name : value" line per tag it shows first. A
// file of its own always gets a "======== name" line ahead of its tags: exiftool leaves that out
// when it is given one file only.
std::vector<std::set<std::string>> exiftool_views(const std::vector<std::filesystem::path>& paths) {
  std::string command = "exiftool -s -n -x System:all -x File:all -x Composite:all -x ExifTool:all";
  for (const auto& p : paths) command.append(" ").append(testing::quoted(p));
  std::string out = testing::run(command);
  if (paths.size() == 1) out.insert(0, "======== \n");
  auto views = views_per_file(out, paths.size(),
                              [](const std::string& line) { return line.starts_with("======== "); });
  for (auto& v : views) std::erase_if(v, [](const std::string& l) { return l.ends_with("files read"); });
  return views;
}

// The MD5 of each file's decoded audio as ffmpeg gives it, from one ffmpeg run.
std::vector<std::string> audio_md5s(const std::vector<std::filesystem::path>& paths) {
  std::string command = "ffmpeg -v error";
  std::vector<std::filesystem::path> sums;
  for (const auto& p : paths) command.append(" -i ").append(testing::quoted(p));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    sums.push_back(scratch("sum.md5"));
    command += fmt::format(" -map {}:a -f md5 {}", i, testing::quoted(sums.back()));
  }
  testing::run(command);
  std::vector<std::string> out;
  for (const auto& s : sums) out.emplace_back(metadata::internal::as_text(bytes_of(s)));
  return out;
}

// The lines of `before` and `after` that differ, except those whose key is one of `allowed`.
std::vector<std::string> differences(const std::set<std::string>& before, const std::set<std::string>& after,
                                     const std::vector<std::string>& allowed) {
  std::vector<std::string> out;
  auto add = [&](const std::set<std::string>& a, const std::set<std::string>& b, const char* sign) {
    for (const auto& line : a) {
      if (b.contains(line)) continue;
      // exiftool says "Name : value", the mutagen script "KEY=value" (its keys may hold colons).
      const auto colon = line.find(" : ");
      const std::string key(
          text::trim_white_space(line.substr(0, colon != std::string::npos ? colon : line.find('='))));
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) out.push_back(sign + line);
    }
  };
  add(before, after, "-");
  add(after, before, "+");
  return out;
}

// What the outside tools see in a corpus file as it was made.
struct CorpusSeenByTools {
  std::set<std::string> mutagen, exiftool;
  std::string md5;
};

// The outside views of every corpus file, taken once (one run of each tool over all of them).
const std::map<std::string, CorpusSeenByTools>& corpus_seen() {
  static const auto seen = [] {
    std::map<std::string, CorpusSeenByTools> out;
    if (corpus().empty()) return out;
    const std::vector<std::string> names = {"mutagen23.mp3", "mutagen24.mp3",     "kid3.mp3",
                                            "metaflac.flac", "vorbiscomment.ogg", "atomicparsley.m4a",
                                            "explicit.m4a",  "recorder.wav",      "macroman.aiff"};
    std::vector<std::filesystem::path> paths;
    for (const auto& n : names) paths.push_back(corpus() / n);
    const auto mutagen = mutagen_views(paths);
    const auto exiftool = exiftool_views(paths);
    const auto md5 = audio_md5s(paths);
    for (std::size_t i = 0; i < names.size(); ++i) out[names[i]] = {mutagen[i], exiftool[i], md5[i]};
    return out;
  }();
  return seen;
}

TEST(OtherWriters, FixingOneTitleKeepsEverythingElse) {
  ASSERT_FALSE(corpus().empty());
  struct Case {
    const char* name;
    std::vector<std::string> also;  // other lines the write may change
  } cases[] = {
      // ID3v2.3 has no place for a day beside the year in 2.4: it joins the year as one date.
      {"mutagen23.mp3", {"Date", "RecordingTime"}},
      {"mutagen24.mp3", {}},
      {"kid3.mp3", {}},
      {"metaflac.flac", {}},
      {"vorbiscomment.ogg", {}},
      {"atomicparsley.m4a", {}},
      {"explicit.m4a", {}},
      // A new iXML document holds the new title.
      {"recorder.wav", {"BwfxmlIxmlVersion", "BwfxmlUser"}},
      {"macroman.aiff", {}},
  };
  // Every copy is written and read back first; the outside tools then see them all in one run.
  std::vector<std::filesystem::path> retitled;
  for (const auto& [name, also] : cases) {
    SCOPED_TRACE(name);
    const auto src = corpus() / name;
    const auto before_bytes = bytes_of(src);
    auto found = read(src);
    ASSERT_TRUE(found) << found.error().display();

    // The same map again changes nothing at all.
    const auto same = scratch(std::string("same-") + name);
    ASSERT_TRUE(write(src, same, found->meta));
    EXPECT_EQ(bytes_of(same), before_bytes);

    TagMap wanted = found->meta;
    wanted[Field::Title] = "New title";
    const auto dst = scratch(std::string("retitled-") + name);
    auto written = write(src, dst, wanted);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(bytes_of(src), before_bytes);
    EXPECT_EQ(read(dst)->meta, clean(wanted));

    // Re-saving what the copy says leaves the copy as it is.
    const auto again = scratch(std::string("again-") + name);
    ASSERT_TRUE(write(dst, again, read(dst)->meta));
    EXPECT_EQ(bytes_of(again), bytes_of(dst));
    retitled.push_back(dst);
  }
  const auto mutagen_after = mutagen_views(retitled);
  const auto exiftool_after = exiftool_views(retitled);
  const auto md5_after = audio_md5s(retitled);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto allowed = cases[i].also;
    allowed.insert(allowed.end(), {"TIT2", "title", "\u00A9nam", "Title", "TITLE", "Name"});
    const auto& before = corpus_seen().at(cases[i].name);
    EXPECT_EQ(differences(before.mutagen, mutagen_after[i], allowed), std::vector<std::string>{});
    EXPECT_FALSE(before.exiftool.empty());
    EXPECT_EQ(differences(before.exiftool, exiftool_after[i], allowed), std::vector<std::string>{});
    EXPECT_FALSE(before.md5.empty());
    EXPECT_EQ(md5_after[i], before.md5);
  }
}

TEST(OtherWriters, ChangingOneFieldLeavesItsNeighbours) {
  ASSERT_FALSE(corpus().empty());
  struct Case {
    const char* name;
    Field field;
    const char* value;
    std::vector<std::string> changes;  // the lines the write may change
    std::vector<std::string> gone;     // lines that must be gone
  } cases[] = {
      // The English comment changes in its place; the German one stays. The ID3v1 tail's comment
      // follows (mutagen shows it as a comment of its own), and the year takes its day along.
      {"mutagen23.mp3",
       Field::Description,
       "New note",
       {"COMM::eng", "Comment", "COMM:ID3v1 Comment:eng", "Date", "RecordingTime"},
       {}},
      // Several composers in one frame stay as they are when the artist changes.
      {"mutagen24.mp3", Field::Artist, "Cleo", {"TPE1", "Artist"}, {}},
      // The numbered genre goes with the old text: one genre, not two.
      {"atomicparsley.m4a", Field::Genre, "Rock", {"\u00A9gen", "Genre"}, {"\u00A9gen=Jazz"}},
      // TEMPO is another name of the changed field and goes; LABEL, KEY and VERSION stay.
      {"metaflac.flac", Field::Bpm, "121", {"tempo", "bpm", "Tempo", "Bpm", "BPM"}, {"tempo=120"}},
      {"vorbiscomment.ogg", Field::Key, "C", {"key", "initialkey", "Key", "Initialkey"}, {"key=Am"}},
      // The recorder's notes in bext are not the comment that was read: they stay.
      {"recorder.wav",
       Field::Description,
       "New note",
       {"COMM::eng", "Comment", "BwfxmlIxmlVersion", "BwfxmlUser"},
       {}},
  };
  std::vector<std::filesystem::path> changed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = corpus() / c.name;
    TagMap wanted = read(src)->meta;
    wanted[c.field] = c.value;
    const auto dst = scratch(std::string("changed-") + c.name);
    auto written = write(src, dst, wanted);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(read(dst)->meta, clean(wanted));
    changed.push_back(dst);
  }
  const auto mutagen_after = mutagen_views(changed);
  const auto exiftool_after = exiftool_views(changed);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto& before = corpus_seen().at(c.name);
    EXPECT_EQ(differences(before.mutagen, mutagen_after[i], c.changes), std::vector<std::string>{});
    EXPECT_FALSE(before.exiftool.empty());
    EXPECT_EQ(differences(before.exiftool, exiftool_after[i], c.changes), std::vector<std::string>{});
    for (const auto& line : c.gone) EXPECT_FALSE(mutagen_after[i].contains(line)) << line;
  }
}

TEST(OtherWriters, TheId3v1TailFollowsTheTagAndGoesWithIt) {
  ASSERT_FALSE(corpus().empty());
  const auto src = corpus() / "mutagen23.mp3";
  const auto size = std::filesystem::file_size(src);
  TagMap wanted = read(src)->meta;
  wanted[Field::Title] = "New title";
  const auto dst = scratch("v1.mp3");
  ASSERT_TRUE(write(src, dst, wanted));
  const auto out = bytes_of(dst);
  const std::string_view tail = metadata::internal::as_text(std::span(out).last(128));
  EXPECT_EQ(tail.substr(0, 3), "TAG");
  EXPECT_EQ(tail.substr(3, 30), std::string("New title").append(21, '\0'));
  EXPECT_EQ(tail.substr(33, 3), "Ana");

  // Stripping every tag takes the tail along; the audio stays whole.
  const auto stripped = scratch("stripped.mp3");
  ASSERT_TRUE(write(src, stripped, {}));
  for (const auto& line : mutagen_view(stripped))
    for (const char* key : {"TIT2=", "TPE1=", "TALB=", "COMM:"}) EXPECT_FALSE(line.starts_with(key)) << line;
  EXPECT_TRUE(read(stripped)->meta.empty());
  const auto bare = bytes_of(stripped);
  EXPECT_NE(metadata::internal::as_text(std::span(bare).last(128)).substr(0, 3), "TAG");
  EXPECT_LT(std::filesystem::file_size(stripped), size);
  const auto sums = audio_md5s({stripped, src});
  EXPECT_FALSE(sums[1].empty());
  EXPECT_EQ(sums[0], sums[1]);
}

// Damages a copy of a corpus file.
constexpr std::string_view kDamageScript = R"PY(
# Damaged copies of corpus files: python3 damage.py MODE SOURCE DESTINATION
import struct, sys
mode, src, dst = sys.argv[1:4]
data = bytearray(open(src, 'rb').read())

def flac_blocks(d):
    pos, out = 4, []
    while True:
        head = d[pos]
        length = int.from_bytes(d[pos + 1:pos + 4], 'big')
        out.append((pos, head & 0x7F, length))
        pos += 4 + length
        if head & 0x80: return out

def boxes(d, start, end):
    pos, out = start, []
    while pos + 8 <= end:
        size = struct.unpack('>I', d[pos:pos + 4])[0]
        out.append((pos, d[pos + 4:pos + 8], size))
        pos += size
    return out

if mode == 'flac-count':  # the comment count one too high
    for pos, kind, length in flac_blocks(data):
        if kind == 4:
            vendor = struct.unpack('<I', data[pos + 4:pos + 8])[0]
            at = pos + 8 + vendor
            data[at:at + 4] = struct.pack('<I', struct.unpack('<I', data[at:at + 4])[0] + 1)
elif mode == 'flac-into-frames':  # the last block claims bytes of the first frame
    pos, kind, length = flac_blocks(data)[-1]
    data[pos + 1:pos + 4] = (length + 6).to_bytes(3, 'big')
elif mode == 'ogg-count':
    at = data.find(b'\x03vorbis') + 7
    vendor = struct.unpack('<I', data[at:at + 4])[0]
    at += 4 + vendor
    data[at:at + 4] = struct.pack('<I', struct.unpack('<I', data[at:at + 4])[0] + 1)
    # the page checksum is not checked by readers of the comments; leave it
elif mode == 'wav-list-past-end':
    data += b'LIST' + struct.pack('<I', 1000) + b'INFOINAM'
    data[4:8] = struct.pack('<I', len(data) - 8)
elif mode == 'm4a-size-zero':  # the last item of the list says "to the end of my parent"
    def find(start, end, path):
        for pos, kind, size in boxes(data, start, end):
            if kind == path[0]:
                body = pos + 8 + (4 if kind == b'meta' else 0)
                return (pos, size) if len(path) == 1 else find(body, pos + size, path[1:])
    pos, size = find(0, len(data), [b'moov', b'udta', b'meta', b'ilst'])
    last = boxes(data, pos + 8, pos + size)[-1][0]
    data[last:last + 4] = b'\0\0\0\0'
open(dst, 'wb').write(data)
)PY";

std::filesystem::path damaged(const std::string& mode, const std::string& name) {
  const auto path = scratch(mode + "-" + name);
  int status = -1;
  testing::run("/usr/bin/python3 " + testing::quoted(script("damage.py", kDamageScript)) + " " + mode + " " +
                   testing::quoted(corpus() / name) + " " + testing::quoted(path),
               &status);
  return status == 0 ? path : std::filesystem::path();
}

TEST(OtherWriters, DamagedFilesAreRefusedAndLeftAsTheyWere) {
  ASSERT_FALSE(corpus().empty());
  struct Case {
    const char* mode;
    const char* name;
    std::string sentence;
  } cases[] = {
      {"flac-count", "metaflac.flac", std::string(vorbis::kDamagedComments)},
      {"flac-into-frames", "metaflac.flac", std::string(vorbis::kDamagedFlac)},
      {"ogg-count", "vorbiscomment.ogg", std::string(vorbis::kDamagedComments)},
      {"wav-list-past-end", "recorder.wav", riff::internal::damaged_chunk("LIST")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto src = damaged(c.mode, c.name);
    ASSERT_FALSE(src.empty());
    const auto before = bytes_of(src);
    // What can be read is still shown, so the user sees the tags they would lose.
    auto found = read(src);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_FALSE(found->meta.empty());
    TagMap wanted = found->meta;
    wanted[Field::Title] = "New title";
    const auto dst = scratch(std::string("refused-") + c.name);
    auto r = write(src, dst, wanted);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.sentence);
    EXPECT_FALSE(std::filesystem::exists(dst));
    EXPECT_EQ(bytes_of(src), before);
  }
}

TEST(OtherWriters, AnItemRunningToTheEndOfTheListGetsItsLength) {
  ASSERT_FALSE(corpus().empty());
  const auto src = damaged("m4a-size-zero", "atomicparsley.m4a");
  ASSERT_FALSE(src.empty());
  TagMap wanted = read(src)->meta;
  wanted[Field::Title] = "New title";
  const auto dst = scratch("sized.m4a");
  ASSERT_TRUE(write(src, dst, wanted));
  EXPECT_EQ(read(dst)->meta, clean(wanted));
  // Every item of the undamaged file is there for others to read, the new title beside them.
  const auto views = mutagen_views({corpus() / "atomicparsley.m4a", dst});
  EXPECT_EQ(differences(views[0], views[1], {"\u00A9nam"}), std::vector<std::string>{});
  EXPECT_TRUE(views[1].contains("\u00A9nam=New title"));
}

TEST(ReadWrite, AReadOnlyDestinationIsNotReplaced) {
  const auto dir = scratch("locked");
  std::filesystem::create_directories(dir);
  const auto dst = dir / "copy.wav";
  write_bytes(dst, bytes("keep"));
  std::filesystem::permissions(dst, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  auto r = write(fixture("plain.wav"), dst, {{Field::Title, "T"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            error::path_text(dst) +
                " is read-only, so Zelv won't replace it with the tagged copy. Choose another "
                "name, or make the file writable first.");
  EXPECT_EQ(bytes_of(dst), bytes("keep"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// --- Damaged files ----------------------------------------------------------------------------

// Where each page of an Ogg file starts.
std::vector<std::size_t> damage_ogg_pages(const std::vector<std::byte>& file) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0; at + 27 <= file.size();) {
    out.push_back(at);
    const std::size_t segments = std::to_integer<std::size_t>(file[at + 26]);
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments && at + 27 + i < file.size(); ++i)
      body += std::to_integer<std::size_t>(file[at + 27 + i]);
    at += 27 + segments + body;
  }
  return out;
}

std::vector<std::byte> damage_prefix(const std::vector<std::byte>& file, std::size_t n) {
  return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)};
}

// A FLAC file whose comment block says it is 16 bytes longer than it is: reading the blocks then
// lands inside the padding that follows it.
std::vector<std::byte> damage_flac_comment_length(std::vector<std::byte> file) {
  for (std::size_t at = 4; at + 4 <= file.size();) {
    const auto head = std::to_integer<unsigned>(file[at]);
    std::size_t length = 0;
    for (int i = 1; i <= 3; ++i) length = length << 8 | std::to_integer<std::size_t>(file[at + i]);
    if ((head & 0x7F) == 4) {
      length += 16;
      for (int i = 3; i >= 1; --i, length >>= 8) file[at + i] = static_cast<std::byte>(length & 0xFF);
      return file;
    }
    if (head & 0x80) break;
    at += 4 + length;
  }
  return {};
}

void damage_put_chunk(std::vector<std::byte>& out, std::string_view id, const std::vector<std::byte>& body,
                      bool pad) {
  metadata::internal::put_text(out, id);
  metadata::internal::put_le32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (pad && body.size() % 2) out.push_back(std::byte{0});
}

// A WAV whose LIST-INFO is odd-sized and written without its pad byte (its last entry's pad left
// out too), followed by an ID3 chunk: the title and artist live in the LIST, the album in the ID3.
std::vector<std::byte> damage_wav_unpadded_list(const std::vector<std::byte>& data) {
  std::vector<std::byte> info = bytes("INFO");
  damage_put_chunk(info, "INAM", bytes("Rain"), true);
  damage_put_chunk(info, "IART", bytes("Ana"), false);
  id3::Tag tag;
  tag.apply({{Field::Album, "Blue"}});
  std::vector<std::byte> chunks = bytes("WAVE");
  damage_put_chunk(chunks, "fmt ",
                   bytes(std::string("\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0", 16)), true);
  damage_put_chunk(chunks, "data", data, true);
  damage_put_chunk(chunks, "LIST", info, false);
  damage_put_chunk(chunks, "id3 ", tag.to_bytes(), true);
  std::vector<std::byte> out = bytes("RIFF");
  metadata::internal::put_le32(out, static_cast<std::uint32_t>(chunks.size()));
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

// The chunk ids of a WAV walked strictly by the book: every odd body followed by its pad byte.
std::vector<std::string> damage_chunk_ids_by_the_book(const std::vector<std::byte>& file) {
  std::vector<std::string> out;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    out.emplace_back(metadata::internal::as_text(std::span(file).subspan(at, 4)));
    const std::size_t size = metadata::internal::le32(file, at + 4);
    at += 8 + size + size % 2;
  }
  return out;
}

TEST(DamagedFiles, EachSaysWhatIsWrongAndWhatReadsAlsoWrites) {
  const TagMap tags{{Field::Title, "Rain"}, {Field::Artist, "Ana"}};
  const auto ogg = scratch("tagged.ogg");
  ASSERT_TRUE(write(fixture("plain.long.ogg"), ogg, tags));
  const auto flac = scratch("tagged.flac");
  ASSERT_TRUE(write(fixture("plain.flac"), flac, tags));
  const auto ogg_bytes = bytes_of(ogg);
  const auto pages = damage_ogg_pages(ogg_bytes);
  ASSERT_GE(pages.size(), 4u);  // header pages, then more than one audio page
  const std::size_t last = pages.back();

  const std::string cut(vorbis::kCutShortOgg);
  const std::string headers_end = "This file doesn't look like valid audio: the Ogg headers end early";
  struct Case {
    const char* what;
    const char* name;
    std::vector<std::byte> file;
    std::optional<std::string> read_error;  // none: reads, giving `reads`
    TagMap reads;
    std::optional<std::string> write_error;  // none: writes, and the copy reads back as written
  } cases[] = {
      {"Ogg cut inside its first page header", "a.ogg", damage_prefix(ogg_bytes, 13), cut, {}, cut},
      {"Ogg cut inside its first page", "b.ogg", damage_prefix(ogg_bytes, pages[1] - 10), cut, {}, cut},
      {"Ogg cut between its header pages",
       "c.ogg",
       damage_prefix(ogg_bytes, pages[1]),
       headers_end,
       {},
       headers_end},
      {"Ogg cut inside its comment page", "d.ogg", damage_prefix(ogg_bytes, pages[1] + 100), cut, {}, cut},
      // The tags are whole and shown; a copy would end in a broken page.
      {"Ogg cut inside its last audio page", "e.ogg",
       damage_prefix(ogg_bytes, last + (ogg_bytes.size() - last) / 2), std::nullopt, tags, cut},
      // A last page header too short to hold anything is the end of the stream.
      {"Ogg ending in a few bytes of a page header", "f.ogg", damage_prefix(ogg_bytes, last + 10),
       std::nullopt, tags, std::nullopt},
      {"FLAC whose comment block's length runs into the padding", "g.flac",
       damage_flac_comment_length(bytes_of(flac)), std::nullopt, tags,
       vorbis::internal::wrong_block_length(4)},
      {"WAV whose odd LIST chunk has no pad byte", "h.wav",
       damage_wav_unpadded_list(std::vector<std::byte>(4000, std::byte{0x11})), std::nullopt,
       TagMap{{Field::Title, "Rain"}, {Field::Artist, "Ana"}, {Field::Album, "Blue"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.file.empty());
    const auto src = scratch(c.name);
    write_bytes(src, c.file);
    auto found = read(src);
    if (c.read_error) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().display(), *c.read_error);
    } else {
      ASSERT_TRUE(found) << found.error().display();
      EXPECT_EQ(found->meta, c.reads);
    }
    TagMap wanted = found ? found->meta : TagMap{};
    wanted[Field::Title] = "Snow";
    const auto dst = scratch(std::string("copy-") + c.name);
    auto written = write(src, dst, wanted);
    EXPECT_EQ(bytes_of(src), c.file);
    if (c.write_error) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().display(), *c.write_error);
      EXPECT_FALSE(std::filesystem::exists(dst));
      continue;
    }
    ASSERT_TRUE(written) << written.error().display();
    auto back = read(dst);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->meta, clean(wanted));
    const auto sums = audio_md5s({src, dst});
    EXPECT_FALSE(sums[0].empty());
    EXPECT_EQ(sums[0], sums[1]);
  }

  // The WAV's copy is laid out by the book, its audio chunk byte for byte the source's.
  const auto wav = damage_wav_unpadded_list(std::vector<std::byte>(4000, std::byte{0x11}));
  const auto src = scratch("pads.wav");
  write_bytes(src, wav);
  const auto dst = scratch("pads-copy.wav");
  ASSERT_TRUE(write(src, dst, {{Field::Title, "Snow"}}));
  const auto out = bytes_of(dst);
  EXPECT_EQ(damage_chunk_ids_by_the_book(out),
            (std::vector<std::string>{"fmt ", "data", "LIST", "id3 ", "iXML"}));
  const std::size_t data_at = 12 + 8 + 16 + 8;
  EXPECT_EQ(std::vector<std::byte>(out.begin() + data_at, out.begin() + data_at + 4000),
            std::vector<std::byte>(wav.begin() + data_at, wav.begin() + data_at + 4000));
}

// A copy that meets a full drive (here a cap on the size of the files this process writes) is
// the file the user is told about, and no part of it is left behind.
TEST(ReadWrite, AFullDriveNamesTheCopyAndLeavesNothingBehind) {
  const char* names[] = {"plain.wav", "plain.aiff", "plain.mp3", "plain.flac", "plain.ogg", "plain.m4a"};
  std::vector<std::filesystem::path> sources;
  for (const char* name : names) {
    sources.push_back(fixture(name));  // made before the cap
    ASSERT_FALSE(sources.back().empty()) << name;
  }
  const auto dir = scratch("full");
  std::filesystem::create_directories(dir);
  std::vector<Result<void>> results;
  {
    file_size_limit::FileSizeLimit full(4096);
    for (std::size_t i = 0; i < sources.size(); ++i)
      results.push_back(write(sources[i], dir / (std::string("copy-") + names[i]), {{Field::Title, "T"}}));
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const auto copy = dir / (std::string("copy-") + names[i]);
    ASSERT_FALSE(results[i]);
    EXPECT_EQ(results[i].error().display(),
              "Couldn't access " + copy.string() + ": " + error::plain_io(error::IoError::from_errno(EFBIG)));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

}  // namespace
}  // namespace quor_core::metadata
