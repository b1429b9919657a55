#include "quor-core/documents/pdf_image.hpp"

#include <zlib.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "fmt/format.h"
#include "quor-core/base/bytes.hpp"

namespace quor_core::pdf {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint64_t kMaxPixels = 16'000'000;
constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

QuorError unreadable(std::string_view reason) {
  return QuorError::message(
      fmt::format("The logo couldn't be read ({}). Save it again as a PNG or JPEG and try again.", reason));
}

using bytes::be16;
using bytes::be32;

// Inflates at most `limit` bytes of the zlib stream; nothing when the stream is damaged.
std::optional<std::vector<std::uint8_t>> inflate_capped(const std::vector<std::uint8_t>& in,
                                                        std::size_t limit) {
  std::vector<std::uint8_t> out(limit);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::size_t produced = 0;
  int rc = Z_OK;
  while (produced < limit) {
    const std::size_t chunk = std::min<std::size_t>(limit - produced, 1U << 30);
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(chunk);
    rc = inflate(&z, Z_NO_FLUSH);
    produced += chunk - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) break;
  }
  inflateEnd(&z);
  // A stream cut off in the middle reports a buffer error with no input left: too few bytes,
  // which the caller calls "cut short"; any other failure is damage.
  if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && z.avail_in == 0)) return std::nullopt;
  out.resize(produced);
  return out;
}

// The orientation a TIFF block (a JPEG's Exif segment after its "Exif" name, a PNG's eXIf chunk)
// gives in its first directory: 1 upright, 2 to 8 turned or mirrored when shown; 1 when it gives
// none or can't be read, as viewers take it.
unsigned exif_orientation(Bytes tiff) {
  if (tiff.size() < 8) return 1;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  const auto u16 = [&](std::size_t at) {
    return little ? bytes::read_le<std::uint16_t>(tiff.data() + at) : be16(tiff, at);
  };
  const std::size_t first = little ? bytes::read_le<std::uint32_t>(tiff.data() + 4) : be32(tiff, 4);
  if (first > tiff.size() - 2) return 1;
  const std::size_t count = u16(first);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = first + 2 + i * 12;
    if (entry > tiff.size() - 12) break;
    // Tag 0x0112, one SHORT held in the entry itself.
    if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
      const unsigned value = u16(entry + 8);
      return value >= 1 && value <= 8 ? value : 1;
    }
  }
  return 1;
}

// Whether the JPEG data from `at` on reach the end-of-image marker: segments are passed over by
// their lengths and scan data byte by byte (a data byte FF is followed by 00 there). A file cut off
// in its scans has none, and readers show only its top part.
bool reaches_end(Bytes data, std::size_t at) {
  while (at < data.size() && data.size() - at >= 2) {
    const std::uint8_t marker = data[at + 1];
    if (data[at] != 0xFF || marker == 0xFF) {
      ++at;
    } else if (marker == 0xD9) {
      return true;
    } else if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
    } else {
      if (data.size() - at < 4) return false;
      at += 2 + be16(data, at + 2);
    }
  }
  return false;
}

QuorError turned() {
  return QuorError::message(
      "That logo is stored turned or mirrored, and only its orientation tag shows it upright. Save it again "
      "upright and try again.");
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

}  // namespace

std::string deflate(std::span<const std::uint8_t> bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, bytes.data(), static_cast<uLong>(bytes.size()),
                6) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

