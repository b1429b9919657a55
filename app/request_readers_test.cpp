// The records commands receive as arguments, read the way the dispatcher reads them: each case is
// the argument's JSON and either the record it gives or the reader's message inside the shell's
// argument error.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quor-core/delivery/report.hpp"
#include "quor-core/json/args.hpp"
#include "quor-core/studio/profile.hpp"

namespace quor_app {
namespace {

namespace json = quor_core::json;

// Reads `text` as the argument "request" of a command, as the dispatcher does.
template <class T>
quor_core::Result<T> read_arg(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  json::Value args{json::Value::Object{}};
  args.set("request", value ? *value : json::Value{});
  return json::arg<T>(args, "cmd", "request");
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

struct Case {
  std::string text;
  std::string refused;  // a part of the reader's message; empty when the read succeeds
};

template <class T>
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string got = refusal<T>(c.text);
    if (c.refused.empty()) {
      EXPECT_EQ(got, "") << c.text;
    } else {
      EXPECT_NE(got.find(c.refused), std::string::npos) << c.text << "\n  gave: " << got;
    }
  }
}

// A JSON object's text with members removed and others set, from a base object's text.
std::string edited(const std::string& base, std::initializer_list<std::string_view> drop,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> set = {}) {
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
  for (std::size_t i = 0; i < n && i < members.size(); ++i) {
    if (i) out += ",";
    out += json::write_value(members[i].value);
  }
  for (std::size_t i = members.size(); i < n; ++i) out += (i ? ",null" : "null");
  return out + "]";
}

TEST(ReportArgument, RequiresEveryKeyButPlain) {
  const std::string full = *json::write(quor_core::delivery::DeliveryReport{});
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
  auto no_plain = read_arg<quor_core::delivery::DeliveryReport>(edited(full, {"plain"}));
  ASSERT_TRUE(no_plain);
  EXPECT_EQ(no_plain->plain.headline, "");
  EXPECT_TRUE(no_plain->plain.files.empty());
}

TEST(ProfileArgument, NeedsOnlyItsMarkerAndName) {
  check_cases<quor_core::profile::StudioProfile>({
      {R"({"zelvprofile":1,"name":"Studio profile"})", ""},
      {R"({"zelvprofile":99,"name":"Newer"})", ""},  // not compared with our version here
      {R"({"zelvprofile":1})", "missing field `name`"},
      {R"({"name":"x"})", "missing field `zelvprofile`"},
      {R"({"zelvprofile":1.5,"name":"x"})", "floating point `1.5`"},
      {R"({"zelvprofile":1.0,"name":"x"})", "floating point"},
      {R"({"zelvprofile":1e3,"name":"x"})", "floating point"},
      {R"({"zelvprofile":-1,"name":"x"})", "integer `-1`"},
      {R"({"zelvprofile":4294967296,"name":"x"})", "integer `4294967296`"},
      {R"({"zelvprofile":1,"name":"x","naming":null})", "invalid type: null"},
      {R"({"zelvprofile":1,"name":"x","style":null})", "invalid type: null"},
      {R"({"zelvprofile":1,"name":"x","lexicon":null})", "invalid type: null"},
      {R"({"zelvprofile":1,"name":"x","build":null,"branding":null})", ""},
      {R"({"zelvprofile":1,"name":"x","note":"ignored"})", ""},
      {R"([1,"Studio profile"])", ""},
      {R"([1])", "invalid length 1"},
      {"null", "invalid type: null"},
  });
  auto minimal = read_arg<quor_core::profile::StudioProfile>(R"({"zelvprofile":1,"name":"Studio profile"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->revision, 1u);
  EXPECT_EQ(minimal->author, "");
  EXPECT_EQ(minimal->naming, (quor_core::profile::NamingRules{true, true, ""}));
  EXPECT_FALSE(minimal->build);
  EXPECT_FALSE(minimal->branding);
  EXPECT_TRUE(minimal->lexicon.empty());
  EXPECT_TRUE(minimal->specs.empty());
  auto zero = read_arg<quor_core::profile::StudioProfile>(R"({"zelvprofile":1,"name":"x","revision":0})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->revision, 0u);
  EXPECT_EQ(read_arg<quor_core::profile::StudioProfile>(R"([1,"Studio profile"])")->name, "Studio profile");
}

}  // namespace
}  // namespace quor_app
