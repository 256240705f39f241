// Access tokens and refresh-token rotation, through the library and as raw requests.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createHmac, randomBytes } from 'node:crypto';
import { startBackend, createUser, signIn, raw, publishableKey } from './support.mjs';

const email = 'ada@example.test';
const password = 'correct horse 1';

const b64 = (value) => Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');
function token(payload, secret, header = { alg: 'HS256', typ: 'JWT' }) {
  const input = `${b64(header)}.${b64(payload)}`;
  return `${input}.${createHmac('sha256', secret).update(input).digest('base64url')}`;
}

test('auto-refresh rotates 40-second tokens; the old refresh token is then refused and ends the session',
  async (t) => {
    const backend = await startBackend(t, { access_token_seconds: 40 });
    createUser(backend, email, password, 'Ada');
    const { client, tokens } = await signIn(backend, email, password, { autoRefreshToken: true });
    t.after(() => client.auth.stopAutoRefresh());
    const refreshed = await new Promise((resolve) => {
      const { data } = client.auth.onAuthStateChange((event, session) => {
        if (event === 'TOKEN_REFRESHED') {
          data.subscription.unsubscribe();
          resolve(session);
        }
      });
      client.auth.startAutoRefresh();
    });
    await client.auth.stopAutoRefresh();
    assert.notEqual(refreshed.access_token, tokens.accessToken);
    assert.notEqual(refreshed.refresh_token, tokens.refreshToken);
    assert.equal((await client.rpc('orvel_session_allowed')).data, true);

    const replay = await raw(backend, '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: tokens.refreshToken } });
    assert.equal(replay.status, 400);
    assert.equal(replay.json.code, 'refresh_token_already_used');
    assert.equal(replay.headers.get('x-supabase-api-version'), '2024-01-01');
    // The reuse means the token leaked: the rotated tokens die with the session.
    const next = await raw(backend, '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: refreshed.refresh_token } });
    assert.equal(next.json.code, 'session_not_found');
    const user = await backend.client().auth.getUser(refreshed.access_token);
    assert.equal(user.error.name, 'AuthSessionMissingError');
    assert.equal((await client.rpc('orvel_session_allowed')).data, false);

    // What a restore meets: a live-looking token of an ended session, an expired one with an unknown refresh token.
    const ended = await backend.client().auth.setSession({ access_token: refreshed.access_token, refresh_token: refreshed.refresh_token });
    assert.equal(ended.error.name, 'AuthSessionMissingError');
    const claims = JSON.parse(Buffer.from(tokens.accessToken.split('.')[1], 'base64url'));
    const expired = token({ ...claims, exp: Math.floor(Date.now() / 1000) - 5 }, backend.secret);
    const unknown = await backend.client().auth.setSession({ access_token: expired, refresh_token: 'f'.repeat(64) });
    assert.equal(unknown.error.code, 'refresh_token_not_found');
  });

test('tokens the gateway did not sign, or no longer honours, reach nothing', async (t) => {
  const backend = await startBackend(t);
  const id = createUser(backend, email, password, 'Ada');
  const { tokens, session } = await signIn(backend, email, password);
  const claims = JSON.parse(Buffer.from(tokens.accessToken.split('.')[1], 'base64url'));
  const now = Math.floor(Date.now() / 1000);
  const revoked = await signIn(backend, email, password);
  await revoked.client.auth.signOut({ scope: 'local' });

  const cases = [
    ['another secret', token(claims, randomBytes(48)), 401, 'PGRST301'],
    ['alg none', `${b64({ alg: 'none' })}.${b64(claims)}.`, 401, 'PGRST301'],
    ['HS384', token(claims, backend.secret, { alg: 'HS384' }), 401, 'PGRST301'],
    ['expired', token({ ...claims, exp: now - 1 }, backend.secret), 401, 'PGRST303'],
    ['service role', token({ ...claims, role: 'service_role' }, backend.secret), 401, 'PGRST301'],
    ['postgres role', token({ ...claims, role: 'postgres' }, backend.secret), 401, 'PGRST301'],
    ['garbage', 'not.a.token', 401, 'PGRST301'],
  ];
  for (const [what, bad, status, code] of cases) {
    const answer = await raw(backend, '/rest/v1/rpc/orvel_change_account_username', {
      headers: { Authorization: `Bearer ${bad}` }, body: { p_name: 'Mallory' },
    });
    assert.equal(answer.status, status, what);
    assert.equal(answer.json.code, code, what);
    const user = await raw(backend, '/auth/v1/user', { method: 'GET', headers: { Authorization: `Bearer ${bad}` } });
    assert.equal(user.status, 403, what);
    assert.equal(user.json.code, 'bad_jwt', what);
  }
  // A revoked session's token still verifies but its session is gone everywhere.
  const revokedRename = await raw(backend, '/rest/v1/rpc/orvel_change_account_username', {
    headers: { Authorization: `Bearer ${revoked.tokens.accessToken}` }, body: { p_name: 'Mallory' },
  });
  assert.equal(revokedRename.json.code, '42501');
  const revokedUser = await raw(backend, '/auth/v1/user', { method: 'GET', headers: { Authorization: `Bearer ${revoked.tokens.accessToken}` } });
  assert.equal(revokedUser.json.code, 'session_not_found');
  const anonUser = await raw(backend, '/auth/v1/user', { method: 'GET', headers: { Authorization: `Bearer ${publishableKey}` } });
  assert.equal(anonUser.status, 401);

  assert.equal(backend.sql(`SELECT username FROM orvel_private.names WHERE user_id = '${id}'`), 'Ada');
  const fine = await raw(backend, '/auth/v1/user', { method: 'GET', headers: { Authorization: `Bearer ${session.access_token}` } });
  assert.equal(fine.status, 200);
  assert.equal(fine.json.id, id);
});

test('the password grant is rate limited with 429', async (t) => {
  const backend = await startBackend(t, { password_grants_per_window: 2 });
  createUser(backend, email, password, 'Ada');
  const statuses = [];
  for (let i = 0; i < 3; i += 1) {
    const { error } = await backend.client().auth.signInWithPassword({ email, password: 'wrong password' });
    statuses.push(error.status);
    if (i === 2) assert.equal(error.code, 'over_request_rate_limit');
  }
  assert.deepEqual(statuses, [400, 400, 429]);
});
