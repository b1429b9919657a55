/*
 * Checks a studio's branding and turns image bytes into a logo that documents can carry. A file's
 * bytes pass from `logo_from_file` to `logo_from_bytes`, which tells the type from the content,
 * stores the bytes as base64 and tries the result in `pdf_image`, so an unprintable picture is
 * refused when the logo is made. `problems` runs `pdf_image` again, because a branding can hold a
 * logo that wasn't made here. Failures come back as sentences to show to the user.
 */
#include "quor-core/documents/brand.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/model/group_style.hpp"

namespace quor_core::brand {
namespace {

// 2 × 1024 × 1024 bytes; a logo of exactly this size is still accepted.
constexpr std::size_t kMaxLogoBytes = 2'097'152;
constexpr std::string_view kTooBig =
    "That logo is over 2 MB. Save a smaller copy (a few hundred pixels wide is plenty) and try again.";
constexpr std::string_view kNotAnImage = "The logo has to be a PNG or JPEG image.";

}  // namespace

// Gathers all the problems instead of stopping at the first, in a fixed order: colour, text
// fields, logo. An accent or logo that isn't set is no problem.
std::vector<std::string> problems(const Branding& branding) {
  std::vector<std::string> out;
  if (branding.accent && !style::parse_hex(*branding.accent))
    out.push_back(fmt::format("The colour \"{}\" isn't a colour like #1F6FEB.", *branding.accent));
  const std::pair<const std::string*, std::string_view> fields[] = {{&branding.name, "name"},
                                                                    {&branding.title, "title"},
                                                                    {&branding.intro, "intro"},
                                                                    {&branding.footer, "closing words"},
                                                                    {&branding.contact, "contact line"}};
  // The limit counts characters, not bytes: 600 times "é" is 1200 bytes and passes, while 601 of
  // any character is reported.
  for (const auto& [field, word] : fields)
    if (text::count_code_points(*field) > 600)
      out.push_back(fmt::format("The {} is longer than {} characters.", word, 600));
  if (branding.logo) {
    if (auto image = pdf_image(*branding.logo); !image) out.push_back(image.error().display());
  }
  return out;
}

Result<Logo> logo_from_file(const std::filesystem::path& path) {
  auto bytes = files::read_whole(path, kMaxLogoBytes, kTooBig);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string name;
  // A path ending in "." or ".." names a folder, so the logo then gets an empty file name.
  if (path.has_filename() && path.filename() != "." && path.filename() != "..")
    name = text::lossy_utf8(path.filename().native());
  // The span points into `bytes`, which stays alive until the call returns.
  return logo_from_bytes({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()},
                         std::move(name));
}

Result<Logo> logo_from_bytes(std::span<const std::uint8_t> bytes, std::string file_name) {
  // Checked here too, since callers can hand over bytes that didn't come through `logo_from_file`.
  if (bytes.size() > kMaxLogoBytes) return std::unexpected(QuorError::message(std::string(kTooBig)));
  const ImageKind kind = image_kind(bytes);
  if (kind == ImageKind::None) return std::unexpected(QuorError::message(std::string(kNotAnImage)));
  // The type follows the content, so a JPEG named "logo.png" is stored as image/jpeg.
  Logo logo{.mime = kind == ImageKind::Png ? "image/png" : "image/jpeg",
            .data = base64_encode(bytes),
            .file_name = std::move(file_name)};
  // The picture itself is thrown away; what counts is whether it could be made.
  if (auto image = pdf_image(logo); !image) return std::unexpected(std::move(image.error()));
  return logo;
}

Result<pdf::Image> pdf_image(const Logo& logo) {
  const auto bytes = base64_decode(logo.data);
  if (!bytes) return std::unexpected(QuorError::message("The logo's data is damaged. Add it again."));
  switch (image_kind(*bytes)) {
    case ImageKind::Png: return pdf::Image::from_png(*bytes);
    case ImageKind::Jpeg: return pdf::Image::from_jpeg(*bytes);
    case ImageKind::None: break;
  }
  return std::unexpected(QuorError::message(std::string(kNotAnImage)));
}

}  // namespace quor_core::brand
