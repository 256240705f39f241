// The account bundle's public queries against the gateway: the answer cap, failures and the
// time-out, each made in the test's own database.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend, publishableKey, raw } from './support.mjs';
import { publicQuery } from '../../account/transport.js';

const status = (backend) => publicQuery(fetch, backend.url, publishableKey, 'orvel_public_status');
const define = (backend, body) => backend.sql(`CREATE OR REPLACE FUNCTION public.orvel_public_status() RETURNS jsonb
  LANGUAGE sql SECURITY DEFINER SET search_path = '' AS $$ ${body} $$`);

// A status answer of exactly `size` bytes: its message is padded to fit.
async function sized(backend, size) {
  const make = (n) => define(backend, `SELECT jsonb_build_object('maintenance', false, 'message', repeat('x', ${n}))`);
  make(1000);
  const probe = await raw(backend, '/rest/v1/rpc/orvel_public_status', { body: {} });
  make(1000 + size - Buffer.byteLength(probe.text));
}

test('the public status: as stored, capped at 96 KiB, and refused as the service fails', async (t) => {
  const backend = await startBackend(t);
  backend.sql(`UPDATE orvel_private.service_status SET maintenance = true, message = '<b>Soon</b>'`);
  assert.deepEqual(await status(backend), { maintenance: true, message: '<b>Soon</b>' });

  await sized(backend, 98_304);
  assert.equal((await status(backend)).message.length > 98_000, true);
  await sized(backend, 98_305);
  await assert.rejects(status(backend), { message: 'Public launcher response exceeds its limit.' });

  define(backend, `SELECT (1 / 0)::text::jsonb`);
  await assert.rejects(status(backend), { message: 'Public launcher service unavailable.' });
  const bulletins = await publicQuery(fetch, backend.url, publishableKey, 'orvel_launcher_bulletins');
  assert.deepEqual(bulletins, []);
  await assert.rejects(publicQuery(fetch, backend.url, publishableKey, 'orvel_no_such_procedure'),
    { message: 'Public launcher service unavailable.' });
});

test('a status that takes 7 s is given up at 6 s', async (t) => {
  const backend = await startBackend(t);
  define(backend, `SELECT jsonb_build_object('maintenance', pg_sleep(7) IS NULL)`);
  // Had the answer come first it would resolve: the rejection is the 6 s abort's.
  await assert.rejects(status(backend), { name: 'TimeoutError' });
});

// The only empty body the gateway sends for a procedure is the 204 of one that returns nothing (a
// text result comes JSON-encoded, a null one as "null"): the reader refuses it before reading.
test('an empty status body is the service unavailable', async (t) => {
  const backend = await startBackend(t);
  backend.sql(`DROP FUNCTION public.orvel_public_status();
    CREATE FUNCTION public.orvel_public_status() RETURNS void
      LANGUAGE sql SECURITY DEFINER SET search_path = '' AS $$ SELECT $$;
    GRANT EXECUTE ON FUNCTION public.orvel_public_status() TO anon, authenticated`);
  const answer = await raw(backend, '/rest/v1/rpc/orvel_public_status', { body: {} });
  assert.deepEqual([answer.status, answer.text], [204, '']);
  await assert.rejects(status(backend), { message: 'Public launcher service unavailable.' });
});
