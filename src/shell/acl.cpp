/*
 * Turns the capability and the list of declared commands into a table of callable commands, then
 * answers each call from that table. Acl::resolve derives an allow and a deny id for each declared
 * command, looks up each reference of the capability among those ids or in the fixed module table,
 * and stores the result under the full command name. Acl::admit only reads that result, so it
 * depends on resolve having succeeded; a default-built Acl has no entries and refuses each call.
 */
#include "shell/acl.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace orvel::shell {

namespace {

struct ModulePermission {
  std::string_view id;       // "core:<module>:<identifier>"
  std::string_view command;  // the shell command it allows
};

// The shell's own modules. Only what a capability references becomes reachable; the rest is listed
// so that a reference to it resolves (and is visibly granted) instead of failing the build.
constexpr ModulePermission k_module_permissions[] = {
    {"core:window:allow-start-dragging", "plugin:window|start_dragging"},
    {"core:window:allow-minimize", "plugin:window|minimize"},
    {"core:window:allow-close", "plugin:window|close"},
    {"core:window:allow-toggle-maximize", "plugin:window|toggle_maximize"},
    {"core:window:allow-maximize", "plugin:window|maximize"},
    {"core:window:allow-unmaximize", "plugin:window|unmaximize"},
    {"core:window:allow-set-size", "plugin:window|set_size"},
    {"core:app:allow-version", "plugin:app|version"},
    {"core:app:allow-name", "plugin:app|name"},
    {"core:event:allow-listen", "plugin:event|listen"},
    {"core:event:allow-unlisten", "plugin:event|unlisten"},
    {"core:event:allow-emit", "plugin:event|emit"},
};

std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::optional<std::string> module_command(std::string_view id) {
  for (const auto& permission : k_module_permissions) {
    if (permission.id == id) return std::string(permission.command);
  }
  return std::nullopt;
}

}  // namespace

std::string allow_permission_id(std::string_view command) {
  return "allow-" + dashed(command);
}
std::string deny_permission_id(std::string_view command) {
  return "deny-" + dashed(command);
}

orvel::expected<Acl, std::string> Acl::resolve(std::string_view capability_json,
                                               std::string_view app_commands_json) {
  Acl acl;
  std::vector<std::string> windows;
  std::vector<std::string> references;
  // A capability without "local" leaves this false; its entries are still stored, but admit then
  // refuses them for each page.
  bool local = false;
  try {
    const auto commands = nlohmann::json::parse(app_commands_json);
    for (const auto& command : commands.at("commands"))
      acl.declared_.push_back(command.get<std::string>());
    const auto capability = nlohmann::json::parse(capability_json);
    acl.capability_id_ = capability.at("identifier").get<std::string>();
    acl.capability_description_ = capability.value("description", "");
    windows = capability.at("windows").get<std::vector<std::string>>();
    local = capability.value("local", false);
    references = capability.at("permissions").get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception& e) {
    return orvel::make_unexpected(
        fmt::format("the permission manifests are unreadable: {}", e.what()));
  }

  // The application's manifest: an allow and a deny permission per declared command.
  std::map<std::string, std::pair<std::string, bool>, std::less<>> app_permissions;
  for (const auto& command : acl.declared_) {
    // Two names that differ only in "_" and "-" also collide here: "get_a" and "get-a" both give
    // "allow-get-a". Without this check the second would be dropped silently and a reference would
    // reach only the first.
    if (!app_permissions.emplace(allow_permission_id(command), std::pair{command, true}).second ||
        !app_permissions.emplace(deny_permission_id(command), std::pair{command, false}).second) {
      return orvel::make_unexpected(fmt::format("command {} is declared twice", command));
    }
  }

  // An AclEntry holds one label, and admit compares it for equality, so a list of windows has no
  // representation in the table.
  if (windows.size() != 1 || windows.front().empty()) {
    return orvel::make_unexpected(std::string("the capability must name exactly one window"));
  }
  std::vector<std::string> allowed;
  for (const auto& reference : references) {
    // Application ids begin with "allow-" or "deny-", so the "core:" prefix can't hide one of
    // them. The module table has no deny ids, which makes each hit here a grant.
    if (reference.starts_with("core:")) {
      auto command = module_command(reference);
      if (!command) return orvel::make_unexpected(fmt::format("unknown permission {}", reference));
      allowed.push_back(std::move(*command));
      continue;
    }
    const auto it = app_permissions.find(reference);
    if (it == app_permissions.end()) {
      return orvel::make_unexpected(fmt::format("unknown permission {}", reference));
    }
    if (it->second.second) {
      allowed.push_back(it->second.first);
    } else {
      // Denials are gathered over the whole list before a grant is stored, so their place among
      // the references doesn't matter: "allow-x", "deny-x" and the reverse order both leave x out.
      acl.denied_.insert(it->second.first);
    }
  }
  for (auto& command : allowed) {
    if (acl.denied_.contains(command)) continue;
    // A repeated allow reference fails the table here. If the same command is also denied, the
    // line above skips each copy first and no error results.
    if (!acl.allowed_.emplace(command, AclEntry{windows.front(), local}).second) {
      return orvel::make_unexpected(fmt::format("command {} is granted twice", command));
    }
  }
  return acl;
}

orvel::expected<void, std::string> Acl::admit(std::string_view command,
                                              std::string_view window_label,
                                              bool local_page) const {
  const auto it = allowed_.find(command);
  // The conditions must hold together: a known command, no denial, the exact window label, a local
  // page and an entry marked local. The refusal text is the same whichever one failed, so the page
  // can't tell an unknown command from a forbidden one.
  if (it != allowed_.end() && !denied_.contains(command) && it->second.window == window_label &&
      local_page && it->second.local) {
    return {};
  }
  return orvel::make_unexpected(fmt::format("Command {} not allowed by ACL", command));
}

}  // namespace orvel::shell
