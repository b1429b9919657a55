// How a fixed copy orders the cutdowns a delivery lacks: the planner hands every missing 60, 30
// or 15 second cutdown to a `CutdownMaker`, which either plans the rendered file or says why not.
// `NoCutdowns` plans nothing, so each missing cutdown is listed as still to come.
//
//   NoCutdowns none;
//   auto plan = plan_with(report, options, none);
#pragma once

#include <optional>
#include <string>

#include "quor-core/delivery/fix/plan.hpp"
#include "quor-core/delivery/versions/versions_found.hpp"

namespace quor_core::delivery::fix {

// Borrowed by one planning call and used from its thread only.
class CutdownMaker {
 public:
  virtual ~CutdownMaker() = default;
  // The planned cutdown of `kind` (cut60, cut30 or cut15) for the track, or none.
  [[nodiscard]] virtual std::optional<PlannedFile> plan(const versions::TrackVersions& track,
                                                        versions::VersionKind kind) = 0;
  // Why the last `plan` of the same track and kind gave none; none when there is no reason.
  [[nodiscard]] virtual std::optional<std::string> why_not(const versions::TrackVersions& track,
                                                           versions::VersionKind kind) = 0;
};

// The maker used when no cutdowns can be made: it plans nothing and gives no reason.
class NoCutdowns final : public CutdownMaker {
 public:
  [[nodiscard]] std::optional<PlannedFile> plan(const versions::TrackVersions&,
                                                versions::VersionKind) override {
    return std::nullopt;
  }
  [[nodiscard]] std::optional<std::string> why_not(const versions::TrackVersions&,
                                                   versions::VersionKind) override {
    return std::nullopt;
  }
};

}  // namespace quor_core::delivery::fix
