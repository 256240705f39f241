#pragma once
// The process-wide guards that commands of several features share. Each is created on first use
// and lives until the process ends.
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.hpp"
#include "core/runtime/guarded.hpp"

namespace orvel::app {

inline constexpr std::string_view kModpackChangeBusy =
    "Another modpack change is in progress. Try again in a moment.";
inline constexpr std::string_view kUpdateInstalling = "Orvel is restarting to install an update.";

// One permit, only ever tried. Commands that change modpacks, preferences, installed mods or the
// server, and applying an update, hold the permit until the work it guards has ended (the permit
// may travel into that work's blocking job); a refused try is answered at once.
core::TryLock& modpack_change_lock();

// The permit, or the refusal sentence at once.
orvel::expected<core::TryLock::Permit, std::string> try_modpack_change();

// Set once an update is being applied: launching, changing mods and starting the server are then
// refused with kUpdateInstalling. Read right after the modpack change lock is taken.
std::atomic<bool>& update_installing();

// Modpack folders (canonical paths) that a running game has taken shared settings into. The lock
// is waited for and becomes unusable after a faulting holder.
using BusyInstanceSet = std::set<std::filesystem::path>;
core::Guarded<BusyInstanceSet>& busy_instances();

enum class BusyMarkRefusal {
  already_busy,  // the folder is marked already (another run of it holds a session)
  unusable,      // the set's lock is broken
};

// One folder's entry in busy_instances; ending the mark removes the entry (left in place when the
// set's lock has become unusable).
class BusyInstanceMark {
 public:
  BusyInstanceMark(BusyInstanceMark&& other) noexcept;
  BusyInstanceMark& operator=(BusyInstanceMark&& other) noexcept;
  BusyInstanceMark(const BusyInstanceMark&) = delete;
  ~BusyInstanceMark();

  const std::filesystem::path& folder() const { return folder_; }
  void release();

 private:
  friend orvel::expected<BusyInstanceMark, BusyMarkRefusal> mark_instance_busy(
      const std::filesystem::path&);
  explicit BusyInstanceMark(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
  bool active_ = true;
};

// Marks `canonical_folder` busy (the caller makes the path canonical).
orvel::expected<BusyInstanceMark, BusyMarkRefusal> mark_instance_busy(
    const std::filesystem::path& canonical_folder);

}  // namespace orvel::app
