// The two schemes of the web context: "orvel" serves the embedded interface, "ipc" admits and
// answers the page's command calls.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "shell/body_reader.hpp"
#include "shell/ipc.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_script.hpp"
#include "shell/reply_encoding.hpp"
#include "shell/shell_state.hpp"

namespace orvel::shell {

namespace {

using Weak = std::weak_ptr<ShellState>;

// Builds the one response shape that the asset and command paths share, and answers the request
// for good, so a request must come here or to refuse() exactly once. Each created object is
// unreferenced as soon as its next owner holds it; the soup headers are the exception, since the
// response takes them over.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            std::string body, const std::vector<std::pair<std::string, std::string>>& headers,
            bool deflated = false) {
  // A deflated body's length is only known once it has been read.
  const auto length = deflated ? gint64{-1} : static_cast<gint64>(body.size());
  // The size had to be read before this move empties `body`.
  auto* stream = body_stream(std::move(body), deflated);
  auto* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  auto* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type of a reply from its headers; the response's own type is not among them.
  soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
  // Appending keeps several headers of one name, where replacing would leave just the last.
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Ends the request as a failed load: the page's fetch rejects and there is no status or body to
// read. The request keeps its own copy of the error, so it is freed here.
void refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// ---- orvel: the embedded interface ----

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto state = static_cast<Weak*>(data)->lock();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null `state` means the shell has been destroyed while the web context still delivers
  // requests.
  if (!state || uri == nullptr || !is_app_origin_uri(uri)) {
    refuse(request, "not the embedded interface");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = serve_asset(state->context.assets, state->context.config.content_security_policy,
                            path ? path : "/");
  // The policy header goes out just with answers that carry one.
  if (answer.content_security_policy) {
    finish(request, answer.status, answer.content_type, std::move(answer.body),
           {{"Content-Security-Policy", *answer.content_security_policy}});
  } else {
    finish(request, answer.status, answer.content_type, std::move(answer.body), {});
  }
}

// ---- ipc: command calls ----

// Taken by value: a large answer (a whole workspace record) moves into the response, not copied.
void send_reply(WebKitURISchemeRequest* request, app::CommandReply reply, int status = 200) {
  // The type and headers are computed from `wire` before its body is moved into the response.
  auto wire = wire_reply(std::move(reply));
  const auto type = wire_content_type(wire);
  const auto headers = wire_headers(wire);
  finish(request, status, type, std::move(wire.body), headers, wire.deflated);
}

// The page's call carries no pointer event, so the drag starts from the pointer's present root
// position, as button 1 and with the current time. Without a window, seat or pointer it does
// nothing.
void begin_move_drag(ShellState& state) {
  if (!state.window) return;
  auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(state.window)));
  auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(state.window, 1, x, y, GDK_CURRENT_TIME);
}

// The shell's own commands; the capability decided already whether the page may call them.
app::CommandReply run_shell_command(ShellState& state, const std::string& command,
                                    const std::string& body, bool bytes) {
  // Checked before the name, so raw bytes are rejected even for commands that ignore their body.
  if (bytes) return reject_with(fmt::format("command {} takes a JSON argument record", command));
  if (command == "plugin:window|start_dragging") {
    begin_move_drag(state);
    return resolve_with_json("null");
  }
  if (command == "plugin:window|minimize") {
    if (state.window) gtk_window_iconify(state.window);
    return resolve_with_json("null");
  }
  if (command == "plugin:window|close") {
    // Answer first: the close may take the page, and this request, with it.
    Weak weak = state.weak_from_this();
    // The idle callback holds a weak pointer, so a shell destroyed before that turn is neither
    // kept alive nor touched.
    post_to_main_later([weak] {
      if (auto alive = weak.lock()) alive->request_close();
    });
    return resolve_with_json("null");
  }
  if (command == "plugin:app|version") {
    // The page parses each JSON reply, so the version must go out as a quoted string: 1.2.0 is
    // sent as "1.2.0" with its quotes.
    return resolve_with_json(nlohmann::json(state.context.config.version).dump());
  }
  if (command == "plugin:event|listen") {
    std::string event;
    // One catch covers malformed JSON, a body that is not an object, a missing `event` and one
    // that is not a string.
    try {
      event = nlohmann::json::parse(body).at("event").get<std::string>();
    } catch (const nlohmann::json::exception& e) {
      return reject_with(
          fmt::format("invalid args `event` for command `{}`: {}", command, e.what()));
    }
    // The limit counts bytes, not characters: 128 pass and 129 are rejected.
    if (event.empty() || event.size() > 128) {
      return reject_with(
          fmt::format("invalid args `event` for command `{}`: bad event name", command));
    }
    // Just the name is recorded here; the handlers themselves stay in the page's script, which
    // drops its handler again if this call is rejected.
    state.page_events.insert(event);
    return resolve_with_json("null");
  }
  return reject_with(fmt::format("Command {} not found", command));
}

