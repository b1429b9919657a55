/*
 * Renders a build plan as FCPXML text and writes it to a new file. Item positions are first turned
 * into whole sample counts, from which the session's length follows; the text is then built top to
 * bottom, with the items walked once for the assets and once more for the clips that refer to
 * them. Times stay integer fractions over the session rate, so no rounding creeps in after the
 * first step. Names and URLs are escaped at the point where they enter the text.
 */
#include "quor-core/session/fcpxml/writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/session/toolkit/xml_text.hpp"

namespace quor_core::session {
namespace {

// 1.5 s at 48000 gives 72000. The negated test sends NaN to 0 along with negative positions. The
// upper bound, as a double, is 2^64, so whatever would not fit is caught before the cast, which
// would be undefined for it.
std::uint64_t offset_samples(double secs, std::uint32_t rate) {
  const double v = numbers::round_half_away(secs * static_cast<double>(rate));
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::string time_text(std::uint64_t samples, std::uint32_t rate) {
  if (samples == 0) return "0s";
  return fmt::format("{}/{}s", samples, rate);
}

// Covers the short names a sequence's `audioRate` uses; another rate, such as 22050, is given as
// 48k, while times and assets keep the real number.
std::string_view rate_text(std::uint32_t rate) {
  switch (rate) {
    case 32000: return "32k";
    case 44100: return "44.1k";
    case 88200: return "88.2k";
    case 96000: return "96k";
    case 176400: return "176.4k";
    case 192000: return "192k";
    default: return "48k";
  }
}

// A dot separates role from subrole in `music.<name>`, so dots within a name become dashes:
// `Lead.Vox 2` gives `Lead-Vox 2`. A blank name would leave the subrole empty and gets a fixed
// one.
std::string role_of(std::string_view name) {
  std::string role(name);
  std::replace(role.begin(), role.end(), '.', '-');
  if (text::trim_white_space(role).empty()) return "Track";
  return role;
}

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace

std::string file_url(std::string_view path) {
  std::string p = text::lossy_utf8(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::string out = "file://";
  if (p.empty() || p.front() != '/') out += '/';
  for (const char ch : p) {
    // `char` may be signed; the unsigned byte makes `é` come out as `%C3%A9`.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
    if (keep)
      out += ch;
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string fcpxml_text(const build::BuildPlan& plan, const std::filesystem::path& folder) {
  const std::uint32_t rate = plan.sample_rate;
  // Starting at 1 gives an empty plan a duration of one sample instead of zero.
  std::uint64_t total = 1;
  std::vector<std::uint64_t> offsets;
  for (const auto& item : plan.items) {
    offsets.push_back(offset_samples(item.position_secs, rate));
    total = std::max(total, add_sat(offsets.back(), item.frames));
  }
  std::string name = plan.session_file.value_or("Zelv session");
  while (name.size() >= 7 && name.ends_with(".fcpxml")) name.erase(name.size() - 7);

  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.8\">\n";
  out += "  <resources>\n";
  out +=
      "    <format id=\"r0\" name=\"FFVideoFormat1080p25\" frameDuration=\"1/25s\" width=\"1920\" "
      "height=\"1080\"/>\n";
  // Asset ids count from 1, and the clip loop below numbers its `ref` the same way, so both must
  // walk the items in the same order.
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const auto& item = plan.items[i];
    out += fmt::format(
        "    <asset id=\"a{}\" name=\"{}\" src=\"{}\" start=\"0s\" duration=\"{}\" hasAudio=\"1\" "
        "audioSources=\"1\" "
        "audioChannels=\"{}\" audioRate=\"{}\"/>\n",
        i + 1, xml_escape(item.name), xml_escape(file_url((folder / item.file).string())),
        time_text(item.frames, rate), item.channels, rate);
  }
  out += "  </resources>\n  <library>\n    <event name=\"Zelv\">\n";
  out += fmt::format("      <project name=\"{}\">\n", xml_escape(name));
  out += fmt::format(
      "        <sequence format=\"r0\" duration=\"{}\" tcStart=\"0s\" tcFormat=\"NDF\" "
      "audioLayout=\"stereo\" "
      "audioRate=\"{}\">\n",
      time_text(total, rate), rate_text(rate));
  out += "          <spine>\n";
  out += fmt::format("            <gap name=\"Gap\" offset=\"0s\" start=\"0s\" duration=\"{}\">\n",
                     time_text(total, rate));
  // The gap starts at 0s, so a clip's offset inside it is also its place on the timeline. Lanes
  // -1, -2 and so on keep overlapping clips apart.
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const auto& item = plan.items[i];
    out += fmt::format(
        "              <asset-clip ref=\"a{0}\" lane=\"-{0}\" offset=\"{1}\" name=\"{2}\" start=\"0s\" "
        "duration=\"{3}\" audioRole=\"music.{4}\"/>\n",
        i + 1, time_text(offsets[i], rate), xml_escape(item.name), time_text(item.frames, rate),
        xml_escape(role_of(item.name)));
  }
  out += "            </gap>\n          </spine>\n        </sequence>\n      </project>\n    </event>\n";
  out += "  </library>\n</fcpxml>\n";
  return out;
}

Result<void> write_fcpxml(const build::BuildPlan& plan, const std::filesystem::path& folder,
                          const std::filesystem::path& path) {
  const std::string text = fcpxml_text(plan, folder);
  return files::write_new(path, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace quor_core::session
