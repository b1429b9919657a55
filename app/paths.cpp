#include "app/paths.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

namespace quor_app {

std::expected<std::filesystem::path, std::string> checked_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::unexpected(std::string(kNotFullPath));
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return std::unexpected(std::string(kNotFound));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(text.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(std::string(kNotFound));
  return std::filesystem::path(real.get());
}

}  // namespace quor_app