// An admitted call whose body has been read whole.
void run_call(ShellState& state, WebKitURISchemeRequest* request, const std::string& command,
              std::string body, bool bytes) {
  if (command.starts_with("plugin:")) {
    // The shell's own records are a few names long and are parsed here on the window's thread,
    // where a large one would stall the window while it is parsed.
    if (body.size() > k_max_shell_call_body) {
      send_reply(request, reject_with(body_too_large(command, k_max_shell_call_body)), 413);
      return;
    }
    send_reply(request, run_shell_command(state, command, body, bytes));
    return;
  }

  // Keeps the request alive until the reply is sent. The task that sends it drops this reference
  // on the main thread, so the sink has to be called for the request to be finished and released.
  g_object_ref(request);
  // Copies of the sink share this flag. The first call swaps false for true and goes on; a later
  // one reads true and returns, since a second reply would finish the request twice and drop a
  // reference it does not own.
  auto reply_once = std::make_shared<std::atomic<bool>>(false);
  app::ReplySink sink = [request, reply_once](app::CommandReply reply) {
    if (reply_once->exchange(true)) return;
    // WebKit objects may be used on the main thread only, whichever thread calls the sink.
    post_to_main([request, reply = std::move(reply)]() mutable {
      send_reply(request, std::move(reply));
      g_object_unref(request);
    });
  };
  state.app->dispatch(app::CommandCall{command, std::move(body), bytes, state.handle},
                      std::move(sink));
}

// The checks run from cheap to costly, and the body is read last. Callers that fail the key or
// command check get a failed load; from the capability check on, failures are replies marked
// "reject", whose message the script throws to the calling code.
void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto state = static_cast<Weak*>(data)->lock();
  if (!state) {
    refuse(request, "the shell is gone");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string verb = method ? method : "GET";
  // The page is of another origin and sends a custom key header, so the web view asks with OPTIONS
  // first. That preflight carries no key and has to be answered before the key check. The page may
  // reuse the answer for 600 seconds, ten minutes.
  if (verb == "OPTIONS") {
    finish(request, 204, "text/plain", "",
           {{"Access-Control-Allow-Origin", std::string(k_app_origin)},
            {"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Headers", "Content-Type, " + std::string(k_invoke_key_header)},
            {"Access-Control-Max-Age", "600"}});
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key =
      headers ? soup_message_headers_get_one(headers, std::string(k_invoke_key_header).c_str())
              : nullptr;
  // A call without this run's key did not come from the shell's own script interface.
  if (verb != "POST" || key == nullptr || !invoke_key_matches(state->invoke_key, key)) {
    refuse(request, "not an admitted caller");
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto command = command_from_ipc_uri(uri ? uri : "");
  if (!command) {
    refuse(request, "no command");
    return;
  }

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const std::string label = state->label_of(view);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  // A request without a view, or from a view that shows a page outside the app origin, counts as
  // not local in the capability check.
  const bool local = page != nullptr && is_app_origin_uri(page);
  // Admission comes before the body is read, so a command the page may not call costs no
  // buffering. The rejection keeps status 200; the reply header tells the script that it failed.
  if (auto admitted = state->context.acl.admit(*command, label, local); !admitted) {
    send_reply(request, reject_with(admitted.error()));
    return;
  }

  // The type comes back without its parameters, so "application/octet-stream; x=y" still counts as
  // bytes.
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  const bool bytes = type != nullptr && std::string_view(type) == "application/octet-stream";
  // A declared length already over the cap needs no reading at all.
  if (headers && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) >
          k_max_call_body) {
    send_reply(request, reject_with(body_too_large(*command, k_max_call_body)), 413);
    return;
  }
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // A call without a body stream still runs, with empty arguments.
  if (stream == nullptr) {
    run_call(*state, request, *command, {}, bytes);
    return;
  }
  // The read ends after this handler has returned, so the request needs a reference of its own.
  // The callback drops it after each outcome; run_call() takes another when the reply comes later.
  g_object_ref(request);
  Weak weak = state;
  read_body_async(
      stream, k_max_call_body,
      [weak, request, command = *command, bytes](orvel::expected<std::string, BodyFailure> body) {
        // The shell may have gone while the body was being read; the request must be finished all
        // the same, or the page's call would stay pending.
        auto alive = weak.lock();
        if (!alive) {
          refuse(request, "the shell is gone");
        } else if (!body && body.error() == BodyFailure::too_large) {
          send_reply(request, reject_with(body_too_large(command, k_max_call_body)), 413);
        } else if (!body) {
          send_reply(request,
                     reject_with(fmt::format("command {} arguments could not be read", command)));
        } else {
          run_call(*alive, request, command, std::move(*body), bytes);
        }
        g_object_unref(request);
      });
  g_object_unref(stream);
}

// Runs when the web context drops a scheme registration and frees the pointer allocated for it.
void destroy_weak(gpointer data) {
  delete static_cast<Weak*>(data);
}

}  // namespace

