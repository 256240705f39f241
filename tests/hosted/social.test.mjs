// Friends, requests, direct messages and profiles through the pinned library against the gateway:
// the page's own queries and procedures, and what a hostile caller sends in their place.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startBackend, createUser, raw, publishableKey, people, befriend } from './support.mjs';

const password = 'correct horse 1';

function rest(backend, who, pathname, options = {}) {
  return raw(backend, pathname, {
    method: 'GET', ...options, headers: { Authorization: `Bearer ${who.token}`, ...(options.headers ?? {}) },
  });
}

test('the sync keeps the server\'s name, id and clock, and a rename reaches the profile', async (t) => {
  const backend = await startBackend(t);
  const { Ada } = await people(backend, ['Ada']);
  const forged = await Ada.client.rpc('social_sync_profile', { p_minecraft_id: 'orvel:someone', p_minecraft_name: 'Admin' });
  assert.equal(forged.error, null);
  const row = await Ada.client.from('social_profiles').select('user_id, minecraft_id, minecraft_name, last_seen')
    .eq('user_id', Ada.id).single();
  assert.equal(row.error, null);
  assert.equal(row.data.minecraft_id, `orvel:${Ada.id}`);
  assert.equal(row.data.minecraft_name, 'Ada');
  assert.ok(Math.abs(Date.parse(row.data.last_seen) - Date.now()) < 60_000);

  const renamed = await Ada.client.rpc('orvel_change_account_username', { p_name: 'Ada_L' });
  assert.equal(renamed.error, null);
  const after = await Ada.client.from('social_profiles').select('minecraft_id, minecraft_name').eq('user_id', Ada.id).single();
  assert.deepEqual(after.data, { minecraft_id: `orvel:${Ada.id}`, minecraft_name: 'Ada_L' });
});

test('the snapshot, profile and message queries answer as the page reads them', async (t) => {
  const backend = await startBackend(t);
  const { Ada, Bob, Cyn } = await people(backend, ['Ada', 'Bob', 'Cyn']);
  const ab = befriend(backend, Ada, Bob);
  befriend(backend, Bob, Cyn);
  const sent = await Cyn.client.rpc('social_send_friend_request', { p_minecraft_name: 'ada' });
  assert.equal(sent.error, null);

  const friends = await Ada.client.from('friendships').select('id, member_a, member_b, created_at')
    .order('created_at', { ascending: false });
  assert.deepEqual(friends.data.map((f) => f.id), [ab]);
  const requests = await Ada.client.from('friend_requests').select('id, sender_id, receiver_id, created_at')
    .order('created_at', { ascending: false });
  assert.deepEqual(requests.data.map((r) => [r.sender_id, r.receiver_id]), [[Cyn.id, Ada.id]]);

  const profiles = await Ada.client.from('social_profiles')
    .select('user_id, minecraft_id, minecraft_name, avatar_url, last_seen').in('user_id', [Bob.id, Cyn.id, Ada.id]);
  assert.deepEqual(profiles.data.map((p) => p.minecraft_name).sort(), ['Ada', 'Bob', 'Cyn']);
  const missing = await Ada.client.from('social_profile_details').select('bio, pronouns, quote, banner_color, banner_path')
    .eq('user_id', Bob.id).maybeSingle();
  assert.deepEqual([missing.error, missing.data], [null, null]);
  const created = await Ada.client.from('social_profiles').select('created_at').eq('user_id', Bob.id).limit(1).single();
  assert.ok(Date.parse(created.data.created_at) > 0);
  const fallback = await Ada.client.from('social_profiles').select('user_id, minecraft_name')
    .ilike('minecraft_name', 'b%').neq('user_id', Ada.id).limit(8);
  assert.deepEqual(fallback.data.map((p) => p.minecraft_name), ['Bob']);

  for (const body of ['hello', 'x'.repeat(500)]) {
    const { error } = await Ada.client.from('social_messages').insert({ friendship_id: ab, sender_id: Ada.id, body });
    assert.equal(error, null);
  }
  const messages = await Bob.client.from('social_messages')
    .select('id, friendship_id, sender_id, body, attachment_kind, attachment_path, attachment_name, attachment_mime, attachment_size, created_at')
    .eq('friendship_id', ab).order('created_at', { ascending: false }).limit(100);
  assert.deepEqual(messages.data.map((m) => m.body.length), [500, 5]);
  assert.equal(messages.data[0].attachment_kind, null);

  const stripped = await rest(backend, Bob, `/rest/v1/social_messages?select=body,attachment_kind&friendship_id=eq.${ab}&limit=1&order=created_at.asc`,
    { headers: { Accept: 'application/json;nulls=stripped' } });
  assert.deepEqual(stripped.json, [{ body: 'hello' }]);
  const two = await rest(backend, Bob, `/rest/v1/social_messages?friendship_id=eq.${ab}`,
    { headers: { Accept: 'application/vnd.pgrst.object+json' } });
  assert.deepEqual([two.status, two.json.code], [406, 'PGRST116']);
});

