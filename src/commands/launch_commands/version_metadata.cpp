/*
 * Turns JSON text into the version manifest, version metadata and asset index records. Each record
 * has a constexpr table that ties a key to a member and says whether the key must be present, and
 * its json_read_into overload hands that table to read_record. Nested records are read through the
 * overload for the member's type, all moving the same cursor forward. ArgumentValue and
 * ConditionalArgument are variants without a table, so their readers choose an alternative by the
 * kind of the next value. The read and parse functions at the end start the process from a whole
 * document.
 */
#include "commands/launch_commands/version_metadata.hpp"

#include <utility>

#include "core/json/json_record.hpp"

namespace orvel::launch_commands {

using core::json_field;
using core::JsonCursor;
using core::JsonField;
using core::JsonPresence;
using core::JsonResult;
using core::read_record;

namespace {

constexpr auto kRequired = JsonPresence::required;
// Marks plain members such as strings, lists and maps, which stay empty when the key is absent.
// kOptional marks the std::optional members, where absence stays visible as no value.
constexpr auto kDefaulted = JsonPresence::defaulted;
constexpr auto kOptional = JsonPresence::optional;

// ---- tables, each in the documents' field order (which is also the array form's order) ----

constexpr JsonField<DownloadArtifact> kDownloadArtifactFields[] = {
    json_field<&DownloadArtifact::path>("path", kOptional),
    json_field<&DownloadArtifact::sha1>("sha1", kOptional),
    json_field<&DownloadArtifact::size>("size", kOptional),
    json_field<&DownloadArtifact::url>("url", kRequired),
};

constexpr JsonField<RuleOperatingSystem> kRuleOperatingSystemFields[] = {
    json_field<&RuleOperatingSystem::name>("name", kOptional),
    json_field<&RuleOperatingSystem::arch>("arch", kOptional),
    json_field<&RuleOperatingSystem::version>("version", kOptional),
};

// Only the action is needed: {"action":"allow"} gives a rule with no os and an empty features map.
constexpr JsonField<Rule> kRuleFields[] = {
    json_field<&Rule::action>("action", kRequired),
    json_field<&Rule::os>("os", kOptional),
    json_field<&Rule::features>("features", kDefaulted),
};

constexpr JsonField<LibraryDownloads> kLibraryDownloadsFields[] = {
    json_field<&LibraryDownloads::artifact>("artifact", kOptional),
    json_field<&LibraryDownloads::classifiers>("classifiers", kDefaulted),
};

constexpr JsonField<Library> kLibraryFields[] = {
    json_field<&Library::name>("name", kRequired),
    json_field<&Library::url>("url", kOptional),
    json_field<&Library::downloads>("downloads", kOptional),
    json_field<&Library::rules>("rules", kDefaulted),
    json_field<&Library::natives>("natives", kDefaulted),
};

// The argument value is a variant of standard types only, so lookup would not find its reader
// from inside the record machinery: the field calls it directly.
JsonResult<void> read_ruled_value(JsonCursor& c, Ruled& out) {
  return json_read_into(c, out.value);
}

// Both keys are required, which is what lets the ConditionalArgument reader refuse an object that
// lacks either one.
constexpr JsonField<Ruled> kRuledFields[] = {
    json_field<&Ruled::rules>("rules", kRequired),
    JsonField<Ruled>{"value", kRequired, &read_ruled_value},
};

constexpr JsonField<LaunchArguments> kLaunchArgumentsFields[] = {
    json_field<&LaunchArguments::game>("game", kDefaulted),
    json_field<&LaunchArguments::jvm>("jvm", kDefaulted),
};

// A version may leave out "downloads" altogether, but once the object is there it must hold
// "client", or the whole document is rejected.
constexpr JsonField<VersionDownloads> kVersionDownloadsFields[] = {
    json_field<&VersionDownloads::client>("client", kRequired),
};

constexpr JsonField<AssetIndexReference> kAssetIndexReferenceFields[] = {
    json_field<&AssetIndexReference::id>("id", kRequired),
    json_field<&AssetIndexReference::url>("url", kRequired),
    json_field<&AssetIndexReference::sha1>("sha1", kRequired),
    json_field<&AssetIndexReference::size>("size", kRequired),
};

constexpr JsonField<JavaVersion> kJavaVersionFields[] = {
    json_field<&JavaVersion::majorVersion>("majorVersion", kRequired),
};

constexpr JsonField<LoggingFile> kLoggingFileFields[] = {
    json_field<&LoggingFile::id>("id", kRequired),
    json_field<&LoggingFile::sha1>("sha1", kRequired),
    json_field<&LoggingFile::size>("size", kRequired),
    json_field<&LoggingFile::url>("url", kRequired),
};

constexpr JsonField<ClientLoggingConfiguration> kClientLoggingFields[] = {
    json_field<&ClientLoggingConfiguration::argument>("argument", kRequired),
    json_field<&ClientLoggingConfiguration::file>("file", kRequired),
};

// "logging": {} is accepted and gives no client, while a client that is present must bring both
// its argument and its file.
constexpr JsonField<LoggingConfiguration> kLoggingFields[] = {
    json_field<&LoggingConfiguration::client>("client", kOptional),
};

// No key is required here, so a profile that only adds to another version can be read. Code that
// uses the record has to check for the parts it needs.
constexpr JsonField<VersionMetadata> kVersionMetadataFields[] = {
    json_field<&VersionMetadata::id>("id", kDefaulted),
    json_field<&VersionMetadata::mainClass>("mainClass", kDefaulted),
    json_field<&VersionMetadata::inheritsFrom>("inheritsFrom", kOptional),
    json_field<&VersionMetadata::libraries>("libraries", kDefaulted),
    json_field<&VersionMetadata::arguments>("arguments", kOptional),
    json_field<&VersionMetadata::minecraftArguments>("minecraftArguments", kOptional),
    json_field<&VersionMetadata::downloads>("downloads", kOptional),
    json_field<&VersionMetadata::assetIndex>("assetIndex", kOptional),
    json_field<&VersionMetadata::assets>("assets", kOptional),
    json_field<&VersionMetadata::javaVersion>("javaVersion", kOptional),
    json_field<&VersionMetadata::logging>("logging", kOptional),
};

// An entry without "type" is kept with an empty type, whereas one without id, url or sha1 rejects
// the manifest.
constexpr JsonField<VersionReference> kVersionReferenceFields[] = {
    json_field<&VersionReference::id>("id", kRequired),
    json_field<&VersionReference::url>("url", kRequired),
    json_field<&VersionReference::sha1>("sha1", kRequired),
    json_field<&VersionReference::type>("type", kDefaulted),
};

constexpr JsonField<VersionManifest> kVersionManifestFields[] = {
    json_field<&VersionManifest::versions>("versions", kRequired),
};

// The order of the lines matters for the array form: ["ab12", 40] gives hash "ab12" and size 40,
// and with the lines swapped the same input would fail on its types.
constexpr JsonField<AssetObject> kAssetObjectFields[] = {
    json_field<&AssetObject::hash>("hash", kRequired),
    json_field<&AssetObject::size>("size", kRequired),
};

constexpr JsonField<AssetIndex> kAssetIndexFields[] = {
    json_field<&AssetIndex::objects>("objects", kRequired),
};

// Record is deduced from both the table and the target, so passing the table of another record
// does not compile. Taking the array by reference keeps its length N, so no separate count has to
// be kept in step with the table.
template <class Record, std::size_t N>
JsonResult<void> read_table(JsonCursor& c, std::string_view expecting,
                            const JsonField<Record> (&fields)[N], Record& out,
                            bool array_form = true) {
  return read_record(c, {.expecting = expecting, .fields = fields, .array_form = array_form}, out);
}

constexpr std::string_view kNoConditionalArgument =
    "data did not match any variant of untagged enum ConditionalArgument";
constexpr std::string_view kNoArgumentValue =
    "data did not match any variant of untagged enum ArgumentValue";

}  // namespace

JsonResult<void> json_read_into(JsonCursor& c, DownloadArtifact& out) {
  return read_table(c, "struct DownloadArtifact", kDownloadArtifactFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, RuleOperatingSystem& out) {
  return read_table(c, "struct RuleOperatingSystem", kRuleOperatingSystemFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, Rule& out) {
  return read_table(c, "struct Rule", kRuleFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, LibraryDownloads& out) {
  return read_table(c, "struct LibraryDownloads", kLibraryDownloadsFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, Library& out) {
  return read_table(c, "struct Library", kLibraryFields, out);
}

// Peeks at the next value to pick the alternative: "a" gives the string, ["a","b"] a list of two,
// [] an empty list, and other kinds are refused. The target is assigned only after the whole value
// was read, so a failure leaves it as it was.
JsonResult<void> json_read_into(JsonCursor& c, ArgumentValue& out) {
  auto kind = c.peek();
  if (!kind) return make_unexpected(std::move(kind).error());
  if (*kind == core::JsonKind::string) {
    std::string text;
    ORVEL_JSON_TRY(core::json_read_into(c, text));
    out = std::move(text);
    return {};
  }
  if (*kind != core::JsonKind::array) {
    // Read (and so check) the value before refusing it, as a whole-value reader would.
    ORVEL_JSON_TRY(c.skip_value());
    return make_unexpected(core::json_custom_error(std::string(kNoArgumentValue)));
  }
  std::vector<std::string> texts;
  ORVEL_JSON_TRY(c.begin_array());
  // No separate call closes the array: has_next_element must be asked before each element, and its
  // false answer ends the loop.
  for (;;) {
    auto more = c.has_next_element();
    if (!more) return make_unexpected(std::move(more).error());
    if (!*more) break;
    auto element = c.peek();
    if (!element) return make_unexpected(std::move(element).error());
    // One element of another kind refuses the whole list, so ["a", 1] does not yield "a". The
    // cursor is left inside the array here, so a caller must not go on reading from it after the
    // error.
    if (*element != core::JsonKind::string) {
      return make_unexpected(core::json_custom_error(std::string(kNoArgumentValue)));
    }
    std::string text;
    ORVEL_JSON_TRY(core::json_read_into(c, text));
    texts.push_back(std::move(text));
  }
  out = std::move(texts);
  return {};
}

// Takes {"rules":[],"value":"x"} but refuses the same values written as [[],"x"], since the array
// form is switched off.
JsonResult<void> json_read_into(JsonCursor& c, Ruled& out) {
  return read_table(c, "struct Ruled", kRuledFields, out, /*array_form=*/false);
}

// A string becomes a plain argument and an object is tried as a Ruled; other kinds are refused.
// Unlike in ArgumentValue, a bare array is no match here, as several texts can only come inside a
// ruled argument's value.
JsonResult<void> json_read_into(JsonCursor& c, ConditionalArgument& out) {
  auto kind = c.peek();
  if (!kind) return make_unexpected(std::move(kind).error());
  if (*kind == core::JsonKind::string) {
    std::string text;
    ORVEL_JSON_TRY(core::json_read_into(c, text));
    out = std::move(text);
    return {};
  }
  if (*kind == core::JsonKind::object) {
    // A syntax error inside the item stands as it is; a well-formed item that is no ruled
    // argument fails as "no variant matched", the inner reason dropped.
    JsonCursor ahead = c;
    // The skip moves only the copy, so c still stands at the start of the object for the real read
    // below. The object is therefore walked twice.
    if (auto checked = ahead.skip_value(); !checked) return make_unexpected(checked.error());
    Ruled ruled;
    // Reads into a local, so a half-filled Ruled never reaches the target. For
    // {"rules":[],"value":7} the skip above succeeds, this read fails on the 7, and the caller
    // gets kNoConditionalArgument instead of the inner kNoArgumentValue.
    if (json_read_into(c, ruled)) {
      out = std::move(ruled);
      return {};
    }
  } else {
    // Consuming the value first means that malformed JSON is reported as such, and only a
    // well-formed value gets the "no variant" error.
    ORVEL_JSON_TRY(c.skip_value());
  }
  return make_unexpected(core::json_custom_error(std::string(kNoConditionalArgument)));
}

JsonResult<void> json_read_into(JsonCursor& c, LaunchArguments& out) {
  return read_table(c, "struct LaunchArguments", kLaunchArgumentsFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, VersionDownloads& out) {
  return read_table(c, "struct VersionDownloads", kVersionDownloadsFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, AssetIndexReference& out) {
  return read_table(c, "struct AssetIndexReference", kAssetIndexReferenceFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, JavaVersion& out) {
  return read_table(c, "struct JavaVersion", kJavaVersionFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, LoggingFile& out) {
  return read_table(c, "struct LoggingFile", kLoggingFileFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, ClientLoggingConfiguration& out) {
  return read_table(c, "struct ClientLoggingConfiguration", kClientLoggingFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, LoggingConfiguration& out) {
  return read_table(c, "struct LoggingConfiguration", kLoggingFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, VersionMetadata& out) {
  return read_table(c, "struct VersionMetadata", kVersionMetadataFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, VersionReference& out) {
  return read_table(c, "struct VersionReference", kVersionReferenceFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, VersionManifest& out) {
  return read_table(c, "struct VersionManifest", kVersionManifestFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, AssetObject& out) {
  return read_table(c, "struct AssetObject", kAssetObjectFields, out);
}

JsonResult<void> json_read_into(JsonCursor& c, AssetIndex& out) {
  return read_table(c, "struct AssetIndex", kAssetIndexFields, out);
}

// {"majorVersion":21} gives 21 and null gives none, but {} is an error, because majorVersion is
// required once there is an object.
JsonResult<std::optional<JavaVersion>> read_optional_java_version(JsonCursor& c) {
  std::optional<JavaVersion> out;
  ORVEL_JSON_TRY(core::json_read_into(c, out));
  return out;
}

// A manifest without "versions" fails, while an empty list succeeds, so callers have to handle a
// manifest that offers nothing.
JsonResult<VersionManifest> read_version_manifest(std::string_view bytes) {
  return core::read_json_document<VersionManifest>(bytes);
}

// Success does not mean that the version can be launched: the document {} reads as a record with
// empty id and mainClass and no libraries.
JsonResult<VersionMetadata> read_version_metadata(std::string_view bytes) {
  return core::read_json_document<VersionMetadata>(bytes);
}

JsonResult<AssetIndex> parse_asset_index(std::string_view bytes) {
  return core::read_json_document<AssetIndex>(bytes);
}

}  // namespace orvel::launch_commands
