// The Socials workspace: the toolbar with its four tabs, the error line, and the tab's view. The
// snapshot loads at mount and every 23 s while the page is visible; one load runs at a time, and
// an action waits for a running load before loading again, so what it shows is never older.
import { Component, memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ChevronRight, RefreshCw, Search, UserPlus } from "lucide-react";
import { cleanQuery, incomingCount, searchLimit } from "./social-records.js";
import { Chat } from "./socials-chat.jsx";
import { ProfileView } from "./socials-profile.jsx";
import { Avatar, EmptyState, PlayerLabel, SocialContext, errorText, retryText } from "./socials-parts.jsx";

export const snapshotPollMs = 23_000;
const tabs = [["friends", "Friends"], ["requests", "Requests"], ["add", "Add player"], ["groups", "Groups"]];

// A friend's row draws only what it shows, so a row is drawn again only when one of those changes:
// a refresh builds every friend anew, and the refresh button's own change at the click would
// otherwise redraw the whole list (hundreds of rows) before the reads start.
const sameRow = (a, b) => a.pressed === b.pressed && a.onSelect === b.onSelect &&
  a.friend.friendshipId === b.friend.friendshipId && a.friend.orvelName === b.friend.orvelName &&
  a.friend.online === b.friend.online && a.friend.avatarUrl === b.friend.avatarUrl;

const FriendRow = memo(function FriendRow({ friend, pressed, onSelect }) {
  return (
    <li>
      <button type="button" className="social-friend" aria-pressed={pressed} onClick={() => onSelect(friend.friendshipId)}>
        <Avatar player={friend} />
        <PlayerLabel player={friend} />
        <ChevronRight className="social-chevron" aria-hidden="true" />
      </button>
    </li>
  );
}, sameRow);

function FriendsTab({ snapshot, loading, selected, profileOpen, onSelect, onOpenProfile, onCloseProfile, onAdd }) {
  const friends = snapshot?.friends ?? [];
  const friend = selected ? friends.find((f) => f.friendshipId === selected) : null;
  let side;
  if (friend) {
    side = profileOpen
      ? <ProfileView key={`profile-${friend.friendshipId}`} player={friend} onBack={onCloseProfile} />
      : <Chat key={`chat-${friend.friendshipId}`} friend={friend} onOpenProfile={onOpenProfile} />;
  } else if (friends.length > 0) {
    side = <EmptyState title="Select a friend">Choose someone to open your conversation.</EmptyState>;
  } else {
    side = (
      <EmptyState
        title="Start with a friend"
        action={(
          <button type="button" className="button button-primary social-add" onClick={onAdd}>
            <UserPlus aria-hidden="true" />
            Add player
          </button>
        )}
      />
    );
  }
  return (
    <div className="social-friends social-view">
      <section className="social-list" aria-label="Friends list">
        <h3 className="social-list-head">FRIENDS <span>{snapshot ? friends.length : "–"}</span></h3>
        {friends.length === 0 ? (
          <p className="social-muted">{snapshot ? "No friends yet." : loading ? "Loading friends…" : "No friends could be loaded."}</p>
        ) : (
          <ul className="social-friend-items">
            {friends.map((f) => (
              <FriendRow key={f.friendshipId} friend={f} pressed={f.friendshipId === selected} onSelect={onSelect} />
            ))}
          </ul>
        )}
      </section>
      <div className="social-side">{side}</div>
    </div>
  );
}

function RequestsTab({ snapshot, busy, onRespond, onCancel }) {
  let body;
  if (!snapshot) body = <EmptyState title="Requests unavailable">Refresh to check your requests.</EmptyState>;
  else if (snapshot.requests.length === 0) body = <EmptyState title="You’re all caught up">New friend requests will appear here.</EmptyState>;
  else {
    body = (
      <ul className="social-rows">
        {snapshot.requests.map((request) => (
          <li key={request.id} className="social-row">
            <Avatar player={request.player} />
            <PlayerLabel player={request.player} />
            <span className="social-tag">{request.direction === "incoming" ? "Incoming" : "Sent"}</span>
            <span className="social-row-actions">
              {request.direction === "incoming" ? (
                <>
                  <button type="button" className="button button-primary" disabled={busy} onClick={() => onRespond(request.id, true)}>Accept</button>
                  <button type="button" className="button" disabled={busy} onClick={() => onRespond(request.id, false)}>Decline</button>
                </>
              ) : (
                <button type="button" className="button" disabled={busy} onClick={() => onCancel(request.id)}>Cancel request</button>
              )}
            </span>
          </li>
        ))}
      </ul>
    );
  }
  return (
    <div className="social-requests social-view social-page">
      <h3>Friend requests</h3>
      <p className="social-muted">Accept incoming requests or cancel one you sent.</p>
      {body}
    </div>
  );
}

