// The learnt own-tags model and its tag layers as "own-tags.json" holds them.
#include "quor-core/tagging/own_tags.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "quor-core/base/numbers.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/testing/tagging_fixtures.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::own_tags {
namespace {

using metadata::Field;

// Leaves out `sure`, `whyNot`, `w` and `b`, so reading it shows which members may be absent. Its
// values match `minimal_layer()` one for one, and the tests also edit this text by its first match
// of a string such as "12" or "0.6", so a change here has to keep both in step.
constexpr const char* kMinimalLayer =
    R"({"field":"genre","value":"Ambient","examples":12,"others":30,"heldOutRight":0.75,"heldOutFound":0.5,"threshold":0.6,"used":true})";

// The same layer built in C++. `sure`, `why_not`, `w` and `b` keep their defaults, which is what
// the reader has to give for members the text leaves out.
TagLayer minimal_layer() {
  TagLayer l;
  l.field = metadata::Field::Genre;
  l.value = "Ambient";
  l.examples = 12;
  l.others = 30;
  l.held_out_right = 0.75f;
  l.held_out_found = 0.5f;
  l.threshold = 0.6f;
  l.used = true;
  return l;
}

// A filled model whose mean, scale and first layer's weights have `dims` values: 512 gives a
// usable one, 511 one that reads but isn't usable, and 8 keeps the writer tests small. The two
// layers cover both shapes: a used one with a sure score and weights, and an unused one with a
// reason and no weights.
OwnTags model_with(std::size_t dims) {
  OwnTags m;
  m.learnt_at_unix = 1700000000;
  m.folder = "/music/catalogue";
  m.files = 240;
  m.corrections = 3;
  // 0.25 is exact in binary and prints as "0.25"; the test that puts null in the mean searches for
  // that text.
  m.mean.assign(dims, 0.25f);
  m.scale.assign(dims, 2.0f);
  TagLayer l = minimal_layer();
  l.sure = 0.9f;
  l.w.assign(dims, -0.5f);
  l.b = 0.125f;
  m.tags = {l, minimal_layer()};
  m.tags[1].used = false;
  m.tags[1].why_not = "Needs at least 8 files with this tag.";
  return m;
}

TEST(TagLayer, OptionalMembersAndTheShortArrayForm) {
  auto layer = json::read_text<TagLayer>(kMinimalLayer);
  ASSERT_TRUE(layer) << layer.error().text();
  EXPECT_EQ(*layer, minimal_layer());
  // The writer leaves nothing out: absent optionals become null, an empty list is "[]" and a zero
  // bias keeps its decimal point.
  EXPECT_EQ(
      *json::write(*layer),
      R"({"field":"genre","value":"Ambient","examples":12,"others":30,"heldOutRight":0.75,"heldOutFound":0.5,)"
      R"("threshold":0.6,"sure":null,"used":true,"whyNot":null,"w":[],"b":0.0})");
  // In the array form the place decides the member. The first nine are needed, so `sure` must be
  // there as null to let `used` stand ninth; only `whyNot`, `w` and `b` may be cut from the end.
  auto nine = json::read_text<TagLayer>(R"([{"genre":null},"Ambient",12,30,0.75,0.5,0.6,null,true])");
  ASSERT_TRUE(nine) << nine.error().text();
  EXPECT_EQ(*nine, minimal_layer());
  auto empty = json::read_text<std::vector<TagLayer>>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(TagLayer, Refusals) {
  const std::string ok = kMinimalLayer;
  // Changes the first match only and wraps the layer in a list, as the cases below read a list of
  // layers. `from` must occur in the text: otherwise `find` gives npos and `std::string::replace`
  // throws.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = ok;
    s.replace(s.find(from), from.size(), to);
    return "[" + s + "]";
  };
  struct Bad {
    std::string text;
    const char* error;
  };
  // The messages are compared whole, so their wording is part of what the reader promises. The
  // first case has eight values, one short of the nine needed, yet its message speaks of all 12
  // members.
  for (const Bad& b : {
           Bad{R"([["genre","Ambient",12,30,0.75,0.5,0.6,null]])",
               "invalid length 8, expected struct TagLayer with 12 elements"},
           Bad{replace("12", "-1"), "invalid value: integer `-1`, expected usize"},
           Bad{replace("12", "2.5"), "invalid type: floating point `2.5`, expected usize"},
           Bad{replace("0.6", "null"), "invalid type: null, expected f32"},
           Bad{replace(R"("value":"Ambient")", R"("value":"Ambient","value":"x")"),
               "duplicate field `value`"},
           Bad{"{}", "invalid type: map, expected a sequence"},
           Bad{"[1]", "invalid type: integer `1`, expected struct TagLayer"},
           Bad{replace(R"("field":"genre")", R"("field":"Genre")"),
               "unknown variant `Genre`, expected one of `title`, `artist`, `album`, `composers`, "
               "`publishers`, "
               "`isrc`, `iswc`, `pro`, `catalogueNumber`, `description`, `bpm`, `key`, `genre`, `mood`, "
               "`instrumentation`, `versionType`, `explicit`, `vocals`, `tempoFeel`, `keywords`"},
       }) {
    SCOPED_TRACE(b.text);
    auto r = json::read_text<std::vector<TagLayer>>(b.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
  // A member the layer doesn't know is skipped together with its nested value, so a file with
  // extra members still reads.
  auto note =
      json::read_text<std::vector<TagLayer>>(replace(R"("used":true)", R"("used":true,"note":{"a":1})"));
  ASSERT_TRUE(note) << note.error().text();
  EXPECT_EQ(note->at(0), minimal_layer());
}

TEST(OwnTags, WritesEightKeysTagsLastAndRoundTrips) {
  OwnTags empty;
  empty.folder = "/c";
  // The text pins the key order and shows that empty lists are written rather than left out.
  EXPECT_EQ(
      *write_own_tags(empty),
      R"({"format":1,"learntAtUnix":0,"folder":"/c","files":0,"corrections":0,"mean":[],"scale":[],"tags":[]})");
  // 0.6 and 0.9 have no exact binary form, so this equality also needs the written numbers to
  // carry enough digits to give the same floats back.
  const OwnTags m = model_with(kEmbeddingSize);
  auto back = json::read_text<OwnTags>(*write_own_tags(m));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(usable_own_tags(*write_own_tags(m)), m);
}

TEST(OwnTags, OnlyAReadableFormatOneModelWithAFullMeanIsUsable) {
  const std::string full = *write_own_tags(model_with(kEmbeddingSize));
  // Edits the first match in the text of a good model, so each case differs from a usable file in
  // one place.
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string s = full;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string short_mean = *write_own_tags(model_with(511));
  struct Case {
    std::string text;
    bool reads;
    const char* what;
  };
  // Reading and being usable are separate steps: the first three cases read as JSON and are turned
  // down only afterwards, the other five fail in the reader. 4294967296 is 2^32, one more than the
  // 32-bit `format` can hold.
  for (const Case& c : {
           Case{R"({"format":1,"learntAtUnix":5,"folder":"/c","files":1,"corrections":0,"tags":[]})", true,
                "no mean or scale: reads with empty lists"},
           Case{edit(R"("format":1)", R"("format":2)"), true, "format 2"},
           Case{short_mean, true, "511 means"},
           Case{edit(R"("corrections":3,)", ""), false, "no corrections"},
           Case{edit(R"("files":240)", R"("files":-1)"), false, "negative files"},
           Case{edit(R"("format":1)", R"("format":4294967296)"), false, "format beyond 32 bits"},
           Case{edit(R"("mean":[0.25,)", R"("mean":[null,)"), false, "null in the mean"},
           Case{"", false, "an empty file"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json::read_text<OwnTags>(c.text).has_value(), c.reads);
    EXPECT_FALSE(usable_own_tags(c.text));
  }
  // An unknown member does no harm, and everything around it still reads to the same model.
  auto notes = json::read_text<OwnTags>(edit(R"("format":1,)", R"("format":1,"notes":"x",)"));
  ASSERT_TRUE(notes) << notes.error().text();
  EXPECT_EQ(*notes, model_with(kEmbeddingSize));
}

// Unlike a layer, the model has no members that may be cut from the end of its array form, even
// though `mean` and `scale` may be missing from the object form.
TEST(OwnTags, ArrayFormNeedsAllEightValues) {
  auto eight = json::read_text<OwnTags>(R"([1,5,"/c",1,0,[],[],[]])");
  ASSERT_TRUE(eight) << eight.error().text();
  EXPECT_EQ(eight->folder, "/c");
  auto seven = json::read_text<OwnTags>(R"([1,5,"/c",1,0,[],[]])");
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error().message, "invalid length 7, expected struct OwnTags with 8 elements");
}

TEST(OwnTags, WriterRefusesNumbersThatWouldNotReadBack) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    // A plain function pointer, so the lambdas below can't capture. They can still use `kNaN`
    // because it is a constant expression that is only read by value.
    void (*spoil)(OwnTags&);
    const char* where;
  };
  // Every index spoilt here must exist in `model_with(8)`: eight means, scales and weights, and
  // two layers. The second layer has no weights, so the weight case spoils the first.
  for (const Case& c : {
           Case{[](OwnTags& m) { m.mean[3] = kNaN; }, "`mean`"},
           Case{[](OwnTags& m) { m.scale[0] = INFINITY; }, "`scale`"},
           Case{[](OwnTags& m) { m.tags[1].threshold = kNaN; }, "`tags[1].threshold`"},
           Case{[](OwnTags& m) { m.tags[0].w[7] = -INFINITY; }, "`tags[0].w`"},
       }) {
    SCOPED_TRACE(c.where);
    OwnTags m = model_with(8);
    c.spoil(m);
    auto refused = write_own_tags(m);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(c.where), std::string::npos) << refused.error().message;
    // The plain form writes null, which the reader refuses.
    EXPECT_FALSE(json::read_text<OwnTags>(*json::write(m)));
  }
  // A sure score has room to be absent: null reads back as none.
  OwnTags m = model_with(8);
  // The writer lets this NaN through as null, since `sure` is optional. The layer then comes back
  // without a sure score instead of being refused.
  m.tags[0].sure = kNaN;
  auto back = json::read_text<OwnTags>(*write_own_tags(m));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_FALSE(back->tags[0].sure);
}

