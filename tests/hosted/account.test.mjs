// Account settings through the library: e-mail change from both inboxes, password change with the
// current password and reauthentication, and the metadata a user may write.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startBackend, createUser, signIn, lastCode, mailsTo, loginFunction } from './support.mjs';

const email = 'ada@example.test';
const password = 'correct horse 1';

test('an e-mail change needs the new inbox and then the current one before the address moves', async (t) => {
  const backend = await startBackend(t);
  createUser(backend, email, password, 'Ada');
  const { client } = await signIn(backend, email, password);
  const requested = await client.auth.updateUser({ email: 'Ada.New@Example.test ' });
  assert.equal(requested.error, null);
  assert.equal(requested.data.user.email, email);
  assert.equal(requested.data.user.new_email, 'ada.new@example.test');
  const newCode = lastCode(backend, 'ada.new@example.test', 'email_change_new');
  const currentCode = lastCode(backend, email, 'email_change_current');

  const verifier = backend.client();
  const wrongInbox = await verifier.auth.verifyOtp({ type: 'email_change', email: 'ada.new@example.test', token: currentCode === newCode ? '00000000' : currentCode });
  assert.equal(wrongInbox.error.code, 'otp_expired');
  const first = await verifier.auth.verifyOtp({ type: 'email_change', email: 'ada.new@example.test', token: newCode });
  assert.equal(first.error, null);
  assert.equal(first.data.session, null);
  assert.equal((await client.auth.getUser()).data.user.email, email);

  const second = await verifier.auth.verifyOtp({ type: 'email_change', email, token: currentCode });
  assert.equal(second.error, null);
  assert.equal(second.data.user.email, 'ada.new@example.test');
  const { data } = await client.auth.getUser();
  assert.equal(data.user.email, 'ada.new@example.test');
  assert.equal(data.user.new_email, undefined);
  const reused = await verifier.auth.verifyOtp({ type: 'email_change', email: 'ada.new@example.test', token: newCode });
  assert.equal(reused.error.code, 'otp_expired');

  // The new address signs in; the old one is unknown.
  const old = await loginFunction(backend, { action: 'request', mode: 'signin', email, password });
  assert.equal(old.status, 400);
  await signIn(backend, 'ada.new@example.test', password);

  createUser(backend, 'bob@example.test', password, 'Bob');
  const taken = await client.auth.updateUser({ email: 'bob@example.test' });
  assert.equal(taken.error.code, 'email_exists');
});

test('outside the reauthentication window a password change needs the mailed nonce', async (t) => {
  const backend = await startBackend(t, { reauthentication_window_seconds: 0 });
  createUser(backend, email, password, 'Ada');
  const { client } = await signIn(backend, email, password);
  const next = 'battery staple 2';

  const wrongCurrent = await client.auth.updateUser({ password: next, current_password: 'not it at all' });
  assert.equal(wrongCurrent.error.code, 'invalid_credentials');
  const needed = await client.auth.updateUser({ password: next, current_password: password });
  assert.equal(needed.error.code, 'reauthentication_needed');
  assert.equal((await client.auth.reauthenticate()).error, null);
  const nonce = lastCode(backend, email, 'reauthentication');
  const badNonce = await client.auth.updateUser({ password: next, current_password: password, nonce: nonce === '000000' ? '111111' : '000000' });
  assert.equal(badNonce.error.code, 'reauthentication_not_valid');
  const changed = await client.auth.updateUser({ password: next, current_password: password, nonce });
  assert.equal(changed.error, null);
  const reused = await client.auth.updateUser({ password: 'third password 3', current_password: next, nonce });
  assert.equal(reused.error.code, 'reauthentication_not_valid');

  const oldLogin = await loginFunction(backend, { action: 'request', mode: 'signin', email, password });
  assert.equal(oldLogin.status, 400);
  await signIn(backend, email, next);
  assert.ok(mailsTo(backend, email).every((m) => !m.text.includes(next) && !m.text.includes(password)));
});

test('metadata takes only the two avatar keys, naming the caller\'s own picture', async (t) => {
  const backend = await startBackend(t);
  const id = createUser(backend, email, password, 'Ada');
  const { client } = await signIn(backend, email, password);
  const own = `${backend.url}/storage/v1/object/public/profile-images/${id}/avatar.png`;
  const refused = [
    ['a name', { orvel_username: 'Admin' }],
    ['a name beside the avatar', { avatar_url: own, orvel_username: 'Admin' }],
    ['another user\'s picture', { avatar_url: `${backend.url}/storage/v1/object/public/profile-images/00000000-0000-4000-8000-000000000000/avatar.png` }],
    ['another host', { avatar_url: `https://evil.example/storage/v1/object/public/profile-images/${id}/avatar.png` }],
    ['another type', { avatar_url: `${backend.url}/storage/v1/object/public/profile-images/${id}/avatar.gif` }],
    ['a fragment', { avatar_url: `${own}#x` }],
    ['a path outside the folder', { avatar_path: `${id}/../x/avatar.png` }],
    ['a number', { avatar_url: 5 }],
  ];
  for (const [what, data] of refused) {
    const { error } = await client.auth.updateUser({ data });
    assert.equal(error?.code, 'validation_failed', what);
  }
  const accepted = await client.auth.updateUser({ data: { avatar_url: `${own}?v=1767000000000`, avatar_path: `${id}/avatar.png` } });
  assert.equal(accepted.error, null);
  assert.deepEqual(accepted.data.user.user_metadata, {
    orvel_username: 'Ada', avatar_url: `${own}?v=1767000000000`, avatar_path: `${id}/avatar.png`,
  });
});
