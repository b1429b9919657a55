#include "app/studio/progress.hpp"

#include "app/delivery/progress.hpp"

namespace quor_app::studio {

void send_check_progress(const Channel& channel, const quor_core::delivery::CheckProgress& event) {
  (void)delivery::send_check_event(channel, delivery::BatchEvent{delivery::CheckStep{event}});
}

}  // namespace quor_app::studio
