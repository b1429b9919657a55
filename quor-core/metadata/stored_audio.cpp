// The hash of the bytes that carry a file's audio, format by format. A tag writer copies these
// bytes unchanged, so a tagged copy whose hash equals its source's holds the very same audio;
// the bytes are hashed as they are stored, without decoding them.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "quor-core/base/byte_source.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/metadata/formats/id3.hpp"
#include "quor-core/metadata/formats/mp4.hpp"
#include "quor-core/metadata/formats/riff.hpp"
#include "quor-core/metadata/formats/vorbis.hpp"
#include "quor-core/metadata/io.hpp"

namespace quor_core::metadata {

namespace {

using Bytes = std::span<const std::byte>;
using metadata::internal::as_text;
using metadata::internal::be32;
using metadata::internal::be64;

constexpr std::size_t kPiece = std::size_t{1} << 20;

// A hasher fed through a buffer: the many small parts of a feed (the fields and bodies of Ogg
// pages) reach the hash in long runs, which it takes several chunks at a time. The digest is the
// one of the bytes fed, however they were split.
class Gathered {
 public:
  void update(Bytes bytes) {
    if (pending_.size() + bytes.size() > kGather) drain();
    if (bytes.size() >= kGather) {
      hasher_.update(bytes);
      return;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  }
  void update(std::string_view text) { update(std::as_bytes(std::span(text))); }
  hash::Digest finish() {
    drain();
    return hasher_.finish();
  }

 private:
  static constexpr std::size_t kGather = std::size_t{64} << 10;
  void drain() {
    hasher_.update(pending_);
    pending_.clear();
  }
  hash::Blake3 hasher_;
  std::vector<std::byte> pending_;
};

// The scratch a comparison reads the noted file's bytes into: one per thread, kept between uses.
std::span<std::byte> compare_scratch() {
  thread_local auto scratch = std::make_unique_for_overwrite<std::byte[]>(kPiece);
  return {scratch.get(), kPiece};
}

using Kind = StoredAudio::Part::Kind;

std::array<std::byte, 8> le8(std::uint64_t value) {
  std::array<std::byte, 8> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
  return raw;
}

// Notes taken of a feed: the parts read from the layout kept, the stretches of the file noted by
// place, and an Ogg page's checksum by the page's header and place, to be checked only when the
// page compared with it differs there. Past the limits the notes stop, and the feed is to be
// hashed instead.
class Noter {
 public:
  explicit Noter(StoredAudio& notes) : notes_(notes) {}
  void kept(Bytes bytes) {
    if (full()) return;
    auto& parts = notes_.parts;
    if (parts.empty() || parts.back().kind != Kind::Kept)
      parts.push_back({Kind::Kept, notes_.kept.size(), 0});
    parts.back().length += bytes.size();
    notes_.kept.insert(notes_.kept.end(), bytes.begin(), bytes.end());
  }
  void in_file(std::uint64_t offset, std::uint64_t length) {
    if (full() || length == 0) return;
    auto& parts = notes_.parts;
    if (!parts.empty() && parts.back().kind == Kind::InFile &&
        parts.back().at + parts.back().length == offset)
      parts.back().length += length;
    else
      parts.push_back({Kind::InFile, offset, length});
  }
  void checksum(std::uint64_t offset, const vorbis::Page& page) {
    if (full()) return;
    notes_.parts.push_back({Kind::Checksum, offset, 8, notes_.kept.size()});
    const auto header = page.header();
    notes_.kept.insert(notes_.kept.end(), header.begin(), header.end());
    const auto length = le8(page.length());
    notes_.kept.insert(notes_.kept.end(), length.begin(), length.end());
  }
  [[nodiscard]] bool overflowed() const { return overflowed_; }

