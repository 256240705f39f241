/*
 * Puts the caller check in front of the stored hosted-account session. Each command refuses when
 * it is given no data root, and otherwise hands that root to the matching file function in auth.
 * Loading and saving also pass the entropy from the sign-in configuration, and both must use the
 * same value for a saved session to be readable again.
 */
#include "commands/auth_commands/auth_commands.hpp"
#include "protected_store/protected_data.hpp"

namespace orvel::auth_commands {
namespace {

orvel::unexpected<std::string> refused() {
  return orvel::make_unexpected(std::string(protected_store::kProtectedStoreUnavailable));
}

}  // namespace

orvel::expected<std::optional<std::string>, std::string> load_preview_session(
    const auth::SignInState& state, const std::optional<std::filesystem::path>& caller_data_root) {
  if (!caller_data_root) return refused();
  return auth::load_preview_session_file(*caller_data_root, state.config().preview_session_entropy);
}

orvel::expected<void, std::string> save_preview_session(
    const auth::SignInState& state, const std::optional<std::filesystem::path>& caller_data_root,
    std::string_view session) {
  if (!caller_data_root) return refused();
  return auth::save_preview_session_file(*caller_data_root, session,
                                         state.config().preview_session_entropy);
}

// The state goes unused because removing the file takes no entropy.
orvel::expected<void, std::string> clear_preview_session(
    const auth::SignInState&, const std::optional<std::filesystem::path>& caller_data_root) {
  if (!caller_data_root) return refused();
  return auth::clear_preview_session_file(*caller_data_root);
}

}  // namespace orvel::auth_commands
