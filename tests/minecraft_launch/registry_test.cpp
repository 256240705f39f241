/*
 * Drives the launch run registry through its public calls: starts runs, writes statuses, launcher
 * lines and game lines to them, then reads back summaries and console pages. The fixture gives the
 * registry counted run ids and a clock the test sets, so whole summaries and lines can be compared
 * exactly. Its helpers report a refused call as a test failure and hand out plain values. One
 * active run blocks every further start, so a test that needs a second run first ends the earlier
 * one with set_launch_status. Most writes name a pack and a run id, and several tests check that
 * an outdated id changes nothing.
 */
#include "minecraft_launch/launch_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace orvel::minecraft_launch {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

// Run ids "run-1", "run-2", ... and a clock the test moves.
struct CountingIds {
  // The counter is shared because the functor may be copied into the registry's options and its
  // call operator is const. Copies continue one series; a counter held by value could not be
  // raised there and would begin again in each copy.
  std::shared_ptr<int> next = std::make_shared<int>(0);
  orvel::expected<std::string, std::string> operator()() const {
    return fmt::format("run-{}", ++*next);
  }
};

class RegistryTest : public ::testing::Test {
 protected:
  // The clock lambda reads now_ through this, so now_ has to stay declared ahead of registry_:
  // members are built in declaration order and destroyed in reverse, which keeps the clock's
  // source alive for the registry's whole life.
  RegistryTest() : registry_(RegistryOptions{[this] { return now_.load(); }, CountingIds{}}) {}

  // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns one. After a refused start the failure is recorded and the caller goes
  // on with an empty id.
  std::string start(std::string_view pack) {
    auto summary = registry_.start_launch_run(pack);
    EXPECT_TRUE(summary) << pack;
    return summary ? summary->run_id : std::string();
  }
  // A run that has ended, so another may start.
  std::string start_and_end(std::string_view pack) {
    std::string run = start(pack);
    // The exited status frees the single active slot. The run itself stays listed and its console
    // stays readable until the pack is started again or pushed out by newer packs.
    registry_.set_launch_status(pack, run, LaunchStatus::exited, "Minecraft closed normally", 0);
    return run;
  }
  // Sequence numbers begin at 1 and only lines above after are returned, so the default 0 asks for
  // everything still held.
  LaunchConsole console(std::string_view pack, std::string_view run, std::uint32_t after = 0) {
    auto reply = registry_.console(pack, run, after);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    return reply ? *reply : LaunchConsole{};
  }
  std::vector<std::string> texts(std::string_view pack, std::string_view run) {
    std::vector<std::string> out;
    for (const auto& line : console(pack, run).lines) out.push_back(line.text);
    return out;
  }
  // Keeps the order of list_runs, which the tests expect to be most recently started first.
  std::vector<std::string> listed_packs() {
    std::vector<std::string> out;
    auto runs = registry_.list_runs();
    EXPECT_TRUE(runs);
    if (runs) {
      for (const auto& run : *runs) out.push_back(run.pack_id);
    }
    return out;
  }

  // Atomic because the test with concurrent starts can have the registry call the clock from
  // several threads.
  std::atomic<std::uint64_t> now_{1'700'000'000'000};
  LaunchRunRegistry registry_;
};

TEST_F(RegistryTest, NewRunPreparesWithItsFirstLine) {
  auto summary = registry_.start_launch_run("local:a");
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (LaunchRunSummary{"local:a", "run-1", LaunchStatus::preparing,
                                        "Preparing Minecraft", 0, std::nullopt}));
  const auto reply = console("local:a", "run-1");
  EXPECT_THAT(reply.lines, ElementsAre(ConsoleLine{1, 1'700'000'000'000, "info", "launcher",
                                                   "Preparing Minecraft"}));
  EXPECT_EQ(reply.dropped, 0u);
}

