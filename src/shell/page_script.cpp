/*
 * Holds the JavaScript interface the shell gives its page and fills in its placeholders. In the
 * script, invoke() posts a command to the ipc scheme with the run's key, then returns or throws
 * the decoded value according to the reply header. listen() stores the handler first and then
 * announces the event name to the shell; events come back through the hidden __emit, which
 * page_event_script() calls. The script installs itself only in the top frame and only once, and
 * the header names, body cap and messages come from the same constants the native side uses.
 */
#include "shell/page_script.hpp"

#include <nlohmann/json.hpp>

#include "shell/ipc.hpp"
#include "shell/reply_encoding.hpp"

namespace orvel::shell {

namespace {

// Operations, by role: currentWindow() (minimize, close), invoke(command, args), version(),
// listen(event, handler), and the drag-region attribute. Arguments travel as the JSON record, or
// as raw bytes when given an ArrayBuffer or typed array; binary replies resolve as ArrayBuffer.
// A rejection carries the back end's value unchanged (a sentence, or a {code, message} record).
constexpr std::string_view k_source = R"js((() => {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "@NAME@")) return;
  const key = @KEY@;
  const label = @LABEL@;
  const dragAttribute = @DRAG@;
  const bodyCap = @BODY_CAP@;
  const tooLarge = (command) => @TOO_LARGE@.replace("{}", () => String(command));
  const handlers = new Map();
  let nextHandler = 1;

  async function invoke(command, args) {
    let body;
    let type;
    // The window refuses a body over the cap too, but only after it has crossed into the
    // launcher's process whole; a call that cannot pass is kept here.
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      type = "application/octet-stream";
      if (body.byteLength > bodyCap) throw tooLarge(command);
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      type = "application/json";
      // A UTF-16 unit is one to three bytes of UTF-8, so only a text near the cap is counted.
      if (typeof body === "string" && body.length * 3 > bodyCap) {
        if (body.length > bodyCap) throw tooLarge(command);
        body = new TextEncoder().encode(body);
        if (body.byteLength > bodyCap) throw tooLarge(command);
      }
    }
    const response = await fetch("ipc://localhost/" + encodeURIComponent(String(command)), {
      method: "POST",
      body,
      cache: "no-store",
      headers: { "Content-Type": type, @KEY_HEADER@: key },
    });
    const resolved = response.headers.get(@REPLY_HEADER@) === "resolve";
    let value;
    if ((response.headers.get("Content-Type") || "").startsWith("application/octet-stream")) {
      value = await response.arrayBuffer();
    } else {
      // A large JSON answer arrives deflated; a damaged stream fails the read, and so the call.
      const text =
        response.headers.get(@ENCODING_HEADER@) === @DEFLATED@
          ? await new Response(response.body.pipeThrough(new DecompressionStream("deflate"))).text()
          : await response.text();
      value = text === "" ? null : JSON.parse(text);
    }
    if (resolved) return value;
    throw value;
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen needs a handler");
    const id = nextHandler++;
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, handler);
    try {
      await invoke("plugin:event|listen", { event });
    } catch (error) {
      handlers.get(event).delete(id);
      throw error;
    }
    return id;
  }

  function emit(event, payloadText) {
    const registered = handlers.get(event);
    if (!registered) return;
    const payload = JSON.parse(payloadText);
    for (const [id, handler] of registered) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  const windowHandle = Object.freeze({
    label,
    minimize: () => invoke("plugin:window|minimize").then(() => undefined),
    close: () => invoke("plugin:window|close").then(() => undefined),
  });

  document.addEventListener("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute(dragAttribute)) return;
    const command = event.detail === 2 ? "plugin:window|toggle_maximize" : "plugin:window|start_dragging";
    invoke(command).catch(() => {});
  });

  const api = {
    invoke,
    listen,
    version: () => invoke("plugin:app|version"),
    currentWindow: () => windowHandle,
    dragRegionAttribute: dragAttribute,
  };
  Object.defineProperty(api, "__emit", { value: emit });
  Object.defineProperty(window, "@NAME@", { value: Object.freeze(api) });
})();
)js";

// Replaces each occurrence in place; "@NAME@", for one, stands in the source twice.
void replace_all(std::string& text, std::string_view token, std::string_view value) {
  for (auto at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

// Gives a quoted, escaped literal, so quotes, backslashes and line breaks in the text cannot end
// the string early. Invalid UTF-8 becomes the replacement character, where the default handler
// would throw.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Every placeholder in the source needs a line here, or its raw token would stay in the script as
// a syntax error or a wrong name.
std::string page_script(std::string_view invoke_key, std::string_view window_label) {
  std::string script(k_source);
  // Goes in unquoted, because the source already has quotes around this token; the js_string()
  // values bring their own.
  replace_all(script, "@NAME@", k_script_interface_name);
  // Used as a key in an object literal, where the hyphens in the header name make the quotes
  // necessary.
  replace_all(script, "@KEY_HEADER@", js_string(k_invoke_key_header));
  replace_all(script, "@REPLY_HEADER@", js_string(k_reply_header));
  replace_all(script, "@ENCODING_HEADER@", js_string(k_reply_encoding_header));
  replace_all(script, "@DEFLATED@", js_string(k_deflated_reply));
  replace_all(script, "@DRAG@", js_string(k_drag_region_attribute));
  // Inserted as a bare number, since the script compares it with byte counts.
  replace_all(script, "@BODY_CAP@", std::to_string(k_max_call_body));
  // Passing "{}" as the command leaves that mark in the sentence, and the script puts the real
  // command name there when it throws.
  replace_all(script, "@TOO_LARGE@", js_string(body_too_large("{}", k_max_call_body)));
  replace_all(script, "@LABEL@", js_string(window_label));
  replace_all(script, "@KEY@", js_string(invoke_key));
  return script;
}

// The result is an expression for the page to evaluate. The leading test makes it do nothing where
// the interface is not installed.
std::string page_event_script(std::string_view event, std::string_view payload_json) {
  // The payload is encoded a second time, as a string: {"a":1} becomes "{\"a\":1}", and emit()
  // parses it back. It therefore reaches the page as data and is never evaluated as script. With
  // no handler registered for the event, emit() returns before parsing.
  return "window." + std::string(k_script_interface_name) + " && window." +
         std::string(k_script_interface_name) + ".__emit(" + js_string(event) + ", " +
         js_string(payload_json) + ");";
}

}  // namespace orvel::shell
