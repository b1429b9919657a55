/*
 * Turns audio into label scores with an ONNX network. Loading reads the model file once, takes the
 * unsure groups from its metadata and prepares the network for one fixed block length. Scoring
 * then runs one way: tag_blocks brings each block to 32 kHz, scores_32k fits it to the block
 * length and computes its mel spectrogram, and scores_for_mel runs the network and checks the
 * result. The free functions at the end share one process-wide slot.
 */
#include "quor-core/tagging/tagger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "quor-core/audio/resample.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/model/finite.hpp"

namespace quor_core::tagger {

namespace {

constexpr std::uint64_t kModelFileCap = 1ull << 30;
// One full block of 320,000 samples plus 1,024 to spare. It is only a starting capacity, so longer
// output still fits by growing the vector.
constexpr std::size_t kResampledReserve = 321024;

// The slot is built on the first call, and set_model_path, status and shared all reach that same
// object.
onnx::ModelSlot<Tagger>& slot() {
  static onnx::ModelSlot<Tagger> s("QUOR_TAGGER_MODEL", [](const std::filesystem::path& path) {
    return Tagger::load(path, kBlockSamples);
  });
  return s;
}

std::vector<std::int64_t> input_shape(std::size_t frames) {
  return {1, 1, static_cast<std::int64_t>(mel::kBands), static_cast<std::int64_t>(frames)};
}

Result<std::vector<lexicon::Group>> read_unsure_groups(const onnx::Graph& graph) {
  std::vector<lexicon::Group> out;
  for (const auto& [key, value] : graph.metadata) {
    if (key != "unsure_groups") continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      // With no comma left, find gives npos and the minimum becomes the length of the rest, so the
      // last name is taken whole.
      const std::size_t comma = std::min(rest.find(','), rest.size());
      const std::string_view trimmed = text::trim_white_space(rest.substr(0, comma));
      // The cap keeps the step past the comma inside the view: "stringsBrass, synths," gives two
      // names and then an empty rest, which ends the loop.
      rest.remove_prefix(std::min(comma + 1, rest.size()));
      if (trimmed.empty()) continue;
      const auto group = lexicon::group_from_name(trimmed);
      if (!group)
        return std::unexpected(QuorError::message(fmt::format(
            "The sound tagger's file names a sound group the program doesn't know: \"{}\".", trimmed)));
      out.push_back(*group);
    }
  }
  return out;
}

}  // namespace

Tagger::Tagger(onnx::Network network, std::string input, std::size_t samples,
               std::vector<lexicon::Group> unsure)
    : network_(std::move(network)),
      input_(std::move(input)),
      frames_(mel::MelFrontEnd::frame_count(samples)),
      samples_(samples),
      unsure_(std::move(unsure)) {}

Result<Tagger> Tagger::load(const std::filesystem::path& path, std::size_t samples_per_block) {
  QUOR_TRY(auto bytes, files::read_whole(path, kModelFileCap));
  QUOR_TRY(auto graph, onnx::read_graph(bytes));
  QUOR_TRY(auto unsure, read_unsure_groups(graph));
  std::string input = graph.inputs.front().name;
  // Must match the shape scores_for_mel passes at run time; both come from the same sample count.
  // 3,200 samples make ten frames.
  const auto shape = input_shape(mel::MelFrontEnd::frame_count(samples_per_block));
  QUOR_TRY(auto network, onnx::Network::from_bytes(bytes, {.fixed = {{input, shape}}}));
  return Tagger(std::move(network), std::move(input), samples_per_block, std::move(unsure));
}

Result<std::vector<float>> Tagger::scores_32k(std::span<const float> samples) const {
  std::vector<float> block(samples_, 0.0f);
  // The zero fill is the padding: 1,000 samples in a 3,200-sample block leave 2,200 zeros.
  std::copy_n(samples.begin(), std::min(samples.size(), samples_), block.begin());
  const std::vector<float> mel = front_.compute(block);
  return scores_for_mel(mel);
}

Result<std::vector<float>> Tagger::scores_for_mel(std::span<const float> mel) const {
  if (mel.size() != frames_ * mel::kBands)
    return std::unexpected(QuorError::internal("the spectrogram doesn't fit the tagger's input"));
  const onnx::Declared& output = network_.graph().outputs.front();
  if (output.element_type != onnx::kFloat)
    return std::unexpected(QuorError::internal("the tagger's first output doesn't hold 32-bit floats"));
  QUOR_TRY(auto outputs, network_.run({{.name = input_, .shape = input_shape(frames_), .values = mel}}));
  // A damaged network, or samples that aren't numbers, give scores no sound was heard as.
  if (!model::internal::finite(outputs.front().values))
    return std::unexpected(QuorError::internal("the tagger gave scores that aren't numbers"));
  return std::move(outputs.front().values);
}

std::optional<std::vector<float>> Tagger::tag_blocks(std::span<const std::vector<float>> blocks,
                                                     std::uint32_t rate) const {
  std::optional<std::vector<float>> sum;
  std::size_t scored = 0;
  for (const auto& block : blocks) {
    Result<std::vector<float>> scores;
    if (rate == kRate) {
      scores = scores_32k(block);
    } else {
      // A new resampler for each block keeps one block's samples from affecting the next.
      resample::Resampler resampler(rate, kRate, 1);
      std::vector<float> at_32k;
      at_32k.reserve(kResampledReserve);
      resampler.push(block, at_32k);
      resampler.produce(at_32k, true);
      scores = scores_32k(at_32k);
    }
    if (!scores) continue;  // a block that can't be scored is left out of the mean
    ++scored;
    if (!sum) {
      sum = std::move(*scores);
    } else {
      const std::size_t n = std::min(sum->size(), scores->size());
      for (std::size_t i = 0; i < n; ++i) (*sum)[i] += (*scores)[i];
    }
  }
  if (!sum) return std::nullopt;
  // Divides by the blocks that scored, not by those given: with one failure in three, by 2. It
  // can't be zero here, since a sum exists only after a block scored.
  for (float& v : *sum) v /= static_cast<float>(scored);
  return sum;
}

void set_model_path(const std::filesystem::path& path) { slot().set_path(path); }

std::string_view status() { return slot().status(); }

const Tagger* shared() { return slot().get(); }

}  // namespace quor_core::tagger
