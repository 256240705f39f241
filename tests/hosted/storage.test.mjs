// Profile pictures through the pinned library's storage client and as raw requests: who may write
// where, what counts as a picture, and that a refused upload leaves neither a row nor a file.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import https from 'node:https';
import { startBackend, people, publishableKey } from './support.mjs';

const png = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.from('png body')]);
const jpeg = Buffer.concat([Buffer.from('ffd8ffe0', 'hex'), Buffer.from('jpeg body')]);
const webp = Buffer.concat([Buffer.from('RIFF'), Buffer.from([4, 0, 0, 0]), Buffer.from('WEBPVP8 body')]);

// A request whose path is sent as written: fetch would resolve its dot segments first.
function literal(backend, pathname, headers, body) {
  const { port } = new URL(backend.url);
  return new Promise((resolve, reject) => {
    const request = https.request({ host: 'localhost', port, path: pathname, method: 'POST', headers: { apikey: publishableKey, ...headers } },
      (response) => {
        let text = '';
        response.on('data', (d) => { text += d; });
        response.on('end', () => resolve({ status: response.statusCode, json: JSON.parse(text) }));
      });
    request.on('error', reject);
    request.end(body);
  });
}

function storedFiles(backend) {
  const list = (folder) => (existsSync(path.join(backend.storage, folder)) ? readdirSync(path.join(backend.storage, folder)) : []);
  return { objects: list('objects').length, tmp: list('tmp').length };
}

test('a picture uploaded as a File, then another type, keeps both and serves them publicly', async (t) => {
  const backend = await startBackend(t);
  const { Ada } = await people(backend, ['Ada']);
  const bucket = Ada.client.storage.from('profile-images');
  const first = await bucket.upload(`${Ada.id}/avatar.png`, new File([png], 'a.png', { type: 'image/png' }),
    { cacheControl: '3600', upsert: true });
  assert.equal(first.error, null);
  assert.equal(first.data.fullPath, `profile-images/${Ada.id}/avatar.png`);
  // The same name again replaces it; the old bytes go with their row.
  const again = await bucket.upload(`${Ada.id}/avatar.png`, new File([png, Buffer.from('2')], 'a.png', { type: 'image/png' }),
    { cacheControl: '3600', upsert: true });
  assert.equal(again.error, null);
  const second = await bucket.upload(`${Ada.id}/avatar.webp`, new File([webp], 'a.webp', { type: 'image/webp' }),
    { cacheControl: '60', upsert: true });
  assert.equal(second.error, null);
  assert.deepEqual(storedFiles(backend), { objects: 2, tmp: 0 });

  const url = bucket.getPublicUrl(`${Ada.id}/avatar.png`).data.publicUrl;
  assert.equal(url, `${backend.url}/storage/v1/object/public/profile-images/${Ada.id}/avatar.png`);
  for (const [name, bytes, type, cache] of [
    ['avatar.png', Buffer.concat([png, Buffer.from('2')]), 'image/png', 'max-age=3600'],
    ['avatar.webp', webp, 'image/webp', 'max-age=60'],
  ]) {
    // No key, as an image element loads it.
    const r = await fetch(`${backend.url}/storage/v1/object/public/profile-images/${Ada.id}/${name}`);
    assert.equal(r.status, 200);
    assert.deepEqual(Buffer.from(await r.arrayBuffer()), bytes);
    assert.equal(r.headers.get('content-type'), type);
    assert.match(r.headers.get('cache-control'), new RegExp(cache));
    assert.equal(r.headers.get('x-content-type-options'), 'nosniff');
  }
  const head = await fetch(url, { method: 'HEAD' });
  assert.equal(head.status, 200);
  const missing = await fetch(`${backend.url}/storage/v1/object/public/profile-images/${Ada.id}/avatar.jpg`);
  assert.equal(missing.status, 404);
  assert.equal((await missing.json()).error, 'not_found');

  // The page's next step: the profile row takes the address.
  const updated = await Ada.client.from('social_profiles').update({ avatar_url: `${url}?v=${Date.now()}`, updated_at: new Date().toISOString() })
    .eq('user_id', Ada.id).select('avatar_url').single();
  assert.equal(updated.error, null);
});

