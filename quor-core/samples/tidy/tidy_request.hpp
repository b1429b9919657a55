// The request to tidy a scanned folder in place, as the interface sends it to `plan_tidy` and
// `run_tidy`: the arrangement's tracks, the assets set aside, and how files are named and
// grouped. Only read.
#pragma once

#include <string>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/model/group_style.hpp"

namespace quor_core::tidy {

// Every key but "style" is required (the array form takes four or five values); no field takes
// null, and the flags take only true or false.
struct TidyRequest {
  std::vector<build::BuildTrack> tracks;
  std::vector<std::string> set_aside;  // asset ids whose files go into "Set aside"
  bool group_folders = false;          // one folder per instrument group
  bool number_files = false;           // file names begin with the track number
  style::GroupStyle style;             // its names name the group folders
  friend bool operator==(const TidyRequest&, const TidyRequest&) = default;
};
QUOR_JSON_RECORD(TidyRequest);

}  // namespace quor_core::tidy