test('writes the rules refuse change nothing', async (t) => {
  const backend = await startBackend(t);
  const { Ada, Bob, Cyn } = await people(backend, ['Ada', 'Bob', 'Cyn']);
  const ab = befriend(backend, Ada, Bob);
  const bc = befriend(backend, Bob, Cyn);
  const url = (who, ext) => `${backend.url}/storage/v1/object/public/profile-images/${who.id}/avatar.${ext}`;

  const inserts = [
    ['as another sender', { friendship_id: ab, sender_id: Bob.id, body: 'as bob' }, '42501'],
    ['into another\'s friendship', { friendship_id: bc, sender_id: Ada.id, body: 'in' }, '42501'],
    ['of 501 characters', { friendship_id: ab, sender_id: Ada.id, body: 'x'.repeat(501) }, '42501'],
    ['blank', { friendship_id: ab, sender_id: Ada.id, body: ' \n ' }, '42501'],
    ['with an attachment', { friendship_id: ab, sender_id: Ada.id, body: 'f', attachment_kind: 'file' }, '42501'],
    ['with an unknown column', { friendship_id: ab, sender_id: Ada.id, body: 'f', mood: 'x' }, 'PGRST204'],
  ];
  for (const [what, row, code] of inserts) {
    const { error } = await Ada.client.from('social_messages').insert(row);
    assert.equal(error?.code, code, what);
  }
  const updates = [
    ['the name', { minecraft_name: 'Admin' }, Ada, '42501'],
    ['the presence', { last_seen: '2020-01-01T00:00:00Z' }, Ada, '42501'],
    ['a foreign avatar', { avatar_url: url(Bob, 'png') }, Ada, '23514'],
    ['an avatar elsewhere', { avatar_url: `https://elsewhere.test/storage/v1/object/public/profile-images/${Ada.id}/avatar.png` }, Ada, '23514'],
    ['another\'s row', { avatar_url: url(Ada, 'png'), updated_at: new Date().toISOString() }, Bob, 'PGRST116'],
  ];
  for (const [what, change, target, code] of updates) {
    const { error } = await Ada.client.from('social_profiles').update(change).eq('user_id', target.id).select('user_id').single();
    assert.equal(error?.code, code, what);
  }
  const direct = await Ada.client.from('friend_requests').insert({ sender_id: Ada.id, receiver_id: Cyn.id });
  assert.equal(direct.error?.code, '42501');
  assert.equal(backend.sql(`SELECT count(*) FROM social_messages`), '0');
  assert.equal(backend.sql(`SELECT count(*) FROM friend_requests`), '0');
  assert.equal(backend.sql(`SELECT string_agg(coalesce(avatar_url, '-') || minecraft_name, ',' ORDER BY minecraft_name) FROM social_profiles`),
    '-Ada,-Bob,-Cyn');

  // The page's own update: its address, the server's time.
  const own = `${url(Ada, 'webp')}?v=1735000000000`;
  const done = await Ada.client.from('social_profiles').update({ avatar_url: own, updated_at: '2000-01-01T00:00:00Z' })
    .eq('user_id', Ada.id).select('avatar_url').single();
  assert.deepEqual([done.error, done.data], [null, { avatar_url: own }]);
  assert.equal(backend.sql(`SELECT updated_at > now() - interval '1 hour' FROM social_profiles WHERE user_id = '${Ada.id}'`), 't');
});

