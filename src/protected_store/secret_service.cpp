/*
 * Looks up, stores and clears one key in the user's keyring through blocking libsecret calls,
 * without letting a stuck keyring block the caller past its timeout. The three operations first
 * check that a session bus exists, then hand their libsecret call to `bounded`, which runs it on a
 * detached thread and waits for the result. A call that misses its deadline is cancelled and
 * counted in `abandoned_running`. While that count is above zero, new calls of any of the three
 * kinds get their timeout answer at once.
 */
#include "protected_store/secret_service.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <libsecret/secret.h>

namespace orvel::protected_store::secret_service {
namespace {

// The schema name and the "kind" attribute both take part in matching. Changing either makes a key
// already stored look absent, and `obtain_protection_key` could then make a second one that opens
// none of the earlier blobs.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "dev.orvel.design-preview.ProtectedDataKey",
      SECRET_SCHEMA_NONE,
      {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// The attributes that name our one key. The table borrows static strings.
GHashTable* key_attributes() {
  // No destroy functions are set, so the table must hold only static strings; each caller drops
  // its own reference after the libsecret call.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("kind"), const_cast<char*>("protected-data-key"));
  return table;
}

// Calls given up at their deadline whose thread has not ended yet.
std::atomic<int> abandoned_running{0};

#ifdef ORVEL_TEST_HOOKS
std::atomic<long long> lookup_delay_ms{0};
std::atomic<long long> store_delay_ms{0};
// Sleeps inside the work, before the result is published, so the delay counts against the timeout.
// With a store delay of 500 ms and a timeout of 100 ms, the caller gets `no_answer` although the
// value was stored.
void hold_answer(const std::atomic<long long>& delay) {
  if (const long long ms = delay.load(); ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}
#endif

// Runs `work` on a detached thread and waits at most `timeout`. The thread shares ownership of
// everything it touches (and of `held`), so abandoning it after the deadline is safe; the
// cancellable tells libsecret to give up as soon as it can.
template <class Result>
Result bounded(std::chrono::milliseconds timeout, Result on_timeout,
               std::function<Result(GCancellable*)> work, std::shared_ptr<const void> held = {}) {
  struct Job {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool abandoned = false;
    Result result{};
    GCancellable* cancellable = g_cancellable_new();
    ~Job() { g_object_unref(cancellable); }
  };
  // Example: with a 3000 ms timeout and a call that ends after 5000 ms, the caller leaves at 3000
  // with the count at 1; calls in the next 2000 ms return here, and later ones run again.
  if (abandoned_running.load() > 0) return on_timeout;
  auto job = std::make_shared<Job>();
  try {
    std::thread([job, work = std::move(work), held = std::move(held)]() mutable {
      Result result = work(job->cancellable);
      // Released before `done` is set, so a caller that receives a result is no longer sharing
      // `held` with this thread.
      held.reset();
      std::lock_guard lock(job->mutex);
      job->result = std::move(result);
      job->done = true;
      // `done` and `abandoned` change under the same mutex, so each increment made at a deadline
      // is matched by exactly one decrement here.
      if (job->abandoned) abandoned_running.fetch_sub(1);
      job->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return on_timeout;
  }
  // Declared after `job`, so the mutex is unlocked before this reference to the job is dropped.
  std::unique_lock lock(job->mutex);
  if (!job->done_cv.wait_for(lock, timeout, [&] { return job->done; })) {
    job->abandoned = true;
    abandoned_running.fetch_add(1);
    g_cancellable_cancel(job->cancellable);
    return on_timeout;
  }
  return job->result;
}

}  // namespace

bool session_bus_present() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return true;
  }
  // The systemd user bus at its well-known place, which GLib also finds without the variable.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    // The error code overload turns a missing or unreadable path into false instead of an
    // exception.
    std::error_code ec;
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
  }
  return false;
}

Lookup lookup_key(std::chrono::milliseconds timeout) {
  if (!session_bus_present()) return {};
  return bounded<Lookup>(timeout, Lookup{Answer::no_answer, {}}, [](GCancellable* cancellable) {
    GHashTable* attributes = key_attributes();
    GError* error = nullptr;
    gchar* secret = secret_password_lookupv_sync(key_schema(), attributes, cancellable, &error);
    g_hash_table_unref(attributes);
    Lookup result;
    // The error is tested first because a null secret alone only means that no item matched.
    if (error) {
      g_error_free(error);
      result.answer = Answer::unavailable;
    } else if (!secret) {
      result.answer = Answer::absent;
    } else {
      result.answer = Answer::found;
      result.value = secret;
    }
    if (secret) secret_password_free(secret);
#ifdef ORVEL_TEST_HOOKS
    hold_answer(lookup_delay_ms);
#endif
    return result;
  });
}

StoreOutcome store_key(const std::string& value, std::chrono::milliseconds timeout,
                       std::shared_ptr<const void> held) {
  // With no bus nothing can land later, so this is `refused` rather than `no_answer`, which lets
  // the caller fall back to a key file.
  if (!session_bus_present()) return StoreOutcome::refused;
  return bounded<StoreOutcome>(
      timeout, StoreOutcome::no_answer,
      [value](GCancellable* cancellable) {
        GHashTable* attributes = key_attributes();
        GError* error = nullptr;
        const gboolean stored = secret_password_storev_sync(
            key_schema(), attributes, SECRET_COLLECTION_DEFAULT, "Orvel protected data key",
            value.c_str(), cancellable, &error);
        g_hash_table_unref(attributes);
        if (error) g_error_free(error);
#ifdef ORVEL_TEST_HOOKS
        hold_answer(store_delay_ms);
#endif
        return stored == TRUE ? StoreOutcome::stored : StoreOutcome::refused;
      },
      std::move(held));
}

bool clear_key(std::chrono::milliseconds timeout) {
  if (!session_bus_present()) return false;
  return bounded<bool>(timeout, false, [](GCancellable* cancellable) {
    GHashTable* attributes = key_attributes();
    GError* error = nullptr;
    secret_password_clearv_sync(key_schema(), attributes, cancellable, &error);
    g_hash_table_unref(attributes);
    // Success is judged by the error alone, so clearing when no key was stored also gives true.
    const bool answered = error == nullptr;
    if (error) g_error_free(error);
    return answered;
  });
}

#ifdef ORVEL_TEST_HOOKS
void testing::delay_answers(std::chrono::milliseconds lookup, std::chrono::milliseconds store) {
  lookup_delay_ms.store(lookup.count());
  store_delay_ms.store(store.count());
}
#endif

}  // namespace orvel::protected_store::secret_service
