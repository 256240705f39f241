#pragma once
// The page's own network in builds with test hooks: with ORVEL_TEST_NETWORK set, the web view goes
// through a loopback proxy that tunnels CONNECT for the file's "connectTo" hosts to their loopback
// ports and refuses everything else, and "pageCertificates" {host: certificate file} makes the web
// context accept exactly that certificate for that host. Release builds have neither.
#include <webkit2/webkit2.h>

namespace orvel::shell {

#ifdef ORVEL_TEST_HOOKS
// Applies the file's page settings to `context`; without the variable nothing changes.
void apply_page_network(WebKitWebContext* context);
#else
inline void apply_page_network(WebKitWebContext*) {}
#endif

}  // namespace orvel::shell
