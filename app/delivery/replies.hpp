// What the user sends to other people: the reply to whoever sent a delivery, a package that hands
// a specification to senders, and the note that goes with a shared specification.
#pragma once

#include "app/call.hpp"

namespace quor_app::delivery {

// delivery_reply: report, request. The reply's whole text, drafted from the check alone.
[[nodiscard]] Answer reply(Call& call);

// spec_share_package: spec, folder. {folder, zip, files, message}; leaves an audit entry.
[[nodiscard]] Answer share_package(Call& call);

// spec_share_note: spec. The note's whole text.
[[nodiscard]] Answer share_note(Call& call);

}  // namespace quor_app::delivery
