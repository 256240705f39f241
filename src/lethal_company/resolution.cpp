/*
 * Indexes a listing by package id and by full name, then walks dependencies depth first to produce
 * an install order. resolve_profile_packages builds one Resolution, places each direct id's tree
 * in it and takes the result at the end. The indexes, the stack and the resolved set refer to the
 * listing's own data, so the listing must stay unchanged while a Resolution lives. Packages are
 * copied out as they are placed, so the returned list stands on its own.
 */
#include "lethal_company/resolution.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace orvel::lethal_company {
namespace {

// Borrowed pointers into the listing; nothing here owns or frees them.
struct Listed {
  const ThunderstoreIndexPackage* package = nullptr;
  const ThunderstoreIndexVersion* version = nullptr;
};

// A package id "{full_name}-{version_number}" held as its two parts: the listing keeps the
// texts, and a dependency text is matched against the joined form without building it.
struct PackageId {
  std::string_view full_name;
  std::string_view version;
};

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// The whole state is carried in h, so hashing a text in pieces gives the same value as hashing it
// joined. IdHash needs this to make "A-B", "-" and "1.0.0" hash like "A-B-1.0.0".
std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
  for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return h;
}

// is_transparent here and in IdEqual lets find take a joined id directly. Both overloads must
// agree for equal ids, or lookups by text would miss stored entries.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view joined) const noexcept {
    return static_cast<std::size_t>(fnv(kFnvOffset, joined));
  }
  std::size_t operator()(const PackageId& id) const noexcept {
    return static_cast<std::size_t>(fnv(fnv(fnv(kFnvOffset, id.full_name), "-"), id.version));
  }
};

// The size is compared first, which keeps the index in range and stops prefix and suffix from
// overlapping. For "A-B-1.0.0" against "A-B" and "1.0.0", 9 equals 3 + 1 + 5 and the character at
// index 3 is the dash.
bool joined_equals(std::string_view joined, const PackageId& id) {
  return joined.size() == id.full_name.size() + 1 + id.version.size() &&
         joined.starts_with(id.full_name) && joined[id.full_name.size()] == '-' &&
         joined.ends_with(id.version);
}

struct IdEqual {
  using is_transparent = void;
  bool operator()(const PackageId& a, const PackageId& b) const noexcept {
    return a.full_name == b.full_name && a.version == b.version;
  }
  bool operator()(std::string_view a, const PackageId& b) const noexcept {
    return joined_equals(a, b);
  }
  bool operator()(const PackageId& a, std::string_view b) const noexcept {
    return joined_equals(b, a);
  }
};

std::string id_of(std::string_view full_name, std::string_view version_number) {
  std::string id;
  id.reserve(full_name.size() + 1 + version_number.size());
  id.append(full_name).append("-").append(version_number);
  return id;
}

ResolvedPackage copy_out(const Listed& listed) {
  const ThunderstoreIndexVersion& v = *listed.version;
  ResolvedPackage out;
  out.owner = std::string(listed.package->owner);
  out.name = std::string(listed.package->name);
  out.full_name = std::string(listed.package->full_name);
  out.version.version_number = std::string(v.version_number());
  out.version.description = std::string(v.description());
  out.version.icon = std::string(v.icon());
  out.version.dependencies.assign(v.dependencies().begin(), v.dependencies().end());
  out.version.download_url = std::string(v.download_url());
  out.version.downloads = v.downloads();
  out.version.date_created = std::string(v.date_created());
  out.version.website_url = std::string(v.website_url());
  out.version.is_active = v.is_active();
  return out;
}

class Resolution {
 public:
  explicit Resolution(const ListingData& listing) {
    // Versions are counted first so that the larger map is sized once and does not rehash while it
    // fills.
    std::size_t versions = 0;
    for (const ThunderstoreIndexPackage& package : listing.packages) {
      versions += package.versions.size();
    }
    versions_by_id_.reserve(versions);
    latest_by_full_name_.reserve(listing.packages.size());
    for (const ThunderstoreIndexPackage& package : listing.packages) {
      for (const ThunderstoreIndexVersion& version : package.versions) {
        const Listed listed{&package, &version};
        // The two maps treat repeats differently. A repeated id keeps the entry listed last, while
        // the full name keeps the first active version met. "Latest" thus means first in listing
        // order; version numbers are not compared.
        versions_by_id_.insert_or_assign(PackageId{package.full_name, version.version_number()},
                                         listed);
        if (version.is_active()) latest_by_full_name_.try_emplace(package.full_name, listed);
      }
    }
  }

  const Listed* latest(std::string_view full_name) const {
    const auto found = latest_by_full_name_.find(full_name);
    return found == latest_by_full_name_.end() ? nullptr : &found->second;
  }
  // Finds inactive versions too, unlike latest, which gives null when a package has no active
  // version.
  const Listed* by_id(std::string_view id) const {
    const auto found = versions_by_id_.find(id);
    return found == versions_by_id_.end() ? nullptr : &found->second;
  }
  bool placed(std::string_view full_name) const { return resolved_.contains(full_name); }

