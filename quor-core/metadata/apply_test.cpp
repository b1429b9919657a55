/*
 * Pins down the JSON forms, round trips and error wording of the metadata apply records: the undo
 * journal, the copies record, the write target, the write items and the request that carries the
 * last two. The tests feed literal JSON to the readers and compare the typed value or the message,
 * and compare writer output with exact text. In read_error and the two Case tables an empty
 * expected message means the read must succeed. Tests share no state, and the one that touches the
 * disk works inside its own temporary directory.
 */
#include "quor-core/metadata/apply.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quor-core/json/record.hpp"
#include "quor-core/metadata/values.hpp"
#include "quor-core/testing/json_expect.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::metadata::apply {
namespace {

namespace fs = std::filesystem;

// Runs both stages, text to JSON value and then value to T, and returns the first message that
// arises. An empty string means both stages passed, so callers can compare successes and failures
// with a single EXPECT_EQ.
template <class T>
std::string read_error(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return parsed.error().message;
  auto out = json::read_value<T>(*parsed);
  return out ? std::string() : out.error().message;
}

TEST(MetadataJournal, RestoredIsWrittenOnlyWhenTrue) {
  // The entries differ in their last flag on purpose: a.wav has false and must produce no
  // "restored" key, while b.wav has true and must produce one.
  const Journal journal{1, 1700000000, {{"a.wav", "11", "22", false}, {"b.wav", "33", "44", true}}, false};
  const std::string text = journal_text(journal);
  // Exact comparison: key order, two-space indentation and the lack of a trailing newline are all
  // part of the expected format.
  EXPECT_EQ(text, R"({
  "version": 1,
  "createdUnix": 1700000000,
  "entries": [
    {
      "relPath": "a.wav",
      "originalHash": "11",
      "newHash": "22"
    },
    {
      "relPath": "b.wav",
      "originalHash": "33",
      "newHash": "44",
      "restored": true
    }
  ],
  "undone": false
})");
  // Reading the text back proves that a missing "restored" key becomes false, since a.wav was
  // written without it and still has to compare equal.
  auto back = journal_from_text(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, journal);
  auto empty = journal_from_text(journal_text({1, 0, {}, true}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
}

TEST(MetadataJournal, ReaderCases) {
  // Builds a journal document around the given entries. The tail supplies "undone" by default, so
  // a case can drop or replace it. The "extra" key is always present, so the accepted cases also
  // prove that unknown keys are ignored.
  auto with = [](std::string_view entries, std::string_view tail = R"(,"undone":false)") {
    return std::string(R"({"version":1,"createdUnix":0,"extra":[1],"entries":)") + std::string(entries) +
           std::string(tail) + "}";
  };
  // The text is an owning std::string because with() returns a temporary, which a string_view
  // would outlive. The error is a fragment to search for, not the whole message.
  struct Case {
    std::string text;
    std::string_view error;
  };
  const Case cases[] = {
      {with(R"([["a","b","C0FFEE"]])"), ""},
      {with(R"([["a","b","c",true]])"), ""},
      {with(R"([["a","b"]])"), "invalid length 2, expected struct JournalEntry with 4 elements"},
      {with(R"([{"relPath":"a","newHash":"c"}])"), "missing field `originalHash`"},
      {with(R"([{"relPath":"a","relPath":"a","originalHash":"b","newHash":"c"}])"),
       "duplicate field `relPath`"},
      {with(R"({})"), "expected a sequence"},
      {with(R"([])", ""), "missing field `undone`"},
      {with(R"([])", R"(,"undone":null)"), "invalid type: null, expected a boolean"},
      {R"({"version":1,"createdUnix":-1,"entries":[],"undone":false})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"version":1,"createdUnix":1.0,"entries":[],"undone":false})", "invalid type: floating point"},
  };
  for (const Case& c : cases) {
    auto j = journal_from_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(j) << c.text << ": " << j.error().display();
    } else {
      // ASSERT rather than EXPECT, because the next line calls error(), which is only meaningful
      // after a failed read. It ends the whole test, so later cases are not run.
      ASSERT_FALSE(j) << c.text;
      EXPECT_NE(j.error().display().find(c.error), std::string::npos) << j.error().display();
    }
  }
  // The array form may leave out its fourth element: three values give restored = false, while two
  // are refused in the table above. The hash keeps its upper case.
  auto three = journal_from_text(with(R"([["a","b","C0FFEE"]])"));
  ASSERT_TRUE(three);
  EXPECT_FALSE(three->entries[0].restored);
  EXPECT_EQ(three->entries[0].new_hash, "C0FFEE");
}

TEST(CopiesRecord, FilesMapReadsByKeyAndKeepsTheLaterDuplicate) {
  // The key b.wav appears twice, with "1" and then "3", and the later value wins. This differs
  // from record fields, where a repeated relPath is an error.
  auto m = copies_from_text(R"({"version":1,"source":"/S","files":{"b.wav":"1","a.wav":"2","b.wav":"3"}})");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->files, (std::map<std::string, std::string>{{"a.wav", "2"}, {"b.wav", "3"}}));
  // Files come out in the map's key order, so a.wav is written first although b.wav came first in
  // the input.
  EXPECT_EQ(copies_text(*m), R"({
  "version": 1,
  "source": "/S",
  "files": {
    "a.wav": "2",
    "b.wav": "3"
  }
})");
  auto number = copies_from_text(R"({"version":1,"source":"/S","files":{"a":5}})");
  ASSERT_FALSE(number);
  EXPECT_NE(number.error().display().find("invalid type: integer `5`, expected a string"), std::string::npos);
  auto empty = copies_from_text(R"({"version":1,"source":"/S","files":{}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->files.empty());
  EXPECT_FALSE(copies_from_text(R"({"version":1,"files":{}})"));
}

