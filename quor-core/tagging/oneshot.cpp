/*
 * Stores and merges the user's corrections as JSON lines, and sorts short sounds into sample
 * classes with a linear softmax model held as JSON text. For a prediction, `input_bytes` packs a
 * sound into 50 bytes, `classifier` supplies the model and `predict` turns both into ranked
 * probabilities. The model is checked once, when it is read, and that check shares the table of
 * display names with the lookup that turns class names into enum values. Corrections meet the
 * model only through their input, the same 50 bytes as hex text; nothing here changes the model
 * from them.
 */
#include "quor-core/tagging/oneshot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "quor-core/base/numbers.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::oneshot {

// The pointer parameter only selects the overload and is never read. The table is built on the
// first call and lives until exit, so the returned reference stays valid. The order of the fields
// is part of the format: it is the order they are written in, and a record given as a JSON array
// is read by position.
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

// The compiled text also has a "held_back" member with no field here, and it still reads. The two
// thresholds are only loaded; `predict` doesn't apply them, so its caller has to.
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
  // The line feed is the separator `corrections_from_text` splits at, so lines can simply be
  // appended to one another.
  line += '\n';
  return line;
}

std::vector<Correction> corrections_from_text(std::string_view text) {
  std::vector<Correction> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a line feed `end` is npos and the view takes all the rest, so a last line that isn't
    // ended is still read.
    const std::string_view line = text.substr(0, end);
    // npos needs its own case: npos + 1 wraps to 0, the text would stay whole and the loop would
    // never end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (auto c = json::read_text<Correction>(line)) out.push_back(std::move(*c));
  }
  return out;
}

std::optional<std::string> corrections_text_after(std::string_view old_text,
                                                  std::span<const Correction> added) {
  // Pointers into `added` avoid copies until the merge; they hold because the caller's span
  // outlives the call.
  std::vector<const Correction*> counted;
  for (const Correction& c : added)
    if (json::bytes_from_hex(c.input).size() == kInputFeatures) counted.push_back(&c);
  // This comes before the old text is parsed. Past this point the file is rebuilt from the lines
  // that read, so unreadable lines would be dropped from it.
  if (counted.empty()) return std::nullopt;

  std::vector<Correction> lines = corrections_from_text(old_text);
  // Inputs are compared as text, which relies on both sides using lowercase hex.
  std::erase_if(lines, [&](const Correction& old) {
    return std::any_of(counted.begin(), counted.end(),
                       [&](const Correction* c) { return c->input == old.input; });
  });
  for (const Correction* c : counted) lines.push_back(*c);
  // The oldest lines stand first, so the surplus is cut from the front: 2001 lines start at index
  // 1. The comparison keeps the unsigned subtraction from wrapping when there are fewer than 2000.
  const std::size_t from = lines.size() > kMaxCorrections ? lines.size() - kMaxCorrections : 0;
  std::string text;
  for (std::size_t i = from; i < lines.size(); ++i) text += correction_line(lines[i]);
  return text;
}

namespace {

// The names the classifier's classes are shown by, one per sample class.
constexpr std::array<std::string_view, 10> kDisplayNames = {"Kick", "Snare",      "Hat", "Clap", "808",
                                                            "Perc", "Vocal Chop", "FX",  "Loop", "Other"};

// `predict` pairs weights, biases and class names by index, so their counts must agree here.
bool fits(const Description& d) {
  if (d.format != 1 || d.mean.size() != kInputFeatures || d.scale.size() != kInputFeatures) return false;
  if (d.classes.empty() || d.w.size() != d.classes.size() || d.b.size() != d.classes.size()) return false;
  for (const auto& row : d.w)
    if (row.size() != kInputFeatures) return false;
  // With every name in the table, `class_from_name` finds each class later and no probability is
  // left out of the answer.
  for (const auto& name : d.classes)
    if (std::find(kDisplayNames.begin(), kDisplayNames.end(), name) == kDisplayNames.end()) return false;
  return true;
}

}  // namespace

