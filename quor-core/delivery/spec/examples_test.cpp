// The built-in example specifications: their common fields, soundness and the weights that make
// a failure a warning.
#include "quor-core/delivery/spec/examples.hpp"

#include <gtest/gtest.h>

#include "quor-core/base/hash.hpp"
#include "quor-core/delivery/spec/spec_check.hpp"
#include "quor-core/delivery/spec/spec_file.hpp"
#include "quor-core/json/record.hpp"

// Records are built with designated initializers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery::spec {
namespace {

TEST(Examples, ElevenSoundExamplesInOrder) {
  const auto all = builtin();
  ASSERT_GE(all.size(), 11u);
  const char* names[] = {"Production music library, ALIBI-style",
                         "Sync library package",
                         "UK TV ad (Clearcast / XR UK)",
                         "US TV ad (Extreme Reach, ATSC A/85)",
                         "Netflix (stereo / 5.1 mix)",
                         "Amazon Prime Video",
                         "Paramount+ (US)",
                         "Broadcast, EBU R128",
                         "Broadcast, ATSC A/85",
                         "Spotify master",
                         "Apple Music hi-res (Apple Digital Masters)"};
  for (std::size_t i = 0; i < 11; ++i) {
    const auto& s = all[i];
    EXPECT_EQ(s.name, names[i]);
    EXPECT_EQ(s.zelvspec, 5u);
    EXPECT_EQ(s.revision, 1u);
    EXPECT_EQ(s.author, "Zelv Audio");
    EXPECT_TRUE(s.id.empty());
    EXPECT_TRUE(s.notes.ends_with(
        " A Zelv example, not the destination's official spec: check the source before you rely on it."));
    ASSERT_TRUE(s.origin);
    EXPECT_EQ(s.origin->kind, OriginKind::ZelvExample);
    EXPECT_EQ(s.origin->checked, "2026-10-18");
    EXPECT_TRUE(problems(s).empty()) << s.name;
    EXPECT_TRUE(to_text(s)) << s.name;
  }
  EXPECT_EQ(
      origin_line(*all[7].origin),
      "Zelv example (unofficial: check the source) \u00B7 EBU R128 (2020) and EBU Tech 3341/3342 \u00B7 "
      "checked 2026-10-18");
  EXPECT_EQ(all[7].loudness, (LoudnessRule{.preset = "ebu-r128", .target_lufs = -23, .tolerance_lu = 0.5}));
  EXPECT_EQ(all[8].true_peak, (TruePeakRule{.max_dbtp = -2}));
}

TEST(Examples, WarningOnlyRules) {
  const auto all = builtin();
  auto weight = [](const DeliverySpec& s, Rule r) {
    auto it = s.severity.find(r);
    return it == s.severity.end() ? Severity::MustPass : it->second;
  };
  EXPECT_EQ(weight(all[0], Rule::Limiting), Severity::WarningOnly);
  EXPECT_EQ(weight(all[4], Rule::LoudnessRange), Severity::WarningOnly);
  for (int i : {5, 9}) {
    EXPECT_EQ(weight(all[i], Rule::Loudness), Severity::WarningOnly);
    EXPECT_EQ(weight(all[i], Rule::TruePeak), Severity::WarningOnly);
  }
  EXPECT_EQ(weight(all[10], Rule::Loudness), Severity::WarningOnly);
  EXPECT_EQ(weight(all[10], Rule::TruePeak), Severity::MustPass);
  EXPECT_EQ(all[0].audio.formats, (std::vector<FileFormat>{FileFormat::Wav, FileFormat::Aiff}));
  EXPECT_TRUE(all[0].audio.channels.empty());
  EXPECT_EQ(all[3].audio,
            (AudioRules{.sample_rates = {48000}, .bit_depths = {16, 24}, .formats = {FileFormat::Wav}}));
}

// Every shipped document reads, as an example, and writes back to exactly its bytes: a key the
// reader would skip (a misspelt one) or a value in another form shows as the file that holds it.
// The digest is that of the examples' answer when the examples were still written out in code; a
// deliberate edit to an example changes it.
TEST(Examples, DocumentsAreTheExamplesToTheByte) {
  const auto documents = internal::example_documents();
  const auto all = builtin();
  ASSERT_EQ(documents.size(), all.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    auto spec = parse(documents[i].text);
    ASSERT_TRUE(spec) << documents[i].file << ": " << spec.error().text();
    EXPECT_EQ(to_pretty(*spec) + "\n", documents[i].text) << documents[i].file;
    EXPECT_EQ(*spec, all[i]) << documents[i].file;
    ASSERT_TRUE(spec->origin) << documents[i].file;
    EXPECT_EQ(spec->origin->kind, OriginKind::ZelvExample) << documents[i].file;
    EXPECT_EQ(spec->origin->checked, "2026-10-18") << documents[i].file;
    EXPECT_TRUE(spec->notes.ends_with(
        " A Zelv example, not the destination's official spec: check the source before you rely on it."))
        << documents[i].file;
  }
  const auto answer = json::write(all);
  ASSERT_TRUE(answer);
  EXPECT_EQ(hash::to_hex(hash::blake3(*answer)),
            "906fea00c74d880190f55d6a18fe7ad7871a78c7b585d5f132848ef87ccd60e3");
}

}  // namespace
}  // namespace quor_core::delivery::spec
