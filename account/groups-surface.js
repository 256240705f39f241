// The Groups tab of the Socials: the list of groups and invitations, the selected group's
// conversation, and the drawers that create a group and manage one. The surface keeps no group data of
// its own beyond what it shows; it polls the server while it is mounted.
import { createElement as h, Fragment, memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Crown, LoaderCircle, Plus, Send, Settings2, UsersRound, X } from "lucide-react";
import {
  bodyLimit, groupPlaces, groupsService, maxChosen, mergeMessages, nameLimits, pageSize, pendingSendFor,
} from "./groups-service.js";

export const snapshotEvery = 8000;
export const conversationEvery = 3500;
// Within this distance of the bottom the list keeps following new messages.
const followSlack = 72;
const fallbackError = "The group request failed. Please retry.";

const confirmLabels = {
  transfer: (name) => `Make ${name} the owner? You will become a regular member.`,
  remove: (name) => `Remove ${name} from this group?`,
  leaveOwner: () => "Leave this group? Transfer ownership first if other people or invitations remain.",
  leave: () => "Leave this group? You will lose access to its messages.",
  delete: () => "Delete this group and its messages permanently for everyone?",
};

// A v4 UUID from the page's random source; the shell's own scheme is not always a secure context,
// where `crypto.randomUUID` would be missing.
export function randomUuid() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
function shownTime(text) {
  const time = Date.parse(text);
  return Number.isFinite(time) ? timeFormat.format(time) : "";
}

const sameId = (a, b) => typeof a === "string" && typeof b === "string" && a.toLowerCase() === b.toLowerCase();
const errorText = (error) => (error instanceof Error && error.message ? error.message : fallbackError);
// Details compare by value: a poll that brings the same group keeps the object React already has.
const sameDetails = (a, b) => a !== null && b !== null && JSON.stringify(a) === JSON.stringify(b);

const Spinner = () => h(LoaderCircle, { className: "group-spin", "aria-hidden": "true", size: 16 });

const GroupMessage = memo(function GroupMessage({ message, mine }) {
  return h("div", { role: "listitem", className: mine ? "social-bubble group-bubble is-mine" : "social-bubble group-bubble", "data-message": message.id },
    h("span", { className: "group-sender" }, mine ? "You" : message.senderName),
    h("span", { className: "group-body" }, message.body),
    h("time", { dateTime: message.createdAt }, shownTime(message.createdAt)));
});

// Messages are drawn in runs whose members never change once drawn: a new message joins the last
// run until it is full, an older page makes runs of its own. A poll then touches one run, and each
// run is a layout box of its own, so the thousands of messages an old history holds are neither
// compared nor laid out again.
const runSize = 50;
export function assignRuns(messages, runOf, counter) {
  let firstKnown = messages.findIndex((message) => runOf.has(message.id));
  if (firstKnown < 0) firstKnown = messages.length;
  for (let i = firstKnown - 1, filled = runSize, key = null; i >= 0; i -= 1) {
    if (filled === runSize) {
      key = `r${counter.next++}`;
      filled = 0;
    }
    runOf.set(messages[i].id, key);
    filled += 1;
  }
  let last = null;
  let lastCount = 0;
  for (let i = firstKnown; i < messages.length; i += 1) {
    const id = messages[i].id;
    let key = runOf.get(id);
    if (key === undefined) {
      key = last !== null && lastCount < runSize ? last : `r${counter.next++}`;
      runOf.set(id, key);
    }
    lastCount = key === last ? lastCount + 1 : 1;
    last = key;
  }
  const runs = [];
  const used = new Set();
  for (const message of messages) {
    const key = runOf.get(message.id);
    const run = runs[runs.length - 1];
    if (run && run.key === key) run.messages.push(message);
    else {
      // A key seen before stands apart here; its second stretch gets a key of its own.
      const unique = used.has(key) ? `${key}-${runs.length}` : key;
      used.add(key);
      runs.push({ key: unique, messages: [message] });
    }
  }
  return runs;
}

const sameRun = (a, b) => a.accountId === b.accountId && a.messages.length === b.messages.length &&
  a.messages.every((message, i) => message === b.messages[i]);
const MessageRun = memo(function MessageRun({ messages, accountId }) {
  return h("div", { className: "group-run" },
    messages.map((message) => h(GroupMessage, { key: message.id, message, mine: sameId(message.senderId, accountId) })));
}, sameRun);

