// The cutdowns "Make it pass" asks for, made from a track's stems: the top-ranked edit of the
// length rendered (full mix) into this maker's own work folder and planned into the delivery
// beside the track's mixes. What can't be made leaves its reason for `why_not`.
//
//   deliver::StemCutdowns maker(root, work_root, cache, build_stamp, pattern, taste);
//   QUOR_TRY(auto plan, fix::plan_with(report, options, maker));
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/cutdown/learn/learn.hpp"
#include "quor-core/delivery/fix/cutdown_maker.hpp"

namespace quor_core::cutdown::deliver {

class StemCutdowns final : public delivery::fix::CutdownMaker {
 public:
  // `work_root` holds the work folders; this maker makes one of its own there on first use, so
  // no other maker (another planning, another delivery) can write over the files it planned.
  // `made_before` are planned files an earlier maker made for this delivery: a track and length
  // found there is given again, as long as its file inside `work_root` still has its hash.
  StemCutdowns(std::filesystem::path delivery, std::filesystem::path work_root,
               std::optional<std::filesystem::path> cache, std::string build,
               std::optional<std::string> pattern, learn::Taste taste,
               std::vector<delivery::fix::PlannedFile> made_before = {});

  [[nodiscard]] std::optional<delivery::fix::PlannedFile> plan(const delivery::versions::TrackVersions& track,
                                                               delivery::versions::VersionKind kind) override;
  [[nodiscard]] std::optional<std::string> why_not(const delivery::versions::TrackVersions& track,
                                                   delivery::versions::VersionKind kind) override;

  // A new preview of the delivery supersedes the earlier ones: their work folders (those of
  // this delivery in `work_root`) are removed, and of the other deliveries' only the newest
  // `kKeptWork` are kept. Call before planning.
  static constexpr std::size_t kKeptWork = 8;
  void forget_earlier_work();
  // Once the fixed copy is written, the work is done with: this maker's own folder and those of
  // the files made before it was given are removed.
  void discard_work();

  // Where a track's cutdowns go: beside its first unflagged version's first file, else above
  // its stems' folder (above the topmost folder named like "stems" on the way).
  [[nodiscard]] static std::string target_folder(const delivery::versions::TrackVersions& track);

 private:
  void remember_why(const std::string& key, std::string why);
  [[nodiscard]] std::optional<std::filesystem::path> work_folder();
  void drop_empty_work();  // a folder nothing was rendered into is not left behind

  std::filesystem::path delivery_;
  std::filesystem::path work_root_;
  std::string prefix_;  // of this delivery's work folders
  std::optional<std::filesystem::path> work_;
  std::optional<std::filesystem::path> cache_;
  std::string build_;  // this build's stamp, which keys the analysis cache
  std::optional<std::string> pattern_;
  learn::Taste taste_;
  std::vector<delivery::fix::PlannedFile> made_before_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> whys_;
};

}  // namespace quor_core::cutdown::deliver
