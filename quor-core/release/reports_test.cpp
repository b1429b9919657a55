#include "quor-core/release/reports.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_core::reports {
namespace {

TEST(CrashRecord, WritesOneCompactLineAndReadsItBack) {
  const CrashRecord r{1700000000, "0.1.0", "index out of range", "scan.cpp:42", false};
  EXPECT_EQ(
      crash_text(r),
      R"({"when":1700000000,"app":"0.1.0","message":"index out of range","where":"scan.cpp:42","unexpectedExit":false})");
  auto back = crash_from_text(crash_text(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
}

TEST(CrashRecord, ReaderCases) {
  struct Case {
    std::string_view text, error;
  };
  const Case cases[] = {
      {R"({"when":-5,"app":"a","message":"m","where":""})", ""},
      {R"({"when":1,"app":"a","message":"m","where":"","unexpectedExit":true,"x":null})", ""},
      {R"({"when":1.5,"app":"a","message":"m","where":""})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"when":1,"app":"a","message":"m"})", "missing field `where`"},
      {R"({"when":1,"app":"a","message":"m","where":"","unexpectedExit":null})", "expected a boolean"},
      {R"({"when":1,"when":1,"app":"a","message":"m","where":""})", "duplicate field `when`"},
      {R"({"when":1,"app":null,"message":"m","where":""})", "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    auto r = crash_from_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().display();
      EXPECT_EQ(r->unexpected_exit, c.text.find("true") != std::string_view::npos);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().display().find(c.error), std::string::npos) << r.error().display();
    }
  }
}

}  // namespace
}  // namespace quor_core::reports
