#include "app/review/share.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/answers.hpp"
#include "app/paths.hpp"
#include "app/shell/handover.hpp"
#include "app/state.hpp"
#include "quor-core/review/share.hpp"

namespace quor_app {

namespace {

namespace fs = std::filesystem;

// The checked path of a file to hand over: a regular file only, judged after links resolve.
std::expected<fs::path, std::string> handed_file(Call& call) {
  QUOR_TRY_ANSWER(auto text, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto path, checked_path(text));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotAFile));
  return path;
}

// What the zip of `folder` won't hold, as {"leftOut":[[entry name, reason], ...]}; none when the
// zip will hold everything (or the folder can't be listed, which the zipping itself reports).
std::optional<std::string> left_out_message(const fs::path& folder) {
  auto listing = quor_core::share::files_in(folder);
  if (!listing || listing->left_out.empty()) return std::nullopt;
  const std::string top = quor_core::share::top_name(folder);
  std::string message = R"({"leftOut":[)";
  for (const auto& path : listing->left_out) {
    struct stat st {};
    const bool link = ::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode);
    if (message.back() == ']') message += ',';
    message += '[' + *string_to_json_response(quor_core::share::entry_name(folder, top, path)) + ',' +
               *string_to_json_response(link ? kLeftOutLink : kLeftOutNotAFile) + ']';
  }
  return message + "]}";
}

}  // namespace

Answer zip_session(Call& call) {
  QUOR_TRY_ANSWER(auto text, call.arg<std::string>("outDir"));
  QUOR_TRY_ANSWER(const auto folder, checked_path(text));
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec)))
    return std::unexpected(std::string(kSessionFolderGone));
  if (folder == folder.root_path()) return std::unexpected(std::string(kWholeDrive));

  const auto token = call.state().build_jobs.start();
  const Channel progress = call.channel("onProgress");
  // A zip that holds less than the folder says so before it starts.
  if (auto left_out = left_out_message(folder)) progress.send(std::move(*left_out));
  std::uint64_t reported = 0;
  auto zipped = quor_core::share::zip_for_run_stems(
      folder, *token.flag(), reported, [&](std::uint64_t done, std::uint64_t total) {
        progress.send(fmt::format(R"({{"done":{},"total":{}}})", done, total));
      });
  if (!zipped) return error_answer(zipped.error());
  return path_to_json_response(*zipped);
}

Answer share_by_mail(Call& call) {
  QUOR_TRY_ANSWER(const auto file, handed_file(call));
  if (!shell::mail_takes_path(file)) return std::unexpected(std::string(kMailNameUnsafe));
  auto tool = shell::mail_tool();
  if (!tool || !shell::mail_attachment(*tool, file)) return std::unexpected(std::string(kMailFailed));
  return null_answer();
}

Answer copy_file_to_clipboard(Call& call) {
  QUOR_TRY_ANSWER(const auto file, handed_file(call));
  if (!shell::copy_file(file)) return std::unexpected(std::string(kCopyFailed));
  return null_answer();
}

}  // namespace quor_app
