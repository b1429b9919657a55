#include "quor-core/studio/profile.hpp"

#include <fmt/format.h>

#include "quor-core/json/record.hpp"

namespace quor_core::profile {

const json::Table& json_table(const NamingRules*) {
  // clang-format off
  static const json::Record<NamingRules> t = json::record<NamingRules>("NamingRules")
      .field<&NamingRules::number_files>("numberFiles").defaulted()
      .field<&NamingRules::group_folders>("groupFolders").defaulted()
      .field<&NamingRules::name_prefix>("namePrefix").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const BuildDefaults*) {
  // clang-format off
  static const json::Record<BuildDefaults> t = json::record<BuildDefaults>("BuildDefaults")
      .field<&BuildDefaults::daw>("daw")
      .field<&BuildDefaults::sample_rate>("sampleRate").array_defaulted()
      .field<&BuildDefaults::format>("format")
      .field<&BuildDefaults::aaf>("aaf").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const StudioProfile*) {
  using P = StudioProfile;
  // clang-format off
  static const json::Record<P> t = json::record<P>("StudioProfile")
      .field<&P::zelvprofile>("zelvprofile")
      .field<&P::name>("name")
      .field<&P::revision>("revision").defaulted()
      .field<&P::author>("author").defaulted()
      .field<&P::notes>("notes").defaulted()
      .field<&P::naming>("naming").defaulted()
      .field<&P::build>("build").array_defaulted()
      .field<&P::style>("style").defaulted()
      .field<&P::lexicon>("lexicon").defaulted()
      .field<&P::specs>("specs").defaulted()
      .field<&P::branding>("branding").array_defaulted();
  // clang-format on
  return t;
}

// Nothing in a profile is a path, so writing cannot fail.
std::string to_text(const StudioProfile& profile) {
  return json::write(profile, json::Layout::Pretty).value_or(std::string());
}

Result<StudioProfile> parse(std::string_view text) {
  auto tree = json::parse_value(text);
  if (!tree) return std::unexpected(QuorError::message(std::string(kNotJson)));
  const json::Value* marker = tree->find("zelvprofile");
  const std::uint64_t* format = marker ? std::get_if<std::uint64_t>(&marker->data) : nullptr;
  if (!tree->is_object() || !format || *format == 0)
    return std::unexpected(QuorError::message(std::string(kNotProfile)));
  if (*format > 1) return std::unexpected(QuorError::message(std::string(kNewer)));
  auto profile = json::read_value<StudioProfile>(*tree);
  if (!profile)
    return std::unexpected(QuorError::message(fmt::format("{}{}", kDamaged, profile.error().text())));
  return std::move(*profile);
}

}  // namespace quor_core::profile
