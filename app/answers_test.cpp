/*
 * Checks the exact JSON text of the answers: both flag values in the removal record, escapes in a
 * string, and a failed answer for a path holding the byte 0xFF, which UTF-8 never uses.
 */
#include "app/answers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_app {
namespace {

TEST(AnswerRecords, WriteTheirKeysInOrder) {
  EXPECT_EQ(*serialize_removed_result({0, true}), R"({"removed":0,"folderKept":true})");
  EXPECT_EQ(*serialize_removed_result({3, false}), R"({"removed":3,"folderKept":false})");
}

TEST(AnswerRecords, PathAnswersFailOnPathsThatAreNotText) {
  EXPECT_EQ(*path_to_json_response("/Users/me/Desktop"), R"("/Users/me/Desktop")");
  EXPECT_EQ(*string_to_json_response("say \"hi\"\n"), R"("say \"hi\"\n")");
  EXPECT_FALSE(path_to_json_response(std::string("/tmp/\xFF")).has_value());
}

}  // namespace
}  // namespace quor_app
