// The studio's branding as documents use it: a logo made from an image file (refused unless it
// can be printed), the logo as a PDF picture, and what keeps a branding from being saved. The
// records themselves are in model/branding.hpp, so that every subsystem can carry them.
//
//   QUOR_TRY(brand::Logo logo, brand::logo_from_file(path));   // a PNG or JPEG of at most 2 MiB
//   for (const auto& sentence : brand::problems(branding)) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/documents/pdf_image.hpp"
#include "quor-core/model/branding.hpp"

namespace quor_core::brand {

// A logo from an image file of at most 2 MiB; refused unless it can be printed.
[[nodiscard]] Result<Logo> logo_from_file(const std::filesystem::path& path);
[[nodiscard]] Result<Logo> logo_from_bytes(std::span<const std::uint8_t> bytes, std::string file_name);

// The logo ready for a PDF, or the sentence saying why it can't be. The type is read from the
// bytes, never from `mime`.
[[nodiscard]] Result<pdf::Image> pdf_image(const Logo& logo);

// Sentences on what keeps `branding` from being saved as it is; empty when it can be.
[[nodiscard]] std::vector<std::string> problems(const Branding& branding);

}  // namespace quor_core::brand
