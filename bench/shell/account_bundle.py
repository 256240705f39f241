#!/usr/bin/env python3
"""The account bundle's start: from inserting its script element to its global defined, in the
launcher's window (account.js from the page's own embedded origin) against MiniBrowser loading the
same bytes from the loopback server beside its copy of ui/.

Each side first boots the interface's home (pagebench.page_pair), then inserts the script five
times, each under a query of its own so neither engine answers from its cache; a time ends at the
script's load event, which fires once it has run, and it must have asked for its global's
definition (refused as a redefinition, the home having loaded the bundle already). The round's figure is the median of
the five. Goal: within 1.3x. Also prints the bundle's size against its 483,842-byte budget.
Prints bench/paired.hpp's "ratio |" lines. Not part of CTest.

usage: bench/shell/account_bundle.py [--build build/dev] [--rounds 7]
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True  # no compiled cache left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagebench import ROOT, Stage, page_pair, ratio_line  # noqa: E402

SIZE_BUDGET = 483_842
INSERTS = 5

INSERT = """async () => {
  // The home has run the bundle once already, so a later run's definition of the global is
  // refused; that it was asked for shows the run went through to it.
  const define = Object.defineProperty;
  let asked = false;
  Object.defineProperty = function (target, name, ...rest) {
    if (target === window && name === '__ORVEL_DESIGN_ACCOUNT__') asked = true;
    return define.call(this, target, name, ...rest);
  };
  const once = (n) => new Promise((resolve, reject) => {
    asked = false;
    const script = document.createElement('script');
    script.src = new URL(`account.js?bench=${Date.now()}-${n}`, location.href).href;
    script.addEventListener('error', () => reject(new Error('account.js did not load')));
    script.addEventListener('load', () => {
      const took = performance.now() - start;
      script.remove();
      if (asked && window.__ORVEL_DESIGN_ACCOUNT__ !== undefined) resolve(took);
      else reject(new Error('account.js did not define its global'));
    });
    const start = performance.now();
    document.head.append(script);
  });
  const times = [];
  for (let n = 0; n < %d; n += 1) times.push(await once(n));
  Object.defineProperty = define;
  return times.sort((a, b) => a - b)[times.length >> 1];
}""" % INSERTS


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--rounds", type=int, default=7)
    args, _ = parser.parse_known_args()
    bundle = os.path.join(args.build, "generated", "account", "account.js")
    if not os.path.exists(bundle):
        raise SystemExit(f"missing {bundle} (build orvel)")
    with open(bundle, "rb") as f:
        data = f.read()
    with Stage(args.build) as stage:
        stage.add_file("account.js", data)
        ours, peer = page_pair(stage, args.rounds, INSERT)
    print(f"account.js: {len(data):,} bytes (budget {SIZE_BUDGET:,}: "
          f"{'within' if len(data) <= SIZE_BUDGET else 'OVER'})")
    print(ratio_line("account bundle: script inserted to its global defined (median of "
                     f"{INSERTS})", ours, peer, at_most=1.3))


if __name__ == "__main__":
    main()
