// Unpacking an archive the user dropped, read from memory. Whatever the bytes, an extraction that succeeds
// made a new folder inside the one it was given, put nothing outside it and no more than the limits allow;
// one that fails leaves nothing behind.
#include <filesystem>
#include <system_error>

#include "fuzz/common.hpp"
#include "quor-core/base/byte_source.hpp"
#include "quor-core/review/archive.hpp"

namespace {

namespace fs = std::filesystem;

// Small limits, so that a zip bomb is refused quickly: 4 MiB in all, 1 MiB a file, 64 entries.
constexpr quor_core::archive::ZipLimits kLimits{4u << 20, 1u << 20, 64, 1000};

std::uint64_t bytes_under(const fs::path& root, bool& escaped) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink(ec)) escaped = true;
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parent = fuzz::scratch_dir() / "imports";
  std::error_code ec;
  fs::remove_all(parent, ec);
  fs::create_directories(parent, ec);
  const auto zip = quor_core::bytes::Source::over(fuzz::bytes(data, size));
  auto imported = quor_core::archive::extract_zip(zip, parent, kLimits);
  std::size_t made = 0;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    (void)entry;
    ++made;
  }
  if (!imported) {
    FUZZ_CHECK(made == 0, "a failed extraction left something behind");
    return 0;
  }
  FUZZ_CHECK(made == 1 && imported->folder.parent_path() == parent, "an extraction outside its new folder");
  bool escaped = false;
  const auto total = bytes_under(imported->folder, escaped);
  FUZZ_CHECK(!escaped, "an extraction made a link");
  FUZZ_CHECK(total <= kLimits.total_bytes, "an extraction past its limit");
  FUZZ_CHECK(total == imported->bytes, "an extraction that miscounts its bytes");
  return 0;
}
