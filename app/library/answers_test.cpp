/*
 * Pins the JSON text of the library answers, mostly by whole strings, so that a renamed, moved or
 * dropped key fails here. It also checks that a failure's sentence comes through unchanged and
 * that an unset value is written as null.
 */
#include "app/library/answers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quor_app {
namespace {

TEST(AnswerRecords, PreparedSourceWritesItsKeysInOrder) {
  PreparedSource source{"/home/me/Imports/Song", "Song.zip", {{"notes.txt", "not audio"}}, std::nullopt};
  EXPECT_EQ(*serialize_prepared_source(source),
            R"({"root":"/home/me/Imports/Song","fromZip":"Song.zip","skipped":[["notes.txt","not audio"]],)"
            R"("mixSource":null})");
  // The byte FE can't occur in UTF-8, so writing must fail rather than send an altered path.
  PreparedSource bad{std::string("/tmp/\xFE"), std::nullopt, {}, std::nullopt};
  EXPECT_FALSE(serialize_prepared_source(bad).has_value());
}

TEST(AnswerRecords, ListsOfFavouritesAndCollections) {
  using Favourites = std::expected<std::vector<quor_core::favourites::Favourite>, std::string>;
  using Collections = std::expected<std::vector<quor_core::collections::Collection>, std::string>;
  // A default-made `expected` holds a value, here an empty list, so the answer is an empty array
  // and not an error.
  EXPECT_EQ(*respond_with_library_entries(Favourites{}), "[]");
  EXPECT_EQ(*respond_with_collections(Collections{}), "[]");
  EXPECT_EQ(respond_with_collections(
                Collections(std::unexpected(std::string("Couldn't change your collections: x"))))
                .error(),
            "Couldn't change your collections: x");

  quor_core::favourites::Favourite fav;
  fav.entry.id = "a1";
  fav.entry.group = "drums";
  fav.entry.confidence = "high";
  fav.added_unix = 1700000000;
  const std::string text = *respond_with_library_entries(Favourites{{fav}});
  // Optional numbers that were not set stay in the text as null, so the page finds the key either
  // way.
  EXPECT_NE(text.find(R"("tempoBpm":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("durationSecs":null)"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"("look")"), std::string::npos) << text;  // empty look is left out
  EXPECT_TRUE(text.ends_with(R"("exists":false,"addedUnix":1700000000}])")) << text;

  quor_core::collections::Collection c{
      "c1",
      "Kicks",
      {{"/a.wav", std::nullopt, "a.wav", quor_core::collections::SoundPart::Reference, false}},
      1,
      2};
  // The missing hash is written as null and the enum as its lowercase word; the trailing 1 and 2
  // of the record become the two times.
  EXPECT_EQ(*respond_with_collections(Collections{{c}}),
            R"([{"id":"c1","name":"Kicks","sounds":[{"absPath":"/a.wav","audioHash":null,"fileName":"a.wav",)"
            R"("part":"reference","off":false}],"createdUnix":1,"updatedUnix":2}])");
}

}  // namespace
}  // namespace quor_app