// --- Learning ----------------------------------------------------------------------------------

TEST(SplitValues, SeparatorsWhiteSpaceLengthAndRepeats) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // One piece exactly at the limit and one just past it: 60 characters stay, 61 are dropped whole
  // and not cut short.
  const std::string sixty(60, 'a'), sixty_one(61, 'b');
  // In the first case "rock" repeats "Rock" and goes, so the spelling met first is the one that
  // stays. "&" isn't a separator, which keeps "Drum & Bass" in one piece.
  const Case cases[] = {
      {"Rock/Pop;rock|Jazz", {"Rock", "Pop", "Jazz"}},
      {"  deep \t  house  , Techno", {"deep house", "Techno"}},
      {"a,,b, ,c", {"a", "b", "c"}},
      {sixty + "," + sixty_one, {sixty}},
      {"", {}},
      {"Drum & Bass", {"Drum & Bass"}},
      {"Élan,élan", {"Élan", "élan"}},  // only ASCII letters compare without case
  };
  for (const Case& c : cases) EXPECT_EQ(split_values(c.text), c.want) << c.text;
}

TEST(Gather, TagsAndTheUsersCorrections) {
  temp_dir::TempDir dir("own-gather");
  // A file that exists but is in none of the rows, so only feedback can bring it into the learning
  // set.
  const auto outside = dir.write("elsewhere/x.wav", "x");
  // "b.wav" comes before "a.wav" so that the sorting shows. The blank instrumentation gives no
  // pieces and so no entry for that field, and the third row has none of the three fields that
  // count.
  std::vector<CatalogueRow> rows = {
      {dir.path() / "b.wav", {{Field::Title, "B"}, {Field::Genre, "Rock/Pop"}}},
      {dir.path() / "a.wav", {{Field::Mood, "calm"}, {Field::Instrumentation, " "}}},
      {dir.path() / "c.wav", {{Field::Title, "Only a title"}, {Field::Artist, "Someone"}}},
  };
  auto set = gather(rows, {});
  ASSERT_EQ(set.files.size(), 2u);
  EXPECT_EQ(set.files[0].path, dir.path() / "a.wav");
  EXPECT_EQ(set.files[0].values.size(), 1u);
  EXPECT_EQ(set.files[1].values.at(Field::Genre), (std::vector<std::string>{"Rock", "Pop"}));
  EXPECT_EQ(set.corrections, 0u);
  EXPECT_TRUE(gather(std::span(rows).subspan(2), {}).files.empty());

  using music_model::StyleFeedback;
  // Only the first record applies: the second names a file that doesn't exist, and "tempo" is
  // neither genre nor mood. That gives one correction and a third file, whose value is split at
  // "/" just as a tag would be.
  std::vector<StyleFeedback> feedback = {
      {"genre", "corrected", "House/Techno", {}, outside.native(), std::nullopt, 1},
      {"mood", "confirmed", "dark", {}, (dir.path() / "missing.wav").native(), std::nullopt, 2},
      {"tempo", "confirmed", "fast", {}, outside.native(), std::nullopt, 3},
  };
  set = gather(rows, feedback);
  ASSERT_EQ(set.files.size(), 3u);
  EXPECT_EQ(set.corrections, 1u);
  EXPECT_EQ(set.files[2].path, outside);
  EXPECT_EQ(set.files[2].values.at(Field::Genre), (std::vector<std::string>{"House", "Techno"}));

  // The later record for the same file and task replaces the correction. As it holds no value, the
  // outside file has nothing left to teach and drops out, and the count returns to 0.
  feedback.push_back({"genre", "cleared", std::nullopt, {}, outside.native(), std::nullopt, 4});
  set = gather(rows, feedback);
  EXPECT_EQ(set.files.size(), 2u);
  EXPECT_EQ(set.corrections, 0u);
}

