/*
 * Maps the reply request and its role to and from JSON: each table is a function-local static,
 * built on the first call and shared by later ones.
 */
#include "quor-core/delivery/receipts/reply.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::reply {

const json::Enum& json_enum(const ReplyRole*) {
  static const json::Enum e("ReplyRole", {"composer", "client"});
  return e;
}

// Each key is marked defaulted, so `{}` gives a request to the composer with both names empty.
const json::Table& json_table(const ReplyRequest*) {
  // clang-format off
  static const json::Record<ReplyRequest> t = json::record<ReplyRequest>("ReplyRequest")
      .field<&ReplyRequest::to>("to").defaulted()
      .field<&ReplyRequest::their_name>("theirName").defaulted()
      .field<&ReplyRequest::your_name>("yourName").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery::reply
