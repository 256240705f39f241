#include "modpacks/launch_activity.hpp"

#include <mutex>
#include <utility>

namespace orvel::modpacks {
namespace {

// Stands in until the launch module registers its run registry: nothing is ever running.
class NoLaunchActivity final : public LaunchActivity {
 public:
  orvel::expected<void, std::string> ensure_modpack_idle(std::string_view) override { return {}; }
  bool any_minecraft_run_active() override { return false; }
};

struct Slot {
  std::mutex mutex;
  std::shared_ptr<LaunchActivity> activity = std::make_shared<NoLaunchActivity>();
};

Slot& slot() {
  static Slot* instance = new Slot();  // never destroyed: detached tasks may ask at exit
  return *instance;
}

}  // namespace

std::shared_ptr<LaunchActivity> launch_activity() {
  std::lock_guard lock(slot().mutex);
  return slot().activity;
}

void set_launch_activity(std::shared_ptr<LaunchActivity> activity) {
  if (!activity) activity = std::make_shared<NoLaunchActivity>();
  std::lock_guard lock(slot().mutex);
  slot().activity = std::move(activity);
}

orvel::expected<void, std::string> ensure_modpack_idle(std::string_view id) {
  return launch_activity()->ensure_modpack_idle(id);
}

bool any_minecraft_run_active() {
  return launch_activity()->any_minecraft_run_active();
}

}  // namespace orvel::modpacks
