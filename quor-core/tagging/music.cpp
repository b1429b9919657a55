/*
 * Prepares audio for a neural network, loads that network, and holds the pieces that score its
 * results by genre and mood. FrontEnd turns samples into rows of mel band levels in decibels, the
 * network takes a fixed block of such rows, and labels are scored by a Layer or compared with the
 * text vectors that text_tasks builds. MusicModel::load gathers these from one folder, and model()
 * does that once per process, so set_model_dir has to come before its first call. The filterbank
 * and the network are required; the label, text and layer files may be absent.
 */
#include "quor-core/tagging/music.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "quor-core/analysis/onnx.hpp"
#include "quor-core/audio/fft.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::music_model {

// The pointer's type selects the overload and its value is unused. The table is built on the first
// call and shared afterwards.
const json::Table& json_table(const Layer*) {
  // clang-format off
  static const json::Record<Layer> t = json::record<Layer>("Layer")
      .field<&Layer::labels>("labels")
      .field<&Layer::w>("w")
      .field<&Layer::b>("b")
      .field<&Layer::multi>("multi").defaulted()
      .field<&Layer::hidden>("hidden").array_defaulted()
      .field<&Layer::cues>("cues").array_defaulted();
  // clang-format on
  return t;
}

// The order of words and templates matters: it numbers the rows of the separate float file, as
// task_from reads them.
const json::Table& json_table(const Bank*) {
  // clang-format off
  static const json::Record<Bank> t = json::record<Bank>("Bank")
      .field<&Bank::logit_scale>("logit_scale")
      .field<&Bank::words>("words")
      .field<&Bank::templates>("templates");
  // clang-format on
  return t;
}

const json::Table& json_table(const MoodGroup*) {
  // clang-format off
  static const json::Record<MoodGroup> t = json::record<MoodGroup>("MoodGroup")
      .field<&MoodGroup::name>("name")
      .field<&MoodGroup::labels>("labels")
      .field<&MoodGroup::words>("words");
  // clang-format on
  return t;
}

const json::Table& json_table(const MoodGroups*) {
  // clang-format off
  static const json::Record<MoodGroups> t = json::record<MoodGroups>("MoodGroups")
      .field<&MoodGroups::groups>("groups")
      .field<&MoodGroups::templates>("templates");
  // clang-format on
  return t;
}

namespace {

// Words and templates are looked up in the bank as whole strings, with "{}" left in place, so each
// must match the bank's spelling exactly. One that isn't found there leaves out the whole mood
// task.
constexpr std::string_view kMoodGroups = R"({
  "about": "Zelv's six mood groups. 'labels': the labels that count for each group (each label in exactly one group); 'words': the words the music model is asked about; 'templates': the sentences they go in.",
  "groups": [
    {"name": "calm", "labels": ["calm", "relaxing", "meditative", "soft", "dream"],
     "words": ["calm", "relaxing", "peaceful", "soothing", "gentle", "meditative"]},
    {"name": "happy/uplifting", "labels": ["happy", "upbeat", "uplifting", "inspiring", "hopeful", "fun", "funny", "positive"],
     "words": ["happy", "uplifting", "cheerful", "joyful", "positive", "optimistic"]},
    {"name": "sad/melancholic", "labels": ["sad", "melancholic", "emotional"],
     "words": ["sad", "melancholic", "melancholy", "sorrowful", "gloomy", "lonely"]},
    {"name": "dark/tense", "labels": ["dark", "dramatic"],
     "words": ["dark", "tense", "ominous", "sinister", "eerie", "suspenseful"]},
    {"name": "energetic", "labels": ["energetic", "powerful", "epic", "groovy"],
     "words": ["energetic", "powerful", "intense", "lively", "high energy", "aggressive"]},
    {"name": "romantic", "labels": ["romantic", "sexy"],
     "words": ["romantic", "love", "sensual", "seductive", "sexy"]}
  ],
  "templates": ["This song is {}.", "The mood of this song is {}.", "This music sounds {}."]
})";

// Each name serves both as the label and as the one word looked up in the bank, so changing a name
// here needs the same word there.
constexpr std::array<std::string_view, 29> kGenres = {
    "blues",  "classical", "country",    "disco", "hip hop",     "jazz",          "metal",   "pop",
    "reggae", "rock",      "electronic", "house", "techno",      "drum and bass", "dubstep", "ambient",
    "folk",   "soul",      "funk",       "r&b",   "latin",       "orchestral",    "world",   "punk",
    "indie",  "gospel",    "trap",       "lo-fi", "experimental"};

