// A file's facts with its quality measures, version guess and audiobook facts, and the version
// records of a report's tracks, in their JSON forms.
#include "quor-core/delivery/file_facts.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::delivery {
namespace {

// A successful read becomes "(read)", which matches no expected message, so a case that should
// have been refused fails with readable text.
template <class T>
std::string error_of(const json::Expected<T>& r) {
  return r ? std::string("(read)") : r.error().text();
}

// Parses into a value tree first and then converts it, whereas json::read_text goes from the text
// to the type in one call. A syntax error is passed on unchanged, so an error from here can come
// from either step.
template <class T>
json::Expected<T> from_value(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return std::unexpected(value.error());
  return json::read_value<T>(*value);
}

// The keys of a compact object's top level, in written order.
std::vector<std::string> top_keys(std::string_view text) {
  // A small scanner that shares no code with the JSON reader under test. It follows nesting with
  // depth, and key_next tells whether the next string at depth 1 is a key or a value. For
  // {"a":{"b":1},"c":[2]} it collects a, ignores b at depth 2, is armed again by the comma at
  // depth 1, and collects c.
  std::vector<std::string> keys;
  int depth = 0;
  bool in_string = false;
  std::string current;
  bool key_next = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string. The character is
        // not added to current, which is fine as long as the keys have no escapes.
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 1 && key_next) keys.push_back(current);
        // The string after the colon is then taken as a value, until a comma at depth 1 arms the
        // flag again.
        key_next = false;
      } else {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      current.clear();
    } else if (c == '{' || c == '[') {
      ++depth;
      // Entering a nested object or list clears the flag, so nested keys are not collected.
      key_next = depth == 1 && c == '{';
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      key_next = true;
    }
  }
  return keys;
}

// Sets the three required strings; the other two required keys, "float" and "isStem", come from
// the members' defaults. Everything optional stays none, which makes this the smallest record that
// can be read back.
FileFacts sparse_facts() {
  FileFacts f;
  f.rel_path = "Song/Song.wav";
  f.file_name = "Song.wav";
  f.format_label = "WAV";
  return f;
}

// Gives every optional member a value, so that each key has to appear. It starts from the sparse
// facts and keeps their names.
FileFacts full_facts() {
  FileFacts f = sparse_facts();
  f.format = spec::FileFormat::Wav;
  f.sample_rate = 48000;
  f.bit_depth = 24;
  f.channels = 2;
  f.duration_secs = 181.5;
  // The numbers agree with each other: 181.5 s at 48000 Hz is 8712000 frames, and at 2 channels of
  // 3 bytes plus a 44-byte header that makes the size of 52272044 set below.
  f.frames = 8712000;
  // Zero is a real position and must be written as 0, not treated as absent.
  f.time_reference = 0;
  f.lufs = -14.1;
  f.true_peak_dbtp = -1.2;
  f.quality = quality::QualityFacts{.sample_peak_dbfs = -0.3,
                                    .silent = false,
                                    .blank = false,
                                    .clipped_runs = 2,
                                    .float_overs = 0,
                                    .dc_offset_pct = 0.01,
                                    .dual_mono = false,
                                    .correlation = 0.8,
                                    .min_window_correlation = -0.2,
                                    .short_term_max_lufs = -9.5,
                                    .momentary_max_lufs = -7.25,
                                    .loudness_range_lu = 6.5,
                                    .looks_limited = true,
                                    .plr_db = 13.5,
                                    .first_sound_secs = 0.02};
  f.spans = {{quality::SpanKind::Clipping, 1.5, 1.75, "-0.1 dBFS"}};
  f.is_stem = true;
  // Filled by position: kinds, confidence, reason, track, track key. Reordering the members of
  // VersionGuess would change what this means.
  f.version = versions::VersionGuess{{versions::VersionKind::Clean, versions::VersionKind::Cut30},
                                     music_model::Confidence::High,
                                     "the name says clean",
                                     "Song",
                                     "song"};
  f.size_bytes = 52272044;
  // Creates an empty record first, so the measures not set below stay none and are written as null
  // inside "book".
  f.book.emplace();
  f.book->rms_db = -20.5;
  f.book->digital_silence_secs = 0.5;
  f.book->head_secs = 0.75;
  f.book->head_digital = true;
  f.book->spans = {{quality::SpanKind::LongPause, 10, 16, "6.0 s"}};
  // By position: constant, kbps, lowest, highest, tag, frames.
  f.mp3 = audiobook::Mp3Rate{true, 192, 192, 192, "Info", 6944};
  f.error = "The file ends early.";
  return f;
}