TEST(WriteTarget, ReaderCases) {
  struct Case {
    std::string_view text, error;
  };
  // An object may give its keys in either order, so the reader can't rely on "kind" coming first.
  // A surplus "destination" is accepted for inPlace as an object but refused as an array. That
  // array's reported length, 1, counts only what follows the tag.
  const Case cases[] = {
      {R"({"kind":"inPlace","destination":"x"})", ""},
      {R"({"destination":"/out","kind":"copies"})", ""},
      {R"({"kind":"copies"})", "missing field `destination`"},
      {R"({"type":"copies","destination":"x"})", "missing field `kind`"},
      {R"({"kind":"Copies"})", "unknown variant `Copies`, expected `copies` or `inPlace`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"("copies")", "invalid type: string \"copies\", expected internally tagged enum Target"},
      {R"(["copies","/out"])", ""},
      {R"(["inPlace"])", ""},
      {R"(["inPlace","/out"])", "invalid length 1, expected fewer elements in array"},
      {R"([])", "missing field `kind`"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<Target>(c.text), c.error) << c.text;
  auto copies = json::read_value<Target>(*json::parse_value(R"({"destination":"/out","kind":"copies"})"));
  ASSERT_TRUE(copies);
  // std::get throws if another alternative is held, so this checks the chosen variant as well as
  // the path.
  EXPECT_EQ(std::get<Copies>(*copies).destination, "/out");
}

TEST(WriteItem, MetaIsAFieldMap) {
  // Mixes the object and array forms in one list; the second item has an empty meta map.
  auto items = json::read_value<std::vector<WriteItem>>(
      *json::parse_value(R"([{"relPath":"a.wav","meta":{"keywords":"k","title":"T"}},["b.wav",{}]])"));
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ((*items)[0].meta, (FieldMap{{Field::Title, "T"}, {Field::Keywords, "k"}}));
  // Field names are case-sensitive: "title" is read above, "Title" is not. The first 26 characters
  // end just after the start of "expected", which keeps the list of valid names out of the
  // comparison.
  EXPECT_EQ(read_error<std::vector<WriteItem>>(R"([{"relPath":"a","meta":{"Title":"T"}}])").substr(0, 26),
            "unknown variant `Title`, e");
  EXPECT_EQ(read_error<std::vector<WriteItem>>(R"([{"meta":{}}])"), "missing field `relPath`");
  EXPECT_EQ(read_error<std::vector<WriteItem>>(R"({"relPath":"a","meta":{}})"),
            "invalid type: map, expected a sequence");
}

TEST(MetadataRecords, ProblemsAndTagFormatsAreWrittenCompact) {
  auto problems = json::write(std::vector<Problem>{{Field::Isrc, "That ISRC is too short."}});
  ASSERT_TRUE(problems);
  EXPECT_EQ(*problems, R"([{"field":"isrc","message":"That ISRC is too short."}])");
  // An empty list is written as [] and an empty optional as null; neither is left out.
  EXPECT_EQ(*json::write(std::vector<Problem>{}), "[]");
  EXPECT_EQ(*json::write(std::optional<TagFormat>(TagFormat::OggVorbis)), R"("oggVorbis")");
  EXPECT_EQ(*json::write(std::optional<TagFormat>()), "null");
}

TEST(MetadataFiles, WrittenThroughAPartialFileAndPathsStayInside) {
  const temp_dir::TempDir tmp("meta-apply");
  const fs::path dir = tmp.path();
  // Only "set" is created beforehand. The "copies" directory is not, so write_copies_record has to
  // create what it needs.
  fs::create_directories(dir / "set");
  const Journal journal{1, 5, {{"a.wav", "1", "2", false}}, false};
  ASSERT_TRUE(write_journal(dir / "set", journal));
  // After a successful write the partial file must be gone, leaving the journal under its final
  // name.
  EXPECT_FALSE(fs::exists(dir / "set" / "journal.json.partial"));
  std::ifstream in(dir / "set" / kJournalName);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), journal_text(journal));
  ASSERT_TRUE(write_copies_record(dir / "copies", {1, "/S", {{"a.wav", "9"}}}));
  EXPECT_TRUE(fs::is_regular_file(dir / "copies" / kCopiesRecordPath));
}

}  // namespace
}  // namespace quor_core::metadata::apply

