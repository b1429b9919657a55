/*
 * Pins the exact wording users read, so a changed clause, opening or order of checks fails here.
 * The first tests go through plain_io alone, with errors made from numbers and from kinds; the
 * next build whole QuorErrors and compare display(). The last one runs small functions that return
 * Result through QUOR_TRY, to show that a failure leaves the enclosing function with its error
 * unchanged.
 */
#include "quor-core/base/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace quor_core::error {
namespace {

TEST(PlainIo, NumbersAndKindsGiveTheirClauses) {
  // The bare numbers match those in plain_io, so the same rows hold whatever names a platform
  // gives them. The "custom" row shows that a known kind wins over the message; the last two rows
  // reach the fallbacks, the system's own text and a library message cut before its number.
  struct Case {
    IoError error;
    std::string clause;
  } cases[] = {
      {IoError::from_errno(28), "the drive is full. Free some space, then try again."},
      {IoError::from_errno(36),
       "the name or path is too long for this drive. Shorten a folder name, then try again."},
      {IoError::from_errno(63),
       "the name or path is too long for this drive. Shorten a folder name, then try again."},
      {IoError::from_errno(30),
       "the drive is read-only (locked, or a disk that can't be written to). Choose another place."},
      {IoError::from_errno(ENOENT),
       "it isn't there any more (moved, renamed, or its drive was disconnected)."},
      {IoError::from_errno(EEXIST), "something with that name is already there."},
      {IoError::from_errno(ETIMEDOUT), "the drive stopped answering. Check it's connected, then try again."},
      {IoError::from_errno(EINTR), "the drive stopped answering. Check it's connected, then try again."},
      {IoError::made(IoKind::NotFound, "custom"),
       "it isn't there any more (moved, renamed, or its drive was disconnected)."},
      {IoError::from_errno(EISDIR), "it's a folder, not a file."},
      {IoError::from_errno(ENOTDIR), "part of its path is a file, not a folder."},
      {IoError::from_errno(ESPIPE),
       "it isn't a plain file (a pipe or a device), so it can't be read as one."},
      {IoError::from_errno(EBADF), "Bad file descriptor"},
      {IoError::made(IoKind::Other, "stream ended (os error 5) early"), "stream ended"},
  };
  // The number and message are printed on failure, to tell which row went wrong.
  for (const auto& c : cases) EXPECT_EQ(plain_io(c.error), c.clause) << c.error.os_code << c.error.message;
}

TEST(PlainIo, PermissionClauseIsExact) {
  // Both numbers sort into PermissionDenied and must read the same.
  for (int code : {EPERM, EACCES}) {
    const std::string clause = plain_io(IoError::from_errno(code));
#ifdef __APPLE__
    EXPECT_EQ(clause.size(), 139u);
    EXPECT_EQ(clause,
              "Zelv isn't allowed to. Check the folder's permissions, or give Zelv access in System Settings "
              "\u203a Privacy & Security \u203a Files and Folders.");
#else
    // Advice for this system's own permissions, not for a settings screen it doesn't have.
    EXPECT_EQ(
        clause,
        "Zelv isn't allowed to. Check the owner and permissions of the file and its folder (in the file "
        "manager: Properties \u203a Permissions), then try again.");
    EXPECT_EQ(clause.find("System Settings"), std::string::npos);
#endif
  }
  // Without a number the kind alone picks the clause, and the message "denied" is not shown.
  EXPECT_EQ(plain_io(IoError::made(IoKind::PermissionDenied, "denied")),
            plain_io(IoError::from_errno(EACCES)));
}

TEST(QuorError, DisplayTexts) {
  // One row for each ErrorKind, so a new kind needs a row here too.
  struct Case {
    QuorError error;
    std::string text;
  } cases[] = {
      {io_error_at("/x/a.wav", IoError::from_errno(28)),
       "Couldn't access /x/a.wav: the drive is full. Free some space, then try again."},
      {QuorError::not_a_folder("/x/a.wav"), "/x/a.wav isn't a folder Zelv can open"},
      {QuorError::invalid_audio("its header is damaged"),
       "This file doesn't look like valid audio: its header is damaged"},
      {QuorError::unsupported("CAF"), "This audio format isn't supported yet: CAF"},
      {QuorError::unsafe_archive("an entry leaves the folder"),
       "This archive can't be opened safely: an entry leaves the folder"},
      {QuorError::cancelled(), "Stopped before finishing. Nothing was changed."},
      {QuorError::message("Exactly this."), "Exactly this."},
      {QuorError::decode("bad frame"), "Couldn't decode the audio: bad frame"},
      {QuorError::internal("oops"), "Internal error: oops"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(QuorError, PathsThatAreNotUtf8ShowReplacementCharacters) {
  // 0xE9 would open a three-byte UTF-8 sequence, but 0xFF can't continue it, so each of the two
  // bytes becomes its own U+FFFD.
  const auto e = io_error_at(std::filesystem::path("/x/caf\xE9\xFF.wav"), IoError::from_errno(ENOENT));
  EXPECT_EQ(
      e.display(),
      "Couldn't access /x/caf\uFFFD\uFFFD.wav: it isn't there any more (moved, renamed, or its drive was "
      "disconnected).");
}

// Fails on odd numbers, which gives the test below a failure it can place at either step.
Result<int> half(int v) {
  if (v % 2) return std::unexpected(QuorError::message("odd"));
  return v / 2;
}

Result<int> quarter(int v) {
  // QUOR_TRY names its temporary after the line it stands on, so two of them in one scope must be
  // on separate lines.
  QUOR_TRY(int h, half(v));
  QUOR_TRY(int q, half(h));
  return q;
}

TEST(Result, TryReturnsTheFirstError) {
  // 8 passes both steps, as 4 and then 2. 6 gives 3 at the first step and fails at the second, so
  // the error comes from the later QUOR_TRY.
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().display(), "odd");
}

}  // namespace
}  // namespace quor_core::error