test('uploads outside the own avatar, of the wrong type or over the limit are refused unstored', async (t) => {
  const backend = await startBackend(t);
  const { Ada, Bob } = await people(backend, ['Ada', 'Bob']);
  const bucket = Ada.client.storage.from('profile-images');
  const file = (bytes, name, type) => new File([bytes], name, { type });
  const cases = [
    ['into another\'s folder', `${Bob.id}/avatar.png`, file(png, 'a.png', 'image/png'), '403'],
    ['another file name', `${Ada.id}/banner.png`, file(png, 'a.png', 'image/png'), '403'],
    ['a PNG sent as JPEG', `${Ada.id}/avatar.jpg`, file(png, 'a.jpg', 'image/jpeg'), '415'],
    ['a JPEG under a PNG name', `${Ada.id}/avatar.png`, file(jpeg, 'a.png', 'image/png'), '415'],
    ['a type the bucket refuses', `${Ada.id}/avatar.gif`, file(Buffer.from('GIF89a'), 'a.gif', 'image/gif'), '415'],
    ['5 MiB and one byte', `${Ada.id}/avatar.png`, file(Buffer.concat([png, Buffer.alloc(5 * 1024 * 1024 + 1 - png.length)]), 'a.png', 'image/png'), '413'],
    ['an unknown bucket', `${Ada.id}/avatar.png`, file(png, 'a.png', 'image/png'), '404', 'chat-attachments'],
  ];
  for (const [what, name, body, status, other] of cases) {
    const target = other ? Ada.client.storage.from(other) : bucket;
    const { error } = await target.upload(name, body, { upsert: true });
    assert.equal(String(error?.statusCode ?? error?.status), status, what);
  }
  const headers = { Authorization: `Bearer ${Ada.token}`, 'Content-Type': 'image/png', 'x-upsert': 'true' };
  const rawCases = [
    ['a dot-dot segment', `/storage/v1/object/profile-images/${Ada.id}/../${Bob.id}/avatar.png`, headers, png, 400],
    ['an encoded dot-dot', `/storage/v1/object/profile-images/${Ada.id}/%2e%2e/avatar.png`, headers, png, 400],
    ['a raw body over the limit', `/storage/v1/object/profile-images/${Ada.id}/avatar.png`, headers,
      Buffer.concat([png, Buffer.alloc(5 * 1024 * 1024 + 1 - png.length)]), 413],
    ['a body over the upload cap', `/storage/v1/object/profile-images/${Ada.id}/avatar.png`, headers, Buffer.alloc(6 * 1024 * 1024), 413],
    ['no session', `/storage/v1/object/profile-images/${Ada.id}/avatar.png`, { ...headers, Authorization: `Bearer ${publishableKey}` }, png, 401],
  ];
  for (const [what, pathname, h, body, status] of rawCases) {
    const r = await literal(backend, pathname, h, body);
    assert.equal(r.status, status, what);
    assert.equal(r.json?.statusCode, String(status), what);
  }
  assert.equal(backend.sql(`SELECT count(*) FROM storage.objects`), '0');
  assert.deepEqual(storedFiles(backend), { objects: 0, tmp: 0 });

  // Without upsert an existing object stays as it was.
  assert.equal((await bucket.upload(`${Ada.id}/avatar.png`, file(png, 'a.png', 'image/png'))).error, null);
  const twice = await bucket.upload(`${Ada.id}/avatar.png`, file(png, 'a.png', 'image/png'));
  assert.equal(String(twice.error?.statusCode ?? twice.error?.status), '409');
  assert.deepEqual(storedFiles(backend), { objects: 1, tmp: 0 });
});