constexpr std::array<std::string_view, 3> kGenreTemplates = {
    "a {} sounding song", "This is a {} piece of music.", "an example of {} music"};

constexpr std::string_view kWrongSize = "music model filterbank is the wrong size";

// Files of the model are ours and ship with the program; the cap only keeps a damaged folder
// from exhausting memory.
constexpr std::uint64_t kModelFileCap = 1ull << 30;

// A sum of products over the shorter of the two, in order, starting at zero.
float dot(std::span<const float> a, std::span<const float> b) {
  float s = 0;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// An exact, case-sensitive match; the first of several equal entries counts.
std::optional<std::size_t> first_index(const std::vector<std::string>& list, std::string_view text) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == text) return i;
  return std::nullopt;
}

// One zero-shot task: per label the normalised sum of the rows of its words in every template.
template <class Words>
std::optional<TaskLabels> task_from(const Bank& bank, std::span<const float> floats,
                                    const std::vector<std::string>& labels, const Words& words_of,
                                    std::span<const std::string_view> templates) {
  TaskLabels task;
  task.labels = labels;
  const std::size_t t_count = bank.templates.size();
  for (std::size_t l = 0; l < labels.size(); ++l) {
    std::vector<float> sum(kEmbedding, 0.0f);
    for (std::string_view word : words_of(l)) {
      for (std::string_view tmpl : templates) {
        const auto w = first_index(bank.words, word);
        const auto t = first_index(bank.templates, tmpl);
        // A single missing word or template gives up the whole task, so no label is scored from
        // fewer sentences than intended.
        if (!w || !t) return std::nullopt;
        // Rows run through all templates of one word before the next word. With 4 templates, word
        // 2 and template 1 are row 2 * 4 + 1 = 9. There is no bounds check here: text_tasks has
        // compared the size of floats with the bank first.
        const std::size_t at = (*w * t_count + *t) * kEmbedding;
        for (std::size_t d = 0; d < kEmbedding; ++d) sum[d] += floats[at + d];
      }
    }
    // Scaling to length one makes labels comparable whatever their number of words, so the sum
    // needs no division by the count.
    task.emb.push_back(normalised(std::move(sum)));
  }
  return task;
}

