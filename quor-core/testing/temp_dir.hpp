// A test's own temporary folder: made fresh and empty (mkdtemp, so parallel runs and earlier runs
// never share one) under the system's temporary folder, and removed with everything in it when
// the object goes. Header-only; included by tests and benchmarks alone.
//
//   temp_dir::TempDir dir("convert");
//   const auto wav = dir.write("a.wav", bytes);          // dir.path() / "a.wav"
//   fs::create_directory(dir / "Out");
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace quor_core::temp_dir {

class TempDir {
 public:
  // A new folder named "zelv-{prefix}-XXXXXX". Throws std::runtime_error when none can be made,
  // which fails the test that asked for it.
  explicit TempDir(std::string_view prefix = "test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("zelv-" + std::string(prefix) + "-XXXXXX")).native();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("can't make a temporary folder: " + pattern);
    path_ = pattern;
  }
  ~TempDir() { clear(); }
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept {
    if (this != &other) {
      clear();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const {
    return path_ / name;
  }

  // Writes `bytes` to `name` inside (its folders made first), replacing what was there; the path.
  std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  // The same for any contiguous buffer of bytes (std::vector<std::byte>, std::array<std::uint8_t>).
  template <std::ranges::contiguous_range Bytes>
  requires(sizeof(std::ranges::range_value_t<Bytes>) == 1 && !std::is_array_v<Bytes> &&
           !std::is_convertible_v<const Bytes&, std::string_view>) std::filesystem::path
      write(const std::filesystem::path& name, const Bytes& bytes)
  const {
    return write(name, std::string_view(reinterpret_cast<const char*>(std::ranges::data(bytes)),
                                        std::ranges::size(bytes)));
  }

 private:
  void clear() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    // A test may leave read-only folders behind; give them back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }

  std::filesystem::path path_;
};

}  // namespace quor_core::temp_dir