namespace {

struct PngHeader {
  std::uint32_t width, height;
  std::uint8_t depth, colour, interlace;
};

// The chunks a PNG is drawn from; the rest are skipped.
struct PngChunks {
  std::optional<PngHeader> header;
  std::vector<std::uint8_t> idat;
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::optional<std::vector<std::uint8_t>> trns;
  unsigned orientation = 1;
};

// The chunks after the signature, up to IEND or the end of the data.
Result<PngChunks> read_chunks(Bytes data) {
  PngChunks chunks;
  for (std::size_t at = 8; data.size() - at >= 8;) {
    const std::uint64_t length = be32(data, at);
    const std::string_view type = bytes::as_text(data).substr(at + 4, 4);
    const std::size_t body = at + 8;
    if (length > data.size() - body) return std::unexpected(unreadable("cut short"));
    const Bytes chunk = data.subspan(body, length);
    if (type == "IEND") break;
    if (type == "IHDR" && length >= 13) {
      chunks.header = PngHeader{be32(chunk, 0), be32(chunk, 4), chunk[8], chunk[9], chunk[12]};
    } else if (type == "IDAT") {
      chunks.idat.insert(chunks.idat.end(), chunk.begin(), chunk.end());
    } else if (type == "PLTE") {
      chunks.palette.clear();
      for (std::size_t i = 0; i + 3 <= length; i += 3)
        chunks.palette.push_back({chunk[i], chunk[i + 1], chunk[i + 2]});
    } else if (type == "tRNS") {
      chunks.trns.emplace(chunk.begin(), chunk.end());
    } else if (type == "eXIf") {
      chunks.orientation = exif_orientation(chunk);
    }
    // The CRC is skipped unread; a chunk whose CRC runs past the end ends the reading.
    if (data.size() - body - length < 4) break;
    at = body + length + 4;
  }
  return chunks;
}

// The samples a pixel has, when the image is one this reader draws: a size within the limit, not
// interlaced, a known colour type at one of its depths, a palette where one is needed.
Result<unsigned> channels_of(const PngChunks& chunks) {
  if (!chunks.header) return std::unexpected(unreadable("no header"));
  const auto [width, height, depth, colour, interlace] = *chunks.header;
  if (width == 0 || height == 0 || std::uint64_t{width} * height > kMaxPixels)
    return std::unexpected(unreadable("it's empty or too big"));
  if (interlace != 0)
    return std::unexpected(
        QuorError::message("That PNG is interlaced. Save it again without interlacing and try again."));
  unsigned channels = 0;
  bool depth_ok = false;
  switch (colour) {
    case 0:
      channels = 1;
      depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
      break;
    case 2:
      channels = 3;
      depth_ok = depth == 8 || depth == 16;
      break;
    case 3:
      channels = 1;
      depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8;
      break;
    case 4:
      channels = 2;
      depth_ok = depth == 8 || depth == 16;
      break;
    case 6:
      channels = 4;
      depth_ok = depth == 8 || depth == 16;
      break;
    default: return std::unexpected(unreadable("unknown colour type"));
  }
  if (!depth_ok) return std::unexpected(unreadable("unknown bit depth"));
  if (colour == 3 && chunks.palette.empty()) return std::unexpected(unreadable("no palette"));
  // Documents draw the pixels as stored; viewers would show them turned.
  if (chunks.orientation != 1) return std::unexpected(turned());
  return channels;
}

// Undoes the row filters in place (each row a filter byte, then `row_bytes`); the row above the
// first counts as zeros. `left` is the bytes of a pixel, at least 1.
Result<void> unfilter(std::vector<std::uint8_t>& raw, std::size_t row_bytes, std::size_t height,
                      std::size_t left) {
  std::uint8_t* previous = nullptr;
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = raw.data() + y * (row_bytes + 1);
    const std::uint8_t filter = row[0];
    std::uint8_t* cur = row + 1;
    switch (filter) {
      case 0: break;
      case 1:
        for (std::size_t i = left; i < row_bytes; ++i)
          cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - left]);
        break;
      case 2:
        if (previous != nullptr)
          for (std::size_t i = 0; i < row_bytes; ++i)
            cur[i] = static_cast<std::uint8_t>(cur[i] + previous[i]);
        break;
      case 3:
        for (std::size_t i = 0; i < row_bytes; ++i) {
          const int a = i >= left ? cur[i - left] : 0;
          const int b = previous != nullptr ? previous[i] : 0;
          cur[i] = static_cast<std::uint8_t>(cur[i] + ((a + b) >> 1));
        }
        break;
      case 4:
        for (std::size_t i = 0; i < row_bytes; ++i) {
          const int a = i >= left ? cur[i - left] : 0;
          const int b = previous != nullptr ? previous[i] : 0;
          const int c = previous != nullptr && i >= left ? previous[i - left] : 0;
          cur[i] = static_cast<std::uint8_t>(cur[i] + paeth(a, b, c));
        }
        break;
      default: return std::unexpected(unreadable("unknown filter"));
    }
    previous = cur;
  }
  return {};
}

