// The account settings dialog: the identity, the four sections with their forms, the feedback line,
// the sign-out, and the layout animation that carries the dialog from one shape to the next.
import { pictureUrl } from "./account-rules.js";
import {
  codeInput, formatChangeTime, isLocked, settingsErrorText,
} from "./settings-rules.js";

const ids = {
  dialog: "account-settings-dialog", close: "account-settings-close", body: null,
  avatar: "account-settings-avatar", initial: "account-settings-initial", image: "account-settings-image",
  name: "account-settings-name", email: "account-settings-email", emailPanel: "account-settings-email-panel",
  emailForm: "account-settings-email-form", newEmail: "account-settings-new-email",
  emailPassword: "account-settings-email-password", codeForm: "account-settings-email-code-form",
  instructions: "account-settings-email-instructions", emailCode: "account-settings-email-code",
  emailReset: "account-settings-email-reset", usernameDetail: "account-settings-username-detail",
  usernamePanel: "account-settings-username-panel", usernameForm: "account-settings-username-form",
  username: "account-settings-username", usernameHint: "account-settings-username-hint",
  saveUsername: "account-settings-save-username", passwordPanel: "account-settings-password-panel",
  passwordForm: "account-settings-password-form", currentPassword: "account-settings-current-password",
  newPassword: "account-settings-new-password", repeatPassword: "account-settings-repeat-password",
  codeRow: "account-settings-password-code-row", passwordCode: "account-settings-password-code",
  pickImage: "account-settings-pick-image", file: "account-settings-file", feedback: "account-settings-feedback",
  signout: "account-settings-signout",
};

export const settingsUnavailable = "Orvel account settings UI unavailable.";

function findElements(doc) {
  const found = {};
  for (const [key, id] of Object.entries(ids)) {
    if (!id) continue;
    const element = doc.getElementById(id);
    if (!element) throw new Error(settingsUnavailable);
    found[key] = element;
  }
  found.body = found.dialog.querySelector(".account-settings-body");
  found.rows = [...found.dialog.querySelectorAll("[data-account-section]")];
  found.sections = [...found.dialog.querySelectorAll(".account-settings-section")];
  if (!found.body || found.rows.length !== 3) throw new Error(settingsUnavailable);
  return found;
}

const setText = (element, text) => {
  if (element.textContent !== text) element.textContent = text;
};
const setHidden = (element, hidden) => {
  if (element.hidden !== hidden) element.hidden = hidden;
};

const layoutEase = "cubic-bezier(.2,.82,.22,1)";
const fadeEase = "cubic-bezier(.16,1,.3,1)";

