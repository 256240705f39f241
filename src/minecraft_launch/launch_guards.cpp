/*
 * Decides whether a modpack may change by combining two sources: the server session, read through
 * a replaceable callback, and the run registry. The session is asked first, and the registry only
 * when the session raises no objection. The activity object given to the modpack commands forwards
 * to the same functions, so both routes apply the same rules.
 */
#include "minecraft_launch/launch_guards.hpp"

#include <mutex>
#include <utility>

namespace orvel::minecraft_launch {
namespace {

struct ReaderSlot {
  std::mutex mutex;
  std::shared_ptr<const HostSessionReader> reader;
};

// Allocated once and never deleted, so the slot still exists while other static objects are
// destroyed at exit.
ReaderSlot& reader_slot() {
  static auto* slot = new ReaderSlot();
  return *slot;
}

class RegistryLaunchActivity final : public modpacks::LaunchActivity {
 public:
  explicit RegistryLaunchActivity(LaunchRunRegistry& registry) : registry_(registry) {}

  orvel::expected<void, std::string> ensure_modpack_idle(std::string_view id) override {
    // The namespace is needed because the member of the same name would hide the free function.
    return minecraft_launch::ensure_modpack_idle(id, registry_);
  }
  bool any_minecraft_run_active() override {
    return minecraft_launch::any_minecraft_run_active(registry_);
  }

 private:
  LaunchRunRegistry& registry_;
};

}  // namespace

bool is_live_host_phase(std::string_view phase) {
  return phase == "preparing" || phase == "running" || phase == "stopping";
}

void set_host_session_reader(HostSessionReader reader) {
  // An empty function is stored as a null pointer, which read_host_session reports as no session.
  auto shared = reader ? std::make_shared<const HostSessionReader>(std::move(reader)) : nullptr;
  std::lock_guard lock(reader_slot().mutex);
  reader_slot().reader = std::move(shared);
}

orvel::expected<std::optional<HostSession>, core::LockError> read_host_session() {
  std::shared_ptr<const HostSessionReader> reader;
  {
    // Only the pointer is copied under the lock. The reader then runs unlocked, and the copy keeps
    // it alive if another thread replaces it meanwhile.
    std::lock_guard lock(reader_slot().mutex);
    reader = reader_slot().reader;
  }
  if (!reader) return std::optional<HostSession>{};
  try {
    return (*reader)();
  } catch (...) {
    return orvel::make_unexpected(core::LockError::broken);
  }
}

bool any_minecraft_run_active(LaunchRunRegistry& registry) {
  return registry.any_run_active();
}

orvel::expected<void, std::string> ensure_modpack_idle(std::string_view pack_id,
                                                       LaunchRunRegistry& registry) {
  const auto session = read_host_session();
  // A session that cannot be read counts as a live one, so the change is refused.
  if (!session) return orvel::make_unexpected(std::string(kStopServerFirst));
  // With pack "a" hosted and "running", "a" is refused here, while "b" goes on to the registry, as
  // does "a" once its phase is "stopped".
  if (*session && (*session)->pack_id == pack_id && is_live_host_phase((*session)->phase)) {
    return orvel::make_unexpected(std::string(kStopServerFirst));
  }
  return registry.ensure_pack_idle(pack_id);
}

std::optional<ActiveClient> running_launch_of_pack(std::string_view pack_id,
                                                   LaunchRunRegistry& registry) {
  return registry.running_launch_of_pack(pack_id);
}

std::shared_ptr<modpacks::LaunchActivity> make_launch_activity(LaunchRunRegistry& registry) {
  return std::make_shared<RegistryLaunchActivity>(registry);
}

void install_launch_activity(LaunchRunRegistry& registry) {
  modpacks::set_launch_activity(make_launch_activity(registry));
}

}  // namespace orvel::minecraft_launch