 private:
  bool full() {
    overflowed_ = overflowed_ || notes_.kept.size() + notes_.parts.size() * sizeof(StoredAudio::Part) >
                                     internal::max_noted_bytes;
    return overflowed_;
  }
  StoredAudio& notes_;
  bool overflowed_ = false;
};

// A feed compared, as it comes, with the noted one: the kept parts directly, the noted stretches
// read again from the noted file. Two Ogg pages whose headers are the same byte for byte (stored
// checksum and number included) hold the same checksum when the rest of them is the same, which
// the comparison goes on to check; only pages whose headers differ have their checksums computed.
class Matcher {
 public:
  explicit Matcher(StoredAudio& notes) : notes_(notes) {}
  Result<void> take(Bytes bytes) {
    while (!bytes.empty() && !differs_) {
      if (part_ == notes_.parts.size()) {
        differs_ = true;
        break;
      }
      const auto& p = notes_.parts[part_];
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), p.length - at_));
      if (p.kind == Kind::InFile) n = std::min(n, kPiece);
      Bytes theirs;
      if (p.kind == Kind::InFile) {
        QUOR_TRY_VOID(notes_.source->seek(p.at + at_));
        const auto into = compare_scratch().first(n);
        QUOR_TRY(const auto got, notes_.source->read(into));
        theirs = into.first(got);
      } else if (p.kind == Kind::Checksum) {
        if (at_ == 0) {
          QUOR_TRY(holds_, noted_checksum_holds(p));
        }
        theirs = Bytes(holds_).subspan(static_cast<std::size_t>(at_), n);
      } else {
        theirs = Bytes(notes_.kept).subspan(static_cast<std::size_t>(p.at + at_), n);
      }
      differs_ = theirs.size() != n || std::memcmp(theirs.data(), bytes.data(), n) != 0;
      bytes = bytes.subspan(n);
      at_ += n;
      if (at_ == p.length) {
        ++part_;
        at_ = 0;
      }
    }
    return {};
  }
  // Whether the checksum of `page` holds, compared with the noted page's.
  Result<void> checksum(const vorbis::Page& page) {
    if (!differs_ && part_ < notes_.parts.size() && at_ == 0 && notes_.parts[part_].kind == Kind::Checksum) {
      const auto header = page.header();
      const auto noted = Bytes(notes_.kept).subspan(static_cast<std::size_t>(notes_.parts[part_].header), 27);
      if (std::memcmp(noted.data(), header.data(), header.size()) == 0) {
        ++part_;
        return {};
      }
    }
    return take(le8(page.checksum == page.computed_checksum() ? 1 : 0));
  }
  [[nodiscard]] bool same() const { return !differs_ && part_ == notes_.parts.size(); }

 private:
  // Whether the checksum of the noted page holds, computed from the page as the noted file has it.
  Result<std::array<std::byte, 8>> noted_checksum_holds(const StoredAudio::Part& p) {
    const auto length =
        bytes::le64(Bytes(notes_.kept).subspan(static_cast<std::size_t>(p.header) + 27, 8), 0);
    auto page = compare_scratch();
    if (length > page.size()) return le8(0);
    page = page.first(static_cast<std::size_t>(length));
    QUOR_TRY_VOID(notes_.source->seek(p.at));
    QUOR_TRY_VOID(notes_.source->read_exact(page));
    const auto stored = bytes::le32(page, 22);
    std::fill_n(page.begin() + 22, 4, std::byte{0});
    return le8(hash::ogg_crc(page) == stored ? 1 : 0);
  }

  StoredAudio& notes_;
  std::size_t part_ = 0;
  std::uint64_t at_ = 0;
  bool differs_ = false;
  std::array<std::byte, 8> holds_{};
};

// What the feed is for: its hash; its hash with each stretch taken as its place (and the places
// kept); notes of it; or its comparison with notes of another.
enum class Use : std::uint8_t { Hash, Places, Note, Compare };