TEST_F(RegistryTest, RealRunIdsAreFreshLowercaseUuids) {
  // Built without options, so this registry makes its own run ids instead of using CountingIds.
  LaunchRunRegistry real;
  auto first = real.start_launch_run("local:a");
  ASSERT_TRUE(first);
  // Ending the first run is required before the second start, which would otherwise be refused.
  real.set_launch_status("local:a", first->run_id, LaunchStatus::failed, "x", std::nullopt);
  auto second = real.start_launch_run("local:a");
  ASSERT_TRUE(second);
  // The pattern must match the whole id. The fixed 4 is the UUID version digit and 8, 9, a or b
  // the variant digit, so this accepts random version 4 ids in lowercase only.
  EXPECT_THAT(first->run_id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                     "[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(first->run_id, second->run_id);
}

TEST_F(RegistryTest, AnActiveRunOfAnyModpackRefusesEveryStartAndChangesNothing) {
  for (const LaunchStatus active : {LaunchStatus::preparing, LaunchStatus::running}) {
    // A fresh registry for each status restarts the ids, which is why the literals run-1 for
    // local:b and run-2 for local:a hold in both rounds.
    LaunchRunRegistry registry(RegistryOptions{{}, CountingIds{}});
    ASSERT_TRUE(registry.start_launch_run("local:b"));
    registry.set_launch_status("local:b", "run-1", LaunchStatus::exited, "done", 0);
    ASSERT_TRUE(registry.start_launch_run("local:a"));
    registry.set_launch_status("local:a", "run-2", active, "state", std::nullopt);
    // Taken with one ended and one active run, so the later comparison covers both summaries and
    // their order.
    const auto before = registry.list_runs();

    // The three packs cover a pack whose own run has ended, the pack that is active, and one the
    // registry has not seen. All get the same refusal, since the limit spans all packs.
    for (const char* pack : {"local:b", "local:a", "existing:c"}) {
      auto refused = registry.start_launch_run(pack);
      ASSERT_FALSE(refused) << pack;
      EXPECT_EQ(refused.error(), "Minecraft is already starting or running in Orvel.");
    }
    EXPECT_EQ(registry.list_runs(), before);
    EXPECT_TRUE(registry.any_run_active());
  }
}

TEST_F(RegistryTest, StartingAgainReplacesTheRunAndMovesItToTheFront) {
  const std::string old_run = start_and_end("local:a");
  // Gives the old run a line that must not turn up in the console of the run that replaces it.
  registry_.append_game_line("local:a", old_run, "output", "old game line");
  start_and_end("local:b");
  EXPECT_THAT(listed_packs(), ElementsAre("local:b", "local:a"));

  const std::string new_run = start("local:a");
  EXPECT_THAT(listed_packs(), ElementsAre("local:a", "local:b"));
  // Numbering starts over with the new run: its single line has sequence 1 rather than following
  // on from the old run.
  EXPECT_THAT(console("local:a", new_run).lines, ElementsAre(Field(&ConsoleLine::sequence, 1u)));
  EXPECT_THAT(texts("local:a", new_run), ElementsAre("Preparing Minecraft"));

  // A replaced run id under the right pack and a valid run id under an unknown pack are answered
  // with the same error, so a caller cannot tell the two cases apart.
  auto stale = registry_.console("local:a", old_run, 0);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "Launch session is no longer available.");
  auto unknown = registry_.console("local:zzz", new_run, 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Launch session is no longer available.");
}

TEST_F(RegistryTest, KeepsTwelveModpacksAndDropsTheLeastRecentlyStarted) {
  std::vector<std::string> runs;
  // Each run is ended at once, as the next start would be refused otherwise. The run of pack p{i}
  // lands at runs[i - 1], so runs[0] belongs to p1, the one pushed out by the thirteenth start.
  for (int i = 1; i <= 13; ++i) runs.push_back(start_and_end(fmt::format("local:p{}", i)));
  const auto packs = listed_packs();
  ASSERT_EQ(packs.size(), 12u);
  EXPECT_EQ(packs.front(), "local:p13");
  EXPECT_EQ(packs.back(), "local:p2");
  EXPECT_FALSE(registry_.console("local:p1", runs[0], 0));
  EXPECT_TRUE(registry_.console("local:p2", runs[1], 0));

  // A restart of the oldest kept one saves it from the next eviction.
  start_and_end("local:p2");
  // Before the restart the list ran from p13 down to p2. Restarting p2 moves it to the front and
  // leaves p3 last, so p14 takes the place of p3.
  start_and_end("local:p14");
  EXPECT_THAT(listed_packs(), ::testing::Contains("local:p2"));
  EXPECT_THAT(listed_packs(), ::testing::Not(::testing::Contains("local:p3")));
}

TEST_F(RegistryTest, LauncherRepeatsShowOnceGameLinesAlwaysAndEmptyTextsNever) {
  // The start already logged "Preparing Minecraft" at level info. The first warning with that text
  // is kept because a repeat needs the same level as well as the same text.
  const std::string run = start("local:a");
  registry_.log_launch_warning("local:a", run, "Preparing Minecraft");  // other level: kept
  registry_.log_launch_warning("local:a", run, "Preparing Minecraft");  // repeat: dropped
  registry_.log_launch_warning("local:a", run, "");
  registry_.append_game_line("local:a", run, "output", "same");
  registry_.append_game_line("local:a", run, "output", "same");
  registry_.append_game_line("local:a", run, "output", "");
  // This becomes the fifth line. Its number is 5 only if the repeat and the two empty texts before
  // it used none.
  registry_.log_launch_step("local:a", run, LaunchStep::starting, "1.21.1");

  const auto lines = console("local:a", run).lines;
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].level, "warning");
  EXPECT_EQ(lines[2].source, "game");
  EXPECT_EQ(lines[3].text, "same");
  // Neither the dropped repeat nor the empty texts used a sequence number.
  for (std::uint32_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].sequence, i + 1);
}

