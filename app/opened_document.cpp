#include "app/opened_document.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "quor-core/base/text.hpp"

namespace quor_app {

namespace {

std::mutex pending_mutex;
std::optional<std::string> pending_document;

}  // namespace

void note_opened_document(std::string_view path) {
  // The rule looks at the last name only: "/a/b.zelvspec/" names "b.zelvspec".
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  auto slash = trimmed.rfind('/');
  std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return;
  const std::string ext = quor_core::text::ascii_lower(name.substr(dot + 1));
  if (ext != "zelvcheck" && ext != "zelvspec") return;
  // A name given on the command line may be relative to the folder the program was started in;
  // the interface opens full paths only.
  std::string full(path);
  if (!full.starts_with('/')) {
    std::error_code ec;
    const auto from = std::filesystem::current_path(ec);
    if (!ec) full = (from / full).native();
  }
  // The path goes to the interface as JSON text, which carries no bytes that aren't UTF-8.
  std::string text = quor_core::text::lossy_utf8(full);
  std::lock_guard lock(pending_mutex);
  pending_document = std::move(text);
}

std::optional<std::string> take_opened_document() {
  std::lock_guard lock(pending_mutex);
  return std::exchange(pending_document, std::nullopt);
}

}  // namespace quor_app
