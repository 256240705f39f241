#pragma once
// Which commands a page may call: the window capability resolved against the application's own
// permission manifest and the shell's module permissions, checked before anything is dispatched.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace orvel::shell {

struct AclEntry {
  std::string window;  // the one window label the entry applies to
  bool local = true;   // only pages of the embedded origin
};

// "allow-" + the command name with every "_" turned into "-"; "deny-" likewise.
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

class Acl {
 public:
  // `capability_json` is the window capability, `app_commands_json` the application's declared
  // commands (each gets its allow and deny permission). Any reference that resolves to nothing
  // fails the whole table: a capability that silently grants less than it says is worse.
  static orvel::expected<Acl, std::string> resolve(std::string_view capability_json,
                                                   std::string_view app_commands_json);

  // Admits a call when an entry for the full command name matches the calling window's label and
  // the page is local; the refusal is the text the page receives.
  orvel::expected<void, std::string> admit(std::string_view command, std::string_view window_label,
                                           bool local_page) const;

  const std::map<std::string, AclEntry, std::less<>>& allowed() const { return allowed_; }
  const std::set<std::string, std::less<>>& denied() const { return denied_; }
  const std::vector<std::string>& declared_commands() const { return declared_; }
  const std::string& capability_id() const { return capability_id_; }
  const std::string& capability_description() const { return capability_description_; }

 private:
  std::map<std::string, AclEntry, std::less<>> allowed_;
  std::set<std::string, std::less<>> denied_;
  std::vector<std::string> declared_;
  std::string capability_id_;
  std::string capability_description_;
};

}  // namespace orvel::shell
