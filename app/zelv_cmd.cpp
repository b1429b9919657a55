// zelv-cmd NAME [JSON-ARGUMENTS]: runs one command of Zelv Audio without its window, for tests,
// scripts and support. ZELV_DATA_DIR, when set to a full path, names the application-data folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/console.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: zelv-cmd NAME [JSON-ARGUMENTS]\n", stderr);
    return 2;
  }
  std::optional<std::filesystem::path> data_dir;
  if (const char* dir = std::getenv("ZELV_DATA_DIR"); dir != nullptr && dir[0] == '/') data_dir = dir;
  return quor_app::run_headless(argv[1], argc == 3 ? argv[2] : "{}", stdout, stderr, data_dir);
}
