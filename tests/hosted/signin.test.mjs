// Sign-in through the sign-in function: the mailed code approves the session; nothing else does.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startBackend, createUser, signIn, lastCode, mailsTo, loginFunction, raw, publishableKey } from './support.mjs';

const email = 'ada@example.test';
const password = 'correct horse 1';

test('a code-approved session is allowed, a password grant is not and reaches nothing, local sign-out ends it',
  async (t) => {
    const backend = await startBackend(t);
    createUser(backend, email, password, 'Ada');
    const { client, user, tokens } = await signIn(backend, email, password);
    assert.equal(user.email, email);
    assert.ok(user.email_confirmed_at);
    const allowed = await client.rpc('orvel_session_allowed');
    assert.equal(allowed.error, null);
    assert.equal(allowed.data, true);

    const second = backend.client();
    const grant = await second.auth.signInWithPassword({ email, password });
    assert.equal(grant.error, null);
    assert.equal((await second.rpc('orvel_session_allowed')).data, false);
    for (const [name, args] of [['orvel_account_username_status', {}], ['orvel_change_account_username', { p_name: 'Ada_two' }]]) {
      const { error } = await second.rpc(name, args);
      assert.equal(error.code, '42501', name);
    }
    const update = await second.auth.updateUser({ data: { avatar_url: null } });
    assert.equal(update.error.code, 'session_not_approved');
    assert.equal((await second.auth.reauthenticate()).error.code, 'session_not_approved');
    assert.equal(backend.sql('SELECT username FROM orvel_private.names'), 'Ada');

    const wrong = await backend.client().auth.signInWithPassword({ email, password: 'not the password' });
    assert.equal(wrong.error.code, 'invalid_credentials');

    const events = [];
    client.auth.onAuthStateChange((event) => events.push(event));
    assert.equal((await client.auth.signOut({ scope: 'local' })).error, null);
    assert.ok(events.includes('SIGNED_OUT'));
    const after = await backend.client().auth.getUser(tokens.accessToken);
    assert.equal(after.error.name, 'AuthSessionMissingError');
    const stale = await raw(backend, '/rest/v1/rpc/orvel_session_allowed', {
      headers: { Authorization: `Bearer ${tokens.accessToken}` }, body: {},
    });
    assert.equal(stale.json, false);
    // The password-grant session lives on: local sign-out ends only its own session.
    assert.equal((await second.auth.getUser()).error, null);
  });

test('the sign-in function refuses bad requests with sentences and changes nothing', async (t) => {
  const backend = await startBackend(t);
  createUser(backend, email, password, 'Ada');
  const snapshot = () => backend.sql(
    `SELECT count(*) || '/' || coalesce(sum(wrong_codes), 0) FROM orvel_private.login_challenges`);

  const unknown = await loginFunction(backend, { action: 'request', mode: 'signin', email: 'nobody@example.test', password });
  const wrongPassword = await loginFunction(backend, { action: 'request', mode: 'signin', email, password: 'wrong password' });
  // An unknown address and a wrong password read the same.
  assert.deepEqual([unknown.status, unknown.json], [wrongPassword.status, wrongPassword.json]);
  assert.equal(wrongPassword.json.error, 'The email or password is incorrect.');
  const unknownChallenge = backend.sql('SELECT count(*) FROM orvel_private.login_challenges');
  assert.equal(unknownChallenge, '0');

  const cases = [
    ['513-character password', { action: 'request', mode: 'signin', email, password: 'p'.repeat(513) }, 400],
    ['no password', { action: 'request', mode: 'signin', email }, 400],
    ['password as a number', { action: 'request', mode: 'signin', email, password: 12345678 }, 400],
    ['sign-up mode', { action: 'request', mode: 'signup', email, password }, 400],
    ['unknown action', { action: 'grant', email, password }, 400],
    ['verify without a challenge', { action: 'verify', code: '12345678' }, 400],
  ];
  for (const [what, body, status] of cases) {
    const answer = await loginFunction(backend, body);
    assert.equal(answer.status, status, what);
    assert.equal(typeof answer.json.error, 'string', what);
  }
  const notJson = await raw(backend, '/functions/v1/orvel-login', { body: '{"action":', headers: { 'Content-Type': 'application/json' } });
  assert.equal(notJson.status, 400);
  assert.equal(snapshot(), '0/0');

  const challenge = (await loginFunction(backend, { action: 'request', mode: 'signin', email, password })).json;
  assert.equal(challenge.email, email);
  assert.ok(challenge.retryAt > Date.now());
  const ids = { challengeId: challenge.challengeId, challengeSecret: challenge.challengeSecret };
  const code = lastCode(backend, email, 'login');
  assert.match(code, /^\d{8}$/);
  assert.ok(!mailsTo(backend, email)[0].text.includes(password));

  const early = await loginFunction(backend, { action: 'resend', ...ids });
  assert.equal(early.status, 429);
  assert.equal(mailsTo(backend, email).length, 1);

  const badCodes = [
    ['7 digits', code.slice(0, 7)],
    ['9 digits', `${code}1`],
    ['letters', 'abcdefgh'],
    ['spaces', '1234 5678'],
  ];
  for (const [what, bad] of badCodes) {
    const answer = await loginFunction(backend, { action: 'verify', ...ids, code: bad });
    assert.equal(answer.status, 400, what);
    assert.equal(answer.json.error, 'Enter the 8-digit code.', what);
  }
  const wrongSecret = await loginFunction(backend, { action: 'verify', challengeId: ids.challengeId, challengeSecret: '0'.repeat(64), code });
  assert.equal(wrongSecret.status, 400);
  assert.equal(snapshot(), '1/0');
});

