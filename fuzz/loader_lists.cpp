// The version lists: the game publisher's manifest as the list reads it, the Fabric and Quilt
// game and loader lists, and the Maven metadata that Forge and NeoForge publish (read as text by
// its "<version>" tags). The game-version list and the launch find Forge's entries slightly
// differently, so they must agree wherever every tag is closed: a game version offered for Forge
// then has a Forge build. NeoForge builds come sorted without neighbouring repeats, and the
// newest or a pinned build resolves to one of them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/launch_commands/loaders.hpp"
#include "core/json/json_writer.hpp"
#include "fuzz_support.hpp"
#include "minecraft_versions/version_lists.hpp"

namespace lc = orvel::launch_commands;
namespace mv = orvel::minecraft_versions;
using orvel::fuzz::Json;
using orvel::fuzz::RecordForm;

namespace {

void check_fabric_list(std::string_view text) {
  auto entries = lc::read_fabric_loader_entries(text);
  if (!entries) return;
  for (RecordForm form : {RecordForm::object, RecordForm::array}) {
    const Json list = orvel::fuzz::write_list(*entries, [form](const lc::FabricLoaderEntry& e) {
      return orvel::fuzz::write_record(
          form, {{"loader", orvel::fuzz::write_record(form, {{"version", Json(e.loader.version)},
                                                             {"stable", Json(e.loader.stable)}})}});
    });
    auto again = lc::read_fabric_loader_entries(orvel::core::dump_json_compact(list));
    FUZZ_REQUIRE(again && *again == *entries);
  }
}

// The game versions the list offers come from the publisher's manifest and, for Fabric and
// Quilt, the loader's game list; what the command answers with reads back to the same versions.
void check_version_list_documents(std::string_view text) {
  if (auto versions = mv::read_manifest_versions(text)) {
    const bool cached = text.size() % 2 == 1;
    auto again = mv::read_manifest_versions(mv::encode_version_list({*versions, cached}));
    FUZZ_REQUIRE(again && *again == *versions);
  }
  if (auto games = mv::read_loader_game_versions(text)) {
    for (RecordForm form : {RecordForm::object, RecordForm::array}) {
      const Json list = orvel::fuzz::write_list(*games, [form](const std::string& game) {
        return orvel::fuzz::write_record(form, {{"version", Json(game)}});
      });
      auto again = mv::read_loader_game_versions(orvel::core::dump_json_compact(list));
      FUZZ_REQUIRE(again && *again == *games);
    }
  }
}

bool digits_and_dots(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

// Every "<version>" is closed before the next one opens.
bool tags_closed(std::string_view metadata) {
  constexpr std::string_view open = "<version>";
  constexpr std::string_view close = "</version>";
  std::size_t at = metadata.find(open);
  while (at != std::string_view::npos) {
    const std::size_t next = metadata.find(open, at + open.size());
    const std::size_t end = metadata.find(close, at + open.size());
    if (end == std::string_view::npos || (next != std::string_view::npos && end > next)) {
      return false;
    }
    at = next;
  }
  return true;
}

void check_game_version(std::string_view metadata, const std::set<std::string>& forge_games,
                        bool closed, const std::string& game) {
  const std::vector<std::string> forge = lc::forge_versions_for_game(metadata, game);
  for (const std::string& build : forge) {
    FUZZ_REQUIRE(build.size() > game.size() + 1 && build.starts_with(game + "-"));
    FUZZ_REQUIRE(digits_and_dots(std::string_view(build).substr(game.size() + 1)));
  }
  if (closed) FUZZ_REQUIRE(forge.empty() == (forge_games.count(game) == 0));

  const std::vector<std::string> neoforge = lc::neoforge_versions_for_game(metadata, game);
  if (game != "1.20.1") {
    // Sorted stably, then stripped of neighbouring repeats: texts that only compare equal
    // ("20.4.1" and "20.4.01") keep their listing order, so a repeat may survive apart.
    for (std::size_t i = 1; i < neoforge.size(); ++i) {
      FUZZ_REQUIRE(!(lc::compare_loader_versions(neoforge[i], neoforge[i - 1]) < 0));
      FUZZ_REQUIRE(neoforge[i] != neoforge[i - 1]);
    }
  }
  auto newest = lc::resolve_neoforge_version(metadata, game, std::nullopt);
  FUZZ_REQUIRE(newest.has_value() == !neoforge.empty());
  if (newest) FUZZ_REQUIRE(*newest == neoforge.back());
  if (!neoforge.empty()) {
    auto pinned = lc::resolve_neoforge_version(metadata, game, neoforge.front());
    FUZZ_REQUIRE(pinned && *pinned == neoforge.front());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_fabric_list(text);
  check_version_list_documents(text);

  const std::set<std::string> forge_games = mv::forge_game_versions(text);
  std::vector<std::string> games = {"1.20.1", "1.20.4", "1.21.1", "1.19.2", "26.1", "26.1.2"};
  std::size_t taken = 0;
  for (const std::string& game : forge_games) {
    if (taken == 4) break;
    // Only ids the version list lets through are ever asked about.
    if (!mv::is_valid_version_id(game)) continue;
    games.push_back(game);
    ++taken;
  }
  const bool closed = tags_closed(text);
  for (const std::string& game : games) check_game_version(text, forge_games, closed, game);
  return 0;
}
