/*
 * Turns an audio file into graded genre and mood guesses, and keeps the user's reactions to them
 * as JSON lines. style_of_file runs the listening path: read_mono decodes to 48 kHz mono, embed
 * cuts windows and sends each through front end, stretch and network, and style_guesses scores the
 * one embedding once per task. Scoring goes through scores_mixed_with and classify_with, which
 * sort but don't grade; grades are given last, to the guesses that are kept. The listening path
 * turns failures into an absent style, while record_feedback reports its errors and read_feedback
 * passes over what it can't read.
 */
#include "quor-core/tagging/style.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/resample.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/model/finite.hpp"

namespace quor_core::music_model {

// These names and their order are the stored format: a record may also be read from a JSON array
// by position, so moving a field changes what such lines mean. The table is built once, on the
// first call.
const json::Table& json_table(const StyleFeedback*) {
  // clang-format off
  static const json::Record<StyleFeedback> t = json::record<StyleFeedback>("StyleFeedback")
      .field<&StyleFeedback::task>("task")
      .field<&StyleFeedback::action>("action")
      .field<&StyleFeedback::value>("value").array_defaulted()
      .field<&StyleFeedback::guesses>("guesses").defaulted()
      .field<&StyleFeedback::file>("file").array_defaulted()
      .field<&StyleFeedback::folder>("folder").array_defaulted()
      .field<&StyleFeedback::at_unix>("atUnix").defaulted();
  // clang-format on
  return t;
}

namespace {

constexpr std::size_t kKeptValues = 1001 * kMelBands;  // one full window's frames
// Used for the text bank when the model carries no label file: a dot product of 0.01 then becomes
// a logit of 0.33.
constexpr float kDefaultScale = 33.0f;
constexpr float kKeepShare = 0.35f;

// Only the common length counts, so a row longer or shorter than the embedding is not an error,
// and an empty one scores 0.
float dot_product(std::span<const float> a, std::span<const float> b) {
  float s = 0;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// The cubic convolution kernel with a = -0.75.
float cubic(float x) {
  x = std::fabs(x);
  // Both pieces are 0 at x = 1 and the outer one is 0 again at 2, while the kernel is 1 at 0. A
  // position that falls exactly on a frame therefore returns that frame unchanged.
  if (x <= 1.0f) return 1.25f * x * x * x - 2.25f * x * x + 1.0f;
  if (x < 2.0f) return -0.75f * x * x * x + 3.75f * x * x - 6.0f * x + 3.0f;
  return 0.0f;
}

void sort_best_first(std::vector<StyleGuess>& guesses) {
  // Stable, so equal scores keep the order of the labels. NaN scores can reach this sort, because
  // style_guesses erases them only afterwards, and a plain > is no valid ordering for them.
  std::stable_sort(guesses.begin(), guesses.end(), [](const StyleGuess& a, const StyleGuess& b) {
    return numbers::higher_total(a.score, b.score);
  });
}

std::vector<StyleGuess> paired(const std::vector<std::string>& labels, const std::vector<float>& scores) {
  std::vector<StyleGuess> out;
  const std::size_t n = std::min(labels.size(), scores.size());
  // Low is only a placeholder here; style_guesses sets the real grade once the scores are final.
  for (std::size_t k = 0; k < n; ++k) out.push_back({labels[k], scores[k], Confidence::Low});
  sort_best_first(out);
  return out;
}

}  // namespace

std::optional<std::vector<float>> read_mono(const std::filesystem::path& path, std::uint64_t seconds) {
  auto container = sniff::sniff_path(path);
  if (!container) return std::nullopt;
  auto opened = probe::open_source(path, *container);
  if (!opened || !opened->source) return std::nullopt;
  const std::uint32_t rate = opened->info.sample_rate.value_or(0);
  if (rate == 0) return std::nullopt;
  const std::uint64_t target = seconds * kListenRate;
  if (target == 0) return std::nullopt;

  // Made for one channel, because the channels are mixed down before the samples are pushed.
  std::optional<resample::Resampler> resampler;
  if (rate != kListenRate) resampler.emplace(rate, kListenRate, 1);
  std::vector<float> out, block, mono;
  bool ended = false;
  while (out.size() < target) {
    auto frames = opened->source->next_block(block);
    // A decoding error part way discards what was already read, rather than judging a file by a
    // fragment.
    if (!frames) return std::nullopt;
    if (*frames == 0) {
      ended = true;
      break;
    }
    // At least 1, since a channel count of 0 would leave the loop below stepping by nothing and
    // dividing by zero.
    const std::size_t c = std::max<std::size_t>(opened->source->channels(), 1);
    const float divisor = static_cast<float>(c);
    mono.clear();
    for (std::size_t i = 0; i < block.size(); i += c) {
      float sum = 0;
      for (std::size_t j = i; j < std::min(i + c, block.size()); ++j) sum += block[j];
      mono.push_back(sum / divisor);
    }
    if (resampler)
      resampler->push(mono, out);
    else
      out.insert(out.end(), mono.begin(), mono.end());
  }
  // Only a source that ran out is flushed for the resampler's remaining output; when the loop
  // stopped at the target there are enough samples already.
  if (ended && resampler) resampler->produce(out, true);
  // The last block can overshoot the target. Cutting comes before the silence check, so a sound
  // after the limit doesn't count, and an empty vector passes that check as silence too.
  if (out.size() > target) out.resize(target);
  // Nothing read, or digital silence only, gives the model nothing to hear: no guess is made of it.
  if (std::ranges::all_of(out, [](float v) { return v == 0.0f; })) return std::nullopt;
  return out;
}

std::vector<float> stretch(std::span<const float> frames, std::uint64_t count) {
  const std::size_t m = frames.size() / kMelBands;
  // A count of 1 would divide by zero below, and fewer values than one frame would make m - 1 wrap
  // around. These inputs come back unchanged, which means the result need not hold `count` frames.
  if (count <= 1 || count == m || frames.size() < kMelBands) return {frames.begin(), frames.end()};
  const std::size_t c = m - 1;
  std::vector<float> out(count * kMelBands);
  // First and last frames are aligned with each other: 1,001 frames to 1,024 gives a step of 1000
  // / 1023, about 0.9775, so output 0 sits on frame 0 and output 1,023 on frame 1,000.
  const double step = static_cast<double>(c) / static_cast<double>(count - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const double p = step * static_cast<double>(i);
    const double k = std::floor(p);
    // If p rounds to just below a whole number, t becomes 1.0f and the full weight moves to frame
    // k + 1, so the result is the same frame either way.
    const auto t = static_cast<float>(p - k);
    // The arguments are the distances from p to frames k - 1, k, k + 1 and k + 2. Halfway between
    // two frames the weights are -0.09375, 0.59375, 0.59375 and -0.09375, which add up to 1.
    const std::array<float, 4> weights = {cubic(t + 1.0f), cubic(t), cubic(1.0f - t), cubic(2.0f - t)};
    std::array<std::size_t, 4> at{};
    for (int j = 0; j < 4; ++j) {
      // Signed arithmetic, because k - 1 is -1 at the start. Clamping repeats the first or last
      // frame where a neighbour would lie outside.
      const auto idx = static_cast<std::int64_t>(k) - 1 + j;
      at[static_cast<std::size_t>(j)] =
          static_cast<std::size_t>(std::clamp<std::int64_t>(idx, 0, static_cast<std::int64_t>(c)));
    }
    for (std::size_t b = 0; b < kMelBands; ++b) {
      float v = 0;
      for (std::size_t j = 0; j < 4; ++j) v += weights[j] * frames[at[j] * kMelBands + b];
      out[i * kMelBands + b] = v;
    }
  }
  return out;
}

Result<std::vector<float>> embed_mel(const MusicModel& model, std::span<const float> frames) {
  // Checked before the network runs, so `plan` is only given input of the one shape it is called
  // for.
  if (frames.size() != kNetworkFrames * kMelBands)
    return std::unexpected(QuorError::internal("Shape product must be equal to data length"));
  if (!model.plan) return std::unexpected(QuorError::internal("the music model has no network"));
  return model.plan(frames);
}

Result<std::vector<float>> embed(const MusicModel& model, std::span<const float> samples,
                                 std::uint64_t windows) {
  std::vector<float> sum(kEmbedding, 0.0f);
  const std::size_t len = samples.size();
  std::vector<std::size_t> starts;
  if (len > kWindow) {
    // Zero windows count as one, which also keeps the division below from being by zero. Each
    // start is the middle of one of n equal parts of the free range: a minute leaves 2,400,000
    // samples, so one window starts at 1,200,000 (25 s) and two start at 600,000 and 1,800,000.
    const std::uint64_t n = std::max<std::uint64_t>(windows, 1);
    for (std::uint64_t i = 0; i < n; ++i)
      starts.push_back(static_cast<std::size_t>((len - kWindow) * (2 * i + 1) / (2 * n)));
  } else {
    // A signal of ten seconds or less gets a single window, however many were asked for.
    starts.push_back(0);
  }
  std::vector<float> window(kWindow);
  for (std::size_t start : starts) {
    const std::size_t end = std::min(start + kWindow, len);
    // Both bounds are held to the length, so empty samples give an empty part; the modulo below
    // would divide by zero on it.
    const std::span<const float> part = samples.subspan(std::min(start, len), end > start ? end - start : 0);
    if (part.empty()) {
      std::fill(window.begin(), window.end(), 0.0f);
    } else {
      // A short piece is repeated from its beginning to fill the window.
      for (std::size_t i = 0; i < kWindow; ++i) window[i] = part[i % part.size()];
    }
    std::vector<float> frames = model.front.compute(window);
    // Longer output is only cut, never padded. Should there be less than one frame, stretch hands
    // it back as it is and embed_mel refuses its size.
    if (frames.size() > kKeptValues) frames.resize(kKeptValues);
    const std::vector<float> stretched = stretch(frames, kNetworkFrames);
    QUOR_TRY(auto vector, embed_mel(model, stretched));
    // Values past kEmbedding are ignored, so they affect neither the finite check nor the length;
    // a shorter answer leaves the rest at zero.
    const std::size_t n = std::min(vector.size(), kEmbedding);
    for (std::size_t d = 0; d < n; ++d) sum[d] += vector[d];
  }
  // Samples that aren't numbers, or a damaged network, give an embedding that places the file
  // nowhere; guesses or tags scored from it would only be made up.
  if (!model::internal::finite(sum))
    return std::unexpected(QuorError::internal("the music model's embedding isn't made of numbers"));
  // Scaling to unit length also makes an average over the windows needless, as the sum points the
  // same way. An all-zero sum stays zero instead of becoming 0 / 0.
  float s = 0;
  for (float v : sum) s += v * v;
  if (s > 0.0f) {
    const float root = std::sqrt(s);
    for (float& v : sum) v /= root;
  }
  return sum;
}

std::vector<float> softmax(std::span<const float> values) {
  if (values.empty()) return {};
  // Subtracting the largest value keeps exp from overflowing: {1000, 1000} becomes exp(0) twice
  // and gives 0.5 each. NaN is skipped in this search only; it still enters the total and makes
  // the whole result NaN, as does an infinite largest value through inf - inf.
  float m = std::numeric_limits<float>::lowest();
  for (float v : values)
    if (!std::isnan(v) && v > m) m = v;
  std::vector<float> out(values.size());
  float total = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    out[i] = std::exp(values[i] - m);
    total += out[i];
  }
  for (float& v : out) v /= total;
  return out;
}

std::optional<std::vector<StyleGuess>> classify_with(const MusicModel& model,
                                                     std::span<const float> embedding, std::string_view task,
                                                     bool use_layer, std::span<const float> cues) {
  std::vector<float> logits;
  // Points into the model, so the labels aren't copied before they are paired with their scores.
  const std::vector<std::string>* labels = nullptr;
  bool multi = false;
  if (use_layer) {
    const auto it = std::find_if(model.layers.begin(), model.layers.end(),
                                 [&](const auto& l) { return l.first == task; });
    if (it == model.layers.end()) return std::nullopt;
    logits = it->second.logits_with(embedding, cues);
    labels = &it->second.labels;
    multi = it->second.multi;
  } else {
    if (!model.labels) return std::nullopt;
    const auto it = model.labels->tasks.find(std::string(task));
    if (it == model.labels->tasks.end()) return std::nullopt;
    for (const auto& row : it->second.emb)
      logits.push_back(model.labels->logit_scale * dot_product(row, embedding));
    labels = &it->second.labels;
    multi = it->second.multi;
  }
  std::vector<float> scores;
  if (multi) {
    // Each label is scored by itself, so these scores needn't add up to 1: a logit of 0 gives 0.5,
    // and -1000 gives 0 because exp overflows to infinity.
    for (float x : logits) scores.push_back(1.0f / (1.0f + std::exp(-x)));
  } else {
    scores = softmax(logits);
  }
  return paired(*labels, scores);
}

std::optional<std::vector<StyleGuess>> scores_mixed_with(const MusicModel& model,
                                                         std::span<const float> embedding,
                                                         std::string_view task, float weight,
                                                         std::span<const float> cues) {
  const float scale = model.labels ? model.labels->logit_scale : kDefaultScale;
  std::optional<std::vector<StyleGuess>> guesses;
  const auto text = std::find_if(model.text_tasks.begin(), model.text_tasks.end(),
                                 [&](const auto& t) { return t.first == task; });
  if (text != model.text_tasks.end()) {
    std::vector<float> logits;
    // The text bank is always scored as shares of one whole, whatever the task's `multi` says, and
    // comes before the label file when both know the task.
    for (const auto& row : text->second.emb) logits.push_back(scale * dot_product(row, embedding));
    const std::vector<float> scores = softmax(logits);
    guesses.emplace();
    const std::size_t n = std::min(text->second.labels.size(), scores.size());
    for (std::size_t k = 0; k < n; ++k)
      guesses->push_back({text->second.labels[k], scores[k], Confidence::Low});
  } else {
    guesses = classify_with(model, embedding, task, false, {});
    if (!guesses) return std::nullopt;
  }
  if (weight > 0.0f) {
    if (auto layer = classify_with(model, embedding, task, true, cues)) {
      // Dividing by the total turns the layer's scores into shares, which those of a `multi` layer
      // aren't by themselves. A total of 0 or NaN leaves the first scores untouched.
      float total = 0;
      for (const auto& g : *layer) total += g.score;
      if (total > 0.0f) {
        for (auto& g : *guesses) {
          // A label the layer lacks gets 0 from it. One that only the layer has never appears in
          // the result, yet its score stays in the total and lowers the others' shares.
          float from_layer = 0;
          for (const auto& l : *layer)
            if (l.label == g.label) {
              from_layer = l.score;
              break;
            }
          g.score = from_layer * weight / total + g.score * (1.0f - weight);
        }
      }
    }
  }
  // Mixing can change the order, and style_guesses relies on the best being in front.
  sort_best_first(*guesses);
  return guesses;
}

Confidence confidence_of(std::string_view task, std::string_view label, float score) {
  if (std::isnan(score)) return Confidence::Low;
  if (task == "genre") {
    if (score >= 0.92f) return label == "gospel" ? Confidence::Medium : Confidence::High;
    return score >= 0.6f ? Confidence::Medium : Confidence::Low;
  }
  // Mood never grades High: even 0.99 is Medium.
  if (task == "mood") return score >= 0.55f ? Confidence::Medium : Confidence::Low;
  if (score >= 0.5f) return Confidence::High;
  return score >= 0.25f ? Confidence::Medium : Confidence::Low;
}

std::vector<StyleGuess> style_guesses(const MusicModel& model, std::span<const float> embedding,
                                      std::span<const float> cues, std::string_view task) {
  // Mood takes its scores wholly from the trained layer when there is a usable one; genre skips
  // the layer altogether.
  const float weight = task == "mood" ? 1.0f : 0.0f;
  auto mixed = scores_mixed_with(model, embedding, task, weight, cues);
  if (!mixed) return {};
  // A score that isn't a number (label data past the range of a float) guesses nothing, and
  // would make the stored style unreadable.
  std::erase_if(*mixed, [](const StyleGuess& g) { return !std::isfinite(g.score); });
  if (mixed->empty()) return {};
  std::vector<StyleGuess> kept;
  // Read only after the erasing above, which keeps the order, so this is the best finite score.
  // With 0.5 in front the bar is 0.175: 0.1755 is kept and 0.1694 is dropped.
  const float best = mixed->front().score;
  for (std::size_t i = 0; i < mixed->size() && i < 3; ++i)
    if (i == 0 || (*mixed)[i].score >= kKeepShare * best) kept.push_back((*mixed)[i]);
  for (auto& g : kept) g.confidence = confidence_of(task, g.label, g.score);
  return kept;
}

std::optional<Style> style_of_file(const std::filesystem::path& path, std::span<const float> cues) {
  const MusicModel* m = model();
  if (m == nullptr) return std::nullopt;
  auto samples = read_mono(path, kListenSeconds);
  if (!samples) return std::nullopt;
  // One embedding serves both tasks, so the network runs once per file. A task without guesses
  // still yields a Style, with an empty list.
  auto embedding = embed(*m, *samples, 1);
  if (!embedding) return std::nullopt;
  return Style{style_guesses(*m, *embedding, cues, "genre"), style_guesses(*m, *embedding, cues, "mood")};
}

Result<void> record_feedback(const std::filesystem::path& data_dir, const StyleFeedback& feedback) {
  const std::filesystem::path file = data_dir / kFeedbackFile;
  const bool task_ok = feedback.task == "mood" || feedback.task == "genre";
  const bool action_ok =
      feedback.action == "confirmed" || feedback.action == "corrected" || feedback.action == "cleared";
  if (!task_ok || !action_ok)
    return std::unexpected(
        QuorError::io(file, error::IoError::made(error::IoKind::Other, std::string(kNotFeedback))));

  // The caller's time is overwritten, and its value goes through confirmed_text. Writing the
  // record to text comes before the folder is made, so a record that can't be written leaves
  // nothing on disk.
  StyleFeedback copy = feedback;
  copy.value =
      build::confirmed_text(feedback.value ? std::optional<std::string_view>(*feedback.value) : std::nullopt);
  copy.at_unix = platform::now_unix();
  QUOR_TRY(std::string line, json::write_result(copy));
  line += '\n';

  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  // A folder that exists already sets no error, so every call may go through here.
  if (ec) return std::unexpected(error::io_error_at(data_dir, ec));
  return files::append_lines(file, line);
}

std::vector<StyleFeedback> read_feedback(const std::filesystem::path& data_dir) {
  std::vector<StyleFeedback> out;
  auto bytes = files::read_text(data_dir / kFeedbackFile, files::kForeignFileCap);
  if (!bytes) return out;
  // A view into `bytes`, which has to stay alive until the loop ends.
  std::string_view text = *bytes;
  // A damaged line (bytes that aren't text among them) is passed over like any line that doesn't
  // read; the user's other confirmations stay.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Moved on before the line is examined, because the `continue` below would otherwise meet the
    // same line for ever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::is_valid_utf8(line)) continue;
    if (auto record = json::read_text<StyleFeedback>(line)) out.push_back(std::move(*record));
  }
  return out;
}

std::string display(std::string_view label) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kFixed = {{
      {"r&b", "R&B"},
      {"lo-fi", "Lo-Fi"},
      {"dream", "Dreamy"},
      {"dark/tense", "Dark / Tense"},
      {"happy/uplifting", "Happy / Uplifting"},
      {"sad/melancholic", "Sad / Melancholic"},
  }};
  // The match is exact, including case: "Lo-fi" isn't found here and goes on to the word rule.
  for (auto [from, to] : kFixed)
    if (label == from) return std::string(to);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    // Splits at single spaces, so a double space gives an empty word between and both spaces
    // survive. "and" stays small wherever it stands.
    const std::size_t space = label.find(' ', pos);
    const std::string_view word =
        label.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
    out += word == "and" ? std::string(word) : text::upper_first(word);
    if (space == std::string_view::npos) break;
    out += ' ';
    pos = space + 1;
  }
  return out;
}

}  // namespace quor_core::music_model