// The pixels as eight-bit planes: gray or RGB colour, and the opacity of each pixel when the image
// has any (a 16-bit sample keeps its high byte; a palette entry past the end is black).
class Planes {
 public:
  Planes(const PngChunks& chunks, unsigned channels)
      : chunks_(chunks), header_(*chunks.header), channels_(channels) {
    const auto colour = header_.colour;
    gray = colour == 0 || colour == 4;
    const std::size_t pixels = std::size_t{header_.width} * header_.height;
    colour_bytes.resize(pixels * (gray ? 1 : 3));
    has_alpha = colour == 4 || colour == 6 || (colour == 3 && chunks.trns);
    opacity.resize(has_alpha ? pixels : 0);
    out_ = colour_bytes.data();
    op_ = opacity.data();
  }

  // One unfiltered row of samples.
  void add_row(const std::uint8_t* row) {
    if (header_.depth < 8) {
      add_packed_row(row);
    } else {
      add_byte_row(row);
    }
  }

  bool gray = false;
  bool has_alpha = false;
  bool all_opaque = true;
  std::vector<std::uint8_t> colour_bytes;
  std::vector<std::uint8_t> opacity;

 private:
  void add_palette_entry(unsigned index) {
    const auto& palette = chunks_.palette;
    const auto entry = index < palette.size() ? palette[index] : std::array<std::uint8_t, 3>{};
    out_ = std::copy(entry.begin(), entry.end(), out_);
    if (chunks_.trns) {
      *op_ = index < chunks_.trns->size() ? (*chunks_.trns)[index] : 255;
      all_opaque &= *op_++ == 255;
    }
  }

  // Gray or palette samples of 1, 2 or 4 bits.
  void add_packed_row(const std::uint8_t* row) {
    const unsigned depth = header_.depth;
    const unsigned max = (1U << depth) - 1;
    for (std::size_t x = 0; x < header_.width; ++x) {
      const std::size_t bit = x * depth;
      const unsigned sample = (row[bit / 8] >> (8 - depth - bit % 8)) & max;
      if (header_.colour == 0) {
        *out_++ = static_cast<std::uint8_t>(sample * 255 / max);
      } else {
        add_palette_entry(sample);
      }
    }
  }

  // Samples of 8 or 16 bits.
  void add_byte_row(const std::uint8_t* row) {
    const unsigned step = header_.depth == 16 ? 2 : 1;  // bytes a sample
    for (std::size_t x = 0; x < header_.width; ++x) {
      const std::uint8_t* px = row + x * channels_ * step;
      switch (header_.colour) {
        case 0: *out_++ = px[0]; break;
        case 2:
          out_[0] = px[0];
          out_[1] = px[step];
          out_[2] = px[2 * step];
          out_ += 3;
          break;
        case 3: add_palette_entry(px[0]); break;
        case 4:
          *out_++ = px[0];
          *op_ = px[step];
          all_opaque &= *op_++ == 255;
          break;
        default:
          out_[0] = px[0];
          out_[1] = px[step];
          out_[2] = px[2 * step];
          out_ += 3;
          *op_ = px[3 * step];
          all_opaque &= *op_++ == 255;
          break;
      }
    }
  }

  const PngChunks& chunks_;
  PngHeader header_;
  unsigned channels_;
  std::uint8_t* out_ = nullptr;
  std::uint8_t* op_ = nullptr;
};

}  // namespace

