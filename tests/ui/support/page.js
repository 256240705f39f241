// The page side of the module-test harness: a mock services record whose `invoke` the test answers,
// and a mount helper that imports one module of ui/.
const calls = [];
const answers = new Map();
const notices = [];
let nextId = 1;

function invoke(command, args = {}) {
  const call = { id: nextId++, command, args: JSON.parse(JSON.stringify(args ?? {})), settled: null };
  calls.push(call);
  return new Promise((resolve, reject) => {
    call.resolve = resolve;
    call.reject = reject;
    const canned = answers.get(command);
    if (canned) settle(call.id, canned.how, canned.value);
  });
}

function settle(id, how, value) {
  const call = calls.find((c) => c.id === id);
  if (!call) throw new Error(`no invoke call ${id}`);
  if (call.settled) throw new Error(`invoke call ${id} is already settled`);
  call.settled = how;
  (how === "resolve" ? call.resolve : call.reject)(value);
}

const routeListeners = new Set();
const services = {
  invoke,
  reveal() {},
  animate() { return null; },
  cancelMotion() {},
  subscribeRoute(listener) {
    routeListeners.add(listener);
    return () => routeListeners.delete(listener);
  },
  activeRoute() { return window.location.hash.slice(1) || "game"; },
  notify(notice) { notices.push(notice); },
  preferences: null,
};

async function mount(modulePath, exportName, args) {
  const module = await import(new URL(modulePath, `${window.location.origin}/`).href);
  const fn = module[exportName];
  if (typeof fn !== "function") throw new Error(`${modulePath} has no export ${exportName}`);
  const result = fn(...args.map((a) => (a === "$services" ? services : a)));
  window.__harness.last = result;
  return result === undefined ? null : typeof result;
}

window.__harness = {
  ready: true,
  calls,
  notices,
  services,
  settle,
  mount,
  answer(command, how, value) { answers.set(command, { how, value }); },
};
