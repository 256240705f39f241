/*
 * Issues test certificates by running the openssl command line in a private temporary folder. The
 * first call to test_ca_file or server_certificate builds the one Pki of the process, whose
 * constructor makes the CA that signs the leaves. Leaves are made on demand and cached by their
 * set of names, under a mutex. A failing step ends in die, which aborts, so callers get no error
 * to handle.
 */
#include "fakes/test_pki.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvel::fakes {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "test PKI: %s\n", what.c_str());
  std::abort();
}

// Runs one openssl command to its end with stdin and stdout on /dev/null; stderr stays open, so
// openssl's own message shows before die's. A caller passes the arguments without the program
// name.
void run_openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn. The
  // list has to end in a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno, hence the message is built
  // from rc.
  if (rc != 0)
    die("cannot start openssl: " + std::error_code(rc, std::system_category()).message());
  int status = 0;
  // A signal can interrupt the wait; only EINTR is retried.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid failed");
  }
  // Index 1 is the subcommand, since "openssl" was put in front: the message reads "openssl req
  // failed".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("openssl " + args.at(1) + " failed");
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) die("cannot write " + path.string());
}

class Pki {
 public:
  Pki() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvel-test-pki-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
    folder_ = pattern;
    ca_cert_ = folder_ / "ca.pem";
    ca_key_ = folder_ / "ca.key";
    run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", ca_key_.string(), "-out", ca_cert_.string(), "-days", "2",
                 "-subj", "/CN=Orvel fake services test CA", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
  }
  ~Pki() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const std::filesystem::path& ca() const { return ca_cert_; }

  ServerCertificate leaf(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string key_text;
    for (const auto& n : names) key_text += n + ",";
    // Held through both openssl runs: two threads asking for the same names get one certificate,
    // and the file number taken from leaves_.size() stays unique.
    std::lock_guard lock(mutex_);
    if (auto it = leaves_.find(key_text); it != leaves_.end()) return it->second;

    std::string stem = "leaf" + std::to_string(leaves_.size());
    ServerCertificate leaf{folder_ / (stem + ".pem"), folder_ / (stem + ".key")};
    auto csr = folder_ / (stem + ".csr");
    auto ext = folder_ / (stem + ".ext");
    std::string san = "subjectAltName=IP:127.0.0.1";
    for (const auto& n : names) san += ",DNS:" + n;
    write_text(ext, san +
                        "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                        "keyUsage=digitalSignature,keyEncipherment\n");
    run_openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", leaf.private_key.string(), "-out", csr.string(), "-subj",
                 "/CN=" + (names.empty() ? std::string("127.0.0.1") : names.front())});
    run_openssl({"x509", "-req", "-in", csr.string(), "-CA", ca_cert_.string(), "-CAkey",
                 ca_key_.string(), "-CAcreateserial", "-out", leaf.certificate.string(), "-days",
                 "2", "-sha256", "-extfile", ext.string()});
    // Stored only after both commands succeeded, so the cache names finished files.
    leaves_.emplace(key_text, leaf);
    return leaf;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path ca_cert_;
  std::filesystem::path ca_key_;
  std::mutex mutex_;
  std::map<std::string, ServerCertificate> leaves_;
};

Pki& pki() {
  // Built on first use, with thread-safe initialisation, and destroyed at normal exit, which
  // removes the folder.
  static Pki instance;
  return instance;
}

}  // namespace

const std::filesystem::path& test_ca_file() {
  return pki().ca();
}

ServerCertificate server_certificate(const std::vector<std::string>& dns_names) {
  return pki().leaf(dns_names);
}

const std::vector<std::string>& default_fake_hosts() {
  static const std::vector<std::string> hosts{
      // game files
      "launcher.mojang.com", "launchermeta.mojang.com", "piston-meta.mojang.com",
      "piston-data.mojang.com", "libraries.minecraft.net", "resources.download.minecraft.net",
      "maven.minecraftforge.net", "maven.neoforged.net", "meta.fabricmc.net", "maven.fabricmc.net",
      "meta.quiltmc.org", "maven.quiltmc.org",
      // sign-in
      "login.microsoftonline.com", "login.live.com", "user.auth.xboxlive.com",
      "xsts.auth.xboxlive.com", "api.minecraftservices.com",
      // mod catalogs
      "api.modrinth.com", "cdn.modrinth.com", "thunderstore.io", "gcdn.thunderstore.io",
      "api.nexusmods.com", "api-router.nexusmods.com",
      // release channel
      "github.com", "objects.githubusercontent.com", "release-assets.githubusercontent.com",
      // hosts that no allow-list holds, for redirects off the list
      "localhost", "untrusted.example", "*.fake.test"};
  return hosts;
}

}  // namespace orvel::fakes
