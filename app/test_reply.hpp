// A reply that records what a command sent, for tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/call.hpp"
#include "app/progress.hpp"

namespace quor_app::testing {

class RecordingReply final : public Reply {
 public:
  void send(std::uint64_t channel, std::string message) override {
    std::lock_guard lock(mutex_);
    messages.emplace_back(channel, std::move(message));
    if (!answers.empty()) late_messages++;
  }
  void finish(Answer answer) override {
    std::lock_guard lock(mutex_);
    answers.push_back(std::move(answer));
    done_.notify_all();
  }
  // Waits for the first answer (a generous bound keeps a broken dispatcher from hanging the suite).
  Answer wait() {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, std::chrono::seconds(30), [&] { return !answers.empty(); });
    return answers.empty() ? Answer(std::unexpected(std::string("no answer"))) : answers.front();
  }
  std::size_t answer_count() {
    std::lock_guard lock(mutex_);
    return answers.size();
  }

  std::vector<std::pair<std::uint64_t, std::string>> messages;
  std::vector<Answer> answers;
  int late_messages = 0;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
};

// Sends one message on channel 4 and gives its text.
template <class Message>
std::string sent(const Message& m) {
  auto reply = std::make_shared<RecordingReply>();
  EXPECT_TRUE(send_message(Channel(reply, 4), m));
  EXPECT_EQ(reply->messages.size(), 1u);
  return reply->messages.empty() ? std::string() : reply->messages.front().second;
}

}  // namespace quor_app::testing
