// Procedures through the library and as raw requests: the name rules, the public answers, and
// the errors of unknown names, bad arguments and bodies.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startBackend, createUser, signIn, raw } from './support.mjs';

const password = 'correct horse 1';

test('renames keep the server\'s rules: taken, not allowed, too soon', async (t) => {
  const backend = await startBackend(t);
  const id = createUser(backend, 'ada@example.test', password, 'Ada');
  createUser(backend, 'bob@example.test', password, 'Bob_the_Builder');
  backend.sql(`INSERT INTO orvel_private.blocked_words VALUES ('explicit-abuse', 'badword')`);
  const { client } = await signIn(backend, 'ada@example.test', password);

  const status = await client.rpc('orvel_account_username_status');
  assert.deepEqual(status.data, { username: 'Ada', nextChangeAt: null });

  const refused = [
    ['taken in another case', 'bob_THE_builder', '23505'],
    ['too short once trimmed', '  ab  ', '23514'],
    ['too long', 'a'.repeat(17), '23514'],
    ['outside the alphabet', 'Ada-Lovelace', '23514'],
    ['a blocked word', 'xBadWordx', '23514'],
    ['a blocked word in disguise', 'b4dd_w0rd99', '23514'],
    ['the masked form of a blocked name', `Player${'0123456789'}`, '23514'],
    ['the masked form in another case', 'pLaYeR00aaBBccdd', '23514'],
  ];
  for (const [what, name, code] of refused) {
    const { error } = await client.rpc('orvel_change_account_username', { p_name: name });
    assert.equal(error?.code, code, what);
  }
  const changed = await client.rpc('orvel_change_account_username', { p_name: '  Ada_L  ' });
  assert.equal(changed.error, null);
  assert.equal(changed.data.username, 'Ada_L');
  assert.ok(Date.parse(changed.data.nextChangeAt) > Date.now() + 6 * 24 * 3600 * 1000);
  assert.equal(backend.sql(`SELECT raw_user_meta_data->>'orvel_username' FROM auth.users WHERE id = '${id}'`), 'Ada_L');

  const soon = await client.rpc('orvel_change_account_username', { p_name: 'Ada_M' });
  assert.equal(soon.error.code, 'P0001');
  assert.match(soon.error.message, /every 7 days/);
  assert.equal(soon.status, 400);
  assert.deepEqual((await client.rpc('orvel_account_username_status')).data, changed.data);
});

test('the public procedures answer anonymous callers in the launcher\'s forms', async (t) => {
  const backend = await startBackend(t);
  const anon = backend.client();
  assert.deepEqual((await anon.rpc('orvel_public_status')).data, { maintenance: false });
  assert.deepEqual((await anon.rpc('orvel_launcher_bulletins')).data, []);
  backend.sql(`UPDATE orvel_private.service_status SET maintenance = true, message = 'Back soon.',
                 planned_online_at = '2027-01-01T10:00:00Z', announcement_id = 'm-1';
               INSERT INTO orvel_private.bulletins (id, kind, title, version, published_at) VALUES
                 ('u1', 'update', ' Orvel 1.2.3 ', '1.2.3', '2026-12-01'),
                 ('a1', 'announcement', 'Hello', NULL, '2026-12-02'),
                 ('w1', 'maintenance', 'Gone', NULL, '2026-12-03')`);
  backend.sql(`UPDATE orvel_private.bulletins SET withdrawn = true WHERE id = 'w1'`);
  const status = await raw(backend, '/rest/v1/rpc/orvel_public_status', { body: {} });
  assert.deepEqual(status.json, { maintenance: true, message: 'Back soon.', plannedOnlineAt: '2027-01-01T10:00:00Z', announcementId: 'm-1' });
  const bulletins = await raw(backend, '/rest/v1/rpc/orvel_launcher_bulletins', { body: {} });
  assert.deepEqual(bulletins.json, [
    { id: 'a1', kind: 'announcement', title: 'Hello' },
    { id: 'u1', kind: 'update', title: 'Orvel 1.2.3', version: '1.2.3' },
  ]);
  // The signed-in procedures are not for anonymous callers.
  const allowed = await anon.rpc('orvel_session_allowed');
  assert.deepEqual([allowed.status, allowed.error.code], [401, '42501']);
});

