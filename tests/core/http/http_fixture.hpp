/*
 * Shared setup for tests that send public HTTPS URLs to a fake server. The fixture owns the server
 * and a scoped network that routes the listed host names to it, while the helpers build URLs and
 * clients and report setup errors as test failures.
 */
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/http_client.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"

namespace orvel::core::test {

// Public names the fake answers for; the client only ever sees these in its URLs.
inline const std::vector<std::string> routed_hosts{"piston-meta.mojang.com",
                                                   "libraries.minecraft.net", "untrusted.example"};

inline Url url(std::string_view text) {
  auto parsed = Url::parse(text);
  if (!parsed) ADD_FAILURE() << "bad test URL " << text << ": " << parsed.error().reason;
  return parsed.value_or(Url{});
}

inline HttpClient make_client(HttpClientSettings settings = {}) {
  if (settings.user_agent.empty()) settings.user_agent = "OrvelTest/1";
  if (!settings.total_timeout) settings.total_timeout = std::chrono::seconds(20);
  auto client = HttpClient::create(std::move(settings));
  if (!client) {
    ADD_FAILURE() << "client: " << client.error().detail;
    // ADD_FAILURE does not stop the test, and without a client there is nothing to return.
    std::abort();
  }
  return *client;
}

inline std::string describe(const HttpError& e) {
  return std::string(http_error_kind_name(e.kind)) + ": " + e.detail;
}

class HttpTest : public ::testing::Test {
 protected:
  fakes::FakeServer server;
  // Initialised from the server, so it must stay declared after it.
  fakes::ScopedTestNetwork network{server.connect_entries(routed_hosts)};
};

}  // namespace orvel::core::test
