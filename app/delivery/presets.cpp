#include "app/delivery/presets.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/paths.hpp"
#include "fmt/format.h"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/delivery/spec/loudness.hpp"
#include "quor-core/delivery/spec/revisions.hpp"
#include "quor-core/delivery/spec/spec_check.hpp"
#include "quor-core/documents/given_spec.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::delivery {

namespace fs = std::filesystem;

Answer presets(Call&) {
  const auto table = quor_core::delivery::loudness::presets();
  return json_answer(std::vector<quor_core::delivery::loudness::LoudnessPreset>(table.begin(), table.end()));
}

namespace {

constexpr std::string_view kEditedReceiptSpec =
    "This receipt's spec was changed after the check: it doesn't match the SHA-256 fingerprint the "
    "receipt gives for it, so it may not be the spec the sender checked against.";

}  // namespace

Answer given_open(Call& call) {
  QUOR_TRY_ANSWER(auto path_text, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto path, checked_path(path_text));
  const bool from_receipt = path.filename().extension() == ".zelvcheck";
  quor_core::delivery::spec::DeliverySpec spec;
  bool edited = false;
  if (from_receipt) {
    QUOR_TRY_ANSWER(auto receipt, quor_core::delivery::receipt::load(path));
    edited = quor_core::delivery::receipt::spec_sha256(receipt.spec) != receipt.spec_sha256;
    spec = std::move(receipt.spec);
  } else {
    QUOR_TRY_ANSWER(spec, quor_core::delivery::receipt::spec_in(path));
  }
  auto problems = quor_core::delivery::spec::problems(spec);
  auto described = quor_core::delivery::receipt::given(std::move(spec));
  // The receipt's fingerprint is the only word on which spec the sender used: a spec that no
  // longer matches it is said, never passed off as theirs.
  if (edited) described.cautions.emplace_back(kEditedReceiptSpec);
  // A receipt's specification is shown, never remembered: it is the sender's copy, not one given
  // to check against.
  if (!from_receipt) {
    if (auto dir = data_dir(call.app())) {
      if (auto news = quor_core::delivery::revisions::remember(*dir / "Seen specs", described.spec))
        described.news = std::move(*news);
    }
  }
  // The spec's own problems follow what it says, for "Check a spec" to show.
  QUOR_TRY_ANSWER(auto body, json_answer(described));
  QUOR_TRY_ANSWER(auto problems_json, json_answer(problems));
  body.pop_back();  // the object's closing brace
  return body + R"(,"problems":)" + problems_json + "}";
}

}  // namespace quor_app::delivery
