// The delivery report read as a command argument, the way the dispatcher reads it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "app/test_arguments.hpp"
#include "quor-core/delivery/report.hpp"

namespace quor_app {
namespace {

namespace json = quor_core::json;
using testing::check_cases;
using testing::read_arg;

// A JSON object's text with members removed and others set, from a base object's text.
std::string edited(const std::string& base, std::initializer_list<std::string_view> drop,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> set = {}) {
  // Removal runs before setting, so a key named in both lists ends up present with its new value.
  // Each new value is itself parsed as JSON: a string has to bring its own quotes, as "\"yes\""
  // does.
  json::Value v = *json::parse_value(base);
  auto* members = v.object();
  for (std::string_view key : drop)
    std::erase_if(*members, [&](const json::Member& m) { return m.key == key; });
  for (auto [key, text] : set) v.set(std::string(key), *json::parse_value(text));
  return json::write_value(v);
}

// The array form of an object's text: its first `n` values in written order.
std::string as_array(const std::string& written, std::size_t n) {
  auto content = json::parse_content(written);
  std::string out = "[";
  const auto& members = std::get<json::Value::Object>(content->value.data);
  // Stops at whichever is smaller, `n` or the number of members; the loop below then fills up to
  // `n` with nulls. With 11 members, 9 leaves out the last two and 12 adds one null.
  for (std::size_t i = 0; i < n && i < members.size(); ++i) {
    if (i) out += ",";
    out += json::write_value(members[i].value);
  }
  for (std::size_t i = members.size(); i < n; ++i) out += (i ? ",null" : "null");
  return out + "]";
}

TEST(ReportArgument, RequiresEveryKeyButPlain) {
  const std::string full = *json::write(quor_core::delivery::DeliveryReport{});
  // An empty second text means the report is accepted. "plain" may be absent but not null, and an
  // unknown key is ignored. With "root" and "passed" both missing, "root" is the one named. In
  // array form 10 values are enough because "plain" comes last.
  check_cases<quor_core::delivery::DeliveryReport>({
      {full, ""},
      {edited(full, {"plain"}), ""},
      {edited(full, {}, {{"plain", "null"}}), "invalid type: null"},
      {edited(full, {"notes"}), "missing field `notes`"},
      {edited(full, {"looseStems"}), "missing field `looseStems`"},
      {edited(full, {}, {{"passed", "\"yes\""}}), "invalid type: string \"yes\", expected a boolean"},
      {edited(full, {"root", "passed"}), "missing field `root`"},
      {edited(full, {}, {{"note", "\"x\""}}), ""},
      {as_array(full, 11), ""},
      {as_array(full, 10), ""},
      {as_array(full, 9), "invalid length 9"},
      {as_array(full, 12), "fewer elements in array"},
      {"\"report\"", "invalid type: string"},
  });
  // Being accepted doesn't show what takes the place of the missing member, so its default is
  // checked here: an empty headline and no files.
  auto no_plain = read_arg<quor_core::delivery::DeliveryReport>(edited(full, {"plain"}));
  ASSERT_TRUE(no_plain);
  EXPECT_EQ(no_plain->plain.headline, "");
  EXPECT_TRUE(no_plain->plain.files.empty());
}

}  // namespace
}  // namespace quor_app
