// A studio's branding, printed on the documents the application makes and carried by studio
// profiles, session builds and batch runs, and the logo image inside it (carried as Base64 text
// so that it travels in JSON); with the dates documents print. Both records are read and written
// through the JSON layer; wherever a branding is carried it is optional, and null stands for none:
//
//   auto branding = json::read_value<std::optional<brand::Branding>>(*args.find("branding"));
//   auto text = json::write(logo);   // {"mime":"image/png","data":"iVBO...","fileName":"a.png"}
//
// Readers take an object or the array of the values in key order; they do not check that "data"
// is Base64 or that "mime" is an image type. Making a logo from a file and checking a branding
// before it is saved both need the PDF picture reader, so they live in documents/brand.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/json/fwd.hpp"

namespace quor_core::brand {

// The logo image: "mime" and "data" are required, "fileName" is empty when missing. Always
// written with all three keys.
struct Logo {
  std::string mime;       // "image/png" or "image/jpeg" when the program made it
  std::string data;       // the image file's bytes, standard Base64
  std::string file_name;  // the last component of the path it was loaded from
  friend bool operator==(const Logo&, const Logo&) = default;

  // "data:image/png;base64,..." for HTML; none when the data is not a PNG or JPEG. The type is
  // read from the bytes, never from `mime`.
  [[nodiscard]] std::optional<std::string> data_uri() const;
};
QUOR_JSON_RECORD(Logo);

// Only "name" is required (also in the array form); a missing text is empty and a missing
// "creditZelv" is true. "logo" and "accent" take null as absent; every other key refuses null.
// Always written with all eight keys, "logo" and "accent" as null when absent.
struct Branding {
  std::string name;
  std::optional<Logo> logo;
  std::optional<std::string> accent;  // hex colour text
  std::string title;
  std::string intro;
  std::string footer;
  std::string contact;
  bool credit_zelv = true;  // documents end with the program's credit line
  friend bool operator==(const Branding&, const Branding&) = default;

  // No text (after trimming), no logo and no accent; `credit_zelv` plays no part.
  [[nodiscard]] bool is_empty() const;
};
QUOR_JSON_RECORD(Branding);

// What a logo's bytes are, read from their first bytes alone.
enum class ImageKind : std::uint8_t { None, Png, Jpeg };
[[nodiscard]] ImageKind image_kind(std::span<const std::uint8_t> bytes) noexcept;

// Standard Base64 with "=" padding and no line breaks.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
// Lenient reading: white space skipped, the first "=" ends the data, left-over bits dropped; any
// other character outside the standard alphabet gives none.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Dates as documents print them, at `offset_mins` east of UTC: "2024-03-05",
// "2024-03-05 14:07" and "5 Mar 2024, 14:07".
[[nodiscard]] std::string date_iso(std::int64_t unix_secs, std::int32_t offset_mins);
[[nodiscard]] std::string date_time_iso(std::int64_t unix_secs, std::int32_t offset_mins);
[[nodiscard]] std::string date_time(std::int64_t unix_secs, std::int32_t offset_mins);

}  // namespace quor_core::brand
