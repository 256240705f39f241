/*
 * Writes one mail as a file that appears in new/ complete or not at all. The text goes to a
 * uniquely named file in tmp/, is synced to disk and then renamed; on a failure after the file is
 * created it is removed again.
 */
#include "outbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "core/crypto/hash.hpp"
#include "core/crypto/random.hpp"

namespace orvel::gateway {
namespace {

bool header_safe(const std::string& text) {
  // A line break would end the header early and turn the rest of the value into another header or
  // the body. Text above 320 bytes is refused as well.
  return text.find_first_of("\r\n") == std::string::npos && text.size() <= 320;
}

}  // namespace

orvel::expected<void, std::string> deliver(const std::filesystem::path& outbox, const Mail& mail) {
  if (!header_safe(mail.to) || !header_safe(mail.subject) || !header_safe(mail.kind))
    return orvel::unexpected(std::string("mail: a header holds a line break"));
  static std::atomic<unsigned> counter{0};
  auto random = core::random_bytes(8);
  if (!random) return orvel::unexpected(std::string("mail: no random name"));
  char stamp[32];
  // Padding to 20 digits makes names sort by time as plain text.
  std::snprintf(stamp, sizeof stamp, "%020lld",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count()));
  // The process id, counter and random part keep names apart when two mails share a timestamp.
  std::string name = std::string(stamp) + "." + std::to_string(::getpid()) + "." +
                     std::to_string(counter++) + "." + core::to_hex(*random) + ".eml";
  auto temporary = outbox / "tmp" / name;
  auto final_path = outbox / "new" / name;
  std::string text =
      "To: " + mail.to + "\nSubject: " + mail.subject + "\nX-Orvel-Kind: " + mail.kind +
      "\nContent-Type: text/plain; charset=utf-8\n\n" + mail.intro + "\n\n" + mail.code + "\n";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return orvel::unexpected("mail: cannot create a file in " + (outbox / "tmp").string());
  std::size_t done = 0;
  while (done < text.size()) {
    auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The sync comes before the rename, so a name in new/ does not get ahead of its contents.
  bool ok = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(temporary.c_str(), final_path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return orvel::unexpected("mail: cannot move a message into " + (outbox / "new").string());
  }
  return {};
}

}  // namespace orvel::gateway