template <class T>
std::optional<T> read_record(const std::filesystem::path& path) {
  // A file that can't be read and one that doesn't parse both give none, which lets load treat
  // these records as optional.
  auto bytes = files::read_text(path, kModelFileCap);
  if (!bytes) return std::nullopt;
  auto record = json::read_text<T>(*bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// The seam to the inference engine: the prepared "music.onnx" for input [1, 1, 1024, 64].
Result<Network> load_network(const std::filesystem::path& path);

// dir_mutex guards dir alone. The model is written once inside call_once and not changed
// afterwards; loaded tells status(), which doesn't go through call_once, that it may be read.
struct Process {
  std::mutex dir_mutex;
  std::optional<std::filesystem::path> dir;
  std::once_flag once;
  std::atomic<bool> loaded{false};
  std::optional<MusicModel> model;
};

Process& process() {
  static Process p;
  return p;
}

}  // namespace

std::vector<float> Layer::logits(std::span<const float> x) const {
  std::vector<float> h;
  if (hidden) {
    const std::size_t units = std::min(hidden->w.size(), hidden->b.size());
    h.resize(units);
    for (std::size_t i = 0; i < units; ++i) {
      const float v = hidden->b[i] + dot(hidden->w[i], x);
      // Negative sums become zero. NaN needs its own test because std::max(NaN, 0) returns its
      // first argument, the NaN.
      h[i] = std::isnan(v) ? 0.0f : std::max(v, 0.0f);
    }
    // x now views h, which is why h is declared outside this block: it has to live until the
    // output rows are computed.
    x = h;
  }
  // The shorter of the two sets the count, so a layer file with uneven rows and offsets isn't read
  // past its end.
  const std::size_t outputs = std::min(w.size(), b.size());
  std::vector<float> out(outputs);
  for (std::size_t i = 0; i < outputs; ++i) out[i] = b[i] + dot(w[i], x);
  return out;
}

std::vector<float> Layer::logits_with(std::span<const float> x, std::span<const float> v) const {
  std::vector<float> out = logits(x);
  // Without cues that fit, the plain logits are the answer. The negated comparison also turns away
  // a NaN weight.
  if (!cues || v.size() != cues->mean.size() || cues->w.size() != out.size() || !(cues->weight > 0.0f))
    return out;
  const std::size_t k_count = std::min(v.size(), cues->std.size());
  std::vector<float> z(k_count);
  for (std::size_t k = 0; k < k_count; ++k) {
    const float value = std::isnan(v[k]) ? 0.0f : v[k];
    // The floor avoids a division by zero for a cue that didn't vary, and a NaN spread gets the
    // same floor.
    const float spread = std::isnan(cues->std[k]) ? 0.000001f : std::max(cues->std[k], 0.000001f);
    // The added 0.0001 keeps the logarithm finite: a value of zero gives about -9.21 before the
    // mean is taken off. Negative values count as zero.
    z[k] = (std::log(std::max(value, 0.0f) + 0.0001f) - cues->mean[k]) / spread;
  }
  const std::size_t rows = std::min(cues->w.size(), cues->b.size());
  for (std::size_t j = 0; j < rows; ++j) {
    const float c = dot(cues->w[j], z) + cues->b[j];
    // A weighted mean of the two scores. With weight 0.25, a cue score of 2 and a logit of -2 give
    // 0.5 - 1.5 = -1. Outputs beyond rows keep their plain logit.
    out[j] = c * cues->weight + out[j] * (1.0f - cues->weight);
  }
  return out;
}

const MoodGroups& mood_groups() {
  // Parsed on first use and kept. If the text didn't parse, the groups would be empty rather than
  // an error.
  static const MoodGroups groups = [] {
    auto read = json::read_text<MoodGroups>(kMoodGroups);
    return read ? std::move(*read) : MoodGroups{};
  }();
  return groups;
}

std::span<const std::string_view> genres() { return kGenres; }
std::span<const std::string_view> genre_templates() { return kGenreTemplates; }

std::optional<FrontEnd> FrontEnd::make(std::span<const float> filterbank) {
  constexpr std::size_t kBins = kFrameLength / 2 + 1;
  // The filterbank has one row per frequency bin and one column per band, so a weight is at k *
  // kMelBands + b. Any other size would make those indices wrong.
  if (filterbank.size() != kBins * kMelBands) return std::nullopt;
  FrontEnd f;
  f.window_.resize(kFrameLength);
  // A Hann window, zero at n = 0 and one at n = 512. Dividing by 1024 rather than 1023 makes it
  // periodic.
  for (std::size_t n = 0; n < kFrameLength; ++n)
    f.window_[n] = 0.5f - 0.5f * std::cos(static_cast<float>(n) * 6.2831855f * (1.0f / 1024.0f));
  f.bands_.resize(kMelBands);
  for (std::size_t b = 0; b < kMelBands; ++b) {
    // Only the stretch from the first to the last nonzero weight is kept: 0, 0, 0.5, 1, 0 becomes
    // start 2 with weights 0.5 and 1. Zeros inside the stretch stay, so weight k still belongs to
    // bin start + k.
    std::optional<std::size_t> first, last;
    for (std::size_t k = 0; k < kBins; ++k) {
      if (filterbank[k * kMelBands + b] != 0.0f) {  // NaN counts as a weight too
        if (!first) first = k;
        last = k;
      }
    }
    // A band without weights stays empty, and compute gives it the level of silence.
    if (!first) continue;
    f.bands_[b].start = *first;
    for (std::size_t k = *first; k <= *last; ++k)
      f.bands_[b].weights.push_back(filterbank[k * kMelBands + b]);
  }
  f.plan_ = fft::fft_plan_cache(kFrameLength, false);
  return f;
}

std::vector<float> FrontEnd::compute(std::span<const float> x) const {
  const std::size_t n = x.size();
  if (n == 0) return {};
  constexpr std::size_t kBins = kFrameLength / 2 + 1;
  // Frames are centred on multiples of the hop, so even input shorter than one hop gives a frame.
  const std::size_t frames = n / kFrameHop + 1;
  std::vector<float> out(frames * kMelBands);
  fft::Buffer buffer(kFrameLength);
  std::array<float, kBins> power{};
  // The period of the signal when mirrored at both ends without repeating the end samples. For n =
  // 5 it is 8: position -1 becomes 7 and reads x[1], and position 5 reads x[3].
  const auto m = static_cast<std::int64_t>(2 * n) - 2;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t k = 0; k < kFrameLength; ++k) {
      const std::int64_t p = static_cast<std::int64_t>(i * kFrameHop + k) - 512;
      float sample = x[0];
      // A single sample makes the period zero, and a remainder by zero is undefined, so x[0] is
      // used throughout.
      if (n > 1) {
        std::int64_t q = p % m;
        // In C++ the remainder of a negative number isn't positive, and the first frame starts 512
        // samples before the signal.
        if (q < 0) q += m;
        const auto uq = static_cast<std::size_t>(q);
        sample = uq < n ? x[uq] : x[static_cast<std::size_t>(m) - uq];
      }
      buffer[k] = {sample * window_[k], 0.0f};
    }
    plan_->execute(buffer.data());
    // For real input the upper half of the spectrum mirrors the lower, so these bins hold all of
    // the power information.
    for (std::size_t j = 0; j < kBins; ++j)
      power[j] = buffer[j].real() * buffer[j].real() + buffer[j].imag() * buffer[j].imag();
    for (std::size_t b = 0; b < kMelBands; ++b) {
      const Band& band = bands_[b];
      const std::size_t t = std::min(band.weights.size(), kBins - band.start);
      // The same level as the floor below, 10 * log10(1e-10) = -100, so an empty band looks like a
      // silent one.
      float value = -100.0f;
      if (t > 0) {
        float e = 0;
        for (std::size_t k = 0; k < t; ++k) e += band.weights[k] * power[band.start + k];
        value = 10.0f * std::log10(std::max(e, 1e-10f));
      }
      out[i * kMelBands + b] = value;
    }
  }
  return out;
}

