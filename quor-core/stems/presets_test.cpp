/*
 * Checks the built-in stem presets from three sides: the values that presets() returns, the JSON
 * those values write to, and the shipped documents they were read from. The first two tests
 * compare the returned list with values written by hand here, so changing one of those values in a
 * document means changing it here too. The third alters a returned list to show that the next call
 * is unaffected. The last walks documents and presets in step, to catch a key the reader would
 * pass over or a specification that does not write back as given.
 */
#include "quor-core/stems/presets.hpp"

#include <gtest/gtest.h>

#include "quor-core/delivery/spec/examples.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"

namespace quor_core::stem_presets {
namespace {

// ADD_FAILURE records the failure without leaving the function, so a missing id falls through to
// the first entry and the caller's later checks still have something to read; that needs a list
// with at least one element. The reference points into the list, which must outlive it.
const StemPreset& preset_named(const std::vector<StemPreset>& list, std::string_view id) {
  for (const auto& p : list)
    if (p.id == id) return p;
  ADD_FAILURE() << "no preset " << id;
  return list.front();
}

TEST(StemPresets, SixInTheirOrderWithTheirChoices) {
  const auto list = presets();
  std::vector<std::string> ids;
  for (const auto& p : list) ids.push_back(p.id);
  // Vector equality goes element by element, so two swapped ids fail just as a missing one does.
  EXPECT_EQ(ids, (std::vector<std::string>{"library", "sync", "dub", "mixEngineer", "mastering", "dj"}));

  struct Case {
    const char* id;
    stems::StemMode mode;
    // The number of output stems, not the stems themselves; 0 is an empty layout.
    std::size_t layout;
    bool write_stems;
    // Display names in order, not the keys by which the documents name the mixes.
    std::vector<std::string> alternates;
    std::optional<std::uint32_t> rate;
    bool keep_reference, asks_picture, zip;
  };
  using stems::StemMode;
  const std::vector<Case> cases = {
      {"library",
       StemMode::Grouped,
       0,
       true,
       {"Full Mix", "Instrumental", "Underscore", "Drums & Bass", "Rhythm", "Sparse"},
       48000,
       false,
       false,
       true},
      {"sync", StemMode::Grouped, 0, true, {"Full Mix", "Instrumental"}, 48000, false, false, true},
      {"dub", StemMode::Grouped, 0, true, {"Full Mix"}, 48000, false, true, false},
      {"mixEngineer", StemMode::AllChannels, 0, true, {}, std::nullopt, false, false, true},
      {"mastering", StemMode::Grouped, 0, false, {"Full Mix"}, std::nullopt, true, false, true},
      {"dj", StemMode::Grouped, 4, true, {"Full Mix", "Instrumental"}, std::nullopt, false, false, true},
  };
  for (const auto& c : cases) {
    const auto& p = preset_named(list, c.id);
    // Expectations that do not stop the test, each with the id streamed in, so one run reports the
    // mismatches of all the presets.
    EXPECT_EQ(p.mode, c.mode) << c.id;
    EXPECT_EQ(p.layout.size(), c.layout) << c.id;
    EXPECT_EQ(p.write_stems, c.write_stems) << c.id;
    std::vector<std::string> names;
    for (const auto& a : p.alternates) names.push_back(a.name);
    EXPECT_EQ(names, c.alternates) << c.id;
    EXPECT_EQ(p.sample_rate, c.rate) << c.id;
    EXPECT_EQ(p.format, build::PcmFormat::i24) << c.id;
    EXPECT_EQ(p.keep_reference, c.keep_reference) << c.id;
    EXPECT_EQ(p.asks_picture, c.asks_picture) << c.id;
    EXPECT_EQ(p.zip, c.zip) << c.id;
    EXPECT_FALSE(p.about.empty()) << c.id;
  }
  EXPECT_EQ(preset_named(list, "dj").name, "DJ / remix 4-stem pack");
}

TEST(StemPresets, SpecificationsFromTheBuiltInsAndExamples) {
  const auto list = presets();
  const auto builtin = delivery::spec::builtin();
  EXPECT_NE(preset_named(list, "library").spec.name.find("ALIBI"), std::string::npos);

  // The sync spec keeps every rule of the built-in but its name, versions and notes.
  auto sync = preset_named(list, "sync").spec;
  auto original =
      *std::find_if(builtin.begin(), builtin.end(), [](const auto& s) { return s.name.starts_with("Sync"); });
  EXPECT_EQ(sync.name, "Sync / trailer stems");
  EXPECT_TRUE(sync.notes.ends_with("A Zelv example, not any agency's spec: check your brief."));
  // The three members that differ on purpose are overwritten with the built-in's, so the
  // comparison below can only fail on something else.
  sync.name = original.name;
  sync.notes = original.notes;
  sync.versions = original.versions;
  EXPECT_EQ(sync, original);

  const auto& dub = preset_named(list, "dub").spec;
  EXPECT_EQ(dub.audio.sample_rates, std::vector<std::uint32_t>{48000});
  // Stops the test when the optional is empty, since the next line dereferences it.
  ASSERT_TRUE(dub.null_test.has_value());
  EXPECT_EQ(dub.null_test->max_residual_db, -50.0);
  EXPECT_EQ(dub.max_length_variance_frames, 0u);
  ASSERT_TRUE(dub.origin.has_value());
  EXPECT_EQ(dub.origin->kind, delivery::spec::OriginKind::ZelvExample);
  EXPECT_TRUE(dub.notes.ends_with("check the source before you rely on it."));
  const auto& mastering = preset_named(list, "mastering").spec;
  ASSERT_TRUE(mastering.quality.has_value());
  EXPECT_EQ(mastering.quality->min_headroom_db, 3.0);
  EXPECT_TRUE(mastering.quality->no_limiting);
  EXPECT_EQ(mastering.audio.channels, std::vector<std::uint16_t>{2});
  const auto& dj = preset_named(list, "dj").spec;
  EXPECT_EQ(dj.audio.sample_rates, (std::vector<std::uint32_t>{44100, 48000}));
  EXPECT_TRUE(dj.require_stems);
  EXPECT_TRUE(dj.severity.empty());
}

TEST(StemPresets, FreshCopiesAndTheirJson) {
  auto first = presets();
  // One string and one container are changed, so a list shared between calls would show in the
  // calls below.
  first[0].name = "changed";
  first[0].alternates.clear();
  EXPECT_EQ(presets()[0].name, "Production music library");
  EXPECT_EQ(presets(), presets());

  const auto text = json::write(presets());
  ASSERT_TRUE(text.has_value());
  const auto parsed = json::parse_value(*text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_NE(text->find(R"("compareWith":null)"), std::string::npos);  // written, not left out
  EXPECT_NE(text->find(R"("id":"mixEngineer","name":"Mix engineer handoff")"), std::string::npos);
  // Neighbouring keys are matched in one string, so this also fixes the order in which the record
  // writes them, and shows that an empty optional keeps its key and is written as null.
  EXPECT_NE(text->find(R"("altNaming":"","sampleRate":null,"format":"i24")"), std::string::npos);
  EXPECT_NE(text->find(R"("layout":[{"name":"Drums","groups":["drums","percussion"]})"), std::string::npos);
}

TEST(StemPresets, EveryDocumentSaysExactlyWhatItsPresetHolds) {
  const auto list = presets();
  // The loop below indexes the list with a counter that runs along the documents, so unequal sizes
  // have to stop the test first.
  ASSERT_EQ(internal::preset_documents().size(), list.size());
  std::size_t n = 0;
  for (const auto& document : internal::preset_documents()) {
    SCOPED_TRACE(document.file);
    const auto value = json::parse_value(document.text);
    ASSERT_TRUE(value && value->is_object());
    // No key the reader would skip: every one is a key of the document (a parsed value keeps its
    // keys in byte order).
    std::vector<std::string> keys;
    for (const auto& member : *value->object()) keys.push_back(member.key);
    // Compared as a whole list, so a missing key fails as well as an extra one. "spec" belongs
    // here although the document's record has no field for it: read_preset looks it up separately.
    EXPECT_EQ(keys, (std::vector<std::string>{"about", "altNaming", "alternates", "asksPicture", "format",
                                              "id", "keepReference", "layout", "mode", "name", "sampleRate",
                                              "spec", "writeStems", "zip"}));
    const StemPreset& preset = list[n++];
    EXPECT_EQ(*value->find("id")->string(), preset.id);
    // The specification writes back as given: whole, or the keys given beside the built-in.
    const auto spec = json::to_value(preset.spec);
    ASSERT_TRUE(spec);
    const json::Value& given = *value->find("spec");
    // A specification given whole must come back with nothing added or lost, so the entire values
    // are compared.
    if (given.find("builtIn") == nullptr) {
      EXPECT_EQ(*spec, given);
      continue;
    }
    for (const auto& member : *given.object()) {
      // Only picks the example to start from; spec_of does not copy it into the result.
      if (member.key == "builtIn") continue;
      const json::Value* written = spec->find(member.key);
      ASSERT_NE(written, nullptr) << member.key;
      EXPECT_EQ(*written, member.value) << member.key;
    }
  }
}

}  // namespace
}  // namespace quor_core::stem_presets