// ---- the write request the metadata screen sends ----

namespace quor_core::metadata {
namespace {

using json_expect::from_value;

TEST(WriteRequest, ReadsObjectAndArrayForms) {
  const apply::WriteRequest empty{{}, apply::InPlace{}};
  // The unknown "note" key is ignored. The array form below gives the same request by position,
  // items first and then target.
  EXPECT_EQ(*from_value<apply::WriteRequest>(R"({"items":[],"target":{"kind":"inPlace"},"note":"x"})"),
            empty);
  EXPECT_EQ(*from_value<apply::WriteRequest>(R"([[],{"kind":"inPlace"}])"), empty);

  // The JSON below lists target before items and bpm before title, the reverse of this value, so
  // equality shows that key order doesn't matter.
  const apply::WriteRequest copies{{{"Song/a.wav", {{Field::Title, "One"}, {Field::Bpm, "120"}}}},
                                   apply::Copies{"/Out"}};
  EXPECT_EQ(
      *from_value<apply::WriteRequest>(
          R"({"target":{"kind":"copies","destination":"/Out"},"items":[{"relPath":"Song/a.wav","meta":{"bpm":"120","title":"One"}}]})"),
      copies);
}

TEST(WriteRequest, RefusesWhatTheCommandCannotUse) {
  // With both fields absent, "items" is the one reported. Errors inside an item or the target
  // surface with their own wording. For arrays the reported length is the whole element count: 1
  // when the target is missing, 3 when there is one element too many.
  json_expect::expect_reads<apply::WriteRequest>(
      {
          {R"({"items":[]})", "missing field `target`"},
          {R"({"items":[],"target":null})", "invalid type: null, expected internally tagged enum Target"},
          {R"({"items":[],"target":{"type":"inPlace"}})", "missing field `kind`"},
          {R"({"note":"x"})", "missing field `items`"},
          {R"({"items":null,"target":{"kind":"inPlace"}})", "invalid type: null, expected a sequence"},
          {R"({"items":[{"meta":{}}],"target":{"kind":"inPlace"}})", "missing field `relPath`"},
          {R"({"items":[{"relPath":"a.wav","meta":{"colour":"red"}}],"target":{"kind":"inPlace"}})",
           std::string("unknown variant `colour`") + json_expect::kFieldNames},
          {R"([[]])", "invalid length 1, expected struct WriteRequest with 2 elements"},
          {R"([[],{"kind":"inPlace"},1])", "invalid length 3, expected fewer elements in array"},
          {"null", "invalid type: null, expected struct WriteRequest"},
      },
      false, json_expect::Position::Dropped);
}

}  // namespace
}  // namespace quor_core::metadata
