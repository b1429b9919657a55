// Importing the mix of an unpacked DAWproject, its project.xml from memory: whatever the project
// names, the import reads and copies only regular audio files reached from beside the archive by a
// plain relative path through no link, copies them into the project's own folder only, and changes
// nothing outside it. A secret audio file sits next to the archive's folder, and links beside the
// archive lead to it; its bytes must never turn up in the project's folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/common.hpp"
#include "quor-core/stems/daw_mix_import.hpp"

namespace {

namespace fs = std::filesystem;

// A small mono 16-bit WAV whose samples follow `seed`, so that every file has bytes of its own.
std::string wav(int seed) {
  std::string data;
  for (int i = 0; i < 64; ++i) {
    const auto v = static_cast<std::uint16_t>((i * 977 + seed * 131) % 20000);
    data += static_cast<char>(v & 0xFF);
    data += static_cast<char>(v >> 8);
  }
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  const std::string fmt =
      "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2);
  const std::string body = "WAVE" + fmt + "data" + le(static_cast<std::uint32_t>(data.size()), 4) + data;
  return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Place {
  fs::path root = fuzz::scratch_dir() / "mix";
  fs::path beside = root / "Projects";
  fs::path archive = beside / "Song.dawproject";
  fs::path unpacked = root / "Unpacked";
  std::vector<std::string> allowed;  // the bytes a copy may hold
  std::string secret = wav(3);

  Place() {
    std::error_code ec;
    fs::remove_all(root, ec);
    put(archive, "PK");
    allowed = {wav(1), wav(2)};
    put(beside / "Audio" / "kick.wav", allowed[0]);
    put(beside / "snare.wav", allowed[1]);
    put(beside / "notes.wav", "not audio at all");
    put(root / "Secret" / "secret.wav", secret);
    fs::create_symlink("../Secret/secret.wav", beside / "linked.wav", ec);
    fs::create_directory_symlink("../Secret", beside / "Linked", ec);
    fs::create_directory_symlink("../../Secret", beside / "Audio" / "Up", ec);
  }
};

const Place& place() {
  static const Place p;
  return p;
}

// Every entry below `folder` (links not followed) with its size, or -1 for what isn't a file.
std::map<std::string, std::intmax_t> listing(const fs::path& folder) {
  std::map<std::string, std::intmax_t> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    out[it->path().lexically_relative(folder).string()] =
        fs::is_regular_file(status) ? static_cast<std::intmax_t>(it->file_size(ec)) : -1;
  }
  return out;
}

void check_unpacked(const Place& p, const std::map<std::string, std::intmax_t>& outside_before) {
  const std::map<std::string, std::intmax_t> secret{
      {"secret.wav", static_cast<std::intmax_t>(p.secret.size())}};
  FUZZ_CHECK(listing(p.root / "Secret") == secret, "the import changed a folder beside the archive's");
  FUZZ_CHECK(listing(p.beside) == outside_before, "the import changed the archive's folder");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(p.unpacked, ec)) {
    const auto name = entry.path().filename().string();
    FUZZ_CHECK(name == "project.xml" || name == ".zelv-mix.json" || name == "External",
               "the import left something else in the project's folder");
  }
  for (auto it = fs::recursive_directory_iterator(p.unpacked / "External", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    FUZZ_CHECK(fs::is_regular_file(status), "the import made something other than a file in External");
    const std::string copied = bytes_of(it->path());
    FUZZ_CHECK(copied != p.secret, "the import copied a file from outside the archive's folder");
    FUZZ_CHECK(std::ranges::find(p.allowed, copied) != p.allowed.end(),
               "the import copied something that isn't a file beside the archive");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Place& p = place();
  std::error_code ec;
  fs::remove_all(p.unpacked, ec);
  put(p.unpacked / "project.xml", std::string(fuzz::text(data, size)));
  const auto before = listing(p.beside);
  auto imported = quor_core::mix::import_unpacked(p.unpacked, p.archive);
  check_unpacked(p, before);
  if (!imported || !*imported) return 0;
  // An entry the import rewrote names its copy.
  auto written = quor_core::mix::from_dawproject(fuzz::text(data, size));
  FUZZ_CHECK(written.has_value() && written->tracks.size() == (*imported)->mix.tracks.size(),
             "an imported mix has other tracks than its project");
  for (std::size_t t = 0; t < written->tracks.size(); ++t) {
    const auto& before_files = written->tracks[t].files;
    const auto& after_files = (*imported)->mix.tracks[t].files;
    FUZZ_CHECK(before_files.size() == after_files.size(), "an imported track has other files");
    for (std::size_t f = 0; f < after_files.size(); ++f) {
      if (after_files[f] == before_files[f]) continue;
      FUZZ_CHECK(after_files[f].starts_with("External/") &&
                     fs::is_regular_file(fs::symlink_status(p.unpacked / after_files[f], ec)),
                 "a rewritten entry names no copy");
    }
  }
  return 0;
}
