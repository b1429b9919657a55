// The rules of the window's two file schemes, apart from GTK so they can be tested alone: which
// local files the asset scheme may serve (only files under folders granted at run time, compared
// as canonical paths), how a Range header is answered, and the Content-Type of a file by its name.
//
//   asset_scope().allow("/home/ana/Delivery");
//   auto real = asset_scope().permit("/home/ana/Delivery/mix.wav");  // the canonical path, or none
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor_app::shell {

// Folders whose files the page may load through the asset scheme. Thread-safe.
class AssetScope {
 public:
  // Grants `folder` and everything under it: the path as passed (made lexically normal) and, when
  // it resolves, its canonical form. A relative path grants nothing.
  void allow(const std::filesystem::path& folder);

  // The canonical path of `requested` when it is an absolute path naming an existing regular file
  // inside a granted folder (compared component by component after symbolic links are resolved);
  // nothing otherwise. A link inside a granted folder that points outside is refused.
  [[nodiscard]] std::optional<std::filesystem::path> permit(const std::filesystem::path& requested) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> roots_;
};

// The one scope the window's asset scheme uses.
[[nodiscard]] AssetScope& asset_scope();

// How to answer a request for a file of `size` bytes with the Range header `header` (empty when
// the request had none). Only single ranges of "bytes" are honoured: anything else gets the whole
// file, as HTTP allows.
struct RangeAnswer {
  enum class Kind { whole, partial, unsatisfiable } kind = Kind::whole;
  std::uint64_t first = 0;   // first byte served (partial)
  std::uint64_t length = 0;  // bytes served: the size for whole, 0 for unsatisfiable
};
[[nodiscard]] RangeAnswer answer_range(std::string_view header, std::uint64_t size);

// The MIME type of a file by its extension (letter case ignored); "application/octet-stream" when
// unknown.
[[nodiscard]] std::string_view content_type_for(std::string_view file_name);

// The local path named by an asset URL's path part ("/home/ana/a%20b.wav"), percent-decoded; none
// when the encoding is broken or decodes to a NUL byte.
[[nodiscard]] std::optional<std::string> decode_url_path(std::string_view encoded);

}  // namespace quor_app::shell