test('bad query strings are refused with their codes', async (t) => {
  const backend = await startBackend(t);
  const { Ada } = await people(backend, ['Ada']);
  const huge = Array.from({ length: 1001 }, (_, i) => `a${i}`).join(',');
  const cases = [
    ['/rest/v1/no_such_table?select=*', 404, 'PGRST205'],
    ['/rest/v1/social_profiles?select=user_id,password', 400, '42703'],
    ['/rest/v1/social_profiles?mood=eq.1', 400, '42703'],
    ['/rest/v1/social_profiles?order=created_at;drop', 400, '42703'],
    ['/rest/v1/social_profiles?order=created_at.sideways', 400, 'PGRST100'],
    ['/rest/v1/social_profiles?limit=-1', 400, 'PGRST100'],
    ['/rest/v1/social_profiles?offset=x', 400, 'PGRST100'],
    ['/rest/v1/social_profiles?user_id=like', 400, 'PGRST100'],
    ['/rest/v1/social_profiles?user_id=eq.not-a-uuid', 400, '22P02'],
    [`/rest/v1/social_profiles?user_id=in.(${huge})`, 400, 'PGRST100'],
    ['/rest/v1/orvel_private.names', 404, 'PGRST205'],
  ];
  for (const [pathname, status, code] of cases) {
    const r = await rest(backend, Ada, pathname);
    assert.deepEqual([r.status, r.json?.code], [status, code], pathname.slice(0, 80));
  }
  const quoted = await rest(backend, Ada, `/rest/v1/social_profiles?select=minecraft_name&minecraft_name=in.("Ada","x,y")`);
  assert.deepEqual(quoted.json, [{ minecraft_name: 'Ada' }]);
  const anon = await raw(backend, '/rest/v1/social_profiles?select=*', { method: 'GET', headers: { Authorization: `Bearer ${publishableKey}` } });
  assert.equal(anon.status, 401);
});

test('a dropped table or procedure answers as missing once the schema is reloaded', async (t) => {
  const backend = await startBackend(t);
  const { Ada } = await people(backend, ['Ada']);
  backend.sql(`DROP TABLE social_profile_details; DROP FUNCTION social_mutual_friends(uuid); NOTIFY pgrst, 'reload schema'`);
  let details;
  for (let i = 0; i < 200; i += 1) {
    details = await Ada.client.from('social_profile_details').select('bio').eq('user_id', Ada.id).maybeSingle();
    if (details.error?.code === 'PGRST205') break;
    await new Promise((resolve) => { setImmediate(resolve); });
  }
  assert.equal(details.error?.code, 'PGRST205');
  const mutual = await Ada.client.rpc('social_mutual_friends', { p_target: Ada.id });
  assert.equal(mutual.error?.code, 'PGRST202');
});

