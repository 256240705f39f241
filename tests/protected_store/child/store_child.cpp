// A separate process for the protected-store tests: it seals, opens and saves with the real
// stores, so tests can race two of them, kill one in the middle of a save, or run one inside a
// private D-Bus session. Its answers go to stdout as one word (and a text after "opened ").
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/mod.hpp"
#include "auth/token_store.hpp"
#include "protected_store/protected_data.hpp"
#include "protected_store/secret_service.hpp"

namespace {

namespace fs = std::filesystem;
namespace ps = orvel::protected_store;

constexpr std::string_view kEntropy = "store-child-entropy";

// A timeout below zero: the key file alone, the keyring never asked.
ps::ProtectedDataSettings settings_for(const std::string& folder, const std::string& timeout_ms) {
  ps::ProtectedDataSettings settings;
  settings.key_folder = folder;
  const long long ms = std::stoll(timeout_ms);
  settings.use_secret_service = ms >= 0;
  settings.secret_service_timeout = std::chrono::milliseconds(ms >= 0 ? ms : 0);
  return settings;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Blocks until the test opens and closes the gate FIFO, so racing children start together.
void wait_at_gate(const std::string& gate) {
  const int fd = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte;
  while (::read(fd, &byte, 1) > 0) {
  }
  ::close(fd);
}

std::string seal(const ps::ProtectedDataSettings& settings, const std::string& text,
                 const std::string& out) {
  auto sealed = ps::dpapi_transform(settings, text, kEntropy, true);
  if (!sealed) return "unavailable";
  write_all(out, *sealed);
  return "sealed";
}

int run(const std::vector<std::string>& a) {
  const std::string& command = a.at(0);
  if (command == "seal") {
    // seal <key folder> <timeout ms> <lookup delay ms> <store delay ms> <text> <out file>
#ifdef ORVEL_TEST_HOOKS
    ps::secret_service::testing::delay_answers(std::chrono::milliseconds(std::stoll(a.at(3))),
                                               std::chrono::milliseconds(std::stoll(a.at(4))));
#endif
    std::printf("%s\n", seal(settings_for(a.at(1), a.at(2)), a.at(5), a.at(6)).c_str());
    return 0;
  }
  if (command == "open") {
    // open <key folder> <timeout ms> <in file>
    auto opened =
        ps::dpapi_transform(settings_for(a.at(1), a.at(2)), read_all(a.at(3)), kEntropy, false);
    std::printf("%s\n", opened ? ("opened " + *opened).c_str() : "unavailable");
    return 0;
  }
  if (command == "where") {
    // where <key folder> <timeout ms>
    auto key = ps::obtain_protection_key(settings_for(a.at(1), a.at(2)));
    std::printf("%s\n", !key                                               ? "unavailable"
                        : key->location == ps::KeyLocation::secret_service ? "keyring"
                                                                           : "file");
    return 0;
  }
  if (command == "clear") {
    std::printf("%s\n",
                ps::secret_service::clear_key(std::chrono::seconds(10)) ? "cleared" : "unanswered");
    return 0;
  }
  if (command == "race") {
    // race <key folder> <timeout ms> <gate fifo> <threads> <out prefix>: each thread seals
    // "<out prefix>-<n>" into that file, all released at once by the gate.
    const auto settings = settings_for(a.at(1), a.at(2));
    wait_at_gate(a.at(3));
    std::vector<std::thread> threads;
    std::vector<std::string> answers(std::stoul(a.at(4)));
    for (std::size_t i = 0; i < answers.size(); ++i) {
      threads.emplace_back([&, i] {
        const std::string name = a.at(5) + "-" + std::to_string(i);
        answers[i] = seal(settings, name, name);
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& answer : answers) std::printf("%s\n", answer.c_str());
    return 0;
  }
  if (command == "save-loop") {
    // save-loop <data root> <key folder> <token bytes>: saves the account store (key file only)
    // until killed.
    ps::set_protected_data_settings(settings_for(a.at(2), "-1"));
    auto config = orvel::auth::make_sign_in_config(a.at(1));
    if (!config || !orvel::auth::ensure_data_root(a.at(1))) return 2;
    orvel::auth::StoredAccount account;
    account.account = {"0123456789abcdef0123456789abcdef", "Killed", true, "active", std::nullopt};
    account.microsoft_refresh_token = std::string(std::stoul(a.at(3)), 'r');
    for (long round = 0;; ++round) {
      account.updated_at = round;
      if (!orvel::auth::save_account(*config, account)) return 3;
      if (round == 0) {
        std::printf("saving\n");
        std::fflush(stdout);
      }
    }
  }
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 64;
  const int code = run(args);
  std::fflush(stdout);
  // Keyring calls abandoned at their deadline may still run on their threads.
  std::_Exit(code);
}