// What the hash is fed: every part goes in behind its name and length, so that no two different
// layouts of parts can feed the same bytes. Beside it the whole file can be hashed in the same
// reading: what the layout is read from and the stretches asked for, in the order of the file,
// are read once for both.
class Feed {
 public:
  Feed(Reader& file, bool whole, Use use = Use::Hash, Noter* noter = nullptr, Matcher* matcher = nullptr)
      : file_(file), whole_(whole), use_(use), noter_(noter), matcher_(matcher) {
    if (whole_) file_.tap(&file_hash_);
  }
  ~Feed() {
    if (whole_) file_.tap(nullptr);
  }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  Result<void> bytes(std::string_view name, Bytes body) {
    QUOR_TRY_VOID(mark(name, body.size()));
    return audio(body);
  }
  // Bytes already read from `offset` in the file: notes keep their place instead of the bytes.
  Result<void> bytes_at(std::string_view name, std::uint64_t offset, Bytes body) {
    QUOR_TRY_VOID(mark(name, body.size()));
    if (use_ == Use::Note) {
      noter_->in_file(offset, body.size());
      return {};
    }
    return audio(body);
  }
  Result<void> number(std::string_view name, std::uint64_t value) { return bytes(name, le8(value)); }
  // Whether the checksum of the Ogg page read from `offset` holds (its `checksum` as read).
  Result<void> checksum_holds(std::uint64_t offset, const vorbis::Page& page) {
    constexpr std::string_view kName = "checksum holds";
    switch (use_) {
      case Use::Note:
        QUOR_TRY_VOID(mark(kName, 8));
        noter_->checksum(offset, page);
        return {};
      case Use::Compare: QUOR_TRY_VOID(mark(kName, 8)); return matcher_->checksum(page);
      case Use::Hash:
      case Use::Places: break;
    }
    return number(kName, page.checksum == page.computed_checksum() ? 1 : 0);
  }
  // `length` bytes of the file from `offset` on; a file that ends first is an error.
  Result<void> stretch(std::string_view name, std::uint64_t offset, std::uint64_t length) {
    QUOR_TRY_VOID(mark(name, length));
    if (use_ == Use::Places) {
      audio_.update(le8(offset));
      stretches_.emplace_back(offset, length);
      return {};
    }
    if (use_ == Use::Note) noter_->in_file(offset, length);
    const bool audio = use_ != Use::Note;
    // Ahead of what the whole file's hash has had, the bytes between are read for it first.
    if (whole_ && offset >= file_.tapped()) {
      QUOR_TRY_VOID(pass(file_.tapped(), offset - file_.tapped(), false));
      return pass(offset, length, audio);
    }
    // Notes of a stretch need its length alone, which it is checked to have.
    if (!audio) return pass_end(offset, length);
    return pass(offset, length, true);
  }
  // The stretches a feed of places was given, in the order given.
  [[nodiscard]] std::vector<std::pair<std::uint64_t, std::uint64_t>> take_stretches() {
    return std::move(stretches_);
  }
  // The stored audio's hash, and the whole file's when asked for.
  Result<StoredHashes> finish() {
    StoredHashes out{hash::hex_prefix(audio_.finish(), 32), {}};
    if (!whole_) return out;
    // The rest of the file from the first byte the whole file's hash hasn't had; a file that grows
    // while it is read is read to its new end.
    QUOR_TRY_VOID(file_.seek(file_.tapped()));
    while (true) {
      QUOR_TRY(const auto got, file_.read(piece()));
      if (got == 0) break;
    }
    out.file = hash::hex_prefix(file_hash_.finish(), 32);
    return out;
  }