TEST(ListenedCache, KeysAndReading) {
  temp_dir::TempDir dir("own-cache");
  const auto file = dir.write("a.wav", "12345");
  const auto key = cache_key(file);
  ASSERT_TRUE(key);
  // The three extra characters are "|5|", the size of "12345" between its separators. The modified
  // time after them differs from run to run and is left out of the comparison.
  EXPECT_EQ(key->substr(0, file.native().size() + 3), file.native() + "|5|");
  EXPECT_FALSE(cache_key(dir.path() / "missing.wav"));

  // Of two entries with the same key the last one wins, and an empty list is kept as an entry,
  // which makes two.
  dir.write(std::string(kListenedFile), R"({"a":[1,2.5],"b":[],"a":[3]})");
  const auto cache = load_cache(dir.path());
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.at("a"), std::vector<float>{3.0f});
  // One bad entry costs the whole cache: the good part of a damaged file isn't used, and text
  // after the closing brace counts as damage too.
  for (const char* bad : {R"({"a":[1,null]})", R"({"a":1})", "[]", R"({"a":[1]} x)", "{"}) {
    dir.write(std::string(kListenedFile), bad);
    EXPECT_TRUE(load_cache(dir.path()).empty()) << bad;
  }
}

std::vector<float> fixture_floats(const std::filesystem::path& p) { return tagging_fixtures::floats(p); }