// Launcher lines and game lines have separate limits, 160 and 800, and the reply merges both by
// sequence number. A flood of one kind therefore cannot push out the other, while dropped adds up
// the losses of both.
TEST_F(RegistryTest, EachBufferEvictsOnlyItsOwnOldestLine) {
  const std::string run = start("local:a");
  registry_.append_game_line("local:a", run, "output", "first game line");
  // These 160 warnings follow the line logged by the start, making 161 launcher lines. Only
  // "Preparing Minecraft" is dropped, so the game line, number 2, comes to the front of the merged
  // reply.
  for (int i = 2; i <= 161; ++i) {
    registry_.log_launch_warning("local:a", run, fmt::format("launcher {}", i));
  }
  auto reply = console("local:a", run);
  EXPECT_EQ(reply.dropped, 1u);
  ASSERT_EQ(reply.lines.size(), 161u);  // 160 launcher lines and the game line
  EXPECT_EQ(reply.lines.front().text, "first game line");
  EXPECT_EQ(reply.lines[1].text, "launcher 2");
  // Once the launcher lines have turned over, a repeat is still told by the newest of them.
  for (int i = 162; i <= 170; ++i) {
    registry_.log_launch_warning("local:a", run, fmt::format("launcher {}", i));
  }
  registry_.log_launch_warning("local:a", run, "launcher 170");
  reply = console("local:a", run);
  // Nine more launcher lines pushed out "launcher 2" to "launcher 10", which with the first loss
  // makes 10. The repeated "launcher 170" was ignored and cost no line.
  EXPECT_EQ(reply.dropped, 10u);
  ASSERT_EQ(reply.lines.size(), 161u);
  EXPECT_EQ(reply.lines[1].text, "launcher 11");
  EXPECT_EQ(reply.lines.back().text, "launcher 170");

  // With the first one this makes 801 game lines for 800 places. One more loss brings dropped to
  // 11, and 160 launcher lines plus 800 game lines give 960.
  for (int i = 2; i <= 801; ++i) {
    registry_.append_game_line("local:a", run, "output", fmt::format("game {}", i));
  }
  reply = console("local:a", run);
  EXPECT_EQ(reply.dropped, 11u);
  ASSERT_EQ(reply.lines.size(), 960u);
  EXPECT_EQ(reply.lines.front().text, "launcher 11");
  EXPECT_EQ(reply.lines.back().text, "game 801");
  EXPECT_THAT(reply.lines,
              ::testing::Not(::testing::Contains(Field(&ConsoleLine::text, "first game line"))));
}

