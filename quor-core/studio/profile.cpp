/*
 * Reads, writes, checks and describes studio profiles stored as JSON. The three key tables drive
 * both directions: `to_text` writes through them, while `parse` checks the marker on the raw tree
 * before it lets them read the members. `load` puts size and UTF-8 checks in front of `parse`, and
 * `save` puts the same size limit behind `to_text`. `save` neither tidies nor validates, so a
 * caller that wants either runs `tidied` or `problems` first.
 */
#include "quor-core/studio/profile.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/spec/spec_check.hpp"
#include "quor-core/documents/brand.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::profile {

// The pointer is unnamed and never read; its type alone picks the overload. The table is a
// function-local static, so it is built on the first call and the same one is returned afterwards.
const json::Table& json_table(const NamingRules*) {
  // clang-format off
  static const json::Record<NamingRules> t = json::record<NamingRules>("NamingRules")
      .field<&NamingRules::number_files>("numberFiles").defaulted()
      .field<&NamingRules::group_folders>("groupFolders").defaulted()
      .field<&NamingRules::name_prefix>("namePrefix").defaulted();
  // clang-format on
  return t;
}

// "daw" and "format" carry no default, so a build object without either is refused, while a
// missing "aaf" reads as false.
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

// The order of the fields here is the order of the keys in the saved text, so moving a line
// changes the files that are written.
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
  // The parser's own error is dropped here, because a file that isn't JSON gets one plain
  // sentence.
  if (!tree) return std::unexpected(QuorError::message(std::string(kNotJson)));
  const json::Value* marker = tree->find("zelvprofile");
  // The marker counts only when the tree holds it as an unsigned integer. 1.0, -1 and "1" are held
  // as other types, give a null pointer and end as kNotProfile, just like a missing marker or 0.
  const std::uint64_t* format = marker ? std::get_if<std::uint64_t>(&marker->data) : nullptr;
  if (!tree->is_object() || !format || *format == 0)
    return std::unexpected(QuorError::message(std::string(kNotProfile)));
  // This has to come before `read_value`: a newer format may have changed the other members, and
  // reading them first would report the file as damaged.
  if (*format > 1) return std::unexpected(QuorError::message(std::string(kNewer)));
  auto profile = json::read_value<StudioProfile>(*tree);
  // The full stop is added here, so the reader's text comes without one: "missing field `name`"
  // becomes "...incomplete: missing field `name`."
  if (!profile)
    return std::unexpected(QuorError::message(fmt::format("{}{}.", kDamaged, profile.error().text())));
  return std::move(*profile);
}

std::string_view daw_label(build::Daw daw) noexcept {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a DAW is added. Other leaves the switch and takes the general wording below.
  switch (daw) {
    case build::Daw::Reaper: return "REAPER";
    case build::Daw::Bitwig: return "Bitwig Studio";
    case build::Daw::StudioOne: return "Studio One";
    case build::Daw::Cubase: return "Cubase";
    case build::Daw::Logic: return "Logic Pro";
    case build::Daw::ProTools: return "Pro Tools";
    case build::Daw::Ableton: return "Ableton Live";
    case build::Daw::FlStudio: return "FL Studio";
    case build::Daw::Other: break;
  }
  return "another DAW";
}

Result<StudioProfile> load(const std::filesystem::path& path) {
  struct stat st {};
  // Asking for the size first reports a missing file with its errno and path, and refuses a huge
  // one before its contents are read.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(error::io_error_at_errno(path));
  // The comparison is strict, so a file of exactly 4,194,304 bytes still loads.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
    return std::unexpected(QuorError::message(std::string(kTooBig)));
  // The limit is passed again because the file may have grown since `stat`.
  QUOR_TRY(auto bytes, files::read_text(path, kMaxFileBytes, kTooBig));
  const std::string_view text = bytes;
  // Checked before parsing, so that bad bytes are reported as an Io error that names the path and
  // not as kNotJson.
  if (!text::is_valid_utf8(text))
    return std::unexpected(error::io_error_at(
        path, error::IoError::made(error::IoKind::Other, "stream did not contain valid UTF-8")));
  return parse(text);
}

Result<void> save(const std::filesystem::path& path, const StudioProfile& profile) {
  // The text is built whole in memory, so its size is known before the disk is touched.
  const std::string text = to_text(profile);
  // A file that could not be opened again is no save.
  if (text.size() > kMaxFileBytes) return std::unexpected(QuorError::message(std::string(kTooBigToSave)));
  return files::write_replacing(path, text);
}

