// Shared set-up of the contract tests: a database copied from the cluster's template, a gateway on
// a free loopback port serving it over TLS, the outbox it writes mail to, and clients of the pinned
// library pointed at it.
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, writeFileSync, readdirSync, readFileSync, rmSync, chmodSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createClient } from '@supabase/supabase-js';

const cluster = process.env.ORVEL_HOSTED_CLUSTER;
const gatewayBinary = process.env.ORVEL_GATEWAY;
if (!cluster || !gatewayBinary) throw new Error('ORVEL_HOSTED_CLUSTER and ORVEL_GATEWAY must be set (ctest sets them)');

export const publishableKey = 'sb_publishable_' + 'T3stK3yForTheLocalGateway01'.padEnd(31, 'x');
class NoLiveChannel {
  constructor() { throw new Error('the launcher opens no live channel'); }
}

export const pageOrigin = 'orvel://localhost';

export function psql(database, sql) {
  return execFileSync('psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-h', cluster, '-U', 'postgres',
    '-d', database, '-c', sql], { encoding: 'utf8' }).trim();
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function startProcess(settingsFile) {
  return new Promise((resolve) => {
    const child = spawn(gatewayBinary, ['--settings', settingsFile], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('listening on port')) resolve({ child, ok: true, log: () => err });
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => resolve({ child, ok: false, code, log: () => err }));
  });
}

// A database of its own and a gateway for one test. `settings` overrides the gateway's settings.
export async function startBackend(t, settings = {}) {
  const database = `t_${process.pid}_${randomBytes(6).toString('hex')}`;
  psql('postgres', `CREATE DATABASE ${database} TEMPLATE orvel_template`);
  const folder = mkdtempSync(path.join(os.tmpdir(), 'orvel-gateway-'));
  const secretFile = path.join(folder, 'jwt-secret');
  const secret = randomBytes(48);
  writeFileSync(secretFile, secret, { mode: 0o600 });
  chmodSync(secretFile, 0o600);
  let started;
  let url;
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const port = await freePort();
    url = `https://localhost:${port}`;
    const file = path.join(folder, 'settings.json');
    writeFileSync(file, JSON.stringify({
      port,
      tls_certificate: path.join(cluster, 'pki', 'cert.pem'),
      tls_private_key: path.join(cluster, 'pki', 'key.pem'),
      database: `host=${cluster} dbname=${database} user=authenticator`,
      project_url: url,
      publishable_key: publishableKey,
      jwt_secret_file: secretFile,
      outbox: path.join(folder, 'outbox'),
      storage: path.join(folder, 'storage'),
      threads: 4,
      ...settings,
    }));
    started = await startProcess(file);
    if (started.ok || !started.log().includes('cannot listen')) break;
  }
  if (!started.ok) throw new Error(`gateway did not start: ${started.log()}`);
  // The operator's one setting of the database: the address avatars must live under.
  psql(database, `UPDATE orvel_private.text_settings SET value = '${url}' WHERE key = 'project_url'`);
  const backend = {
    url,
    database,
    secret,
    outbox: path.join(folder, 'outbox'),
    storage: path.join(folder, 'storage'),
    log: started.log,
    sql: (text) => psql(database, text),
    client: (options = {}) => createClient(url, publishableKey, {
      auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, ...options },
      // Node 20 has no WebSocket; the launcher opens no live channel, so none is ever made.
      realtime: { transport: NoLiveChannel },
    }),
  };
  t.after(async () => {
    const exited = new Promise((resolve) => started.child.once('exit', resolve));
    started.child.kill('SIGTERM');
    await exited;
    rmSync(folder, { recursive: true, force: true });
    psql('postgres', `DROP DATABASE IF EXISTS ${database} WITH (FORCE)`);
  });
  return backend;
}

// The mails delivered to `to`, oldest first, each with its kind and the code on its own line.
export function mailsTo(backend, to) {
  const folder = path.join(backend.outbox, 'new');
  return readdirSync(folder).sort().map((name) => readFileSync(path.join(folder, name), 'utf8'))
    .filter((text) => text.startsWith(`To: ${to}\n`))
    .map((text) => ({
      kind: /^X-Orvel-Kind: (.*)$/m.exec(text)[1],
      code: /^(\d{6,8})$/m.exec(text)[1],
      text,
    }));
}

export function lastCode(backend, to, kind) {
  const mails = mailsTo(backend, to).filter((m) => m.kind === kind);
  if (mails.length === 0) throw new Error(`no ${kind} mail to ${to}`);
  return mails[mails.length - 1].code;
}

export function createUser(backend, email, password, username) {
  return backend.sql(`SELECT orvel_private.admin_create_user('${email}', '${password}', '${username}')`);
}

// Raw request to the gateway, for what the library never sends.
export async function raw(backend, pathname, { method = 'POST', headers = {}, body, apikey = publishableKey } = {}) {
  const all = { ...(apikey === null ? {} : { apikey }), ...headers };
  if (body !== undefined && typeof body !== 'string' && !Buffer.isBuffer(body)) {
    all['Content-Type'] = 'application/json';
    body = JSON.stringify(body);
  }
  const response = await fetch(backend.url + pathname, { method, headers: all, body });
  const text = await response.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: response.status, headers: response.headers, text, json };
}

export async function loginFunction(backend, body) {
  return raw(backend, '/functions/v1/orvel-login', { body });
}

// The page's sign-in: the function's request, the mailed code, verify, then setSession.
export async function signIn(backend, email, password, clientOptions = {}) {
  const challenge = await loginFunction(backend, { action: 'request', mode: 'signin', email, password });
  if (challenge.status !== 200) throw new Error(`request refused: ${challenge.text}`);
  const code = lastCode(backend, email, 'login');
  const verified = await loginFunction(backend, {
    action: 'verify', challengeId: challenge.json.challengeId, challengeSecret: challenge.json.challengeSecret, code,
  });
  if (verified.status !== 200) throw new Error(`verify refused: ${verified.text}`);
  const client = backend.client(clientOptions);
  const { data, error } = await client.auth.setSession({
    access_token: verified.json.accessToken, refresh_token: verified.json.refreshToken,
  });
  if (error) throw error;
  return { client, session: data.session, user: data.user, tokens: verified.json };
}

// Users with approved sessions and synced profiles, keyed by name.
export async function people(backend, names) {
  const out = {};
  for (const name of names) {
    const email = `${name.toLowerCase()}@example.test`;
    const id = createUser(backend, email, 'correct horse 1', name);
    const { client, tokens } = await signIn(backend, email, 'correct horse 1');
    const synced = await client.rpc('social_sync_profile', { p_minecraft_id: 'orvel:x', p_minecraft_name: name });
    if (synced.error) throw new Error(`sync refused: ${synced.error.message}`);
    out[name] = { id, client, token: tokens.accessToken };
  }
  return out;
}

export function befriend(backend, a, b) {
  const [x, y] = a.id < b.id ? [a.id, b.id] : [b.id, a.id];
  return backend.sql(`INSERT INTO friendships (member_a, member_b) VALUES ('${x}', '${y}') RETURNING id`).split('\n')[0];
}
