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
"mean":[0.034867,0.0,0.0,0.0,0.0,0.0,0.0,0.225006,0.038757,0.102329,0.238811,0.038588,0.0,0.074476,0.086342,0.0,0.0,0.059093,0.0,0.0,0.312449,0.101091,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.126771,0.0826,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
"scale":[0.030112,0.01,0.01,0.01,0.01,0.01,0.01,0.213918,0.031583,0.049523,0.221272,0.027981,0.01,0.051134,0.044663,0.01,0.01,0.036582,0.01,0.01,0.234741,0.099916,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.090906,0.041694,0.02,0.02,0.02,0.02,0.02,0.02,0.02,0.02,0.02,0.02],
"w":[[-0.774207,0.0,0.0,0.0,0.0,0.0,0.0,-16.788338,1.872788,7.376359,3.304694,0.967355,0.0,-1.071027,-3.264975,0.0,0.0,5.007393,0.0,0.0,-2.243573,1.626304,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,-1.442886,-3.11252,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [0.393771,0.0,0.0,0.0,0.0,0.0,0.0,-1.831652,-3.078888,1.840781,0.792657,-1.144505,0.0,0.14998,1.057102,0.0,0.0,2.445094,0.0,0.0,1.006853,-3.154138,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.754412,0.086312,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [0.686585,0.0,0.0,0.0,0.0,0.0,0.0,7.563869,2.948219,-5.105728,1.633734,1.040422,0.0,-1.109266,-3.015121,0.0,0.0,0.443075,0.0,0.0,2.614146,0.966672,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,2.001961,-0.404503,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [-3.95767,0.0,0.0,0.0,0.0,0.0,0.0,-4.515558,-6.258081,2.689108,-8.442163,-2.398683,0.0,-3.187407,10.593376,0.0,0.0,-2.715536,0.0,0.0,-5.141572,-1.162857,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,-1.932856,3.143762,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [0.841291,0.0,0.0,0.0,0.0,0.0,0.0,6.032831,2.204839,-2.834045,-0.482454,-0.29057,0.0,3.754789,-1.277669,0.0,0.0,-2.636955,0.0,0.0,2.209342,1.003881,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,-1.325018,-0.016087,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [2.81023,0.0,0.0,0.0,0.0,0.0,0.0,9.538846,2.311123,-3.966474,3.193532,1.82598,0.0,1.462931,-4.092713,0.0,0.0,-2.543071,0.0,0.0,1.554804,0.720138,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.944386,0.303035,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]],
"b":[-3.836095,-0.217342,3.877811,-7.547266,4.085423,3.63747],
"use_from":0.71,
"sure_from":1.01,
"held_back":"every sound of one soundfont's drum kits (MuseScore General), for judging"})json";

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