TEST_F(RegistryTest, ABatchOfGameLinesTurnsOverAFullConsoleInOrder) {
  const std::string run = start("local:a");
  // Long texts first, so the lines that later take over their storage are shorter than it.
  std::vector<std::string> written;
  std::vector<GameLine> batch;
  // All texts are in place before the batch is built, so nothing in it can refer to a string that
  // a later push_back has moved.
  for (std::size_t i = 0; i < 1000; ++i) {
    written.push_back(i < 800 ? fmt::format("long game line {} {}", i, std::string(200, 'l'))
                              : fmt::format("g{}", i));
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    batch.push_back(GameLine{i % 2 ? "warning" : "output", written[i]});
  }
  batch[800].text = "";  // an empty text takes no place and no number

  // The clock is moved between the two calls so that a line's time tells which batch wrote it.
  now_ = 5000;
  registry_.append_game_lines("local:a", run, std::span(batch).first(800));
  now_ = 6000;
  registry_.append_game_lines("local:a", run, std::span(batch).subspan(800));

  // The first batch filled the console; the second's 199 lines pushed out as many of the first.
  const auto reply = console("local:a", run);
  // The 1000 entries hold 999 texts, as number 800 is empty. With 800 places the first 199,
  // indexes 0 to 198, are gone.
  EXPECT_EQ(reply.dropped, 199u);
  ASSERT_EQ(reply.lines.size(), 1 + kGameLineCapacity);
  EXPECT_EQ(reply.lines[0].text, kPreparingMinecraft);
  for (std::size_t i = 1; i < reply.lines.size(); ++i) {
    // Maps a reply position to its index in written. Position 1 is index 199, the oldest survivor,
    // and position 601 is index 799. From 602 on, one more is added to step over the empty entry:
    // 602 + 198 + 1 = 801.
    const std::size_t source = i + 198 + (i > 601 ? 1 : 0);
    const ConsoleLine& line = reply.lines[i];
    EXPECT_EQ(line.sequence, 200 + i);
    EXPECT_EQ(line.text, written[source]) << i;
    EXPECT_EQ(line.level, source % 2 ? "warning" : "output") << i;
    EXPECT_EQ(line.source, kGameSource);
    EXPECT_EQ(line.time, source < 800 ? 5000u : 6000u) << i;
  }
  EXPECT_EQ(reply.lines.back().text, "g999");

  // A batch for a replaced run changes nothing.
  registry_.set_launch_status("local:a", run, LaunchStatus::exited, "done", 0);
  const std::string newer = start("local:a");
  registry_.append_game_lines("local:a", run, std::span(batch).first(3));
  EXPECT_THAT(texts("local:a", newer), ElementsAre(std::string(kPreparingMinecraft)));
}

