/*
 * Follows an update from its JSON description to a checked archive: parsing the manifest, choosing
 * an entry for a platform and host, decoding base64, then verifying a file's size and signature.
 * The verification tests share a fixture that writes a small archive and makes a key. Its helpers
 * build the signed statement, the entry and a verdict string, so a test can vary one input and
 * compare one text.
 */
#include "quor-core/release/update.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "quor-core/testing/tools.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quor-core/base/hash.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/update_signing.hpp"

namespace quor_core::update {
namespace {

TEST(UpdateManifest, ReadsWhatTheServerSends) {
  auto only = parse(R"({"version":"1.2.0"})");
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, (Manifest{"1.2.0", "", "", {}}));

  // Unknown fields such as extra are ignored, and a platform may be an object or an array in the
  // order url, signature, size. A repeated platform key replaces the earlier entry and case
  // counts, so these four entries leave three.
  auto full = parse(R"({"version":"1.2.0","notes":"Faster","url":"https://x/1.2","extra":[1],
    "platforms":{
      "darwin-universal":{"url":"https://a","signature":"s1","size":10},
      "linux-x86_64":{"url":"https://b","signature":"s2","size":null},
      "linux-x86_64":["https://c","s3"],
      "Linux-X86_64":{"url":"https://d","signature":"s4"}}})");
  ASSERT_TRUE(full) << full.error().display();
  ASSERT_EQ(full->platforms.size(), 3u);
  EXPECT_EQ(full->platforms.at(std::string(kPlatformKey)), (PlatformUpdate{"https://c", "s3", std::nullopt}));
  EXPECT_EQ(full->platforms.at(std::string(kMacPlatformKey)).size, 10u);
  EXPECT_TRUE(full->platforms.contains("Linux-X86_64"));