std::optional<Description> usable_description(std::string_view text) {
  auto d = json::read_text<Description>(text);
  // Text that doesn't read and a model that doesn't fit end the same way; the reader's error
  // message isn't passed on.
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
  // NaN has to go first, because the clamp lets it through and it has no integer value to convert
  // to.
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(numbers::round_half_away(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// The trained classifier: a layer fitted on drum one-shots rendered from soundfont kits and
// varied, read through the program's own analysis (models/make/fit_oneshot.py writes this text;
// models/README.md tells how it was made and how well it does).
constexpr std::string_view kCompiledClassifier = R"json({"format":1,
"classes":["Kick","Snare","Hat","Clap","Perc","Other"],
"mean":[0.032427,0.0,0.0,0.0,0.0,0.0,0.0,0.170728,0.034893,0.062585,0.198358,0.028334,0.0,0.077139,0.038765,0.0,0.0,0.085044,0.0,0.0,0.170708,0.074544,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.072573,0.035265,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
"scale":[0.059017,0.01,0.01,0.01,0.01,0.01,0.01,0.278222,0.076248,0.070563,0.288729,0.066876,0.01,0.116196,0.061987,0.01,0.01,0.132184,0.01,0.01,0.296637,0.142929,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.01,0.13002,0.071184,0.02,0.02,0.02,0.02,0.02,0.02,0.02,0.02,0.02,0.02],
"w":[[-5.383928,0.0,0.0,0.0,0.0,0.0,0.0,-1.685295,2.890446,-0.851646,1.300408,0.408405,0.0,-1.579685,-0.090371,0.0,0.0,1.667143,0.0,0.0,-3.838581,-0.210532,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.352822,-8.028569,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [1.441401,0.0,0.0,0.0,0.0,0.0,0.0,-6.431866,1.962504,1.813775,0.510332,0.430092,0.0,-0.203345,1.937231,0.0,0.0,0.527521,0.0,0.0,-0.13241,-0.76283,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.682694,1.271195,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [2.43281,0.0,0.0,0.0,0.0,0.0,0.0,3.811681,-3.235331,-0.692082,0.56265,-0.547981,0.0,-0.869894,-0.291647,0.0,0.0,1.712438,0.0,0.0,1.215831,0.628826,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.124327,1.822881,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [-2.12245,0.0,0.0,0.0,0.0,0.0,0.0,-4.324209,-5.252901,1.613333,-1.527776,0.805632,0.0,1.326415,-0.458509,0.0,0.0,-2.856231,0.0,0.0,-0.820233,-0.673553,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.301516,1.458662,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [0.936544,0.0,0.0,0.0,0.0,0.0,0.0,3.567541,1.614463,-1.051487,-0.744263,-1.37487,0.0,1.444504,-0.418958,0.0,0.0,0.241855,0.0,0.0,1.264721,0.85579,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,-2.490662,1.863478,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],
 [2.695622,0.0,0.0,0.0,0.0,0.0,0.0,5.062148,2.020818,-0.831892,-0.101351,0.278722,0.0,-0.117997,-0.677746,0.0,0.0,-1.292727,0.0,0.0,2.310671,0.162299,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.029304,1.612354,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]],
"b":[-2.937981,-0.437323,1.882222,-3.271359,2.655955,2.108485],
"use_from":0.71,
"sure_from":1.01,
"held_back":"one kit (TR-808) in every soundfont and every kit of one soundfont (MuseScore General), for judging"})json";

}  // namespace

std::optional<std::vector<std::uint8_t>> input_bytes(std::span<const std::uint8_t> ear,
                                                     const features::SoundProfile& p, double length_secs) {
  // Written as a negated range so that a NaN length, for which both comparisons are false, is
  // refused too.
  if (!(length_secs > 0.0 && length_secs <= 2.0) || ear.size() != 40) return std::nullopt;
  std::vector<std::uint8_t> out(ear.begin(), ear.end());
  const auto d = static_cast<float>(length_secs);
  // The order is fixed: each value's position picks its mean, scale and weights. Pitch and length
  // are logarithmic, with floors that keep the logarithm from going below 0. A centroid of 20 Hz
  // gives 0, 200 Hz gives 1/3 and byte 85, 20 kHz gives 255; a length of 0.01 s gives 0 and 2 s
  // gives 255.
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
  // The smallest size bounds the loop, so a description that didn't pass `usable_description`
  // isn't read past its end.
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
  // The largest logit is found first, passing over NaN, because the exponentials are taken
  // relative to it.
  float top = std::numeric_limits<float>::lowest();
  for (float l : logits)
    if (!std::isnan(l) && l > top) top = l;
  float total = 0;
  for (float& l : logits) {
    // Subtracting the largest logit leaves the ratios as they are but keeps each exponential at 1
    // or below, so large logits can't overflow. Logits 2 and 0 become 1 and 0.135, which gives
    // 0.88 and 0.12.
    l = std::exp(l - top);
    total += l;
  }
  const std::size_t pairs = std::min(c.classes.size(), logits.size());
  for (std::size_t k = 0; k < pairs; ++k)
    if (auto cls = class_from_name(c.classes[k])) out.emplace_back(*cls, logits[k] / total);
  // The sort is stable, so equal probabilities stay in the order of the model's class list.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return numbers::higher_total(a.second, b.second); });
  return out;
}

const Description* classifier() {
  // The result of the one reading is kept either way: a failure isn't tried again, and the pointer
  // handed out stays valid until exit.
  static const std::optional<Description> loaded = usable_description(kCompiledClassifier);
  return loaded ? &*loaded : nullptr;
}

}  // namespace quor_core::oneshot
