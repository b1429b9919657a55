/*
 * Turns failures into the sentences a person reads. A system error number or a library's error
 * code becomes an IoError, which is joined with a path into a QuorError; the other kinds carry
 * only a text, or nothing. No sentence is built until display() is called: it picks the opening by
 * kind and, for I/O failures, asks plain_io for the clause after the colon. plain_io goes from the
 * specific to the general: certain numbers first, then the kind, then the system's or the
 * library's own message.
 */
#include "quor-core/base/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"

namespace quor_core::error {
namespace {

// These clauses follow "Couldn't access {path}: ", so most start in lower case and none repeats
// the path.
constexpr std::string_view kTooLong =
    "the name or path is too long for this drive. Shorten a folder name, then try again.";
constexpr std::string_view kFull = "the drive is full. Free some space, then try again.";
constexpr std::string_view kReadOnly =
    "the drive is read-only (locked, or a disk that can't be written to). Choose another place.";
constexpr std::string_view kNotFound =
    "it isn't there any more (moved, renamed, or its drive was disconnected).";
#ifdef __APPLE__
constexpr std::string_view kNotAllowed =
    "Zelv isn't allowed to. Check the folder's permissions, or give Zelv access in System "
    "Settings \u203a Privacy & Security \u203a Files and Folders.";
#else
// Elsewhere the file's owner and permission bits are what refuse: there is no privacy setting
// to send the user to, and advice about one would send them looking for a screen that isn't there.
constexpr std::string_view kNotAllowed =
    "Zelv isn't allowed to. Check the owner and permissions of the file and its folder (in the "
    "file manager: Properties \u203a Permissions), then try again.";
#endif
constexpr std::string_view kExists = "something with that name is already there.";
// Something other than a plain file where one was expected, or the other way round.
constexpr std::string_view kIsFolder = "it's a folder, not a file.";
constexpr std::string_view kPartIsFile = "part of its path is a file, not a folder.";
constexpr std::string_view kNotPlainFile =
    "it isn't a plain file (a pipe or a device), so it can't be read as one.";
constexpr std::string_view kNotAnswering =
    "the drive stopped answering. Check it's connected, then try again.";

std::string system_message(int code) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* msg = strerror_r(code, buffer, sizeof buffer);
  // Returning copies the text into a string, which is needed because `buffer` ends with this call.
  return msg;
}

}  // namespace

// Numbers without a kind of their own give Other. ENOSPC is one of them, which is why plain_io has
// to look at the number before the kind.
IoKind kind_of_errno(int code) noexcept {
  switch (code) {
    case ENOENT: return IoKind::NotFound;
    case EPERM:
    case EACCES: return IoKind::PermissionDenied;
    case EEXIST: return IoKind::AlreadyExists;
    case ETIMEDOUT: return IoKind::TimedOut;
    case EINTR: return IoKind::Interrupted;
    default: return IoKind::Other;
  }
}

IoError IoError::from_errno(int code) { return IoError{code, kind_of_errno(code), {}}; }

IoError IoError::from_error_code(std::error_code code) {
  // On POSIX systems the values of these two categories are errno numbers. A value from another
  // category could equal an errno by chance and get the wrong wording, so only its message is
  // kept, with no number.
  if (code.category() == std::generic_category() || code.category() == std::system_category())
    return from_errno(code.value());
  return made(IoKind::Other, code.message());
}

IoError IoError::made(IoKind kind, std::string message) { return IoError{0, kind, std::move(message)}; }

