/*
 * Tests the ONNX reader, the pooled engine and the model slot. The reader's tests assemble
 * protobuf messages from nested strings, innermost part first, so that each kind of damage can be
 * placed exactly. The engine's tests load small fixture networks and compare their results with
 * stored values or with numbers that follow from the input. Refusals are mostly compared by their
 * full sentence, which shows which check spoke, so rewording a message in the engine means
 * changing it here too.
 */
#include "quor-core/analysis/onnx.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quor-core/base/files.hpp"
#include "quor-core/testing/onnx_fixtures.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::onnx {
namespace {

namespace fs = std::filesystem;

// Gives no bytes when the file can't be read, so a missing fixture shows up as a failure in the
// test that uses it.
std::vector<std::byte> bytes_of(const fs::path& path) {
  auto read = files::read_whole(path, 1 << 24);
  return read ? *read : std::vector<std::byte>{};
}

// A view, so the string must outlive it. A temporary inside the call to read_graph is fine: it
// lives until the end of the full expression, and the graph returned holds copies.
std::span<const std::byte> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Protobuf wire pieces, to build models byte by byte.
std::string varint(std::uint64_t v) {
  // The mirror of the reader's decoding: 300 gives AC 02, its low seven bits with the high bit
  // set, then the rest. The do-while makes 0 come out as one byte instead of none.
  std::string out;
  do {
    std::uint8_t b = v & 0x7FU;
    v >>= 7;
    if (v != 0) b |= 0x80U;
    out.push_back(static_cast<char>(b));
  } while (v != 0);
  return out;
}
// A length-delimited field, for texts and nested messages alike: field(1, "ab") is 0A 02 followed
// by the two letters.
std::string field(std::uint32_t number, const std::string& payload) {
  return varint((std::uint64_t{number} << 3) | 2U) + varint(payload.size()) + payload;
}
// The low three bits of the key stay 0, which is the varint type: number_field(1, 6) is 08 06.
std::string number_field(std::uint32_t number, std::uint64_t v) {
  return varint(std::uint64_t{number} << 3) + varint(v);
}
// A named tensor of 32-bit floats. A negative size is written as a dimension with the name "n" and
// no number, which the reader should report as -1.
std::string value_info(const std::string& name, std::initializer_list<std::int64_t> dims) {
  std::string shape;
  for (auto d : dims)
    shape += field(1, d < 0 ? field(2, "n") : number_field(1, static_cast<std::uint64_t>(d)));
  // The type wraps the tensor, and the tensor holds the element type and the shape, the same
  // levels read_value_info descends.
  return field(1, name) + field(2, field(1, number_field(1, kFloat) + field(2, shape)));
}
// The leading number is a field that read_graph steps over; the graph itself is field 7.
std::string model(const std::string& graph) { return number_field(1, 6) + field(7, graph); }

// The fixture networks are made once for the suite; each test has its own folder beside them.
class OnnxTest : public onnx_fixtures::Suite {
 protected:
  temp_dir::TempDir dir_{"onnx"};
};

TEST_F(OnnxTest, ReadsNamesTypesAndShapesInFileOrder) {
  auto affine = read_graph(bytes_of(fx_.path("affine")));
  ASSERT_TRUE(affine) << affine.error().display();
  ASSERT_EQ(affine->inputs.size(), 1U);
  EXPECT_EQ(affine->inputs[0].name, "x");
  EXPECT_EQ(affine->inputs[0].element_type, kFloat);
  EXPECT_EQ(affine->inputs[0].shape, (std::vector<std::int64_t>{1, 4}));
  ASSERT_EQ(affine->outputs.size(), 2U);
  EXPECT_EQ(affine->outputs[0].name, "y");
  EXPECT_EQ(affine->outputs[1].name, "z");

  auto frames = read_graph(bytes_of(fx_.path("frames")));
  ASSERT_TRUE(frames);
  // The middle dimension is open, yet the shape as a whole still counts as known.
  EXPECT_EQ(frames->inputs[0].shape, (std::vector<std::int64_t>{1, -1, 8}));
  EXPECT_TRUE(frames->inputs[0].shape_known);
  EXPECT_EQ(frames->outputs[1].shape, (std::vector<std::int64_t>{1, -1, 1}));

  auto ints = read_graph(bytes_of(fx_.path("ints")));
  ASSERT_TRUE(ints);
  // The reader records a type the engine can't feed; refusing it is left to Network::from_bytes.
  EXPECT_EQ(ints->inputs[0].element_type, 7);  // int64
}

TEST(OnnxGraph, LeavesOutInitialisersListedAsInputs) {
  const std::string initialiser = field(8, "w");  // TensorProto with only a name
  // "w" is listed as an input before the initialiser that names it, so the reader can't decide on
  // it until it has seen the whole graph.
  const auto g =
      read_graph(as_bytes(model(field(11, value_info("x", {1, 2})) + field(11, value_info("w", {2, 2})) +
                                field(5, initialiser) + field(12, value_info("y", {1, 2})))));
  ASSERT_TRUE(g) << g.error().display();
  ASSERT_EQ(g->inputs.size(), 1U);
  EXPECT_EQ(g->inputs[0].name, "x");
}

TEST(OnnxGraph, ReadsTheModelsOwnKeysAndValuesInFileOrder) {
  const std::string graph = field(11, value_info("x", {1, 2})) + field(12, value_info("y", {1, 2}));
  // One entry stands before the graph and one after it. The second has no value, which reads as an
  // empty text.
  const auto g = read_graph(as_bytes(number_field(1, 6) + field(14, field(1, "b") + field(2, "two")) +
                                     field(7, graph) + field(14, field(1, "a"))));
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(g->metadata, (std::vector<std::pair<std::string, std::string>>{{"b", "two"}, {"a", ""}}));
  // A damaged entry is the file's damage, not a missing key.
  EXPECT_FALSE(read_graph(as_bytes(model(graph) + field(14, std::string("\x0a\x05") + "ab"))));
}

// Every damaged file gives a sentence, never a crash or a made-up graph.
TEST(OnnxGraph, RefusesDamagedBytes) {
  // Has one open and one sized dimension, so the cuts and flips below pass through both encodings.
  const std::string good = model(field(11, value_info("x", {1, -1})) + field(12, value_info("y", {1})));
  ASSERT_TRUE(read_graph(as_bytes(good)));
  // The cases stop at different depths. In "text" the first byte, 't' or 0x74, already reads as
  // field 14 with the unused wire type 4. The case inside the graph promises five bytes and holds
  // two; its literal is split so that "ab" isn't taken as more hex digits of \x05. The damaged
  // dimension ends on a byte that announces another one.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "this is not a network at all"},
      {"number never ends", std::string(11, '\xff')},
      {"length past the end", varint((7U << 3) | 2U) + varint(1000) + "abc"},
      {"huge length", varint((7U << 3) | 2U) + varint(~0ULL >> 1)},
      {"group wire type", varint((7U << 3) | 3U) + "xx"},
      {"field number 0", varint(2U) + varint(0)},
      {"fixed64 cut short", varint((9U << 3) | 1U) + "abc"},
      {"no graph", number_field(1, 6)},
      {"no outputs", model(field(11, value_info("x", {1})))},
      {"nameless input", model(field(11, value_info("", {1})) + field(12, value_info("y", {1})))},
      {"damaged inside the graph", model(field(11, std::string("\x0a\x05"
                                                               "ab",
                                                               4)) +
                                         field(12, value_info("y", {1})))},
      {"damaged dimension",
       model(field(11, field(1, "x") + field(2, field(1, field(2, field(1, "\x08\xff"))))) +
             field(12, value_info("y", {1})))},
  };
  for (const auto& c : cases) {
    const auto g = read_graph(as_bytes(c.bytes));
    ASSERT_FALSE(g) << c.what;
    // The kind is checked as well as the failure, so damage must arrive as a sentence and not as
    // some other error.
    EXPECT_EQ(g.error().kind(), error::ErrorKind::Message) << c.what;
    EXPECT_TRUE(g.error().display().ends_with(".")) << c.what << ": " << g.error().display();
  }
  // Every cut of a good file, and every single flipped byte, reads or is refused; none crashes.
  for (std::size_t n = 0; n < good.size(); ++n) (void)read_graph(as_bytes(good.substr(0, n)));
  for (std::size_t i = 0; i < good.size(); ++i) {
    // A fresh copy each time, so one byte is wrong at a time.
    std::string bad = good;
    // The mask includes the top bit and two of the low three, so it disturbs both the length of a
    // number and the wire type in a key: 0x3A becomes 0x9F, a key that now runs on into the next
    // byte.
    bad[i] = static_cast<char>(bad[i] ^ 0xA5);
    (void)read_graph(as_bytes(bad));
  }
}