TEST_F(RegistryTest, AfterPagesThroughNewLinesOnly) {
  const std::string run = start("local:a");
  registry_.append_game_line("local:a", run, "output", "game 2");
  registry_.log_launch_warning("local:a", run, "launcher 3");
  registry_.append_game_line("local:a", run, "warning", "game 4");

  // Returns just the sequence numbers, which shows both the filter and that game and launcher
  // lines are merged in the order written.
  auto page = [&](std::uint32_t after) {
    std::vector<std::uint32_t> out;
    for (const auto& line : console("local:a", run, after).lines) out.push_back(line.sequence);
    return out;
  };
  EXPECT_THAT(page(0), ElementsAre(1u, 2u, 3u, 4u));
  EXPECT_THAT(page(2), ElementsAre(3u, 4u));
  EXPECT_THAT(page(4), ElementsAre());
  // A position beyond the last line gives an empty page, not an error.
  EXPECT_THAT(page(4'000'000'000u), ElementsAre());
  // A page without lines still carries the summary, and lines skipped because of after do not
  // count as dropped.
  const auto empty = console("local:a", run, 4);
  EXPECT_EQ(empty.summary.run_id, run);
  EXPECT_EQ(empty.dropped, 0u);
}

#ifdef ORVEL_TEST_HOOKS
// Numbers stop at the largest 32-bit value instead of wrapping to 0, where a reader polling with
// after would miss every later line.
TEST_F(RegistryTest, SequenceSaturatesAndTiesPutLauncherLinesFirst) {
  const std::string run = start("local:a");
  // The next line gets the maximum itself and the two after it stay there, so all three share one
  // number.
  registry_.set_last_sequence_for_tests("local:a", std::numeric_limits<std::uint32_t>::max() - 1);
  registry_.append_game_line("local:a", run, "output", "g1");
  registry_.append_game_line("local:a", run, "output", "g2");
  registry_.log_launch_warning("local:a", run, "l1");

  const auto lines = console("local:a", run, std::numeric_limits<std::uint32_t>::max() - 1).lines;
  ASSERT_EQ(lines.size(), 3u);
  // "l1" was written last but comes first: with equal numbers the merge puts launcher lines ahead
  // of game lines, and each kind keeps its own order.
  EXPECT_EQ(lines[0].text, "l1");
  EXPECT_EQ(lines[1].text, "g1");
  EXPECT_EQ(lines[2].text, "g2");
  for (const auto& line : lines)
    EXPECT_EQ(line.sequence, std::numeric_limits<std::uint32_t>::max());
  // No number can exceed the maximum, so a reader that has reached it gets no further lines.
  EXPECT_TRUE(console("local:a", run, std::numeric_limits<std::uint32_t>::max()).lines.empty());
}
#endif

TEST_F(RegistryTest, StatusChangesSetProgressAndLogWithTheirLevel) {
  const std::string run = start("local:a");
  registry_.track_progress(run, 40, "Downloading libraries");
  registry_.set_launch_status("local:a", run, LaunchStatus::running,
                              "Minecraft is running \u00b7 PID 42", std::nullopt);
  auto summary = console("local:a", run).summary;
  // Entering running lifts the progress from 40 to 100.
  EXPECT_EQ(summary.progress, 100);
  registry_.set_launch_status("local:a", run, LaunchStatus::failed, "Minecraft exited with code 3",
                              3);
  const auto reply = console("local:a", run);
  // The later failure leaves the progress at 100 and stores the exit code in the summary.
  EXPECT_EQ(reply.summary, (LaunchRunSummary{"local:a", run, LaunchStatus::failed,
                                             "Minecraft exited with code 3", 100, 3}));
  // The line before last comes from the change to running, the last one from the failure, so each
  // status picks its own log level.
  EXPECT_EQ(reply.lines[reply.lines.size() - 2].level, "success");
  EXPECT_EQ(reply.lines.back().level, "error");

  // A failure while preparing keeps the progress reached so far.
  const std::string next = start("local:b");
  // Progress is addressed by run id alone, without a pack. The failure below replaces the status
  // text but not the 40.
  registry_.track_progress(next, 40, "Downloading libraries");
  registry_.set_launch_status("local:b", next, LaunchStatus::failed,
                              "The Minecraft download client could not be created.", std::nullopt);
  EXPECT_EQ(
      console("local:b", next).summary,
      (LaunchRunSummary{"local:b", next, LaunchStatus::failed,
                        "The Minecraft download client could not be created.", 40, std::nullopt}));
}

TEST_F(RegistryTest, LauncherLogWritersUseTheirTexts) {
  const std::string run = start("local:a");
  // The memory argument 6 is shown as "6 GB RAM". The applying and saved steps need no detail,
  // while the starting step puts its detail into the text.
  registry_.log_launch_overview("local:a", run, "1.21.1", "Fabric", 6);
  registry_.log_launch_step("local:a", run, LaunchStep::applying);
  registry_.log_launch_step("local:a", run, LaunchStep::starting, "fabric-loader-0.16.5-1.21.1");
  registry_.log_launch_warning("local:a", run, "Shared settings are busy.");
  registry_.log_launch_step("local:a", run, LaunchStep::saved);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& line : console("local:a", run).lines) got.emplace_back(line.level, line.text);
  EXPECT_THAT(
      got, ElementsAre(
               std::pair<std::string, std::string>{"info", "Preparing Minecraft"},
               std::pair<std::string, std::string>{
                   "info", "Minecraft 1.21.1 \u00b7 Fabric \u00b7 6 GB RAM"},
               std::pair<std::string, std::string>{"info", "Applying shared Minecraft settings"},
               std::pair<std::string, std::string>{"info", "Starting fabric-loader-0.16.5-1.21.1"},
               std::pair<std::string, std::string>{"warning", "Shared settings are busy."},
               std::pair<std::string, std::string>{"success", "Shared Minecraft settings saved"}));
}

TEST_F(RegistryTest, WritesForAReplacedRunAreDropped) {
  const std::string old_run = start_and_end("local:a");
  const std::string new_run = start("local:a");
  // A client may be recorded while the run is still preparing; it is kept and becomes readable
  // once the run is running.
  registry_.record_active_client("local:a", new_run, {"1.21.1", "/jdk/bin/java", 6});
  const auto before = console("local:a", new_run);

  // One write of each kind carries the replaced id under the right pack. The last entry turns this
  // round: the current id under a pack that has no run.
  const std::vector<std::function<void()>> stale_writes = {
      [&] { registry_.set_launch_status("local:a", old_run, LaunchStatus::failed, "late", 1); },
      [&] {
        registry_.record_active_client("local:a", old_run, {"old", "/old/java", 2});
      },
      [&] { registry_.log_launch_overview("local:a", old_run, "1.20", "Forge", 4); },
      [&] { registry_.log_launch_step("local:a", old_run, LaunchStep::saved); },
      [&] { registry_.log_launch_warning("local:a", old_run, "late warning"); },
      [&] { registry_.append_game_line("local:a", old_run, "output", "late game line"); },
      [&] { registry_.track_progress(old_run, 80, "late report"); },
      [&] { registry_.append_game_line("local:missing", new_run, "output", "wrong pack"); },
  };
  for (const auto& write : stale_writes) write();

  const auto after = console("local:a", new_run);
  EXPECT_EQ(after.summary, before.summary);
  EXPECT_EQ(after.lines, before.lines);
  // The console reply does not show the client, so the run is set to running here to check that
  // the stale record_active_client did not overwrite it.
  registry_.set_launch_status("local:a", new_run, LaunchStatus::running, "running", std::nullopt);
  EXPECT_EQ(registry_.running_launch_of_pack("local:a"),
            (ActiveClient{"1.21.1", "/jdk/bin/java", 6}));
}

// running_launch_of_pack needs two things at once, a recorded client and the status running. The
// steps pass through each missing half; a second record replaces the first, and the exit hides the
// client again.
TEST_F(RegistryTest, TheClientIsReadOnlyWhileItsRunIsRunning) {
  const std::string run = start("local:a");
  EXPECT_EQ(registry_.running_launch_of_pack("local:a"), std::nullopt);  // no client yet
  registry_.set_launch_status("local:a", run, LaunchStatus::running, "running", std::nullopt);
  EXPECT_EQ(registry_.running_launch_of_pack("local:a"), std::nullopt);  // still no client
  registry_.record_active_client("local:a", run, {"1.20.1", "/a/java", 4});
  registry_.record_active_client("local:a", run, {"1.21.1", "/b/java", 8});
  EXPECT_EQ(registry_.running_launch_of_pack("local:a"), (ActiveClient{"1.21.1", "/b/java", 8}));
  EXPECT_EQ(registry_.running_launch_of_pack("local:other"), std::nullopt);
  registry_.set_launch_status("local:a", run, LaunchStatus::exited, "Minecraft closed normally", 0);
  EXPECT_EQ(registry_.running_launch_of_pack("local:a"), std::nullopt);
  EXPECT_FALSE(registry_.any_run_active());
}

TEST_F(RegistryTest, ConcurrentStartsLetExactlyOneThrough) {
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  // Every thread starts a different pack, so only the registry-wide limit can refuse them. The
  // winner is never ended, which makes the outcome independent of timing: a thread that comes late
  // is refused too.
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      if (registry_.start_launch_run(fmt::format("local:p{}", i))) ++started;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(listed_packs().size(), 1u);
}

#ifdef ORVEL_TEST_HOOKS
// Once a fault has struck under the lock, the registry answers as if a run were active: starts,
// listings, consoles and idle checks get the busy error, and no client is reported.
TEST_F(RegistryTest, AFaultWhileHoldingTheLockLeavesTheRegistryUnusable) {
  const std::string run = start("local:a");
  registry_.set_launch_status("local:a", run, LaunchStatus::running, "running", std::nullopt);
  registry_.record_active_client("local:a", run, {"1.21.1", "/jdk/bin/java", 6});
  // The run is ended before the fault, so the true from any_run_active below comes from the
  // unusable state and not from this run.
  registry_.set_launch_status("local:a", run, LaunchStatus::exited, "done", 0);
  registry_.fault_while_locked_for_tests();
  ASSERT_TRUE(registry_.is_unusable());

  const std::string busy = "Minecraft is already starting or running in Orvel.";
  EXPECT_EQ(registry_.start_launch_run("local:b").error(), busy);
  EXPECT_EQ(registry_.list_runs().error(), busy);
  EXPECT_EQ(registry_.console("local:a", run, 0).error(), busy);
  EXPECT_EQ(registry_.ensure_pack_idle("local:a").error(), busy);
  EXPECT_TRUE(registry_.any_run_active());
  EXPECT_EQ(registry_.running_launch_of_pack("local:a"), std::nullopt);
  // Writers do nothing and do not fail.
  registry_.set_launch_status("local:a", run, LaunchStatus::failed, "x", 1);
  // The console can no longer be read, so what counts here is that the calls return: an exception
  // from one of them would fail the test.
  registry_.append_game_line("local:a", run, "output", "x");
  registry_.track_progress(run, 50, "x");
}
#endif

}  // namespace
}  // namespace orvel::minecraft_launch
