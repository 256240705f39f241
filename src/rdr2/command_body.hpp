#pragma once
// The shape of every RDR2 command that touches the workspace: its file work runs as one body on
// the runtime's blocking pool, the body opens the workspace first and holds it to its end, and
// the caller waits for the body. Several bodies may run at once; the lock file lets one through
// and fails the others at once.
#include <string>
#include <type_traits>
#include <utility>

#include "core/runtime/runtime.hpp"
#include "rdr2/errors.hpp"
#include "rdr2/workspace.hpp"

namespace orvel::rdr2 {

// Runs `body(Rdr2WorkspaceHandle&)`, which answers an Rdr2Result<T>, and waits for it. A failure
// of opening the workspace or of the body passes through unchanged; a blocking job that the
// runtime lost (it threw, or was dropped) becomes "RDR2 workspace: {}" with the runtime's text.
template <class Body>
auto run_rdr2_body(core::Runtime& runtime, Body body)
    -> std::invoke_result_t<Body&, Rdr2WorkspaceHandle&> {
  using Result = std::invoke_result_t<Body&, Rdr2WorkspaceHandle&>;
  auto job = runtime.spawn_blocking([body = std::move(body)]() mutable -> Result {
    auto workspace = open_rdr2_workspace();
    if (!workspace) return orvel::make_unexpected(std::move(workspace).error());
    // The handle lives until the body has returned, so the lock covers all of its work.
    return body(*workspace);
  });
  auto outcome = job.get();
  if (!outcome) return orvel::make_unexpected(Rdr2Error::wrapped(outcome.error().what));
  return std::move(*outcome);
}

template <class Body>
auto run_rdr2_body(Body body) {
  return run_rdr2_body(core::runtime(), std::move(body));
}

}  // namespace orvel::rdr2
