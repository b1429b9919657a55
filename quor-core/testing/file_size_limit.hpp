// Caps the size of the files this process writes while the object lives, so a test can make a
// write fail the way a full drive would: writes past the cap fail with EFBIG (the signal the
// system would send instead is ignored).
//
//   { file_size_limit::FileSizeLimit limit(64 * 1024); EXPECT_FALSE(write_big_file()); }
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace quor_core::file_size_limit {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    const rlimit capped{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace quor_core::file_size_limit
