// The least of the launcher's window handle a plain browser needs for the page to boot as it does in
// the launcher's window: with a handle, the boot marks the root as an app window and enables the
// window buttons. The origin is not the launcher's, so the page stays out of desktop mode and never
// calls the back end. Served to the peer browser by the benchmark's loopback server only.
window.__ORVEL_SHELL__ = {
  currentWindow() {
    return { minimize: () => Promise.resolve(), close: () => Promise.resolve() };
  },
};
