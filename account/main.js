// The account bundle's entry: the one global through which the page shell reaches the account, the
// Socials and the public service queries.
import { createClient } from "@supabase/supabase-js";
import { buildBlocklist } from "./name-policy.js";
import { createAccountController } from "./controller.js";
import { createGroupsService, installGroupsService } from "./groups-service.js";
import { GroupsSurface } from "./groups-surface.js";
import { createSettingsController } from "./settings-controller.js";
import { createSettingsService } from "./settings-service.js";
import { prepareSocial, syncSocialProfile } from "./social-session.js";
import { installSocialClient, socialClient } from "./social-client.js";
import { createSocialService } from "./social-service.js";
import { createSocialsController } from "./socials-controller.jsx";
import { guardedFetch, publicQuery } from "./transport.js";

/* global __ORVEL_BACKEND_ORIGIN__, __ORVEL_BACKEND_KEY__, __ORVEL_NAME_BLOCKLIST__ */
const projectOrigin = __ORVEL_BACKEND_ORIGIN__;
const projectKey = __ORVEL_BACKEND_KEY__;
const blocklist = buildBlocklist(__ORVEL_NAME_BLOCKLIST__);

const embeddedOrigin = "orvel://localhost";
const desktopOnly = "Open the Orvel Windows app to sign in.";

const fetchImpl = guardedFetch((input, init) => window.fetch(input, init));

function shellStore() {
  const invoke = (command, args) => window.__ORVEL_SHELL__.invoke(command, args);
  return {
    load: () => invoke("load_preview_session", {}),
    save: (session) => invoke("save_preview_session", { session }),
    clear: () => invoke("clear_preview_session", {}),
  };
}

let controller = null;

function ensureController() {
  if (window.location.origin !== embeddedOrigin) throw new Error(desktopOnly);
  if (controller) return controller;
  const client = createClient(projectOrigin, projectKey, {
    auth: { persistSession: false, detectSessionInUrl: false, autoRefreshToken: true },
    global: { fetch: fetchImpl },
  });
  installSocialClient(client);
  installGroupsService(createGroupsService({ client: socialClient, prepare: prepareSocial, blocklist }));
  controller = createAccountController(document, {
    client,
    store: shellStore(),
    blocklist,
    projectOrigin,
    projectKey,
    fetch: fetchImpl,
    socials: createSocialsController(document, {
      service: createSocialService({ blocklist, projectOrigin }),
      projectOrigin,
      GroupsSurface,
    }),
    createSettings: (seam) => createSettingsController(document, {
      ...seam,
      service: createSettingsService({
        client,
        // Checks that sign in on their own never touch the main session: no refresh, own storage key.
        makeClient: () => createClient(projectOrigin, projectKey, {
          auth: {
            persistSession: false, detectSessionInUrl: false, autoRefreshToken: false,
            storageKey: "orvel-settings-check",
          },
          global: { fetch: fetchImpl },
        }),
        blocklist,
        syncProfile: syncSocialProfile,
        doc: document,
      }),
    }),
  });
  return controller;
}

Object.defineProperty(window, "__ORVEL_DESIGN_ACCOUNT__", {
  value: Object.freeze({
    getPublicLauncherStatus: () => publicQuery(window.fetch.bind(window), projectOrigin, projectKey, "orvel_public_status"),
    getPublicLauncherBulletins: () =>
      publicQuery(window.fetch.bind(window), projectOrigin, projectKey, "orvel_launcher_bulletins"),
    restorePreviewAccount() {
      ensureController();
    },
    openPreviewAccount() {
      ensureController().openAccount();
    },
    openPreviewSocials() {
      ensureController().openSocials();
    },
  }),
  enumerable: true,
});
