// The test build of the application: the seams of app/seams.hpp filled in from the environment
// the end-to-end tests set, for `zelv-audio-test` alone (the shipped program never links this).
//
//   ZELV_TEST_COMMANDS=1                 a window started with --automation also answers the
//                                        test commands (app/shell/test_commands.hpp)
//   ZELV_TEST_HOLD_<JOB>=<folder>        the job ("SCAN", "COPY", "BUILD", "CONVERT", "CUTDOWNS")
//                                        over exactly that folder waits there until it is stopped
//   ZELV_TEST_TIDY_STOP=after-placing    a tidy ends the process between placing and arriving, as
//                                        a crash would, so a test can see the next scan recover
#pragma once

namespace quor_app::testing {

// Reads the variables above and installs what they ask for. Call once, before the window starts.
void install_from_environment();

}  // namespace quor_app::testing
