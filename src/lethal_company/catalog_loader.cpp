/*
 * Fetches a game's mod listing over HTTP and hands out a shared, read-only copy, held in one cache
 * slot per game. load_catalog holds the slot's lock from the age check to the store, so callers
 * asking for the same game queue up and later ones can reuse what the first one fetched. The fetch
 * runs as a detached task, which lets the caller give up at the deadline. That task,
 * fetch_catalog_index, checks the index and then spreads its pages over further detached runners
 * that merge into one PageRun.
 */
#include "lethal_company/catalog_loader.hpp"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/runtime/fifo_lock.hpp"
#include "core/runtime/runtime.hpp"

namespace orvel::lethal_company {
namespace {

using Clock = std::chrono::steady_clock;
using LoadResult = orvel::expected<CatalogListing, std::string>;

struct CacheEntry {
  Clock::time_point loaded_at;
  CatalogListing listing;
};

struct CacheSlot {
  core::FifoLock lock;
  std::optional<CacheEntry> entry;  // read and written only by the lock's holder
};

std::array<CacheSlot, kGameCount>& catalog_caches() {
  static std::array<CacheSlot, kGameCount> slots;
  return slots;
}

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}
CatalogLoadSettings& settings_store() {
  static CatalogLoadSettings s;
  return s;
}

LoadResult failure(std::string sentence) {
  return orvel::make_unexpected(std::move(sentence));
}

bool ok_status(int status) {
  return status >= 200 && status <= 299;
}

// A page's own reason never reaches the user: it only fails or gives its records.
std::optional<ListingPage> fetch_catalog_page(const core::HttpClient& client,
                                              const std::string& address, std::stop_token stop) {
  auto url = core::Url::parse(address);
  if (!url) return std::nullopt;
  ListingDecoder decoder(ListingDecoder::Element::package);
  core::HttpRequest request;
  request.url = std::move(*url);
  request.cap = kPageBodyLimit;
  request.stop = std::move(stop);
  request.accept_status = ok_status;
  // The body is decoded chunk by chunk as it arrives instead of being stored first. A chunk the
  // decoder refuses becomes an error code handed back to the client.
  core::BodySink sink = core::BodySink::callback([&decoder](std::string_view chunk) {
    return decoder.feed(chunk) ? std::error_code()
                               : std::make_error_code(std::errc::invalid_argument);
  });
  auto response = client.send(request, sink);
  if (!response || !response->ok() || !decoder.finish()) return std::nullopt;
  return decoder.take_page();
}

// Shared by the runners and the fetch that waits for them. The mutex covers the counters and the
// merged data; runners counts those still working, and done is signalled when it reaches zero.
struct PageRun {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t next = 0;
  std::size_t runners = 0;
  std::size_t failed = 0;
  ListingData merged;
};

}  // namespace

void set_catalog_load_settings(CatalogLoadSettings settings) {
  std::lock_guard lock(settings_mutex());
  settings_store() = std::move(settings);
}

CatalogLoadSettings catalog_load_settings() {
  std::lock_guard lock(settings_mutex());
  return settings_store();
}