// `options`: {service, getAccount, signOut, projectOrigin, accountChanged(account), now, win}.
export function createSettingsController(doc, options) {
  const el = findElements(doc);
  const { service, signOut, projectOrigin } = options;
  const win = options.win ?? doc.defaultView;
  const now = options.now ?? (() => Date.now());

  const state = {
    account: null, busy: false, section: null, status: null, checking: false, usernameError: "",
    pending: null, needsCode: false, generation: 0, accountId: null, layoutKey: "",
  };

  // --- motion -------------------------------------------------------------------------------
  const reducedQuery = win.matchMedia?.("(prefers-reduced-motion: reduce)") ?? null;
  const motionAllowed = () => !reducedQuery?.matches && !doc.documentElement.hasAttribute("data-static-motion") &&
    typeof el.dialog.animate === "function";
  const running = new Set();
  let lastSize = null;
  let feedbackFade = null;

  function track(animation) {
    running.add(animation);
    el.dialog.setAttribute("data-layout-motion", "");
    const done = () => {
      running.delete(animation);
      if (running.size === 0) el.dialog.removeAttribute("data-layout-motion");
    };
    animation.finished.then(done, done);
  }

  function cancelMotion() {
    for (const animation of [...running]) animation.cancel();
    running.clear();
    el.dialog.removeAttribute("data-layout-motion");
    feedbackFade?.cancel();
    feedbackFade = null;
  }

  const onMotionSwitch = () => {
    if (!motionAllowed()) cancelMotion();
  };
  reducedQuery?.addEventListener?.("change", onMotionSwitch);
  new win.MutationObserver(onMotionSwitch).observe(doc.documentElement, {
    attributes: true, attributeFilter: ["data-static-motion"],
  });

  // One layout read: the dialog's size and each section's top within the scrolled body.
  function measure() {
    const box = el.dialog.getBoundingClientRect();
    const bodyTop = el.body.getBoundingClientRect().top - el.body.scrollTop;
    const tops = el.sections.map((section) => section.getBoundingClientRect().top - bodyTop);
    lastSize = { width: box.width, height: box.height };
    return { width: box.width, height: box.height, tops };
  }

  function animateSize(from, to, duration) {
    if (Math.abs(from.width - to.width) <= 1 && Math.abs(from.height - to.height) <= 1) return;
    track(el.dialog.animate([
      { width: `${from.width}px`, height: `${from.height}px` },
      { width: `${to.width}px`, height: `${to.height}px` },
    ], { duration, easing: layoutEase }));
  }

  function focusItems(panel) {
    if (!panel || panel.hidden || panel.closest("[hidden]")) return [];
    const items = panel.querySelectorAll("label, .account-settings-actions, form > button, p");
    return [...items].filter((item) => !item.closest("[hidden]"));
  }

  function layoutChange(apply, panel) {
    for (const animation of [...running]) animation.cancel();
    const before = measure();
    apply();
    const after = measure();
    animateSize(before, after, 420);
    el.sections.forEach((section, index) => {
      const offset = before.tops[index] - after.tops[index];
      if (Math.abs(offset) > 1) {
        track(section.animate([{ transform: `translateY(${offset}px)` }, { transform: "none" }],
          { duration: 420, easing: layoutEase }));
      }
    });
    focusItems(panel).forEach((item, index) => {
      track(item.animate([
        { opacity: 0, transform: "translateY(-9px) scale(.985)" },
        { opacity: 1, transform: "none" },
      ], { duration: 315, delay: 32 + 24 * Math.min(index, 4), easing: fadeEase, fill: "backwards" }));
    });
  }

  let resizeFrame = 0;
  win.addEventListener("resize", () => {
    if (!el.dialog.open || resizeFrame) return;
    resizeFrame = win.requestAnimationFrame(() => {
      resizeFrame = 0;
      if (!el.dialog.open) return;
      const from = lastSize;
      const to = measure();
      if (from && motionAllowed()) animateSize(from, to, 255);
    });
  });

  // --- feedback ----------------------------------------------------------------------------
  function setFeedback(text, error = false) {
    if (error) el.feedback.setAttribute("data-error", "");
    else el.feedback.removeAttribute("data-error");
    if (el.feedback.textContent === text) return;
    el.feedback.textContent = text;
    feedbackFade?.cancel();
    feedbackFade = null;
    if (text && el.dialog.open && motionAllowed()) {
      feedbackFade = el.feedback.animate([
        { opacity: 0, transform: "translateY(5px)" }, { opacity: 1, transform: "none" },
      ], { duration: 275, easing: fadeEase });
    }
  }

  // --- rendering ---------------------------------------------------------------------------
  function layoutKey() {
    if (state.section === "email") return `email:${state.pending ? state.pending.awaiting : "address"}`;
    if (state.section === "password") return `password:${state.needsCode}`;
    return state.section ?? "";
  }

  function focusPanel() {
    if (state.section === "email") return state.pending ? el.codeForm : el.emailForm;
    if (state.section === "password") return el.passwordForm;
    if (state.section === "username") return el.usernamePanel;
    return null;
  }

  function renderPicture() {
    const src = pictureUrl(state.account, projectOrigin);
    if (src && el.image.getAttribute("src") !== src) {
      el.image.dataset.failed = "";
      el.image.setAttribute("src", src);
    }
    const shown = Boolean(src) && el.image.dataset.failed !== src;
    setHidden(el.image, !shown);
    setHidden(el.initial, shown);
  }

  function apply() {
    const { account, busy, section, status, checking, pending, needsCode } = state;
    setText(el.name, account ? account.username : "");
    setText(el.email, account ? account.email : "");
    setText(el.initial, account?.username ? [...account.username][0].toUpperCase() : "O");
    renderPicture();
    for (const button of el.dialog.querySelectorAll("button")) button.disabled = busy || !account;
    for (const input of el.dialog.querySelectorAll("input")) input.disabled = busy || !account;
    for (const row of el.rows) row.setAttribute("aria-expanded", String(row.dataset.accountSection === section));
    setHidden(el.emailPanel, section !== "email");
    setHidden(el.usernamePanel, section !== "username");
    setHidden(el.passwordPanel, section !== "password");

    const locked = isLocked(status, now());
    const time = locked ? formatChangeTime(status.nextChangeAt) : "";
    setText(el.usernameDetail, locked ? `Available again ${time}` : "Once every 7 days");
    let hint;
    if (checking) hint = "Checking availability…";
    else if (state.usernameError) hint = state.usernameError;
    else if (locked) hint = `You can change your username again on ${time}.`;
    else hint = "3–16 letters, numbers or underscores.";
    setText(el.usernameHint, hint);
    const usernameOff = busy || !account || !status || checking || locked;
    el.saveUsername.disabled = usernameOff;
    el.username.disabled = usernameOff;

    setHidden(el.emailForm, Boolean(pending));
    setHidden(el.codeForm, !pending);
    setText(el.instructions, pending
      ? `Enter the code sent to your ${pending.awaiting} email: ${pending.awaiting === "new" ? pending.next : pending.current}.`
      : "");

    setHidden(el.codeRow, !needsCode);
    el.passwordCode.disabled = busy || !account || !needsCode;
    el.passwordCode.required = needsCode;
  }

  function render() {
    const key = layoutKey();
    if (key !== state.layoutKey && el.dialog.open && motionAllowed()) {
      state.layoutKey = key;
      layoutChange(apply, focusPanel());
    } else {
      state.layoutKey = key;
      apply();
    }
  }

  // --- actions -----------------------------------------------------------------------------
  const changed = (account) => options.accountChanged(account);

  // One action at a time; what it returns runs once the dialog is usable again (focus).
  async function busyAction(fallback, action) {
    if (state.busy || !state.account) return;
    state.busy = true;
    setFeedback("");
    render();
    let after = null;
    try {
      after = await action(state.account);
    } catch (error) {
      setFeedback(settingsErrorText(error, fallback), true);
    } finally {
      state.busy = false;
      render();
    }
    if (typeof after === "function" && el.dialog.open) after();
  }

  function emptyPasswords() {
    el.emailPassword.value = "";
    el.currentPassword.value = "";
    el.newPassword.value = "";
    el.repeatPassword.value = "";
    el.passwordCode.value = "";
  }

  async function loadStatus() {
    if (!state.account || state.checking) return;
    const generation = state.generation;
    const accountId = state.account.id;
    state.checking = true;
    render();
    try {
      const status = await service.usernameStatus(accountId);
      if (generation !== state.generation) return;
      state.status = status;
      el.username.value = status.username;
      state.usernameError = "";
    } catch (error) {
      if (generation !== state.generation) return;
      state.status = null;
      state.usernameError = settingsErrorText(error, "Username availability is temporarily unavailable.");
    } finally {
      if (generation === state.generation) {
        state.checking = false;
        render();
      }
    }
  }

  async function openSection(section) {
    if (state.busy) return;
    emptyPasswords();
    state.needsCode = false;
    state.section = state.section === section ? null : section;
    setFeedback("");
    render();
    if (state.section === "username") {
      await loadStatus();
      if (state.section === "username" && el.dialog.open && !el.username.disabled) el.username.focus();
    } else if (state.section === "email") {
      (state.pending ? el.emailCode : el.newEmail).focus({ preventScroll: true });
    } else if (state.section === "password") {
      el.currentPassword.focus();
    }
  }

  function saveUsername(event) {
    event.preventDefault();
    if (el.saveUsername.disabled) return;
    const name = el.username.value.trim();
    busyAction("Could not change your username.", async (account) => {
      const result = await service.rename(account, name);
      state.status = result.status;
      changed(result.account);
      state.section = null;
      setFeedback("Username updated.");
    });
  }

  function requestEmail(event) {
    event.preventDefault();
    const password = el.emailPassword.value;
    el.emailPassword.value = "";
    const address = el.newEmail.value;
    busyAction("Could not request an email change.", async (account) => {
      const result = await service.requestEmail(account, address, password);
      if (result.pending) {
        state.pending = result.pending;
        setFeedback("Confirmation sent.");
      } else {
        changed(result.account);
        state.section = null;
        setFeedback("Email updated.");
      }
      el.emailForm.reset();
      return () => {
        if (state.pending && state.section === "email") el.emailCode.focus();
      };
    });
  }

  function confirmEmail(event) {
    event.preventDefault();
    const code = el.emailCode.value;
    el.emailCode.value = "";
    if (!state.pending) return;
    busyAction("Could not verify the email code.", async (account) => {
      const result = await service.confirmEmail(account, state.pending, code);
      if (result.pending) {
        state.pending = result.pending;
        setFeedback("New email confirmed. Check your current inbox to finish.");
        return () => el.emailCode.focus();
      }
      state.pending = null;
      changed(result.account);
      state.section = null;
      setFeedback("Email updated.");
      return null;
    });
  }

  function startOver() {
    if (state.busy) return;
    state.pending = null;
    el.codeForm.reset();
    setFeedback("Request a new confirmation to start again.");
    render();
    el.newEmail.focus();
  }

  function changePassword(event) {
    event.preventDefault();
    const current = el.currentPassword.value;
    const next = el.newPassword.value;
    const repeat = el.repeatPassword.value;
    const code = el.passwordCode.value.trim();
    el.passwordCode.value = "";
    busyAction("Could not change your password.", async (account) => {
      try {
        const result = await service.changePassword(account, current, next, repeat, code);
        if (result === "code-required") {
          state.needsCode = true;
          setFeedback("A security code was sent to your email.");
          return () => el.passwordCode.focus();
        }
      } catch (error) {
        // A failed attempt needs the passwords typed again.
        el.currentPassword.value = "";
        el.newPassword.value = "";
        el.repeatPassword.value = "";
        throw error;
      }
      emptyPasswords();
      state.needsCode = false;
      state.section = null;
      setFeedback("Password updated.");
      return null;
    });
  }

  function pickImage() {
    if (state.busy || !state.account) return;
    el.file.click();
  }

  function uploadChosen() {
    const file = el.file.files?.[0] ?? null;
    el.file.value = "";
    if (!file) return;
    busyAction("Could not upload your profile picture.", async (account) => {
      const updated = await service.uploadAvatar(account, file);
      changed(updated);
      state.section = null;
      setFeedback("Profile picture updated.");
    });
  }

  function keepDigits(input) {
    input.addEventListener("input", () => {
      const digits = codeInput(input.value);
      if (digits !== input.value) input.value = digits;
    });
  }

  for (const row of el.rows) row.addEventListener("click", () => openSection(row.dataset.accountSection));
  el.usernameForm.addEventListener("submit", saveUsername);
  el.emailForm.addEventListener("submit", requestEmail);
  el.codeForm.addEventListener("submit", confirmEmail);
  el.emailReset.addEventListener("click", startOver);
  el.passwordForm.addEventListener("submit", changePassword);
  el.avatar.addEventListener("click", pickImage);
  el.pickImage.addEventListener("click", pickImage);
  el.file.addEventListener("change", uploadChosen);
  keepDigits(el.emailCode);
  keepDigits(el.passwordCode);
  el.signout.addEventListener("click", () => busyAction("Could not sign out.", async () => {
    await signOut();
    if (el.dialog.open) el.dialog.close();
  }));
  el.close.addEventListener("click", () => {
    if (!state.busy) el.dialog.close();
  });
  el.dialog.addEventListener("cancel", (event) => {
    if (state.busy) event.preventDefault();
  });
  el.dialog.addEventListener("close", () => {
    cancelMotion();
    emptyPasswords();
    state.needsCode = false;
    el.codeForm.reset();
    setFeedback("");
    render();
  });
  el.image.addEventListener("error", () => {
    el.image.dataset.failed = el.image.getAttribute("src") ?? "";
    renderPicture();
  });

  render();

  return {
    ready: true,
    // Opens the dialog; false when it cannot (no account, already open, another dialog open).
    open() {
      const account = options.getAccount?.() ?? state.account;
      if (!account || el.dialog.open || doc.querySelector("dialog[open]")) return false;
      this.setAccount(account);
      state.section = null;
      emptyPasswords();
      state.needsCode = false;
      setFeedback("");
      render();
      el.dialog.showModal();
      lastSize = null;
      loadStatus();
      return true;
    },
    setAccount(account) {
      const next = account ?? null;
      if ((next?.id ?? null) !== state.accountId) {
        state.generation += 1;
        state.accountId = next?.id ?? null;
        state.pending = null;
        state.status = null;
        state.usernameError = "";
        state.checking = false;
      }
      state.account = next;
      if (!next && el.dialog.open) el.dialog.close();
      render();
    },
  };
}