 private:
  std::span<std::byte> piece() {
    if (!piece_) piece_ = std::make_unique_for_overwrite<std::byte[]>(kPiece);
    return {piece_.get(), kPiece};
  }
  // The parts of the feed past the names and lengths.
  Result<void> audio(Bytes bytes) {
    switch (use_) {
      case Use::Hash:
      case Use::Places: audio_.update(bytes); return {};
      case Use::Note: noter_->kept(bytes); return {};
      case Use::Compare: return matcher_->take(bytes);
    }
    return {};
  }
  // Reads `length` bytes from `offset` into the whole file's hash (in order only) and, as `audio`
  // says, the audio's.
  Result<void> pass(std::uint64_t offset, std::uint64_t length, bool audio) {
    QUOR_TRY_VOID(file_.seek(offset));
    while (length > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kPiece));
      const auto into = piece().first(want);
      QUOR_TRY(const auto got, file_.read(into));
      if (got < want) return std::unexpected(bytes::unexpected_end(file_.path()));
      if (audio) QUOR_TRY_VOID(this->audio(into));
      length -= got;
    }
    return {};
  }
  // A file that ends before `offset` + `length` is an error, as when the stretch is read.
  Result<void> pass_end(std::uint64_t offset, std::uint64_t length) {
    QUOR_TRY(const std::uint64_t size, file_.size());
    if (offset > size || size - offset < length) return std::unexpected(bytes::unexpected_end(file_.path()));
    return {};
  }
  Result<void> mark(std::string_view name, std::uint64_t length) {
    QUOR_TRY_VOID(audio(std::as_bytes(std::span(name))));
    return audio(le8(length));
  }

  Reader& file_;
  bool whole_;
  Use use_;
  Noter* noter_;
  Matcher* matcher_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches_;
  Gathered audio_;
  hash::Blake3 file_hash_;
  std::unique_ptr<std::byte[]> piece_;
};

bool is_id(const std::array<char, 4>& id, std::string_view want) {
  return std::string_view(id.data(), 4) == want;
}

// WAV, RF64, BW64, AIFF and AIFF-C: the form type, and the format and sample chunks.
Result<void> feed_chunks(Reader& file, Feed& feed, bool big, std::string_view format,
                         std::string_view samples) {
  QUOR_TRY(const auto index, riff::internal::chunks(file, big));
  QUOR_TRY_VOID(feed.bytes("form", std::as_bytes(std::span(index.form_type))));
  for (const auto& c : index.chunks)
    if (is_id(c.id, format) || is_id(c.id, samples))
      QUOR_TRY_VOID(feed.stretch(std::string_view(c.id.data(), 4), c.offset, c.size));
  return {};
}

// FLAC: the stream information and every byte after the last metadata block.
Result<void> feed_flac(Reader& file, Feed& feed) {
  QUOR_TRY(const auto head, vorbis::internal::read_flac_blocks(file, file.path()));
  for (const auto& b : head.blocks)
    if (b.type == 0) QUOR_TRY_VOID(feed.bytes("STREAMINFO", b.body));
  const std::uint64_t at = file.position();
  QUOR_TRY(const std::uint64_t size, file.size());
  return feed.stretch("frames", at, size - std::min(at, size));
}

// MP3: the file between its leading ID3v2 tag and an ID3v1 tail.
Result<void> feed_mp3(Reader& file, Feed& feed) {
  QUOR_TRY(const std::uint64_t size, file.size());
  std::uint64_t start = 0;
  if (size >= 10) {
    QUOR_TRY(const auto head, file.read_at(0, 10));
    if (as_text(std::span(head).first(3)) == "ID3" && head[3] != std::byte{0xFF})
      start = id3::internal::tag_length(head);
  }
  if (start > size) return std::unexpected(QuorError::message(std::string(id3::kDamagedTag)));
  std::uint64_t end = size;
  if (size >= start + 128) {
    QUOR_TRY(const auto last, file.read_at(size - 128, 3));
    if (as_text(last) == "TAG") end = size - 128;
  }
  return feed.stretch("frames", start, end - start);
}