TEST(FileFactsForm, KeysInOrderWithTheThreeOccasionalMeasuresLeftOut) {
  const std::string sparse = *json::write(sparse_facts());
  // The whole text is compared, which fixes the key order, null for absent values and [] for no
  // spans in one go.
  EXPECT_EQ(sparse, R"({"relPath":"Song/Song.wav","fileName":"Song.wav","format":null,"formatLabel":"WAV",)"
                    R"("sampleRate":null,"bitDepth":null,"float":false,"channels":null,"durationSecs":null,)"
                    R"("frames":null,"timeReference":null,"lufs":null,"truePeakDbtp":null,"quality":null,)"
                    R"("spans":[],"isStem":false,"version":null,"error":null})");
  // The table has 21 entries, less "sizeBytes", "book" and "mp3", which are absent here.
  EXPECT_EQ(top_keys(sparse).size(), 18u);

  const std::vector<std::string> keys = top_keys(*json::write(full_facts()));
  const std::vector<std::string> expected = {
      "relPath",  "fileName",     "format",  "formatLabel",   "sampleRate", "bitDepth",     "float",
      "channels", "durationSecs", "frames",  "timeReference", "lufs",       "truePeakDbtp", "quality",
      "spans",    "isStem",       "version", "sizeBytes",     "book",       "mp3",          "error"};
  EXPECT_EQ(keys, expected);
}

// Whole records are compared through their written text, which covers every key at once; a few
// members are then compared directly. Both ways of reading must give the same record.
TEST(FileFactsForm, FullFactsReadBackEqualFromTextAndFromAValue) {
  const FileFacts f = full_facts();
  const std::string text = *json::write(f);
  auto back = json::read_text<FileFacts>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*json::write(*back), text);
  EXPECT_EQ(back->book->spans.front().worst, "6.0 s");
  EXPECT_EQ(back->mp3, f.mp3);
  EXPECT_EQ(back->version, f.version);
  EXPECT_EQ(back->quality, f.quality);
  auto from_tree = from_value<FileFacts>(text);
  ASSERT_TRUE(from_tree) << from_tree.error().text();
  EXPECT_EQ(*json::write(*from_tree), text);
  const std::string sparse_text = *json::write(sparse_facts());
  auto sparse = json::read_text<FileFacts>(sparse_text);
  ASSERT_TRUE(sparse);
  EXPECT_EQ(*json::write(*sparse), sparse_text);
  // The left-out keys must come back as none, not as zeros or empty records.
  EXPECT_FALSE(sparse->size_bytes || sparse->book || sparse->mp3 || sparse->error);
}

// JSON has no infinity or NaN, so such a number is written as null. The round trip is therefore
// one-way: a loudness of minus infinity comes back as none.
TEST(FileFactsForm, NonFiniteOptionalNumbersAreWrittenNullAndReadBackAsNone) {
  FileFacts f = sparse_facts();
  f.lufs = -std::numeric_limits<double>::infinity();
  f.duration_secs = std::nan("");
  const std::string text = *json::write(f);
  EXPECT_NE(text.find(R"("durationSecs":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("lufs":null)"), std::string::npos);
  auto back = json::read_text<FileFacts>(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->lufs);
  EXPECT_FALSE(back->duration_secs);
}

