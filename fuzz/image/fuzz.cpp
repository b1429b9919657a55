// Logo pictures for documents: PNG decoding and the JPEG frame header. A decoded PNG holds exactly
// one sample a pixel (three in colour) and one opacity byte a pixel when it keeps opacity; a JPEG
// that is taken has a size and one or three components.
#include <zlib.h>

#include <string>

#include "fuzz/common.hpp"
#include "quor-core/documents/pdf_image.hpp"

namespace {

// The length a zlib stream inflates to, or -1 when it doesn't inflate whole.
long long inflated_size(const std::string& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return -1;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  unsigned char out[16384];
  long long total = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = out;
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
    total += static_cast<long long>(sizeof out - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? total : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quor_core::pdf::Image;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto png = Image::from_png(bytes)) {
    const auto& p = std::get<Image::Png>(png->kind);
    FUZZ_CHECK(p.width > 0 && p.height > 0, "a PNG taken without a size");
    const long long pixels = static_cast<long long>(p.width) * p.height;
    FUZZ_CHECK(inflated_size(p.samples) == pixels * (p.gray ? 1 : 3), "PNG samples of the wrong length");
    if (p.alpha) FUZZ_CHECK(inflated_size(*p.alpha) == pixels, "a PNG opacity of the wrong length");
  }
  if (auto jpeg = Image::from_jpeg(bytes)) {
    const auto& j = std::get<Image::Jpeg>(jpeg->kind);
    FUZZ_CHECK(j.width > 0 && j.height > 0, "a JPEG taken without a size");
    FUZZ_CHECK(j.components == 1 || j.components == 3, "a JPEG taken with an odd component count");
    FUZZ_CHECK(j.bytes.size() == size, "a JPEG not carried whole");
  }
  return 0;
}
