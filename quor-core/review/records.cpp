/*
 * Maps the review's enums and records to JSON. The pointer parameter is unnamed and serves only to
 * pick the overload for a type. Each function builds its table once, on the first call, and
 * returns a reference to that static, which stays valid for later callers.
 */
#include "quor-core/review/records.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::review {

// Names stand in the order of the enumerators: `GroupKind::Versions`, numbered 2, is the third,
// "versions". A kind added or moved in the enum needs the same change here.
const json::Enum& json_enum(const GroupKind*) {
  static const json::Enum e("GroupKind", {"exact", "sameAudio", "versions", "similar"});
  return e;
}

const json::Enum& json_enum(const Area*) {
  static const json::Enum e("Area", {"check", "clean"});
  return e;
}

// clang-format off
const json::Table& json_table(const CleanGroup*) {
  // The keeper's id appears twice in the output, first in `members` and again under `keeper`.
  static const json::Record<CleanGroup> t = json::record<CleanGroup>("CleanGroup")
      .field<&CleanGroup::id>("id")
      .field<&CleanGroup::kind>("kind")
      .field<&CleanGroup::members>("members")
      .field<&CleanGroup::keeper>("keeper")
      .field<&CleanGroup::reason>("reason")
      .field<&CleanGroup::confidence>("confidence");
  return t;
}

const json::Table& json_table(const Finding*) {
  // Fields are bound by member pointer, so the order here is free of the struct's: `message` is
  // written last though declared third.
  static const json::Record<Finding> t = json::record<Finding>("Finding")
      .field<&Finding::asset_id>("assetId")
      .field<&Finding::code>("code")
      .field<&Finding::area>("area")
      .field<&Finding::severity>("severity")
      .field<&Finding::measured>("measured")
      .field<&Finding::message>("message");
  return t;
}

const json::Table& json_table(const SessionTempo*) {
  static const json::Record<SessionTempo> t = json::record<SessionTempo>("SessionTempo")
      .field<&SessionTempo::value>("value")
      .field<&SessionTempo::confidence>("confidence")
      .field<&SessionTempo::source>("source")
      .field<&SessionTempo::agree>("agree")
      .field<&SessionTempo::voters>("voters")
      .field<&SessionTempo::others>("others");
  return t;
}

const json::Table& json_table(const SessionKey*) {
  // Same six keys in the same order as `SessionTempo`; only `value` differs in type, a musical key
  // in place of a number.
  static const json::Record<SessionKey> t = json::record<SessionKey>("SessionKey")
      .field<&SessionKey::value>("value")
      .field<&SessionKey::confidence>("confidence")
      .field<&SessionKey::source>("source")
      .field<&SessionKey::agree>("agree")
      .field<&SessionKey::voters>("voters")
      .field<&SessionKey::others>("others");
  return t;
}

const json::Table& json_table(const SessionEstimate*) {
  // An absent tempo, key or rate is written as null, not dropped, so the four keys are there even
  // for an empty folder.
  static const json::Record<SessionEstimate> t = json::record<SessionEstimate>("SessionEstimate")
      .field<&SessionEstimate::tempo>("tempo")
      .field<&SessionEstimate::key>("key")
      .field<&SessionEstimate::sample_rate>("sampleRate")
      .field<&SessionEstimate::warnings>("warnings");
  return t;
}
// clang-format on

}  // namespace quor_core::review