TEST_F(OnnxTest, DamagedRealFilesNeverCrashTheReaderOrTheEngine) {
  const auto bytes = bytes_of(fx_.path("affine"));
  // With no bytes the loop below would pass without testing anything, and bytes.size() - 1 would
  // wrap.
  ASSERT_FALSE(bytes.empty());
  // Each cut goes to the reader with its result ignored, since a cut between two fields may still
  // read. The five cuts after it go through the whole load and must fail.
  for (std::size_t n = 0; n < bytes.size(); ++n) (void)read_graph(std::span(bytes).first(n));
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
    const auto net = Network::from_bytes(std::span(bytes).first(n));
    // Does not stop the test, so each cut that loads is reported.
    if (net) ADD_FAILURE() << "a cut of " << n << " bytes loaded";
  }
}

TEST_F(OnnxTest, RunsWithOutputsInGraphOrderAsNumpyDoes) {
  auto net = Network::load(fx_.path("affine"));
  ASSERT_TRUE(net) << net.error().display();
  const auto& x = fx_.values("affine.x");
  const auto& y = fx_.values("affine.y");
  const auto& z = fx_.values("affine.z");
  // The stored values lie row after row, four per sample in x and z and three in y: sample 2
  // starts at x[8], y[6] and z[8].
  for (std::size_t i = 0; i < 32; ++i) {
    auto out = net->run({{.name = "x", .shape = {1, 4}, .values = std::span(x).subspan(4 * i, 4)}});
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(out->size(), 2U);
    EXPECT_EQ((*out)[0].name, "y");
    EXPECT_EQ((*out)[0].shape, (std::vector<std::int64_t>{1, 3}));
    ASSERT_EQ((*out)[0].values.size(), 3U);
    ASSERT_EQ((*out)[1].values.size(), 4U);
    // The computed output is allowed a small rounding difference, while the other one has to match
    // exactly.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR((*out)[0].values[k], y[3 * i + k], 1e-5);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ((*out)[1].values[k], z[4 * i + k]);
  }
}

