// The two reviews of a scanned folder: a session's copies, versions, notes, agreed tempo, key and
// rate and stereo pairs, and an archive of DAW projects with each project's final bounce and what
// could be set aside. Both read the last scan's assets only, write nothing and take no busy flag.
#pragma once

#include <span>
#include <vector>

#include "app/call.hpp"
#include "quor-core/model/asset.hpp"

namespace quor_app {

// review_session: root (text). The review of the scanned folder as one compact object
// {"groups","findings","session","pairs"}. Errors: the path check's sentence, "Scan the folder
// first.", "Zelv's scan results are unavailable. Scan the folder again.".
[[nodiscard]] Answer review_session(Call& call);

// review_archive: root (text). {"projects","suggestedBytes","notes"} of the scanned folder, the
// projects named after their top folders (the loose files after the folder itself). Errors as
// `review_session`.
[[nodiscard]] Answer review_archive(Call& call);

}  // namespace quor_app
