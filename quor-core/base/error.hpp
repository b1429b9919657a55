// The engine's one error type and the plain sentences a person reads for it.
//
// Every fallible engine operation returns `quor_core::Result<T>`; the command layer shows
// `error.display()` to the user. I/O failures carry the path and the operating system's error,
// worded by `plain_io`:
//
//   return std::unexpected(error::io_error_at(path, errno_error(ENOSPC)));
//   // "Couldn't access /x/a.wav: the drive is full. Free some space, then try again."
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quor_core::error {

// What kind of I/O failure an error is, as far as the wording cares.
enum class IoKind : std::uint8_t { NotFound, PermissionDenied, AlreadyExists, TimedOut, Interrupted, Other };

// An operating-system I/O error (with its error number), or one made by the program or a
// library (a kind and a message, no number).
struct IoError {
  int os_code = 0;  // the raw error number; 0 when the error carries none
  IoKind kind = IoKind::Other;
  std::string message;  // used only when os_code is 0

  [[nodiscard]] static IoError from_errno(int code);
  [[nodiscard]] static IoError from_error_code(std::error_code code);
  [[nodiscard]] static IoError made(IoKind kind, std::string message);
};

// The kind an operating-system error number sorts into.
[[nodiscard]] IoKind kind_of_errno(int code) noexcept;

// The plain clause for an I/O error: no path in it, to follow a colon or a path.
[[nodiscard]] std::string plain_io(const IoError& error);

enum class ErrorKind : std::uint8_t {
  Io,
  NotAFolder,
  InvalidAudio,
  Unsupported,
  UnsafeArchive,
  Cancelled,
  Message,
  Decode,
  Internal,
};

class QuorError {
 public:
  [[nodiscard]] static QuorError io(std::filesystem::path path, IoError source);
  [[nodiscard]] static QuorError not_a_folder(std::filesystem::path path);
  [[nodiscard]] static QuorError invalid_audio(std::string clause);
  [[nodiscard]] static QuorError unsupported(std::string clause);
  [[nodiscard]] static QuorError unsafe_archive(std::string clause);
  [[nodiscard]] static QuorError cancelled();
  [[nodiscard]] static QuorError message(std::string sentence);
  [[nodiscard]] static QuorError decode(std::string clause);
  [[nodiscard]] static QuorError internal(std::string clause);

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] bool is_cancelled() const noexcept { return kind_ == ErrorKind::Cancelled; }
  // The path of Io and NotAFolder; empty otherwise.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // The I/O error of Io; meaningless for other kinds.
  [[nodiscard]] const IoError& io_source() const noexcept { return source_; }
  // The carried text of the kinds that carry one.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  // The sentence the user reads.
  [[nodiscard]] std::string display() const;

 private:
  QuorError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::string text_;
  std::filesystem::path path_;
  IoError source_;
};

// Builds Io from a path and an I/O error; every module that touches files makes its errors so.
[[nodiscard]] QuorError io_error_at(const std::filesystem::path& path, IoError source);
[[nodiscard]] QuorError io_error_at(const std::filesystem::path& path, std::error_code code);
// The same, from the current `errno`.
[[nodiscard]] QuorError io_error_at_errno(const std::filesystem::path& path);

// A path as text for sentences: invalid UTF-8 shows as U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace quor_core::error

namespace quor_core {

using error::QuorError;

template <class T>
using Result = std::expected<T, QuorError>;

// Returns the error of a failed `std::expected` from the enclosing function.
#define QUOR_TRY_VOID(expr)                                        \
  do {                                                             \
    if (auto quor_try_result_ = (expr); !quor_try_result_)         \
      return std::unexpected(std::move(quor_try_result_).error()); \
  } while (0)

// Evaluates `expr` (a std::expected); on failure returns its error, otherwise moves its value
// into `lhs`:  QUOR_TRY(auto bytes, read_file(path));
#define QUOR_TRY(lhs, expr)                                                           \
  auto QUOR_TRY_CONCAT_(quor_try_, __LINE__) = (expr);                                \
  if (!QUOR_TRY_CONCAT_(quor_try_, __LINE__))                                         \
    return std::unexpected(std::move(QUOR_TRY_CONCAT_(quor_try_, __LINE__)).error()); \
  lhs = std::move(*QUOR_TRY_CONCAT_(quor_try_, __LINE__))
#define QUOR_TRY_CONCAT_(a, b) QUOR_TRY_CONCAT2_(a, b)
#define QUOR_TRY_CONCAT2_(a, b) a##b

}  // namespace quor_core