  auto array = parse(R"(["2.0", "n"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->notes, "n");
}

TEST(UpdateManifest, DamagedInformationSaysWhy) {
  struct Case {
    std::string_view text, clause;
  };
  // Unlike platform keys, a field repeated within a struct is an error. An array may stop early
  // only after its required elements: the one holding just "u" lacks the signature.
  const Case cases[] = {
      {R"({"version":"1","platforms":{"linux-x86_64":{"url":"https://a"}}})",
       "missing field `signature` at line 1"},
      {R"({"notes":"x"})", "missing field `version`"},
      {R"({"version":"1"} {"version":"2"})", "trailing characters"},
      {R"({"version":"1","platforms":[]})", "expected a map"},
      {R"({"version":"1","platforms":{"k":"https://a"}})", "expected struct PlatformUpdate"},
      {R"({"version":"1","platforms":{"k":{"url":"u","signature":"s","size":-1}}})", "expected u64"},
      {R"({"version":"1","platforms":{"k":["u"]}})",
       "invalid length 1, expected struct PlatformUpdate with 3 elements"},
      {R"([])", "invalid length 0, expected struct Manifest with 4 elements"},
      {R"({"version":"1","version":"2"})", "duplicate field `version`"},
  };
  for (const Case& c : cases) {
    auto m = parse(c.text);
    ASSERT_FALSE(m) << c.text;
    const std::string said = m.error().display();
    EXPECT_EQ(said.rfind("The update information is damaged (", 0), 0u) << said;
    EXPECT_NE(said.find(c.clause), std::string::npos) << said;
    EXPECT_EQ(said.substr(said.size() - 2), ").");
  }
}

TEST(UpdateEntry, OnlyAnInstallableEntryIsChosen) {
  const std::string_view host = "zelv.example";
  struct Case {
    const char* entry;
    bool chosen;
  };
  const Case cases[] = {
      {R"({"url":"https://zelv.example/u/1.tar.gz","signature":"s"})", true},
      {R"({"url":"https://www.zelv.example/u/1.tar.gz","signature":"s","size":null})", true},
      {R"({"url":"https://zelv.example/u/1.tar.gz","signature":"s","size":536870912})", true},
      {R"({"url":"https://zelv.example/u/1.tar.gz","signature":"s","size":1})", true},
      {R"({"url":"https://zelv.example/u/1.tar.gz","signature":"s","size":0})", false},
      {R"({"url":"https://zelv.example/u/1.tar.gz","signature":"s","size":536870913})", false},
      {R"({"url":"https://zelv.example/u/1.tar.gz","signature":""})", false},
      {R"({"url":"http://zelv.example/u/1.tar.gz","signature":"s"})", false},
      {R"({"url":"https://zelv.example.evil/u/1.tar.gz","signature":"s"})", false},
      {R"({"url":"https://zelv.examples/1.tar.gz","signature":"s"})", false},
      {R"({"url":"https://ZELV.example/1.tar.gz","signature":"s"})", false},
      {R"({"url":"https://zelv.example","signature":"s"})", false},
  };
  for (const Case& c : cases) {
    // Each entry is well formed, so parse succeeds and a refusal can come only from for_platform.
    auto m = parse(std::string(R"({"version":"2.0","platforms":{"linux-x86_64":)") + c.entry + "}}");
    ASSERT_TRUE(m) << c.entry;
    EXPECT_EQ(for_platform(*m, kPlatformKey, host).has_value(), c.chosen) << c.entry;
    EXPECT_FALSE(for_platform(*m, kMacPlatformKey, host)) << c.entry;
  }
  EXPECT_FALSE(for_platform(*parse(R"({"version":"2.0"})"), kPlatformKey, host));
}

TEST(UpdateSignature, Base64IsReadInBothAlphabetsWithOrWithoutPadding) {
  // These bytes encode to +/+/ABA=, which starts with the values 62 and 63, the two that the
  // alphabets write differently.
  const std::vector<std::uint8_t> bytes = {0xfb, 0xff, 0xbf, 0x00, 0x10};
  for (const char* text : {"+/+/ABA=", "-_-_ABA", "  +_-/ABA=\n", "-/+_ABA=="})
    EXPECT_EQ(decode_base64(text), bytes) << text;
  // Text that yields no bytes is a failure, not an empty result; padding, spaces and foreign
  // characters in the middle fail too.
  for (const char* text : {"", "  ", "====", "+/+=/ABA", "+/+/AB A", "+/+/AB*A"})
    EXPECT_EQ(decode_base64(text), std::nullopt) << text;
}

// Downloads are checked against signatures made by openssl with a key made for the test.
class VerifyTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so tests may dereference key_
  // unchecked. The temporary stream closes at the end of its statement, so the whole archive is on
  // disk before a test reads it.
  void SetUp() override {
    dir_ = tmp_.path();
    QUOR_NEED_TOOLS("openssl");
    key_ = update_signing::make_key(dir_);
    ASSERT_TRUE(key_);
    file_ = dir_ / "update.tar.gz";
    std::ofstream(file_, std::ios::binary) << archive_;
  }
  // Hashes archive_ in memory, not file_, so the statement still describes the original bytes
  // after a test changes the file.
  std::string statement(std::string_view version = "1.2.0", std::string_view platform = kPlatformKey) const {
    return signed_statement(version, platform, hash::to_hex(hash::sha256(archive_)));
  }
  PlatformUpdate entry(std::string signature, std::optional<std::uint64_t> size = std::nullopt) const {
    return PlatformUpdate{"https://zelv.example/u.tar.gz", std::move(signature), size};
  }
  // The default version carries white space that verify_with must ignore. An empty key list is
  // replaced by the fixture's own key, so a test without any keys has to call verify_with itself.
  std::string verdict(const PlatformUpdate& e, std::string_view version = " 1.2.0\n",
                      std::vector<UpdateKey> keys = {}) const {
    if (keys.empty()) keys = {key_->public_key};
    auto r = verify_with(file_, version, kPlatformKey, e, keys);
    return r ? "ok" : r.error().display();
  }

  // The length of 22 takes in the literal's closing zero after 21 characters.
  const std::string archive_ = std::string("\x1f\x8b fake archive bytes", 22);
  temp_dir::TempDir tmp_{"verify"};
  std::filesystem::path dir_, file_;
  std::optional<update_signing::TestKey> key_;
};

constexpr std::string_view kUnsigned =
    "The downloaded update isn't signed by Kelvrin, so it wasn't installed. Nothing was changed.";

TEST_F(VerifyTest, TheMakersSignatureOverThisArchiveVersionAndPlatformVerifies) {
  EXPECT_EQ(statement(), "zelv-audio-update/1\n1.2.0\nlinux-x86_64\n" + hash::to_hex(hash::sha256(archive_)));
  const std::string good = update_signing::sign(*key_, statement());
  // 64 bytes make 22 groups of up to three, at 4 characters each.
  ASSERT_EQ(good.size(), 88u);
  EXPECT_EQ(verdict(entry(good)), "ok");
  EXPECT_EQ(verdict(entry(good, archive_.size())), "ok");

  // The same signature in the URL-safe alphabet, without padding, with white space around it.
  std::string url_safe = good;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (url_safe.ends_with('=')) url_safe.pop_back();
  EXPECT_EQ(verdict(entry(" \n" + url_safe + "\t")), "ok");

  // It holds for nothing else.
  EXPECT_EQ(verdict(entry(good), "1.2.1"), kUnsigned);
  auto other_platform = verify_with(file_, "1.2.0", kMacPlatformKey, entry(good), {key_->public_key});
  EXPECT_EQ(other_platform.error().display(), kUnsigned);
  // This comes last because it changes the file for the rest of the test. The entry gives no size,
  // so the refusal rests on the hash.
  std::ofstream(file_, std::ios::binary | std::ios::app) << "x";
  EXPECT_EQ(verdict(entry(good)), kUnsigned);
}

TEST_F(VerifyTest, OnlyStrictSignaturesAndKeysCount) {
  const std::string raw = update_signing::sign_raw(*key_, statement());
  ASSERT_EQ(raw.size(), 64u);
  // S + L, the same point for a lax verifier.
  constexpr std::array<std::uint8_t, 32> L = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  // Adds L to the second half of the signature, lowest byte first. For example, 0xff and 0xed give
  // 0x1ec: 0xec is stored and 1 carried. Without the cast, a signed char above 0x7f would enter
  // the sum as a negative number.
  std::string malleable = raw;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<std::uint8_t>(raw[32 + i]) + L[i] + carry;
    malleable[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_EQ(verdict(entry(update_signing::base64(malleable))), kUnsigned);

  // The neutral point as the key, with R the neutral point and S zero, satisfies the equation for
  // any message: a verifier that lets small-order values through would take it.
  UpdateKey neutral{};
  neutral[0] = 1;
  std::string forged(64, '\0');
  forged[0] = 1;
  EXPECT_EQ(verdict(entry(update_signing::base64(forged)), "1.2.0", {neutral}), kUnsigned);

  // A key that is no point at all is passed over for the next one.
  UpdateKey not_a_point{};
  not_a_point.fill(0xff);
  const std::string good = update_signing::base64(raw);
  // The working key stands last, so this passes only if both earlier keys are skipped without
  // ending the search.
  EXPECT_EQ(verdict(entry(good), "1.2.0", {not_a_point, neutral, key_->public_key}), "ok");

  std::string with_inner_pad = good;
  // Padding counts only at the end, which also rules out the doubled text below.
  with_inner_pad[10] = '=';
  EXPECT_EQ(verdict(entry(with_inner_pad)), kUnsigned);
  EXPECT_EQ(verdict(entry(good.substr(0, 80))), kUnsigned);  // not 64 bytes
  EXPECT_EQ(verdict(entry(good + good)), kUnsigned);
}

TEST_F(VerifyTest, SizeIsCheckedBeforeTheSignature) {
  const std::string good = update_signing::sign(*key_, statement());
  // The signature itself is valid here, so getting the message about size shows which check runs
  // first.
  EXPECT_EQ(verdict(entry(good, archive_.size() + 1)),
            "The update didn't download completely, so it wasn't installed. Nothing was changed.");

  // Sparse files: the largest allowed size goes on to the signature; one byte more is refused first.
  const std::filesystem::path big = dir_ / "big";
  std::filesystem::resize_file(file_, 0);
  { std::ofstream(big, std::ios::binary).flush(); }
  std::filesystem::resize_file(big, kMaxArchiveBytes);
  auto at_limit = verify_with(big, "1.2.0", kPlatformKey, entry(good, kMaxArchiveBytes), {key_->public_key});
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().display(), kUnsigned);
  std::filesystem::resize_file(big, kMaxArchiveBytes + 1);
  // The file now also differs from the stated size; this message shows that the maximum is tested
  // before that comparison.
  auto over = verify_with(big, "1.2.0", kPlatformKey, entry(good, kMaxArchiveBytes), {key_->public_key});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "The update is far bigger than expected, so it wasn't used.");

  auto missing = verify_with(dir_ / "none", "1.2.0", kPlatformKey, entry(good), {key_->public_key});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(missing.error().path(), dir_ / "none");
}

}  // namespace
}  // namespace quor_core::update