function AddTab({ snapshot, busy, query, results, onQuery, onSearch, onSend }) {
  const ready = cleanQuery(query).length >= 2;
  const friendIds = new Set((snapshot?.friends ?? []).map((f) => f.userId));
  const pendingIds = new Set((snapshot?.requests ?? []).map((r) => r.player.userId));
  return (
    <div className="social-add-player social-view social-page">
      <h3>Add player</h3>
      <p className="social-muted">Look up someone by their Orvel name.</p>
      <form
        className="social-search"
        role="search"
        onSubmit={(event) => {
          event.preventDefault();
          if (!busy && ready) onSearch();
        }}
      >
        <Search className="social-search-icon" aria-hidden="true" />
        <input
          type="search"
          aria-label="Orvel name"
          placeholder="Search Orvel names…"
          maxLength={searchLimit}
          disabled={busy}
          value={query}
          onChange={(event) => onQuery(event.target.value)}
          autoComplete="off"
          spellCheck={false}
        />
        <button type="submit" className="button button-primary" disabled={busy || !ready}>{busy ? "Waiting…" : "Search"}</button>
      </form>
      {results === null ? null : results.length === 0 ? (
        <EmptyState title="No players found">Double-check the name and try again.</EmptyState>
      ) : (
        <ul className="social-rows">
          {results.map((player) => (
            <li key={player.userId} className="social-row">
              <Avatar player={player} />
              <PlayerLabel player={player} />
              {friendIds.has(player.userId) ? <span className="social-tag">Friends</span>
                : pendingIds.has(player.userId) ? <span className="social-tag">Pending</span>
                  : (
                    <span className="social-row-actions">
                      <button type="button" className="button" disabled={busy || !snapshot} onClick={() => onSend(player.orvelName)}>
                        Send request
                      </button>
                    </span>
                  )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// A view that fails to render shows the retry text in its place instead of emptying the dialog;
// changing the tab builds it again.
class ViewBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { failed: false };
  }
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    if (this.state.failed) return <p className="social-error" role="alert">{retryText}</p>;
    return this.props.children;
  }
}

// `GroupsSurface` comes from outside; without one the tab is an empty panel.
export function Workspace({ account, service, projectOrigin, initialSnapshot, onSnapshot, GroupsSurface }) {
  const [snapshot, setSnapshot] = useState(initialSnapshot ?? null);
  const [tab, setTab] = useState("friends");
  const [selected, setSelected] = useState(null);
  const [profileOpen, setProfileOpen] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [loading, setLoading] = useState(false);
  const [invitations, setInvitations] = useState(0);
  const [query, setQuery] = useState("");
  const [results, setResults] = useState(null);
  const mounted = useRef(true);
  const running = useRef(null);
  const busyRef = useRef(false);
  const report = useRef(onSnapshot);
  report.current = onSnapshot;

  const load = useCallback(() => {
    if (running.current) return running.current;
    setLoading(true);
    const work = service.loadSocialSnapshot(account).then((next) => {
      if (!mounted.current) return;
      setSnapshot(next);
      report.current?.(next);
    }, (failure) => {
      if (mounted.current) setError(errorText(failure));
    }).finally(() => {
      running.current = null;
      if (mounted.current) setLoading(false);
    });
    running.current = work;
    return work;
  }, [account, service]);

  useEffect(() => {
    mounted.current = true;
    load();
    const timer = setInterval(() => {
      if (document.visibilityState !== "hidden") load();
    }, snapshotPollMs);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [load]);

  async function act(work, reload = true) {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError("");
    try {
      await work();
      if (reload && mounted.current) {
        if (running.current) await running.current;
        if (mounted.current) await load();
      }
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  }

  const selectFriend = useCallback((id) => {
    setSelected(id);
    setProfileOpen(false);
  }, []);

  const changeTab = (next) => {
    setTab(next);
    setError("");
    setProfileOpen(false);
  };

  const context = useMemo(() => ({ account, service, projectOrigin }), [account, service, projectOrigin]);
  const incoming = incomingCount(snapshot);
  let view;
  if (tab === "friends") {
    view = (
      <FriendsTab
        snapshot={snapshot}
        loading={loading}
        selected={selected}
        profileOpen={profileOpen}
        onSelect={selectFriend}
        onOpenProfile={() => setProfileOpen(true)}
        onCloseProfile={() => setProfileOpen(false)}
        onAdd={() => changeTab("add")}
      />
    );
  } else if (tab === "requests") {
    view = (
      <RequestsTab
        snapshot={snapshot}
        busy={busy}
        onRespond={(id, accept) => act(() => service.respondToSocialFriendRequest(account, id, accept))}
        onCancel={(id) => act(() => service.cancelSocialFriendRequest(account, id))}
      />
    );
  } else if (tab === "add") {
    view = (
      <AddTab
        snapshot={snapshot}
        busy={busy}
        query={query}
        results={results}
        onQuery={(text) => {
          setQuery(text);
          setResults(null);
        }}
        onSearch={() => act(async () => {
          const found = await service.searchSocialPlayers(account, query);
          if (mounted.current) setResults(found);
        }, false)}
        onSend={(name) => act(() => service.sendSocialFriendRequest(account, name))}
      />
    );
  } else {
    view = (
      <div className="social-groups social-view">
        {GroupsSurface ? (
          <GroupsSurface account={account} friends={snapshot?.friends ?? []} onInvitationCount={(n) => mounted.current && setInvitations(n)} />
        ) : null}
      </div>
    );
  }

  return (
    <SocialContext.Provider value={context}>
      <div className="socials-workspace">
        <div className="socials-toolbar">
          <nav className="social-tabs" aria-label="Socials sections">
            {tabs.map(([key, label]) => (
              <button key={key} type="button" aria-pressed={tab === key} onClick={() => changeTab(key)}>
                {label}
                {key === "requests" && incoming > 0 ? <span className="social-tab-count">{incoming}</span> : null}
                {key === "groups" && invitations > 0 ? <span className="social-tab-count">{invitations}</span> : null}
              </button>
            ))}
          </nav>
          <button
            type="button"
            className="social-icon"
            aria-label="Refresh friends and requests"
            disabled={loading}
            onClick={() => {
              setError("");
              load();
            }}
          >
            <RefreshCw aria-hidden="true" />
          </button>
        </div>
        {error ? (
          <div className="social-error" role="alert">
            <span>{error}</span>
            <button type="button" onClick={() => setError("")}>Dismiss</button>
          </div>
        ) : null}
        <div className="socials-body" key={tab}><ViewBoundary>{view}</ViewBoundary></div>
      </div>
    </SocialContext.Provider>
  );
}

