// The direct chat with one friend: the messages, polled every 4 s while the page is visible, and
// the composer. Rebuilt for each friendship, so nothing of one conversation reaches the next.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ArrowDown, ChevronRight, Send } from "lucide-react";
import { messageLimit, sameMessages } from "./social-records.js";
import { Avatar, EmptyState, clockTime, errorText, useSocial } from "./socials-parts.jsx";

export const chatPollMs = 4000;
const followWithinPx = 50;

function Bubble({ message }) {
  const time = clockTime(message.createdAt);
  return (
    <div className={message.mine ? "social-bubble mine" : "social-bubble"}>
      {message.body !== "" ? <p>{message.body}</p> : null}
      {message.attachment ? (
        <p className="social-attachment">
          {`Attachment: ${message.attachment.name}`}
          <br />
          Open it in the main launcher.
        </p>
      ) : null}
      <time dateTime={time ? message.createdAt : undefined}>{time}</time>
    </div>
  );
}

export function Chat({ friend, onOpenProfile }) {
  const { account, service } = useSocial();
  const [messages, setMessages] = useState([]);
  const [state, setState] = useState("loading"); // "loading" | "loaded" | "failed"
  const [error, setError] = useState(null); // {text, retry}
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [showLatest, setShowLatest] = useState(false);
  const mounted = useRef(true);
  const running = useRef(null);
  const sendingRef = useRef(false);
  const follow = useRef(true);
  const list = useRef(null);

  const load = useCallback(() => {
    if (running.current) return running.current;
    const work = service.loadSocialMessages(account, friend.friendshipId).then((next) => {
      if (!mounted.current) return;
      // An unchanged list keeps the old one, so nothing on screen is touched.
      setMessages((old) => (sameMessages(old, next) ? old : next));
      setState("loaded");
    }, (failure) => {
      if (!mounted.current) return;
      setError({ text: errorText(failure), retry: true });
      setState((old) => (old === "loaded" ? old : "failed"));
    }).finally(() => {
      running.current = null;
    });
    running.current = work;
    return work;
  }, [account, service, friend.friendshipId]);

  useEffect(() => {
    mounted.current = true;
    load();
    const timer = setInterval(() => {
      if (document.visibilityState !== "hidden") load();
    }, chatPollMs);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [load]);

  useLayoutEffect(() => {
    const node = list.current;
    if (node && follow.current) node.scrollTop = node.scrollHeight;
  }, [messages]);

  const onScroll = () => {
    const node = list.current;
    if (!node) return;
    const near = node.scrollHeight - node.scrollTop - node.clientHeight <= followWithinPx;
    follow.current = near;
    setShowLatest(!near);
  };

  const toBottom = () => {
    const node = list.current;
    follow.current = true;
    setShowLatest(false);
    if (node) node.scrollTop = node.scrollHeight;
  };

  async function send(event) {
    event.preventDefault();
    if (sendingRef.current || text.trim() === "") return;
    sendingRef.current = true;
    setSending(true);
    setError(null);
    try {
      await service.sendSocialMessage(account, friend.friendshipId, text);
      if (!mounted.current) return;
      setText("");
      follow.current = true;
      setShowLatest(false);
      if (running.current) await running.current;
      if (mounted.current) await load();
    } catch (failure) {
      if (mounted.current) setError({ text: errorText(failure), retry: false });
    } finally {
      sendingRef.current = false;
      if (mounted.current) setSending(false);
    }
  }

  const retry = () => {
    setError(null);
    load();
  };

  const name = friend.orvelName;
  return (
    <section className="social-chat" aria-label={`Chat with ${name}`}>
      <header className="social-chat-head">
        <button type="button" className="social-profile-link" onClick={onOpenProfile}>
          <Avatar player={friend} />
          <span className="social-player-text">
            <strong>{name}</strong>
            <small>View profile</small>
          </span>
          <ChevronRight className="social-chevron" aria-hidden="true" />
        </button>
      </header>
      {error ? (
        <div className="social-error" role="alert">
          <span>{error.text}</span>
          {error.retry ? <button type="button" onClick={retry}>Retry loading</button> : null}
        </div>
      ) : null}
      <div className="social-messages-wrap">
        <div className="social-messages" aria-label="Messages" role="log" ref={list} onScroll={onScroll}>
          {messages.length === 0 ? (
            <EmptyState
              title={state === "loaded" ? "Say hello" : state === "failed" ? "Chat unavailable" : "Loading conversation…"}
            />
          ) : (
            messages.map((message) => <Bubble key={message.id} message={message} />)
          )}
        </div>
        {showLatest ? (
          <button type="button" className="social-latest" onClick={toBottom}>
            <ArrowDown aria-hidden="true" />
            Latest
          </button>
        ) : null}
      </div>
      <form className="social-composer" onSubmit={send}>
        <input
          type="text"
          aria-label="Direct message"
          placeholder={`Message ${name}…`}
          maxLength={messageLimit}
          readOnly={sending}
          value={text}
          onChange={(event) => setText(event.target.value)}
          autoComplete="off"
        />
        <button
          type="submit"
          className="button button-primary social-send"
          aria-label="Send message"
          disabled={sending || text.trim() === ""}
        >
          <Send aria-hidden="true" />
        </button>
      </form>
    </section>
  );
}
