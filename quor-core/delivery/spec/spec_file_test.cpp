// ".zelvspec" documents: reading, writing, the marker table, file handling and the revision
// bookkeeping of a save.
#include "quor-core/delivery/spec/spec_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/delivery/spec/examples.hpp"
#include "quor-core/testing/temp_dir.hpp"

// Records are built with designated initializers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery::spec {
namespace {

namespace fs = std::filesystem;

// Puts success and failure in one string, so a table needs a single column of expected results:
// "(read)" for a document that reads, the error text otherwise.
std::string message(const Result<DeliverySpec>& r) { return r ? std::string("(read)") : r.error().display(); }

// Binary mode keeps the byte count exactly as given, which the size-limit cases depend on. The
// temporary stream is destroyed at the end of the statement, so the file is closed before the
// caller loads it.
void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(SpecParse, MarkerAndDamage) {
  const std::string not_spec = "This isn't a Zelv delivery spec.";
  struct Case {
    const char* text;
    std::string expected;
  };
  // The marker is judged before the rest: marker 6 is reported as newer even though name and audio
  // have the wrong types. It has to be a plain whole number of at least 1, so 1e0 is refused
  // although it equals 1. Several blocking problems come back in one message, as the empty name
  // and the 4000 Hz rate do.
  const std::vector<Case> cases = {
      {R"({"zelvspec":0,"name":"A"})", not_spec},
      {R"({"zelvspec":"5","name":"A"})", not_spec},
      {R"({"zelvspec":5.5,"name":"A"})", not_spec},
      {R"({"zelvspec":-1,"name":"A"})", not_spec},
      {R"({"zelvspec":1e0,"name":"A"})", not_spec},
      {R"([1,"A"])", not_spec},
      {R"({"name":"A"})", not_spec},
      {"{", std::string(kNotJsonSpec)},
      {R"({"zelvspec":6,"name":7,"audio":"x"})",
       "This spec was made by a newer version of Zelv. Update Zelv to open it."},
      {R"({"zelvspec":1,"name":"","audio":{"sampleRates":[4000]}})",
       "Give the spec a name. A sample rate is outside 8 kHz to 768 kHz."},
      {R"({"zelvspec":1,"name":"A","loudness":{"preset":"mine","targetLufs":-14,"toleranceLu":1}})",
       "(read)"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(parse(c.text)), c.expected) << c.text;
  // Marker 1 is accepted, so the failure comes from the absent name. The middle of the message
  // varies with the damage, so the test pins its start and the closing full stop.
  auto damaged = parse(R"({"zelvspec":1})");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().display().starts_with("This delivery spec is damaged or incomplete: "))
      << damaged.error().display();
  EXPECT_TRUE(damaged.error().display().ends_with("."));
}

TEST(SpecParse, MinimalDocument) {
  auto s = parse(R"({"zelvspec":3,"name":"Only a name"})");
  ASSERT_TRUE(s) << s.error().display();
  // The marker stays as the file states it: 3 isn't lowered to 1, although a bare name needs no
  // more than 1.
  EXPECT_EQ(s->zelvspec, 3u);
  EXPECT_EQ(s->revision, 1u);
  EXPECT_FALSE(s->loudness);
  EXPECT_TRUE(s->audio.sample_rates.empty());
}

TEST(SpecText, MarkerFollowsWhatTheSpecUses) {
  DeliverySpec base;
  base.name = "A";
  base.audio.sample_rates = {48000};
  base.loudness = LoudnessRule{.target_lufs = -14, .tolerance_lu = 1};
  base.true_peak = TruePeakRule{.max_dbtp = -1};
  base.null_test = NullRule{.max_residual_db = -50};
  struct Case {
    const char* what;
    void (*edit)(DeliverySpec&);
    std::uint32_t marker;
  };
  // The expected marker is the lowest version that holds the addition to a base needing 1.
  // Presence isn't enough for quality or metadata, where an empty block or requiredOnStems alone
  // stays at 1, but a default origin already asks for 2 and a default audiobook block for 3.
  const std::vector<Case> cases = {
      {"base", [](DeliverySpec&) {}, 1},
      {"empty quality", [](DeliverySpec& s) { s.quality = QualityRules{}; }, 1},
      {"noClipping", [](DeliverySpec& s) { s.quality = QualityRules{.no_clipping = true}; }, 2},
      {"origin", [](DeliverySpec& s) { s.origin = Origin{}; }, 2},
      {"tolerance", [](DeliverySpec& s) { s.true_peak->tolerance_db = 0.5; }, 2},
      {"audiobook", [](DeliverySpec& s) { s.audiobook = audiobook::AudiobookRules{}; }, 3},
      {"requiredOnStems alone",
       [](DeliverySpec& s) { s.metadata = MetadataRules{.required_on_stems = true}; }, 1},
      {"validCodes", [](DeliverySpec& s) { s.metadata = MetadataRules{.valid_codes = true}; }, 4},
      {"id", [](DeliverySpec& s) { s.id = "spec-0000000000000000"; }, 5},
  };
  for (const auto& c : cases) {
    auto s = base;
    c.edit(s);
    EXPECT_EQ(marker_for(s), c.marker) << c.what;
    auto text = to_text(s);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("{\n  \"zelvspec\": " + std::to_string(c.marker) + ",\n")) << *text;
    EXPECT_TRUE(text->ends_with("}\n") && !text->ends_with("\n\n"));
    auto back = parse(*text);
    ASSERT_TRUE(back) << back.error().display();
    // to_text works out the marker without changing s, so s must be given the written marker
    // before whole records are compared.
    s.zelvspec = c.marker;
    EXPECT_EQ(*back, s) << c.what;
  }
  auto bad = base;
  bad.name = " ";
  EXPECT_EQ(to_text(bad).error().display(), "Give the spec a name.");
}