std::vector<std::pair<std::string, TaskLabels>> text_tasks(const Bank& bank, std::span<const float> floats) {
  std::vector<std::pair<std::string, TaskLabels>> out;
  // This check is what keeps the row offsets in task_from inside floats. On a mismatch there are
  // no tasks at all.
  if (floats.size() != bank.words.size() * bank.templates.size() * kEmbedding) return out;

  const MoodGroups& moods = mood_groups();
  std::vector<std::string> mood_names;
  for (const auto& g : moods.groups) mood_names.push_back(g.name);
  std::vector<std::string_view> mood_templates(moods.templates.begin(), moods.templates.end());
  // Label l is group l, since mood_names was filled from the same list in the same order.
  auto mood_words = [&](std::size_t l) {
    return std::vector<std::string_view>(moods.groups[l].words.begin(), moods.groups[l].words.end());
  };
  if (auto task = task_from(bank, floats, mood_names, mood_words, mood_templates))
    out.emplace_back("mood", std::move(*task));

  std::vector<std::string> genre_names(kGenres.begin(), kGenres.end());
  auto genre_words = [&](std::size_t l) { return std::vector<std::string_view>{kGenres[l]}; };
  // Built independently of the mood task, so either can be present without the other.
  if (auto task = task_from(bank, floats, genre_names, genre_words, kGenreTemplates))
    out.emplace_back("genre", std::move(*task));
  return out;
}

