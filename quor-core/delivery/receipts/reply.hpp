// How the reply to a sender is drafted: to whom, and the two names it carries. The interface sends
// it (the reply command's request, the batch and watch options' "reply"); it is never written.
// Every key may be missing: to "composer", both names empty. `{}` and `[]` are both valid.
#pragma once

#include <cstdint>
#include <string>

#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::reply {

// "composer", "client".
enum class ReplyRole : std::uint8_t { Composer, Client };
QUOR_JSON_ENUM(ReplyRole);

struct ReplyRequest {
  ReplyRole to = ReplyRole::Composer;
  std::string their_name;
  std::string your_name;
  friend bool operator==(const ReplyRequest&, const ReplyRequest&) = default;
};
QUOR_JSON_RECORD(ReplyRequest);

}  // namespace quor_core::delivery::reply
