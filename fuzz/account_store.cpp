// The account store's document once opened (the unsealing is the platform's and is not fuzzed):
// whatever the strict reader accepts writes back, the way the store saves it, to a document
// that reads to the same accounts, and the active account is one of them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/token_store.hpp"
#include "core/json/json_writer.hpp"
#include "fuzz_support.hpp"

namespace auth = orvel::auth;

namespace {

bool same_account(const auth::StoredAccount& a, const auth::StoredAccount& b) {
  return a.account.id == b.account.id && a.account.username == b.account.username &&
         a.account.owns_java == b.account.owns_java &&
         a.account.session_state == b.account.session_state &&
         a.account.skin_path == b.account.skin_path &&
         a.microsoft_refresh_token == b.microsoft_refresh_token &&
         a.minecraft_access_token == b.minecraft_access_token &&
         a.minecraft_expires_at == b.minecraft_expires_at && a.updated_at == b.updated_at;
}

bool same_store(const auth::StoredAccounts& a, const auth::StoredAccounts& b) {
  if (a.active_account_id != b.active_account_id || a.accounts.size() != b.accounts.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.accounts.size(); ++i) {
    if (!same_account(a.accounts[i], b.accounts[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto store = auth::read_stored_accounts(text);
  if (!store) return 0;
  for (const auto& entry : store->accounts) {
    FUZZ_REQUIRE(entry.account.session_state == "active" ||
                 entry.account.session_state == "expired");
  }
  if (const auth::StoredAccount* active = auth::active_account(*store)) {
    FUZZ_REQUIRE(store->active_account_id && active->account.id == *store->active_account_id);
  }
  const auto saved = orvel::core::dump_json_indented(auth::stored_accounts_json(*store));
  auto again = auth::read_stored_accounts(saved);
  FUZZ_REQUIRE(again && same_store(*again, *store));
  return 0;
}
