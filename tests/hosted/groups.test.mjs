// Group conversations through the pinned library: places, rights, idempotent sends and pages.
import test from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { startBackend, createUser, people, befriend } from './support.mjs';

test('ten places hold, and only the owner invites, removes, transfers, renames and deletes', async (t) => {
  const backend = await startBackend(t);
  const { Owner, Mia, Stranger } = await people(backend, ['Owner', 'Mia', 'Stranger']);
  befriend(backend, Owner, Mia);
  const friends = [];
  for (let i = 0; i < 10; i += 1) {
    const id = createUser(backend, `f${i}@example.test`, 'correct horse 1', `Friend_${i}`);
    befriend(backend, Owner, { id });
    friends.push(id);
  }
  const create = (name, users) => Owner.client.rpc('social_group_create', { p_name: name, p_users: users });
  const badNames = ['ab', '  ab  ', 'x'.repeat(49), 'tab\there'];
  for (const name of badNames) assert.equal((await create(name, [])).error?.code, '22023', name);
  assert.equal((await create('Too many', friends)).error?.code, '22023');
  assert.equal((await create('Strangers', [Stranger.id])).error?.code, 'P0001');

  const made = await create('  Crew  ', [Mia.id, ...friends.slice(0, 8)]);
  assert.equal(made.error, null);
  const group = made.data;
  const manage = (who, action, user = null, name = null) =>
    who.client.rpc('social_group_manage', { p_group: group, p_action: action, p_user: user, p_name: name });

  // The owner and nine invitations fill it.
  const full = await Owner.client.rpc('social_group_invite', { p_group: group, p_users: [friends[9]] });
  assert.equal(full.error?.code, 'P0001');
  const invited = await Mia.client.rpc('social_groups_snapshot');
  assert.deepEqual(invited.data, { groups: [], invitations: [{ id: group, name: 'Crew', ownerName: 'Owner' }] });
  // An invitee sees only the invitation.
  assert.equal((await Mia.client.rpc('social_group_details', { p_group: group })).error?.code, 'P0001');
  assert.equal((await Mia.client.rpc('social_group_messages_page', { p_group: group, p_before: null })).error?.code, 'P0001');
  assert.equal((await manage(Owner, 'transfer', Mia.id)).error?.code, 'P0001');
  assert.equal((await Mia.client.rpc('social_group_respond', { p_group: group, p_accept: true })).error, null);

  const details = await Mia.client.rpc('social_group_details', { p_group: group });
  assert.deepEqual(details.data.group, { id: group, name: 'Crew', ownerId: Owner.id, memberCount: 2, reservedCount: 10 });
  assert.deepEqual(details.data.members.slice(0, 2), [
    { userId: Owner.id, name: 'Owner', state: 'member' },
    { userId: Mia.id, name: 'Mia', state: 'member' },
  ]);
  for (const [what, call] of [
    ['a member invites', () => Mia.client.rpc('social_group_invite', { p_group: group, p_users: [friends[9]] })],
    ['a member renames', () => manage(Mia, 'rename', null, 'Mine now')],
    ['a member removes', () => manage(Mia, 'remove', Owner.id)],
    ['a member deletes', () => manage(Mia, 'delete')],
    ['a stranger reads', () => Stranger.client.rpc('social_group_details', { p_group: group })],
    ['a stranger sends', () => Stranger.client.rpc('social_group_send', { p_group: group, p_body: 'hi', p_nonce: randomUUID() })],
    ['the owner leaves a full group', () => manage(Owner, 'leave')],
    ['an unknown action', () => manage(Owner, 'explode')],
  ]) {
    assert.ok((await call()).error, what);
  }
  assert.equal((await manage(Owner, 'rename', null, 'x')).error?.code, '22023');
  assert.equal((await manage(Owner, 'remove', friends[0])).error, null);
  assert.equal((await Owner.client.rpc('social_group_invite', { p_group: group, p_users: [Stranger.id] })).error?.code, 'P0001');
  assert.equal((await Owner.client.rpc('social_group_invite', { p_group: group, p_users: [friends[9]] })).error, null);
  assert.equal((await manage(Owner, 'rename', null, ' Crew two ')).error, null);
  assert.equal((await manage(Owner, 'transfer', Mia.id)).error, null);
  assert.equal((await manage(Owner, 'rename', null, 'Taken back')).error?.code, 'P0001');
  const after = await Owner.client.rpc('social_group_details', { p_group: group });
  assert.deepEqual([after.data.group.name, after.data.group.ownerId, after.data.group.reservedCount], ['Crew two', Mia.id, 10]);
  // Alone in a group, its owner may leave, and the group goes with them.
  const solo = (await create('Solo', [])).data;
  assert.equal((await Owner.client.rpc('social_group_manage', { p_group: solo, p_action: 'leave', p_user: null, p_name: null })).error, null);
  assert.equal(backend.sql(`SELECT count(*) FROM orvel_private.groups WHERE id = '${solo}'`), '0');
  assert.equal((await manage(Mia, 'delete')).error, null);
  assert.deepEqual((await Owner.client.rpc('social_groups_snapshot')).data, { groups: [], invitations: [] });
});

