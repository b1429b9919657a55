// Reading records as command arguments, for tests: each case is the argument's JSON and either
// nothing (the read succeeds) or a part of the reader's message inside the shell's argument error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/args.hpp"

namespace quor_app::testing {

// Reads `text` as the argument "request" of a command, as the dispatcher does.
template <class T>
quor_core::Result<T> read_arg(std::string_view text) {
  auto value = quor_core::json::parse_value(text);
  EXPECT_TRUE(value) << text;
  quor_core::json::Value args{quor_core::json::Value::Object{}};
  args.set("request", value ? *value : quor_core::json::Value{});
  return quor_core::json::arg<T>(args, "cmd", "request");
}

// "" when the argument reads, else the reader's message (without the shell's frame).
template <class T>
std::string refusal(std::string_view text) {
  auto r = read_arg<T>(text);
  if (r) return "";
  const std::string frame = "invalid args `request` for command `cmd`: ";
  std::string s = r.error().display();
  EXPECT_EQ(s.rfind(frame, 0), 0u) << s;
  return s.substr(frame.size());
}

struct ArgCase {
  std::string text;
  std::string refused;  // a part of the reader's message; empty when the read succeeds
};

template <class T>
void check_cases(const std::vector<ArgCase>& cases) {
  for (const ArgCase& c : cases) {
    const std::string got = refusal<T>(c.text);
    if (c.refused.empty()) {
      EXPECT_EQ(got, "") << c.text;
    } else {
      EXPECT_NE(got.find(c.refused), std::string::npos) << c.text << "\n  gave: " << got;
    }
  }
}

}  // namespace quor_app::testing
