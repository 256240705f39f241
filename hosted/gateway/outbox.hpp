#pragma once
// Mail stays on this machine: one file per message, written under tmp/ and renamed into new/, so a
// reader never sees half a message (the maildir convention).
#include <filesystem>
#include <string>

#include "base/expected.hpp"

namespace orvel::gateway {

struct Mail {
  std::string to;
  std::string kind;  // "login", "email_change_new", "email_change_current", "reauthentication"
  std::string subject;
  std::string intro;  // a sentence before the code
  std::string code;   // on its own line
};

orvel::expected<void, std::string> deliver(const std::filesystem::path& outbox, const Mail& mail);

}  // namespace orvel::gateway