test('unknown names, bad arguments and bad bodies get their codes and change nothing', async (t) => {
  const backend = await startBackend(t, { max_body_bytes: 4096 });
  createUser(backend, 'ada@example.test', password, 'Ada');
  const { session } = await signIn(backend, 'ada@example.test', password);
  const auth = { Authorization: `Bearer ${session.access_token}` };
  const call = (name, body) => raw(backend, `/rest/v1/rpc/${name}`, { headers: auth, body });
  const cases = [
    ['quote in the name', 'orvel_change_account_username%22()%3B--', { p_name: 'x' }, 404, 'PGRST202'],
    ['semicolon in the name', 'orvel_session_allowed;drop', {}, 404, 'PGRST202'],
    ['unknown procedure', 'pg_sleep', { seconds: 1 }, 404, 'PGRST202'],
    ['an extension\'s function', 'crypt', { p: 'a' }, 404, 'PGRST202'],
    ['unknown argument', 'orvel_change_account_username', { p_name: 'Ada_x', p_user: 'x' }, 404, 'PGRST202'],
    ['argument name with a quote', 'orvel_change_account_username', { 'p_name"': 'Ada_x' }, 404, 'PGRST202'],
    ['missing argument', 'orvel_change_account_username', {}, 404, 'PGRST202'],
    ['argument of the wrong type', 'orvel_change_account_username', { p_name: { nested: true } }, 400, '23514'],
    ['an array body', 'orvel_session_allowed', [], 400, 'PGRST102'],
    ['bad JSON', 'orvel_session_allowed', '{"a":', 400, 'PGRST102'],
    ['an oversize body', 'orvel_change_account_username', { p_name: 'a'.repeat(5000) }, 413, 'PGRST413'],
  ];
  for (const [what, name, body, status, code] of cases) {
    const answer = await call(name, body);
    assert.equal(answer.status, status, what);
    assert.equal(answer.json.code, code, what);
    assert.ok('message' in answer.json && 'details' in answer.json && 'hint' in answer.json, what);
  }
  assert.equal(backend.sql('SELECT username || coalesce(changed_at::text, \'\') FROM orvel_private.names'), 'Ada');
});

test('a procedure\'s own SQLSTATE sets the status, and a dropped one is gone', async (t) => {
  const backend = await startBackend(t);
  const anon = backend.client();
  backend.sql(`CREATE OR REPLACE FUNCTION public.orvel_public_status() RETURNS jsonb LANGUAGE plpgsql AS $$
                 BEGIN RAISE EXCEPTION USING ERRCODE = 'PT418', MESSAGE = 'short and stout', HINT = 'tip'; END $$`);
  const teapot = await anon.rpc('orvel_public_status');
  assert.equal(teapot.status, 418);
  assert.deepEqual([teapot.error.code, teapot.error.message, teapot.error.hint], ['PT418', 'short and stout', 'tip']);
  backend.sql(`CREATE OR REPLACE FUNCTION public.orvel_public_status() RETURNS jsonb LANGUAGE sql AS $$ SELECT to_jsonb(1/0) $$`);
  const broken = await anon.rpc('orvel_public_status');
  assert.equal(broken.error.code, '22012');
  assert.equal(broken.status, 400);
  backend.sql('DROP FUNCTION public.orvel_launcher_bulletins()');
  const gone = await anon.rpc('orvel_launcher_bulletins');
  assert.ok(['PGRST202', '42883'].includes(gone.error.code));
  assert.equal(gone.status, 404);
});

test('a new procedure is read from the catalog once defined, and its argument types hold', async (t) => {
  const backend = await startBackend(t);
  const anon = backend.client();
  backend.sql(`CREATE FUNCTION public.orvel_probe(p_n integer, p_at timestamptz DEFAULT NULL) RETURNS integer
                 LANGUAGE sql AS $$ SELECT p_n * 2 $$;
               GRANT EXECUTE ON FUNCTION public.orvel_probe(integer, timestamptz) TO anon`);
  // The definition reaches the gateway through the schema-change notice; until then the name is unknown.
  let found;
  for (let attempt = 0; attempt < 500 && found === undefined; attempt += 1) {
    const answer = await anon.rpc('orvel_probe', { p_n: 21 });
    if (answer.error?.code !== 'PGRST202') found = answer;
  }
  assert.deepEqual([found.error, found.data], [null, 42]);
  const cases = [
    ['text for an integer', { p_n: 'abc' }, '22P02'],
    ['a fraction for an integer', { p_n: 1.5 }, '22P02'],
    ['an object for an integer', { p_n: { a: 1 } }, '22P02'],
    ['a bad time', { p_n: 1, p_at: 'yesterday-ish' }, '22007'],
  ];
  for (const [what, args, code] of cases) {
    const { error, status } = await anon.rpc('orvel_probe', args);
    assert.deepEqual([status, error?.code], [400, code], what);
  }
  assert.equal((await anon.rpc('orvel_probe', { p_n: 2, p_at: '2027-01-01T00:00:00Z' })).data, 4);
});