Result<Image> Image::from_png(std::span<const std::uint8_t> data) {
  if (data.size() < 8 || !std::equal(std::begin(kPngSignature), std::end(kPngSignature), data.begin()))
    return std::unexpected(unreadable("not a PNG"));
  if (data.size() < 16) return std::unexpected(unreadable("no header"));
  QUOR_TRY(auto chunks, read_chunks(data));
  QUOR_TRY(const unsigned channels, channels_of(chunks));
  const auto& header = *chunks.header;

  const std::uint64_t bits_per_pixel = std::uint64_t{channels} * header.depth;
  const std::size_t row_bytes = static_cast<std::size_t>((header.width * bits_per_pixel + 7) / 8);
  const std::size_t need = (row_bytes + 1) * header.height;
  auto raw = inflate_capped(chunks.idat, need + 1);
  chunks.idat = {};
  if (!raw) return std::unexpected(unreadable("damaged data"));
  if (raw->size() < need) return std::unexpected(unreadable("cut short"));
  QUOR_TRY_VOID(unfilter(*raw, row_bytes, header.height, std::max<std::size_t>(1, bits_per_pixel / 8)));

  Planes planes(chunks, channels);
  for (std::size_t y = 0; y < header.height; ++y) planes.add_row(raw->data() + y * (row_bytes + 1) + 1);
  raw.reset();

  Png png{.samples = deflate(planes.colour_bytes),
          .alpha = std::nullopt,
          .gray = planes.gray,
          .width = header.width,
          .height = header.height};
  if (planes.has_alpha && !planes.all_opaque) png.alpha = deflate(planes.opacity);
  return Image{std::move(png)};
}

Result<Image> Image::from_jpeg(std::span<const std::uint8_t> data) {
  if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) return std::unexpected(unreadable("not a JPEG"));
  const auto no_size = [] { return std::unexpected(unreadable("no image size found")); };
  if (data.size() < 6) return no_size();
  std::size_t at = 2;
  unsigned orientation = 1;
  while (true) {
    if (at > data.size() || data.size() - at < 4) return no_size();
    if (data[at] != 0xFF) {
      ++at;
      continue;
    }
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (data.size() - at < 10) return no_size();
      // Readers print only 8-bit baseline, extended and progressive Huffman frames; lossless,
      // hierarchical, arithmetic-coded and 12-bit frames come out blank, so they are refused here.
      const std::uint8_t precision = data[at + 4];
      if (marker > 0xC2 || precision != 8)
        return std::unexpected(unreadable("a kind of JPEG documents can't show"));
      const std::uint16_t height = be16(data, at + 5);
      const std::uint16_t width = be16(data, at + 7);
      if (height == 0 || width == 0) return std::unexpected(unreadable("it has no size"));
      const std::uint8_t components = data[at + 9];
      if (components != 1 && components != 3)
        return std::unexpected(QuorError::message(
            "That JPEG is in print (CMYK) colours. Save it as a PNG or an RGB JPEG and try again."));
      // Documents draw the pixels as stored; viewers would show them turned.
      if (orientation != 1) return std::unexpected(turned());
      // From the component table on: segment lengths are followed from the next marker.
      if (!reaches_end(data, at + 10)) return std::unexpected(unreadable("cut short"));
      return Image{Jpeg{.bytes = std::string(data.begin(), data.end()),
                        .components = components,
                        .width = width,
                        .height = height}};
    }
    const std::size_t length = be16(data, at + 2);
    constexpr std::string_view kExif{"Exif\0\0", 6};
    if (marker == 0xE1 && length >= 2 + kExif.size() && data.size() - at - 4 >= length - 2 &&
        bytes::as_text(data).substr(at + 4, kExif.size()) == kExif)
      orientation = exif_orientation(data.subspan(at + 4 + kExif.size(), length - 2 - kExif.size()));
    at += 2 + length;
  }
}

}  // namespace quor_core::pdf
