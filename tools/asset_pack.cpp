// Build-time generator of the embedded asset store: every file of the interface folder becomes one
// Brotli stream, every script module gets its CSP hash from the very bytes that are stored, and
// the result is written as a blob (pulled in with .incbin, which keeps compiles fast) plus a small
// C++ index. Manifest texts ride along as byte arrays.
//
// usage: asset_pack <out.cpp> <out.bin> <ui folder> <quality> <rdr2=on|off>
//                   [name=path | asset:name=path]...
// An "asset:" argument adds a file built elsewhere (the account bundle) to the served assets.
// "rdr2=on" stores the routes module with the RDR2 workspace switched on; the page has no other
// way to reach it, so the same sources build a launcher with or without that workspace.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  std::string plain;
  std::string packed;
  std::size_t offset = 0;
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

bool compress(const std::string& plain, int quality, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

// The page may carry no inline script or style: the policy admits scripts by the hashes of the
// module files only, so an inline one would silently not run.
bool has_inline_code(const std::string& html) {
  static const std::regex inline_script(R"(<script\b(?![^>]*\bsrc\s*=)[^>]*>\s*[^<\s])",
                                        std::regex::icase);
  static const std::regex inline_style(R"(<style\b|\sstyle\s*=|\son[a-z]+\s*=)", std::regex::icase);
  return std::regex_search(html, inline_script) || std::regex_search(html, inline_style);
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string byte_array(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 5);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
    out += (i % 24 == 23) ? ",\n" : ",";
  }
  return out;
}

bool write_if_changed(const fs::path& path, const std::string& content) {
  std::string old;
  if (read_file(path, old) && old == content) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

// The page's picture hosts are build settings, and the policy's img-src is made from the same
// settings; the packer writes each one into its own line of the hosts module, so the stored page
// can only ask for pictures the policy admits. A line that is missing, doubled or reshaped stops
// the build rather than leave the source folder's defaults in a build with other hosts.
// Each host comes as an argument "image-host:<constant>=<host>"; all five are required whenever
// the interface folder holds the module.
constexpr std::string_view k_image_hosts_file = "image-hosts.js";
constexpr std::string_view k_image_host_names[] = {"modrinthCdnOrigin", "curseForgeMediaOrigin",
                                                   "thunderstoreCdnOrigin1",
                                                   "thunderstoreCdnOrigin2", "nexusStaticOrigin"};

// A host is written between quotes into a script: lower-case name characters only, so a setting
// can never end the string or carry a path, port or scheme.
bool plain_host(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-' ||
      host.back() == '.' || host.back() == '-' || host.find("..") != std::string_view::npos)
    return false;
  return host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string_view::npos;
}

// Replaces the host of the line `export const <name> = "https://<host>";`: the name must be
// declared on exactly one line, and that line must have exactly this shape.
bool set_image_host(std::string& text, std::string_view name, std::string_view host,
                    std::string& error) {
  const std::string declaration = "const " + std::string(name) + " =";
  const std::string head = "export " + declaration + " \"https://";
  const std::string tail = "\";";
  std::vector<std::pair<std::size_t, std::size_t>> found;  // start and length of each line
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.find(declaration) != std::string_view::npos) found.emplace_back(start, end - start);
    start = end + 1;
  }
  if (found.size() != 1) {
    error = std::string(k_image_hosts_file) + " must declare " + std::string(name) +
            " exactly once (found " + std::to_string(found.size()) + ")";
    return false;
  }
  const auto [at, length] = found.front();
  const std::string_view line = std::string_view(text).substr(at, length);
  if (!line.starts_with(head) || !line.ends_with(tail) ||
      !plain_host(line.substr(head.size(), line.size() - head.size() - tail.size()))) {
    error = std::string(k_image_hosts_file) + ": the line of " + std::string(name) +
            " must read exactly " + head + "<host>" + tail;
    return false;
  }
  text.replace(at, length, head + std::string(host) + tail);
  return true;
}

int fail(const std::string& message) {
  std::cerr << "asset_pack: " << message << "\n";
  return 1;
}

// The routes module carries the workspace switch as one line of its own. It is checked in both
// builds, so an edit that moves or doubles the line fails every build instead of leaving the
// switch-on build quietly serving a page with the workspace off.
constexpr std::string_view k_switch_file = "game-routes.js";
constexpr std::string_view k_switch_off = "export const rdr2Enabled = false;";
constexpr std::string_view k_switch_on = "export const rdr2Enabled = true;";