test('friend requests: names, masked names, pairs, answers and mutual friends', async (t) => {
  const backend = await startBackend(t);
  const { Ada, Bob, Cyn, Dee } = await people(backend, ['Ada', 'Bob', 'Cyn', 'Dee']);
  // A user whose real name is blocked is shown masked; a second user took the masked text's look-alike.
  const hidden = createUser(backend, 'hidden@example.test', password, 'Hidden');
  backend.sql(`INSERT INTO orvel_private.blocked_words VALUES ('explicit-abuse', 'hidden')`);
  const masked = `Player${hidden.replaceAll('-', '').slice(0, 10).toUpperCase()}`;

  const refusals = [
    ['an unknown name', 'Nobody_here'],
    ['oneself', ' ada '],
    ['a masked name that matches no blocked user', 'Player0000000000'],
  ];
  for (const [what, name] of refusals) {
    const { error } = await Ada.client.rpc('social_send_friend_request', { p_minecraft_name: name });
    assert.equal(error?.code, 'P0001', what);
  }
  assert.equal((await Ada.client.rpc('social_send_friend_request', { p_minecraft_name: masked })).error, null);
  assert.equal(backend.sql(`SELECT receiver_id FROM friend_requests WHERE sender_id = '${Ada.id}'`), hidden);

  assert.equal((await Ada.client.rpc('social_send_friend_request', { p_minecraft_name: 'BOB' })).error, null);
  const again = await Ada.client.rpc('social_send_friend_request', { p_minecraft_name: 'Bob' });
  assert.equal(again.error?.code, 'P0001');
  // Bob asking back makes the friendship at once.
  assert.equal((await Bob.client.rpc('social_send_friend_request', { p_minecraft_name: 'Ada' })).error, null);
  assert.equal(backend.sql(`SELECT count(*) FROM friendships`), '1');
  assert.equal((await Ada.client.rpc('social_send_friend_request', { p_minecraft_name: 'Bob' })).error?.code, 'P0001');

  // Only the receiver answers, only the sender cancels.
  await Cyn.client.rpc('social_send_friend_request', { p_minecraft_name: 'Bob' });
  const request = backend.sql(`SELECT id FROM friend_requests WHERE sender_id = '${Cyn.id}'`);
  assert.equal((await Cyn.client.rpc('social_respond_friend_request', { p_request_id: request, p_accept: true })).error?.code, 'P0001');
  assert.equal((await Bob.client.rpc('social_cancel_friend_request', { p_request_id: request })).error?.code, 'P0001');
  assert.equal((await Bob.client.rpc('social_respond_friend_request', { p_request_id: request, p_accept: true })).error, null);
  assert.equal((await Bob.client.rpc('social_respond_friend_request', { p_request_id: request, p_accept: true })).error?.code, 'P0001');
  await Dee.client.rpc('social_send_friend_request', { p_minecraft_name: 'Ada' });
  const dee = backend.sql(`SELECT id FROM friend_requests WHERE sender_id = '${Dee.id}'`);
  assert.equal((await Dee.client.rpc('social_cancel_friend_request', { p_request_id: dee })).error, null);

  // Bob is the friend Ada and Cyn share; Dee sees neither Cyn nor their friends.
  const mutual = await Ada.client.rpc('social_mutual_friends', { p_target: Cyn.id });
  assert.equal(mutual.error?.code, 'P0001');
  await Ada.client.rpc('social_send_friend_request', { p_minecraft_name: 'Cyn' });
  const shared = await Ada.client.rpc('social_mutual_friends', { p_target: Cyn.id });
  assert.deepEqual(shared.data.map((p) => p.minecraft_name), ['Bob']);
  assert.equal((await Dee.client.rpc('social_mutual_friends', { p_target: Cyn.id })).error?.code, 'P0001');

  // At most 100 requests wait at once per sender.
  backend.sql(`INSERT INTO auth.users (email, encrypted_password) SELECT 'w' || i || '@example.test', 'x' FROM generate_series(1, 100) i`);
  backend.sql(`INSERT INTO friend_requests (sender_id, receiver_id) SELECT '${Dee.id}', id FROM auth.users WHERE email LIKE 'w%'`);
  backend.sql(`INSERT INTO orvel_private.names (user_id, username) VALUES ((SELECT id FROM auth.users WHERE email = 'hidden@example.test'), 'Spare_one') ON CONFLICT (user_id) DO UPDATE SET username = 'Spare_one'`);
  const overflow = await Dee.client.rpc('social_send_friend_request', { p_minecraft_name: 'Spare_one' });
  assert.equal(overflow.error?.code, 'P0001');
  assert.match(overflow.error.message, /too many/);
  backend.sql(`DELETE FROM friend_requests WHERE sender_id = '${Dee.id}'`);

  const search = [
    ['a', '22023'], ['ab%', '22023'], ['a'.repeat(17), '22023'],
  ];
  for (const [query, code] of search) {
    assert.equal((await Dee.client.rpc('social_search_players', { p_query: query })).error?.code, code, query);
  }
  const found = await Dee.client.rpc('social_search_players', { p_query: 'bO' });
  assert.deepEqual(found.data.map((p) => [p.minecraft_name, p.last_seen]), [['Bob', null]]);
  const seen = await Ada.client.rpc('social_search_players', { p_query: 'bo' });
  assert.ok(seen.data[0].last_seen);
  backend.sql(`SELECT orvel_private.admin_create_user('u@example.test', '${password}', 'B_o')`);
  backend.sql(`INSERT INTO social_profiles (user_id, minecraft_id, minecraft_name) SELECT id, 'orvel:' || id, 'Bxo' FROM auth.users WHERE email = 'u@example.test'`);
  const underscore = await Dee.client.rpc('social_search_players', { p_query: 'B_' });
  assert.deepEqual(underscore.data.map((p) => p.minecraft_name), []);
});