TEST_F(OnnxTest, OutputsOfOneNodeComeInTheGraphsOrder) {
  auto net = Network::load(fx_.path("split"));
  ASSERT_TRUE(net) << net.error().display();
  // Ten frames of eight values. Column 0 counts from 0 and column 1 from 100, so the two outputs
  // can't be mistaken for each other: frame 3 gives 206 in the first and 3 in the second.
  std::vector<float> mel(80, 0.0F);
  for (std::size_t t = 0; t < 10; ++t) {
    mel[8 * t] = static_cast<float>(t);
    mel[8 * t + 1] = 100.0F + static_cast<float>(t);
  }
  auto out = net->run({{.name = "mel", .shape = {1, 10, 8}, .values = mel}});
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_EQ(out->size(), 2U);
  EXPECT_EQ((*out)[0].name, "second");
  for (std::size_t t = 0; t < 10; ++t) {
    EXPECT_EQ((*out)[0].values[t], 2.0F * (100.0F + static_cast<float>(t)));
    EXPECT_EQ((*out)[1].values[t], static_cast<float>(t));
  }
}

TEST_F(OnnxTest, BindsInputsByNameWhateverTheirOrder) {
  auto net = Network::load(fx_.path("pair"));
  ASSERT_TRUE(net) << net.error().display();
  // Both inputs have the shape {1, 3}, so a mix-up would pass the shape check; only the result can
  // show that the names were followed.
  auto out = net->run({{.name = "b", .shape = {1, 3}, .values = fx_.values("pair.b")},
                       {.name = "a", .shape = {1, 3}, .values = fx_.values("pair.a")}});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ((*out)[0].values, fx_.values("pair.d"));
}

