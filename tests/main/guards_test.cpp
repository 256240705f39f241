/*
 * Covers the guards that keep commands from getting in each other's way: the modpack change lock,
 * the marks on busy instance folders, the flag for an update being installed and the checks before
 * the window closes. It also covers the memory budget and the parsing of the update worker's
 * arguments. The lock, the set of busy folders and the flag are shared by the whole process, so a
 * test must leave them as it found them.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "main/command_application.hpp"
#include "main/guards.hpp"
#include "main/hooks.hpp"
#include "main/memory_budget.hpp"
#include "support.hpp"

namespace orvel::app {
namespace {

using testing::FakeWindow;

TEST(ModpackChangeLock, ASecondTryIsRefusedAtOnceAndTheLockFreesWithThePermit) {
  {
    auto first = try_modpack_change();
    ASSERT_TRUE(first);
    // Another command on another thread is answered at once, not made to wait.
    auto second = std::async(std::launch::async, [] { return try_modpack_change(); }).get();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Another modpack change is in progress. Try again in a moment.");
  }
  // The permit is a temporary here and is given back at the end of the statement.
  EXPECT_TRUE(try_modpack_change());
}

TEST(BusyInstances, AMarkIsExclusiveAndEndsWithItsOwner) {
  const std::filesystem::path folder = "/data/instances/pack-a";
  {
    auto mark = mark_instance_busy(folder);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark_instance_busy(folder).error(), BusyMarkRefusal::already_busy);
    // Declared after the mark, so it is destroyed first. The mark's end has to take the folder out
    // of this same set, which it couldn't do while the set was still locked here.
    auto set = busy_instances().lock();
    ASSERT_TRUE(set);
    EXPECT_TRUE((*set)->contains(folder));
  }
  auto again = mark_instance_busy(folder);
  EXPECT_TRUE(again);
}

// The flag is read only once the change lock is held, so a start that finds another change in
// progress is told that first; the launch the installed features serve sees this very flag.
TEST(UpdateInstalling, RefusesAStartOnceTheChangeLockIsHeld) {
  const orvel::testing::TempDir scratch;
  // With an empty data folder no modpack exists, so a start that passes the guards ends with the
  // "no longer available" answer.
  const testing::ScopedEnv data_home("XDG_DATA_HOME", scratch.path().string());
  auto app = CommandApplication::create(core::runtime());
  ASSERT_TRUE(install_features(*app).empty());
  const auto start = [&] {
    return testing::call_command(*app, "start_minecraft_modpack", R"({"id":"local:missing"})")
        .reply.body;
  };
  // This answer shows that neither the lock nor the flag stood in the way, which makes it the
  // baseline for the refusals below.
  EXPECT_EQ(start(), "\"That modpack is no longer available.\"");
  update_installing().store(true);
  {
    auto permit = try_modpack_change();
    ASSERT_TRUE(permit);
    // The flag is already set, yet the answer speaks of the other change, because the lock is
    // tried first.
    EXPECT_EQ(start(), "\"Another modpack change is in progress. Try again in a moment.\"");
  }
  EXPECT_EQ(start(), "\"Orvel is restarting to install an update.\"");
  EXPECT_FALSE(modpack_change_lock().held()) << "a refused start gives the permit back";
  // The flag would otherwise stay set for later tests in this process.
  update_installing().store(false);
  EXPECT_EQ(start(), "\"That modpack is no longer available.\"");
}

TEST(MemoryBudget, GibibytesMinusTwoWithinTwoAndTwentyFour) {
  constexpr std::uint64_t GiB = 1ull << 30;
  struct Case {
    std::optional<std::uint64_t> bytes;
    std::uint32_t budget;
  };
  // Bytes are cut down to whole GiB, two are taken off, and the result is held between 2 and 24.
  // So 16 GiB - 1 counts as 15 and gives 13, 27 GiB gives 25 and is cut to 24, and 0 gives 2
  // without wrapping below zero. An unknown size gives 24.
  const Case cases[] = {
      {std::nullopt, 24}, {0, 2},         {3 * GiB, 2},     {4 * GiB, 2},
      {5 * GiB - 1, 2},   {5 * GiB, 3},   {16 * GiB, 14},   {16 * GiB - 1, 13},
      {26 * GiB, 24},     {27 * GiB, 24}, {1024 * GiB, 24},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(memory_budget_gb_for(c.bytes), c.budget) << (c.bytes ? *c.bytes : 0);
  }
  // The result depends on the machine running the test, so only the bounds can be checked.
  const auto here = memory_budget_gb();
  EXPECT_GE(here, 2u);
  EXPECT_LE(here, 24u);
}

TEST(UpdateWorkerInvocation, ExactlyTheFlagAndANonZeroProcessId) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::optional<std::uint32_t> pid;
  };
  // One leading plus and leading zeros are accepted, spaces and a second sign are not. 4294967295
  // is the largest 32-bit value, so one more is refused, as is zero however it is written. The
  // flag has to be the second of exactly three arguments.
  const Case cases[] = {
      {{"orvel", "--orvel-update-worker", "1234"}, 1234},
      {{"orvel", "--orvel-update-worker", "+42"}, 42},
      {{"orvel", "--orvel-update-worker", "0007"}, 7},
      {{"orvel", "--orvel-update-worker", "4294967295"}, 4294967295u},
      {{"orvel", "--orvel-update-worker", "4294967296"}, std::nullopt},
      {{"orvel", "--orvel-update-worker", "0"}, std::nullopt},
      {{"orvel", "--orvel-update-worker", "+0"}, std::nullopt},
      {{"orvel", "--orvel-update-worker", "-5"}, std::nullopt},
      {{"orvel", "--orvel-update-worker", "++5"}, std::nullopt},
      {{"orvel", "--orvel-update-worker", "+"}, std::nullopt},
      {{"orvel", "--orvel-update-worker", " 5"}, std::nullopt},
      {{"orvel", "--orvel-update-worker", "5 "}, std::nullopt},
      {{"orvel", "--orvel-update-worker", ""}, std::nullopt},
      {{"orvel", "--orvel-update-worker", "\xd9\xa3"}, std::nullopt},  // a non-ASCII digit
      {{"orvel", "--Orvel-update-worker", "5"}, std::nullopt},
      {{"orvel", "--orvel-update-worker"}, std::nullopt},
      {{"orvel", "--orvel-update-worker", "5", "--automation"}, std::nullopt},
      {{"orvel", "5", "--orvel-update-worker"}, std::nullopt},
      {{"orvel"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The brackets make empty arguments and stray spaces visible in a failure message.
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(is_update_worker_invocation(c.args), c.pid) << shown;
  }
  const char* argv[] = {"orvel", "--orvel-update-worker", "99"};
  // This array has no null pointer at its end, so the count alone says where it stops.
  EXPECT_EQ(is_update_worker_invocation(3, argv), 99u);
}

// A mark travels with its owner (into a run's state, a vector, a task): a moved-from mark frees
// nothing, and a mark assigned over another frees the folder the other held.
TEST(BusyInstances, AMarkFreesItsFolderOnceWhereverItWasMoved) {
  const std::filesystem::path a = "/data/instances/moved-a";
  const std::filesystem::path b = "/data/instances/moved-b";
  // The set is locked only inside this call, so marks can be made and freed between checks. A lock
  // that fails reads as not busy.
  const auto busy = [](const std::filesystem::path& folder) {
    auto set = busy_instances().lock();
    return set && (*set)->contains(folder);
  };
  // Outlives the block below, where the mark it takes over goes out of scope.
  std::vector<BusyInstanceMark> held;
  {
    auto mark = mark_instance_busy(a);
    ASSERT_TRUE(mark);
    held.push_back(std::move(*mark));
  }
  EXPECT_TRUE(busy(a)) << "the moved-from mark ended without freeing the folder";
  EXPECT_EQ(held.front().folder(), a);

  auto other = mark_instance_busy(b);
  ASSERT_TRUE(other);
  // The folder held so far, a, is freed by the assignment, and b now belongs to this element and
  // no longer to `other`.
  held.front() = std::move(*other);
  EXPECT_FALSE(busy(a));
  EXPECT_TRUE(busy(b));
  // This mark is a temporary, so a is free again after the statement.
  EXPECT_TRUE(mark_instance_busy(a)) << "the replaced folder can be taken again";

  // A folder taken again after an early release is not freed by the first mark's end.
  held.front().release();
  EXPECT_FALSE(busy(b));
  auto again = mark_instance_busy(b);
  ASSERT_TRUE(again);
  // Destroys the mark that was released early. It no longer owns b, so the newer mark has to keep
  // the folder busy.
  held.clear();
  EXPECT_TRUE(busy(b));
}

TEST(WindowClose, BothGuardsRunInOrderAndEitherKeepsTheWindowOpen) {
  auto app = CommandApplication::create(core::runtime());
  const FakeWindow window;
  // True means that the window must stay open; with no guards set, it may close.
  EXPECT_FALSE(guard_window_close(*app, window)) << "no guard applies today";

  std::vector<std::string> order;
  bool host_applies = false;
  bool game_applies = false;
  app->set_host_close_guard([&](CommandApplication& a, const Window& w) {
    order.push_back("host:" + w.label());
    // The guard itself tells the page why closing was blocked; the refusal alone carries no
    // reason.
    if (host_applies) a.events().emit("orvel-host-close-blocked", "\"stop the server\"");
    return host_applies;
  });
  app->set_bepinex_close_guard([&](CommandApplication&, const Window&) {
    order.push_back("bepinex");
    return game_applies;
  });
  std::vector<std::string> events;
  app->events().set_page_sink(
      [&](const std::string& event, const std::string&) { events.push_back(event); });

  EXPECT_FALSE(guard_window_close(*app, window));
  host_applies = true;
  // The host guard already keeps the window open, but the second guard still has to run, as the
  // order below shows.
  EXPECT_TRUE(guard_window_close(*app, window));
  host_applies = false;
  game_applies = true;
  EXPECT_TRUE(guard_window_close(*app, window));
  // Three attempts to close with two guards each give six entries, the host guard first each time.
  EXPECT_EQ(order, (std::vector<std::string>{"host:preview", "bepinex", "host:preview", "bepinex",
                                             "host:preview", "bepinex"}));
  // Only the second attempt was blocked by the host guard, so there is one event.
  EXPECT_EQ(events, (std::vector<std::string>{"orvel-host-close-blocked"}));
}

}  // namespace
}  // namespace orvel::app
