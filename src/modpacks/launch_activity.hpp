#pragma once
// What modpack commands ask of the launch side before they change a modpack's files: whether the
// modpack is being played or hosted, and whether any game run is active at all.
//
// The launch module owns the real answers (its run registry and the local server's session) and
// registers them here at start-up through set_launch_activity. Until it does, the slot holds a
// placeholder that reports no activity, so the commands built on this interface work (and are
// tested with doubles) before and without the launch module.
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace orvel::modpacks {

class LaunchActivity {
 public:
  virtual ~LaunchActivity() = default;
  // Nothing, or the refusal sentence ("Stop this modpack's server before changing its files.",
  // "Close this Minecraft modpack before changing its files.", ...) for the modpack id text.
  virtual orvel::expected<void, std::string> ensure_modpack_idle(std::string_view id) = 0;
  // True while any run is preparing or running (and when that cannot be known).
  virtual bool any_minecraft_run_active() = 0;
};

// The registered activity source; the placeholder (never busy) until one is registered.
std::shared_ptr<LaunchActivity> launch_activity();
// Registers `activity` for the whole process; null puts the placeholder back.
void set_launch_activity(std::shared_ptr<LaunchActivity> activity);

// Shorthands over the registered source.
orvel::expected<void, std::string> ensure_modpack_idle(std::string_view id);
bool any_minecraft_run_active();

}  // namespace orvel::modpacks
