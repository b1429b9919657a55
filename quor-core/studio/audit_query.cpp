/*
 * Reads a query, as an object or an array, through a field table in which each field may be
 * missing. The action list goes through `StrictActions`, which checks the names and then leaves
 * the conversion to the ordinary vector codec. The check must come first: the `Action` codec turns
 * an unknown name into `Other`, and the word needed for the error is gone.
 */
#include "quor-core/studio/audit_query.hpp"

#include <string>

#include "quor-core/json/record.hpp"

namespace quor_core::audit {
namespace {

// The twenty names, for the unknown-variant error; `Other` is no name a query may ask for.
const json::Enum& strict_names() {
  // Keep in step with the first twenty of `kActionNames`: a name missing here could be logged but
  // not queried.
  static const json::Enum e(
      "Action", {"build",         "buildUndo",      "tidy",       "tidyUndo",        "organise",
                 "organiseUndo",  "sendStems",      "convert",    "metadataWrite",   "metadataUndo",
                 "deliveryCheck", "batchCheck",     "watchCheck", "proToolsSession", "profileApplied",
                 "makeItPass",    "makeItPassUndo", "cutdowns",   "cutdownsUndo",    "trackDetails"});
  return e;
}

// A list of actions that refuses names outside the twenty instead of reading them as `Other`.
struct StrictActions {
  static void write(const std::vector<Action>& v, json::Writer& w) { json::write_to(w, v); }
  static bool read(std::vector<Action>& v, const json::Value& in, json::ValueReader& r) {
    if (const json::Value::Array* items = in.array()) {
      for (const json::Value& item : *items) {
        const std::string* name = item.string();
        // The `Action` codec also takes a one-key object, so the key of `{"nope":null}` is checked
        // as well.
        if (!name) {
          const json::Value::Object* members = item.object();
          if (members && members->size() == 1) name = &members->front().key;
        }
        if (name && strict_names().find(*name) < 0) return r.fail(strict_names().unknown(*name));
      }
    }
    // Input that isn't an array, and items that carry no name, arrive here unchecked and get this
    // codec's own type errors.
    return json::Codec<std::vector<Action>>::read(v, in, r);
  }
  static bool read(std::vector<Action>& v, json::TextReader& r) {
    json::Value tree;
    if (!r.value(tree, true)) return false;
    json::ValueReader inner(true);
    if (!read(v, tree, inner)) return r.fail_here(inner.take_error().message);
    return true;
  }
};

}  // namespace

const json::Table& json_table(const AuditQuery*) {
  using Q = AuditQuery;
  // clang-format off
  static const json::Record<Q> t = json::record<Q>("AuditQuery")
      .field<&Q::from_unix>("fromUnix").array_defaulted()
      .field<&Q::to_unix>("toUnix").array_defaulted()
      .field<&Q::folder>("folder").array_defaulted()
      .field<&Q::actions>("actions").with<StrictActions>().defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::audit
