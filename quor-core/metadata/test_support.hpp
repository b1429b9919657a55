// Fixtures for the metadata tests: one second of audio per format, made once per test binary
// into a temporary folder with the reference encoders, and the outside readers that check what
// the writers made.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/metadata/tags.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::metadata::testing {

// Runs a shell command line (the reference tools' own pipelines); gives its standard output and
// sets `status` to its exit status (-1 when it could not run).
inline std::string run(const std::string& command, int* status = nullptr) {
  tools::Ran ran = tools::run("sh", {"-c", command});
  if (status) *status = ran.exit_code.value_or(-1);
  return std::move(ran.out);
}

inline std::string quoted(const std::filesystem::path& p) {
  std::string out = "'";
  out.append(p.string());
  out.push_back('\'');
  return out;
}

// The folder the fixtures of this test binary live in.
inline const std::filesystem::path& folder() {
  static const temp_dir::TempDir dir("meta");  // removed when the test binary ends
  return dir.path();
}

// A fresh path in the fixture folder.
inline std::filesystem::path scratch(const std::string& name) {
  static int counter = 0;
  static std::mutex lock;
  std::lock_guard guard(lock);
  return folder() / (std::to_string(++counter) + "-" + name);
}

// One second of stereo sine audio as `name` (its extension names the format), made once.
// "x.wav", "x.rf64.wav", "x.aiff", "x.aifc", "x.mp3", "x.flac", "x.ogg", "x.opus", "x.m4a",
// "x.front.m4a" (index before the media data); "x.long.ogg" is five seconds, several audio pages.
inline std::filesystem::path fixture(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, std::filesystem::path> made;
  std::lock_guard guard(lock);
  if (auto it = made.find(name); it != made.end()) return it->second;
  const auto path = folder() / name;
  const std::string in = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -ac 2 ";
  std::string command;
  if (name.ends_with(".rf64.wav"))
    command = in + "-rf64 always " + quoted(path);
  else if (name.ends_with(".wav"))
    command = in + "-c:a pcm_s16le " + quoted(path);
  else if (name.ends_with(".aiff"))
    command = in + quoted(path);
  else if (name.ends_with(".aifc"))
    command = in + "-f aiff -c:a pcm_s16be " + quoted(path);
  else if (name.ends_with(".mp3"))
    command = in + "-c:a libmp3lame -write_xing 0 -id3v2_version 0 " + quoted(path);
  else if (name.ends_with(".flac"))
    command = in + quoted(path);
  else if (name.ends_with(".long.ogg"))
    command =
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=5 -ac 2 -c:a libvorbis " + quoted(path);
  else if (name.ends_with(".ogg"))
    command = in + "-c:a libvorbis " + quoted(path);
  else if (name.ends_with(".opus"))
    command = in + "-c:a libopus -f ogg " + quoted(path);
  else if (name.ends_with(".front.m4a"))
    command = in + "-c:a aac -movflags +faststart " + quoted(path);
  else if (name.ends_with(".m4a"))
    command = in + "-c:a aac " + quoted(path);
  int status = -1;
  run(command, &status);
  if (status != 0) return {};
  made[name] = path;
  return path;
}

// The MD5 of a file's decoded audio as ffmpeg gives it.
inline std::string audio_md5(const std::filesystem::path& path) {
  return run("ffmpeg -v error -i " + quoted(path) + " -map 0:a -f md5 -");
}

// The whole file.
inline std::vector<std::byte> bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) out[i] = static_cast<std::byte>(chars[i]);
  return out;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::byte>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::byte> bytes(std::string_view text) {
  std::vector<std::byte> out(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<std::byte>(text[i]);
  return out;
}

// The same error from a file entry and a byte entry: of the same kind, and worded alike but for
// the path an I/O error names.
inline void expect_same_error(const QuorError& from_file, const QuorError& from_bytes) {
  EXPECT_EQ(from_file.kind(), from_bytes.kind());
  if (from_file.kind() == error::ErrorKind::Io) {
    EXPECT_EQ(error::plain_io(from_file.io_source()), error::plain_io(from_bytes.io_source()));
  } else {
    EXPECT_EQ(from_file.display(), from_bytes.display());
  }
}

// A format's byte entries answer for a file's bytes what its file entries answer for the file:
// the same tags and sources, the same refusals, and for each map the same written bytes. `read`
// and `write` take either kind of source, so generic lambdas over the format's entries do:
//   [](const auto& in) { return riff::read_wav(in); }, [](const auto&... a) { return riff::write_wav(a...); }
// Retagging with the tags read gives back the bytes themselves.
template <class Read, class Write>
void expect_bytes_like_file(const std::filesystem::path& path, Read read, Write write,
                            std::vector<TagMap> maps) {
  SCOPED_TRACE(path.filename().string());
  const std::vector<std::byte> data = bytes_of(path);
  const std::span<const std::byte> in_memory(data);
  auto from_file = read(path);
  auto from_bytes = read(in_memory);
  ASSERT_EQ(from_file.has_value(), from_bytes.has_value());
  if (from_file) {
    EXPECT_EQ(from_bytes->meta, from_file->meta);
    EXPECT_EQ(from_bytes->sources, from_file->sources);
    auto same = write(in_memory, from_bytes->meta);
    if (same) {
      EXPECT_TRUE(*same == data) << "retagging with the tags read changed the bytes";
    }
  } else {
    expect_same_error(from_file.error(), from_bytes.error());
  }
  for (const auto& meta : maps) {
    const auto copy = scratch("copy");
    auto to_file = write(path, copy, meta);
    auto to_bytes = write(in_memory, meta);
    ASSERT_EQ(to_file.has_value(), to_bytes.has_value()) << (to_file ? "" : to_file.error().display());
    if (to_file) {
      EXPECT_TRUE(bytes_of(copy) == *to_bytes) << "the copy in memory differs from the file";
    } else {
      expect_same_error(to_file.error(), to_bytes.error());
    }
  }
}

// Tags as the outside reader sees them: one "KEY=value" line per value.
inline std::string mutagen_tags(const std::filesystem::path& path) {
  return run(
      "/usr/bin/python3 -c \"import sys, mutagen\nf = mutagen.File(sys.argv[1])\n"
      "for k, v in sorted((f.tags or {}).items()):\n"
      "    vs = v if isinstance(v, list) else getattr(v, 'text', [v])\n"
      "    for x in vs: print(f'{k}={x}')\" " +
      quoted(path));
}

// Makes a pipe at `path` and runs `body` while a writer stands ready to give it `bytes` once
// someone opens it for reading, so code that wrongly opens the pipe gets an answer instead of
// waiting forever. Answers whether the pipe was still there after `body`.
template <class Body>
bool with_fed_pipe(const std::filesystem::path& path, const std::string& bytes, Body&& body) {
  if (::mkfifo(path.c_str(), 0600) != 0) return false;
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)::write(fd, bytes.data(), bytes.size());
      ::close(fd);
    }
  });
  body();
  const bool kept = std::filesystem::is_fifo(std::filesystem::symlink_status(path));
  // Lets the writer go when the pipe was never opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (fd >= 0) ::close(fd);
  return kept;
}

}  // namespace quor_core::metadata::testing
