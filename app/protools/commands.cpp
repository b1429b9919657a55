#include "app/protools/commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/protools/build.hpp"
#include "quor-core/protools/connection.hpp"
#include "quor-core/protools/plan.hpp"

namespace quor_app::protools {

// What a finished build answers, keys in this order.
struct BuildAnswer {
  std::string session_path;
  std::uint64_t tracks = 0;
  std::string version;
  quor_core::ptsl::Tier tier = quor_core::ptsl::Tier::Basic;
  std::vector<std::string> notes;
};
QUOR_JSON_RECORD(BuildAnswer);

const quor_core::json::Table& json_table(const BuildAnswer*) {
  // clang-format off
  static const quor_core::json::Record<BuildAnswer> t = quor_core::json::record<BuildAnswer>("BuildAnswer")
      .field<&BuildAnswer::session_path>("sessionPath")
      .field<&BuildAnswer::tracks>("tracks")
      .field<&BuildAnswer::version>("version")
      .field<&BuildAnswer::tier>("tier")
      .field<&BuildAnswer::notes>("notes");
  // clang-format on
  return t;
}

namespace {

namespace fs = std::filesystem;
namespace ptsl = quor_core::ptsl;

// The stop switches of the builds running now.
std::mutex running_mutex;
std::vector<std::shared_ptr<ptsl::StopSwitch>> running;

class RunningBuild {
 public:
  RunningBuild() : stop_(std::make_shared<ptsl::StopSwitch>()) {
    std::lock_guard lock(running_mutex);
    running.push_back(stop_);
  }
  ~RunningBuild() {
    std::lock_guard lock(running_mutex);
    std::erase(running, stop_);
  }
  RunningBuild(const RunningBuild&) = delete;
  RunningBuild& operator=(const RunningBuild&) = delete;
  [[nodiscard]] ptsl::StopSwitch& stop() { return *stop_; }

 private:
  std::shared_ptr<ptsl::StopSwitch> stop_;
};

bool regular_file_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The bounce's own template, when it is a Pro Tools session or session template that is there:
// the folder came from whoever made it, so nothing else it names is opened.
std::optional<fs::path> bounce_template(const ptsl::Spec& spec) {
  if (!spec.template_path) return std::nullopt;
  const fs::path path(*spec.template_path);
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (!path.is_absolute() || dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string extension = name.substr(dot + 1);
  if (!quor_core::text::ascii_iequal(extension, "ptx") && !quor_core::text::ascii_iequal(extension, "ptxt")) {
    return std::nullopt;
  }
  if (!regular_file_at(path)) return std::nullopt;
  return path;
}

}  // namespace

Answer pt_test_connection(Call&) { return json_answer(ptsl::test_connection()); }

Answer pt_build_session(Call& call) {
  QUOR_TRY_ANSWER(auto out_text, call.arg<std::string>("outDir"));
  QUOR_TRY_ANSWER(auto template_text, call.optional_arg<std::string>("template"));
  const Channel events = call.channel("onEvent");
  QUOR_TRY_ANSWER(auto bounce, checked_path(out_text));
  std::optional<fs::path> chosen;
  if (template_text && !template_text->empty()) {
    QUOR_TRY_ANSWER(auto checked, checked_path(*template_text));
    chosen = std::move(checked);
  }

  QUOR_TRY_ANSWER(auto spec, ptsl::spec_from_delivery(bounce));
  std::optional<std::string> named_by_bounce;
  if (!chosen) {
    chosen = bounce_template(spec);
    if (chosen) named_by_bounce = quor_core::text::lossy_utf8(chosen->native());
  }
  RunningBuild running_build;
  // A Stop ends the wait by closing the connection, which the build can only see as lost: the
  // answer says what happened instead.
  const auto stopped_or = [&](const quor_core::QuorError& error) {
    return running_build.stop().stopped() ? std::string(kStopped) : error.display();
  };
  auto connection = ptsl::connect(&running_build.stop());
  if (!connection) return std::unexpected(stopped_or(connection.error()));
  auto outcome = ptsl::build_session(**connection, spec, chosen,
                                     [&](std::string message) { (void)events.send(std::move(message)); });
  if (!outcome) return std::unexpected(stopped_or(outcome.error()));
  connection->reset();

  BuildAnswer answer;
  // A path that isn't valid text is shown with replacement characters: the session is built and
  // saved, and the answer must say so.
  answer.session_path = quor_core::text::lossy_utf8(outcome->session_path.native());
  answer.tracks = outcome->tracks;
  answer.version = std::move(outcome->version);
  answer.tier = outcome->tier;
  if (named_by_bounce)
    answer.notes.push_back(fmt::format("Used the template named by the bounce: {}.", *named_by_bounce));
  for (auto& note : outcome->notes) answer.notes.push_back(std::move(note));
  auto result = json_answer(answer);
  if (!result) return result;
  const auto unrecorded = studio::note(call.app(), quor_core::audit::Action::ProToolsSession, bounce,
                                       "Pro Tools session built from the bounce", 0, std::nullopt);
  return studio::with_note(std::move(result), unrecorded);
}

void stop_builds() {
  std::lock_guard lock(running_mutex);
  for (const auto& stop : running) stop->stop();
}

}  // namespace quor_app::protools
