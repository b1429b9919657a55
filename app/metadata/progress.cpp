/*
 * Holds the stop flag shared by the metadata jobs and gives their progress messages a JSON shape.
 * The json_table and json_tagged overloads are chosen by the type of a pointer whose value is not
 * used. Jobs report through functions that drop a failed send, so a lost message doesn't end the
 * work.
 */
#include "app/metadata/progress.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app::tags {

std::atomic<bool> CANCEL{false};

namespace json = quor_core::json;

const json::Table& json_table(const ApplyProgress*) {
  // Built on the first call and then shared; C++ makes that first build thread-safe, so messages
  // may be sent from several threads.
  static const json::Record<ApplyProgress> t = json::record<ApplyProgress>("ApplyProgress")
                                                   .field<&ApplyProgress::done>("done")
                                                   .field<&ApplyProgress::total>("total")
                                                   .field<&ApplyProgress::name>("name");
  return t;
}

bool send_meta_progress(const Channel& channel, const ApplyProgress& event) {
  return send_message(channel, event);
}

void report_meta_progress(const Channel& channel, const ApplyProgress& event) {
  (void)send_meta_progress(channel, event);
}

std::function<void(std::uint64_t, std::uint64_t, const std::string&)> meta_progress_to(
    const Channel& channel) {
  return [&channel](std::uint64_t done, std::uint64_t total, const std::string& name) {
    report_meta_progress(channel, {done, total, name});
  };
}

const json::Table& json_table(const Listening*) {
  static const json::Record<Listening> t =
      json::record<Listening>("Listening").field<&Listening::done>("done").field<&Listening::total>("total");
  return t;
}
const json::Table& json_table(const Learning*) {
  static const json::Record<Learning> t =
      json::record<Learning>("Learning").field<&Learning::done>("done").field<&Learning::total>("total");
  return t;
}

// The variant's current type decides the "kind" word: Listening{5, 12} goes out as
// {"kind":"listening","done":5,"total":12}.
const json::Tagged& json_tagged(const LearnProgress*) {
  static const auto t = json::tagged<LearnProgress>("LearnProgress", "kind")
                            .variant<Listening>("listening")
                            .variant<Learning>("learning");
  return t;
}

void send_learn_progress(const Channel& channel, const LearnProgress& event) {
  (void)send_message(channel, event);
}

}  // namespace quor_app::tags
