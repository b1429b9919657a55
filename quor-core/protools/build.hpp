// Building a saved Pro Tools session from a bounce: refuses early when the build can't succeed
// (too old a Pro Tools, missing audio, a session already open, a dialog in the way, too little
// space, a rate Pro Tools can't run at), creates the session blank or from a template, puts the
// parts in by the version's tier, and saves. Each step goes out as a progress message.
//
//   QUOR_TRY(auto outcome, ptsl::build_session(*pro_tools, spec, chosen_template, send));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/protools/connection.hpp"
#include "quor-core/protools/plan.hpp"

namespace quor_core::ptsl {

struct BuildOutcome {
  std::filesystem::path session_path;
  std::string version;
  std::vector<std::string> notes;  // plain sentences for the report, in the order added
  std::uint64_t tracks =
      0;  // the tracks made: a part built the basic way that Pro Tools didn't import has none
  Tier tier = Tier::Basic;
};

// Receives one progress message: {"type":"step","done":N,"total":M,"what":"..."}.
using StepSink = std::function<void(std::string)>;

// Builds and saves the session inside the bounce folder through `host`. Errors: Message with the
// refusal's or the failed command's sentence; Io at the folder made for a ".ptx" template, or at
// the template when it can't be copied. Nothing done before a failure is undone: the session
// stays open in Pro Tools unsaved.
[[nodiscard]] Result<BuildOutcome> build_session(Host& host, const Spec& spec,
                                                 const std::optional<std::filesystem::path>& template_path,
                                                 const StepSink& send);

}  // namespace quor_core::ptsl
