// A friend's read-only profile: the banner and name, then Info or Mutual friends. An answer that
// arrives after the view or its tab changed is dropped.
import { useEffect, useState } from "react";
import { ArrowLeft } from "lucide-react";
import { imageUrl } from "./social-records.js";
import { Avatar, PlayerLabel, errorText, mediumDate, useSocial } from "./socials-parts.jsx";

function Info({ detail }) {
  if (!detail) return <p className="social-muted">Loading profile…</p>;
  const since = mediumDate(detail.memberSince);
  return (
    <dl className="social-profile-info">
      {detail.pronouns ? (<><dt>Pronouns</dt><dd>{detail.pronouns}</dd></>) : null}
      <dt>Bio</dt>
      <dd className="social-bio">{detail.bio || "No bio yet."}</dd>
      {detail.quote ? (<><dt>Quote</dt><dd className="social-bio">{detail.quote}</dd></>) : null}
      {since ? (<><dt>Member since</dt><dd>{since}</dd></>) : null}
    </dl>
  );
}

function Mutual({ players }) {
  if (!Array.isArray(players)) return <p className="social-muted">Loading mutual friends…</p>;
  if (players.length === 0) return <p className="social-muted">No mutual friends.</p>;
  return (
    <ul className="social-rows">
      {players.map((player) => (
        <li key={player.userId} className="social-row">
          <Avatar player={player} />
          <PlayerLabel player={player} />
        </li>
      ))}
    </ul>
  );
}

export function ProfileView({ player, onBack }) {
  const { account, service, projectOrigin } = useSocial();
  const [tab, setTab] = useState("info");
  // The answer with the tab it belongs to: the render right after a switch must not show one
  // tab's answer as the other's.
  const [result, setResult] = useState({ tab: null, data: null });
  const [error, setError] = useState({ tab: null, text: "" });
  const [banner, setBanner] = useState(null);

  const userId = player.userId;
  useEffect(() => {
    let cancelled = false;
    setResult({ tab: null, data: null });
    setError({ tab: null, text: "" });
    const work = tab === "info" ? service.profiles.load(account, { userId }) : service.profiles.mutual(account, userId);
    work.then((data) => {
      if (cancelled) return;
      setResult({ tab, data });
      if (tab === "info") setBanner(imageUrl(data?.bannerUrl, projectOrigin));
    }, (failure) => {
      if (!cancelled) setError({ tab, text: errorText(failure) });
    });
    return () => {
      cancelled = true;
    };
  }, [tab, account, service, userId, projectOrigin]);

  const shown = result.tab === tab ? result.data : null;
  const shownError = error.tab === tab ? error.text : "";
  const name = player.orvelName;
  return (
    <section className="social-profile" aria-label={`${name}'s profile`}>
      <button type="button" className="social-back" onClick={onBack}>
        <ArrowLeft aria-hidden="true" />
        Back to chat
      </button>
      <header className="social-profile-head">
        {banner ? <img className="social-banner" src={banner} alt="" referrerPolicy="no-referrer" /> : null}
        <Avatar player={player} />
        <h3>{name}</h3>
      </header>
      <nav className="social-profile-tabs" aria-label="Profile sections">
        {[["info", "Info"], ["mutual", "Mutual friends"]].map(([key, label]) => (
          <button key={key} type="button" aria-pressed={tab === key} onClick={() => tab !== key && setTab(key)}>
            {label}
          </button>
        ))}
      </nav>
      {shownError ? <p className="social-error" role="alert">{shownError}</p> : null}
      {!shownError ? (tab === "info" ? <Info detail={shown} /> : <Mutual players={shown} />) : null}
    </section>
  );
}
