// Commands for driving the bridge under test: "zelv_test_echo" answers its arguments as given, and
// "zelv_test_progress" sends {"type":"step","done":i,"total":n} n times (argument "count",
// default 5, at most 1000) on the channel of its "onEvent" argument from a worker thread, then
// answers {"sent":n}; "zelv_test_answer_dialog" makes the next open or save dialog answer its
// argument "answer" without being shown; "zelv_test_opened_file" takes the pending document out of its slot
// and answers its path or null. Every other command goes to `rest`. The application only adds these when
// started for automation with ZELV_TEST_COMMANDS=1.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/bridge.hpp"

namespace quor_app::shell {

[[nodiscard]] std::unique_ptr<CommandHandler> with_test_commands(
    std::unique_ptr<CommandHandler> rest,
    std::function<std::optional<std::string>()> take_opened_document = {});

}  // namespace quor_app::shell