// Just the members, without braces, so that facts_with() can add more before closing the object.
constexpr std::string_view kMinimal =
    R"("relPath":"a.wav","fileName":"a.wav","formatLabel":"WAV","float":false,"isStem":false)";

std::string facts_with(std::string_view extra) {
  std::string text = "{" + std::string(kMinimal);
  // The comma depends on there being something to add, since JSON allows none before the closing
  // brace.
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

TEST(FileFactsForm, ReadingFromAValue) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The accepted cases show that an unknown key is skipped with all it contains, and that a whole
  // number is good for a floating-point member. The refused ones sit at the edges: 65536 is one
  // past the largest u16, -1 is below any unsigned type, and 2.5 is no count. Key names are
  // case-sensitive, so "RelPath" leaves "relPath" missing. When several keys are missing the first
  // in order is named: "silent" for an empty quality, then "blank" once that is given.
  const std::vector<Case> cases = {
      {facts_with(""), ""},
      {facts_with(R"("notes":{"a":[1,2]})"), ""},
      {facts_with(R"("durationSecs":3)"), ""},
      {facts_with(R"("spans":null)"), "invalid type: null, expected a sequence"},
      {facts_with(R"("bitDepth":65536)"), "invalid value: integer `65536`, expected u16"},
      {facts_with(R"("sampleRate":-1)"), "invalid value: integer `-1`, expected u32"},
      {facts_with(R"("frames":2.5)"), "invalid type: floating point `2.5`, expected u64"},
      {facts_with(R"("format":"wave")"),
       "unknown variant `wave`, expected one of `wav`, `aiff`, `flac`, `mp3`, `m4a`, `ogg`"},
      {facts_with(R"("quality":{})"), "missing field `silent`"},
      {facts_with(R"("quality":{"silent":false,"clippedRuns":0,"floatOvers":0,"dcOffsetPct":0})"),
       "missing field `blank`"},
      {facts_with(
           R"("quality":{"silent":false,"blank":false,"clippedRuns":-1,"floatOvers":0,"dcOffsetPct":0})"),
       "invalid value: integer `-1`, expected u64"},
      {facts_with(
           R"("quality":{"silent":false,"blank":false,"clippedRuns":0,"floatOvers":0,"dcOffsetPct":null})"),
       "invalid type: null, expected f64"},
      {R"({"RelPath":"a.wav","fileName":"a.wav","formatLabel":"WAV","float":false,"isStem":false})",
       "missing field `relPath`"},
      {R"({"relPath":"a.wav","fileName":"a.wav","formatLabel":"WAV","isStem":false})",
       "missing field `float`"},
      {R"({"relPath":"a.wav","fileName":"a.wav","formatLabel":"WAV","float":false})",
       "missing field `isStem`"},
  };
  for (const Case& c : cases) {
    auto r = from_value<FileFacts>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << error_of(r);
    } else {
      EXPECT_EQ(error_of(r), c.error) << c.text;
    }
  }
  // Accepting the number is not enough; it must arrive as 3.0, and the missing "spans" must give
  // an empty list.
  auto three = from_value<FileFacts>(facts_with(R"("durationSecs":3)"));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->duration_secs, 3.0);
  EXPECT_TRUE(three->spans.empty());
  // "dualMono" may be left out, unlike "silent" and "blank", which are required.
  auto no_dual = from_value<FileFacts>(
      facts_with(R"("quality":{"silent":true,"blank":true,"clippedRuns":0,"floatOvers":0,"dcOffsetPct":0})"));
  ASSERT_TRUE(no_dual);
  EXPECT_FALSE(no_dual->quality->dual_mono);
  EXPECT_TRUE(no_dual->quality->blank);
}