TEST(SpecLoad, SizeCapTypeAndSave) {
  temp_dir::TempDir dir("spec-file");
  const std::string doc = R"({"zelvspec":1,"name":"A"})";
  auto exact = dir.path() / "exact.zelvspec";
  // JSON allows white space after the document, so the padding changes nothing but the size: 25
  // bytes of text and 262,119 spaces make exactly 262,144.
  write_file(exact, doc + std::string(kMaxSpecBytes - doc.size(), ' '));
  EXPECT_TRUE(load(exact)) << message(load(exact));
  auto over = dir.path() / "over.zelvspec";
  write_file(over, doc + std::string(kMaxSpecBytes - doc.size() + 1, ' '));
  EXPECT_EQ(message(load(over)), "That file is too big to be a delivery spec.");
  EXPECT_EQ(message(load(dir.path())), "That isn't a delivery spec file.");
  auto fifo = dir.path() / "pipe.zelvspec";
  // A plain open of a pipe for reading waits for a writer, and this test has none, so load must
  // settle the file type without such a wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(message(load(fifo)), "That isn't a delivery spec file.");
  auto latin = dir.path() / "latin.zelvspec";
  // Byte E9 starts a three-byte sequence in UTF-8, but a quotation mark follows it. The invalid
  // text is reported as a file access error, not as a damaged specification.
  write_file(latin, "{\"zelvspec\":1,\"name\":\"caf\xE9\"}");
  EXPECT_TRUE(message(load(latin)).starts_with("Couldn't access ")) << message(load(latin));
  EXPECT_TRUE(message(load(dir.path() / "missing.zelvspec")).starts_with("Couldn't access "));

  auto target = dir.path() / "Spec.zelvspec";
  DeliverySpec s;
  s.name = "Saved";
  ASSERT_TRUE(save(target, s));
  auto back = load(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "Saved");
  std::vector<std::string> names;
  // The listing shows that a finished save leaves no temporary file beside the target. Directory
  // order is unspecified, hence the sort.
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Spec.zelvspec", "exact.zelvspec", "latin.zelvspec",
                                             "over.zelvspec", "pipe.zelvspec"}));
  s.name = "";
  EXPECT_FALSE(save(target, s));
  EXPECT_EQ(load(target)->name, "Saved");
}

