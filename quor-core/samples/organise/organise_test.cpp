/*
 * Pins the JSON forms of the copy manifest and of the organise mode. The manifest tests go through
 * copy_manifest_text and copy_manifest_from_text, while the mode test uses the generic json
 * readers. Both types can be read from an object or from a positional array, and the tables of bad
 * input fix the error messages as well.
 */
#include "quor-core/samples/organise/organise.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quor-core/json/record.hpp"

namespace quor_core::samples {
namespace {

TEST(CopyManifest, LeavesAnAbsentHashOutAndReadsItBack) {
  CopyManifest m;
  m.source = "/Library/Drums";
  m.files = {{"Kicks/Kick 1.wav", 1000, "ab12"}, {"Snares/Snare.wav", 20, std::nullopt}};
  auto text = copy_manifest_text(m);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "createdBy": "Zelv",
  "kind": "samples",
  "version": 1,
  "source": "/Library/Drums",
  "files": [
    {
      "path": "Kicks/Kick 1.wav",
      "bytes": 1000,
      "hash": "ab12"
    },
    {
      "path": "Snares/Snare.wav",
      "bytes": 20
    }
  ]
})");
  auto back = copy_manifest_from_text(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  CopyManifest empty;
  // An empty file list is still written, as [], and not left out the way an absent hash is.
  EXPECT_NE(copy_manifest_text(empty)->find("\"files\": []"), std::string::npos);
}

TEST(CopyManifest, ReaderCases) {
  struct Case {
    std::string_view text, error;
  };
  // An empty error means the text must parse. The first row mixes a positional file, [path, bytes,
  // hash], with an object one, and both take null for the hash.
  const Case cases[] = {
      {R"({"createdBy":"Zelv","kind":"stems","version":1,"source":"/s","files":[["a",1,null],{"path":"b","bytes":2,"hash":null}]})",
       ""},
      {R"(["Zelv","samples",1,"/s",[]])", ""},
      {R"({"createdBy":"Zelv","kind":"samples","version":1,"files":[]})", "missing field `source`"},
      {R"({"createdBy":"Zelv","kind":"samples","version":1,"source":"/s","files":[{"path":"a"}]})",
       "missing field `bytes`"},
      {R"({"createdBy":"Zelv","kind":"samples","version":-1,"source":"/s","files":[]})", "invalid value"},
      {R"({"createdBy":"Zelv","kind":"samples","version":1,"source":"/s","files":{}})",
       "expected a sequence"},
  };
  for (const Case& c : cases) {
    auto m = copy_manifest_from_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(m) << c.text << ": " << m.error().display();
    } else {
      ASSERT_FALSE(m) << c.text;
      EXPECT_NE(m.error().display().find(c.error), std::string::npos) << m.error().display();
    }
  }
}

TEST(OrganiseMode, ReaderCases) {
  // The parsed value is dereferenced straight away, so text given here must be well-formed JSON.
  auto read = [](std::string_view text) { return json::read_value<OrganiseMode>(*json::parse_value(text)); };
  // The object form ignores a destination beside inPlace; the array form refuses the extra
  // element, as the table below shows.
  auto in_place = read(R"({"type":"inPlace","destination":"/x"})");
  ASSERT_TRUE(in_place);
  EXPECT_TRUE(std::holds_alternative<OrganiseInPlace>(*in_place));
  auto copy = read(R"({"destination":"/x","type":"copy"})");
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::get<CopyInto>(*copy).destination, "/x");
  auto array = read(R"(["copy","/y"])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(std::get<CopyInto>(*array).destination, "/y");
  EXPECT_TRUE(read(R"(["inPlace"])"));
  auto text = json::read_text<OrganiseMode>(R"(["copy", "/z"])");
  ASSERT_TRUE(text);
  // Read from an array, yet written as an object with the tag first.
  EXPECT_EQ(*json::write(*text), R"({"type":"copy","destination":"/z"})");
  struct Case {
    std::string_view text, error;
  };
  // Lengths count the elements after the tag: ["copy"] has 0, ["inPlace","/x"] has 1. Messages
  // must match whole here, not just in part.
  const Case bad[] = {
      {R"({"type":"copy"})", "missing field `destination`"},
      {R"({"destination":"/x"})", "missing field `type`"},
      {R"({"type":"move"})", "unknown variant `move`, expected `copy` or `inPlace`"},
      {R"([])", "missing field `type`"},
      {R"(["inPlace","/x"])", "invalid length 1, expected fewer elements in array"},
      {R"(["copy"])", "invalid length 0, expected struct CopyInto with 1 element"},
  };
  for (const Case& c : bad) {
    auto m = read(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message, c.error);
  }
}

}  // namespace
}  // namespace quor_core::samples
