#include "app/review/review.hpp"

#include <algorithm>
#include <string>

#include "app/library/analysis_cache.hpp"
#include "app/paths.hpp"
#include "quor-core/analysis/key.hpp"
#include "quor-core/analysis/tempo.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/review/archive_review.hpp"
#include "quor-core/review/review.hpp"

namespace quor_app {

namespace {

namespace model = quor_core::model;

// The tempo and key finders the session estimate pools its files' features through.
quor_core::review::Detectors session_detectors() {
  quor_core::review::Detectors d;
  d.tempo_from_beat_activation = [](std::span<const float> curve) {
    return quor_core::features::tempo_from_activations(curve);
  };
  d.tempo_from_onsets = [](std::span<const float> envelope, float frame_rate, float punch_db) {
    return quor_core::features::tempo_from_onsets(envelope, frame_rate, punch_db);
  };
  d.key_from_chroma = [](std::span<const double> profile) -> std::optional<quor_core::features::KeyEstimate> {
    auto found = quor_core::chroma::key_from_chroma(profile);
    if (!found) return std::nullopt;
    return found->estimate;
  };
  return d;
}

// The folder's own name as the archive review shows it: its last component, empty for a root.
std::string folder_name(const std::filesystem::path& folder) {
  const std::filesystem::path name = folder.filename();
  if (name.empty() || name == "." || name == "..") return {};
  return quor_core::text::lossy_utf8(name.native());
}

}  // namespace

std::vector<model::Asset> in_review_order(std::vector<model::Asset> assets) {
  std::ranges::stable_sort(assets, [](const model::Asset& a, const model::Asset& b) {
    return std::string_view(a.rel_path) < std::string_view(b.rel_path);
  });
  return assets;
}

Answer review_session(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(auto assets, assets_for(call.state(), root));
  // Async commands already run on the blocking pool, so the review runs here, off the main thread.
  const auto sorted = in_review_order(std::move(assets));
  return json_answer(quor_core::review::review(sorted, session_detectors()));
}

Answer review_archive(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(const auto assets, assets_for(call.state(), root));
  return json_answer(quor_core::projects::review_archive(assets, folder_name(root)));
}

}  // namespace quor_app
