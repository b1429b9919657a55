/*
 * Finds "moov" among the top-level boxes of the file, then walks its children for the duration
 * and, track by track, the handler, picture size and frame rate. One stream serves every step, so
 * each read that doesn't directly follow another is preceded by a seek. Failures come in two
 * strengths: an outer none ends the whole probe, while an inner none only leaves one fact unset.
 */
#include "quor-core/library/video_probe.hpp"

#include <cstring>
#include <span>
#include <string_view>
#include <system_error>

#include "quor-core/base/bytes.hpp"
#include "quor-core/base/numbers.hpp"

namespace quor_core::scan {
namespace {

// Holds at most eight bytes; a longer span would shift its leading bytes out. 00 00 02 58 gives
// 600.
std::uint64_t big_endian(std::span<const unsigned char> bytes) {
  std::uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  return v;
}

// An earlier short read leaves the stream failed, and seekg does nothing on a failed stream, so
// the flags are cleared first.
bool seek(std::ifstream& in, std::uint64_t offset) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(in);
}

// Reads `out.size()` bytes; false on a short read.
bool read(std::ifstream& in, std::span<unsigned char> out) {
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return in.gcount() == static_cast<std::streamsize>(out.size());
}

// The pointer points into `boxes`, which must outlive it and stay unchanged. When a type occurs
// twice, the earlier box wins.
const Box* first(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& b : boxes)
    if (std::string_view(b.type.data(), 4) == type) return &b;
  return nullptr;
}

}  // namespace

std::optional<std::vector<Box>> list_boxes(std::ifstream& in, std::uint64_t from, std::uint64_t to,
                                           BoxBudget& budget) {
  std::vector<Box> boxes;
  std::uint64_t at = from;
  // Written as a subtraction guarded by `to >= 8`, since these are unsigned and `at + 8` or an
  // unguarded `to - 8` could wrap.
  while (to >= 8 && at <= to - 8 && budget.left > 0) {
    if (!seek(in, at)) return std::nullopt;
    std::array<unsigned char, 8> head{};
    if (!read(in, head)) break;
    std::uint64_t size = big_endian(std::span(head).first(4));
    std::uint64_t header = 8;
    // Size 1 means the real size follows as 64 bits, making the header 16 bytes; size 0 means the
    // box runs to the end of the range. Sizes count the header itself.
    if (size == 1) {
      std::array<unsigned char, 8> wide{};
      if (!read(in, wide)) break;
      size = big_endian(wide);
      header = 16;
      if (size < 16) break;
    } else if (size == 0) {
      size = to - at;
    } else if (size < 8) {
      break;
    }
    --budget.left;
    Box box;
    std::memcpy(box.type.data(), head.data() + 4, 4);
    box.payload = at + header;
    // Comparing with what remains avoids overflow in `at + size`. A box that claims too much is
    // cut to its parent: at 40 in a range ending at 100, size 80 ends at 100. The end always lies
    // past `at`, so the loop advances.
    box.end = (size > to - at) ? to : at + size;
    boxes.push_back(box);
    at = box.end;
  }
  return boxes;
}

std::optional<std::optional<MediaHeader>> read_media_header(std::ifstream& in, std::uint64_t payload) {
  if (!seek(in, payload)) return std::nullopt;
  std::array<unsigned char, 1> version{};
  if (!read(in, version)) return std::optional<MediaHeader>{};
  if (!seek(in, payload + 4)) return std::nullopt;
  MediaHeader header;
  // Version 1 stores two 8-byte times before the timescale and an 8-byte duration after it;
  // otherwise all these fields are 4 bytes. That puts the timescale at 16 or 8, counted after the
  // version and flags.
  if (version[0] == 1) {
    std::array<unsigned char, 28> b{};
    if (!read(in, b)) return std::optional<MediaHeader>{};
    header.timescale = static_cast<std::uint32_t>(big_endian(std::span(b).subspan(16, 4)));
    header.duration = big_endian(std::span(b).subspan(20, 8));
  } else {
    std::array<unsigned char, 16> b{};
    if (!read(in, b)) return std::optional<MediaHeader>{};
    header.timescale = static_cast<std::uint32_t>(big_endian(std::span(b).subspan(8, 4)));
    header.duration = big_endian(std::span(b).subspan(12, 4));
  }
  return std::optional<MediaHeader>{header};
}