// A spec is only saved when it can be opened again: the largest text that loads is written, one
// byte more is refused and leaves the file that was there.
TEST(SpecSave, OnlyWhatOpensAgain) {
  temp_dir::TempDir dir("spec-save-size");
  auto target = dir.path() / "Notes.zelvspec";
  DeliverySpec s;
  s.name = "Notes";
  // The size with empty notes. An x needs no escaping in JSON, so each one adds a single byte and
  // the text can reach the limit exactly.
  const std::size_t bare = to_text(s)->size();
  s.notes = std::string(kMaxSpecBytes - bare, 'x');
  ASSERT_EQ(to_text(s)->size(), kMaxSpecBytes);
  ASSERT_TRUE(save(target, s));
  EXPECT_EQ(load(target)->notes.size(), kMaxSpecBytes - bare);

  s.notes += 'x';
  const auto refused = save(target, s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "This spec is too big to save: Zelv opens delivery specs of up to 256 KB. Shorten its notes.");
  EXPECT_EQ(load(target)->notes.size(), kMaxSpecBytes - bare);
  EXPECT_FALSE(fs::exists(dir.path() / "Notes.zelvspec.partial"));
}

TEST(SpecSave, NewIdsAreDistinct) {
  DeliverySpec s;
  s.name = "A";
  auto a = for_save(std::nullopt, s, "2026-10-18");
  // The same specification on the same day still gets another id, so content and date alone can't
  // determine it.
  auto b = for_save(std::nullopt, s, "2026-10-18");
  const std::regex shape("spec-[0-9a-f]{16}");
  EXPECT_TRUE(std::regex_match(a.id, shape)) << a.id;
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.revision, 1u);
  // An id already present is kept, even one without the generated shape.
  s.id = "spec-kept";
  EXPECT_EQ(for_save(std::nullopt, s, "d").id, "spec-kept");
}

TEST(SpecSave, RevisionOriginAndChangelog) {
  DeliverySpec earlier;
  earlier.name = "A";
  earlier.revision = 3;
  earlier.id = "spec-aaaaaaaaaaaaaaaa";
  auto edited = earlier;
  edited.notes = "changed";
  EXPECT_EQ(mark_changed(earlier, edited, "d").revision, 4u);
  // A revision that already differs from the earlier one is taken as given, whether higher (7) or
  // lower (2). Otherwise a change moves it from 3 to 4.
  edited.revision = 7;
  EXPECT_EQ(mark_changed(earlier, edited, "d").revision, 7u);
  auto same = earlier;
  same.revision = 2;
  EXPECT_EQ(mark_changed(earlier, same, "d").revision, 2u);
  auto with_origin = earlier;
  with_origin.origin = Origin{.kind = OriginKind::Customer};
  EXPECT_EQ(mark_changed(earlier, with_origin, "d").revision, 4u);

  auto example = builtin()[7];
  auto louder = example;
  louder.loudness->target_lufs = -22;
  auto first = mark_changed(example, louder, "2026-10-20");
  ASSERT_TRUE(first.origin);
  EXPECT_TRUE(first.origin->changed_by_you);
  EXPECT_EQ(first.origin->changed_on, "2026-10-20");
  EXPECT_EQ(first.origin->based_on_revision, 1u);
  EXPECT_EQ(first.revision, 2u);
  EXPECT_FALSE(first.id.empty());
  // A second edit keeps the first change date, the base revision 1 and the id, while the revision
  // moves on from 2 to 3.
  auto again = first;
  again.loudness->target_lufs = -21;
  auto second = mark_changed(first, again, "2026-10-25");
  EXPECT_EQ(second.origin->changed_on, "2026-10-20");
  EXPECT_EQ(second.origin->based_on_revision, 1u);
  EXPECT_EQ(second.revision, 3u);
  EXPECT_EQ(second.id, first.id);

  auto logged = earlier;
  logged.changelog = {SpecChange{.revision = 2, .date = "x", .changes = {"a"}}, SpecChange{.revision = 3}};
  // An edited copy that has lost its changelog gets the earlier one back.
  auto lost = logged;
  lost.changelog.clear();
  lost.notes = "y";
  EXPECT_EQ(mark_changed(logged, lost, "d").changelog, logged.changelog);
}

}  // namespace
}  // namespace quor_core::delivery::spec
