// The start command's checks in their order, the overview and the EULA page, over real modpack
// folders under scratch data roots, a launch registry whose run the test sets up, and a memory
// size the test chooses.
#include "minecraft_host/host_control.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "main/guards.hpp"
#include "main/memory_budget.hpp"
#include "minecraft_host/world_checks.hpp"
#include "platform/unique_fd.hpp"
#include "support/data_roots_test.hpp"

namespace orvel::minecraft_host {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr const char* kPack = "local:hosted";

// The temporary stream is destroyed at the end of its statement, which flushes and closes the file
// before a check under test can read it. An existing file is overwritten, and a failed write goes
// unreported here.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A loopback listener that holds its port for the test's life: a start that gets through every
// check then ends at the port probe, before any folder or download.
class HeldPort {
 public:
  // The port field stays zero, so bind lets the kernel pick a free port and getsockname is needed
  // to learn which one. The number comes back in network byte order, hence ntohs.
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_.get(), 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  std::uint16_t port() const { return port_; }

 private:
  platform::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// The pack id differs from kPack, so a start for kPack meets the session of another modpack. The
// phase decides whether that session blocks the start or gives way to it.
HostSession other_session(std::string id, std::string phase) {
  HostSession session;
  session.packId = "local:other";
  session.sessionId = std::move(id);
  session.world = "W";
  session.phase = std::move(phase);
  return session;
}

// The defaults pass the checks of a start, so a case names just the field it wants to go wrong.
// The client version has to end in the game version for Fabric to match, as
// "fabric-loader-0.16.9-1.21.1" does for "1.21.1". Designated initialisers must keep the order of
// these fields.
struct PackSetup {
  std::string loader = "Fabric";
  std::string game_version = "1.21.1";
  std::string client_version = "fabric-loader-0.16.9-1.21.1";
  std::uint8_t client_memory = 8;
  std::uint64_t physical = 16 * kGiB;
  bool running = true;
};

class HostControlTest : public orvel::testing::DataRootsTest {
 protected:
  // The memory override outlives the fixture object, so it is undone here; otherwise a later test
  // in the same program would compute its ceiling from this test's figure.
  void TearDown() override { app::test_hooks::reset_physical_memory(); }

  fs::path pack_folder() const { return own() / "instances" / "hosted"; }

  // Builds the whole scene anew: folder, memory size, registry with one run, and a control with an
  // empty slot. Tests call it once per case. A failed ASSERT in here returns from this helper
  // alone, and the calling test goes on.
  void prepare(const PackSetup& setup) {
    // Earlier cases may have left a symbolic link, a folder named session.lock or a plain file in
    // place of saves. Removing the tree first keeps them out of the next case; remove_all deletes
    // a link itself and does not follow it.
    fs::remove_all(pack_folder());
    // The values are pasted into the JSON without escaping, so a setup string must hold no quote
    // or backslash.
    write(pack_folder() / "orvel-instance.json",
          "{\"name\":\"Hosted\",\"version\":\"" + setup.game_version + "\",\"gameVersion\":\"" +
              setup.game_version + "\",\"loader\":\"" + setup.loader + "\"}");
    write(pack_folder() / "saves" / "World" / "level.dat", "level");
    app::test_hooks::set_physical_memory(setup.physical);
    registry_ = std::make_unique<minecraft_launch::LaunchRunRegistry>();
    auto run = registry_->start_launch_run(kPack);
    ASSERT_TRUE(run);
    // The third value is the client's memory in GiB, which the ceiling takes off the budget: with
    // 16 GiB of physical memory and a client of 8, the server may have 6.
    registry_->record_active_client(kPack, run->run_id,
                                    {setup.client_version, "/usr/bin/java", setup.client_memory});
    // Without this step the run exists but has not reached running, and a start is answered with
    // kStartModpackFirst.
    if (setup.running) {
      registry_->set_launch_status(kPack, run->run_id, minecraft_launch::LaunchStatus::running,
                                   "running", std::nullopt);
    }
    control_ = std::make_shared<HostControl>();
    // The control holds a plain pointer; the fixture keeps ownership, so the registry has to
    // outlive the use of this control.
    control_->registry = registry_.get();
    fresh_slot();
    control_->eula_url = "https://www.minecraft.net/en-us/eula";
    // Loopback, never the machine's own network address: the task stops at the held port.
    control_->task.probe = [] { return std::optional<std::array<std::uint8_t, 4>>(); };
  }

  // Valid options for the default setup: the world exists, the port is the held one, and 4 GiB
  // lies under the default ceiling of 6. Tests change one field to aim at one check.
  HostOptions options(std::uint8_t memory = 4) const {
    return {.world = "World",
            .port = held_.port(),
            .players = 8,
            .memory = memory,
            .acceptedEula = true};
  }

