#!/usr/bin/env python3
"""A group conversation holding 5,000 loaded messages, in the launcher's window: the page-side cost
of one conversation poll that brings nothing new, and of one that brings one message, against
sorting the same 5,000 records with the same comparison alone in the same page.

The group surface is the one the account bundle ships, built here with its module tests' scripted
backend (tests/ui/support/groups-page.mjs, production React) and run in the launcher's window once
the home is interactive. History is loaded page by page with "Load older messages" until 5,000
bubbles stand. A poll's time runs from the moment the scripted backend hands back the newest page
until the renderer has nothing left to do and the layout is clean; the sort alone is timed the same
way (the same wait and layout after it), over the records in the order the conversation holds them.
Goals: the quiet poll within 1.5x the sort, the poll with one message within 3x.
Prints bench/paired.hpp's "ratio |" lines. Not part of CTest.

usage: bench/shell/groups_page.py [--build build/dev] [--rounds 7]
"""
import argparse
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no compiled cache left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagebench import ROOT, Stage, ratio_line, wait_interactive  # noqa: E402

HISTORY = 5000

SETUP = """async () => {
  const G = window.__groups;
  const root = document.createElement('div');
  root.id = 'root';
  for (const [k, v] of Object.entries({position: 'fixed', left: '40px', top: '40px', width: '900px',
      height: '600px', zIndex: '99', background: '#080808'})) root.style[k] = v;
  document.body.append(root);
  const me = 'aaaaaaaa-0000-4000-8000-000000000001';
  const other = 'aaaaaaaa-0000-4000-8000-000000000002';
  G.backend.seed({me, names: {[me]: 'Steve_M', [other]: 'Alex_K'}, groups: [{id: 'bbbbbbbb-0000-4000-8000-000000000001',
    name: 'Bench', ownerId: me, members: [[me, 'member'], [other, 'member']], messages: %d, senders: [me, other]}]});
  G.render({account: {id: me, username: 'Steve_M'}, friends: []});
  const count = () => document.querySelectorAll('.group-bubble').length;
  const until = async (test) => { while (!test()) await new Promise((r) => setTimeout(r, 10)); };
  await until(() => count() === 100);
  while (count() < %d) {
    const held = count();
    document.querySelector('.group-older button').click();
    await until(() => count() > held && !document.querySelector('.group-older button[disabled]'));
  }
  return count();
}""" % (HISTORY, HISTORY)

# One round: a quiet poll, a poll bringing one message, and the sort alone.
ROUND = """async () => {
  const G = window.__groups;
  const group = 'bbbbbbbb-0000-4000-8000-000000000001';
  const settle = async (t0) => {
    await G.idle();
    document.getElementById('root').getBoundingClientRect();
    return performance.now() - t0;
  };
  const nextPoll = () => new Promise((resolve) => {
    G.backend.onAnswer = (name) => {
      if (name !== 'social_group_messages_page') return;
      G.backend.onAnswer = null;
      const t0 = performance.now();
      resolve(settle(t0));
    };
  });
  const count = () => document.querySelectorAll('.group-bubble').length;
  const before = count();
  const quiet = await nextPoll();
  if (count() !== before) throw new Error('a quiet poll changed the list');
  G.post(group, 'aaaaaaaa-0000-4000-8000-000000000002', 'one more');
  const one = await nextPoll();
  if (count() !== before + 1) throw new Error(`the poll with one message left ${count()} bubbles`);
  const records = G.backend.groups.get(group).messages.slice(-%d)
    .map(({id, senderId, senderName, body, createdAt}) => ({id, senderId, senderName, body, createdAt}));
  const t0 = performance.now();
  records.sort(G.compareMessages);
  const sort = await settle(t0);
  return {quiet, one, sort, held: before + 1};
}""" % HISTORY


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--rounds", type=int, default=7)
    args, _ = parser.parse_known_args()
    page = subprocess.run(
        [os.path.join(ROOT, "node_modules", ".bin", "esbuild"), os.path.join(ROOT, "tests/ui/support/groups-page.mjs"),
         "--bundle", "--format=iife", "--minify", "--loader:.txt=text", "--jsx=automatic",
         "--define:process.env.NODE_ENV=\"production\"", "--log-level=warning"],
        check=True, capture_output=True, text=True).stdout
    with Stage(args.build) as stage:
        browser = stage.open_launcher()
        try:
            browser.set_script_timeout(600)
            wait_interactive(browser)
            browser.run(page + "\ndone(true);")
            held = browser.call(SETUP)
            if held != HISTORY:
                raise SystemExit(f"the conversation holds {held} messages, not {HISTORY}")
            browser.call(ROUND)  # warm-up
            rounds = [browser.call(ROUND) for _ in range(args.rounds)]
        finally:
            browser.close()
    sort = [r["sort"] for r in rounds]
    print(ratio_line(f"group poll, nothing new, {HISTORY:,} held", [r["quiet"] for r in rounds], sort,
                     at_most=1.5, peer_name="sort alone"))
    print(ratio_line(f"group poll, one message, {HISTORY:,} held", [r["one"] for r in rounds], sort,
                     at_most=3.0, peer_name="sort alone"))


if __name__ == "__main__":
    main()