Result<std::vector<float>> read_f32_file(const std::filesystem::path& path) {
  QUOR_TRY(auto bytes, files::read_whole(path, kModelFileCap));
  // One to three bytes left over at the end are ignored.
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    // Bytes are joined from the last to the first, so the file is little-endian whatever the
    // machine. 00 00 80 3F becomes 0x3F800000, which is 1.0.
    for (int k = 3; k >= 0; --k)
      bits = (bits << 8) | std::to_integer<std::uint32_t>(bytes[i * 4 + static_cast<std::size_t>(k)]);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

std::vector<float> normalised(std::vector<float> values) {
  float s = 0;
  for (float v : values) s += v * v;
  // A zero vector has no direction and comes back unchanged, which avoids dividing by zero.
  // Otherwise 3 and 4 become 0.6 and 0.8.
  if (s > 0.0f) {
    const float root = std::sqrt(s);
    for (float& v : values) v /= root;
  }
  return values;
}

Result<MusicModel> MusicModel::load(const std::filesystem::path& folder) {
  QUOR_TRY(auto bank_values, read_f32_file(folder / "music_melfb.f32"));
  auto front = FrontEnd::make(bank_values);
  if (!front) return std::unexpected(QuorError::internal(std::string(kWrongSize)));
  QUOR_TRY(auto network, load_network(folder / "music.onnx"));
  MusicModel model{
      std::move(*front), std::move(network), read_record<Labels>(folder / "music_labels.json"), {}, {}};
  // The bank's word list and its floats are useful just together; if either can't be read, the
  // model loads without text tasks.
  if (auto bank = read_record<Bank>(folder / "music_text_bank.json")) {
    if (auto floats = read_f32_file(folder / "music_text_bank.f32"))
      model.text_tasks = music_model::text_tasks(*bank, *floats);
  }
  // A layer that can't be read is skipped, so callers should find a layer by its task name and not
  // by position.
  for (std::string_view task : {"genre", "mood"}) {
    if (auto layer = read_record<Layer>(folder / ("music_layer_" + std::string(task) + ".json")))
      model.layers.emplace_back(std::string(task), std::move(*layer));
  }
  return model;
}

// A later call replaces the folder, but once model() has run, the new one no longer has an effect
// on what is loaded.
void set_model_dir(const std::filesystem::path& folder) {
  Process& p = process();
  const std::lock_guard lock(p.dir_mutex);
  p.dir = folder;
}

std::optional<std::filesystem::path> model_dir() {
  Process& p = process();
  const std::lock_guard lock(p.dir_mutex);
  // Returned as a copy made under the lock, so the caller can use it while another thread sets a
  // new folder.
  return p.dir;
}

std::string_view status() {
  Process& p = process();
  // The acquire pairs with the release in model(): once loaded reads true, the finished model is
  // visible here without a lock.
  if (p.loaded.load(std::memory_order_acquire)) return p.model ? "loaded" : "couldn't load";
  const auto dir = model_dir();
  if (!dir) return "missing";
  std::error_code ec;
  // "ready" means just that the network file exists; loading it can still fail. With the error
  // code, a failed check gives "missing" instead of throwing.
  return std::filesystem::exists(*dir / "music.onnx", ec) && !ec ? "ready" : "missing";
}

const MusicModel* model() {
  Process& p = process();
  // Threads that arrive during the load wait for it. A failed load, or no folder at all, isn't
  // tried again: later calls return null.
  std::call_once(p.once, [&] {
    std::optional<std::filesystem::path> dir = model_dir();
    if (!dir) {
      // The environment variable counts only when no folder has been set.
      if (const char* env = std::getenv("ZELV_MUSIC_DIR")) dir = std::filesystem::path(env);
    }
    if (dir) {
      if (auto loaded = MusicModel::load(*dir)) p.model = std::move(*loaded);
    }
    // Set last, and also after a failure, so status() can't see a half-written model and can tell
    // "couldn't load" from "ready".
    p.loaded.store(true, std::memory_order_release);
  });
  // The pointer refers to the one shared model, which stays in place for the rest of the process;
  // callers don't own it.
  return p.model ? &*p.model : nullptr;
}

namespace {

Result<Network> load_network(const std::filesystem::path& path) {
  QUOR_TRY(auto bytes, files::read_whole(path, kModelFileCap));
  // The graph is read first to learn the input's name, which is needed to fix that input's shape
  // when the network is built.
  QUOR_TRY(auto graph, onnx::read_graph(bytes));
  const std::string input = graph.inputs.front().name;
  const std::vector<std::int64_t> shape = {1, 1, static_cast<std::int64_t>(kNetworkFrames),
                                           static_cast<std::int64_t>(kMelBands)};
  QUOR_TRY(auto network, onnx::Network::from_bytes(bytes, {.fixed = {{input, shape}}}));
  const onnx::Declared output = network.graph().outputs.front();
  // The function owns the network and copies of the name and shape, so it doesn't depend on the
  // file's bytes or this call's locals.
  return [network = std::move(network), input, shape,
          output](std::span<const float> frames) -> Result<std::vector<float>> {
    // Checked on each run, not at load: a network with another output type still loads, and the
    // error comes when it is used.
    if (output.element_type != onnx::kFloat)
      return std::unexpected(QuorError::internal(fmt::format(
          "the network's first output holds elements of type {}, not 32-bit floats", output.element_type)));
    QUOR_TRY(auto outputs, network.run({{.name = input, .shape = shape, .values = frames}}));
    return std::move(outputs.front().values);
  };
}

}  // namespace

}  // namespace quor_core::music_model