TEST_F(OnnxTest, RefusesInputsThatDoNotFitBeforeRunning) {
  auto net = Network::load(fx_.path("pair"));
  ASSERT_TRUE(net);
  // The inputs in the table are views of these two, which therefore have to outlive it.
  const std::vector<float> three{1, 2, 3};
  const std::vector<float> four{1, 2, 3, 4};
  // Each case breaks one rule, in a way the earlier checks let through. The unknown name comes
  // with both real inputs present, the transposed shape has the right rank and the right number of
  // values, and the last case has the right shape but one value too few.
  const struct {
    const char* what;
    std::vector<Input> inputs;
    const char* sentence;
  } cases[] = {
      {"missing input",
       {{.name = "a", .shape = {1, 3}, .values = three}},
       "The network needs its input \"b\" exactly once; it was given 0 times."},
      {"twice",
       {{.name = "a", .shape = {1, 3}, .values = three},
        {.name = "a", .shape = {1, 3}, .values = three},
        {.name = "b", .shape = {1, 3}, .values = three}},
       "The network needs its input \"a\" exactly once; it was given 2 times."},
      {"unknown name",
       {{.name = "a", .shape = {1, 3}, .values = three},
        {.name = "b", .shape = {1, 3}, .values = three},
        {.name = "c", .shape = {1, 3}, .values = three}},
       "The network has no input named \"c\"."},
      {"wrong size",
       {{.name = "a", .shape = {1, 4}, .values = four}, {.name = "b", .shape = {1, 3}, .values = three}},
       "The network's input \"a\" takes the shape [1, 3], not [1, 4]."},
      {"wrong rank",
       {{.name = "a", .shape = {3}, .values = three}, {.name = "b", .shape = {1, 3}, .values = three}},
       "The network's input \"a\" takes the shape [1, 3], not [3]."},
      {"transposed",
       {{.name = "a", .shape = {3, 1}, .values = three}, {.name = "b", .shape = {1, 3}, .values = three}},
       "The network's input \"a\" takes the shape [1, 3], not [3, 1]."},
      {"too few values",
       {{.name = "a", .shape = {1, 3}, .values = std::span(three).first(2)},
        {.name = "b", .shape = {1, 3}, .values = three}},
       "The network's input \"a\" of shape [1, 3] holds 3 values, not 2."},
  };
  for (const auto& c : cases) {
    auto out = net->run(c.inputs);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().display(), c.sentence) << c.what;
  }
  // The same network still accepts a proper run after all the refusals.
  EXPECT_TRUE(net->run(
      {{.name = "a", .shape = {1, 3}, .values = three}, {.name = "b", .shape = {1, 3}, .values = three}}));
}

