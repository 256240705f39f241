/*
 * Plays a whole sign-in on one server, from the authorize page to the skin texture, with each
 * handler demanding what the step before gave out. authorize() issues a code bound to a challenge
 * and a redirect address, and token() trades it for the Microsoft tokens. From there xbox(),
 * xsts() and minecraft_login() each accept only the preceding token, and the last one's token
 * opens the entitlements and the profile. Handlers and setters share the mode, the faults, the
 * client id and the issued code, all under one mutex. The file also decodes form text and writes
 * the script that stands in for a browser.
 */
#include "fakes/signin_fake.hpp"

#include <fstream>

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "core/crypto/base64.hpp"
#include "core/crypto/hash.hpp"
#include "core/crypto/random.hpp"
#include "core/http/http_client.hpp"

namespace orvel::fakes {
namespace {

// Each byte becomes two digits, so random_hex(12) is 24 characters long; the fallback keeps that
// length.
std::string random_hex(std::size_t bytes) {
  auto random = core::random_bytes(bytes);
  return random ? core::to_hex(*random) : std::string(bytes * 2, '0');
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent sign counts as an escape only when two hex digits follow; otherwise it stays as it is,
// as in "b%2". "%2B" gives 2 * 16 + 11 = 43, a plus sign, which is not then turned into a space
// because the output is not read again.
std::string decode_component(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string query_of(const RecordedRequest& request) {
  const auto question = request.target.find('?');
  return question == std::string::npos ? std::string() : request.target.substr(question + 1);
}

// A body that does not parse becomes nullopt, so the handlers can refuse it with a 401 like any
// other bad request.
std::optional<nlohmann::json> json_body(const RecordedRequest& request) {
  try {
    return nlohmann::json::parse(request.body);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

FakeReply json_reply(int status, const nlohmann::json& body) {
  FakeReply reply = FakeReply::json(body.dump());
  reply.status = status;
  return reply;
}

bool has_bearer(const RecordedRequest& request, const std::string& token) {
  // A missing header reads as an empty string, which cannot equal a value starting with "Bearer ".
  return request.header("authorization").value_or("") == "Bearer " + token;
}

}  // namespace

// Splits before decoding, so an escaped "&" or "=" stays inside its value. "a=1&b=%20x+y" gives
// (a, "1") and (b, " x y"). Only the first "=" divides a pair, a name without one gets an empty
// value, and a trailing "&" adds no pair.
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const auto eq = pair.find('=');
    out.emplace_back(
        decode_component(pair.substr(0, eq)),
        eq == std::string_view::npos ? std::string() : decode_component(pair.substr(eq + 1)));
  }
  return out;
}

// The first match wins when a name is repeated. nullopt means the name is absent, as opposed to
// present with an empty value.
std::optional<std::string> form_value(const std::vector<std::pair<std::string, std::string>>& form,
                                      std::string_view name) {
  for (const auto& [key, value] : form) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The list is built on first use, so the constructor can already pass it to the server. The same
// list yields the connect entries, which keeps the two in step.
const std::vector<std::string>& SignInFake::hosts() {
  static const std::vector<std::string> names{"login.microsoftonline.com", "user.auth.xboxlive.com",
                                              "xsts.auth.xboxlive.com", "api.minecraftservices.com",
                                              "textures.minecraft.net"};
  return names;
}

// The tokens are random for each object, so one taken from another fake is refused. The routes are
// added in the body, once the values they answer with are set. Their handlers capture this, so the
// object must stay where it is.
SignInFake::SignInFake()
    : server_(FakeServer::Options{true, hosts()}),
      ms_access_("fake-ms-access-" + random_hex(12)),
      ms_refresh_("fake-ms-refresh-" + random_hex(12)),
      xbl_token_("fake-xbl-" + random_hex(12)),
      uhs_("uhs" + random_hex(6)),
      xsts_token_("fake-xsts-" + random_hex(12)),
      mc_token_("fake-mc-access-" + random_hex(12)),
      profile_id_(random_hex(16)) {
  // The length of 8 takes exactly the PNG signature. Text follows it, so the result starts like a
  // PNG but does not hold an image.
  skin_bytes_ = std::string("\x89PNG\r\n\x1a\n", 8) + "fake skin " + random_hex(8);
  server_.route("/consumers/oauth2/v2.0/authorize",
                [this](const RecordedRequest& r) { return authorize(r); });
  server_.route("/consumers/oauth2/v2.0/token",
                [this](const RecordedRequest& r) { return token(r); });
  server_.route("/user/authenticate", [this](const RecordedRequest& r) { return xbox(r); });
  server_.route("/xsts/authorize", [this](const RecordedRequest& r) { return xsts(r); });
  server_.route("/authentication/login_with_xbox",
                [this](const RecordedRequest& r) { return minecraft_login(r); });
  server_.route("/entitlements/mcstore",
                [this](const RecordedRequest& r) { return entitlements(r); });
  server_.route("/minecraft/profile", [this](const RecordedRequest& r) { return profile(r); });
  server_.route("/texture/0fakeskin", [this](const RecordedRequest& r) { return texture(r); });
}

std::vector<std::string> SignInFake::connect_entries() const {
  return server_.connect_entries(hosts());
}

void SignInFake::set_authorize(Authorize mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

// Replaces the whole set, so a fault left out of the new value is switched off. The lock is needed
// because the handlers read these fields while answering requests.
void SignInFake::set_faults(Faults faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

void SignInFake::set_client_id(std::string client_id) {
  std::lock_guard lock(mutex_);
  client_id_ = std::move(client_id);
}

FakeReply SignInFake::authorize(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const auto query = decode_form(query_of(request));
  const auto redirect = form_value(query, "redirect_uri");
  const auto state = form_value(query, "state");
  const auto challenge = form_value(query, "code_challenge");
  // An absent field is nullopt and compares unequal to any string, so a missing parameter and a
  // wrong one end in the same 400.
  if (!redirect || !state || !challenge || form_value(query, "client_id") != client_id_ ||
      form_value(query, "response_type") != "code" ||
      form_value(query, "code_challenge_method") != "S256") {
    return FakeReply::with_status(400, "bad authorize request");
  }
  const auto encode = [](const std::string& text) { return core::form_urlencode_component(text); };
  // The stay and cancel modes return here without issuing a code, so a code issued earlier remains
  // as it was.
  switch (mode_) {
    case Authorize::stay:
      return FakeReply::ok("<html>Sign in to your account</html>", "text/html");
    case Authorize::cancel:
      return FakeReply::redirect(*redirect + "?error=access_denied&error_description=" +
                                 encode("The user has denied access.") +
                                 "&state=" + encode(*state));
    case Authorize::grant:
    case Authorize::wrong_state:
      break;
  }
  // Overwrites the previous grant, so only the latest code can be redeemed. The challenge and the
  // redirect address are kept for token() to compare.
  issued_code_ = "fake-code-" + random_hex(8);
  issued_challenge_ = *challenge;
  issued_redirect_ = *redirect;
  // An added letter guarantees a mismatch: "abc" comes back as "abcx". The code sent with it is
  // still a real one.
  const std::string returned_state = mode_ == Authorize::wrong_state ? *state + "x" : *state;
  return FakeReply::redirect(*redirect + "?code=" + encode(issued_code_) +
                             "&state=" + encode(returned_state));
}

FakeReply SignInFake::token(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const auto form = decode_form(request.body);
  const auto grant = form_value(form, "grant_type").value_or("");
  const nlohmann::json invalid_grant = {{"error", "invalid_grant"},
                                        {"error_description", "AADSTS70000: the grant is invalid"}};
  // Checked before the grant type, so a wrong client is refused for refreshes as well as for
  // codes.
  if (form_value(form, "client_id") != client_id_) {
    return json_reply(400, {{"error", "unauthorized_client"}});
  }
  if (grant == "authorization_code") {
    if (faults_.token) return json_reply(400, {{"error", "invalid_request"}});
    const auto code = form_value(form, "code");
    const auto verifier = form_value(form, "code_verifier");
    // The test for an empty issued code matters once a code has been used: it is cleared then, and
    // a request with "code=" would otherwise match it. The verifier is hashed with SHA-256 and
    // base64url-encoded, as S256 prescribes, to be compared with the stored challenge. A failed
    // check leaves the code in place, so it can still be redeemed.
    if (!code || issued_code_.empty() || *code != issued_code_ || !verifier ||
        core::base64url_encode(core::digest(core::HashAlgorithm::sha256, *verifier)) !=
            issued_challenge_ ||
        form_value(form, "redirect_uri") != issued_redirect_) {
      return json_reply(400, invalid_grant);
    }
    issued_code_.clear();  // a code is good once
  } else if (grant == "refresh_token") {
    // The refresh token is not rotated: the reply below returns the same one, so it can be used
    // repeatedly.
    if (faults_.refresh_invalid_grant || form_value(form, "refresh_token") != ms_refresh_) {
      return json_reply(400, invalid_grant);
    }
  } else {
    return json_reply(400, {{"error", "unsupported_grant_type"}});
  }
  return json_reply(200, {{"token_type", "Bearer"},
                          {"scope", "XboxLive.signin XboxLive.offline_access"},
                          {"expires_in", 3600},
                          {"ext_expires_in", 3600},
                          {"access_token", ms_access_},
                          {"refresh_token", ms_refresh_}});
}

FakeReply SignInFake::xbox(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const auto body = json_body(request);
  // The ticket must be "d=" followed by the Microsoft access token; an absent one reads as an
  // empty string and fails.
  if (faults_.xbox || !body ||
      body->value(nlohmann::json::json_pointer("/Properties/RpsTicket"), std::string()) !=
          "d=" + ms_access_) {
    return FakeReply::with_status(401);
  }
  // The nested braces make xui an array holding one object, so the hash is read at
  // DisplayClaims.xui[0].uhs. One pair fewer would make xui an object.
  return json_reply(200, {{"IssueInstant", "2024-01-01T00:00:00.0000000Z"},
                          {"NotAfter", "2024-01-15T00:00:00.0000000Z"},
                          {"Token", xbl_token_},
                          {"DisplayClaims", {{"xui", {{{"uhs", uhs_}}}}}}});
}

FakeReply SignInFake::xsts(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // Comes before the body is read, so the chosen XErr is returned whatever the request holds, and
  // it wins over the plain xsts fault.
  if (faults_.xsts_xerr) {
    return json_reply(401, {{"Identity", "0"},
                            {"XErr", *faults_.xsts_xerr},
                            {"Message", ""},
                            {"Redirect", "https://start.ui.xboxlive.com/CreateAccount"}});
  }
  const auto body = json_body(request);
  const auto* tokens = body ? &(*body)["Properties"]["UserTokens"] : nullptr;
  // The order counts: tokens is null when the body did not parse, and testing it first protects
  // the reads after it. Exactly one user token is accepted, the one xbox() gave out.
  if (faults_.xsts || !tokens || !tokens->is_array() || tokens->size() != 1 ||
      (*tokens)[0] != xbl_token_ ||
      body->value("RelyingParty", std::string()) != "rp://api.minecraftservices.com/") {
    return FakeReply::with_status(401);
  }
  return json_reply(200, {{"IssueInstant", "2024-01-01T00:00:00.0000000Z"},
                          {"NotAfter", "2024-01-02T00:00:00.0000000Z"},
                          {"Token", xsts_token_},
                          {"DisplayClaims", {{"xui", {{{"uhs", uhs_}}}}}}});
}

FakeReply SignInFake::minecraft_login(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const auto body = json_body(request);
  // The identity token joins the user hash and the XSTS token, as "XBL3.0 x=<hash>;<token>", so a
  // client must have carried both over from the earlier replies.
  if (faults_.minecraft_login || !body ||
      body->value("identityToken", std::string()) != "XBL3.0 x=" + uhs_ + ";" + xsts_token_) {
    return json_reply(401, {{"path", "/authentication/login_with_xbox"},
                            {"errorMessage", "Invalid app registration"}});
  }
  return json_reply(200, {{"username", "00000000-0000-0000-0000-000000000000"},
                          {"roles", nlohmann::json::array()},
                          {"access_token", mc_token_},
                          {"token_type", "Bearer"},
                          {"expires_in", minecraft_lifetime}});
}

FakeReply SignInFake::entitlements(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (!has_bearer(request, mc_token_)) return FakeReply::with_status(401);
  nlohmann::json items = nlohmann::json::array();
  // An account without the game still gets a 200, only with an empty items array, so a client has
  // to look at the list and not the status.
  if (!faults_.not_owned) {
    items.push_back({{"name", "product_minecraft"}, {"signature", "sig"}});
    items.push_back({{"name", "game_minecraft"}, {"signature", "sig"}});
  }
  return json_reply(200, {{"items", items}, {"signature", "sig"}, {"keyId", "1"}});
}

FakeReply SignInFake::profile(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // The token is checked before the fault, so the 404 for a missing profile reaches only a caller
  // who is signed in.
  if (!has_bearer(request, mc_token_)) return FakeReply::with_status(401);
  if (faults_.no_profile) {
    return json_reply(404, {{"path", "/minecraft/profile"}, {"errorType", "NOT_FOUND"}});
  }
  // The path in the skin's url must stay equal to the texture route registered in the constructor.
  return json_reply(200, {{"id", profile_id_},
                          {"name", profile_name_},
                          {"skins",
                           {{{"id", "skin-1"},
                             {"state", "ACTIVE"},
                             {"url", "http://textures.minecraft.net/texture/0fakeskin"},
                             {"variant", "CLASSIC"}}}},
                          {"capes", nlohmann::json::array()}});
}

FakeReply SignInFake::texture(const RecordedRequest&) {
  std::lock_guard lock(mutex_);
  // No token is asked for here. With this fault the profile still lists the skin, and only
  // fetching it fails.
  if (faults_.skin) return FakeReply::with_status(404);
  return FakeReply::ok(skin_bytes_, "image/png");
}

std::filesystem::path write_test_browser(const std::filesystem::path& folder,
                                         const SignInFake& fake, BrowserBehaviour behaviour,
                                         const std::filesystem::path& log) {
  const std::filesystem::path script = folder / "test-browser.sh";
  std::ofstream out(script);
  // The empty loop leaves the last argument in target, so options placed before the address are
  // passed over. The address is logged before anything is fetched, one line per launch, and so is
  // noted even if curl then fails.
  out << "#!/bin/sh\n"
      << "for target; do :; done\n"
      << "printf '%s\\n' \"$target\" >> '" << log.string() << "'\n";
  if (behaviour == BrowserBehaviour::follow) {
    // Only the login host is sent to the fake; the redirect that -L follows reaches the callback
    // at its own address. The proxy settings of the environment are bypassed, and 30 seconds is
    // the limit for the whole exchange.
    out << "exec curl -s -o /dev/null --max-time 30 --noproxy '*' --cacert '"
        << test_ca_file().string()
        << "' --connect-to 'login.microsoftonline.com:443:127.0.0.1:" << fake.server_port()
        << "' -L \"$target\"\n";
  }
  // Closing writes out the buffered text before the path is handed back, and Linux refuses to run
  // a file that is still open for writing.
  out.close();
  ::chmod(script.c_str(), 0755);
  return script;
}

}  // namespace orvel::fakes
