// The per-thread mark that says "this thread expects failures and handles them itself". Code
// that reads files which may be damaged (opening and decoding audio, scanning) marks its thread
// for the length of the work:
//
//   reports::ExpectingFailure mark;  // restores the earlier value when it goes out of scope
//
// The failure hook (release/failure_hook) records no crash report for a failure on a marked
// thread. The mark is the crash reports' only part the engine's lowest layers need, so it sits
// here, in the reports namespace it is named in.
#pragma once

namespace quor_core::reports {

// Set while the current thread does work that catches its own failures. False on every new thread.
extern thread_local bool EXPECTING_FAILURE;

// Sets the mark for the scope and restores the earlier value after it, so that marked regions nest.
class ExpectingFailure {
 public:
  ExpectingFailure() noexcept : saved_(EXPECTING_FAILURE) { EXPECTING_FAILURE = true; }
  ~ExpectingFailure() { EXPECTING_FAILURE = saved_; }
  ExpectingFailure(const ExpectingFailure&) = delete;
  ExpectingFailure& operator=(const ExpectingFailure&) = delete;

 private:
  bool saved_;
};

}  // namespace quor_core::reports