// Counts whole lines equal to `line` (a final line may lack its newline; a CR before the newline
// is part of the line, so such a line does not count).
std::vector<std::size_t> lines_equal_to(const std::string& text, std::string_view line) {
  std::vector<std::size_t> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start) == line) found.push_back(start);
    if (end == text.size()) break;
    start = end + 1;
  }
  return found;
}

// Applies the switch to the module's text; an empty answer means the line was not found once.
std::string apply_switch(const std::string& text, bool on, std::string& error) {
  const auto off_lines = lines_equal_to(text, k_switch_off);
  const auto on_lines = lines_equal_to(text, k_switch_on);
  if (off_lines.size() != 1 || !on_lines.empty()) {
    error = std::string(k_switch_file) + " must hold the line \"" + std::string(k_switch_off) +
            "\" exactly once (found " + std::to_string(off_lines.size()) + ", and " +
            std::to_string(on_lines.size()) + " switched on)";
    return {};
  }
  if (!on) return text;
  std::string out = text;
  out.replace(off_lines.front(), k_switch_off.size(), k_switch_on);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6)
    return fail(
        "usage: asset_pack <out.cpp> <out.bin> <ui folder> <quality> <rdr2=on|off> [name=path | "
        "asset:name=path]...");
  const fs::path out_cpp = argv[1];
  const fs::path out_bin = argv[2];
  const fs::path ui_dir = argv[3];
  const int quality = std::stoi(argv[4]);
  const std::string rdr2 = argv[5];
  if (rdr2 != "rdr2=on" && rdr2 != "rdr2=off") return fail("expected rdr2=on or rdr2=off: " + rdr2);
  const bool rdr2_on = rdr2 == "rdr2=on";

  std::vector<Entry> entries;
  std::map<std::string, std::string> image_hosts;  // by the module's constant name
  std::error_code ec;
  bool switched = false;
  for (const auto& item : fs::directory_iterator(ui_dir, ec)) {
    const std::string name = item.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (!item.is_regular_file())
      return fail("only plain files belong in the interface folder: " + name);
    Entry entry;
    entry.name = name;
    if (!read_file(item.path(), entry.plain)) return fail("cannot read " + item.path().string());
    if (name == k_switch_file) {
      std::string error;
      entry.plain = apply_switch(entry.plain, rdr2_on, error);
      if (!error.empty()) return fail(error);
      switched = true;
    }
    entries.push_back(std::move(entry));
  }
  if (ec) return fail("cannot list " + ui_dir.string() + ": " + ec.message());
  if (!switched) return fail("the interface folder holds no " + std::string(k_switch_file));

  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 6; i < argc; ++i) {
    std::string arg = argv[i];
    const bool asset = arg.starts_with("asset:");
    if (asset) arg.erase(0, 6);
    if (!asset && arg.starts_with("image-host:")) {
      const auto sep = arg.find('=');
      const std::string name = arg.substr(11, sep == std::string::npos ? 0 : sep - 11);
      const std::string host = sep == std::string::npos ? "" : arg.substr(sep + 1);
      if (std::find(std::begin(k_image_host_names), std::end(k_image_host_names), name) ==
          std::end(k_image_host_names))
        return fail("no picture host is named " + name);
      if (!plain_host(host))
        return fail("picture host " + name + " is no plain host name: " + host);
      if (!image_hosts.emplace(name, host).second)
        return fail("picture host " + name + " given twice");
      continue;
    }
    const auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return fail("expected name=path: " + arg);
    std::string bytes;
    if (!read_file(arg.substr(eq + 1), bytes)) return fail("cannot read " + arg.substr(eq + 1));
    if (!asset) {
      files.emplace_back(arg.substr(0, eq), std::move(bytes));
      continue;
    }
    Entry entry;
    entry.name = arg.substr(0, eq);
    if (entry.name.find('/') != std::string::npos || entry.name[0] == '.')
      return fail("an asset name is a plain file name: " + entry.name);
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const Entry& e) { return e.name == entry.name; }))
      return fail("two assets named " + entry.name);
    entry.plain = std::move(bytes);
    entries.push_back(std::move(entry));
  }
  const auto hosts_module = std::find_if(
      entries.begin(), entries.end(), [](const Entry& e) { return e.name == k_image_hosts_file; });
  if (hosts_module != entries.end() || !image_hosts.empty()) {
    if (hosts_module == entries.end())
      return fail("picture hosts were given but the interface folder holds no " +
                  std::string(k_image_hosts_file));
    for (const std::string_view name : k_image_host_names) {
      const auto host = image_hosts.find(std::string(name));
      if (host == image_hosts.end()) return fail("no picture host given for " + std::string(name));
      std::string error;
      if (!set_image_host(hosts_module->plain, name, host->second, error)) return fail(error);
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });

  std::string blob;
  std::vector<std::string> hashes;
  for (auto& entry : entries) {
    if (entry.name.ends_with(".html") && has_inline_code(entry.plain)) {
      return fail(entry.name + " holds an inline script, style or event handler");
    }
    if (!compress(entry.plain, quality, entry.packed)) return fail("cannot compress " + entry.name);
    entry.offset = blob.size();
    blob += entry.packed;
    if (entry.name.ends_with(".js")) hashes.push_back(csp_hash(entry.plain));
  }

  if (!write_if_changed(out_bin, blob)) return fail("cannot write " + out_bin.string());

  std::string bin_path = fs::absolute(out_bin).string();
  std::string cpp;
  cpp += "// Generated by tools/asset_pack.cpp; do not edit.\n";
  cpp += "#include \"shell/embedded.hpp\"\n\n";
  cpp += "__asm__(\".section .rodata.orvel_asset_blob,\\\"a\\\"\\n\"\n";
  cpp += "        \".balign 16\\n\"\n";
  cpp += "        \"orvel_asset_blob_start:\\n\"\n";
  cpp += "        \".incbin \" " + cpp_string(cpp_string(bin_path)) + " \"\\n\"\n";
  cpp += "        \"orvel_asset_blob_end:\\n\"\n";
  cpp += "        \".byte 0\\n\"\n";
  cpp += "        \".previous\\n\");\n";
  cpp += "extern \"C\" const char orvel_asset_blob_start[];\n";
  cpp += "extern \"C\" const char orvel_asset_blob_end[];\n\n";
  cpp += "namespace orvel::shell::embedded {\nnamespace {\n\n";
  cpp += "constexpr Asset k_assets[] = {\n";
  for (const auto& entry : entries) {
    cpp += "    {" + cpp_string("/" + entry.name) + ", " + std::to_string(entry.offset) + "u, " +
           std::to_string(entry.packed.size()) + "u, " + std::to_string(entry.plain.size()) +
           "u},\n";
  }
  if (entries.empty()) cpp += "    {\"\", 0u, 0u, 0u},\n";
  cpp += "};\n\n";
  cpp += "constexpr std::string_view k_hashes[] = {\n";
  for (const auto& hash : hashes) cpp += "    " + cpp_string(hash) + ",\n";
  if (hashes.empty()) cpp += "    \"\",\n";
  cpp += "};\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    cpp += "constexpr unsigned char k_file_" + std::to_string(i) + "[] = {\n" +
           byte_array(files[i].second) + "0};\n";
  }
  cpp += "\nconst File k_files[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    cpp += "    {" + cpp_string(files[i].first) +
           ", std::string_view(reinterpret_cast<const char*>(k_file_" + std::to_string(i) + "), " +
           std::to_string(files[i].second.size()) + "u)},\n";
  }
  if (files.empty()) cpp += "    {\"\", {}},\n";
  cpp += "};\n\n}  // namespace\n\n";
  cpp += "std::span<const Asset> assets() { return {k_assets, " + std::to_string(entries.size()) +
         "u}; }\n";
  cpp +=
      "std::string_view blob() {\n"
      "  return {orvel_asset_blob_start,\n"
      "          static_cast<std::size_t>(orvel_asset_blob_end - orvel_asset_blob_start)};\n}\n";
  cpp += "std::span<const std::string_view> script_hashes() { return {k_hashes, " +
         std::to_string(hashes.size()) + "u}; }\n";
  cpp += "std::span<const File> files() { return {k_files, " + std::to_string(files.size()) +
         "u}; }\n\n";
  cpp += "}  // namespace orvel::shell::embedded\n";
  if (!write_if_changed(out_cpp, cpp)) return fail("cannot write " + out_cpp.string());
  return 0;
}
