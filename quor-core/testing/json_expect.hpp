// Test-only helpers for the JSON forms of records: reading a record from a parsed value or from
// buffered content as well as from text, naming a reader's error, and checking a table of inputs
// against the error each must give. Header-only; included by tests alone.
//
//   using json_expect::error_of;
//   EXPECT_EQ(error_of(json_expect::from_value<Counts>("[1]")), "invalid length 1, ...");
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::json_expect {

// What the reader lists after an unknown metadata field name ("unknown variant `colour`" + this).
inline const std::string kFieldNames =
    ", expected one of `title`, `artist`, `album`, `composers`, `publishers`, `isrc`, `iswc`, `pro`, "
    "`catalogueNumber`, `description`, `bpm`, `key`, `genre`, `mood`, `instrumentation`, `versionType`, "
    "`explicit`, `vocals`, `tempoFeel`, `keywords`";

// The reader's error with its position ("... at line 1 column 5"), or "(read)" when it read.
template <class T>
std::string error_of(const json::Expected<T>& r) {
  return r ? std::string("(read)") : r.error().text();
}

// The reader's error without its position, or "(read)" when it read.
template <class T>
std::string bare_error_of(const json::Expected<T>& r) {
  return r ? std::string("(read)") : r.error().message;
}

// `text` parsed to a value tree first, then read from the tree.
template <class T>
json::Expected<T> from_value(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return std::unexpected(value.error());
  return json::read_value<T>(*value);
}

// `text` parsed to buffered content first (members in written order), then read from it.
template <class T>
json::Expected<T> from_content(std::string_view text) {
  auto content = json::parse_content(text);
  if (!content) return std::unexpected(content.error());
  return json::read_content<T>(*content);
}

// One input and the error it must give; an empty error: it reads.
struct ReadCase {
  std::string text;
  std::string error;
};

// Whether a table's errors are compared with their position or without it.
enum class Position { Kept, Dropped };

// Reads each case's text as a T, from text or from a value tree, and checks it against its error.
template <class T>
void expect_reads(const std::vector<ReadCase>& cases, bool from_text, Position position = Position::Kept) {
  for (const ReadCase& c : cases) {
    auto r = from_text ? json::read_text<T>(c.text) : from_value<T>(c.text);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.text << ": " << error_of(r);
    else
      EXPECT_EQ(position == Position::Kept ? error_of(r) : bare_error_of(r), c.error) << c.text;
  }
}

}  // namespace quor_core::json_expect
