// The Pro Tools commands: testing the connection to a running Pro Tools, building a session in it
// from a bounce folder, and stopping a build that waits on it.
#pragma once

#include <string_view>

#include "app/call.hpp"

namespace quor_app::protools {

// pt_test_connection: {"connected","version","tier","openSession","message"}; never fails.
[[nodiscard]] Answer pt_test_connection(Call& call);

// pt_build_session: builds a session from the bounce "outDir", with the "template" given or the
// one the bounce names (a .ptx or .ptxt file only), sending "step" messages on "onEvent". Answers
// {"sessionPath","tracks","version","tier","notes"}, then notes the build in the audit log.
// Errors: the path check's sentence, the plan's, the connection's and the build's.
[[nodiscard]] Answer pt_build_session(Call& call);

// Ends the calls every running Pro Tools build waits on (the Stop of a build, through
// cancel_build): each build then answers `kStopped` and leaves the session in Pro Tools unsaved,
// as far as it got.
void stop_builds();

inline constexpr std::string_view kStopped =
    "Stopped before the session was saved. What Zelv had made so far stays open in Pro Tools, unsaved.";

}  // namespace quor_app::protools
