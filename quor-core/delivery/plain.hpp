// The plain-language summary that ends a delivery report: one headline for the whole check, and
// per file or track its verdict in words and its findings. Every key is always written and
// required on reading; each record may also be given as an array of its values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::plain {

// The kind of an item about part of the delivery that wasn't checked at all.
inline constexpr std::string_view kNotCheckedKind = "not checked";

struct PlainItem {
  std::string what;
  std::string where;
  std::string fix;
  bool blocks = false;  // the delivery cannot pass: a failed must-pass rule, or a part not checked
  std::string kind;     // "pass", "fail", "warning", "couldn't measure" or "not checked"; read as any text
  friend bool operator==(const PlainItem&, const PlainItem&) = default;
};
QUOR_JSON_RECORD(PlainItem);

struct PlainFile {
  std::string subject;
  std::string verdict;
  std::vector<PlainItem> items;
  friend bool operator==(const PlainFile&, const PlainFile&) = default;
};
QUOR_JSON_RECORD(PlainFile);

struct PlainSummary {
  std::string headline;
  std::vector<PlainFile> files;
  friend bool operator==(const PlainSummary&, const PlainSummary&) = default;
};
QUOR_JSON_RECORD(PlainSummary);

}  // namespace quor_core::delivery::plain