std::string plain_io(const IoError& error) {
  // The numbers are the ones the wording was written for; they are checked before the kinds.
  if (error.os_code != 0) {
    // Both numbers for a name that is too long are tested on every platform. A number not listed
    // here falls through to the wording by kind.
    switch (error.os_code) {
      case 36:
      case 63: return std::string(kTooLong);
      case 28: return std::string(kFull);
      case 30: return std::string(kReadOnly);
      case EISDIR: return std::string(kIsFolder);
      case ENOTDIR: return std::string(kPartIsFile);
      // A positioned read on a pipe fails with this number, since a pipe has no offsets.
      case ESPIPE: return std::string(kNotPlainFile);
      default: break;
    }
  }
  // A number, when there is one, overrides the stored kind, so an IoError filled in by hand with a
  // number and the default kind still gets the right clause.
  switch (error.os_code != 0 ? kind_of_errno(error.os_code) : error.kind) {
    case IoKind::NotFound: return std::string(kNotFound);
    case IoKind::PermissionDenied: return std::string(kNotAllowed);
    case IoKind::AlreadyExists: return std::string(kExists);
    case IoKind::TimedOut:
    case IoKind::Interrupted: return std::string(kNotAnswering);
    case IoKind::Other: break;
  }
  // For example EBADF has no clause and sorts into Other, so the user reads the system's "Bad file
  // descriptor".
  if (error.os_code != 0) return system_message(error.os_code);
  std::string text = error.message;
  // Drops the number and everything after it: "stream ended (os error 5) early" becomes "stream
  // ended".
  if (const auto cut = text.find(" (os error "); cut != std::string::npos) text.resize(cut);
  return text;
}

// The text stays empty, because display() words this kind from the path and the source alone.
QuorError QuorError::io(std::filesystem::path path, IoError source) {
  QuorError e(ErrorKind::Io, {});
  e.path_ = std::move(path);
  e.source_ = std::move(source);
  return e;
}

QuorError QuorError::not_a_folder(std::filesystem::path path) {
  QuorError e(ErrorKind::NotAFolder, {});
  e.path_ = std::move(path);
  return e;
}

// The clause is appended to a fixed opening in display(), so it should read on from a colon and
// not be a sentence of its own.
QuorError QuorError::invalid_audio(std::string clause) {
  return {ErrorKind::InvalidAudio, std::move(clause)};
}
QuorError QuorError::unsupported(std::string clause) { return {ErrorKind::Unsupported, std::move(clause)}; }
QuorError QuorError::unsafe_archive(std::string clause) {
  return {ErrorKind::UnsafeArchive, std::move(clause)};
}
// Its sentence is fixed and says that nothing was changed, so return this kind only where that
// holds.
QuorError QuorError::cancelled() { return {ErrorKind::Cancelled, {}}; }
// Shown exactly as given, with no opening added, so the caller passes a whole sentence.
QuorError QuorError::message(std::string sentence) { return {ErrorKind::Message, std::move(sentence)}; }
QuorError QuorError::decode(std::string clause) { return {ErrorKind::Decode, std::move(clause)}; }
QuorError QuorError::internal(std::string clause) { return {ErrorKind::Internal, std::move(clause)}; }

std::string QuorError::display() const {
  switch (kind_) {
    case ErrorKind::Io: return fmt::format("Couldn't access {}: {}", path_text(path_), plain_io(source_));
    case ErrorKind::NotAFolder: return fmt::format("{} isn't a folder Zelv can open", path_text(path_));
    case ErrorKind::InvalidAudio: return "This file doesn't look like valid audio: " + text_;
    case ErrorKind::Unsupported: return "This audio format isn't supported yet: " + text_;
    case ErrorKind::UnsafeArchive: return "This archive can't be opened safely: " + text_;
    case ErrorKind::Cancelled: return "Stopped before finishing. Nothing was changed.";
    case ErrorKind::Message: return text_;
    case ErrorKind::Decode: return "Couldn't decode the audio: " + text_;
    case ErrorKind::Internal: return "Internal error: " + text_;
  }
  // Reached only if kind_ holds a value outside the enumerators, as each of them returns above.
  return text_;
}

QuorError io_error_at(const std::filesystem::path& path, IoError source) {
  return QuorError::io(path, std::move(source));
}

QuorError io_error_at(const std::filesystem::path& path, std::error_code code) {
  return QuorError::io(path, IoError::from_error_code(code));
}

// Call this straight after the failed operation: another library call in between may overwrite
// errno.
QuorError io_error_at_errno(const std::filesystem::path& path) {
  return QuorError::io(path, IoError::from_errno(errno));
}

// File names on POSIX are plain bytes and need not be valid UTF-8, so they are converted before
// they enter a sentence.
std::string path_text(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

}  // namespace quor_core::error