TEST(Train, LogisticRegressionAsNumpyComputesIt) {
  temp_dir::TempDir dir("own-train");
  QUOR_NEED(tagging_fixtures::make("train", dir.path()), "python3 with numpy");
  const auto x = fixture_floats(dir.path() / "x.f32");
  const auto y = fixture_floats(dir.path() / "y.f32");
  std::vector<Example> examples;
  // The fixture holds its rows end to end, 16 floats each: example 2 takes values 32 to 47. Labels
  // are stored as floats, hence the cut at 0.5.
  for (std::size_t i = 0; i < y.size(); ++i)
    examples.push_back({std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(i * 16),
                                           x.begin() + static_cast<std::ptrdiff_t>(i * 16 + 16)),
                        y[i] > 0.5f});
  const auto [w, b] = train(examples);
  const auto want_w = fixture_floats(dir.path() / "w.f32");
  ASSERT_EQ(w.size(), want_w.size());
  for (std::size_t d = 0; d < w.size(); ++d) EXPECT_NEAR(w[d], want_w[d], 1e-4f) << d;
  EXPECT_NEAR(b, fixture_floats(dir.path() / "b.f32")[0], 1e-4f);
  // With no examples there is no length to take from them, and the weights come back empty.
  EXPECT_TRUE(train({}).first.empty());

  const auto scores = fixture_floats(dir.path() / "scores.f32");
  const auto positive = fixture_floats(dir.path() / "positive.f32");
  std::vector<std::pair<float, bool>> pairs;
  for (std::size_t i = 0; i < scores.size(); ++i) pairs.emplace_back(scores[i], positive[i] > 0.5f);
  // Three floats per setting: threshold, precision and recall, with NaN standing for no threshold.
  // Setting 2 is compared with values 6, 7 and 8.
  const auto picks = fixture_floats(dir.path() / "picks.f32");
  const std::pair<std::uint64_t, float> settings[] = {{3, 0.8f}, {10, 0.98f}, {3, 0.9f}, {60, 0.99f}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Threshold t = pick_threshold(pairs, settings[i].first, settings[i].second);
    EXPECT_EQ(t.threshold.has_value(), !std::isnan(picks[i * 3]));
    if (t.threshold) {
      // Compared exactly, since the threshold is one of the given scores and not a computed
      // number.
      EXPECT_EQ(*t.threshold, picks[i * 3]);
    }
    EXPECT_NEAR(t.precision, picks[i * 3 + 1], 1e-6f);
    EXPECT_NEAR(t.recall, picks[i * 3 + 2], 1e-6f);
  }
}