TEST_F(OnnxTest, OpenDimensionsTakeAnySizeUnlessFixedAtLoad) {
  auto open = Network::load(fx_.path("frames"));
  ASSERT_TRUE(open) << open.error().display();
  // Two lengths go through one loaded network, so the open dimension must not settle on the first
  // size it sees.
  for (std::int64_t frames : {10, 37}) {
    std::vector<float> mel(static_cast<std::size_t>(frames) * 8);
    // Column 0 holds the frame's index, column 1 holds 0.5 and the rest 9: index 24 gives 3, index
    // 25 gives 0.5 and index 26 gives 9. The first output should then be the index and the second
    // 1.
    for (std::size_t i = 0; i < mel.size(); ++i)
      mel[i] = static_cast<float>(i % 8 == 0 ? i / 8 : (i % 8 == 1 ? 0.5 : 9));
    auto out = open->run({{.name = "mel", .shape = {1, frames, 8}, .values = mel}});
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ((*out)[0].values.size(), static_cast<std::size_t>(frames));
    for (std::size_t t = 0; t < static_cast<std::size_t>(frames); ++t) {
      EXPECT_EQ((*out)[0].values[t], static_cast<float>(t));
      EXPECT_EQ((*out)[1].values[t], 1.0F);
    }
  }

  auto fixed = Network::load(fx_.path("frames"), {.fixed = {{"mel", {1, 10, 8}}}});
  ASSERT_TRUE(fixed) << fixed.error().display();
  // The fixed shape shows in the graph, which is also what runs are checked against.
  EXPECT_EQ(fixed->graph().inputs[0].shape, (std::vector<std::int64_t>{1, 10, 8}));
  // 88 values, exactly what eleven frames need, so the refusal comes from the shape and not from
  // the count. The first 80 of them then serve the run that fits.
  std::vector<float> eleven(11 * 8, 1.0F);
  auto refused = fixed->run({{.name = "mel", .shape = {1, 11, 8}, .values = eleven}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "The network's input \"mel\" takes the shape [1, 10, 8], not [1, 11, 8].");
  EXPECT_TRUE(fixed->run({{.name = "mel", .shape = {1, 10, 8}, .values = std::span(eleven).first(80)}}));

  // A size against a declared one, a wrong rank and an unknown name. The sentences still show
  // "any" for the middle dimension, because a refused shape is not applied.
  for (const auto& [name, shape, sentence] :
       {std::tuple{"mel", std::vector<std::int64_t>{1, 10, 9},
                   "The network's input \"mel\" takes the shape [1, any, 8], not [1, 10, 9]."},
        std::tuple{"mel", std::vector<std::int64_t>{10, 8},
                   "The network's input \"mel\" takes the shape [1, any, 8], not [10, 8]."},
        std::tuple{"spec", std::vector<std::int64_t>{1, 10, 8},
                   "The network has no input named \"spec\"."}}) {
    auto bad = Network::load(fx_.path("frames"), {.fixed = {{name, shape}}});
    ASSERT_FALSE(bad) << name;
    EXPECT_EQ(bad.error().display(), sentence);
  }
}

// One network shared by threads gives wrong numbers silently; the pool must not.
TEST_F(OnnxTest, ManyThreadsAtOnceGetTheirOwnRightAnswers) {
  // Eight threads share at most three networks, so runs may have to wait in the pool for one to
  // come back.
  auto net = Network::load(fx_.path("affine"), {.pool = 3});
  ASSERT_TRUE(net);
  const auto& x = fx_.values("affine.x");
  const auto& y = fx_.values("affine.y");
  // Counted across the threads and compared after they have joined.
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    // t is captured by value, as the loop changes it while threads run; the rest is captured by
    // reference and outlives the joins.
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < 40; ++round) {
        // Threads start seven rows apart (0, 7, 14 and so on), so runs at the same moment tend to
        // have different answers and a mixed-up result is noticed. Forty rounds take each thread
        // through all 32 rows.
        const std::size_t i = (t * 7 + round) % 32;
        auto out = net->run({{.name = "x", .shape = {1, 4}, .values = std::span(x).subspan(4 * i, 4)}});
        if (!out) {
          ++failed;
          continue;
        }
        for (std::size_t k = 0; k < 3; ++k)
          if (std::abs((*out)[0].values[k] - y[3 * i + k]) > 1e-5F) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(net->built(), 1U);
  // The exact number depends on how the runs overlap, so only the bounds can be checked: one from
  // loading, three from the limit.
  EXPECT_LE(net->built(), 3U);
}

TEST_F(OnnxTest, FilesThatCannotLoadGiveASentence) {
  // The folder exists but this file is never written. The reading error must come through load
  // unchanged, with its kind intact.
  const auto missing = Network::load(dir_.path() / "nowhere.onnx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(missing.error().io_source().kind, error::IoKind::NotFound);

  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is loaded.
  std::ofstream(dir_.path() / "text.onnx") << "not a network";
  for (const auto& path : {fx_.path("broken"), fx_.path("ints"), dir_.path() / "text.onnx"}) {
    const auto net = Network::load(path);
    ASSERT_FALSE(net) << path;
    EXPECT_EQ(net.error().kind(), error::ErrorKind::Message) << path;
  }
  EXPECT_EQ(Network::load(fx_.path("ints")).error().display(),
            "The network's input \"n\" does not take 32-bit floats, which is all Zelv feeds.");
}

TEST_F(OnnxTest, ModelSlotLoadsOnceAndNamesItsState) {
  // The lambda fills in load's default options, which a pointer to the function would not carry.
  const auto loader = [](const fs::path& p) { return Network::load(p); };

  ModelSlot<Network> unset("ZELV_TEST_NO_SUCH_MODEL_VARIABLE", loader);
  EXPECT_EQ(unset.status(), kMissing);
  EXPECT_EQ(unset.get(), nullptr);
  // The first get() settles the state: with no path at all the word changes from "missing" to
  // "couldn't load".
  EXPECT_EQ(unset.status(), kCouldntLoad);

  ModelSlot<Network> good("ZELV_TEST_NO_SUCH_MODEL_VARIABLE", loader);
  // status() looks at the stored path each time and never loads, so the path can still be replaced
  // up to the first get().
  good.set_path(dir_.path() / "nowhere.onnx");
  EXPECT_EQ(good.status(), kMissing);
  good.set_path(fx_.path("affine"));
  EXPECT_EQ(good.status(), kReady);
  ASSERT_NE(good.get(), nullptr);
  EXPECT_EQ(good.status(), kLoaded);
  good.set_path(fx_.path("broken"));  // too late: the outcome stands
  EXPECT_EQ(good.status(), kLoaded);
  EXPECT_NE(good.get(), nullptr);

  ModelSlot<Network> broken("ZELV_TEST_NO_SUCH_MODEL_VARIABLE", loader);
  broken.set_path(fx_.path("broken"));
  // "ready" says that the file exists, not that it will load.
  EXPECT_EQ(broken.status(), kReady);
  EXPECT_EQ(broken.get(), nullptr);
  EXPECT_EQ(broken.status(), kCouldntLoad);

  ::setenv("ZELV_TEST_ONNX_SLOT_MODEL", fx_.path("affine").c_str(), 1);
  ModelSlot<Network> from_environment("ZELV_TEST_ONNX_SLOT_MODEL", loader);
  // status() doesn't consult the environment, so the model counts as missing until get() has found
  // and loaded it.
  EXPECT_EQ(from_environment.status(), kMissing);
  EXPECT_NE(from_environment.get(), nullptr);
  EXPECT_EQ(from_environment.status(), kLoaded);
  ::unsetenv("ZELV_TEST_ONNX_SLOT_MODEL");
}

}  // namespace
}  // namespace quor_core::onnx
