// Makes a setup file: the setup program's image, the launcher it carries, and the trailer.
// pack_setup <setup program> <launcher> <version> <output>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "setup_payload.hpp"

namespace {

// Stream buffer iterators copy every byte, white space included. An empty file gives an empty
// string, not nullopt.
std::optional<std::string> read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <setup program> <launcher> <version> <output>\n", argv[0]);
    return 2;
  }
  const auto program = read_whole(argv[1]);
  const auto launcher = read_whole(argv[2]);
  if (!program || !launcher) {
    std::fprintf(stderr, "cannot read the setup program or the launcher\n");
    return 1;
  }
  orvel::setup::Trailer trailer;
  trailer.version = argv[3];
  // Length and digest describe the launcher alone, without the program in front of it; the setup
  // program checks exactly those bytes.
  trailer.length = launcher->size();
  SHA256(reinterpret_cast<const unsigned char*>(launcher->data()), launcher->size(),
         trailer.sha256.data());
  const std::filesystem::path output(argv[4]);
  const std::filesystem::path temporary = output.string() + ".part";
  {
    // The inner block closes the stream before the file is made executable and renamed.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // The trailer has to come last, because the setup program looks for it at a fixed distance
    // from the end.
    out << *program << *launcher << orvel::setup::encode_trailer(trailer);
    // An earlier failed write leaves the stream failed, so this one test covers all three parts.
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::filesystem::permissions(temporary, std::filesystem::perms(0755));
  std::filesystem::rename(temporary, output);
  return 0;
}