  // Places `root` after everything it depends on, depth first.
  orvel::expected<void, std::string> place(const Listed& root) {
    if (auto entered = enter(root); !entered) return entered;
    while (!stack_.empty()) {
      // enter may grow stack_ and move its frames, which would leave this reference dangling. So
      // next is advanced before the call and the loop starts over right after it.
      Frame& top = stack_.back();
      const auto& dependencies = top.listed.version->dependencies();
      if (top.next < dependencies.size()) {
        const std::string_view dependency = dependencies[top.next++];
        const Listed* found = by_id(dependency);
        if (!found) return fail(fmt::format("Required dependency {} is unavailable.", dependency));
        if (auto entered = enter(*found); !entered) return entered;
        continue;
      }
      // All dependencies are placed by now, so the package itself can follow. If A needs B and C,
      // and B needs C, the stack grows to A, B, C and the result is C, B, A; A's own request for C
      // finds it placed already.
      in_progress_.erase(top.id);
      resolved_.insert_or_assign(top.listed.package->full_name,
                                 top.listed.version->version_number());
      result_.push_back(copy_out(top.listed));
      stack_.pop_back();
      // Checked after each placement, so 250 packages pass and the 251st fails.
      if (result_.size() > kMaxResolvedPackages) {
        return fail("This modpack resolves to too many packages.");
      }
    }
    return {};
  }

  // Moves the list out, so it is the last call made on a Resolution.
  std::vector<ResolvedPackage> take() { return std::move(result_); }

 private:
  // One package on the current path. next is the index of the dependency to look at on return to
  // this frame, and id is kept to take the package out of in_progress_ again.
  struct Frame {
    Listed listed;
    std::string id;
    std::size_t next = 0;
  };

  orvel::expected<void, std::string> fail(std::string message) {
    // Only the stack is emptied. in_progress_ and result_ keep their entries, so a Resolution is
    // to be dropped after a failure, as resolve_profile_packages does.
    stack_.clear();
    return orvel::make_unexpected(std::move(message));
  }

  // Pushes a package whose dependencies are still to be walked; nothing when it is placed at
  // that very version already.
  orvel::expected<void, std::string> enter(const Listed& listed) {
    const std::string_view full_name = listed.package->full_name;
    const std::string_view version = listed.version->version_number();
    // Lookup is by full name alone, so "X" placed at 1.0.0 and asked for at 1.1.0 is reported as a
    // conflict.
    if (const auto found = resolved_.find(full_name); found != resolved_.end()) {
      if (found->second == version) return {};
      return fail(fmt::format("Conflicting versions of {} are required ({} and {}).", full_name,
                              found->second, version));
    }
    std::string id = id_of(full_name, version);
    // The set holds the ids on the stack. If A needs B and B needs the same version of A, that id
    // is still in the set at the second request, and the insert fails.
    if (!in_progress_.insert(id).second) {
      return fail(fmt::format("A dependency cycle includes {}.", id));
    }
    stack_.push_back(Frame{listed, std::move(id), 0});
    return {};
  }

  std::unordered_map<PackageId, Listed, IdHash, IdEqual> versions_by_id_;
  std::unordered_map<std::string_view, Listed> latest_by_full_name_;
  std::unordered_map<std::string_view, std::string_view> resolved_;
  std::unordered_set<std::string> in_progress_;
  std::vector<Frame> stack_;
  std::vector<ResolvedPackage> result_;
};

}  // namespace

std::string package_label(const ResolvedPackage& package) {
  return id_of(package.full_name, package.version.version_number);
}

orvel::expected<std::vector<ResolvedPackage>, std::string> resolve_profile_packages(
    const ListingData& listing, std::span<const std::string> direct_ids, const BepInExGame& game) {
  // Returns before the indexes are built and before the BepInEx pack would be added.
  if (direct_ids.empty()) return std::vector<ResolvedPackage>{};
  Resolution resolution(listing);
  for (const std::string& id : direct_ids) {
    // An id is first taken as a full name, which picks the latest active version, and then as a
    // full name with a version, which picks exactly that one. "Foo-Bar" and "Foo-Bar-1.2.0" are
    // both accepted.
    const Listed* found = resolution.latest(id);
    if (!found) found = resolution.by_id(id);
    if (!found) return orvel::make_unexpected(fmt::format("Mod package {} is unavailable.", id));
    if (auto placed = resolution.place(*found); !placed) {
      return orvel::make_unexpected(std::move(placed).error());
    }
  }
  // Any version of the pack brought in by a dependency is enough; the latest is added only when
  // there is none.
  if (!resolution.placed(game.bepinex_package)) {
    const Listed* pack = resolution.latest(game.bepinex_package);
    if (!pack) return orvel::make_unexpected(std::string("The BepInEx runtime is unavailable."));
    if (auto placed = resolution.place(*pack); !placed) {
      return orvel::make_unexpected(std::move(placed).error());
    }
  }
  return resolution.take();
}

}  // namespace orvel::lethal_company
