/*
 * Places a profile's BepInEx loader files in the game folder and takes them out again.
 * activate_bepinex_bridge copies the files that are absent, accepts identical ones and refuses
 * different ones, undoing its own copies when it refuses. The list it returns records which files
 * it created, and deactivate_bepinex_bridge needs that same list to know what it may remove. Both
 * compare files by their SHA-256.
 */
#include "lethal_company/bepinex_bridge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/crypto/hash.hpp"
#include "lethal_company/library.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;

// Must be called directly after the failing call, before anything else can overwrite errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// Opened without waiting on a FIFO; anything that is neither a file nor a folder is refused (a
// folder fails at its first read, as the system reports it).
orvel::expected<platform::UniqueFd, std::error_code> open_for_reading(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return orvel::make_unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return orvel::make_unexpected(last_error());
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return orvel::make_unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // Non-blocking mode was wanted for the open alone, so it is cleared for the reads. If that
  // fails, the descriptor is still used.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::error_code copy_new(const fs::path& source, const fs::path& destination) {
  // The source is opened first, so an unreadable one leaves no empty file in the game folder.
  auto in = open_for_reading(source);
  if (!in) return in.error();
  auto out = platform::create_new_file(destination, 0644);
  if (!out) return out.error();
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(in->get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (auto error = platform::write_all(out->get(), {buffer.data(), static_cast<std::size_t>(n)}))
      return error;
  }
  // Closed by hand because some file systems report a failed write only at close. release gives up
  // ownership first, so the descriptor is not closed twice.
  if (::close(out->release()) != 0) return last_error();
  return {};
}

// Links are followed, so a link to a regular file counts; a missing path or any other error gives
// false.
bool is_regular_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Undoes a refused activation. It removes without comparing content, as these copies were made
// moments ago by the same call.
void remove_created(const std::vector<BridgeFile>& bridge) {
  for (const BridgeFile& file : bridge) {
    if (file.created) (void)::unlink(file.game_path.c_str());
  }
}

// Compares without regard to ASCII letter case, so WinHTTP.dll counts as well; just the file name
// matters, not its folder.
bool is_bootstrap(const fs::path& path) {
  std::string name = path.filename().string();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name == "winhttp.dll";
}

}  // namespace

orvel::expected<std::string, std::string> file_sha256_hex(const fs::path& path) {
  auto fd = open_for_reading(path);
  if (!fd) return orvel::fail(os_error_text(fd.error()));
  core::Hasher hasher(core::HashAlgorithm::sha256);
  std::array<char, 65'536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return orvel::fail(os_error_text(last_error()));
    }
    // Hashed chunk by chunk, so memory use stays the same for a file of any size.
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hasher.finish_hex();
}

orvel::expected<std::vector<BridgeFile>, std::string> activate_bepinex_bridge(
    const fs::path& profile, const fs::path& game_folder) {
  std::vector<BridgeFile> bridge;
  // Holds the list by reference, so it removes whatever has been created up to the moment of the
  // refusal.
  const auto refuse = [&bridge](std::string text) {
    remove_created(bridge);
    return orvel::fail(std::move(text));
  };
  for (std::string_view name : kBridgeFileNames) {
    BridgeFile file{game_folder / std::string(name), profile / std::string(name), false};
    // A file the profile does not have is skipped without looking at the game folder, so a game
    // file of that name causes no refusal.
    if (!is_regular_followed(file.profile_path)) continue;
    // Only "not found" means absent: a dangling link, a folder or an unreadable entry is somebody
    // else's file and goes the way of an existing one.
    auto kind = platform::entry_kind(file.game_path);
    if (kind && *kind == platform::EntryKind::missing) {
      if (auto error = copy_new(file.profile_path, file.game_path)) {
        return refuse(
            fmt::format("Could not activate the BepInEx bridge: {}", os_error_text(error)));
      }
      // Set only after the whole copy succeeded. Both removal paths act on this flag alone, so a
      // file that was there before is not theirs to delete.
      file.created = true;
      bridge.push_back(std::move(file));
      continue;
    }
    auto in_game = file_sha256_hex(file.game_path);
    if (!in_game) return refuse(std::move(in_game).error());
    auto in_profile = file_sha256_hex(file.profile_path);
    if (!in_profile) return refuse(std::move(in_profile).error());
    if (*in_game != *in_profile) {
      return refuse(
          fmt::format("The game folder already contains a different {}. Disable the other mod "
                      "manager/runtime before launching with Orvel.",
                      name));
    }
    // An identical file already in place is listed with created still false: it counts for the
    // bootstrap test below but stays in the game folder afterwards.
    bridge.push_back(std::move(file));
  }
  bool bootstrap = false;
  // Tested last, over the copied and the already present files together. Without a bootstrap file
  // the activation is refused, and the copies made above are removed again.
  for (const BridgeFile& file : bridge) bootstrap = bootstrap || is_bootstrap(file.game_path);
  if (!bootstrap) return refuse(std::string(kNoBootstrap));
  return bridge;
}

void deactivate_bepinex_bridge(const std::vector<BridgeFile>& bridge) {
  for (const BridgeFile& file : bridge) {
    if (!file.created) continue;
    auto in_game = file_sha256_hex(file.game_path);
    auto in_profile = file_sha256_hex(file.profile_path);
    // A game file that was changed or replaced since activation has another hash and is left
    // alone, as it is when just one of the two files can be read. If both are gone, unlink finds
    // nothing and its result is ignored.
    const bool same = in_game && in_profile ? *in_game == *in_profile : !in_game && !in_profile;
    if (same) (void)::unlink(file.game_path.c_str());
  }
}

}  // namespace orvel::lethal_company
