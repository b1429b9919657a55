// The user's choices for organising a scanned sample library: copy or in place, the folder
// layout, renaming, duplicates, and the user's corrections, names and kept duplicates. They
// arrive as a command argument, already parsed; nothing writes them.
//
//   auto request = json::read_value<samples::OrganiseRequest>(*args.find("request"));
#pragma once

#include <map>
#include <string>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/sample_item.hpp"
#include "quor-core/samples/organise/organise.hpp"

namespace quor_core::samples {

// The mode and the four choices are required; a missing map is empty. The array form holds five
// to eight values. Null is refused everywhere. Map keys are ids as the scan and the duplicate
// search reported them; nothing here checks that they name anything.
struct OrganiseRequest {
  OrganiseMode mode;
  bool by_type = false;
  bool keep_packs = false;
  bool rename = false;
  bool set_aside_duplicates = false;
  std::map<std::string, SampleClass> classes;  // sample id to the user's class
  std::map<std::string, std::string> names;    // sample id to the user's name
  std::map<std::string, std::string> keep;     // duplicate-set id to the sample id kept
  friend bool operator==(const OrganiseRequest&, const OrganiseRequest&) = default;
};
QUOR_JSON_RECORD(OrganiseRequest);

}  // namespace quor_core::samples