// The context must exist before this is called. Marking both schemes secure and CORS-enabled lets
// the page at one scheme fetch from the other without being blocked as mixed or unsupported
// content.
void register_schemes(const std::shared_ptr<ShellState>& state) {
  auto* security = webkit_web_context_get_security_manager(state->web_context);
  for (auto scheme : {k_app_scheme, k_ipc_scheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  // Each registration owns its own heap-allocated weak pointer. A shared pointer here would let
  // the web context keep the shell state alive.
  webkit_web_context_register_uri_scheme(state->web_context, std::string(k_app_scheme).c_str(),
                                         on_app_request, new Weak(state), destroy_weak);
  webkit_web_context_register_uri_scheme(state->web_context, std::string(k_ipc_scheme).c_str(),
                                         on_ipc_request, new Weak(state), destroy_weak);
}

// ---- the window as the command layer sees it ----

namespace {

// Lets command code on any thread query and resize the window. Each query runs on the main thread
// through run_on_main_sync(), and the caller gets nullopt or false when the loop has stopped, the
// wait times out or the window is gone.
class MainWindowHandle final : public app::Window {
 public:
  MainWindowHandle(Weak state, std::string label)
      : state_(std::move(state)), label_(std::move(label)) {}

  std::string label() const override { return label_; }

  std::optional<std::string> current_url() const override {
    // The task captures this copy and not `this`: after a timeout it may still run, when the
    // handle could already be destroyed.
    Weak weak = state_;
    return run_on_main_sync<std::optional<std::string>>(
        [weak]() -> std::optional<std::string> {
          auto state = weak.lock();
          if (!state || !state->view) return std::nullopt;
          const char* uri = webkit_web_view_get_uri(state->view);
          if (uri == nullptr) return std::nullopt;
          // Copied while still on the main thread, because the view owns the text and may replace
          // it on the next navigation.
          return std::string(uri);
        },
        std::nullopt);
  }

  std::optional<app::MonitorInfo> current_monitor() const override {
    Weak weak = state_;
    return run_on_main_sync<std::optional<app::MonitorInfo>>(
        [weak]() -> std::optional<app::MonitorInfo> {
          auto state = weak.lock();
          if (!state || !state->window) return std::nullopt;
          // The widget has no GDK window until it is realized.
          GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(state->window));
          if (!gdk_window) return std::nullopt;
          GdkMonitor* monitor =
              gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
          if (!monitor) return std::nullopt;
          const int scale = gdk_monitor_get_scale_factor(monitor);
          GdkRectangle area{};
          gdk_monitor_get_geometry(monitor, &area);
          if (scale <= 0 || area.width <= 0 || area.height <= 0) return std::nullopt;
          // GDK gives the geometry in application pixels, so it is multiplied by the scale: 1920
          // by 1080 at scale 2 is reported as 3840 by 2160 with scale 2.0.
          return app::MonitorInfo{
              static_cast<std::uint32_t>(area.width) * static_cast<std::uint32_t>(scale),
              static_cast<std::uint32_t>(area.height) * static_cast<std::uint32_t>(scale),
              static_cast<double>(scale)};
        },
        std::nullopt);
  }

  bool set_logical_size(std::uint32_t width, std::uint32_t height) override {
    Weak weak = state_;
    return run_on_main_sync<bool>(
        [weak, width, height] {
          auto state = weak.lock();
          // Sides from 1 to 32768 (1 << 15) are taken, so the casts to int below cannot overflow;
          // 0 and 32769 return false.
          if (!state || !state->window || width == 0 || height == 0 || width > 1u << 15 ||
              height > 1u << 15) {
            return false;
          }
          // The geometry hints keep the minimum size whatever is asked here.
          gtk_window_resize(state->window, static_cast<int>(width), static_cast<int>(height));
          return true;
        },
        false);
  }

 private:
  Weak state_;
  std::string label_;
};

}  // namespace

std::shared_ptr<app::Window> make_window_handle(const std::shared_ptr<ShellState>& state) {
  return std::make_shared<MainWindowHandle>(state, state->context.config.window.label);
}

}  // namespace orvel::shell
