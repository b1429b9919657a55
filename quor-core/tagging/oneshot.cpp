#include "quor-core/tagging/oneshot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "quor-core/base/numbers.hpp"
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

std::optional<samples::SampleClass> class_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kDisplayNames.size(); ++i)
    if (kDisplayNames[i] == name) return static_cast<samples::SampleClass>(i);
  return std::nullopt;
}

namespace {

// A value between 0 and 1 as a byte: clamped, times 255, halves away from zero; NaN is 0.
std::uint8_t quantised(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(numbers::round_half_away(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// The trained classifier: a layer fitted on drum one-shots rendered from soundfont kits and
// varied, read through the program's own analysis (models/make/fit_oneshot.py writes this text;
// models/README.md tells how it was made and how well it does).
constexpr std::string_view kCompiledClassifier = R"json({"format":1,
"classes":["Kick","Snare","Hat","Clap","Perc","Other"],
"mean":[0.059854,0.0,0.0,0.0,0.0,0.0,0.0,0.247197,0.049836,0.150482,0.220754,0.064726,0.0,0.105786,0.062858,0.0,0.0,0.099014,0.0,0.0,0.187134,0.089339,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.096865,0.039818,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
"scale":[0.061812,0.01,0.01,0.01,0.01,0.01,0.01,0.265829,0.053704,0.056881,0.202057,0.038852,0.01,0.082188,0.0409,0.01,0.01,0.085994,0.01,0.01,0.210242,0.065577,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.103023,0.047545,0.02,0.02,0.02,0.02,0.02,0.02,0.02,0.02,0.02,0.02],
"w":[[-5.08982,0.0,0.0,0.0,0.0,0.0,0.0,-2.733938,2.45282,-3.246075,-0.419281,0.435125,0.0,-1.461439,-0.334597,0.0,0.0,1.2168,0.0,0.0,-5.645202,3.192446,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,-0.012444,-5.412657,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [0.749305,0.0,0.0,0.0,0.0,0.0,0.0,-3.306731,1.376001,2.290176,2.000976,-0.026192,0.0,1.682257,0.640337,0.0,0.0,-0.83063,0.0,0.0,-0.751828,-1.925473,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.660898,0.664716,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [2.025075,0.0,0.0,0.0,0.0,0.0,0.0,3.835945,-1.935586,0.270147,0.45251,-0.508548,0.0,-1.678577,0.538571,0.0,0.0,1.400588,0.0,0.0,2.316837,-0.230616,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.748812,0.817522,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [-1.351842,0.0,0.0,0.0,0.0,0.0,0.0,-5.278521,-4.159948,-1.017251,-0.80463,2.822966,0.0,-1.089433,-0.621178,0.0,0.0,0.917388,0.0,0.0,-1.503639,-0.508124,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,-0.091749,1.365798,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [1.608154,0.0,0.0,0.0,0.0,0.0,0.0,3.171526,1.152247,0.919328,-1.30281,-1.875852,0.0,0.044746,0.422774,0.0,0.0,1.628211,0.0,0.0,2.232013,0.453771,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,-2.366993,1.613972,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [2.059129,0.0,0.0,0.0,0.0,0.0,0.0,4.311719,1.114467,0.783676,0.073235,-0.847499,0.0,2.502446,-0.645907,0.0,0.0,-4.332357,0.0,0.0,3.351819,-0.982003,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.061477,0.950651,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]],
"b":[-3.650732,0.344474,2.148752,-2.567936,2.720672,1.00477],
"use_from":0.71,
"sure_from":1.01,
"held_back":"one kit (TR-808) in every soundfont and every kit of one soundfont (MuseScore General), for judging"})json";

}  // namespace

std::optional<std::vector<std::uint8_t>> input_bytes(std::span<const std::uint8_t> ear,
                                                     const features::SoundProfile& p, double length_secs) {
  if (!(length_secs > 0.0 && length_secs <= 2.0) || ear.size() != 40) return std::nullopt;
  std::vector<std::uint8_t> out(ear.begin(), ear.end());
  const auto d = static_cast<float>(length_secs);
  for (float v :
       {p.low, p.voice, p.high, std::log10(std::max(p.centroid_hz, 20.0f) / 20.0f) / 3.0f, p.noisiness,
        p.punch_db / 60.0f, p.active, p.tonal, p.width, std::log10(std::max(d, 0.01f) / 0.01f) / 2.30103f})
    out.push_back(quantised(v));
  return out;
}

std::vector<std::pair<samples::SampleClass, float>> predict(const Description& c,
                                                            std::span<const std::uint8_t> input) {
  std::vector<std::pair<samples::SampleClass, float>> out;
  if (input.size() != kInputFeatures) return out;
  const std::size_t n = std::min({c.mean.size(), c.scale.size(), kInputFeatures});
  std::vector<float> z(n);
  for (std::size_t i = 0; i < n; ++i)
    z[i] = (static_cast<float>(input[i]) / 255.0f - c.mean[i]) / std::max(c.scale[i], 0.000001f);
  const std::size_t classes = std::min(c.w.size(), c.b.size());
  std::vector<float> logits(classes);
  for (std::size_t k = 0; k < classes; ++k) {
    float s = 0;
    const std::size_t m = std::min(c.w[k].size(), z.size());
    for (std::size_t i = 0; i < m; ++i) s += c.w[k][i] * z[i];
    logits[k] = c.b[k] + s;
  }
  float top = std::numeric_limits<float>::lowest();
  for (float l : logits)
    if (!std::isnan(l) && l > top) top = l;
  float total = 0;
  for (float& l : logits) {
    l = std::exp(l - top);
    total += l;
  }
  const std::size_t pairs = std::min(c.classes.size(), logits.size());
  for (std::size_t k = 0; k < pairs; ++k)
    if (auto cls = class_from_name(c.classes[k])) out.emplace_back(*cls, logits[k] / total);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return numbers::higher_total(a.second, b.second); });
  return out;
}

const Description* classifier() {
  static const std::optional<Description> loaded = usable_description(kCompiledClassifier);
  return loaded ? &*loaded : nullptr;
}

}  // namespace quor_core::oneshot
