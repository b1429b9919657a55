// The sound tagger: a learned sound-event network run over blocks of a file's audio, giving one
// score per label of the sound ontology (527 of them, in the ontology's order), averaged over the
// blocks. The content classes read the scores; the analysis keeps the strongest labels heard.
//
//   tagger::set_model_path(resources / "models/tagger.onnx");   // at start-up
//   if (const tagger::Tagger* t = tagger::shared())              // loads once; null without one
//     auto scores = t->tag_blocks(blocks, rate);
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quor-core/analysis/mel.hpp"
#include "quor-core/analysis/onnx.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/model/lexicon.hpp"

namespace quor_core::tagger {

inline constexpr std::uint32_t kRate = 32000;
inline constexpr std::size_t kBlockSamples = 320000;  // ten seconds: 1,000 frames

class Tagger {
 public:
  // Loads the network for input [1, 1, 128, F], F the frame count of `samples_per_block`
  // samples. Errors: Io for a missing file; Message for a file the engine can't prepare, or one
  // whose "unsure_groups" entry names a group the engine doesn't know.
  [[nodiscard]] static Result<Tagger> load(const std::filesystem::path& path, std::size_t samples_per_block);

  [[nodiscard]] std::size_t frames() const noexcept { return frames_; }
  [[nodiscard]] std::size_t samples() const noexcept { return samples_; }
  // The sound groups this network is known to hear wrongly too often to be sure of (measured on
  // sounds it never trained on): a sound it files in one of them is never called sure. The file
  // names them in its "unsure_groups" entry, group names joined by commas; none without one.
  [[nodiscard]] std::span<const lexicon::Group> unsure_groups() const noexcept { return unsure_; }

  // Scores of mono samples at 32 kHz, cut or padded with zeros to exactly one block.
  [[nodiscard]] Result<std::vector<float>> scores_32k(std::span<const float> samples) const;
  // Scores of one block's mel spectrogram (exactly 128 × F values, band by band). Errors: a
  // spectrogram of another size; the network's.
  [[nodiscard]] Result<std::vector<float>> scores_for_mel(std::span<const float> mel) const;
  // The mean scores of the blocks (mono, at `rate`), each resampled to 32 kHz on its own; a block
  // that fails is left out. None when no block scores.
  [[nodiscard]] std::optional<std::vector<float>> tag_blocks(std::span<const std::vector<float>> blocks,
                                                             std::uint32_t rate) const;

 private:
  Tagger(onnx::Network network, std::string input, std::size_t samples, std::vector<lexicon::Group> unsure);

  onnx::Network network_;
  std::string input_;
  mel::MelFrontEnd front_;
  std::size_t frames_ = 1;
  std::size_t samples_ = 0;
  std::vector<lexicon::Group> unsure_;
};

// The model file of the process-wide tagger ("QUOR_TAGGER_MODEL" names one when none is set);
// only the path present at the first use counts.
void set_model_path(const std::filesystem::path& path);
// "missing" or "ready" before the first use, "loaded" or "couldn't load" after.
[[nodiscard]] std::string_view status();
// The process-wide tagger (ten-second blocks), loaded on first use; null when missing or broken.
[[nodiscard]] const Tagger* shared();

}  // namespace quor_core::tagger