TEST(PickThreshold, NeverBetweenEqualScoresAndAlwaysAboveAHalf) {
  // The cut after the third pair would be perfect, but the fourth has the same score.
  const std::vector<std::pair<float, bool>> tied = {
      {0.9f, true}, {0.8f, true}, {0.7f, true}, {0.7f, false}, {0.6f, false}};
  // At 0.7 both tied pairs count, so 3 of 4 are right, which just meets 0.75, and all 3 true ones
  // are found. Going down to 0.6 would give 3 of 5, which is too low.
  const Threshold t = pick_threshold(tied, 3, 0.75f);
  ASSERT_TRUE(t.threshold);
  EXPECT_EQ(*t.threshold, 0.7f);
  EXPECT_FLOAT_EQ(t.precision, 0.75f);
  EXPECT_FLOAT_EQ(t.recall, 1.0f);
  // The cuts at 0.9 and 0.8 are perfect but hold only one and two pairs, fewer than the three
  // asked for; at 0.7 the precision is 0.75, below 0.8.
  EXPECT_FALSE(pick_threshold(tied, 3, 0.8f).threshold);

  // A score of exactly 0.5 can't become the threshold, but the fallback figures do count it as
  // found: 3 of 3 right and 3 of 3 found.
  const std::vector<std::pair<float, bool>> low = {{0.5f, true}, {0.5f, true}, {0.5f, true}, {0.4f, false}};
  const Threshold at_half = pick_threshold(low, 3, 0.8f);
  EXPECT_FALSE(at_half.threshold);
  EXPECT_EQ(at_half.precision, 1.0f);
  EXPECT_EQ(at_half.recall, 1.0f);
  // No score reaches 0.5, so nothing is picked and precision would be 0 divided by 0; it is given
  // as 0.
  const Threshold none = pick_threshold({{0.2f, true}, {0.1f, false}}, 1, 0.5f);
  EXPECT_FALSE(none.threshold);
  EXPECT_EQ(none.precision, 0.0f);
  EXPECT_EQ(none.recall, 0.0f);
}

TEST(LearnTag, TooFewFilesSaySo) {
  const std::atomic<bool> cancel{false};
  std::vector<std::size_t> files(40);
  std::vector<std::vector<float>> normalised(40, std::vector<float>(4, 0.0f));
  std::vector<int> folds(40, 0);
  // `std::vector<bool>` packs its bits and can't be viewed as a span of `bool`, so the labels live
  // in a plain array. The trailing "()" sets them all to false.
  std::unique_ptr<bool[]> labels(new bool[40]());
  for (std::size_t i = 0; i < 40; ++i) files[i] = i;
  for (std::size_t i = 0; i < 7; ++i) labels[i] = true;
  const TagLayer l = learn_tag(Field::Genre, "Rock", files, std::span<const bool>(labels.get(), 40),
                               normalised, folds, cancel);
  EXPECT_FALSE(l.used);
  EXPECT_EQ(l.why_not, "Needs at least 8 files with it and 8 with another genre: has 7 and 33.");
  // A layer that couldn't be learnt has the highest threshold and no weights, while its example
  // counts are still filled in.
  EXPECT_EQ(l.threshold, 1.0f);
  EXPECT_TRUE(l.w.empty());
  EXPECT_EQ(l.examples, 7u);
  EXPECT_EQ(l.others, 33u);
}

// A catalogue of real (empty) files in four folders; each file's embedding comes from a table,
// so learning is tested without the music model.
struct Catalogue {
  temp_dir::TempDir dir{"own-learn"};
  std::vector<CatalogueRow> rows;
  std::map<std::filesystem::path, std::vector<float>> embeddings;
  // Atomic, so calls made from several threads at once still add up.
  std::atomic<int> listens{0};

  // Even files are rock and odd ones jazz, so they share the catalogue half and half. The fixed
  // seed makes the noise repeat from run to run.
  explicit Catalogue(std::size_t count) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (std::size_t i = 0; i < count; ++i) {
      // The folder follows from the index, so folders 0 and 2 hold only rock and folders 1 and 3
      // only jazz.
      const auto path = dir.write(fmt::format("cat/{}/{}.wav", i % 4, i), "x");
      const bool rock = i % 2 == 0;
      std::vector<float> e(512);
      for (auto& v : e) v = noise(rng);
      // Only the first value tells the genres apart: the centres lie 4 apart against a noise of
      // 0.3, so a layer can learn the split with ease.
      e[0] += rock ? 2.0f : -2.0f;
      embeddings[path] = e;
      // "rock" on a few files, "Rock" on more: one layer named "Rock".
      rows.push_back(
          {path, {{Field::Genre, rock ? (i % 8 == 0 ? "rock" : "Rock") : "Jazz"}, {Field::Mood, "calm"}}});
    }
  }
  // Files numbered `fail_from` and above give no embedding; the default lets them all succeed. The
  // returned function holds `this`, so the catalogue has to outlive it.
  Listener listener(std::size_t fail_from = SIZE_MAX) {
    return [this, fail_from](const std::filesystem::path& p) -> std::optional<std::vector<float>> {
      ++listens;
      // The file name is the index: "12.wav" gives 12.
      const std::size_t i = std::stoul(p.stem().native());
      if (i >= fail_from) return std::nullopt;
      return embeddings.at(p);
    };
  }
  // Not created by the constructor, so a test can tell whether learning made it.
  std::filesystem::path data() const { return dir.path() / "data"; }
};

