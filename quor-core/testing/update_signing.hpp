// Test-only: an Ed25519 key made by openssl for the test, and signatures made with it by
// `openssl pkeyutl -sign -rawin`, so the application's verification is checked against a signer
// it shares no code with. Header-only; included by tests alone.
//
//   auto key = update_signing::make_key(dir);          // none without openssl
//   std::string b64 = update_signing::sign(*key, statement);
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "quor-core/base/syscmd.hpp"
#include "quor-core/release/update.hpp"

namespace quor_core::update_signing {

struct TestKey {
  std::filesystem::path pem;  // the private key
  update::UpdateKey public_key{};
};

inline std::optional<std::string> openssl(std::vector<std::string> args, std::string_view input = {}) {
  auto tool = syscmd::system_command("openssl");
  if (!tool) return std::nullopt;
  tool->arguments = std::move(args);
  auto out = syscmd::run_captured(*tool, input);
  if (!out || out->exit_code != 0) return std::nullopt;
  return std::move(out->standard_output);
}

inline std::optional<TestKey> make_key(const std::filesystem::path& dir,
                                       std::string_view name = "update-key") {
  TestKey key;
  key.pem = dir / (std::string(name) + ".pem");
  if (!openssl({"genpkey", "-algorithm", "ed25519", "-out", key.pem.native()})) return std::nullopt;
  auto der = openssl({"pkey", "-in", key.pem.native(), "-pubout", "-outform", "DER"});
  if (!der || der->size() < 32) return std::nullopt;
  for (std::size_t i = 0; i < 32; ++i)
    key.public_key[i] = static_cast<std::uint8_t>((*der)[der->size() - 32 + i]);
  return key;
}

// The raw 64-byte signature of `message`.
inline std::string sign_raw(const TestKey& key, std::string_view message) {
  const std::filesystem::path in = key.pem.parent_path() / "statement";
  std::ofstream(in, std::ios::binary) << message;
  return openssl({"pkeyutl", "-sign", "-rawin", "-inkey", key.pem.native(), "-in", in.native()}).value_or("");
}

inline std::string base64(std::string_view bytes) {
  auto out = openssl({"base64", "-A"}, bytes);
  return out.value_or("");
}

// The Base64 signature of `message`.
inline std::string sign(const TestKey& key, std::string_view message) {
  return base64(sign_raw(key, message));
}

}  // namespace quor_core::update_signing
