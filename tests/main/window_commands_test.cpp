/*
 * Checks how a requested launcher size becomes the size the window receives, first through
 * fit_window_size alone and then through the resize_launcher_window command. The table tests pin
 * the limits and the monitor arithmetic without any window. The command tests add argument
 * reading, the caller check and the window's own answer, using a FakeWindow as the caller.
 */
#include <gtest/gtest.h>

#include "core/runtime/runtime.hpp"
#include "main/command_application.hpp"
#include "main/window_commands.hpp"
#include "support.hpp"

namespace orvel::app {
namespace {

using testing::call_command;
using testing::FakeWindow;

TEST(FitWindowSize, BoundsAreInclusive) {
  struct Case {
    LogicalSize size;
    bool accepted;
  };
  // Accepted widths run from 740 to 3840 and heights from 480 to 2400. The four near misses are
  // one unit outside on one side only, so each limit is tested separately.
  const Case cases[] = {
      {{740, 480}, true},   {{3840, 2400}, true},  {{739, 600}, false}, {{3841, 600}, false},
      {{1000, 479}, false}, {{1000, 2401}, false}, {{0, 0}, false},     {{1440, 880}, true},
  };
  for (const auto& c : cases) {
    // With no monitor given nothing is lowered, so an accepted size must come back unchanged.
    auto fitted = fit_window_size(c.size, std::nullopt);
    EXPECT_EQ(fitted.has_value(), c.accepted) << c.size.width << "x" << c.size.height;
    if (fitted) {
      EXPECT_EQ(*fitted, c.size);
    } else {
      EXPECT_EQ(fitted.error(), "That window size is not supported.");
    }
  }
}

TEST(FitWindowSize, LoweredToTheMonitorsLogicalSizeButNeverBelowTheMinimum) {
  struct Case {
    MonitorInfo monitor;
    LogicalSize requested;
    LogicalSize expected;
  };
  // Physical pixels are divided by the scale: 2560 / 1.5 is 1706.67 and 1600 / 1.5 is 1066.67,
  // giving 1706 by 1066. For the 1024 by 600 screen at scale 2 the result would be 512 by 300, so
  // the minimum of 740 by 480 wins. A scale of 0 cannot be divided by, so that request stays
  // larger than the screen.
  const Case cases[] = {
      {{1280, 720, 1.0}, {1440, 880}, {1280, 720}},
      {{2560, 1440, 2.0}, {1440, 880}, {1280, 720}},
      {{2560, 1600, 1.5}, {3840, 2400}, {1706, 1066}},  // rounded down, never past the screen
      {{3840, 2160, 1.0}, {1440, 880}, {1440, 880}},
      {{1024, 600, 2.0}, {1000, 700}, {740, 480}},      // a monitor smaller than the minimum
      {{1920, 1080, 0.0}, {3000, 2000}, {3000, 2000}},  // unknown scale: left as asked
  };
  for (const auto& c : cases) {
    auto fitted = fit_window_size(c.requested, c.monitor);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(*fitted, c.expected) << c.monitor.physical_width << "x" << c.monitor.physical_height
                                   << "@" << c.monitor.scale_factor;
  }
}

class ResizeCommand : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(install_features(*app_).empty()); }
  std::shared_ptr<CommandApplication> app_ = CommandApplication::create(core::runtime());
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
};

TEST_F(ResizeCommand, SetsTheFittedSizeOnTheCallingThread) {
  // The logical screen is 1600 / 1.25 by 900 / 1.25, or 1280 by 720, which is smaller than the
  // request in both directions.
  window_->monitor = MonitorInfo{1600, 900, 1.25};
  auto outcome =
      call_command(*app_, "resize_launcher_window", R"({"width":1440,"height":880})", window_);
  EXPECT_EQ(outcome.reply.kind, CommandReply::Kind::resolve);
  EXPECT_EQ(outcome.reply.body, "null");
  // The reply comes on the thread that made the call, so the command did not move to a worker to
  // answer.
  EXPECT_EQ(outcome.replied_on, std::this_thread::get_id());
  ASSERT_EQ(window_->sizes.size(), 1u);
  EXPECT_EQ(window_->sizes[0], std::make_pair(1280u, 720u));
}

TEST_F(ResizeCommand, RefusalsLeaveTheWindowAlone) {
  auto small =
      call_command(*app_, "resize_launcher_window", R"({"width":739,"height":600})", window_);
  EXPECT_EQ(small.reply.body, "\"That window size is not supported.\"");
  // Label and scheme are the usual ones; only the host in the address differs, and that is enough
  // for a refusal.
  auto foreign = call_command(*app_, "resize_launcher_window", R"({"width":1000,"height":600})",
                              std::make_shared<FakeWindow>("preview", "orvel://evil.host/"));
  EXPECT_EQ(foreign.reply.body, "\"The Minecraft modpack folder is unavailable.\"");
  auto negative =
      call_command(*app_, "resize_launcher_window", R"({"width":-5,"height":600})", window_);
  EXPECT_EQ(negative.reply.body,
            "\"invalid args `width` for command `resize_launcher_window`: invalid value: integer "
            "`-5`, expected u32\"");
  auto no_height = call_command(*app_, "resize_launcher_window", R"({"width":800})", window_);
  EXPECT_EQ(no_height.reply.body, "\"command resize_launcher_window missing required key height\"");
  // window_ was the caller in the other three refusals, so bad arguments and unsupported sizes are
  // settled before the window is touched.
  EXPECT_TRUE(window_->sizes.empty());
}

TEST_F(ResizeCommand, AWindowThatRefusesTheSizeIsReported) {
  // The size below is within the limits and no monitor is set, so the window's own answer is the
  // only reason left to fail.
  window_->accept_size = false;
  auto outcome =
      call_command(*app_, "resize_launcher_window", R"({"width":800,"height":600})", window_);
  EXPECT_EQ(outcome.reply.kind, CommandReply::Kind::reject);
  EXPECT_EQ(outcome.reply.body, "\"Orvel could not resize this window.\"");
}

}  // namespace
}  // namespace orvel::app
