// Pictures for PDF documents: the studio's logo, from the bytes of a PNG or JPEG file. A JPEG is
// embedded unchanged once its frame header has given its size and its end marker shows it whole; a
// PNG is decoded here (no image library), brought to 8-bit samples, split into colour and opacity
// and compressed again so that readers decode it with FlateDecode. A picture that only its Exif orientation
// shows upright is refused, since documents draw pixels as stored. Every refusal is a sentence about the
// logo.
//
//   auto image = pdf::Image::from_png(bytes);   // or an error: "The logo couldn't be read (...)"
//   pdf.images.push_back(std::move(*image));
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "quor-core/base/error.hpp"

namespace quor_core::pdf {

struct Image {
  // Decoded PNG pixels: zlib streams of 8-bit samples, rows top to bottom without filter bytes.
  struct Png {
    std::string samples;               // one byte a pixel when gray, else red, green, blue
    std::optional<std::string> alpha;  // one opacity byte a pixel (255 opaque); absent when all opaque
    bool gray = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  // A JPEG file carried whole; the reader decodes it (DCTDecode).
  struct Jpeg {
    std::string bytes;
    std::uint8_t components = 3;  // 1 gray, 3 colour
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  std::variant<Png, Jpeg> kind;

  [[nodiscard]] static Result<Image> from_png(std::span<const std::uint8_t> bytes);
  [[nodiscard]] static Result<Image> from_jpeg(std::span<const std::uint8_t> bytes);
};

// `bytes` as a zlib stream (RFC 1950) at compression level 6; empty if the compressor fails.
[[nodiscard]] std::string deflate(std::span<const std::uint8_t> bytes);

}  // namespace quor_core::pdf
