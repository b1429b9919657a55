#include "quor-core/release/update.hpp"

#include <fmt/format.h>

#include "quor-core/json/record.hpp"

namespace quor_core::update {

const json::Table& json_table(const PlatformUpdate*) {
  // clang-format off
  static const json::Record<PlatformUpdate> t = json::record<PlatformUpdate>("PlatformUpdate")
      .field<&PlatformUpdate::url>("url")
      .field<&PlatformUpdate::signature>("signature")
      .field<&PlatformUpdate::size>("size").array_defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const Manifest*) {
  // clang-format off
  static const json::Record<Manifest> t = json::record<Manifest>("Manifest")
      .field<&Manifest::version>("version")
      .field<&Manifest::notes>("notes").defaulted()
      .field<&Manifest::url>("url").defaulted()
      .field<&Manifest::platforms>("platforms").defaulted();
  // clang-format on
  return t;
}

Result<Manifest> parse(std::string_view text) {
  auto manifest = json::read_text<Manifest>(text);
  if (!manifest)
    return std::unexpected(
        QuorError::message(fmt::format("The update information is damaged ({}).", manifest.error().text())));
  return std::move(*manifest);
}

}  // namespace quor_core::update
