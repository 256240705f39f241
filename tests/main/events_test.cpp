/*
 * Checks the JSON text of a download progress event and the hub that delivers events. A progress
 * report is written as a payload, goes to the listeners registered under the event's name and then
 * to the page, which receives events of every name.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "main/command_application.hpp"
#include "main/download_progress.hpp"

namespace orvel::app {
namespace {

TEST(DownloadProgressPayload, KeysInOrderCompactWithNulls) {
  EXPECT_EQ(
      write_download_progress_payload({"launch-7", 42, "Checking Java 21", {}, {}}),
      R"({"id":"launch-7","progress":42,"detail":"Checking Java 21","speed":null,"remaining":null})");
  // The quote and the newline are escaped, while the accented letter stays as it is.
  EXPECT_EQ(write_download_progress_payload({"a\"b", 255, "\u00e9\n", "1.2 MB/s", "3 s"}),
            R"({"id":"a\"b","progress":255,"detail":"é\n","speed":"1.2 MB/s","remaining":"3 s"})");
}

TEST(DownloadProgressPayload, ReaderTakesIdProgressAndDetail) {
  // The speed is in the payload but not in what the reader returns.
  auto progress = read_progress(write_download_progress_payload({"launch-1", 99, "Done", "x", {}}));
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->id, "launch-1");
  EXPECT_EQ(progress->progress, 99);
  EXPECT_EQ(progress->detail, "Done");
  // Progress has to fit in one byte: 255 would pass, 256 does not.
  EXPECT_FALSE(read_progress(R"({"id":"a","progress":256,"detail":""})"));
  EXPECT_FALSE(read_progress(R"({"id":"a","detail":""})"));
  EXPECT_FALSE(read_progress(R"({"id":"a","progress":1.0,"detail":""})"));
}

TEST(EventHub, ListenersByNameThenThePageAndFailuresAreIgnored) {
  auto app = CommandApplication::create(core::runtime());
  std::vector<std::string> seen;
  // Registered first on purpose: if its exception escaped, neither the next listener nor the page
  // would be reached.
  app->events().listen("download-progress",
                       [&](const std::string&) { throw std::runtime_error("a failing listener"); });
  const auto id = app->events().listen(
      "download-progress", [&](const std::string& payload) { seen.push_back("back:" + payload); });
  app->events().listen("launch-status", [&](const std::string&) { seen.push_back("other"); });
  app->events().set_page_sink([&](const std::string& event, const std::string& payload) {
    // Records before it throws, so the call is seen and emit still has an exception to swallow.
    seen.push_back("page:" + event + ":" + payload);
    throw std::runtime_error("a failing page");
  });

  emit_download_progress(*app, "launch-1", 5, "Preparing Minecraft");
  const std::string payload =
      write_download_progress_payload({"launch-1", 5, "Preparing Minecraft", {}, {}});
  // Comparing the whole list checks the order, page last, and also that the listener for the other
  // event stayed silent.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"back:" + payload, "page:download-progress:" + payload}));

  seen.clear();
  // Removes just the listener with this id; the failing one is still registered when the next
  // event goes out.
  app->events().unlisten(id);
  app->events().emit("download-progress", "{}");
  EXPECT_EQ(seen, (std::vector<std::string>{"page:download-progress:{}"}));
}

}  // namespace
}  // namespace orvel::app
