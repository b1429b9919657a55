/*
 * Turns a build plan into the bytes of an AAF file. write_plan makes a clip of each item, reading
 * the start of its WAV file, and fills a Session; bytes() parses the base image into nodes,
 * appends the session's object tree with store(), and has cfb::write lay out the container. The
 * output path is touched only in the last step, after everything that can fail in memory has
 * succeeded. No state is kept between calls, and errors return early as Result values.
 */
#include "quor-core/session/aaf/writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <limits>

#include "quor-core/base/bytes.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/version.hpp"

namespace quor_core::aaf {
namespace {

// Also bounds the search for "fmt ": its 8-byte header must start at byte 4088 or before.
constexpr std::size_t kSummaryRead = 4096;
// The leading space is part of the mark, so removing it from "Song (Zelv Audio)" leaves "Song"
// without a trailing blank.
constexpr std::string_view kBuiltBy = " (Zelv Audio)";

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Needs four readable bytes at the pointer; callers check that. Each byte is widened before its
// shift, since a byte of 0x80 or more moved up 24 places would not fit a signed int.
std::uint32_t get_u32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

error::QuorError not_linkable(const std::filesystem::path& path) {
  return error::QuorError::message(fmt::format("{} isn't a WAV file Zelv can link.", path.string()));
}

error::QuorError damaged_image() { return error::QuorError::internal("The AAF base file is damaged."); }

// The index stream head shared by vectors and sets: count, next free key, last free key (none).
void index_head(Bytes& out, std::uint32_t count) {
  put_u32(out, count);
  // Keys are handed out as 0 to count - 1, so the next free key equals the count: three elements
  // use 0, 1 and 2, and 3 is next.
  put_u32(out, count);
  put_u32(out, 0xFFFFFFFF);
}

std::string element_name(const std::string& path, const std::string& name, std::size_t j) {
  // The doubled braces print as single ones and the number is in hex, so element 10 of
  // "Slots-4403" ends in "{a}".
  return fmt::format("{}/{}{{{:x}}}", path, name, j);
}

std::uint64_t samples_at(double seconds, std::uint32_t rate) {
  const double samples = numbers::round_half_away(seconds * static_cast<double>(rate));
  if (!(samples > 0)) return 0;  // negative, zero or not a number
  // The constant is 2^64. The largest 64-bit integer has no exact double, and converting a double
  // of 2^64 or more is undefined, so such values are capped before the cast.
  if (samples >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(samples);
}

}  // namespace

Result<Bytes> wav_summary(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error::QuorError::io(path, error::IoError::from_errno(errno)));
  // The buffer keeps its full, zero-filled size even after a short read; n below marks how much of
  // it is file content.
  Bytes head(kSummaryRead);
  ssize_t got;
  do {
    // A read interrupted by a signal is repeated; any other result, including a short one, is
    // taken as it is.
    got = ::read(fd, head.data(), head.size());
  } while (got < 0 && errno == EINTR);
  // Saved at once, because close() may overwrite errno.
  const int read_errno = errno;
  ::close(fd);
  if (got < 0) return std::unexpected(error::QuorError::io(path, error::IoError::from_errno(read_errno)));
  const auto n = static_cast<std::size_t>(got);
  const auto is = [&](std::size_t at, std::string_view tag) {
    return std::equal(tag.begin(), tag.end(), head.begin() + static_cast<std::ptrdiff_t>(at));
  };
  // 20 bytes are the 12-byte file header plus one chunk header, the least that could hold a "fmt "
  // chunk header.
  if (n < 20 || !(is(0, "RIFF") || is(0, "RF64")) || !is(8, "WAVE"))
    return std::unexpected(not_linkable(path));
  std::uint64_t pos = 12;
  while (pos + 8 <= n) {
    const std::uint32_t size = get_u32(head.data() + pos + 4);
    if (is(pos, "fmt ")) {
      Bytes summary(head.begin(), head.begin() + 12);
      // Cuts the chunk at the bytes read: a 40-byte body that starts at 4078 keeps 18 bytes, for a
      // summary of 12 + 8 + 18 = 38.
      const std::uint64_t end = std::min<std::uint64_t>(pos + 8 + size, n);
      summary.insert(summary.end(), head.begin() + static_cast<std::ptrdiff_t>(pos),
                     head.begin() + static_cast<std::ptrdiff_t>(end));
      return summary;
    }
    // Chunks are padded to an even length and the pad byte isn't in the size: a 3-byte chunk at 12
    // puts the next one at 24. With a 64-bit pos, a size of 0xFFFFFFFF runs past n and ends the
    // loop instead of wrapping.
    pos += 8 + static_cast<std::uint64_t>(size) + (size & 1);
  }
  return std::unexpected(not_linkable(path));
}

std::string file_url(const std::filesystem::path& path) {
  std::string text = text::lossy_utf8(path.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string url = "file://";
  if (text.empty() || text.front() != '/') url += '/';
  for (const char ch : text) {
    // Made unsigned so that a byte such as 0xC3 prints as "%C3" and not as a negative number.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
    if (plain) {
      url += ch;
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

std::string session_name(std::string_view folder_name) {
  while (folder_name.ends_with(kBuiltBy)) folder_name.remove_suffix(kBuiltBy.size());
  return std::string(folder_name);
}

Result<Clip> clip_for_item(const build::PlanItem& item, const std::filesystem::path& link_root,
                           const std::filesystem::path& read_root, std::uint32_t rate) {
  QUOR_TRY(Bytes summary, wav_summary(read_root / item.file));
  Clip clip;
  clip.name = item.name;
  clip.url = file_url(link_root / item.file);
  clip.summary = std::move(summary);
  clip.frames = item.frames;
  // Only the position is converted with the session rate; frames and channels are taken from the
  // plan, not from the WAV header.
  clip.position = samples_at(item.position_secs, rate);
  clip.channels = item.channels;
  return clip;
}

// Writes depth first, a storage before anything inside it. The "properties" stream is a 4-byte
// head, one 6-byte entry per property and then the values: two values of 16 and 2 bytes make 4 +
// 12 + 18 = 34 bytes.
void store(const Obj& object, const std::string& path, std::vector<Node>& out) {
  out.push_back(Node::storage(path, object.clsid));
  Bytes props{0x4C, 0x20};
  put_u16(props, static_cast<std::uint16_t>(object.props.size()));
  for (const Prop& p : object.props) {
    put_u16(props, p.pid);
    put_u16(props, p.form);
    // The size field has 16 bits, so a value may hold at most 65,535 bytes.
    put_u16(props, static_cast<std::uint16_t>(p.value.size()));
  }
  // Must follow the order of the entries, which give sizes but no offsets.
  for (const Prop& p : object.props) props.insert(props.end(), p.value.begin(), p.value.end());
  out.push_back(Node::stream(path + "/properties", std::move(props)));
  for (const Child& child : object.children) {
    if (child.kind == Child::Kind::Single) {
      // A Single child must hold an object, as front() on an empty list is undefined; it gets no
      // index and no braces.
      store(child.objects.front(), path + "/" + child.name, out);
      continue;
    }
    const auto m = static_cast<std::uint32_t>(child.objects.size());
    Bytes index;
    index_head(index, m);
    if (child.kind == Child::Kind::Vector) {
      for (std::uint32_t j = 0; j < m; ++j) put_u32(index, j);
    } else {
      put_u16(index, child.key_pid);
      index.push_back(32);
      for (std::uint32_t j = 0; j < m; ++j) {
        put_u32(index, j);
        put_u32(index, 1);
        // Reads the key with the object's index, so keys must have an entry for every object.
        index.insert(index.end(), child.keys[j].begin(), child.keys[j].end());
      }
    }
    out.push_back(Node::stream(path + "/" + child.name + " index", std::move(index)));
    for (std::uint32_t j = 0; j < m; ++j) store(child.objects[j], element_name(path, child.name, j), out);
  }
}

// After 8 marker bytes come entries: a kind byte, a 2-byte name length, the name, then 16 class id
// bytes for kind 1, or a 4-byte length and the data for any other kind. The data is copied, so the
// nodes don't depend on the image.
Result<std::vector<Node>> read_image(std::span<const std::uint8_t> image) {
  std::vector<Node> nodes;
  if (image.size() < 8) return std::unexpected(damaged_image());
  std::size_t pos = 8;  // past the marker, which is not compared
  // Can't wrap below zero, because pos moves only after a check that the bytes are there. Keep
  // that order when adding fields.
  const auto left = [&] { return image.size() - pos; };
  while (pos < image.size()) {
    if (left() < 3) return std::unexpected(damaged_image());
    const std::uint8_t kind = image[pos];
    const std::size_t name_length = image[pos + 1] | static_cast<std::size_t>(image[pos + 2]) << 8;
    pos += 3;
    if (left() < name_length) return std::unexpected(damaged_image());
    std::string name(bytes::as_text(image).substr(pos, name_length));
    pos += name_length;
    if (!text::is_valid_utf8(name)) return std::unexpected(damaged_image());
    if (kind == 1) {
      if (left() < 16) return std::unexpected(damaged_image());
      Clsid clsid{};
      std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(pos), 16, clsid.begin());
      pos += 16;
      nodes.push_back(Node::storage(std::move(name), clsid));
    } else {
      if (left() < 4) return std::unexpected(damaged_image());
      const std::uint32_t length = get_u32(image.data() + pos);
      pos += 4;
      if (left() < length) return std::unexpected(damaged_image());
      const auto at = image.begin() + static_cast<std::ptrdiff_t>(pos);
      nodes.push_back(Node::stream(std::move(name), Bytes(at, at + length)));
      pos += length;
    }
  }
  return nodes;
}

Result<Bytes> bytes(const Session& session) {
  const auto files = internal::base_image_files();
  if (files.empty()) return std::unexpected(damaged_image());
  const std::string_view image = files.front().text;
  QUOR_TRY(std::vector<Node> nodes,
           read_image({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()}));
  // Appended after the image's nodes, which hold no "Header-2" storage of their own.
  store(header_object(session), "Header-2", nodes);
  const Clsid root = auid("b3b398a5-1c90-11d4-8053-080036210804");
  for (Node& node : nodes) {
    // Only the root has an empty path; its class id from the image is replaced.
    if (!node.is_stream && node.path.empty()) node.clsid = root;
  }
  return cfb::write(nodes);
}

Result<void> write(const Session& session, const std::filesystem::path& output) {
  QUOR_TRY(const Bytes file, bytes(session));
  return files::write_replacing(output, std::as_bytes(std::span(file)));
}

Result<void> write_plan(const PlanView& plan, const std::filesystem::path& read_root,
                        const std::filesystem::path& link_root, const std::filesystem::path& output) {
  Session session;
  session.rate = plan.sample_rate == 0 ? 1 : plan.sample_rate;
  for (const build::PlanItem& item : plan.items) {
    // Uses session.rate, which must be set by now. The first item that fails ends the whole plan.
    QUOR_TRY(Clip clip, clip_for_item(item, link_root, read_root, session.rate));
    session.clips.push_back(std::move(clip));
  }
  session.created = platform::now_unix();
  session.name = session_name(plan.folder_name);
  // Built from the final folder, so the staging place doesn't affect the mob ids. Two builds for
  // the same folder in the same second share a seed.
  session.seed = link_root.string() + "|" + std::to_string(session.created);
  session.version = std::string(version::kNumber);
  // With groups on, a stereo clip goes through a channel combiner; for the other programs it plays
  // from slot 1 of its master mob.
  session.channel_groups = plan.daw == build::Daw::ProTools || plan.daw == build::Daw::Other;
  return write(session, output);
}

}  // namespace quor_core::aaf
