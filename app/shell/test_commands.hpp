// Commands for driving the bridge under test: "zelv_test_echo" answers its arguments as given, and
// "zelv_test_progress" sends {"type":"step","done":i,"total":n} n times (argument "count",
// default 5, at most 1000) on the channel of its "onEvent" argument from a worker thread, then
// answers {"sent":n}; "zelv_test_answer_dialog" makes the next open or save dialog answer its
// argument "answer" without being shown. Every other command goes to `rest`. The application only
// adds these when started for automation with ZELV_TEST_COMMANDS=1.
#pragma once

#include <memory>

#include "app/shell/bridge.hpp"

namespace quor_app::shell {

[[nodiscard]] std::unique_ptr<CommandHandler> with_test_commands(std::unique_ptr<CommandHandler> rest);

}  // namespace quor_app::shell