test('sends are idempotent per nonce, and 250 messages page as 100, 100, 50 newest first', async (t) => {
  const backend = await startBackend(t);
  const { Owner, Mia } = await people(backend, ['Owner', 'Mia']);
  befriend(backend, Owner, Mia);
  const group = (await Owner.client.rpc('social_group_create', { p_name: 'Chat', p_users: [Mia.id] })).data;
  const other = (await Owner.client.rpc('social_group_create', { p_name: 'Other', p_users: [] })).data;
  await Mia.client.rpc('social_group_respond', { p_group: group, p_accept: true });

  const nonce = randomUUID();
  for (let i = 0; i < 2; i += 1) {
    const sent = await Mia.client.rpc('social_group_send', { p_group: group, p_body: '  hello  ', p_nonce: nonce });
    assert.equal(sent.error, null);
  }
  // The same nonce from another sender is another message.
  assert.equal((await Owner.client.rpc('social_group_send', { p_group: group, p_body: 'hello', p_nonce: nonce })).error, null);
  for (const body of ['', '   ', 'x'.repeat(2001)]) {
    const { error } = await Mia.client.rpc('social_group_send', { p_group: group, p_body: body, p_nonce: randomUUID() });
    assert.equal(error?.code, '22023');
  }
  // 248 more, the first hundred sharing one time so only the id orders them, at mixed precisions.
  backend.sql(`INSERT INTO orvel_private.group_messages (group_id, sender_id, sender_name, body, nonce, created_at)
    SELECT '${group}', '${Owner.id}', 'Owner', 'm' || i, gen_random_uuid(),
           CASE WHEN i <= 100 THEN timestamptz '2030-01-01 00:00:00+00'
                ELSE timestamptz '2030-01-01 00:00:00+00' + i * interval '1.1 second' END
    FROM generate_series(1, 248) i`);
  backend.sql(`UPDATE orvel_private.group_messages SET created_at = created_at - interval '1 year' WHERE body IN ('hello')`);

  const pages = [];
  let before = null;
  for (;;) {
    const page = await Mia.client.rpc('social_group_messages_page', { p_group: group, p_before: before });
    assert.equal(page.error, null);
    pages.push(page.data);
    if (page.data.length < 100) break;
    before = page.data[page.data.length - 1].id;
  }
  assert.deepEqual(pages.map((p) => p.length), [100, 100, 50]);
  const all = pages.flat();
  assert.equal(new Set(all.map((m) => m.id)).size, 250);
  assert.ok(all.every((m) => /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$/.test(m.createdAt)));
  const keys = all.map((m) => `${m.createdAt} ${m.id}`);
  assert.deepEqual(keys, [...keys].sort().reverse());
  assert.deepEqual(all.slice(-2).map((m) => [m.senderName, m.body]).sort(), [['Mia', 'hello'], ['Owner', 'hello']]);

  const foreign = backend.sql(`INSERT INTO orvel_private.group_messages (group_id, sender_id, sender_name, body, nonce)
    VALUES ('${other}', '${Owner.id}', 'Owner', 'elsewhere', gen_random_uuid()) RETURNING id`).split('\n')[0];
  const wrong = await Owner.client.rpc('social_group_messages_page', { p_group: group, p_before: foreign });
  assert.equal(wrong.error?.code, '22023');

  // A deleted sender keeps the name with the message.
  backend.sql(`DELETE FROM auth.users WHERE id = '${Mia.id}'`);
  const oldest = await Owner.client.rpc('social_group_messages_page', { p_group: group, p_before: all[247].id });
  assert.deepEqual(oldest.data.map((m) => [m.senderId, m.senderName, m.body]).sort(),
    [[null, 'Mia', 'hello'], [Owner.id, 'Owner', 'hello']]);
});
