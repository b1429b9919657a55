#include "app/review/review.hpp"

#include <algorithm>
#include <string>

#include "app/cutdown/services.hpp"
#include "app/library/analysis_cache.hpp"
#include "app/paths.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/review/archive_review.hpp"
#include "quor-core/review/review.hpp"

namespace quor_app {

namespace {

namespace model = quor_core::model;

// The folder's own name as the archive review shows it: its last component, empty for a root.
std::string folder_name(const std::filesystem::path& folder) {
  const std::filesystem::path name = folder.filename();
  if (name.empty() || name == "." || name == "..") return {};
  return quor_core::text::lossy_utf8(name.native());
}

}  // namespace

Answer review_session(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(auto assets, assets_for(call.state(), root));
  // Async commands already run on the blocking pool, so the review runs here, off the main thread.
  const auto sorted = quor_core::review::in_review_order(std::move(assets));
  return json_answer(quor_core::review::review(sorted, quor_core::review::standard_detectors(),
                                               cutdowns::song_structure(call.app(), root)));
}

Answer review_archive(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(const auto assets, assets_for(call.state(), root));
  return json_answer(quor_core::projects::review_archive(assets, folder_name(root)));
}

}  // namespace quor_app
