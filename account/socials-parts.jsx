// Small pieces the Socials views share: the avatar, the player row's text, error texts and times.
import { createContext, useContext, useState } from "react";
import { imageUrl, playerInitials } from "./social-records.js";

// {account, service, projectOrigin}: what every view of one workspace acts with.
export const SocialContext = createContext(null);
export const useSocial = () => useContext(SocialContext);

export const retryText = "Something went wrong. Please retry.";

// What the workspace shows for a failure: an Error's message, cut; anything else the retry text.
export function errorText(failure) {
  const message = failure instanceof Error ? failure.message : null;
  return typeof message === "string" && message.trim() !== "" ? message.slice(0, 250) : retryText;
}

export const presence = (player) => (player.online ? "Online recently" : "Offline");

// Addresses that failed once are not asked for again while the page lives.
const failedImages = new Set();

export function Avatar({ player }) {
  const { projectOrigin } = useSocial();
  const [, setFailures] = useState(0);
  const src = imageUrl(player.avatarUrl, projectOrigin);
  const shown = src && !failedImages.has(src);
  return (
    <span className="social-avatar" aria-hidden="true">
      <span className="social-avatar-letters">{playerInitials(player.orvelName)}</span>
      {shown ? (
        <img
          src={src}
          alt=""
          referrerPolicy="no-referrer"
          decoding="async"
          onError={() => {
            failedImages.add(src);
            setFailures((n) => n + 1);
          }}
        />
      ) : null}
      {player.online ? <span className="social-avatar-dot" /> : null}
    </span>
  );
}

export function PlayerLabel({ player }) {
  return (
    <span className="social-player-text">
      <strong>{player.orvelName}</strong>
      <small>{presence(player)}</small>
    </span>
  );
}

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium" });

function validDate(value) {
  if (typeof value !== "string" || value.length > 64) return null;
  const date = new Date(value);
  return Number.isFinite(date.getTime()) ? date : null;
}

export const clockTime = (value) => {
  const date = validDate(value);
  return date ? timeFormat.format(date) : "";
};
export const mediumDate = (value) => {
  const date = validDate(value);
  return date ? dateFormat.format(date) : "";
};

export function EmptyState({ title, children, action }) {
  return (
    <div className="social-empty">
      <strong>{title}</strong>
      {children ? <p>{children}</p> : null}
      {action ?? null}
    </div>
  );
}