TEST(Learn, RefusalsInTheirOrder) {
  const std::atomic<bool> cancel{false};
  Catalogue c(20);
  std::vector<CatalogueRow> titles = {{c.rows[0].path, {{Field::Title, "x"}}}};
  auto none = learn_with(c.listener(), c.dir.path(), titles, {}, c.data(), {}, cancel);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "No genre, mood or instrumentation tags were found to learn from.");
  auto no_model = learn_with({}, c.dir.path(), c.rows, {}, c.data(), {}, cancel);
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error().display(), "Zelv's music model isn't installed, so it can't listen.");
  // Files 0 to 14 are heard and 15 to 19 fail, which leaves 15, one below the least that learning
  // accepts.
  auto few = learn_with(c.listener(15), c.dir.path(), c.rows, {}, c.data(), {}, cancel);
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().display(),
            "Zelv could listen to only 15 tagged files; it needs at least 16 to learn from.");
  // The files listened to are remembered even so.
  EXPECT_EQ(load_cache(c.data()).size(), 15u);
  EXPECT_FALSE(std::filesystem::exists(c.data() / kModelFile));
}

TEST(Learn, LearnsWritesRemembersAndSuggests) {
  const std::atomic<bool> cancel{false};
  Catalogue c(48);
  // The progress function runs on worker threads, possibly several at once, so the shared list
  // needs a lock.
  std::mutex progress_mutex;
  std::vector<LearnProgress> progress;
  auto record = [&](const LearnProgress& p) {
    const std::lock_guard lock(progress_mutex);
    progress.push_back(p);
  };
  auto model = learn_with(c.listener(), c.dir.path() / "cat", c.rows, {}, c.data(), record, cancel);
  ASSERT_TRUE(model) << model.error().display();
  EXPECT_EQ(model->files, 48u);
  EXPECT_EQ(model->folder, (c.dir.path() / "cat").native());
  ASSERT_EQ(model->mean.size(), 512u);
  // Two genres and one mood. "rock" and "Rock" share a layer, with 6 and 18 of the 48 files, which
  // gives the 24 examples checked below.
  ASSERT_EQ(model->tags.size(), 3u);
  EXPECT_EQ(model->tags[0].value, "Jazz");  // as many files as "Rock": by value then
  const TagLayer& rock = model->tags[1];
  EXPECT_EQ(rock.field, Field::Genre);
  EXPECT_EQ(rock.value, "Rock");
  EXPECT_TRUE(rock.used) << rock.why_not.value_or("");
  EXPECT_GT(rock.threshold, 0.5f);
  EXPECT_EQ(rock.examples, 24u);
  EXPECT_EQ(rock.w.size(), 512u);
  // The weights are already rounded to five places in the returned model; the comparison with the
  // file's text further down needs both to hold the same numbers.
  for (float w : rock.w) EXPECT_EQ(w, numbers::round_half_away(w, 5));
  EXPECT_EQ(model->tags[2].field, Field::Mood);
  // Every file has the mood "calm", so there are no counterexamples and the layer stays unused.
  EXPECT_EQ(model->tags[2].why_not, "Needs at least 8 files with it and 8 with another mood: has 48 and 0.");

  EXPECT_EQ(progress.front(), (LearnProgress{LearnStage::Listening, 0, 48}));
  // Counted instead of looked up by position, since reports from several threads may arrive out of
  // order.
  EXPECT_EQ(std::count(progress.begin(), progress.end(), LearnProgress{LearnStage::Listening, 48, 48}), 1);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), LearnProgress{LearnStage::Learning, 0, 3}), 1);
  EXPECT_EQ(progress.back().kind, LearnStage::Learning);
  EXPECT_EQ(progress.back().done, 3u);

  // The file and the current model hold the same model.
  const auto text = tagging_fixtures::text(c.data() / kModelFile);
  EXPECT_EQ(usable_own_tags(text), model);
  // With the file gone, only the copy kept in memory can answer the next call.
  std::filesystem::remove(c.data() / kModelFile);
  EXPECT_EQ(current(), model);

  // A rock-like file gets "Rock", a jazz-like one "Jazz".
  std::vector<float> like_rock(512, 0.0f), like_jazz(512, 0.0f);
  like_rock[0] = 2.0f;
  like_jazz[0] = -2.0f;
  const auto s = suggestions(*model, like_rock);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0].value, "Rock");
  EXPECT_EQ(suggestions(*model, like_jazz)[0].value, "Jazz");

  // The second run listens to nothing: every file is in the cache, rounded to five places.
  const auto cache = load_cache(c.data());
  ASSERT_EQ(cache.size(), 48u);
  for (const auto& [key, values] : cache) EXPECT_EQ(values[1], numbers::round_half_away(values[1], 5));
  const int before = c.listens.load();
  // The catalogue folder differs from the first run, yet the cache still matches because its keys
  // come from each file's own path, size and time.
  ASSERT_TRUE(learn_with(c.listener(), c.dir.path(), c.rows, {}, c.data(), {}, cancel));
  EXPECT_EQ(c.listens.load(), before);
}