  // A new empty slot for the next start; the slots of earlier starts stay for their tasks, which
  // end at the held port.
  HostSlot& fresh_slot() {
    // Each slot has its own allocation, so growing the vector moves pointers only. The address
    // given to control_, and to tasks of earlier starts, stays valid.
    slots_.push_back(std::make_unique<HostSlot>());
    control_->slot = slots_.back().get();
    return *slots_.back();
  }
  HostSlot& slot() { return *control_->slot; }

  orvel::expected<HostSession, std::string> start(const HostOptions& options) {
    return start_host_session(roots(), kPack, options, runtime_, nullptr, control_);
  }

  // The same on the slot as it is.
  std::string here(const HostOptions& options) {
    // Unlike outcome(), this keeps the current slot, so a test can look at what a refused start
    // left behind. Success is turned into the word "accepted" so that both results compare as
    // text.
    auto started = start(options);
    return started ? std::string("accepted") : started.error();
  }

  // The new slot is what lets cases follow one another: an accepted start leaves a live session,
  // and on the same slot the next case could be answered by that session instead of its own check.
  std::string outcome(const HostOptions& options) {
    fresh_slot();
    auto started = start(options);
    return started ? std::string("accepted") : started.error();
  }

  // Members are destroyed in reverse order, so the port declared first is released last and is
  // still taken while the runtime ends its tasks.
  HeldPort held_;
  std::vector<std::unique_ptr<HostSlot>> slots_;
  std::unique_ptr<minecraft_launch::LaunchRunRegistry> registry_;
  std::shared_ptr<HostControl> control_;
  core::Runtime runtime_;  // ends first: the tasks end before their slots and registry go
};

// The expected ceiling is physical memory less 2 GiB, less the client, and at most 16. A server of
// 1 GiB is refused even where more is left, so the ceiling is not the only limit.
TEST_F(HostControlTest, TheMemoryCeilingIsTheBudgetLessTheClientAndNeverAbove16) {
  struct Case {
    std::uint64_t physical;
    std::uint8_t client;
    std::uint8_t memory;
    bool accepted;
  };
  // 16 less 2 less 8 gives 6, so 6 passes and 7 fails. A client of 13 leaves 1, too little for a
  // server. With a client of 4 there are 10 left, and 1 is still refused as too small. 64 less 2
  // less 4 gives 58, cut to 16, so 17 fails.
  const std::vector<Case> cases = {
      {16 * kGiB, 8, 6, true},   {16 * kGiB, 8, 7, false},  {16 * kGiB, 13, 2, false},
      {16 * kGiB, 13, 1, false}, {16 * kGiB, 4, 1, false},  {64 * kGiB, 4, 16, true},
      {64 * kGiB, 4, 17, false}, {64 * kGiB, 4, 20, false},
  };
  for (const auto& c : cases) {
    prepare({.client_memory = c.client, .physical = c.physical});
    // The int casts matter: a std::uint8_t is streamed as a character, so a failure message would
    // show a control character instead of the number.
    EXPECT_EQ(outcome(options(c.memory)), c.accepted ? "accepted" : std::string(kNotEnoughRam))
        << c.physical / kGiB << " GiB, client " << int(c.client) << ", server " << int(c.memory);
  }
}

TEST_F(HostControlTest, PortsAndPlayerSlotsAtTheirEdges) {
  struct Case {
    std::uint16_t port;
    std::uint8_t players;
    bool accepted;
  };
  // One setup serves all cases because outcome() takes a new slot each time. The default memory
  // and world pass, which leaves port and player count to decide.
  prepare({});
  // Accepted ports other than the held one pass the checks; the task then binds on loopback.
  const std::vector<Case> cases = {{1023, 8, false},          {held_.port(), 8, true},
                                   {held_.port(), 1, false},  {held_.port(), 2, true},
                                   {held_.port(), 100, true}, {held_.port(), 101, false}};
  for (const auto& c : cases) {
    auto o = options();
    o.port = c.port;
    o.players = c.players;
    EXPECT_EQ(outcome(o), c.accepted ? "accepted" : std::string(kBadPortOrPlayers))
        << c.port << " / " << int(c.players);
  }
}

// Several options are wrong at once and are put right one by one, so each answer shows which check
// comes next: EULA, then port and players, then memory, then world.
TEST_F(HostControlTest, TheFirstFailingCheckAnswersInTheFixedOrder) {
  // A client of 13 on 16 GiB leaves 1 GiB, so the 40 asked for below fails the memory check once
  // the earlier checks pass.
  prepare({.client_memory = 13});
  auto everything_wrong = options(40);
  everything_wrong.acceptedEula = false;
  everything_wrong.port = 80;
  everything_wrong.world = "-bad";
  EXPECT_EQ(outcome(everything_wrong), kAcceptEula);
  everything_wrong.acceptedEula = true;
  EXPECT_EQ(outcome(everything_wrong), kBadPortOrPlayers);
  everything_wrong.port = held_.port();
  EXPECT_EQ(outcome(everything_wrong), kNotEnoughRam);
  // Back to a client of 8, which raises the ceiling to 6. With the memory lowered to 4, the world
  // name is the only thing still wrong.
  prepare({});
  everything_wrong.memory = 4;
  EXPECT_EQ(outcome(everything_wrong), kInvalidWorld);

  // Just the world name is wrong in the options by now, so this answer puts the check for a
  // running client ahead of the world check.
  prepare({.running = false});
  EXPECT_EQ(outcome(everything_wrong), kStartModpackFirst);  // before the EULA even
  // The temporary runtime lives until the end of this full expression, which also covers reading
  // the error, so the reference passed to the start stays valid.
  EXPECT_EQ(start_host_session(roots(), "local:gone", options(), *std::make_unique<core::Runtime>(),
                               nullptr, control_)
                .error(),
            "That modpack is no longer available.");
}

TEST_F(HostControlTest, LoadersWorldsAndGameVersions) {
  struct Case {
    PackSetup setup;
    // Runs after prepare() and before the start, so it can spoil the world folder that prepare()
    // has just written.
    std::function<void(const fs::path& world)> world;
    std::string expected;
  };
  const auto none = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {{.loader = "FABRIC"}, none, "accepted"},
      {{.loader = "vanilla", .client_version = "1.21.1"}, none, "accepted"},
      {{.loader = "Forge"}, none, std::string(kUnsupportedLoader)},
      {{.loader = "NeoForge"}, none, std::string(kUnsupportedLoader)},
      {{.loader = "Quilt"}, none, std::string(kUnsupportedLoader)},
      {{.client_version = "fabric-loader-0.16.9-1.21"}, none, std::string(kFabricNotMatched)},
      {{.loader = "vanilla", .game_version = "1.21/../x", .client_version = "1.21"},
       none,
       std::string(kVersionNotHostable)},
      {{}, [](const fs::path& w) { fs::remove(w / "level.dat"); }, std::string(kWorldGone)},
      {{},
       [](const fs::path& w) {
         // The folder must go first, because a link cannot be created over an existing name. The
         // link leads to saves, a real folder, so the refusal is about the link and not about a
         // missing target.
         fs::remove_all(w);
         fs::create_directory_symlink(w.parent_path(), w);
       },
       std::string(kFolderUnavailable)},
      {{},
       [](const fs::path& w) { fs::create_directory(w / "session.lock"); },
       std::string(kLockNotRegular)},
  };
  for (const auto& c : cases) {
    prepare(c.setup);
    c.world(pack_folder() / "saves" / "World");
    EXPECT_EQ(outcome(options()), c.expected) << c.setup.loader << " " << c.setup.game_version;
  }
}

TEST(HostableVersions, OnlyPlainVersionsOfOneTo64BytesGoIntoDownloadAddresses) {
  // The modpack store keeps game versions short; this check stands on its own all the same.
  EXPECT_TRUE(is_hostable_game_version("1.21.1"));
  // Letters, an underscore and a dash are allowed beside digits and dots, as snapshot versions
  // need them.
  EXPECT_TRUE(is_hostable_game_version("24w14a_pre-1"));
  EXPECT_TRUE(is_hostable_game_version(std::string(64, '1')));
  EXPECT_FALSE(is_hostable_game_version(std::string(65, '1')));
  EXPECT_FALSE(is_hostable_game_version(""));
  // A slash, a space or a percent sign would change the shape of an address that the version is
  // put into.
  EXPECT_FALSE(is_hostable_game_version("1.21/.."));
  EXPECT_FALSE(is_hostable_game_version("1.21 pre"));
  EXPECT_FALSE(is_hostable_game_version("1.21%2F"));
}

// The refused starts go through here() on one slot, so the later checks for an empty slot and a
// missing folder cover all of them together.
TEST_F(HostControlTest, ARefusedStartLeavesTheSlotTheFilesAndThePermitAsTheyWere) {
  prepare({});
  {
    // The permit is held only to the end of this block. Were it still held afterwards, the next
    // start could answer busy instead of its own reason.
    auto held = app::try_modpack_change();
    ASSERT_TRUE(held);
    EXPECT_EQ(here(options()), app::kModpackChangeBusy);
  }
  // This flag belongs to the process and is put back by hand. The check between uses EXPECT, so
  // the reset also runs after a failure.
  app::update_installing() = true;
  EXPECT_EQ(here(options()), app::kUpdateInstalling);
  app::update_installing() = false;
  EXPECT_FALSE(app::modpack_change_lock().held());

  EXPECT_EQ(here(options(9)), kNotEnoughRam);
  EXPECT_FALSE(app::modpack_change_lock().held());
  // The outer value says that the slot could be read, the inner one whether it holds a session;
  // here it is readable and empty.
  EXPECT_FALSE(*copy_host_session(slot()));
  EXPECT_FALSE(fs::exists(own() / "host-sessions"));

  // A live session of another modpack blocks, a final one is replaced.
  for (const char* phase : {"preparing", "running", "stopping"}) {
    // The hook puts its session in even over a live one, which lets the loop go through the phases
    // on a single slot.
    ASSERT_TRUE(test_hooks::begin_host_session(other_session("old", phase), slot()));
    EXPECT_EQ(here(options()), kAnotherSessionActive) << phase;
    EXPECT_EQ((*copy_host_session(slot()))->sessionId, "old");
  }
  for (const char* phase : {"stopped", "failed"}) {
    ASSERT_TRUE(test_hooks::begin_host_session(other_session("old", phase), slot()));
    auto started = start(options());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->phase, kPreparing);
    EXPECT_EQ(started->detail, kCheckingDetail);
    EXPECT_EQ(started->packId, kPack);
    // The id is UUID text: 32 hexadecimal digits and 4 dashes make 36 characters. After 8 digits,
    // a dash, 4 digits and a dash, index 14 is the version digit, and 4 marks a random UUID.
    EXPECT_EQ(started->sessionId.size(), 36u);
    EXPECT_EQ(started->sessionId[14], '4');
    EXPECT_FALSE(app::modpack_change_lock().held());
  }
}

