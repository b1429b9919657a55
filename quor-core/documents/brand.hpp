// A studio's branding, printed on the documents the application makes and kept in studio
// profiles, and the logo image inside it (carried as Base64 text so that it travels in JSON).
// Both are read and written through the JSON layer; wherever a branding is carried it is
// optional, and null stands for none:
//
//   auto branding = json::read_value<std::optional<brand::Branding>>(*args.find("branding"));
//   auto text = json::write(logo);   // {"mime":"image/png","data":"iVBO...","fileName":"a.png"}
//
// Readers take an object or the array of the values in key order; they do not check that "data"
// is Base64 or that "mime" is an image type: documents decide that when they use the logo.
#pragma once

#include <optional>
#include <string>

#include "quor-core/json/fwd.hpp"

namespace quor_core::brand {

// The logo image: "mime" and "data" are required, "fileName" is empty when missing. Always
// written with all three keys.
struct Logo {
  std::string mime;       // "image/png" or "image/jpeg" when the program made it
  std::string data;       // the image file's bytes, standard Base64
  std::string file_name;  // the last component of the path it was loaded from
  friend bool operator==(const Logo&, const Logo&) = default;
};
QUOR_JSON_RECORD(Logo);

// Only "name" is required (also in the array form); a missing text is empty and a missing
// "creditZelv" is true. "logo" and "accent" take null as absent; every other key refuses null.
// Always written with all eight keys, "logo" and "accent" as null when absent.
struct Branding {
  std::string name;
  std::optional<Logo> logo;
  std::optional<std::string> accent;  // hex colour text
  std::string title;
  std::string intro;
  std::string footer;
  std::string contact;
  bool credit_zelv = true;  // documents end with the program's credit line
  friend bool operator==(const Branding&, const Branding&) = default;
};
QUOR_JSON_RECORD(Branding);

}  // namespace quor_core::brand
