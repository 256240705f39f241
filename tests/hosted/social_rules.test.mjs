// Row rules of the social tables, run straight in PostgreSQL as each request role with the claims the
// gateway would set: one table of (actor, statement, outcome). A stands outside the B–C friendship; P
// holds a password-grant session the e-mail code never approved; A and D share a group.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { psql } from './support.mjs';

const cluster = process.env.ORVEL_HOSTED_CLUSTER;

// Runs one statement as `role` with `claims` in its own transaction; answers its output or
// "ERROR <sqlstate>".
function as(database, role, claims, statement) {
  const script = `\\set VERBOSITY sqlstate\nBEGIN;\nSET LOCAL ROLE ${role};\n` +
    `SELECT set_config('request.jwt.claims', '${JSON.stringify(claims)}', true) \\g /dev/null\n${statement};\nCOMMIT;\n`;
  try {
    return execFileSync('psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-h', cluster, '-U', 'postgres',
      '-d', database], { input: script, encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'] }).trim();
  } catch (e) {
    const state = /ERROR:\s+([0-9A-Z]{5})/.exec(e.stderr);
    return `ERROR ${state ? state[1] : e.stderr}`;
  }
}

function seed(database) {
  const sql = (text) => psql(database, text);
  const ids = {};
  for (const name of ['a', 'b', 'c', 'p', 'd']) {
    ids[name] = sql(`SELECT orvel_private.admin_create_user('${name}@example.test', 'password-${name}', 'User_${name}')`);
    ids[`s${name}`] = sql(`INSERT INTO auth.sessions (user_id, method) VALUES ('${ids[name]}', 'password') RETURNING id`)
      .split('\n')[0];
    if (name !== 'p') {
      sql(`INSERT INTO orvel_private.approved_sessions (session_id, user_id) VALUES ('${ids[`s${name}`]}', '${ids[name]}')`);
    }
    sql(`INSERT INTO public.social_profiles (user_id, minecraft_id, minecraft_name, last_seen)
         VALUES ('${ids[name]}', 'orvel:${ids[name]}', 'User_${name}', now())`);
  }
  const pair = (x, y) => (x < y ? `'${x}', '${y}'` : `'${y}', '${x}'`);
  ids.bc = sql(`INSERT INTO public.friendships (member_a, member_b) VALUES (${pair(ids.b, ids.c)}) RETURNING id`).split('\n')[0];
  ids.ab = sql(`INSERT INTO public.friendships (member_a, member_b) VALUES (${pair(ids.a, ids.b)}) RETURNING id`).split('\n')[0];
  sql(`INSERT INTO public.social_messages (friendship_id, sender_id, body) VALUES ('${ids.bc}', '${ids.b}', 'private')`);
  sql(`INSERT INTO public.friend_requests (sender_id, receiver_id) VALUES ('${ids.c}', '${ids.p}')`);
  // A and D share a group, D only invited.
  const group = sql(`INSERT INTO orvel_private.groups (name, owner_id) VALUES ('Crew', '${ids.a}') RETURNING id`).split('\n')[0];
  sql(`INSERT INTO orvel_private.group_members (group_id, user_id, state)
       VALUES ('${group}', '${ids.a}', 'member'), ('${group}', '${ids.d}', 'invited')`);
  sql(`UPDATE orvel_private.text_settings SET value = 'https://project.test' WHERE key = 'project_url'`);
  return ids;
}

test('each role reads and writes only what its row rules allow', (t) => {
  const database = `t_${process.pid}_${randomBytes(6).toString('hex')}`;
  psql('postgres', `CREATE DATABASE ${database} TEMPLATE orvel_template`);
  t.after(() => psql('postgres', `DROP DATABASE IF EXISTS ${database} WITH (FORCE)`));
  const id = seed(database);
  const claims = (who) => ({ sub: id[who], role: 'authenticated', session_id: id[`s${who}`] });
  const avatar = (who, ext) => `https://project.test/storage/v1/object/public/profile-images/${id[who]}/avatar.${ext}`;
  const long = 'x'.repeat(501);

  const cases = [
    // [actor, statement, outcome]
    ['a', `SELECT count(*) FROM friendships WHERE id = '${id.bc}'`, '0'],
    ['a', `SELECT count(*) FROM social_messages WHERE friendship_id = '${id.bc}'`, '0'],
    ['b', `SELECT body FROM social_messages WHERE friendship_id = '${id.bc}'`, 'private'],
    ['a', `SELECT count(*) FROM friendships WHERE id = '${id.ab}'`, '1'],
    ['a', `SELECT minecraft_name FROM social_profiles WHERE user_id = '${id.b}'`, 'User_b'],
    ['a', `SELECT count(*) FROM social_profiles WHERE user_id = '${id.c}'`, '0'],
    ['c', `SELECT count(*) FROM social_profiles WHERE user_id = '${id.p}'`, '1'],
    ['a', `SELECT count(*) FROM friend_requests`, '0'],
    ['a', `SELECT count(*) FROM social_profiles WHERE user_id = '${id.d}'`, '1'],
    ['d', `SELECT count(*) FROM social_profiles WHERE user_id = '${id.a}'`, '1'],
    ['d', `SELECT count(*) FROM social_profiles WHERE user_id = '${id.b}'`, '0'],
    ['a', `INSERT INTO social_messages (friendship_id, sender_id, body) VALUES ('${id.ab}', '${id.b}', 'as b')`, 'ERROR 42501'],
    ['a', `INSERT INTO social_messages (friendship_id, sender_id, body) VALUES ('${id.bc}', '${id.a}', 'in')`, 'ERROR 42501'],
    ['a', `INSERT INTO social_messages (friendship_id, sender_id, body) VALUES ('${id.ab}', '${id.a}', '${long}')`, 'ERROR 42501'],
    ['a', `INSERT INTO social_messages (friendship_id, sender_id, body) VALUES ('${id.ab}', '${id.a}', '   ')`, 'ERROR 42501'],
    ['a', `INSERT INTO social_messages (friendship_id, sender_id, body, attachment_kind) VALUES ('${id.ab}', '${id.a}', 'f', 'file')`, 'ERROR 42501'],
    ['a', `INSERT INTO social_messages (friendship_id, sender_id, body) VALUES ('${id.ab}', '${id.a}', '${'y'.repeat(500)}') RETURNING sender_id = '${id.a}'`, 't'],
    ['a', `INSERT INTO friend_requests (sender_id, receiver_id) VALUES ('${id.a}', '${id.c}')`, 'ERROR 42501'],
    ['a', `INSERT INTO friendships (member_a, member_b) VALUES ('${id.a}', '${id.c}')`, 'ERROR 42501'],
    ['a', `DELETE FROM social_messages`, 'ERROR 42501'],
    ['a', `UPDATE social_profiles SET minecraft_name = 'Someone' WHERE user_id = '${id.a}'`, 'ERROR 42501'],
    ['a', `UPDATE social_profiles SET last_seen = now() - interval '1 day' WHERE user_id = '${id.a}'`, 'ERROR 42501'],
    ['a', `UPDATE social_profiles SET avatar_url = '${avatar('a', 'png')}' WHERE user_id = '${id.b}' RETURNING 1`, ''],
    ['a', `UPDATE social_profiles SET avatar_url = '${avatar('b', 'png')}' WHERE user_id = '${id.a}'`, 'ERROR 23514'],
    ['a', `UPDATE social_profiles SET avatar_url = 'https://elsewhere.test/storage/v1/object/public/profile-images/${id.a}/avatar.png' WHERE user_id = '${id.a}'`, 'ERROR 23514'],
    ['a', `UPDATE social_profiles SET avatar_url = '${avatar('a', 'gif')}' WHERE user_id = '${id.a}'`, 'ERROR 23514'],
    ['a', `UPDATE social_profiles SET avatar_url = '${avatar('a', 'png')}?v=12x' WHERE user_id = '${id.a}'`, 'ERROR 23514'],
    ['a', `UPDATE social_profiles SET avatar_url = '${avatar('a', 'webp')}?v=1735000000000', updated_at = '2000-01-01'
           WHERE user_id = '${id.a}' RETURNING updated_at > now() - interval '1 hour'`, 't'],
    ['p', `SELECT count(*) FROM social_profiles`, '0'],
    ['p', `SELECT count(*) FROM friend_requests`, '0'],
    ['p', `UPDATE social_profiles SET avatar_url = '${avatar('p', 'png')}' WHERE user_id = '${id.p}' RETURNING 1`, ''],
    ['anon', `SELECT count(*) FROM social_profiles`, 'ERROR 42501'],
  ];
  const outcomes = cases.map(([who, statement]) => (who === 'anon'
    ? as(database, 'anon', { role: 'anon' }, statement)
    : as(database, 'authenticated', claims(who), statement)));
  assert.deepEqual(outcomes.map((o, i) => [cases[i][0], cases[i][1].slice(0, 90), o]),
    cases.map(([who, statement, outcome]) => [who, statement.slice(0, 90), outcome]));
  // Nothing refused changed a row.
  assert.equal(psql(database, `SELECT count(*) FROM social_messages`), '2');
  assert.equal(psql(database, `SELECT string_agg(minecraft_name, ',' ORDER BY minecraft_name) FROM social_profiles`),
    'User_a,User_b,User_c,User_d,User_p');
  assert.equal(psql(database, `SELECT avatar_url FROM social_profiles WHERE user_id = '${id.b}'`), '');
});
