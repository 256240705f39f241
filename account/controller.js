// The account controller: the account dialog, the title bar's account button, sign-in with the
// e-mail code, and the session keeper's restore and sign-out.
import { cleanText } from "./text.js";
import { codeDigits, deriveAccount, isEmailShape, pictureUrl, resendCountdown } from "./account-rules.js";
import { clearWarning, createSessionKeeper } from "./keeper.js";
import { callLogin, probeLogin } from "./transport.js";

export const uiUnavailable = "Orvel account UI unavailable.";

const ids = {
  dialog: "account-dialog", title: "account-title", description: "account-description", close: "account-close",
  form: "account-form", emailRow: "account-email-row", email: "account-email", passwordRow: "account-password-row",
  password: "account-password", codeRow: "account-code-row", code: "account-code", error: "account-error",
  submit: "account-submit", codeActions: "account-code-actions", resend: "account-resend", back: "account-back",
  sessionError: "account-session-error", sessionWarning: "account-session-warning", recovery: "account-recovery",
  retry: "account-retry", reset: "account-reset", signout: "account-signout", trigger: "account-trigger",
  letter: "account-letter", picture: "account-picture", name: "account-name",
};

// Every element the controller drives, or the build fails before anything is made.
export function findElements(doc) {
  const found = {};
  for (const [key, id] of Object.entries(ids)) {
    const element = doc.getElementById(id);
    if (!element) throw new Error(uiUnavailable);
    found[key] = element;
  }
  return found;
}

// Messages of failures the user cannot act on are replaced by the action's own sentence.
const opaqueNames = new Set(["TypeError", "TimeoutError", "AbortError", "SyntaxError"]);
export function failureText(error, fallback) {
  if (error instanceof Error && !opaqueNames.has(error.name) && !(error instanceof TypeError) &&
      !(error instanceof SyntaxError)) {
    const text = cleanText(error.message, 240);
    if (text) return text;
  }
  return fallback;
}

const setText = (element, text) => {
  if (element.textContent !== text) element.textContent = text;
};
const setHidden = (element, hidden) => {
  if (element.hidden !== hidden) element.hidden = hidden;
};