// One tagger stores "É" as one character, another as "E" and a combining accent: one tag, not two
// that look the same and each learn from half the files.
TEST(Learn, SpellingsThatDifferOnlyInHowAccentsAreStoredAreOneTag) {
  const std::atomic<bool> cancel{false};
  Catalogue c(48);
  // The odd rows are the jazz ones: 12 get the single character and 12 the letter with a combining
  // accent. Joined they make one layer with 24 examples, named in the single-character form.
  for (std::size_t i = 1; i < c.rows.size(); i += 2)
    c.rows[i].meta[Field::Genre] = i % 4 == 1 ? "\u00C9lectro" : "E\u0301lectro";
  auto model = learn_with(c.listener(), c.dir.path(), c.rows, {}, c.data(), {}, cancel);
  ASSERT_TRUE(model) << model.error().display();
  std::vector<std::pair<std::string, std::uint64_t>> genres;
  for (const TagLayer& l : model->tags)
    if (l.field == Field::Genre) genres.emplace_back(l.value, l.examples);
  EXPECT_EQ(genres, (std::vector<std::pair<std::string, std::uint64_t>>{{"Rock", 24}, {"\u00C9lectro", 24}}));
}

TEST(Learn, CancellingLeavesTheModelFileAndAFailedWriteKeepsTheOldModel) {
  Catalogue c(20);
  // Already set before the call, so learning has to stop before it creates even the data folder.
  std::atomic<bool> cancel{true};
  auto stopped = learn_with(c.listener(), c.dir.path(), c.rows, {}, c.data(), {}, cancel);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_cancelled());
  EXPECT_FALSE(std::filesystem::exists(c.data()));

  // "own-tags.json" can't be replaced: the error names it and the file stays as it was.
  cancel = false;
  // A folder with something in it can't be replaced by a file, which makes the write fail without
  // relying on access rights.
  std::filesystem::create_directories(c.data() / kModelFile / "in-the-way");
  auto blocked = learn_with(c.listener(), c.dir.path(), c.rows, {}, c.data(), {}, cancel);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(blocked.error().path(), c.data() / kModelFile);
  EXPECT_TRUE(std::filesystem::is_directory(c.data() / kModelFile / "in-the-way"));
}

TEST(Learn, CancelWhileListeningOrLearning) {
  Catalogue c(24);
  std::atomic<bool> cancel{false};
  // Stops partway through listening. In that case neither the cache nor the model is written, so
  // the five files already heard are lost.
  auto at_five = [&](const LearnProgress& p) {
    if (p.kind == LearnStage::Listening && p.done == 5) cancel = true;
  };
  auto listening = learn_with(c.listener(), c.dir.path(), c.rows, {}, c.data(), at_five, cancel);
  ASSERT_FALSE(listening);
  EXPECT_TRUE(listening.error().is_cancelled());
  EXPECT_FALSE(std::filesystem::exists(c.data() / kListenedFile));
  EXPECT_FALSE(std::filesystem::exists(c.data() / kModelFile));

  cancel = false;
  // Stops at the first report of the learning stage. The cache is written before that stage, so
  // all 24 embeddings survive although no model does.
  auto at_learning = [&](const LearnProgress& p) {
    if (p.kind == LearnStage::Learning) cancel = true;
  };
  auto learning = learn_with(c.listener(), c.dir.path(), c.rows, {}, c.data(), at_learning, cancel);
  ASSERT_FALSE(learning);
  EXPECT_TRUE(learning.error().is_cancelled());
  EXPECT_EQ(load_cache(c.data()).size(), 24u);  // what was heard is kept
  EXPECT_FALSE(std::filesystem::exists(c.data() / kModelFile));
}

TEST(Learn, ACachedEmbeddingOfAnotherLengthIsHeardAgain) {
  const std::atomic<bool> cancel{false};
  Catalogue c(16);
  // The keys are the files' real ones, so each lookup finds an entry: four hold two numbers and
  // twelve hold one. None is 512 long, so all 16 files are heard again, even though most entries
  // agree on a length.
  std::string cache = "{";
  for (std::size_t i = 0; i < c.rows.size(); ++i)
    cache += fmt::format("{}\"{}\":[{}]", i ? "," : "", *cache_key(c.rows[i].path), i < 4 ? "1,2" : "0.5");
  c.dir.write("data/" + std::string(kListenedFile), cache + "}");
  ASSERT_TRUE(learn_with(c.listener(), c.dir.path(), c.rows, {}, c.data(), {}, cancel));
  EXPECT_EQ(c.listens.load(), 16);
  const auto after = load_cache(c.data());
  // Still 16 entries: the new embeddings replace the short ones under the same keys.
  ASSERT_EQ(after.size(), 16u);
  for (const auto& [key, values] : after) EXPECT_EQ(values.size(), 512u);
}

