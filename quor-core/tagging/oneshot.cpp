#include "quor-core/tagging/oneshot.hpp"

#include <algorithm>
#include <array>

#include "quor-core/json/record.hpp"

namespace quor_core::oneshot {

const json::Table& json_table(const Correction*) {
  // clang-format off
  static const json::Record<Correction> t = json::record<Correction>("Correction")
      .field<&Correction::input>("input")
      .field<&Correction::sample_class>("class")
      .field<&Correction::was>("was")
      .field<&Correction::file>("file");
  // clang-format on
  return t;
}

const json::Table& json_table(const Description*) {
  // clang-format off
  static const json::Record<Description> t = json::record<Description>("Description")
      .field<&Description::format>("format")
      .field<&Description::classes>("classes")
      .field<&Description::mean>("mean")
      .field<&Description::scale>("scale")
      .field<&Description::w>("w")
      .field<&Description::b>("b")
      .field<&Description::use_from>("use_from")
      .field<&Description::sure_from>("sure_from");
  // clang-format on
  return t;
}

std::string correction_line(const Correction& correction) {
  // A correction holds no path and no float, so writing it cannot fail.
  std::string line = json::write(correction).value_or(std::string());
  line += '\n';
  return line;
}

std::vector<Correction> corrections_from_text(std::string_view text) {
  std::vector<Correction> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (auto c = json::read_text<Correction>(line)) out.push_back(std::move(*c));
  }
  return out;
}

std::optional<std::string> corrections_text_after(std::string_view old_text,
                                                  std::span<const Correction> added) {
  std::vector<const Correction*> counted;
  for (const Correction& c : added)
    if (json::bytes_from_hex(c.input).size() == kInputFeatures) counted.push_back(&c);
  if (counted.empty()) return std::nullopt;

  std::vector<Correction> lines = corrections_from_text(old_text);
  std::erase_if(lines, [&](const Correction& old) {
    return std::any_of(counted.begin(), counted.end(),
                       [&](const Correction* c) { return c->input == old.input; });
  });
  for (const Correction* c : counted) lines.push_back(*c);
  const std::size_t from = lines.size() > kMaxCorrections ? lines.size() - kMaxCorrections : 0;
  std::string text;
  for (std::size_t i = from; i < lines.size(); ++i) text += correction_line(lines[i]);
  return text;
}

namespace {

// The names the classifier's classes are shown by, one per sample class.
constexpr std::array<std::string_view, 10> kDisplayNames = {"Kick", "Snare",      "Hat", "Clap", "808",
                                                            "Perc", "Vocal Chop", "FX",  "Loop", "Other"};

bool fits(const Description& d) {
  if (d.format != 1 || d.mean.size() != kInputFeatures || d.scale.size() != kInputFeatures) return false;
  if (d.classes.empty() || d.w.size() != d.classes.size() || d.b.size() != d.classes.size()) return false;
  for (const auto& row : d.w)
    if (row.size() != kInputFeatures) return false;
  for (const auto& name : d.classes)
    if (std::find(kDisplayNames.begin(), kDisplayNames.end(), name) == kDisplayNames.end()) return false;
  return true;
}

}  // namespace

std::optional<Description> usable_description(std::string_view text) {
  auto d = json::read_text<Description>(text);
  if (!d || !fits(*d)) return std::nullopt;
  return std::move(*d);
}

}  // namespace quor_core::oneshot