// Ogg Vorbis: the identification and setup headers, and every later page with its sequence
// number counted from the end of the headers (a longer comment header takes more pages and
// shifts them all) and whether its checksum holds (a player skips a page whose checksum fails).
Result<void> feed_ogg(Reader& file, Feed& feed) {
  QUOR_TRY(const auto headers, vorbis::internal::read_headers(file, file.path()));
  QUOR_TRY_VOID(feed.bytes("identification", headers.packets[0]));
  QUOR_TRY_VOID(feed.bytes("setup", headers.packets[2]));
  vorbis::Page page;
  while (true) {
    const std::uint64_t at = file.position();
    QUOR_TRY(const bool read, vorbis::internal::read_page_into(file, page));
    if (!read) return {};
    QUOR_TRY_VOID(feed.checksum_holds(at, page));
    QUOR_TRY_VOID(feed.number("place", static_cast<std::uint32_t>(page.sequence - headers.pages)));
    QUOR_TRY_VOID(feed.number("type", page.header_type));
    QUOR_TRY_VOID(feed.number("granule", page.granule));
    QUOR_TRY_VOID(feed.number("serial", page.serial));
    QUOR_TRY_VOID(feed.bytes("segments", std::as_bytes(std::span(page.segments))));
    QUOR_TRY_VOID(feed.bytes_at("page", at + 27 + page.segments.size(), page.body));
  }
}

// A chunk offset as the top-level box it points into and its place there, which stay the same
// when a box before it grows or shrinks.
Result<void> feed_offset(Feed& feed, const std::vector<mp4::TopBox>& boxes, std::uint64_t offset) {
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (offset >= boxes[i].offset && offset - boxes[i].offset < boxes[i].size) {
      QUOR_TRY_VOID(feed.number("box", i));
      return feed.number("at", offset - boxes[i].offset);
    }
  }
  return feed.number("outside", offset);
}

// The boxes inside `body`, each by its body, with the tracks' boxes opened and their chunk offset
// tables fed as places; at the top of the index its tags and padding are left out.
Result<void> feed_boxes(Feed& feed, const std::vector<mp4::TopBox>& boxes, Bytes body, bool tags_left_out) {
  for (const auto& c : mp4::internal::children(body)) {
    const auto kind = std::string_view(c.kind.data(), 4);
    if (tags_left_out && (kind == "udta" || kind == "meta" || kind == "free" || kind == "skip")) continue;
    const Bytes inner = body.subspan(c.start + c.header, c.end - c.start - c.header);
    if (kind == "trak" || kind == "mdia" || kind == "minf" || kind == "stbl" || kind == "edts") {
      QUOR_TRY_VOID(feed.number(kind, inner.size()));
      QUOR_TRY_VOID(feed_boxes(feed, boxes, inner, false));
    } else if ((kind == "stco" || kind == "co64") && inner.size() >= 8) {
      const std::size_t width = kind == "stco" ? 4 : 8;
      const std::uint32_t count = be32(inner, 4);
      QUOR_TRY_VOID(feed.bytes(kind, inner.first(8)));
      for (std::size_t i = 0; i < count && 8 + (i + 1) * width <= inner.size(); ++i)
        QUOR_TRY_VOID(
            feed_offset(feed, boxes, width == 4 ? be32(inner, 8 + i * width) : be64(inner, 8 + i * width)));
    } else {
      QUOR_TRY_VOID(feed.bytes(kind, inner));
    }
  }
  return {};
}

// MP4: the media data boxes whole, and the index apart from its tags.
Result<void> feed_mp4(Reader& file, Feed& feed) {
  QUOR_TRY(const auto boxes, mp4::internal::top_boxes(file));
  for (const auto& b : boxes) {
    if (is_id(b.kind, "mdat")) {
      QUOR_TRY_VOID(feed.stretch("mdat", b.offset, b.size));
    } else if (is_id(b.kind, "moov")) {
      QUOR_TRY(const auto box, mp4::internal::read_box(file, b.offset, b.size));
      const std::size_t header = be32(box, 0) == 1 ? 16 : 8;
      QUOR_TRY_VOID(feed_boxes(feed, boxes, Bytes(box).subspan(std::min(header, box.size())), true));
    }
  }
  return {};
}

