// The loudness presets as the editor gets them, and a given specification described: its origin,
// its cautions and what changed since another revision of it was opened.
#include "app/delivery/presets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/delivery/test_cmd.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/delivery/spec/spec_file.hpp"
#include "quor-core/documents/given_spec.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"

namespace quor_app::delivery {
namespace {

namespace fs = std::filesystem;
namespace json = quor_core::json;
using quor_app::delivery::testing::as_json;
using quor_core::delivery::receipt::GivenSpec;
using quor_core::delivery::spec::DeliverySpec;

// Adds only a suite name; dir, run and audit come from the base class.
class GivenSpecCommands : public quor_app::delivery::testing::CommandFolder {};

TEST_F(GivenSpecCommands, PresetsComeInTheirTableOrder) {
  auto r = run("delivery_presets", "{}");
  ASSERT_EQ(r.status, 0) << r.err;
  auto list = json::parse_value(r.out);
  ASSERT_TRUE(list && list->is_array()) << r.out;
  // Adding or dropping a preset fails this count; moving another preset into the first or fourth
  // place fails the id checks.
  ASSERT_EQ(list->array()->size(), 11u);
  // Compared as raw text because that also pins the key order, id before name.
  EXPECT_TRUE(r.out.starts_with(R"([{"id":"ebu-r128","name":)")) << r.out.substr(0, 200);
  const auto& first = (*list->array())[0];
  EXPECT_EQ(*first.find("kind")->string(), "broadcast");
  for (const char* key : {"targetLufs", "toleranceLu", "truePeakMaxDbtp", "note"})
    EXPECT_TRUE(first.find(key)) << key;
  EXPECT_EQ(*(*list->array())[3].find("id")->string(), "spotify");
  EXPECT_EQ(*(*list->array())[3].find("kind")->string(), "streaming");
}

TEST_F(GivenSpecCommands, OpenDescribesTheSpecAndItsRevisionNews) {
  // Gives back the raw text beside the parsed record, because given_open appends "problems" after
  // the record's own JSON. A lambda that returns a value can't use ASSERT, so an unreadable answer
  // is reported and an empty GivenSpec goes back to the caller.
  auto open = [&](const fs::path& p) {
    auto r = run("given_spec_open", fmt::format(R"({{"path":{}}})", as_json(p)));
    EXPECT_EQ(r.status, 0) << r.err;
    auto g = json::read_text<GivenSpec>(r.out);
    EXPECT_TRUE(g) << r.out;
    return std::pair{r.out, g ? *g : GivenSpec{}};
  };
  // Writes one revision to a file of its own: revision 2 becomes "Trailer r2.zelvspec". Name and
  // id stay the same in each, so the files stand for revisions of one spec. The rules are pasted
  // in as JSON members and need their own key.
  auto spec_at = [&](std::uint32_t revision, const std::string& rules) {
    const fs::path p = dir / fmt::format("Trailer r{}.zelvspec", revision);
    auto spec = json::read_text<DeliverySpec>(
        fmt::format(R"({{"zelvspec":1,"name":"Trailer","id":"spec-00000000000000ab","revision":{},{}}})",
                    revision, rules));
    EXPECT_TRUE(spec);
    EXPECT_TRUE(quor_core::delivery::spec::save(p, *spec));
    return p;
  };
  const fs::path r2 = spec_at(2, R"("audio":{"sampleRates":[48000]})");
  const fs::path r3 = spec_at(3, R"("audio":{"sampleRates":[96000]})");

  // The order of the opens matters: 2, then 3, then 2 again. This first one has no earlier
  // revision to be set against, so its news is an empty object.
  auto [first_text, first] = open(r2);
  EXPECT_EQ(first.origin, "Not stated");
  ASSERT_FALSE(first.cautions.empty());
  EXPECT_EQ(first.cautions[0],
            "The spec doesn't say where it came from: ask whoever sent it if you're unsure.");
  EXPECT_FALSE(first.rules.empty());
  EXPECT_TRUE(first_text.ends_with(R"("news":{},"problems":[]})"
                                   "\n"))
      << first_text;
  EXPECT_TRUE(first_text.starts_with(R"({"spec":{)")) << first_text;

  // Revision 2 is remembered by now, so the news runs from 2 to 3, and the sample rate going from
  // 48000 to 96000 gives it a change to list.
  auto [newer_text, newer] = open(r3);
  ASSERT_TRUE(newer.news.newer) << newer_text;
  EXPECT_EQ(newer.news.newer->from, 2u);
  EXPECT_EQ(newer.news.newer->to, 3u);
  EXPECT_FALSE(newer.news.newer->changes.empty());

  // The same file as the first open, but now revision 3 has been seen, so the answer calls it
  // older than 3.
  auto [older_text, older] = open(r2);
  EXPECT_EQ(older.news.older_than, 3u) << older_text;

  // A receipt's spec is described, never remembered.
  quor_core::delivery::receipt::Receipt receipt;
  receipt.spec = *json::read_text<DeliverySpec>(R"({"zelvspec":1,"name":"Old take","revision":9})");
  // Taken once the spec is complete: given_open compares this with a fingerprint of the spec it
  // reads, and the match keeps the edited-spec caution out of the list compared below.
  receipt.spec_sha256 = quor_core::delivery::receipt::spec_sha256(receipt.spec);
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // command reads it.
  std::ofstream(dir / "Sent.zelvcheck") << quor_core::delivery::receipt::write(receipt);
  // Counted after the opens above, which have created the folder; iterating a missing one would
  // throw.
  const auto seen_before = std::distance(fs::directory_iterator(dir / "data" / "Seen specs"), {});
  auto [receipt_text, from_receipt] = open(dir / "Sent.zelvcheck");
  EXPECT_EQ(from_receipt.spec.name, "Old take");
  EXPECT_EQ(from_receipt.cautions, first.cautions);
  EXPECT_TRUE(receipt_text.ends_with(R"("news":{},"problems":[]})"
                                     "\n"))
      << receipt_text;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data" / "Seen specs"), {}), seen_before);

  // A rule edited in the receipt's spec after the check no longer matches the receipt's
  // fingerprint: the spec is still shown, but not as the one the sender used.
  receipt.spec.audio.sample_rates = {44100};
  // spec_sha256 still belongs to the spec without this sample rate, which is the mismatch the
  // command must notice.
  std::ofstream(dir / "Edited.zelvcheck") << quor_core::delivery::receipt::write(receipt);
  auto [edited_text, edited] = open(dir / "Edited.zelvcheck");
  ASSERT_FALSE(edited.cautions.empty()) << edited_text;
  // given_open appends this caution after those about the spec itself, so it is the last one.
  EXPECT_EQ(edited.cautions.back(),
            "This receipt's spec was changed after the check: it doesn't match the SHA-256 fingerprint the "
            "receipt gives for it, so it may not be the spec the sender checked against.");

  auto bad = run("given_spec_open", R"({"path":"Trailer.zelvspec"})");
  EXPECT_EQ(bad.err, "That location isn't a full path Zelv can open.\n");
  EXPECT_TRUE(audit().empty());
}

// "Check a spec": a spec's rules in plain lines and every problem with it, nothing remembered; a
// spec that can't be used, or a client's spec written as text, is refused saying what to do.
TEST_F(GivenSpecCommands, ReviewShowsTheRulesAndTheProblems) {
  // The files are written as raw text rather than through spec::save, so the faulty ones reach the
  // disk exactly as typed.
  const fs::path sound = dir / "Sound.zelvspec";
  std::ofstream(sound) << R"({"zelvspec":1,"name":"Trailer","revision":3,"audio":{"sampleRates":[48000]}})";
  const fs::path unknown = dir / "Unknown preset.zelvspec";
  std::ofstream(unknown)
      << R"({"zelvspec":1,"name":"A","loudness":{"preset":"mine","targetLufs":-14,"toleranceLu":1}})";
  const fs::path text = dir / "Client spec.zelvspec";
  std::ofstream(text) << "Masters at 48 kHz, 24-bit, -23 LUFS.";
  const fs::path nameless = dir / "Nameless.zelvspec";
  // Two faults at once, an empty name and 4000 Hz where 8 kHz is the lowest allowed, to show that
  // the refusal names both.
  std::ofstream(nameless) << R"({"zelvspec":1,"name":"","audio":{"sampleRates":[4000]}})";
  // Returns the run without judging its status, since two of the four files are meant to be
  // refused.
  auto review = [&](const fs::path& p) {
    return run("given_spec_open", fmt::format(R"({{"path":{}}})", as_json(p)));
  };

  auto good = review(sound);
  ASSERT_EQ(good.status, 0) << good.err;
  auto answer = json::parse_value(good.out);
  ASSERT_TRUE(answer && answer->is_object()) << good.out;
  EXPECT_TRUE(good.out.starts_with(R"({"spec":{"zelvspec":1,"name":"Trailer")")) << good.out;
  EXPECT_EQ(*answer->find("origin")->string(), "Not stated");
  ASSERT_TRUE(answer->find("rules")->is_array());
  EXPECT_FALSE(answer->find("rules")->array()->empty());
  EXPECT_TRUE(answer->find("problems")->array()->empty()) << good.out;

  // An unknown preset is a problem to show, not a reason to refuse: the command succeeds and lists
  // it.
  auto notice = review(unknown);
  ASSERT_EQ(notice.status, 0) << notice.err;
  auto noticed = json::parse_value(notice.out);
  ASSERT_TRUE(noticed);
  ASSERT_EQ(noticed->find("problems")->array()->size(), 1u) << notice.out;

  // The extension isn't a receipt's, so this prose is read as a spec and refused there.
  EXPECT_EQ(review(text).err, std::string(quor_core::delivery::spec::kNotJsonSpec) + "\n");
  EXPECT_EQ(review(nameless).err, "Give the spec a name. A sample rate is outside 8 kHz to 768 kHz.\n");
  EXPECT_TRUE(audit().empty());
}

}  // namespace
}  // namespace quor_app::delivery
