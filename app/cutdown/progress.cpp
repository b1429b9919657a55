/*
 * Gives the cutdown run's progress events their JSON shape and sends them: the variant's current
 * alternative decides the "type" word, and a record's table supplies the keys that follow it.
 */
#include "app/cutdown/progress.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app::cutdowns {

namespace json = quor_core::json;

const json::Table& json_table(const Rendering*) {
  // The static is built once, on the first call, so the returned reference stays valid. Keys are
  // written in the order of these calls.
  static const json::Record<Rendering> t = json::record<Rendering>("Rendering")
                                               .field<&Rendering::length>("length")
                                               .field<&Rendering::done>("done")
                                               .field<&Rendering::total>("total");
  return t;
}

const json::Tagged& json_tagged(const CutdownEvent*) {
  static const auto t = json::tagged<CutdownEvent>("CutdownEvent", "type")
                            .variant<Measuring>("measuring")
                            .variant<Rendering>("rendering")
                            .variant<progress::Counted>("writing");
  return t;
}

bool send_cutdown_progress(const Channel& channel, const CutdownEvent& event) {
  return send_message(channel, event);
}

}  // namespace quor_app::cutdowns
