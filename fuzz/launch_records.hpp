/*
 * Turns parsed launch records back into JSON values and checks that reading the result gives an
 * equal record. The writers nest: one for a whole document calls those for its parts and hands
 * down the same RecordForm, so the choice made at the top reaches the innermost records. They hold
 * no state and check nothing, writing whatever the record holds. require_round_trip drives them,
 * passing the form and the record to a writer, dumping the value to text and comparing what the
 * reader returns with the starting record. A field added to a record therefore has to be added to
 * its writer too, or its value is lost on the way and the comparison can fail.
 */
#pragma once
// The game records written back as documents, in the object or the array form, so a target can
// check that whatever a reader accepted reads again to the same record.
#include <string>
#include <variant>

#include "commands/launch_commands/java_runtime.hpp"
#include "commands/launch_commands/version_metadata.hpp"
#include "core/json/json_writer.hpp"
#include "fuzz_support.hpp"

namespace orvel::fuzz {

namespace lc = orvel::launch_commands;

// Shared by library, game and Java runtime downloads. Only url is written unconditionally; path,
// sha1 and size may each be absent on their own, and that absence has to survive the round trip.
inline Json write_artifact(RecordForm f, const lc::DownloadArtifact& a) {
  return write_record(f, {{"path", optional_field(a.path)},
                          {"sha1", optional_field(a.sha1)},
                          {"size", optional_field(a.size)},
                          {"url", Json(a.url)}});
}

inline Json write_os(RecordForm f, const lc::RuleOperatingSystem& os) {
  return write_record(f, {{"name", optional_field(os.name)},
                          {"arch", optional_field(os.arch)},
                          {"version", optional_field(os.version)}});
}

// The os part is a nested record that may be absent, so its writer is passed as a callback for
// optional_field to apply to the value. The features map is not optional in the record and goes
// through write_map even when empty.
inline Json write_rule(RecordForm f, const lc::Rule& r) {
  return write_record(
      f, {{"action", Json(r.action)},
          {"os", optional_field(r.os, [f](const auto& os) { return write_os(f, os); })},
          {"features", write_map(r.features, [](bool b) { return Json(b); })}});
}

inline Json write_rules(RecordForm f, const std::vector<lc::Rule>& rules) {
  return write_list(rules, [f](const lc::Rule& r) { return write_rule(f, r); });
}

inline Json write_library(RecordForm f, const lc::Library& l) {
  // The artifact and the classifiers are independent: a library may have classifiers without a
  // main artifact, and both use the same artifact writer.
  auto downloads = [f](const lc::LibraryDownloads& d) {
    return write_record(
        f, {{"artifact",
             optional_field(d.artifact, [f](const auto& a) { return write_artifact(f, a); })},
            {"classifiers",
             write_map(d.classifiers, [f](const auto& a) { return write_artifact(f, a); })}});
  };
  return write_record(
      f, {{"name", Json(l.name)},
          {"url", optional_field(l.url)},
          {"downloads", optional_field(l.downloads, downloads)},
          {"rules", write_rules(f, l.rules)},
          {"natives", write_map(l.natives, [](const std::string& s) { return Json(s); })}});
}

// A list with one element is still written as a list. Collapsing ["x"] to "x" would read back as
// the other variant alternative, and variants holding different alternatives never compare equal.
inline Json write_argument_value(const lc::ArgumentValue& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return Json(*text);
  return Json(std::get<std::vector<std::string>>(v));
}

// The form still matters for a ruled argument: with the array form, the outer rules/value pair
// stays an object while the rules inside it are written as arrays.
inline Json write_conditional(RecordForm f, const lc::ConditionalArgument& a) {
  if (const auto* text = std::get_if<std::string>(&a)) return Json(*text);
  // Anything that is not a string is taken to be Ruled. A third alternative in the variant would
  // still compile here but throw std::bad_variant_access when met.
  const auto& ruled = std::get<lc::Ruled>(a);
  // A ruled argument has only the object form.
  return write_record(RecordForm::object, {{"rules", write_rules(f, ruled.rules)},
                                           {"value", write_argument_value(ruled.value)}});
}

inline Json write_arguments(RecordForm f, const lc::LaunchArguments& a) {
  auto list = [f](const std::vector<lc::ConditionalArgument>& items) {
    return write_list(items, [f](const auto& item) { return write_conditional(f, item); });
  };
  return write_record(f, {{"game", list(a.game)}, {"jvm", list(a.jvm)}});
}

// Unlike in write_artifact, sha1 and size are plain values here, so all four fields are written
// every time.
inline Json write_asset_index_reference(RecordForm f, const lc::AssetIndexReference& r) {
  return write_record(
      f,
      {{"id", Json(r.id)}, {"url", Json(r.url)}, {"sha1", Json(r.sha1)}, {"size", Json(r.size)}});
}

inline Json write_logging(RecordForm f, const lc::LoggingConfiguration& l) {
  auto client = [f](const lc::ClientLoggingConfiguration& c) {
    // The file record has an id and no path, and none of its fields is optional, so write_artifact
    // does not fit it.
    const Json file = write_record(f, {{"id", Json(c.file.id)},
                                       {"sha1", Json(c.file.sha1)},
                                       {"size", Json(c.file.size)},
                                       {"url", Json(c.file.url)}});
    return write_record(f, {{"argument", Json(c.argument)}, {"file", file}});
  };
  return write_record(f, {{"client", optional_field(l.client, client)}});
}

// Each optional part is written by itself, with no choice between alternatives: a record holding
// both arguments and minecraftArguments gets both back, and one holding neither gets neither.
inline Json write_version_metadata(RecordForm f, const lc::VersionMetadata& m) {
  auto downloads = [f](const lc::VersionDownloads& d) {
    return write_record(f, {{"client", write_artifact(f, d.client)}});
  };
  auto java = [f](const lc::JavaVersion& j) {
    return write_record(f, {{"majorVersion", Json(j.majorVersion)}});
  };
  return write_record(
      f,
      {{"id", Json(m.id)},
       {"mainClass", Json(m.mainClass)},
       {"inheritsFrom", optional_field(m.inheritsFrom)},
       {"libraries", write_list(m.libraries, [f](const auto& l) { return write_library(f, l); })},
       {"arguments",
        optional_field(m.arguments, [f](const auto& a) { return write_arguments(f, a); })},
       {"minecraftArguments", optional_field(m.minecraftArguments)},
       {"downloads", optional_field(m.downloads, downloads)},
       {"assetIndex",
        optional_field(m.assetIndex,
                       [f](const auto& r) { return write_asset_index_reference(f, r); })},
       {"assets", optional_field(m.assets)},
       {"javaVersion", optional_field(m.javaVersion, java)},
       {"logging", optional_field(m.logging, [f](const auto& l) { return write_logging(f, l); })}});
}

inline Json write_version_manifest(RecordForm f, const lc::VersionManifest& m) {
  auto reference = [f](const lc::VersionReference& r) {
    return write_record(
        f,
        {{"id", Json(r.id)}, {"url", Json(r.url)}, {"sha1", Json(r.sha1)}, {"type", Json(r.type)}});
  };
  return write_record(f, {{"versions", write_list(m.versions, reference)}});
}

inline Json write_asset_index(RecordForm f, const lc::AssetIndex& index) {
  auto object = [f](const lc::AssetObject& o) {
    return write_record(f, {{"hash", Json(o.hash)}, {"size", Json(o.size)}});
  };
  return write_record(f, {{"objects", write_map(index.objects, object)}});
}

inline Json write_java_runtime_index(RecordForm f, const lc::JavaRuntimeIndex& index) {
  auto entry = [f](const lc::JavaRuntimeEntry& e) {
    return write_record(f, {{"manifest", write_record(f, {{"url", Json(e.manifest.url)},
                                                          {"sha1", Json(e.manifest.sha1)},
                                                          {"size", Json(e.manifest.size)}})}});
  };
  // The index is itself a map, with no record around it, so the form changes only the entries at
  // the bottom. An index with key "a" holding key "b" with one entry gives {"a": {"b": [entry]}}
  // in both forms, and only entry differs.
  return write_map(index, [&](const auto& components) {
    return write_map(components, [&](const auto& entries) { return write_list(entries, entry); });
  });
}

inline Json write_java_runtime_manifest(RecordForm f, const lc::JavaRuntimeManifest& m) {
  auto file = [f](const lc::JavaRuntimeFile& e) {
    auto downloads = [f](const lc::JavaRuntimeDownloads& d) {
      return write_record(f, {{"raw", write_artifact(f, d.raw)}});
    };
    // The type does not decide which fields are written. A "link" without a target, which the
    // runtime file target skips in its link check, must still read back as a link without a
    // target.
    return write_record(f, {{"type", Json(e.type)},
                            {"downloads", optional_field(e.downloads, downloads)},
                            {"executable", Json(e.executable)},
                            {"target", optional_field(e.target)}});
  };
  return write_record(f, {{"files", write_map(m.files, file)}});
}

// Writes `record` in both forms and reads each back with `read`; both must give `record` again.
template <class Record, class Write, class Read>
void require_round_trip(const Record& record, Write&& write, Read&& read) {
  // Both forms start from the same original record, not from the previous result, so a failure in
  // one form is not carried into the other. The callables are used twice, which is why they are
  // called as they are and not forwarded.
  for (RecordForm form : {RecordForm::object, RecordForm::array}) {
    const std::string text = orvel::core::dump_json_compact(write(form, record));
    auto again = read(text);
    // Prints the reader's error and the written text before the check below fails. A record that
    // reads back but differs prints nothing here.
    if (!again) {
      std::fprintf(stderr, "re-read failed: %s\n%s\n", again.error().message.c_str(), text.c_str());
    }
    // The test of again comes first, so a failed read is never dereferenced.
    FUZZ_REQUIRE(again && *again == record);
  }
}

}  // namespace orvel::fuzz