// --- The current model and suggestions ----------------------------------------------------------

TEST(CurrentModel, ReadFromTheFolderUntilForgotten) {
  temp_dir::TempDir dir("own-current");
  // The current model belongs to the whole process, so one learnt in an earlier test would
  // otherwise answer the calls below.
  ASSERT_TRUE(forget(dir.path()));  // empties the store and succeeds without a file
  // The first folder set stays for the whole process. If another test set one before this, the
  // files written here would not be the ones read.
  set_dir(dir.path());
  EXPECT_FALSE(current());
  OwnTags m = model_with(512);
  // Right length but wrong format, then right format but one mean short. A failed read isn't
  // remembered, so each rewritten file is tried afresh without setting the folder again.
  m.format = 2;
  dir.write(std::string(kModelFile), *write_own_tags(m));
  EXPECT_FALSE(current());
  dir.write(std::string(kModelFile), *write_own_tags(model_with(511)));
  EXPECT_FALSE(current());
  dir.write(std::string(kModelFile), *write_own_tags(model_with(512)));
  EXPECT_EQ(current(), model_with(512));
  ASSERT_TRUE(forget(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kModelFile));
  // Shows that the copy in memory went as well; with only the file deleted, the model read above
  // would still be returned.
  EXPECT_FALSE(current());
}

// A used layer with zero weights, so its score is the logistic of `b` whatever the embedding
// holds. That lets a test choose the scores directly.
TagLayer scoring(Field field, std::string value, float b, float threshold,
                 std::optional<float> sure = std::nullopt) {
  TagLayer l = minimal_layer();
  l.field = field;
  l.value = std::move(value);
  l.w.assign(512, 0.0f);
  l.b = b;
  l.threshold = threshold;
  l.sure = sure;
  l.held_out_right = 0.876f;
  return l;
}

// Worked out in float because the result serves as a threshold that a score must meet exactly; a
// slightly different rounding could put it on the wrong side.
float logistic_of(float b) { return 1.0f / (1.0f + std::exp(-b)); }

TEST(Suggestions, BestFirstAtMostThreePerField) {
  OwnTags m = model_with(512);
  std::fill(m.mean.begin(), m.mean.end(), 0.0f);
  m.tags.clear();
  // The scores are about 0.95, 0.90, 0.86, 0.80 and 0.75, all above the threshold of 0.6, so only
  // the limit of three per field drops the last two.
  for (float b : {3.0f, 2.2f, 1.8f, 1.4f, 1.1f})
    m.tags.push_back(scoring(Field::Genre, fmt::format("g{}", b), b, 0.6f));
  // Scores about 0.62, with threshold and sure score set to that same number: both comparisons
  // have to include equality.
  m.tags.push_back(scoring(Field::Mood, "calm", 0.5f, logistic_of(0.5f), logistic_of(0.5f)));
  // Scores about 0.67, so it comes before "calm" although it was added later. Without a sure score
  // it can't rise above medium confidence.
  m.tags.push_back(scoring(Field::Mood, "dark", 0.7f, 0.6f));
  // Its score would be the highest of all, so only the `used` flag can keep it out.
  TagLayer off = scoring(Field::Mood, "off", 9.0f, 0.6f);
  off.used = false;
  m.tags.push_back(off);
  const std::vector<float> x(512, 0.0f);
  const auto s = suggestions(m, x);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].value, "g3");
  EXPECT_EQ(s[1].value, "g2.2");
  EXPECT_EQ(s[2].value, "g1.8");
  EXPECT_EQ(s[3].value, "dark");
  EXPECT_EQ(s[3].confidence, music_model::Confidence::Medium);
  EXPECT_EQ(s[4].value, "calm");  // exactly its threshold and exactly its sure score
  EXPECT_EQ(s[4].confidence, music_model::Confidence::High);
  // The held-out share of 0.876 is rounded to a whole percentage, 88.
  EXPECT_EQ(s[0].reason,
            "Learnt from your catalogue: on files it hadn't learnt from, it was right 88% of the time.");
  // An embedding whose length differs from the model's gives no suggestions at all, not scores
  // from the part that fits.
  EXPECT_TRUE(suggestions(m, std::vector<float>(256, 0.0f)).empty());
}

}  // namespace
}  // namespace quor_core::own_tags