// `services`: {client, store, blocklist, projectOrigin, projectKey, fetch, socials, createSettings, now}.
// `socials` is {setAccount(account), reset(), open()}; `createSettings({getAccount, signOut,
// projectOrigin, accountChanged})` builds the settings dialog {ready, setAccount(account), open()}.
export function createAccountController(doc, services) {
  const el = findElements(doc);
  const { client, blocklist, projectOrigin, projectKey, socials } = services;
  let settings = { ready: false, setAccount() {}, open() { return false; } };
  const now = services.now ?? (() => Date.now());
  const fetchImpl = services.fetch;

  const state = {
    account: null, challenge: null, availability: "checking", busy: false, restore: "restoring",
    timer: null, probing: false,
  };

  const warn = (text) => {
    setText(el.sessionWarning, text);
    setHidden(el.sessionWarning, text === "");
  };
  const derive = (user) => deriveAccount(blocklist, user);
  const keeper = createSessionKeeper({ store: services.store, client, warn, deriveAccount: derive });

  function setAccount(account) {
    const old = state.account;
    if (old?.id !== account?.id || old?.username !== account?.username || old?.avatarUrl !== account?.avatarUrl) {
      socials.reset();
    }
    state.account = account;
    socials.setAccount(account);
    settings.setAccount(account);
  }

  function showError(area, text) {
    setText(area, text);
    setHidden(area, text === "");
  }

  function renderResend() {
    const n = state.challenge ? resendCountdown(state.challenge.retryAt, now()) : 0;
    setText(el.resend, n > 0 ? `Resend in ${n}s` : "Resend code");
    el.resend.disabled = state.busy || n > 0;
  }

  function renderButton() {
    const { account } = state;
    setText(el.name, account ? account.username : state.restore === "restoring" ? "Connecting…" : "Connect");
    el.trigger.setAttribute("aria-label", account ? `Orvel account: ${account.username}` : "Connect Orvel account");
    setText(el.letter, account && account.username ? [...account.username][0].toUpperCase() : "O");
    const src = pictureUrl(account, projectOrigin);
    if (src && el.picture.getAttribute("src") !== src) {
      el.picture.dataset.failed = "";
      el.picture.setAttribute("src", src);
    }
    const shown = Boolean(src) && el.picture.dataset.failed !== src;
    setHidden(el.picture, !shown);
    setHidden(el.letter, shown);
  }

  function render() {
    const { account, challenge, busy, restore, availability } = state;
    setText(el.title, account ? "Orvel account" : challenge ? "Check your email" : "Connect to Orvel");
    let description;
    if (account) description = `Signed in as ${account.username}.`;
    else if (restore === "restoring") description = "Restoring your saved sign-in…";
    else if (restore === "failed") description = "Your saved sign-in could not be restored. Retry or start a fresh sign-in.";
    else if (challenge) description = `Enter the eight-digit code sent to ${cleanText(challenge.email, 254)}.`;
    else if (availability === "checking") description = "Checking the Orvel sign-in service…";
    else if (availability === "unavailable") {
      description = "The Orvel sign-in service cannot be reached. Close this window and try again later.";
    } else description = "Sign in with your Orvel email and password, then confirm the email code.";
    setText(el.description, description);
    renderButton();
    setHidden(el.form, Boolean(account) || restore !== "ready" || availability !== "ready");
    setHidden(el.recovery, restore !== "failed");
    el.retry.disabled = busy;
    el.reset.disabled = busy;
    setHidden(el.signout, !account);
    el.signout.disabled = busy;
    el.close.disabled = busy;
    setHidden(el.emailRow, Boolean(challenge));
    setHidden(el.passwordRow, Boolean(challenge));
    el.email.disabled = busy || Boolean(challenge);
    el.password.disabled = busy || Boolean(challenge);
    setHidden(el.codeRow, !challenge);
    setHidden(el.codeActions, !challenge);
    el.code.disabled = busy || !challenge;
    setText(el.submit, busy ? "Please wait…" : challenge ? "Verify & connect" : "Send code");
    el.submit.disabled = busy;
    el.back.disabled = busy;
    renderResend();
  }

  // One action at a time; its failure is shown in its own area, cut and as text.
  async function busyAction(area, fallback, action) {
    if (state.busy) return;
    state.busy = true;
    showError(area, "");
    render();
    try {
      await action();
    } catch (error) {
      showError(area, failureText(error, fallback));
    } finally {
      state.busy = false;
      render();
    }
  }

  async function probe() {
    if (state.probing) return;
    state.probing = true;
    try {
      state.availability = (await probeLogin(fetchImpl, projectOrigin)) ? "ready" : "unavailable";
    } finally {
      state.probing = false;
    }
    if (el.dialog.open) {
      render();
      if (state.availability === "ready" && !state.account && !state.challenge) el.email.focus();
    }
  }

  const login = (body) => callLogin(fetchImpl, projectOrigin, projectKey, body);

  const signOutLocal = () => client.auth.signOut({ scope: "local" }).catch(() => {});

  async function verify(challenge) {
    const code = el.code.value.replace(/\s/g, "");
    if (!/^\d{8}$/.test(code)) throw new Error("Enter the eight-digit code.");
    if (!challenge.challengeId || !challenge.challengeSecret) throw new Error("Start sign-in again.");
    const answer = await login({
      action: "verify", challengeId: challenge.challengeId, challengeSecret: challenge.challengeSecret, code,
    });
    if (!answer || typeof answer.accessToken !== "string" || typeof answer.refreshToken !== "string") {
      throw new Error("No verified session returned.");
    }
    const { data, error } = await client.auth.setSession({
      access_token: answer.accessToken, refresh_token: answer.refreshToken,
    });
    const user = error ? null : data?.user;
    const sameEmail = typeof user?.email === "string" && typeof challenge.email === "string" &&
      user.email.toLowerCase() === challenge.email.toLowerCase();
    if (!user || !sameEmail || !user.email_confirmed_at) {
      await signOutLocal();
      throw new Error("The verified account did not match this sign-in.");
    }
    // The query builder is only a thenable: resolved through a promise, a throw is caught too.
    const allowed = await Promise.resolve(client.rpc("orvel_session_allowed")).catch((failure) => ({ error: failure }));
    if (allowed.error || allowed.data !== true) {
      await signOutLocal();
      throw new Error("This session is not approved for Orvel.");
    }
    const account = derive(user);
    if (!account) {
      await signOutLocal();
      throw new Error("Invalid account.");
    }
    setAccount(account);
    state.challenge = null;
    el.form.reset();
    await keeper.rememberVerified();
  }

  async function submit(event) {
    event.preventDefault();
    if (state.busy || state.account || state.restore !== "ready" || state.availability !== "ready") return;
    const password = el.password.value;
    el.password.value = "";
    await busyAction(el.error, "Orvel sign-in is unavailable. Try again.", async () => {
      const challenge = state.challenge;
      if (!challenge) {
        const email = el.email.value.trim().toLowerCase();
        if (!isEmailShape(email)) throw new Error("Enter a valid email address.");
        if (password.length < 8 || password.length > 512) throw new Error("Enter your password (8–512 characters).");
        state.challenge = await login({ action: "request", mode: "signin", email, password });
      } else {
        await verify(challenge);
      }
    });
    if (state.account && el.dialog.open) {
      // Without the settings dialog the signed-in view of this dialog is where a sign-in ends.
      if (settings.ready) {
        el.dialog.close();
        settings.open();
      }
    } else if (state.challenge) el.code.focus();
    else el.password.focus();
  }

  async function resend() {
    const { challenge } = state;
    if (!challenge || resendCountdown(challenge.retryAt, now()) > 0) return;
    await busyAction(el.error, "The code could not be resent.", async () => {
      if (!challenge.challengeId || !challenge.challengeSecret) throw new Error("Start sign-in again.");
      state.challenge = await login({
        action: "resend", challengeId: challenge.challengeId, challengeSecret: challenge.challengeSecret,
      });
      el.code.value = "";
    });
    el.code.focus();
  }

  function changeEmail() {
    state.challenge = null;
    el.code.value = "";
    showError(el.error, "");
    render();
    el.email.focus();
  }

  function showAccountDialog() {
    if (el.dialog.open) return;
    if (!state.account) state.availability = "checking";
    render();
    el.dialog.showModal();
    clearInterval(state.timer);
    state.timer = setInterval(renderResend, 1000);
    if (!state.account && state.restore === "ready") probe();
  }

  async function runRestore() {
    state.restore = "restoring";
    showError(el.sessionError, "");
    render();
    try {
      setAccount(await keeper.restore());
      state.restore = "ready";
    } catch {
      state.restore = "failed";
    }
    render();
    if (el.dialog.open && state.restore === "ready" && !state.account) probe();
  }

  function retry() {
    if (state.restore !== "failed" || state.busy) return;
    runRestore();
  }

  function resetSignIn() {
    if (state.restore !== "failed") return;
    busyAction(el.sessionError, clearWarning, async () => {
      await keeper.forget();
      await signOutLocal();
      state.restore = "ready";
      probe();
    });
  }

  // Shared with the settings dialog's sign-out.
  async function signOut() {
    await keeper.forget();
    const { error } = await client.auth.signOut({ scope: "local" });
    if (error && state.account) throw new Error("Could not sign out. Please try again.");
    setAccount(null);
    el.form.reset();
  }

  client.auth.onAuthStateChange((event) => {
    if (event === "SIGNED_OUT" && state.account) {
      setAccount(null);
      render();
    }
  });

  el.form.addEventListener("submit", submit);
  el.code.addEventListener("input", () => {
    const digits = codeDigits(el.code.value);
    if (digits !== el.code.value) el.code.value = digits;
  });
  el.resend.addEventListener("click", resend);
  el.back.addEventListener("click", changeEmail);
  el.retry.addEventListener("click", retry);
  el.reset.addEventListener("click", resetSignIn);
  el.signout.addEventListener("click", () => busyAction(el.sessionError, "Could not sign out.", signOut));
  el.close.addEventListener("click", () => {
    if (!state.busy) el.dialog.close();
  });
  el.dialog.addEventListener("cancel", (event) => {
    if (state.busy) event.preventDefault();
  });
  el.dialog.addEventListener("close", () => {
    clearInterval(state.timer);
    state.timer = null;
    state.challenge = null;
    el.form.reset();
    showError(el.error, "");
    showError(el.sessionError, "");
    render();
  });
  el.picture.addEventListener("error", () => {
    el.picture.dataset.failed = el.picture.getAttribute("src") ?? "";
    renderButton();
  });

  settings = services.createSettings({
    getAccount: () => state.account,
    signOut,
    projectOrigin,
    accountChanged(account) {
      setAccount(account);
      render();
    },
  });

  runRestore();

  return {
    openAccount() {
      if (state.account && settings.ready) settings.open();
      else showAccountDialog();
    },
    openSocials() {
      socials.open();
    },
    signOut: () => busyAction(el.sessionError, "Could not sign out.", signOut),
    accountChanged(account) {
      setAccount(account);
      render();
    },
  };
}