const MessageList = memo(function MessageList({ messages, accountId, runOf, counter }) {
  return h("div", { className: "group-runs" }, assignRuns(messages, runOf, counter)
    .map((run) => h(MessageRun, { key: run.key, messages: run.messages, accountId })));
});

function FriendChoices({ friends, chosen, limit, busy, onChange }) {
  return h("ul", { className: "group-choices" }, friends.map((friend) => {
    const checked = chosen.includes(friend.userId);
    return h("li", { key: friend.userId },
      h("label", { className: "group-friend-choice" },
        h("input", {
          type: "checkbox", checked, disabled: busy || (!checked && chosen.length >= limit),
          // From the held choices, so two quick ticks both count and neither passes the limit.
          onChange: () => onChange((held) => {
            if (held.includes(friend.userId)) return held.filter((id) => id !== friend.userId);
            return held.length >= limit ? held : [...held, friend.userId];
          }),
        }),
        h("span", null, friend.orvelName)));
  }));
}

export function GroupsSurface({ account, friends, onInvitationCount }) {
  const service = useMemo(() => groupsService(), []);
  const [snapshot, setSnapshot] = useState({ groups: [], invitations: [] });
  const [selectedId, setSelectedId] = useState(null);
  const [details, setDetails] = useState(null);
  const [messages, setMessages] = useState([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);
  const [drafts, setDrafts] = useState({});
  const [createOpen, setCreateOpen] = useState(false);
  const [createName, setCreateName] = useState("");
  const [createChosen, setCreateChosen] = useState([]);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [renameText, setRenameText] = useState("");
  const [inviteChosen, setInviteChosen] = useState([]);
  const [confirm, setConfirm] = useState(null);
  const [moreHistory, setMoreHistory] = useState(false);
  const [loadingOlder, setLoadingOlder] = useState(false);

  const selectedRef = useRef(null);
  const mountedRef = useRef(false);
  const followRef = useRef(true);
  const pendingRef = useRef(new Map());
  const snapshotFlight = useRef(null);
  const generationRef = useRef(0);
  const conversationFlight = useRef(null);
  const busyRef = useRef(false);
  const sendingRef = useRef(false);
  const listRef = useRef(null);
  const anchorRef = useRef(null);
  const olderLoadedRef = useRef(false);
  // Which run each drawn message belongs to, for the selected group.
  const runsRef = useRef({ runOf: new Map(), next: 0 });
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  // The latest props, for the steps that run after a wait.
  const propsRef = useRef({ account, onInvitationCount });
  propsRef.current = { account, onInvitationCount };

  const friendList = Array.isArray(friends) ? friends : [];
  const showError = useCallback((failure) => {
    if (mountedRef.current) setError(errorText(failure));
  }, []);

  const select = useCallback((id) => {
    setError("");
    setSettingsOpen(false);
    setConfirm(null);
    if (id === selectedRef.current) return;
    selectedRef.current = id;
    generationRef.current += 1;
    setSelectedId(id);
    setDetails(null);
    setMessages([]);
    setMoreHistory(false);
    olderLoadedRef.current = false;
    runsRef.current = { runOf: new Map(), next: 0 };
    setInviteChosen([]);
    followRef.current = true;
  }, []);

  // One snapshot load at a time. A tick that finds one running is skipped; an action that has just
  // changed the groups waits for the running one and loads again, since that one may predate it.
  const loadSnapshot = useCallback(async (afterRunning = false) => {
    if (snapshotFlight.current) {
      if (!afterRunning) return;
      await snapshotFlight.current;
      if (snapshotFlight.current) return snapshotFlight.current;
    }
    const run = (async () => {
      try {
        const next = await service.snapshot(propsRef.current.account);
        if (!mountedRef.current) return;
        setSnapshot(next);
        propsRef.current.onInvitationCount?.(next.invitations.length);
        if (!next.groups.some((group) => group.id === selectedRef.current)) select(next.groups[0]?.id ?? null);
      } catch (failure) {
        showError(failure);
      } finally {
        snapshotFlight.current = null;
        if (mountedRef.current) setLoading(false);
      }
    })();
    snapshotFlight.current = run;
    return run;
  }, [service, select, showError]);

  // The selected group's details and newest page together, one load per selection at a time; an
  // answer for a selection that has since changed is dropped.
  const loadConversation = useCallback(async (afterRunning = false) => {
    const id = selectedRef.current;
    if (!id) return;
    const generation = generationRef.current;
    const running = conversationFlight.current;
    if (running && running.generation === generation) {
      if (!afterRunning) return;
      await running.promise;
      if (generationRef.current !== generation) return;
      if (conversationFlight.current) return conversationFlight.current.promise;
    }
    const current = () => mountedRef.current && selectedRef.current === id && generationRef.current === generation;
    const promise = (async () => {
      try {
        const account = propsRef.current.account;
        const [nextDetails, page] = await Promise.all([service.details(account, id), service.messages(account, id)]);
        if (!current()) return;
        setDetails((held) => (sameDetails(held, nextDetails) ? held : nextDetails));
        setMessages((held) => mergeMessages(held, page));
        // Once an older page has answered, that answer says whether more history exists; the newest
        // page is full whenever the group holds 100 messages and would bring the button back.
        if (page.length === pageSize && !olderLoadedRef.current) setMoreHistory(true);
      } catch (failure) {
        if (!current()) return;
        showError(failure);
        setDetails(null);
        setMessages([]);
      } finally {
        if (conversationFlight.current?.promise === promise) conversationFlight.current = null;
      }
    })();
    conversationFlight.current = { generation, promise };
    return promise;
  }, [service, showError]);

  useEffect(() => {
    mountedRef.current = true;
    loadSnapshot();
    const timer = setInterval(() => loadSnapshot(), snapshotEvery);
    return () => {
      mountedRef.current = false;
      clearInterval(timer);
    };
  }, [loadSnapshot]);

  useEffect(() => {
    if (!selectedId) return undefined;
    loadConversation();
    const timer = setInterval(() => loadConversation(), conversationEvery);
    return () => clearInterval(timer);
  }, [selectedId, loadConversation]);

  // A confirmation asked from a member row far up the drawer is shown where it appears, at the end.
  const confirmRef = useRef(null);
  useEffect(() => {
    if (confirm) confirmRef.current?.scrollIntoView({ block: "nearest" });
  }, [confirm]);

  const groupName = details?.group.name;
  useEffect(() => {
    if (groupName !== undefined) setRenameText(groupName);
  }, [groupName]);

  // After the messages change: an older page keeps the view on the messages it showed, and
  // otherwise a list that follows the bottom stays there. Done before paint, so nothing jumps.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const anchor = anchorRef.current;
    if (anchor) {
      anchorRef.current = null;
      list.scrollTop = anchor.top + (list.scrollHeight - anchor.height);
    } else if (followRef.current) {
      list.scrollTop = list.scrollHeight;
    }
  }, [messages, details !== null]);

  const onScroll = useCallback((event) => {
    const list = event.currentTarget;
    followRef.current = list.scrollHeight - list.scrollTop - list.clientHeight < followSlack;
  }, []);

  async function busyAction(run) {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError("");
    try {
      await run();
    } catch (failure) {
      showError(failure);
    } finally {
      busyRef.current = false;
      if (mountedRef.current) setBusy(false);
    }
  }

  const createGroup = (event) => {
    event.preventDefault();
    busyAction(async () => {
      const id = await service.create(propsRef.current.account, createName, createChosen);
      await loadSnapshot(true);
      if (!mountedRef.current) return;
      select(id);
      setCreateOpen(false);
      setCreateName("");
      setCreateChosen([]);
    });
  };

  const respond = (invitation, accept) => busyAction(async () => {
    await service.respond(propsRef.current.account, invitation.id, accept);
    await loadSnapshot(true);
    if (accept && mountedRef.current) select(invitation.id);
  });

  const send = async (event) => {
    event.preventDefault();
    const id = selectedRef.current;
    const draft = id ? drafts[id] ?? "" : "";
    if (!id || draft.trim() === "" || sendingRef.current) return;
    const record = pendingSendFor(pendingRef.current.get(id), draft, randomUuid);
    pendingRef.current.set(id, record);
    sendingRef.current = true;
    setSending(true);
    setError("");
    try {
      await service.send(propsRef.current.account, id, record.body, record.nonce);
      if (pendingRef.current.get(id) === record) pendingRef.current.delete(id);
      if (!mountedRef.current) return;
      setDrafts((held) => (held[id] === record.body ? { ...held, [id]: "" } : held));
      followRef.current = true;
      loadConversation(true);
    } catch (failure) {
      showError(failure);
    } finally {
      sendingRef.current = false;
      if (mountedRef.current) setSending(false);
    }
  };

  const loadOlder = () => {
    const id = selectedRef.current;
    const oldest = messagesRef.current[0];
    const list = listRef.current;
    if (!id || !oldest || loadingOlder) return;
    busyAction(async () => {
      setLoadingOlder(true);
      followRef.current = false;
      const anchor = list ? { height: list.scrollHeight, top: list.scrollTop } : null;
      try {
        const page = await service.messages(propsRef.current.account, id, oldest.id);
        if (!mountedRef.current || selectedRef.current !== id) return;
        anchorRef.current = anchor;
        olderLoadedRef.current = true;
        setMessages((held) => mergeMessages(held, page));
        setMoreHistory(page.length === pageSize);
      } finally {
        if (mountedRef.current) setLoadingOlder(false);
      }
    });
  };

  const runConfirmed = () => {
    const pending = confirm;
    const id = selectedRef.current;
    if (!pending || !id) return;
    busyAction(async () => {
      await service.manage(propsRef.current.account, id, pending.action, pending.user ?? null);
      if (!mountedRef.current) return;
      setConfirm(null);
      if (pending.action === "leave" || pending.action === "delete") {
        if (selectedRef.current === id) select(null);
      } else {
        await loadConversation(true);
      }
      await loadSnapshot(true);
    });
  };

  const rename = (event) => {
    event.preventDefault();
    const id = selectedRef.current;
    if (!id) return;
    busyAction(async () => {
      await service.manage(propsRef.current.account, id, "rename", null, renameText);
      await loadConversation(true);
      await loadSnapshot(true);
    });
  };

  const invite = (event) => {
    event.preventDefault();
    const id = selectedRef.current;
    if (!id) return;
    busyAction(async () => {
      await service.invite(propsRef.current.account, id, inviteChosen);
      if (mountedRef.current) setInviteChosen([]);
      await loadConversation(true);
      await loadSnapshot(true);
    });
  };

  const retry = () => {
    setError("");
    loadSnapshot(true);
    if (selectedRef.current) loadConversation(true);
  };

  const accountId = account?.id;
  const { groups, invitations } = snapshot;
  const selected = details && sameId(details.group.id, selectedId) ? details : null;
  const isOwner = selected !== null && sameId(selected.group.ownerId, accountId);
  const draft = selectedId ? drafts[selectedId] ?? "" : "";
  const freePlaces = selected ? Math.max(0, groupPlaces - selected.group.reservedCount) : 0;
  const inviteLimit = Math.min(maxChosen, freePlaces);
  const inGroup = new Set((selected?.members ?? []).map((member) => member.userId.toLowerCase()));
  const invitable = friendList.filter((friend) => typeof friend?.userId === "string" && !inGroup.has(friend.userId.toLowerCase()));
  const createFriends = friendList.filter((friend) => typeof friend?.userId === "string");

  const ask = (action, user, label) => setConfirm({ action, user, label });

  const listColumn = h("section", { className: "group-column", "aria-label": "Group conversations" },
    h("header", { className: "group-list-head" },
      h("div", null, h("small", null, "Conversations"), h("h3", null, "Groups")),
      h("button", {
        type: "button", className: "social-icon group-create", "aria-label": "Create a group", title: "Create group",
        onClick: () => { setError(""); setCreateOpen(true); },
      }, h(Plus, { size: 18, "aria-hidden": "true" }))),
    invitations.length > 0 && h("section", { className: "group-invitations", "aria-label": "Group invitations" },
      h("small", null, "Invitations"),
      invitations.map((invitation) => h("div", { className: "group-invitation", key: invitation.id },
        h("div", { className: "group-invitation-text" },
          h("strong", null, invitation.name), h("span", null, `From ${invitation.ownerName}`)),
        h("div", { className: "group-invitation-actions" },
          h("button", { type: "button", className: "button button-primary", disabled: busy, onClick: () => respond(invitation, true) }, "Accept"),
          h("button", { type: "button", className: "button button-glass", disabled: busy, onClick: () => respond(invitation, false) }, "Decline"))))),
    loading
      ? h("p", { className: "group-loading", role: "status" }, h(Spinner), "Loading groups…")
      : groups.length > 0
        ? h("div", { className: "group-list" }, groups.map((group) => h("button", {
          type: "button", key: group.id, className: group.id === selectedId ? "group-list-item is-selected" : "group-list-item",
          "aria-pressed": group.id === selectedId, onClick: () => select(group.id),
        },
        h(UsersRound, { size: 18, "aria-hidden": "true", className: "group-icon" }),
        h("span", { className: "group-list-text" },
          h("strong", null, group.name),
          h("span", null, `${group.memberCount} members · ${group.reservedCount}/10 places`)),
        sameId(group.ownerId, accountId) && h("span", { className: "group-crown", role: "img", "aria-label": "You own this group" },
          h(Crown, { size: 15, "aria-hidden": "true" })))))
        : h("div", { className: "group-empty" }, h("strong", null, "No groups yet"), h("span", null, "Create one or accept an invitation.")));

  const chatColumn = h("section", { className: "group-chat", "aria-label": "Group chat" }, selected
    ? h(Fragment, null,
      h("header", { className: "group-chat-head" },
        h(UsersRound, { size: 20, "aria-hidden": "true", className: "group-icon" }),
        h("div", { className: "group-chat-title" },
          h("strong", null, selected.group.name),
          h("span", null, `${selected.group.memberCount} members · ${selected.group.reservedCount}/10 places including invites`)),
        h("button", {
          type: "button", className: "social-icon", title: "Group members and settings", "aria-label": "Group members and settings",
          "aria-expanded": settingsOpen, onClick: () => { setConfirm(null); setSettingsOpen((open) => !open); },
        }, h(Settings2, { size: 18, "aria-hidden": "true" }))),
      h("div", { className: "group-messages", role: "list", "aria-label": "Group messages", "aria-live": "off", ref: listRef, onScroll },
        moreHistory && h("div", { className: "group-older" },
          h("button", { type: "button", className: "button button-glass", disabled: loadingOlder || busy, onClick: loadOlder }, loadingOlder ? "Loading…" : "Load older messages")),
        messages.length === 0
          ? h("div", { className: "group-chat-empty" },
            h("strong", null, "Start the conversation"), h("span", null, "Only accepted group members can read messages."))
          : h(MessageList, { messages, accountId, runOf: runsRef.current.runOf, counter: runsRef.current })),
      h("form", { className: "group-composer", onSubmit: send },
        h("input", {
          type: "text", "aria-label": "Group message", placeholder: `Message ${selected.group.name}`, maxLength: bodyLimit,
          disabled: sending, value: draft,
          onChange: (event) => { const text = event.target.value; setDrafts((held) => ({ ...held, [selectedId]: text })); },
        }),
        h("button", { type: "submit", className: "button button-primary group-send", "aria-label": "Send group message", disabled: sending || draft.trim() === "" },
          sending ? h(Spinner) : h(Send, { size: 17, "aria-hidden": "true" }))))
    : h("div", { className: "group-chat-placeholder" },
      h(UsersRound, { size: 30, "aria-hidden": "true", className: "group-icon" }),
      h("strong", null, selectedId ? "Loading conversation…" : "Select a group"),
      h("span", null, "Up to 10 people. One conversation."),
      !selectedId && h("button", { type: "button", className: "button button-primary", onClick: () => { setError(""); setCreateOpen(true); } }, "Create group")));

  const createDrawer = createOpen && h("aside", { className: "group-drawer", "aria-label": "Create group" },
    h("header", { className: "group-drawer-head" },
      h("h3", null, "Create group"),
      h("button", { type: "button", className: "social-icon", "aria-label": "Close group creation", disabled: busy, onClick: () => setCreateOpen(false) },
        h(X, { size: 17, "aria-hidden": "true" }))),
    h("form", { className: "group-drawer-body", onSubmit: createGroup },
      h("label", { className: "group-field" }, h("span", null, "Name"),
        h("input", {
          type: "text", autoFocus: true, required: true, minLength: nameLimits.min, maxLength: nameLimits.max,
          placeholder: "Your group name", value: createName, onChange: (event) => setCreateName(event.target.value),
        })),
      h("p", { className: "group-places" }, `${createChosen.length + 1}/10 places · invitations reserve a place`),
      createFriends.length > 0
        ? h(FriendChoices, { friends: createFriends, chosen: createChosen, limit: maxChosen, busy, onChange: setCreateChosen })
        : h("p", { className: "group-note" }, "Add friends first, or create a group and invite them later."),
      h("button", { type: "submit", className: "button button-primary", disabled: busy || createName.trim().length < nameLimits.min },
        busy ? "Creating…" : "Create & invite")));

  const members = selected?.members ?? [];
  const settingsDrawer = settingsOpen && selected && h("aside", { className: "group-drawer", "aria-label": "Group settings" },
    h("header", { className: "group-drawer-head" },
      h("h3", null, "Members & settings"),
      h("button", { type: "button", className: "social-icon", "aria-label": "Close group settings", onClick: () => { setSettingsOpen(false); setConfirm(null); } },
        h(X, { size: 17, "aria-hidden": "true" }))),
    h("div", { className: "group-drawer-body" },
      h("p", { className: "group-places" }, `${selected.group.reservedCount}/10 places · pending invitations count`),
      isOwner && h("form", { className: "group-rename", onSubmit: rename },
        h("label", { className: "group-field" }, h("span", null, "Group name"),
          h("input", {
            type: "text", minLength: nameLimits.min, maxLength: nameLimits.max, value: renameText,
            onChange: (event) => setRenameText(event.target.value),
          })),
        h("button", { type: "submit", className: "button button-glass", disabled: busy || renameText.trim().length < nameLimits.min || renameText.trim() === selected.group.name }, "Save name")),
      h("ul", { className: "group-members" }, members.map((member) => {
        const owner = sameId(member.userId, selected.group.ownerId);
        const invited = member.state === "invited";
        return h("li", { key: member.userId, className: "group-member" },
          h("span", { className: "group-member-name" }, member.name,
            owner && h(Crown, { size: 14, className: "group-crown", "aria-hidden": "true" })),
          h("span", { className: "group-member-state" }, invited ? "Invitation pending" : owner ? "Owner" : "Member"),
          isOwner && !owner && h("span", { className: "group-member-actions" },
            !invited && h("button", {
              type: "button", className: "social-icon group-member-button", title: "Transfer ownership", "aria-label": `Make ${member.name} owner`, disabled: busy,
              onClick: () => ask("transfer", member.userId, confirmLabels.transfer(member.name)),
            }, h(Crown, { size: 14, "aria-hidden": "true" })),
            h("button", {
              type: "button", className: "social-icon group-member-button", title: invited ? "Cancel invitation" : "Remove member", "aria-label": `Remove ${member.name}`, disabled: busy,
              onClick: () => ask("remove", member.userId, confirmLabels.remove(member.name)),
            }, h(X, { size: 14, "aria-hidden": "true" }))));
      })),
      isOwner && freePlaces > 0 && h("form", { className: "group-invite", onSubmit: invite },
        h("strong", null, "Invite friends"),
        invitable.length > 0
          ? h(FriendChoices, { friends: invitable, chosen: inviteChosen, limit: inviteLimit, busy, onChange: setInviteChosen })
          : h("p", { className: "group-note" }, "No more friends to invite."),
        h("button", { type: "submit", className: "button button-primary", disabled: busy || inviteChosen.length === 0 }, "Send invitations")),
      h("div", { className: "group-danger" },
        h("button", { type: "button", className: "button button-glass group-danger-button", onClick: () => ask("leave", null, isOwner ? confirmLabels.leaveOwner() : confirmLabels.leave()) }, "Leave group"),
        isOwner && h("button", { type: "button", className: "button button-glass group-danger-button", onClick: () => ask("delete", null, confirmLabels.delete()) }, "Delete group")),
      confirm && h("div", { className: "group-confirm", role: "alert", ref: confirmRef },
        h("p", null, confirm.label),
        h("div", { className: "group-confirm-actions" },
          h("button", { type: "button", className: "button button-glass group-danger-button", disabled: busy, onClick: runConfirmed }, "Confirm"),
          h("button", { type: "button", className: "button button-glass", disabled: busy, onClick: () => setConfirm(null) }, "Cancel")))));

  return h("div", { className: "social-groups-surface" },
    error && h("div", { className: "group-error", role: "alert" },
      h("span", null, error),
      h("button", { type: "button", className: "button button-glass", onClick: retry }, "Retry"),
      h("button", { type: "button", className: "social-icon", "aria-label": "Dismiss group error", onClick: () => setError("") },
        h(X, { size: 15, "aria-hidden": "true" }))),
    h("div", { className: "group-panes" }, listColumn, chatColumn, settingsDrawer, createDrawer));
}