std::optional<std::optional<double>> video_frame_rate(std::ifstream& in, const std::vector<Box>& mdia,
                                                      BoxBudget& budget) {
  // Returning this gives a filled outer optional holding an empty one, "no rate known", whereas
  // std::nullopt would tell the caller that a seek failed.
  const std::optional<double> none;
  const Box* mdhd = first(mdia, "mdhd");
  if (mdhd == nullptr) return none;
  auto header = read_media_header(in, mdhd->payload);
  if (!header) return std::nullopt;
  if (!*header) return none;
  const Box* minf = first(mdia, "minf");
  if (minf == nullptr) return none;
  auto minf_kids = list_boxes(in, minf->payload, minf->end, budget);
  if (!minf_kids) return std::nullopt;
  const Box* stbl = first(*minf_kids, "stbl");
  if (stbl == nullptr) return none;
  auto stbl_kids = list_boxes(in, stbl->payload, stbl->end, budget);
  if (!stbl_kids) return std::nullopt;
  const Box* stts = first(*stbl_kids, "stts");
  if (stts == nullptr) return none;
  if (!seek(in, stts->payload)) return std::nullopt;
  std::array<unsigned char, 16> b{};
  if (!read(in, b)) return none;
  // Bytes 12 to 15 hold the delta of the first table entry; later entries are not read, so a
  // variable rate is judged by its start. Timescale 24000 with delta 1001 gives 23.976.
  const std::uint64_t delta = big_endian(std::span(b).subspan(12, 4));
  const std::uint32_t timescale = (*header)->timescale;
  if (timescale == 0 || delta == 0) return none;
  const double rate = static_cast<double>(timescale) / static_cast<double>(delta);
  if (rate < 1.0 || rate > 1000.0) return none;
  return std::optional<double>{numbers::round_half_away(rate, 3)};
}

std::optional<model::VideoInfo> probe_video(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const std::uint64_t length = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;

  // The top level has a budget of its own, so boxes lying before "moov" use up none of what its
  // tracks may read.
  BoxBudget top;
  auto boxes = list_boxes(in, 0, length, top);
  if (!boxes) return std::nullopt;
  const Box* moov = first(*boxes, "moov");
  if (moov == nullptr) return std::nullopt;
  BoxBudget budget;
  auto children = list_boxes(in, moov->payload, moov->end, budget);
  if (!children) return std::nullopt;

  model::VideoInfo info;
  unsigned audio_tracks = 0, video_tracks = 0;
  for (const Box& child : *children) {
    const std::string_view type(child.type.data(), 4);
    if (type == "mvhd") {
      auto header = read_media_header(in, child.payload);
      if (!header) return std::nullopt;
      // A zero timescale would divide by zero, and a duration of zero or all ones, in either
      // width, leaves the duration unset. Timescale 600 with duration 9000 gives 15 seconds.
      if (*header && (*header)->timescale != 0 && (*header)->duration != 0 &&
          (*header)->duration != 0xFFFFFFFFULL && (*header)->duration != 0xFFFFFFFFFFFFFFFFULL)
        info.duration_secs = static_cast<double>((*header)->duration) / (*header)->timescale;
      continue;
    }
    if (type != "trak") continue;
    auto trak = list_boxes(in, child.payload, child.end, budget);
    if (!trak) return std::nullopt;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    // Width and height are the last eight bytes of "tkhd", so counting back from the end works
    // whatever the version. The check keeps that read inside the payload of a box that was cut
    // short.
    if (const Box* tkhd = first(*trak, "tkhd"); tkhd != nullptr && tkhd->end >= tkhd->payload + 8) {
      if (!seek(in, tkhd->end - 8)) return std::nullopt;
      std::array<unsigned char, 8> b{};
      if (read(in, b))
        size = {static_cast<std::uint32_t>(big_endian(std::span(b).first(2))),
                static_cast<std::uint32_t>(big_endian(std::span(b).subspan(4, 2)))};
    }
    const Box* mdia = first(*trak, "mdia");
    if (mdia == nullptr) continue;
    auto mdia_kids = list_boxes(in, mdia->payload, mdia->end, budget);
    if (!mdia_kids) return std::nullopt;
    const Box* hdlr = first(*mdia_kids, "hdlr");
    if (hdlr == nullptr) continue;
    if (!seek(in, hdlr->payload + 8)) return std::nullopt;
    std::array<unsigned char, 4> handler{};
    if (!read(in, handler)) continue;
    const std::string_view kind = bytes::as_text(handler);
    if (kind == "soun") {
      ++audio_tracks;
    } else if (kind == "vide") {
      // Only the first video track sets size and rate; later ones are counted and passed over,
      // even if the first had no usable size.
      if (++video_tracks > 1) continue;
      if (size && size->first != 0 && size->second != 0) {
        info.width = size->first;
        info.height = size->second;
      }
      auto rate = video_frame_rate(in, *mdia_kids, budget);
      if (!rate) return std::nullopt;
      info.frame_rate = *rate;
    }
  }
  // A file with sound but no video track gives none here, even when its duration was read.
  if (video_tracks == 0) return std::nullopt;
  info.has_audio = audio_tracks > 0;
  return info;
}

}  // namespace quor_core::scan
