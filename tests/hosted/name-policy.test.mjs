// The page's display-name policy and the server's rename rule judge every name alike, with the same
// words file loaded into both.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startBackend } from './support.mjs';
import { buildBlocklist, parseWordsFile, blockedCategory } from '../../account/name-policy.js';
import { nameVerdicts } from '../support/name-verdicts.mjs';

test('the server blocks exactly the names the page masks', async (t) => {
  const backend = await startBackend(t);
  const entries = parseWordsFile(readFileSync(new URL('../support/test-blocked-words.txt', import.meta.url), 'utf8'));
  const blocklist = buildBlocklist(entries);
  const rows = entries.map(([c, w]) => `('${c}', '${w}')`).join(', ');
  backend.sql(`DELETE FROM orvel_private.blocked_words; INSERT INTO orvel_private.blocked_words VALUES ${rows}`);
  const names = [...nameVerdicts.map(([name]) => name).filter((name) => name !== ''), 'B4DD_G3RR_2', 'pumpkin7', 'puMPk1n'];
  for (const name of names) {
    const server = backend.sql(`SELECT orvel_private.name_blocked('${name}')`);
    assert.equal(server === 't', blockedCategory(blocklist, name) !== null, name);
  }
});