// The loader is judged before the running client: Forge with no client running names the loader.
// The ceiling is worked out apart from the reason, so a running Forge pack still shows 6.
TEST_F(HostControlTest, TheOverviewReasonsInTheirPrecedenceAndTheSameCeilingAsTheStart) {
  struct Case {
    PackSetup setup;
    std::uint32_t max_ram;
    std::optional<std::string> reason;
  };
  // Without a running client the ceiling is 0. In the last case 12 less 2 less 9 gives 1 GiB,
  // which is reported although it is too little to host with.
  const std::vector<Case> cases = {
      {{}, 6, std::nullopt},
      {{.client_memory = 4, .physical = 64 * kGiB}, 16, std::nullopt},
      {{.loader = "vanilla", .running = false}, 0, std::string(kStartModpackFirst)},
      {{.loader = "Forge"}, 6, std::string(kUnsupportedLoader)},
      {{.loader = "Forge", .running = false}, 0, std::string(kUnsupportedLoader)},
      {{.loader = ""}, 6, std::string(kUnsupportedLoader)},
      {{.client_memory = 9, .physical = 12 * kGiB}, 1, std::string(kNoRamForBoth)},
  };
  for (const auto& c : cases) {
    prepare(c.setup);
    const auto overview = host_overview(roots(), kPack, *control_);
    ASSERT_TRUE(overview) << overview.error();
    EXPECT_EQ(overview->maxRam, c.max_ram) << c.setup.loader;
    EXPECT_EQ(overview->reason, c.reason) << c.setup.loader;
    EXPECT_EQ(overview->worlds, std::vector<std::string>{"World"});
  }
  prepare({});
  ASSERT_TRUE(test_hooks::begin_host_session(other_session("s", "running"), slot()));
  const auto overview = host_overview(roots(), kPack, *control_);
  // The first 58 bytes end just inside the current session's first key. That fixes the order of
  // the outer keys and shows that a missing reason is written as null.
  EXPECT_EQ(host_overview_json(*overview).substr(0, 58),
            R"({"worlds":["World"],"maxRam":6,"reason":null,"current":{"p)");
  EXPECT_EQ(overview->current->packId, "local:other");
  // With a plain file where the saves folder belongs, the overview fails as a whole instead of
  // listing no worlds.
  fs::remove_all(pack_folder() / "saves");
  write(pack_folder() / "saves", "file");
  EXPECT_EQ(host_overview(roots(), kPack, *control_).error(), kFolderUnavailable);
}

}  // namespace
}  // namespace orvel::minecraft_host