StudioProfile StudioProfile::tidied() const {
  StudioProfile out = *this;
  out.zelvprofile = 1;
  out.style = style.tidied();
  // A name of blanks becomes empty here and is still saved; reporting it is left to `problems`.
  out.name = std::string(text::trim_white_space(name));
  out.naming.name_prefix = std::string(text::trim_white_space(naming.name_prefix));
  if (out.branding && out.branding->is_empty()) out.branding.reset();
  return out;
}

// The naming line is always there. Each later line appears only when its part of the profile holds
// something, so a default profile gives exactly one line.
std::vector<std::string> StudioProfile::summary() const {
  std::vector<std::string> out;
  std::vector<std::string> naming_parts{naming.number_files ? "numbered tracks" : "unnumbered tracks"};
  if (naming.group_folders) naming_parts.emplace_back("a folder per group when tidying");
  if (const auto prefix = text::trim_white_space(naming.name_prefix); !prefix.empty())
    naming_parts.push_back(fmt::format("names start \"{}\"", prefix));
  out.push_back(fmt::format("Naming: {}", fmt::join(naming_parts, ", ")));
  if (build) {
    std::string rate = "the files' own rate";
    if (build->sample_rate) {
      // Whole rates are shown without decimals: 48000 gives 48.0, equal to its floor, so "48 kHz";
      // 44100 gives 44.1, so "44.1 kHz".
      const double khz = *build->sample_rate / 1000.0;
      rate = khz == std::floor(khz) ? fmt::format("{} kHz", static_cast<std::uint64_t>(khz))
                                    : fmt::format("{:.1f} kHz", khz);
    }
    const std::string_view format = build->format == build::PcmFormat::i16   ? "16-bit"
                                    : build->format == build::PcmFormat::i24 ? "24-bit"
                                                                             : "32-bit float";
    // The stored flag counts only for Other. Studio One, Cubase and Logic mention the AAF even
    // when it is false, and the remaining DAWs leave it out even when it is true.
    bool aaf = false;
    switch (build->daw) {
      case build::Daw::StudioOne:
      case build::Daw::Cubase:
      case build::Daw::Logic: aaf = true; break;
      case build::Daw::Other: aaf = build->aaf; break;
      default: break;
    }
    out.push_back(fmt::format("Bounces for {} at {}, {}{}", daw_label(build->daw), rate, format,
                              aaf ? ", with an AAF" : ""));
  }
  if (!style.names.empty() || !style.colours.empty())
    out.push_back(fmt::format("Groups: {} renamed, {} recoloured", style.names.size(), style.colours.size()));
  if (!lexicon.empty()) out.push_back(text::count(lexicon.size(), "naming term", "naming terms"));
  if (!specs.empty()) {
    std::vector<std::string_view> names;
    // The views point into `specs`, which stays unchanged until the names are joined.
    for (const auto& s : specs) names.push_back(s.name);
    out.push_back(fmt::format("Delivery specs: {}", fmt::join(names, ", ")));
  }
  if (branding && !branding->is_empty()) {
    const auto brand_name = text::trim_white_space(branding->name);
    out.push_back(fmt::format("Report branding{}{}",
                              brand_name.empty() ? "" : fmt::format(": {}", brand_name),
                              branding->logo ? ", with a logo" : ""));
  }
  return out;
}

std::vector<std::string> StudioProfile::problems() const {
  std::vector<std::string> out;
  if (text::trim_white_space(name).empty()) out.emplace_back("The profile needs a name.");
  for (std::string& p : style.problems()) out.push_back(std::move(p));
  if (branding)
    for (std::string& p : brand::problems(*branding)) out.push_back(std::move(p));
  for (const auto& s : specs)
    for (const std::string& p : delivery::spec::problems(s))
      out.push_back(fmt::format("Spec \"{}\": {}", s.name, p));
  // A set, not a list: a shared profile may carry tens of thousands of terms.
  std::unordered_set<std::string> keys;
  for (const auto& term : lexicon) {
    // The trimmed term keeps its capitals for the message, while the lower-case key is what gets
    // compared.
    const std::string_view trimmed = text::trim_white_space(term.term);
    std::string key = text::to_lower(trimmed);
    if (key.empty()) {
      out.emplace_back("A naming term is blank.");
      // Blank terms stay out of the set, so two of them give two "blank" messages and no "there
      // twice".
      continue;
    }
    // The first spelling goes in silently and each later one is reported: "Sub", " sub " and "SUB"
    // give two messages.
    if (!keys.insert(std::move(key)).second)
      out.push_back(fmt::format("The naming term \"{}\" is there twice.", trimmed));
  }
  // Code points are counted, not bytes, so an accented letter in one code point counts once. The
  // prefix is taken untrimmed: twelve letters and a space make 13 and are reported.
  if (text::count_code_points(naming.name_prefix) >= 13)
    out.emplace_back("The name prefix is longer than 12 characters.");
  return out;
}

}  // namespace quor_core::profile