Result<void> feed_format(Reader& file, Feed& feed, TagFormat format) {
  QUOR_TRY_VOID(feed.number("format", static_cast<std::uint64_t>(format)));
  switch (format) {
    case TagFormat::Wav: QUOR_TRY_VOID(feed_chunks(file, feed, false, "fmt ", "data")); break;
    case TagFormat::Aiff: QUOR_TRY_VOID(feed_chunks(file, feed, true, "COMM", "SSND")); break;
    case TagFormat::Flac: QUOR_TRY_VOID(feed_flac(file, feed)); break;
    case TagFormat::Mp3: QUOR_TRY_VOID(feed_mp3(file, feed)); break;
    case TagFormat::OggVorbis: QUOR_TRY_VOID(feed_ogg(file, feed)); break;
    case TagFormat::Mp4: QUOR_TRY_VOID(feed_mp4(file, feed)); break;
  }
  return {};
}

Result<StoredHashes> stored_hashes(const std::filesystem::path& path, bool whole) {
  QUOR_TRY(const auto format, checked_format(path));
  QUOR_TRY(auto file, Reader::open(path));
  Feed feed(file, whole);
  QUOR_TRY_VOID(feed_format(file, feed, format));
  return feed.finish();
}

}  // namespace

Result<std::string> stored_audio_hash(const std::filesystem::path& path) {
  QUOR_TRY(auto hashes, stored_hashes(path, false));
  return std::move(hashes.audio);
}

Result<StoredHashes> stored_audio_and_file_hash(const std::filesystem::path& path) {
  return stored_hashes(path, true);
}

Result<StoredAudio> note_stored_audio(const std::filesystem::path& path, bool file_hash) {
  QUOR_TRY(const auto format, checked_format(path));
  QUOR_TRY(auto file, Reader::open(path));
  StoredAudio notes;
  Noter noter(notes);
  {
    // The feed lets go of the reader when it ends, before the notes take it.
    Feed feed(file, file_hash, Use::Note, &noter);
    QUOR_TRY_VOID(feed_format(file, feed, format));
    QUOR_TRY(auto hashes, feed.finish());
    notes.file = std::move(hashes.file);
  }
  if (noter.overflowed()) {
    notes.parts = {};
    notes.kept = {};
    QUOR_TRY(notes.hash, stored_audio_hash(path));
  }
  notes.source.emplace(std::move(file));
  return notes;
}

Result<StoredMatch> match_stored_audio(const std::filesystem::path& path, StoredAudio& notes) {
  if (notes.hash || !notes.source) {
    QUOR_TRY(auto hashes, stored_audio_and_file_hash(path));
    return StoredMatch{notes.hash == hashes.audio, std::move(hashes.file)};
  }
  QUOR_TRY(const auto format, checked_format(path));
  QUOR_TRY(auto file, Reader::open(path));
  Matcher matcher(notes);
  Feed feed(file, true, Use::Compare, nullptr, &matcher);
  QUOR_TRY_VOID(feed_format(file, feed, format));
  QUOR_TRY(auto hashes, feed.finish());
  return StoredMatch{matcher.same(), std::move(hashes.file)};
}

Result<AudioLayout> stored_audio_layout(const std::filesystem::path& path) {
  QUOR_TRY(const auto format, checked_format(path));
  QUOR_TRY(auto file, Reader::open(path));
  Feed feed(file, false, Use::Places);
  QUOR_TRY_VOID(feed_format(file, feed, format));
  auto stretches = feed.take_stretches();
  QUOR_TRY(auto hashes, feed.finish());
  return AudioLayout{std::move(hashes.audio), std::move(stretches)};
}

}  // namespace quor_core::metadata
