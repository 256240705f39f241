// The Socials share the account's backend client; exactly one is ever installed.
let installed = null;

export function installSocialClient(client) {
  if (installed) throw new Error("Orvel Social was already initialized.");
  installed = client;
}

export function socialClient() {
  return installed;
}
