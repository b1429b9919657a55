// Where problem reports and updates go, and whose signature an update must carry: settings with
// the maker's values built in. Tests point them at a loopback server with its own certificate.
//
//   const auto settings = release::current_settings();
//   reports::CurlNet net(settings.report_server, settings.curl());
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/base/version.hpp"

#include "quor-core/release/net.hpp"
#include "quor-core/release/update.hpp"
#include "quor-core/release/update_install.hpp"

namespace quor_app::release {

// The application's own version.
inline constexpr std::string_view kAppVersion = quor_core::version::kNumber;

struct ReleaseSettings {
  // Scheme and host of the report server; report paths are appended to it.
  std::string report_server = "https://reports.kelvrin.com";
  // The maker's web host: the manifest is "https://{host}/latest.json", the page for a download by
  // hand "https://{host}/download", and an archive must come from it (or its "www." form).
  std::string web_host = std::string(quor_core::version::kWebHost);
  // The trusted update keys, Base64 of 32-byte Ed25519 public keys. The private half of the
  // built-in key never leaves the maker's signing machine.
  std::vector<std::string> update_keys = {"1fLpaIMCa9UF5MPJKSephBPPmBndvvNj3G2Qffxj3wg="};
  std::string support_email = "support@kelvrin.com";
  // Certificates to trust instead of the system's (a test server's).
  std::optional<std::filesystem::path> ca_file;

  [[nodiscard]] std::string manifest_url() const { return "https://" + web_host + "/latest.json"; }
  [[nodiscard]] std::string download_page() const { return "https://" + web_host + "/download"; }
  [[nodiscard]] quor_core::reports::CurlSettings curl() const { return {ca_file}; }
  [[nodiscard]] quor_core::update::FetchSettings fetch() const { return {ca_file}; }
  // The keys that decode to 32 bytes; others are left out.
  [[nodiscard]] std::vector<quor_core::update::UpdateKey> keys() const;
};

// The settings in force (the built-in ones unless replaced).
[[nodiscard]] ReleaseSettings current_settings();
// Replaces them for the rest of the process (tests; a build for another host).
void use_settings(ReleaseSettings settings);

}  // namespace quor_app::release
