#include "app/shell/handover.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quor_app::shell {
namespace {

std::string g_offered;

quor_core::Result<void> taking_holder(std::string uri_list) {
  g_offered = std::move(uri_list);
  return {};
}

quor_core::Result<void> refusing_holder(std::string) {
  return std::unexpected(quor_core::QuorError::message("The clipboard didn't take the file."));
}

// Without a window nothing holds the clipboard; with one, its holder is given the file's link and
// its answer is the copy's.
TEST(Handover, CopyFileGoesToTheInstalledClipboardHolder) {
  set_clipboard_holder(nullptr);
  auto none = copy_file("/tmp/Mix for Ana.zip");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "There is no display to hold the clipboard.");

  set_clipboard_holder(taking_holder);
  EXPECT_TRUE(copy_file("/tmp/Mix for Ana.zip"));
  EXPECT_EQ(g_offered, file_uri_list("/tmp/Mix for Ana.zip"));

  set_clipboard_holder(refusing_holder);
  auto refused = copy_file("/tmp/Mix for Ana.zip");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "The clipboard didn't take the file.");
  set_clipboard_holder(nullptr);
}

}  // namespace
}  // namespace quor_app::shell
