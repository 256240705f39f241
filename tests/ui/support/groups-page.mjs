// The group surface on a page of its own, over a scripted backend that keeps the groups in memory
// with the server's rules that the surface relies on (places, pages before a message, nonces).
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import words from "../../support/test-blocked-words.txt";
import { buildBlocklist, parseWordsFile } from "../../../account/name-policy.js";
import { compareMessages, createGroupsService, installGroupsService } from "../../../account/groups-service.js";
import { GroupsSurface } from "../../../account/groups-surface.js";

const refuse = (message, code = "P0001") => ({ data: null, error: { code, message } });

class Backend {
  constructor() {
    this.me = null;
    this.names = new Map();
    this.groups = new Map();
    this.calls = [];
    this.failures = new Map();
    this.held = new Map();
    this.clock = Date.parse("2026-03-01T11:00:00Z");
    this.count = 0;
    this.pending = 0;
    // Told of each answer as it is handed back (the benchmark starts its clock there).
    this.onAnswer = null;
  }

  id() {
    this.count += 1;
    return `00000000-0000-4000-8000-${this.count.toString(16).padStart(12, "0")}`;
  }

  // {me, names: {id: name}, groups: [{id, name, ownerId, members: [[id, state]], messages: n}]}
  seed({ me, names, groups = [] }) {
    this.me = me;
    for (const [id, name] of Object.entries(names)) this.names.set(id, name);
    for (const g of groups) {
      const group = { id: g.id, name: g.name, ownerId: g.ownerId, created: this.clock++, members: new Map(), messages: [] };
      for (const [user, state] of g.members) group.members.set(user, state);
      for (let i = 0; i < (g.messages ?? 0); i += 1) {
        this.post(group, g.senders ? g.senders[i % g.senders.length] : g.ownerId, `Message ${i + 1}`);
      }
      this.groups.set(g.id, group);
    }
  }

  post(group, senderId, body, nonce = null, senderName = undefined) {
    this.clock += 1000;
    const stamp = new Date(this.clock).toISOString().replace("Z", "000Z");
    group.messages.push({ id: this.id(), senderId, senderName: senderName ?? this.names.get(senderId) ?? "", body, createdAt: stamp, nonce });
  }

  counts(group) {
    const states = [...group.members.values()];
    return { memberCount: states.filter((s) => s === "member").length, reservedCount: states.length };
  }

  member(group, user = this.me) {
    return group && group.members.get(user) === "member";
  }

  async rpc(name, args) {
    this.calls.push([name, structuredClone(args)]);
    this.pending += 1;
    try {
      const hold = this.held.get(name);
      if (hold) await hold.promise;
      const failure = this.failures.get(name);
      if (failure && failure.times > 0) {
        failure.times -= 1;
        return { data: null, error: failure.error };
      }
      const answer = this.answer(name, args);
      this.onAnswer?.(name);
      return answer;
    } finally {
      this.pending -= 1;
    }
  }

  answer(name, a) {
    const group = this.groups.get(a.p_group?.toLowerCase());
    switch (name) {
      case "social_groups_snapshot": {
        const mine = [...this.groups.values()].filter((g) => g.members.has(this.me)).sort((x, y) => y.created - x.created);
        return { data: {
          groups: mine.filter((g) => this.member(g)).map((g) => ({ id: g.id, name: g.name, ownerId: g.ownerId, ...this.counts(g) })),
          invitations: mine.filter((g) => g.members.get(this.me) === "invited")
            .map((g) => ({ id: g.id, name: g.name, ownerName: this.names.get(g.ownerId) })),
        }, error: null };
      }
      case "social_group_create": {
        const id = this.id();
        const g = { id, name: a.p_name, ownerId: this.me, created: this.clock++, members: new Map([[this.me, "member"]]), messages: [] };
        for (const user of a.p_users) g.members.set(user, "invited");
        this.groups.set(id, g);
        return { data: id, error: null };
      }
      case "social_group_details":
        if (!this.member(group)) return refuse("This group is not available.");
        return { data: {
          group: { id: group.id, name: group.name, ownerId: group.ownerId, ...this.counts(group) },
          members: [...group.members].map(([userId, state]) => ({ userId, name: this.names.get(userId), state })),
        }, error: null };
      case "social_group_messages_page": {
        if (!this.member(group)) return refuse("This group is not available.");
        let end = group.messages.length;
        if (a.p_before) end = group.messages.findIndex((m) => m.id === a.p_before);
        const page = group.messages.slice(Math.max(0, end - 100), end).reverse()
          .map(({ id, senderId, senderName, body, createdAt }) => ({ id, senderId, senderName, body, createdAt }));
        return { data: page, error: null };
      }
      case "social_group_send":
        if (!this.member(group)) return refuse("This group is not available.");
        if (!group.messages.some((m) => m.senderId === this.me && m.nonce === a.p_nonce)) this.post(group, this.me, a.p_body, a.p_nonce);
        return { data: null, error: null };
      case "social_group_invite":
        if (this.counts(group).reservedCount + a.p_users.length > 10) return refuse("A group has room for 10 people, invitations included.");
        for (const user of a.p_users) group.members.set(user, "invited");
        return { data: null, error: null };
      case "social_group_respond":
        if (a.p_accept) group.members.set(this.me, "member");
        else group.members.delete(this.me);
        return { data: null, error: null };
      case "social_group_manage":
        if (a.p_action === "leave") {
          if (group.ownerId === this.me && group.members.size > 1) return refuse("Transfer ownership first if other people or invitations remain.");
          group.members.delete(this.me);
          if (group.ownerId === this.me) this.groups.delete(group.id);
        } else if (a.p_action === "delete") this.groups.delete(group.id);
        else if (a.p_action === "remove") group.members.delete(a.p_user);
        else if (a.p_action === "transfer") group.ownerId = a.p_user;
        else if (a.p_action === "rename") group.name = a.p_name;
        return { data: null, error: null };
      default:
        return refuse(`Could not find the function public.${name}`, "PGRST202");
    }
  }
}

const backend = new Backend();
installGroupsService(createGroupsService({
  client: () => backend,
  prepare: async () => {},
  blocklist: buildBlocklist(parseWordsFile(words)),
}));

let root = null;
const reported = [];
window.__groups = {
  backend,
  reported,
  // Fails the next `times` calls of a procedure with the given error.
  fail(name, error, times = Infinity) {
    backend.failures.set(name, { error, times });
  },
  hold(name) {
    let release;
    const promise = new Promise((resolve) => { release = resolve; });
    backend.held.set(name, { promise, release });
  },
  release(name) {
    backend.held.get(name)?.release();
    backend.held.delete(name);
  },
  post(groupId, senderId, body, senderName) {
    backend.post(backend.groups.get(groupId), senderId, body, null, senderName);
  },
  // Resolves once no request is open and the renderer's queued work has run (its tasks go through a
  // message channel, which the test clock leaves alone).
  async idle() {
    const tick = () => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    });
    for (let quiet = 0; quiet < 3;) {
      await tick();
      quiet = backend.pending === 0 ? quiet + 1 : 0;
    }
  },
  compareMessages,
  calls: (name) => backend.calls.filter(([n]) => n === name).map(([, args]) => args),
  render({ account, friends }) {
    root ??= createRoot(document.getElementById("root"));
    flushSync(() => root.render(createElement(GroupsSurface, { account, friends, onInvitationCount: (n) => reported.push(n) })));
  },
  unmount() {
    root?.unmount();
    root = null;
  },
};
