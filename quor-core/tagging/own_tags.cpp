/*
 * Learns one yes/no classifier for each genre, mood and instrumentation value in a catalogue, then
 * uses them to suggest tags for a new embedding. Tagged files and corrections are gathered, each
 * file becomes an embedding (from a cache on disk where possible), the embeddings are
 * standardised, and the tags are trained in parallel and written as one model file. How far a tag
 * can be relied on is measured on files held out of its training. The latest model is kept in one
 * process-wide store behind a mutex, and is read from disk the first time it is asked for. That
 * reading needs set_dir to have been called, while learning and forgetting are told their folder
 * directly.
 */
#include "quor-core/tagging/own_tags.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/model/finite.hpp"
#include "quor-core/model/usize.hpp"
#include "quor-core/tagging/music.hpp"

namespace quor_core::own_tags {

// The first nine values of the array form are needed; the reason, weights and bias may be left off.
const json::Table& json_table(const TagLayer*) {
  // clang-format off
  static const json::Record<TagLayer> t = json::record<TagLayer>("TagLayer")
      .field<&TagLayer::field>("field")
      .field<&TagLayer::value>("value")
      .field<&TagLayer::examples>("examples").with<model::Usize>()
      .field<&TagLayer::others>("others").with<model::Usize>()
      .field<&TagLayer::held_out_right>("heldOutRight")
      .field<&TagLayer::held_out_found>("heldOutFound")
      .field<&TagLayer::threshold>("threshold")
      .field<&TagLayer::sure>("sure")
      .field<&TagLayer::used>("used")
      .field<&TagLayer::why_not>("whyNot").array_defaulted()
      .field<&TagLayer::w>("w").defaulted()
      .field<&TagLayer::b>("b").defaulted();
  // clang-format on
  return t;
}

// A missing mean or scale is an empty list; the array form needs all eight values.
const json::Table& json_table(const OwnTags*) {
  // clang-format off
  static const json::Record<OwnTags> t = json::record<OwnTags>("OwnTags")
      .field<&OwnTags::format>("format")
      .field<&OwnTags::learnt_at_unix>("learntAtUnix")
      .field<&OwnTags::folder>("folder")
      .field<&OwnTags::files>("files")
      .field<&OwnTags::corrections>("corrections")
      .field<&OwnTags::mean>("mean").defaulted().array_required()
      .field<&OwnTags::scale>("scale").defaulted().array_required()
      .field<&OwnTags::tags>("tags");
  // clang-format on
  return t;
}

namespace {

// Gives the place of the first NaN or infinity as a path, such as "tags[2].w" for the third tag's
// weights, or an empty string when nothing was found.
std::string first_non_finite(const OwnTags& m) {
  using model::internal::finite;
  if (!finite(m.mean)) return "mean";
  if (!finite(m.scale)) return "scale";
  for (std::size_t i = 0; i < m.tags.size(); ++i) {
    const TagLayer& l = m.tags[i];
    const char* bad = !finite(l.held_out_right)   ? "heldOutRight"
                      : !finite(l.held_out_found) ? "heldOutFound"
                      : !finite(l.threshold)      ? "threshold"
                      : !finite(l.w)              ? "w"
                      : !finite(l.b)              ? "b"
                                                  : nullptr;
    if (bad) return fmt::format("tags[{}].{}", i, bad);
  }
  return {};
}

}  // namespace

json::Expected<std::string> write_own_tags(const OwnTags& model) {
  // JSON has no number for NaN or infinity, so the model is refused by the field's name before any
  // text is made.
  if (auto where = first_non_finite(model); !where.empty())
    return std::unexpected(model::internal::non_finite_error(where));
  return json::write(model);
}

// Text that doesn't parse, has another format number or was learnt on embeddings of another length
// gives none, just as if there were no model.
std::optional<OwnTags> usable_own_tags(std::string_view text) {
  auto model = json::read_text<OwnTags>(text);
  // The lengths of scale and of each tag's weights aren't compared here; suggestions checks them
  // against the embedding before it uses them.
  if (!model || model->format != kFormat || model->mean.size() != kEmbeddingSize) return std::nullopt;
  return std::move(*model);
}

const json::Enum& json_enum(const LearnStage*) {
  static const json::Enum e("LearnStage", {"listening", "learning"});
  return e;
}

const json::Table& json_table(const LearnProgress*) {
  // clang-format off
  static const json::Record<LearnProgress> t = json::record<LearnProgress>("LearnProgress")
      .field<&LearnProgress::kind>("kind")
      .field<&LearnProgress::done>("done")
      .field<&LearnProgress::total>("total");
  // clang-format on
  return t;
}

const json::Table& json_table(const Suggestion*) {
  // clang-format off
  static const json::Record<Suggestion> t = json::record<Suggestion>("Suggestion")
      .field<&Suggestion::field>("field")
      .field<&Suggestion::value>("value")
      .field<&Suggestion::confidence>("confidence")
      .field<&Suggestion::reason>("reason");
  // clang-format on
  return t;
}

namespace {

using metadata::Field;

// The order matters: learn_tags sorts the finished tags by a field's position here. A field added
// here also needs its own case in field_word, whose default answers "instrumentation".
constexpr std::array<Field, 3> kFields = {Field::Genre, Field::Mood, Field::Instrumentation};
// Counted in code points after white space is tidied. A longer piece is dropped whole, not cut
// short.
constexpr std::size_t kMaxPiece = 60;
// Counts files really heard, not files gathered. With fewer than 16 no tag could have the 8 files
// on each side that kMinExamples asks for.
constexpr std::size_t kMinListened = 16;
// Applies to both sides of a tag: the files that have it and the files that have another value of
// the same field.
constexpr std::uint64_t kMinExamples = 8;
// Each file is held out in one fold and trained on in the other four.
constexpr int kFolds = 5;
// A fixed number of steps with no early stop, so training time depends only on the number and
// length of the examples.
constexpr int kSteps = 200;

std::string_view field_word(Field f) {
  switch (f) {
    case Field::Genre: return "genre";
    case Field::Mood: return "mood";
    default: return "instrumentation";
  }
}

// 64-bit FNV-1a. The folds are made from it because it gives the same number on every run and
// platform, which std::hash doesn't promise.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  // Bytes are taken as unsigned: a signed char of 0x80 or more would be sign-extended and flip the
  // high bits of the hash too.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Maps 0 to 0.5. For a very negative z the exponential overflows to infinity and the result is 0,
// not NaN.
float logistic(float z) { return 1.0f / (1.0f + std::exp(-z)); }

// Stops at the shorter of the two, so callers that need equal lengths must check them first.
float dot(std::span<const float> w, std::span<const float> x) {
  float s = 0;
  const std::size_t n = std::min(w.size(), x.size());
  for (std::size_t i = 0; i < n; ++i) s += w[i] * x[i];
  return s;
}

// The listened cache as its file holds it: compact, each embedding rounded to 5 places.
std::string cache_text(const std::map<std::string, std::vector<float>>& cache) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, values] : cache) {
    if (!first) out += ',';
    first = false;
    // The key contains a file path, so it goes through the JSON writer for quoting and escaping.
    // The fallback is a quoted empty string, which keeps the text around it well formed.
    out += json::write(key).value_or("\"\"");
    out += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      // No rounding happens here: keep_heard has already rounded what it put in the cache.
      out += numbers::shortest_text(values[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

// The model is read and replaced under the mutex. The folder is set at most once, through the
// once_flag.
struct Store {
  std::mutex mutex;
  std::optional<OwnTags> model;
  std::once_flag dir_once;
  std::optional<std::filesystem::path> dir;
};

Store& store() {
  static Store s;
  return s;
}

// A layer that records a tag without learning it. The weights stay empty and used is false, so
// suggestions passes over it; the caller fills in whyNot and any held-out figures.
TagLayer unused(Field field, std::string_view value, std::uint64_t p, std::uint64_t n) {
  TagLayer l;
  l.field = field;
  l.value = std::string(value);
  l.examples = p;
  l.others = n;
  l.threshold = 1.0f;
  l.used = false;
  return l;
}

}  // namespace

// Cuts on | , / and ; then tidies white space and drops repeats, keeping the first spelling.
// "Rock, hip  hop; rock" gives "Rock" and "hip hop": the third piece equals the first when ASCII
// case is ignored.
std::vector<std::string> split_values(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The test is <= so that start may equal the size after a trailing separator. That last piece is
  // empty and is dropped below.
  while (start <= text.size()) {
    const std::size_t cut = text.find_first_of("|,/;", start);
    const std::string_view piece =
        text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    std::string joined;
    for (std::string_view word : text::split_white_space(piece)) {
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    const bool keep = !joined.empty() && text::count_code_points(joined) <= kMaxPiece &&
                      std::none_of(out.begin(), out.end(),
                                   [&](const std::string& o) { return text::ascii_iequal(o, joined); });
    if (keep) out.push_back(std::move(joined));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return out;
}

// Catalogue tags come first, then the user's feedback replaces them field by field. Both go
// through a map keyed by path, so a file appears once and the result is in path order whatever the
// order of the rows.
LearningSet gather(std::span<const CatalogueRow> rows, std::span<const music_model::StyleFeedback> feedback) {
  std::map<std::filesystem::path, TaggedFile> files;
  for (const CatalogueRow& row : rows) {
    TaggedFile f{row.path, {}};
    for (Field field : kFields) {
      const auto it = row.meta.find(field);
      if (it == row.meta.end()) continue;
      auto values = split_values(it->second);
      if (!values.empty()) f.values[field] = std::move(values);
    }
    // A later row for the same path replaces the earlier one whole; their tags aren't merged. A
    // row with no values in the three fields is left out.
    if (!f.values.empty()) files[row.path] = std::move(f);
  }

  // Keyed by file and field so that the last record wins. An empty label is stored on purpose:
  // after "corrected", a record with some other action takes the correction back, and the
  // catalogue's own tags stand.
  std::map<std::pair<std::filesystem::path, Field>, std::optional<std::string>> labels;
  for (const auto& record : feedback) {
    if (!record.file || (record.task != "genre" && record.task != "mood")) continue;
    const Field field = record.task == "genre" ? Field::Genre : Field::Mood;
    const bool labelled = (record.action == "confirmed" || record.action == "corrected") && record.value;
    labels[{std::filesystem::path(*record.file), field}] = labelled ? record.value : std::nullopt;
  }
  LearningSet set;
  for (const auto& [key, label] : labels) {
    if (!label) continue;
    auto values = split_values(*label);
    std::error_code ec;
    // The error_code form doesn't throw, so a correction for a file that has been moved or deleted
    // is just passed over.
    if (values.empty() || !std::filesystem::is_regular_file(key.first, ec)) continue;
    // Creates the entry if the catalogue had no tags for this file, which is why the path is set
    // again. Only the corrected field is replaced; the others keep their catalogue values.
    auto& f = files[key.first];
    f.path = key.first;
    f.values[key.second] = std::move(values);
    ++set.corrections;
  }
  for (auto& [path, f] : files) set.files.push_back(std::move(f));
  return set;
}

// Path, size and modification time in whole seconds, as in "/m/a.flac|1000|1700000000". A changed
// size or time makes a new key, so the file is listened to again. A file that can't be examined,
// or is dated before 1970, has no key and is left out of learning.
std::optional<std::string> cache_key(const std::filesystem::path& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return fmt::format("{}|{}|{}", text::lossy_utf8(path.native()), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

// Any trouble gives an empty cache instead of an error, since the only cost is listening again.
// One entry that isn't a list of numbers discards the whole cache, not just that entry.
std::map<std::string, std::vector<float>> load_cache(const std::filesystem::path& data_dir) {
  std::map<std::string, std::vector<float>> cache;
  auto bytes = files::read_text(data_dir / kListenedFile, files::kForeignFileCap);
  if (!bytes) return cache;
  auto value = json::parse_value(*bytes);
  if (!value || !value->is_object()) return cache;
  for (const json::Member& m : *value->object()) {
    const json::Value::Array* numbers = m.value.array();
    if (numbers == nullptr) return {};
    std::vector<float> values;
    values.reserve(numbers->size());
    for (const json::Value& n : *numbers) {
      // A JSON number may be held as any of three types, and a component written as 0 or -1 can
      // come back as an integer, so all three are accepted.
      if (const auto* u = std::get_if<std::uint64_t>(&n.data))
        values.push_back(static_cast<float>(*u));
      else if (const auto* i = std::get_if<std::int64_t>(&n.data))
        values.push_back(static_cast<float>(*i));
      else if (const auto* d = std::get_if<double>(&n.data))
        values.push_back(static_cast<float>(*d));
      else
        return {};
    }
    cache[m.key] = std::move(values);
  }
  return cache;
}

// Logistic regression by gradient descent over all the examples at once, with momentum. It starts
// from zero and uses no random numbers, so the same examples in the same order give the same
// weights. With no examples it returns no weights and a bias of 0.
std::pair<std::vector<float>, float> train(std::span<const Example> examples) {
  const std::size_t dims = examples.empty() ? 0 : examples.front().x.size();
  std::vector<float> w(dims, 0.0f), v(dims, 0.0f), g(dims);
  float b = 0, vb = 0;
  const auto positives = static_cast<std::size_t>(
      std::count_if(examples.begin(), examples.end(), [](const Example& e) { return e.label; }));
  // Both counts are at least 1, so a side without examples doesn't cause a division by zero.
  const float p_count = positives == 0 ? 1.0f : static_cast<float>(positives);
  const float n_count = std::max(static_cast<float>(examples.size()) - static_cast<float>(positives), 1.0f);
  for (int step = 0; step < kSteps; ++step) {
    std::fill(g.begin(), g.end(), 0.0f);
    float gb = 0;
    for (const Example& e : examples) {
      const std::size_t n = std::min(dims, e.x.size());
      float z = 0;
      for (std::size_t d = 0; d < n; ++d) z += w[d] * e.x[d];
      z += b;
      const float p = logistic(z);
      const float y = e.label ? 1.0f : 0.0f;
      // Each side gets half the total weight however many files it has: with 10 files for and 90
      // against, one file for counts 0.05 and one against about 0.0056. Without this a rare tag
      // would mostly learn to say no.
      const float f = (p - y) * 0.5f / (e.label ? p_count : n_count);
      for (std::size_t d = 0; d < n; ++d) g[d] += f * e.x[d];
      gb += f;
    }
    for (std::size_t d = 0; d < dims; ++d) {
      // The 0.3 term pulls weights towards zero, which matters when there are far fewer files than
      // dimensions. The 0.9 carries over most of the last step.
      v[d] = 0.9f * v[d] - 0.005f * (g[d] + 0.3f * w[d]);
      w[d] = w[d] + v[d];
    }
    // The bias isn't pulled towards zero, as it only shifts the score.
    vb = 0.9f * vb - 0.005f * gb;
    b = b + vb;
  }
  return {std::move(w), b};
}

// Finds the lowest cut at which enough of the accepted files are right. It walks down from the
// best score, taking the top k as accepted, and lets a later match overwrite an earlier one. With
// at least 3 files, a target of 0.8 and scores 0.9 yes, 0.8 yes, 0.7 yes, 0.6 no, 0.55 yes, it
// first takes 0.7 (3 of 3), passes over 0.6 (3 of 4) and ends at 0.55 (4 of 5), with recall 1.
Threshold pick_threshold(std::vector<std::pair<float, bool>> pairs, std::uint64_t min_count, float target) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return numbers::higher_total(a.first, b.first); });
  const auto total_pos = static_cast<std::size_t>(
      std::count_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.second; }));
  // At least 1, so recall is 0 rather than 0/0 when no file has the tag.
  const float t_count = static_cast<float>(std::max<std::size_t>(total_pos, 1));
  Threshold out;
  std::size_t tp = 0;
  for (std::size_t k = 1; k <= pairs.size(); ++k) {
    if (pairs[k - 1].second) ++tp;
    const float precision = static_cast<float>(tp) / static_cast<float>(k);
    const float score = pairs[k - 1].first;
    // A cut can't fall between equal scores, because everything at or above the threshold is
    // accepted. Only the last of a run of equal scores may be chosen.
    const bool apart = k == pairs.size() || score > pairs[k].first;
    if (k >= min_count && precision >= target && apart && score > 0.5f) {
      out.threshold = score;
      out.precision = precision;
      out.recall = static_cast<float>(tp) / t_count;
    }
  }
  if (out.threshold) return out;
  // With no cut good enough, the figures at a plain 0.5 are given instead, so the caller can still
  // say how well the tag did. The threshold stays empty.
  std::size_t above = 0, above_pos = 0;
  for (const auto& [score, positive] : pairs) {
    if (!(score >= 0.5f)) continue;
    ++above;
    if (positive) ++above_pos;
  }
  if (above > 0) {
    out.precision = static_cast<float>(above_pos) / static_cast<float>(above);
    out.recall = static_cast<float>(above_pos) / t_count;
  }
  return out;
}

// Learns one tag in two rounds. Five fold models score the files they didn't see, and those pooled
// scores set the thresholds; then a final model is trained on every file. The values in files are
// indexes into both normalised and folds, and labels runs in step with files.
TagLayer learn_tag(Field field, std::string_view value, std::span<const std::size_t> files,
                   std::span<const bool> labels, std::span<const std::vector<float>> normalised,
                   std::span<const int> folds, const std::atomic<bool>& cancel) {
  const auto p = static_cast<std::uint64_t>(std::count(labels.begin(), labels.end(), true));
  const std::uint64_t n = labels.size() - p;
  if (p < kMinExamples || n < kMinExamples) {
    TagLayer l = unused(field, value, p, n);
    l.why_not = fmt::format("Needs at least {} files with it and {} with another {}: has {} and {}.",
                            kMinExamples, kMinExamples, field_word(field), p, n);
    return l;
  }
  std::vector<std::pair<float, bool>> pooled;
  for (int k = 0; k < kFolds; ++k) {
    // Checked once a fold so that cancelling takes effect soon. The empty layer returned is only a
    // placeholder, which learn_tags discards when it sees the flag.
    if (cancel.load()) return unused(field, value, 0, 0);
    std::vector<Example> training;
    std::vector<std::size_t> held;
    for (std::size_t j = 0; j < files.size(); ++j) {
      if (folds[files[j]] == k)
        held.push_back(j);
      else
        training.push_back({normalised[files[j]], labels[j]});
    }
    const bool has_true =
        std::any_of(training.begin(), training.end(), [](const Example& e) { return e.label; });
    const bool has_false =
        std::any_of(training.begin(), training.end(), [](const Example& e) { return !e.label; });
    // One-sided training teaches nothing, so the fold's files go unscored. If all of a tag's files
    // fall in one fold, none of them is ever scored, precision stays at 0 and the tag ends up
    // unused.
    if (!has_true || !has_false) continue;
    const auto [w, b] = train(training);
    // Scores from all the folds are pooled, as one fold alone may hold too few files to choose a
    // cut from.
    for (std::size_t j : held) pooled.emplace_back(logistic(dot(w, normalised[files[j]]) + b), labels[j]);
  }
  // At least 3 files accepted, and 80% of them right.
  const Threshold picked = pick_threshold(pooled, 3, 0.8f);
  if (!picked.threshold) {
    TagLayer l = unused(field, value, p, n);
    // The 80 repeats the 0.8 target given to pick_threshold above; the two must change together.
    l.why_not = fmt::format("On files it hadn't learnt from it was right less than {}% of the time.", 80);
    // Without a threshold these are the figures at the 0.5 cut.
    l.held_out_right = picked.precision;
    l.held_out_found = picked.recall;
    return l;
  }
  // A stricter cut for high confidence, needing 10 files and 98% right. One wrong file is allowed
  // only once 50 are accepted (49 of 50 is 0.98). If no cut is that good, sure stays empty and the
  // tag is never suggested with high confidence.
  const Threshold sure = pick_threshold(pooled, 10, 0.98f);
  std::vector<Example> all;
  // The fold models are thrown away. The held-out figures and thresholds come from them, and stand
  // as an estimate for this model, which has seen every file.
  for (std::size_t j = 0; j < files.size(); ++j) all.push_back({normalised[files[j]], labels[j]});
  auto [w, b] = train(all);
  // Shortens the weights as text in the model file. The bias is a single number and keeps its full
  // precision.
  for (float& x : w) x = numbers::round_half_away(x, 5);
  TagLayer l;
  l.field = field;
  l.value = std::string(value);
  l.examples = p;
  l.others = n;
  l.held_out_right = picked.precision;
  l.held_out_found = picked.recall;
  l.threshold = *picked.threshold;
  l.sure = sure.threshold;
  l.used = true;
  l.w = std::move(w);
  l.b = b;
  return l;
}

Result<OwnTags> learn(const std::filesystem::path& catalogue, std::span<const CatalogueRow> rows,
                      std::span<const music_model::StyleFeedback> feedback,
                      const std::filesystem::path& data_dir, const Progress& progress,
                      const std::atomic<bool>& cancel) {
  // Left empty when there is nothing to listen to or no music model. learn_with gives each case
  // its own message, and checks for missing tags first.
  Listener listen;
  // The model is asked for only once there is something to listen to.
  if (!gather(rows, feedback).files.empty()) {
    if (const music_model::MusicModel* m = music_model::model()) {
      // listen_all calls this from several threads at once, all sharing the one model. A file that
      // can't be read or embedded gives none and is left out, without ending the run.
      listen = [m](const std::filesystem::path& path) -> std::optional<std::vector<float>> {
        auto samples = music_model::read_mono(path, music_model::kListenSeconds);
        if (!samples) return std::nullopt;
        auto e = music_model::embed(*m, *samples, 1);
        if (!e) return std::nullopt;
        return std::move(*e);
      };
    }
  }
  return learn_with(listen, catalogue, rows, feedback, data_dir, progress, cancel);
}

namespace {

using Report = std::function<void(LearnStage, std::uint64_t, std::uint64_t)>;

// One file as listened to: its cache key and its embedding, both none when it couldn't be.
struct Heard {
  std::optional<std::string> key;
  std::optional<std::vector<float>> embedding;
};

// Every file's embedding, from the cache when it holds the file as it is now, else listened to,
// in parallel.
Result<std::vector<Heard>> listen_all(const Listener& listen, const LearningSet& set,
                                      const std::map<std::string, std::vector<float>>& cache,
                                      const parallel::Options& wide, const Report& report,
                                      const std::atomic<bool>& cancel) {
  const std::size_t total = set.files.size();
  report(LearnStage::Listening, 0, total);
  // Atomic because the workers count together.
  std::atomic<std::uint64_t> listened_count{0};
  auto heard = parallel::map_index(total, wide, [&](std::size_t i) -> Heard {
    // Once cancelled, the remaining files return empty at once. The check after the loop turns
    // that into an error, so the gaps aren't taken for files that failed.
    if (cancel.load()) return {};
    auto key = cache_key(set.files[i].path);
    if (!key) return {};
    std::optional<std::vector<float>> e;
    // An entry of another length is treated as missing. The file is listened to again and
    // keep_heard overwrites the entry.
    if (const auto it = cache.find(*key); it != cache.end() && it->second.size() == kEmbeddingSize)
      e = it->second;
    else
      e = listen(set.files[i].path);
    if (!e) return {};
    const std::uint64_t count = ++listened_count;
    // Reports every fifth file and the last: when all of 12 are heard, that is 5, 10 and 12. The
    // call comes from a worker thread, so the caller's progress function must cope with that.
    if (count % 5 == 0 || count == total) report(LearnStage::Listening, count, total);
    return {std::move(key), std::move(e)};
  });
  if (!heard) return std::unexpected(heard.error());
  if (cancel.load()) return std::unexpected(QuorError::cancelled());
  return std::move(*heard);
}

// The files listened to, with their embeddings and the fold each is held out in: by folder, or
// by file when every file is in one folder.
struct Listened {
  // The three lists run in step, one entry per file heard. The file pointers point into the
  // LearningSet, which must outlive them.
  std::vector<std::vector<float>> embeddings;
  std::vector<const TaggedFile*> files;
  std::vector<int> folds;
};

// Keeps what was heard, and puts it in the cache rounded (a file whose embedding isn't finite is
// taken out of it: it would make the whole cache unreadable next time).
Listened keep_heard(std::vector<Heard>& heard, const LearningSet& set,
                    std::map<std::string, std::vector<float>>& cache) {
  Listened out;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    Heard& h = heard[i];
    if (!h.embedding) continue;
    std::vector<float> rounded = *h.embedding;
    for (float& v : rounded) v = numbers::round_half_away(v, 5);
    if (std::all_of(rounded.begin(), rounded.end(), [](float v) { return std::isfinite(v); }))
      cache[*h.key] = std::move(rounded);
    else
      cache.erase(*h.key);
    // Moved out, so the heard list is spent afterwards. Training gets the embedding as it was
    // heard; only the cache's copy is rounded.
    out.embeddings.push_back(std::move(*h.embedding));
    out.files.push_back(&set.files[i]);
    // Files in one folder share a fold, so a held-out file isn't judged by a model trained on its
    // neighbours, which are often alike and would flatter the result.
    out.folds.push_back(
        static_cast<int>(fnv1a(text::lossy_utf8(set.files[i].path.parent_path().native())) % kFolds));
  }
  auto& folds = out.folds;
  // With every file in one fold, holding it out would leave nothing to train on. This also happens
  // when several folders land in the same fold. Each file is then placed by its own path.
  if (!folds.empty() && std::all_of(folds.begin(), folds.end(), [&](int f) { return f == folds.front(); })) {
    for (std::size_t i = 0; i < out.files.size(); ++i)
      folds[i] = static_cast<int>(fnv1a(text::lossy_utf8(out.files[i]->path.native())) % kFolds);
  }
  return out;
}

// Each dimension's mean and spread (at least 0.0001) over the embeddings, and the embeddings
// standardised by them.
struct Normalised {
  std::vector<float> mean;
  std::vector<float> scale;
  std::vector<std::vector<float>> embeddings;
};

// Needs at least one embedding, as it divides by their number; learn_with has already insisted on
// kMinListened. The results are a copy, so the input is unchanged.
Normalised normalise(const std::vector<std::vector<float>>& embeddings) {
  const auto m_float = static_cast<float>(embeddings.size());
  Normalised out{std::vector<float>(kEmbeddingSize, 0.0f), std::vector<float>(kEmbeddingSize, 0.0f),
                 embeddings};
  auto& mean = out.mean;
  auto& scale = out.scale;
  for (std::size_t d = 0; d < kEmbeddingSize; ++d) {
    float sum = 0;
    // A dimension missing from a short embedding counts as 0.
    for (const auto& e : embeddings) sum += d < e.size() ? e[d] : 0.0f;
    mean[d] = sum / m_float;
    float var = 0;
    for (const auto& e : embeddings) {
      const float diff = (d < e.size() ? e[d] : 0.0f) - mean[d];
      var += diff * diff;
    }
    // The floor matters for a dimension that is the same in every file: its spread is 0, and
    // dividing by that would give NaN or infinity.
    scale[d] = std::max(std::sqrt(var / m_float), 0.0001f);
  }
  for (auto& e : out.embeddings)
    for (std::size_t d = 0; d < std::min(e.size(), kEmbeddingSize); ++d) e[d] = (e[d] - mean[d]) / scale[d];
  return out;
}

// One tag to learn: a field's value (spelt as most files spell it, case aside), the files with the
// field, and whether each has the value.
struct Job {
  Field field;
  std::string value;
  // Indexes into the list of files heard, with labels in step.
  std::vector<std::size_t> files;
  std::vector<bool> labels;
};

// Spellings of one tag meet here: letter case aside, and however their accents are stored (one
// tagger writes "É" as one character, another as "E" and a combining accent).
std::string same_tag_key(std::string_view value) { return text::nfc(text::to_lower(value)); }

// A file without the field takes no part in that field's tags: an empty genre says nothing about
// whether the file is rock. Files with the field but another value are the examples against.
std::vector<Job> tag_jobs(const std::vector<const TaggedFile*>& listened) {
  std::vector<Job> jobs;
  for (Field field : kFields) {
    std::vector<std::size_t> field_files;
    for (std::size_t i = 0; i < listened.size(); ++i)
      if (listened[i]->values.contains(field)) field_files.push_back(i);
    if (field_files.empty()) continue;
    std::map<std::string, std::map<std::string, std::uint64_t>> groups;
    std::vector<std::set<std::string>> keys;  // each field file's tags, as they meet
    for (std::size_t i : field_files) {
      keys.emplace_back();
      for (const auto& v : listened[i]->values.at(field)) {
        std::string key = same_tag_key(v);
        // Counts each spelling under its shared key, to choose the one to show later.
        ++groups[key][v];
        keys.back().insert(std::move(key));
      }
    }
    for (const auto& [key, spellings] : groups) {
      Job job{field, {}, field_files, {}};
      std::uint64_t best = 0;
      // Spellings come in byte order and a tie goes to the later one: with "Rock" 3 times and
      // "rock" 3 times, "rock" is kept.
      for (const auto& [spelling, count] : spellings)
        if (count >= best) {
          best = count;
          job.value = spelling;
        }
      // Compared by key and not by spelling, so a file tagged "ROCK" is an example for "Rock".
      for (const auto& file_keys : keys) job.labels.push_back(file_keys.contains(key));
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

// Every tag learnt in parallel, in the fields' order, the used ones first, then by examples and
// value.
Result<std::vector<TagLayer>> learn_tags(const std::vector<Job>& jobs, const Normalised& normalised,
                                         const std::vector<int>& folds, const parallel::Options& wide,
                                         const Report& report, const std::atomic<bool>& cancel) {
  report(LearnStage::Learning, 0, jobs.size());
  std::atomic<std::uint64_t> learnt{0};
  // The workers only read the jobs, embeddings and folds, and each returns its own layer, so
  // nothing but the counter needs guarding. Progress counts may arrive slightly out of order.
  auto layers = parallel::map_index(jobs.size(), wide, [&](std::size_t j) {
    const Job& job = jobs[j];
    // std::vector<bool> holds no bools to point at.
    const std::unique_ptr<bool[]> labels(new bool[job.labels.size()]);
    std::copy(job.labels.begin(), job.labels.end(), labels.get());
    TagLayer layer =
        learn_tag(job.field, job.value, job.files, std::span<const bool>(labels.get(), job.labels.size()),
                  normalised.embeddings, folds, cancel);
    report(LearnStage::Learning, ++learnt, jobs.size());
    return layer;
  });
  if (!layers) return std::unexpected(layers.error());
  // Checked before the layers are used, because a cancelled run leaves placeholders among them.
  if (cancel.load()) return std::unexpected(QuorError::cancelled());
  std::vector<TagLayer> tags = std::move(*layers);
  auto field_rank = [](Field f) { return std::find(kFields.begin(), kFields.end(), f) - kFields.begin(); };
  std::stable_sort(tags.begin(), tags.end(), [&](const TagLayer& a, const TagLayer& b) {
    if (field_rank(a.field) != field_rank(b.field)) return field_rank(a.field) < field_rank(b.field);
    if (a.used != b.used) return a.used;
    if (a.examples != b.examples) return a.examples > b.examples;
    return a.value < b.value;
  });
  return tags;
}

}  // namespace

// The order of steps is deliberate: cheap checks, listening, saving the cache, training, then
// saving the model. An error or a cancel before the last step leaves the old model in place, both
// on disk and in memory.
Result<OwnTags> learn_with(const Listener& listen, const std::filesystem::path& catalogue,
                           std::span<const CatalogueRow> rows,
                           std::span<const music_model::StyleFeedback> feedback,
                           const std::filesystem::path& data_dir, const Progress& progress,
                           const std::atomic<bool>& cancel) {
  // The progress function may be empty. Otherwise it is called from worker threads too.
  const Report report = [&](LearnStage kind, std::uint64_t done, std::uint64_t total) {
    if (progress) progress(LearnProgress{kind, done, total});
  };
  const LearningSet set = gather(rows, feedback);
  // Must come before the listener check: learn passes an empty listener when there are no tags,
  // and the user should hear about the tags.
  if (set.files.empty())
    return std::unexpected(
        QuorError::message("No genre, mood or instrumentation tags were found to learn from."));
  if (!listen)
    return std::unexpected(QuorError::message("Zelv's music model isn't installed, so it can't listen."));

  std::map<std::string, std::vector<float>> cache = load_cache(data_dir);
  // hardware_concurrency may return 0 when the number isn't known, hence at least 1.
  const parallel::Options wide{.width = std::max(1u, std::thread::hardware_concurrency())};
  QUOR_TRY(auto heard, listen_all(listen, set, cache, wide, report, cancel));
  auto listened = keep_heard(heard, set, cache);
  {
    // Saved before the count is checked, so listening already done isn't lost when there are too
    // few files. A failure to save is ignored, as it only means listening again next time.
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (!ec) (void)files::write_replacing(data_dir / kListenedFile, cache_text(cache));
  }
  if (listened.files.size() < kMinListened)
    return std::unexpected(QuorError::message(
        fmt::format("Zelv could listen to only {} tagged files; it needs at least {} to learn from.",
                    listened.files.size(), kMinListened)));

  // The mean and scale are stored in the model, because suggestions must standardise a new
  // embedding in exactly the same way.
  auto normalised = normalise(listened.embeddings);
  const auto jobs = tag_jobs(listened.files);
  QUOR_TRY(auto tags, learn_tags(jobs, normalised, listened.folds, wide, report, cancel));

  OwnTags model;
  model.format = kFormat;
  model.learnt_at_unix = platform::now_unix();
  model.folder = text::lossy_utf8(catalogue.native());
  // The number of files heard, which can be smaller than the number gathered.
  model.files = listened.files.size();
  model.corrections = set.corrections;
  model.mean = std::move(normalised.mean);
  model.scale = std::move(normalised.scale);
  model.tags = std::move(tags);

  auto text = write_own_tags(model);
  if (!text) return std::unexpected(QuorError::internal(text.error().text()));
  // Written whole and renamed: a crash or a full drive mid-write leaves the old model in place.
  QUOR_TRY_VOID(files::write_replacing(data_dir / kModelFile, *text));
  // Replaced only after the file is written, so a failed write doesn't leave memory holding a
  // model the disk lacks.
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  s.model = model;
  return model;
}

// The first folder given stays for the life of the process; later calls do nothing. Only current
// reads from it.
void set_dir(const std::filesystem::path& folder) {
  Store& s = store();
  std::call_once(s.dir_once, [&] { s.dir = folder; });
}

// Returns a copy, so the caller can use it without holding the lock. The file is read under the
// lock, so threads asking together don't each load it.
std::optional<OwnTags> current() {
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  if (s.model) return s.model;
  if (!s.dir) return std::nullopt;
  auto bytes = files::read_text(*s.dir / kModelFile, files::kForeignFileCap);
  if (!bytes) return std::nullopt;
  // An unusable file leaves the store empty, so the next call tries the disk again.
  s.model = usable_own_tags(*bytes);
  return s.model;
}

// Clears the model in memory, then deletes its file. The cache of embeddings stays, so learning
// again needn't listen to unchanged files.
Result<void> forget(const std::filesystem::path& data_dir) {
  {
    Store& s = store();
    const std::lock_guard lock(s.mutex);
    s.model.reset();
  }
  const std::filesystem::path file = data_dir / kModelFile;
  // A file that is already gone counts as success, so forgetting twice is fine.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(error::io_error_at_errno(file));
  return {};
}

// Takes the embedding as the music model gives it, not standardised. If its length doesn't match
// the model's mean and scale, there are no suggestions.
std::vector<Suggestion> suggestions(const OwnTags& model, std::span<const float> embedding) {
  std::vector<Suggestion> out;
  if (embedding.size() != model.mean.size() || embedding.size() != model.scale.size()) return out;
  std::vector<float> x(embedding.size());
  for (std::size_t d = 0; d < x.size(); ++d) x[d] = (embedding[d] - model.mean[d]) / model.scale[d];
  std::vector<std::pair<float, const TagLayer*>> candidates;
  for (const TagLayer& l : model.tags) {
    // Checked because dot would quietly score only the shared part of two different lengths.
    if (!l.used || l.w.size() != embedding.size()) continue;
    const float score = logistic(dot(l.w, x) + l.b);
    // Equality is accepted here, as in pick_threshold, where the file at the cut counted among
    // those accepted.
    if (score >= l.threshold) candidates.emplace_back(score, &l);
  }
  // Best first, so the limit below keeps the strongest for each field.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return numbers::higher_total(a.first, b.first); });
  std::map<Field, int> per_field;
  for (const auto& [score, l] : candidates) {
    // At most three for each field, so a crowd of likely genres can't push out the moods.
    if (per_field[l->field] >= 3) continue;
    ++per_field[l->field];
    // High confidence needs the stricter cut as well. A tag without one gets medium however high
    // it scores.
    const bool sure = l->sure && score >= *l->sure;
    // This is the tag's record at its threshold on held-out files, not a chance for this file:
    // 0.8333 is shown as 83.
    const auto percent =
        static_cast<long long>(numbers::round_half_away(static_cast<double>(l->held_out_right) * 100.0));
    out.push_back(
        {l->field, l->value, sure ? music_model::Confidence::High : music_model::Confidence::Medium,
         fmt::format(
             "Learnt from your catalogue: on files it hadn't learnt from, it was right {}% of the time.",
             percent)});
  }
  return out;
}

}  // namespace quor_core::own_tags