LoadResult fetch_catalog_index(Game game, const CatalogClientTimes& times, std::stop_token stop) {
  const BepInExGame& row = game_row(game);
  const std::string path = listing_index_path(row.community_key);
  auto client = build_catalog_client(path, times);
  if (!client) return failure(client.error());

  core::HttpRequest request;
  request.url = *core::Url::parse(listing_index_url(row.community_key));
  request.cap = kIndexBodyLimit;
  request.stop = stop;
  request.accept_status = ok_status;
  auto response = client->send(request);
  if (!response) {
    const core::HttpError& error = response.error();
    // Size is tested first, whether or not a response had started; after that, response_started
    // separates an answer that broke off from a request that got none.
    if (error.kind == core::HttpErrorKind::streamed_too_large ||
        error.kind == core::HttpErrorKind::declared_too_large) {
      return failure(std::string(kTooLarge));
    }
    if (error.response_started) return failure(std::string(kPageUnreadable));
    return failure(std::string(kCatalogUnreachable));
  }
  if (!response->ok()) return failure(fmt::format("The {} mod catalog is unavailable.", row.title));
  auto entries = parse_catalog_index(response->body);
  if (!entries) return failure(std::move(entries).error());
  // One refused address spoils the whole index: no page is fetched from a list that is empty,
  // longer than 256 entries or only partly acceptable.
  const bool valid = !entries->empty() && entries->size() <= kMaxIndexEntries &&
                     std::all_of(entries->begin(), entries->end(), [](const std::string& e) {
                       return is_trusted_catalog_page_url(e);
                     });
  if (!valid) return failure(fmt::format("No valid {} mod catalog data was received.", row.title));

  // Six runners take the pages in index order, so at most six are being fetched or decoded at
  // once; each page joins the listing when it finishes.
  auto run = std::make_shared<PageRun>();
  // The runners read the addresses without the lock, which holds only as long as this vector is
  // not changed after they start.
  auto pages = std::make_shared<std::vector<std::string>>(std::move(*entries));
  const std::size_t runners = std::min(kPagesInFlight, pages->size());
  run->runners = runners;
  for (std::size_t r = 0; r < runners; ++r) {
    core::runtime().spawn_detached([run, pages, http = *client, stop] {
      for (;;) {
        std::size_t index = 0;
        {
          std::lock_guard lock(run->mutex);
          // Leaving the block releases the mutex, which the code after the loop locks again.
          if (run->next == pages->size()) break;
          index = run->next++;
        }
        std::optional<ListingPage> page;
        // After a stop the remaining pages are still counted off, each as failed, so the runners
        // come to their end and the waiting fetch wakes.
        if (!stop.stop_requested()) {
          try {
            page = fetch_catalog_page(http, (*pages)[index], stop);
          } catch (...) {
            // An exception has to end here as a failed page: if it left the loop, the countdown
            // below would be skipped and the waiting fetch would sleep on.
            page.reset();
          }
        }
        std::lock_guard lock(run->mutex);
        if (!page) {
          ++run->failed;
          continue;
        }
        ListingData& merged = run->merged;
        if (merged.packages.empty()) {
          merged.packages = std::move(page->packages);
        } else {
          merged.packages.insert(merged.packages.end(),
                                 std::make_move_iterator(page->packages.begin()),
                                 std::make_move_iterator(page->packages.end()));
        }
        merged.arenas.push_back(std::move(page->arena));
      }
      std::lock_guard lock(run->mutex);
      if (--run->runners == 0) run->done.notify_all();
    });
  }
  std::unique_lock lock(run->mutex);
  run->done.wait(lock, [&] { return run->runners == 0; });
  // A partial listing is never returned: with 40 pages and 3 failures the other 37 are dropped,
  // and the message says 3.
  if (run->failed != 0 || run->merged.packages.empty()) {
    return failure(fmt::format("Mod catalog pages could not be loaded ({} failed). Please retry.",
                               run->failed));
  }
  run->merged.packages.shrink_to_fit();
  return CatalogListing(std::make_shared<const ListingData>(std::move(run->merged)));
}

LoadResult load_catalog(Game game, bool refresh) {
  const CatalogLoadSettings settings = catalog_load_settings();
  // Fixed before the lock wait: after 12 seconds in the queue, 18 of the default 30 remain for the
  // fetch. It runs on the real clock, while settings.now only stamps and ages entries.
  const Clock::time_point deadline = Clock::now() + settings.deadline;
  CacheSlot& slot = catalog_caches()[game_index(game)];
  std::optional<core::FifoLock::Guard> held = slot.lock.lock_until(deadline);
  if (!held) return failure(std::string(kCatalogTimeout));
  if (!refresh && slot.entry && settings.now() - slot.entry->loaded_at < settings.reuse) {
    return slot.entry->listing;
  }

  // Owned jointly by the task and the caller, so a task that outlives the deadline still has
  // somewhere to put its result, which then never reaches the slot.
  struct Fetch {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<LoadResult> result;
    std::stop_source stop;
  };
  auto fetch = std::make_shared<Fetch>();
  core::runtime().spawn_detached([fetch, game, times = settings.client] {
    // Starts as a failure so that an exception still leaves an answer; without one the caller
    // would sleep until the deadline.
    LoadResult result = failure(std::string(kCatalogUnreachable));
    try {
      result = fetch_catalog_index(game, times, fetch->stop.get_token());
    } catch (...) {
    }
    std::lock_guard lock(fetch->mutex);
    fetch->result.emplace(std::move(result));
    fetch->done.notify_all();
  });
  std::unique_lock lock(fetch->mutex);
  if (!fetch->done.wait_until(lock, deadline, [&] { return fetch->result.has_value(); })) {
    // Abandoned: the page requests see the stop and close their connections; the slot keeps
    // what it had and nothing held is served.
    fetch->stop.request_stop();
    return failure(std::string(kCatalogTimeout));
  }
  LoadResult result = std::move(*fetch->result);
  lock.unlock();
  if (result) {
    slot.entry = CacheEntry{settings.now(), *result};
    return result;
  }
  // The old entry keeps its old stamp, so the next call tries to fetch again. A requested refresh
  // reports the failure instead.
  if (!refresh && slot.entry) return slot.entry->listing;
  return result;
}

#ifdef ORVEL_TEST_HOOKS
void forget_catalog_caches_for_tests() {
  for (CacheSlot& slot : catalog_caches()) {
    // Waits for a load in progress, because the entry belongs to the lock's holder.
    core::FifoLock::Guard held = slot.lock.lock();
    slot.entry.reset();
  }
}
#endif

}  // namespace orvel::lethal_company
