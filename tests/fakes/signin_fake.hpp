#pragma once
// Fakes of the Microsoft identity platform, Xbox Live user authentication, XSTS and the Minecraft
// services (login, entitlements, profile, skin textures), one HTTPS server on loopback answering
// for all their real host names. It checks what a real service checks (the PKCE verifier against
// the challenge, one use per code, the tokens each step hands on) and can be told to fail a step.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_server.hpp"

namespace orvel::fakes {

class SignInFake {
 public:
  enum class Authorize {
    grant,        // redirect to the callback with a code and the state
    cancel,       // redirect with error=access_denied (the user closed the page)
    wrong_state,  // redirect with a code and some other state
    stay,         // show a page and never come back
  };

  // Each step that can be broken, and how.
  struct Faults {
    bool token = false;  // the code grant is refused (400 invalid_request)
    bool refresh_invalid_grant = false;
    bool xbox = false;                                      // 401
    std::optional<std::uint64_t> xsts_xerr = std::nullopt;  // 401 with this XErr
    bool xsts = false;                                      // 401 without an XErr
    bool minecraft_login = false;                           // 401
    bool not_owned = false;                                 // entitlements without the game
    bool no_profile = false;                                // 404
    bool skin = false;                                      // 404 for the texture
  };

  SignInFake();

  static const std::vector<std::string>& hosts();
  // CONNECT_TO entries sending every sign-in host here.
  std::vector<std::string> connect_entries() const;

  void set_authorize(Authorize mode);
  void set_faults(Faults faults);
  void set_client_id(std::string client_id);

  FakeServer& server() { return server_; }
  int server_port() const { return server_.port(); }
  int hits(std::string_view path) const { return server_.hits(path); }

  // What this fake hands out.
  const std::string& microsoft_access_token() const { return ms_access_; }
  const std::string& microsoft_refresh_token() const { return ms_refresh_; }
  const std::string& xbox_token() const { return xbl_token_; }
  const std::string& xsts_token() const { return xsts_token_; }
  const std::string& minecraft_access_token() const { return mc_token_; }
  const std::string& profile_id() const { return profile_id_; }
  const std::string& profile_name() const { return profile_name_; }
  const std::string& skin_bytes() const { return skin_bytes_; }
  static constexpr std::int64_t minecraft_lifetime = 86'400;

 private:
  FakeReply authorize(const RecordedRequest& request);
  FakeReply token(const RecordedRequest& request);
  FakeReply xbox(const RecordedRequest& request);
  FakeReply xsts(const RecordedRequest& request);
  FakeReply minecraft_login(const RecordedRequest& request);
  FakeReply entitlements(const RecordedRequest& request);
  FakeReply profile(const RecordedRequest& request);
  FakeReply texture(const RecordedRequest& request);

  FakeServer server_;
  mutable std::mutex mutex_;
  Authorize mode_ = Authorize::grant;
  Faults faults_;
  std::string client_id_ = "orvel-test-client";
  // The one code handed out, with what it was issued for.
  std::string issued_code_;
  std::string issued_challenge_;
  std::string issued_redirect_;

  std::string ms_access_, ms_refresh_, xbl_token_, uhs_, xsts_token_, mc_token_;
  std::string profile_id_, profile_name_ = "FakeSteve", skin_bytes_;
};

// Writes a program that plays the browser for ORVEL_TEST_OPENER: it notes the address it was
// given in `log`, then either follows it with curl (the fake's authorize page redirects to the
// loopback callback) or does nothing at all.
enum class BrowserBehaviour { follow, ignore };
std::filesystem::path write_test_browser(const std::filesystem::path& folder,
                                         const SignInFake& fake, BrowserBehaviour behaviour,
                                         const std::filesystem::path& log);

// Decodes "a=1&b=%20x+y" into pairs (for the fakes and the tests that read addresses).
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view text);
std::optional<std::string> form_value(const std::vector<std::pair<std::string, std::string>>& form,
                                      std::string_view name);

}  // namespace orvel::fakes
