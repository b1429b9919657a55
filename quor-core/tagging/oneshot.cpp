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
"mean":[0.032653,0.0,0.0,0.0,0.0,0.0,0.0,0.170505,0.035131,0.062679,0.198794,0.028618,0.0,0.077382,0.038975,0.0,0.0,0.085392,0.0,0.0,0.170844,0.074675,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.072727,0.035347,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
"scale":[0.059923,0.01,0.01,0.01,0.01,0.01,0.01,0.277925,0.077374,0.071434,0.289341,0.068542,0.01,0.117283,0.063293,0.01,0.01,0.133832,0.01,0.01,0.296877,0.143433,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.130424,0.071534,0.02,0.02,0.02,0.02,0.02,0.02,0.02,0.02,0.02,0.02],
"w":[[-5.429132,0.0,0.0,0.0,0.0,0.0,0.0,-1.814641,3.048199,-1.003478,1.346927,0.371472,0.0,-1.468295,-0.22951,0.0,0.0,1.553973,0.0,0.0,-3.671397,-0.207281,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.341674,-8.146901,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [1.406646,0.0,0.0,0.0,0.0,0.0,0.0,-6.129328,1.855204,1.985367,0.514667,-0.3298,0.0,-0.073981,1.885456,0.0,0.0,0.669617,0.0,0.0,-0.192589,-0.512807,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.703599,1.280926,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [2.462467,0.0,0.0,0.0,0.0,0.0,0.0,3.742651,-3.044155,-0.68457,0.564824,-0.330201,0.0,-0.916611,-0.247076,0.0,0.0,1.583,0.0,0.0,1.18557,0.604934,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.112415,1.859913,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [-2.165844,0.0,0.0,0.0,0.0,0.0,0.0,-4.239719,-5.549807,1.506486,-1.534305,1.014888,0.0,1.069721,-0.145739,0.0,0.0,-2.687023,0.0,0.0,-0.893593,-0.916758,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.297932,1.504767,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [0.993952,0.0,0.0,0.0,0.0,0.0,0.0,3.46393,1.619393,-0.997042,-0.7565,-1.240995,0.0,1.469343,-0.5608,0.0,0.0,0.228364,0.0,0.0,1.262307,0.881405,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,-2.486025,1.851758,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [2.73191,0.0,0.0,0.0,0.0,0.0,0.0,4.977108,2.071167,-0.806763,-0.135614,0.514636,0.0,-0.080177,-0.702331,0.0,0.0,-1.34793,0.0,0.0,2.309703,0.150507,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.030404,1.649536,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]],
"b":[-3.008874,-0.32371,1.89812,-3.318496,2.630956,2.122005],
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
