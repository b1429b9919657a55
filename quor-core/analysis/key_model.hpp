// The learned key model: a small classifier ranking the 24 keys from the register-band pitch-class
// profile of a file. Its text is built into the program; when there is none, or it fails its
// checks, the model is absent for the life of the process and keys are decided by the fixed
// major and minor profiles.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quor_core::chroma {

struct KeyModel {
  std::uint32_t format = 0;
  std::vector<double> cuts;  // register boundaries as MIDI notes, strictly increasing
  double floor = 0.001;
  std::vector<std::vector<double>> hidden_w;
  std::vector<double> hidden_b;
  std::array<std::vector<double>, 2> out_w;  // major, minor
  std::array<double, 2> out_b{};
  double likely_from = 0;
  double sure_from = 0;

  // Inputs the model reads: 12 per register band.
  [[nodiscard]] std::size_t inputs() const noexcept { return 12 * (cuts.size() + 1); }
};

// Reads and checks a model text (JSON, format 2); the error names what is wrong. Keys other than
// the model's own are skipped; a key given twice, a missing key other than `floor`, a value of the
// wrong type or shapes that don't fit make the text unusable.
[[nodiscard]] std::expected<KeyModel, std::string> parse_key_model(std::string_view text);

// The process-wide model, or null when it is absent. Decided once, on the first call.
[[nodiscard]] const KeyModel* key_model();

}  // namespace quor_core::chroma