TEST(FileFactsForm, TheFilesListMustBeAnArray) {
  EXPECT_EQ(error_of(from_value<std::vector<FileFacts>>("{}")), "invalid type: map, expected a sequence");
  auto list = from_value<std::vector<FileFacts>>("[" + facts_with("") + "," + facts_with("") + "]");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  // One bad element refuses the whole list, and the message is that of the element alone, without
  // its position.
  EXPECT_EQ(error_of(from_value<std::vector<FileFacts>>("[" + facts_with("") + ",5]")),
            "invalid type: integer `5`, expected struct FileFacts");
  // An array in place of the object is judged by its length. The 21 elements expected include the
  // three that are often not written.
  EXPECT_EQ(error_of(from_value<FileFacts>(R"(["a.wav","a.wav",null])")),
            "invalid length 3, expected struct FileFacts with 21 elements");
}

TEST(AudiobookFactsForm, WrittenWithEveryKeyAndReadStrictly) {
  // Unlike the file's own occasional keys, an absent measure here is written as null, so the set
  // of keys is fixed. The silence total is a plain number and starts at 0.0.
  audiobook::BookFacts empty;
  EXPECT_EQ(*json::write(empty),
            R"({"rmsDb":null,"peakDb":null,"noiseFloorDb":null,"noiseFloorAtSecs":null,)"
            R"("digitalSilenceSecs":0.0,"headSecs":null,"tailSecs":null,"headDigital":false,)"
            R"("tailDigital":false,"longestPauseSecs":null,"longestPauseAtSecs":null,)"
            R"("speechThresholdDb":null,"spans":[]})");
  audiobook::Mp3Rate vbr{false, 190, 128, 320, std::nullopt, 100};
  EXPECT_EQ(*json::write(vbr),
            R"({"constant":false,"kbps":190,"minKbps":128,"maxKbps":320,"tag":null,"frames":100})");

  using Book = std::optional<audiobook::BookFacts>;
  using Mp3 = std::optional<audiobook::Mp3Rate>;
  // "spans" is required here, although a file's own "spans" may be missing and then reads as
  // empty.
  EXPECT_EQ(error_of(from_value<Book>(R"({"digitalSilenceSecs":0,"headDigital":false,"tailDigital":false})")),
            "missing field `spans`");
  EXPECT_EQ(error_of(from_value<Book>("[]")), "invalid length 0, expected struct BookFacts with 13 elements");
  EXPECT_EQ(error_of(from_value<Book>("true")), "invalid type: boolean `true`, expected struct BookFacts");
  // Two layers are checked: the read succeeded, and the optional it produced is empty.
  auto none = from_value<Book>("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Leaves out "kbps" so that each case can supply its own; the other members are valid and cannot
  // cause the error.
  constexpr std::string_view kRate = R"("constant":true,"minKbps":1,"maxKbps":1,"frames":1)";
  const auto rate = [&](std::string_view kbps) {
    return "{" + std::string(kRate) + "," + std::string(kbps) + "}";
  };
  // A number written with a fraction is refused for an integer member even when the fraction is
  // zero.
  EXPECT_EQ(error_of(from_value<Mp3>(rate(R"("kbps":320.0)"))),
            "invalid type: floating point `320.0`, expected u32");
  // 4294967296 is 2 to the power of 32, one past the largest u32, so it must be refused and not
  // wrap to 0.
  EXPECT_EQ(error_of(from_value<Mp3>(rate(R"("kbps":4294967296)"))),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(error_of(from_value<Mp3>(R"({"constant":true,"kbps":1,"minKbps":1,"maxKbps":1,"frames":-1})")),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(error_of(from_value<Mp3>(R"({"constant":true,"kbps":1,"minKbps":1,"maxKbps":1})")),
            "missing field `frames`");
  // A missing "tag" reads as none, just as the null written for the untagged rate above would.
  auto untagged = from_value<Mp3>(rate(R"("kbps":128)"));
  ASSERT_TRUE(untagged && *untagged);
  EXPECT_FALSE((*untagged)->tag);
  auto mp3_null = from_value<Mp3>("null");
  ASSERT_TRUE(mp3_null);
  EXPECT_FALSE(*mp3_null);
}

// An empty list is written as [] and not left out or null. The repeated cut60 checks that lists
// are kept as they are, with no duplicates removed.
TEST(VersionRecordsForm, WrittenWithEveryKeyAndEmptyListsAsBrackets) {
  versions::TrackVersions t{"Song", "song", {}, {}, {}};
  EXPECT_EQ(*json::write(t), R"({"track":"Song","trackKey":"song","found":[],"missing":[],"stems":[]})");
  t.found = {{versions::VersionKind::ACappella, {"Song acap.wav"}, music_model::Confidence::Medium}};
  t.missing = {versions::VersionKind::Cut60, versions::VersionKind::Cut60};
  EXPECT_EQ(*json::write(t),
            R"({"track":"Song","trackKey":"song","found":[{"kind":"aCappella","files":["Song acap.wav"],)"
            R"("confidence":"medium"}],"missing":["cut60","cut60"],"stems":[]})");
  auto back = from_value<versions::TrackVersions>(*json::write(t));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
}

TEST(VersionRecordsForm, ReadingKindsGuessesAndTracks) {
  using Guess = std::optional<versions::VersionGuess>;
  using Kinds = std::vector<versions::VersionKind>;
  // A kind can be given as a bare name or as an object with the name as its key and null as its
  // value. Both forms may be mixed in one list, but any other value under the name, such as 1, is
  // refused.
  auto kinds = from_value<Kinds>(R"(["clean",{"cut30":null}])");
  ASSERT_TRUE(kinds);
  EXPECT_EQ(*kinds, (Kinds{versions::VersionKind::Clean, versions::VersionKind::Cut30}));
  EXPECT_EQ(error_of(from_value<Kinds>(R"(["Clean"])")),
            "unknown variant `Clean`, expected one of `fullMix`, `instrumental`, `underscore`, `clean`, "
            "`explicit`, `aCappella`, `cut60`, `cut30`, `cut15`, `alternate`");
  EXPECT_EQ(error_of(from_value<Kinds>(R"([{"cut30":1}])")), "invalid type: integer `1`, expected unit");
  // A single kind is not taken for a list of one, and null is not taken for an empty list.
  EXPECT_EQ(error_of(from_value<Kinds>(R"("clean")")), "invalid type: string \"clean\", expected a sequence");
  EXPECT_EQ(error_of(from_value<Kinds>("null")), "invalid type: null, expected a sequence");

  auto none = from_value<Guess>("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // An empty "kinds" list is acceptable, so the missing "reason" is what gets reported; in the
  // next case an empty reason is present and the wrong type of "kinds" is at fault.
  EXPECT_EQ(error_of(from_value<Guess>(R"({"kinds":[],"confidence":"low","track":"a","trackKey":"a"})")),
            "missing field `reason`");
  EXPECT_EQ(error_of(from_value<Guess>(
                R"({"kinds":"clean","confidence":"low","reason":"","track":"a","trackKey":"a"})")),
            "invalid type: string \"clean\", expected a sequence");
  EXPECT_EQ(
      error_of(from_value<versions::TrackVersions>(R"({"track":"a","found":[],"missing":[],"stems":[]})")),
      "missing field `trackKey`");
  // Null is good only where the target is optional, as with Guess above; a plain record refuses
  // it.
  EXPECT_EQ(error_of(from_value<versions::TrackVersions>("null")),
            "invalid type: null, expected struct TrackVersions");
  EXPECT_EQ(error_of(from_value<versions::FoundVersion>(R"(["clean",[]])")),
            "invalid length 2, expected struct FoundVersion with 3 elements");
  // The unknown "why" is skipped together with its nested object, and the known members around it
  // are still read.
  auto extra = from_value<std::vector<versions::TrackVersions>>(
      R"([{"track":"a","trackKey":"a","found":[],"missing":[],"stems":["a bass.wav"],"why":{"x":1}}])");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->front().stems, std::vector<std::string>{"a bass.wav"});
}

}  // namespace
}  // namespace quor_core::delivery