test('a code works once, and five wrong codes end the challenge', async (t) => {
  const backend = await startBackend(t);
  createUser(backend, email, password, 'Ada');
  const first = (await loginFunction(backend, { action: 'request', mode: 'signin', email, password })).json;
  const ids = { challengeId: first.challengeId, challengeSecret: first.challengeSecret };
  const code = lastCode(backend, email, 'login');
  const other = code === '00000000' ? '11111111' : '00000000';
  for (let i = 0; i < 5; i += 1) {
    const answer = await loginFunction(backend, { action: 'verify', ...ids, code: other });
    assert.equal(answer.json.error, 'The code is incorrect.');
  }
  const dead = await loginFunction(backend, { action: 'verify', ...ids, code });
  assert.equal(dead.json.error, 'This code expired. Ask for a new one.');

  // A resend once retryAt has passed replaces the challenge and mails a new code.
  const fresh = (await loginFunction(backend, { action: 'request', mode: 'signin', email, password })).json;
  backend.sql(`UPDATE orvel_private.login_challenges SET retry_at = now() WHERE id = '${fresh.challengeId}'`);
  const resent = await loginFunction(backend, { action: 'resend', challengeId: fresh.challengeId, challengeSecret: fresh.challengeSecret });
  assert.equal(resent.status, 200);
  assert.notEqual(resent.json.challengeId, fresh.challengeId);
  const replaced = await loginFunction(backend, {
    action: 'verify', challengeId: fresh.challengeId, challengeSecret: fresh.challengeSecret, code: lastCode(backend, email, 'login'),
  });
  assert.equal(replaced.status, 400);
  const ok = await loginFunction(backend, {
    action: 'verify', challengeId: resent.json.challengeId, challengeSecret: resent.json.challengeSecret, code: lastCode(backend, email, 'login'),
  });
  assert.equal(ok.status, 200);
  assert.equal(typeof ok.json.accessToken, 'string');
  const again = await loginFunction(backend, {
    action: 'verify', challengeId: resent.json.challengeId, challengeSecret: resent.json.challengeSecret, code: lastCode(backend, email, 'login'),
  });
  assert.equal(again.status, 400);
  assert.equal(backend.sql('SELECT count(*) FROM orvel_private.approved_sessions'), '1');
});

test('resends stop at the cap per address', async (t) => {
  const backend = await startBackend(t);
  createUser(backend, email, password, 'Ada');
  backend.sql(`UPDATE orvel_private.settings SET value = 0 WHERE key = 'login_resend_delay_seconds';
               UPDATE orvel_private.settings SET value = 2 WHERE key = 'login_resends_per_address'`);
  let challenge = (await loginFunction(backend, { action: 'request', mode: 'signin', email, password })).json;
  const statuses = [];
  for (let i = 0; i < 3; i += 1) {
    const answer = await loginFunction(backend, { action: 'resend', challengeId: challenge.challengeId, challengeSecret: challenge.challengeSecret });
    statuses.push(answer.status);
    if (answer.status === 200) challenge = answer.json;
  }
  assert.deepEqual(statuses, [200, 200, 429]);
  assert.equal(mailsTo(backend, email).length, 3);
});

test('the availability probe and preflights answer without a key; other origins are refused', async (t) => {
  const backend = await startBackend(t);
  const probe = await raw(backend, '/functions/v1/orvel-login', { method: 'OPTIONS', apikey: null });
  assert.equal(probe.status, 204);
  const preflight = await raw(backend, '/rest/v1/rpc/orvel_public_status', {
    method: 'OPTIONS', apikey: null,
    headers: { Origin: 'orvel://localhost', 'Access-Control-Request-Method': 'POST',
      'Access-Control-Request-Headers': 'apikey, authorization, content-type, x-client-info' },
  });
  assert.equal(preflight.status, 204);
  assert.equal(preflight.headers.get('access-control-allow-origin'), 'orvel://localhost');
  const methods = preflight.headers.get('access-control-allow-methods');
  for (const m of ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'OPTIONS']) assert.ok(methods.includes(m), m);
  const allowedHeaders = preflight.headers.get('access-control-allow-headers');
  for (const h of ['apikey', 'authorization', 'content-type', 'x-client-info', 'x-supabase-api-version',
    'content-profile', 'accept-profile', 'prefer', 'x-upsert', 'cache-control', 'x-retry-count']) {
    assert.ok(allowedHeaders.includes(h), h);
  }
  const foreign = await raw(backend, '/rest/v1/rpc/orvel_public_status', {
    method: 'OPTIONS', apikey: null, headers: { Origin: 'https://evil.example', 'Access-Control-Request-Method': 'POST' },
  });
  assert.equal(foreign.status, 403);
  assert.equal(foreign.headers.get('access-control-allow-origin'), null);
  const foreignPost = await raw(backend, '/rest/v1/rpc/orvel_public_status', { headers: { Origin: 'https://evil.example' }, body: {} });
  assert.equal(foreignPost.headers.get('access-control-allow-origin'), null);

  for (const [what, apikey] of [['no key', null], ['another key', `${publishableKey}x`], ['empty', '']]) {
    const answer = await raw(backend, '/rest/v1/rpc/orvel_public_status', { apikey, body: {} });
    assert.equal(answer.status, 401, what);
    const login = await loginFunction({ ...backend }, { action: 'request', mode: 'signin', email, password });
    assert.equal(login.status, 400, what); // the real key still works beside the refusals
  }
});
