/*
 * Swaps a whole file by writing a temporary one beside it and moving that over the target, and
 * prepares the folders such files go into. A single error value runs through the steps: once it is
 * set the later ones are skipped and the temporary file is deleted. Tests can arm a one-shot fault
 * that sets this error at a chosen step.
 */
#include "modpacks/replace_file.hpp"

#include <atomic>
#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/files/random_name.hpp"
#include "platform/file_system.hpp"

namespace orvel::modpacks {
namespace {

#ifdef ORVEL_TEST_HOOKS
std::atomic<testing::SaveFault> injected_fault{testing::SaveFault::none};
testing::SaveFault take_fault() {
  return injected_fault.exchange(testing::SaveFault::none);
}
#endif

}  // namespace

#ifdef ORVEL_TEST_HOOKS
void testing::inject_save_fault(SaveFault fault) {
  injected_fault.store(fault);
}
#endif

bool replace_file(const std::filesystem::path& target, std::string_view bytes,
                  std::string_view temp_name_pattern) {
  // For "art-{}.tmp" the slot is 4, so the name is "art-", the UUID, and the rest from position 6,
  // ".tmp". A pattern without "{}" fails before any file is made.
  const auto slot = temp_name_pattern.find("{}");
  auto uuid = core::random_uuid_v4();
  if (slot == std::string_view::npos || !uuid) return false;
  std::string name(temp_name_pattern.substr(0, slot));
  name += *uuid;
  name += temp_name_pattern.substr(slot + 2);
  // Staying in the target's folder keeps the final move within one directory, where it can be a
  // single rename.
  const std::filesystem::path folder = target.parent_path();
  const std::filesystem::path temporary = folder / name;

  auto fd = platform::create_new_file(temporary);
  if (!fd) return false;
#ifdef ORVEL_TEST_HOOKS
  // Taken only after the file was created, so an earlier failure leaves the fault armed for the
  // next call.
  const testing::SaveFault fault = take_fault();
#endif
  std::error_code error;
#ifdef ORVEL_TEST_HOOKS
  if (fault == testing::SaveFault::write) {
    // Half the bytes reach the temporary file, then the disk is "full".
    platform::write_all(fd->get(), bytes.substr(0, bytes.size() / 2));
    error = std::make_error_code(std::errc::no_space_on_device);
  }
#endif
  if (!error) error = platform::write_all(fd->get(), bytes);
  // The flush has to precede the move; otherwise a crash could leave the target's name on contents
  // that never reached the disk.
  if (!error) error = platform::flush_file(fd->get());
  if (!error) error = fd->close_checked();
#ifdef ORVEL_TEST_HOOKS
  if (!error && fault == testing::SaveFault::move) {
    error = std::make_error_code(std::errc::device_or_resource_busy);
  }
#endif
  if (!error) error = platform::replace_move(temporary, target);
  if (error) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The new file is in place; a failed folder flush only weakens durability.
  platform::flush_directory(folder);
  return true;
}

bool ensure_plain_folder(const std::filesystem::path& path) {
  auto kind = platform::entry_kind(path);
  if (!kind) return false;
  if (*kind == platform::EntryKind::directory) return true;
  if (*kind != platform::EntryKind::missing) return false;
  // The process umask narrows the mode. Anything that appeared at the path since the look above
  // makes mkdir fail, which gives false.
  return ::mkdir(path.c_str(), 0777) == 0;
}

}  // namespace orvel::modpacks
