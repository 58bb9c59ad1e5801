// The core server behind the page tests: its protocol lines, a clear error
// for a bad line or an unknown name, the store's rules through its set-up
// steps, and its end when its input closes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { coreServerPath, startCore } from './core-server.mjs';

describe('the core server', () => {
  test('answers each request by its id, tells the events, and refuses what it cannot read', async () => {
    const events = [];
    const core = await startCore((name, payload) => events.push({ name, payload }));
    try {
      assert.deepEqual(await core.request('no_such_command'), { error: 'Command no_such_command not found' });
      // The registry's own check of the arguments.
      assert.match((await core.request('get_item_text', { id: 'one' })).error, /`id`|"id"|\bid\b/);
      // Seeded entries keep their ids and are listed by the core's rules.
      assert.deepEqual(await core.must('test.seed', {
        items: [{ id: 7, contentText: 'Crème', createdAt: 20 }, { id: 3, contentText: 'plain', createdAt: 10 }],
        pins: [3],
      }), [7, 3]);
      const listed = await core.must('get_clipboard_items', { chars: 2 });
      assert.deepEqual(listed.map((item) => [item.id, item.contentText, item.pinned, item.truncated]), [[3, 'pl', true, true], [7, 'Cr', false, true]]);
      const found = await core.must('search_items', { query: 'CREME' });
      assert.deepEqual(found.items.map((item) => [item.id, item.matches]), [[7, [[0, 5]]]]);
      // A change goes out as an event, before the answer of its command.
      assert.equal(await core.must('delete_item', { id: 7 }), true);
      assert.deepEqual(events, [{ name: 'clipboard-changed', payload: { kind: 'deleted', ids: [7], removed: [] } }]);
    } finally {
      await core.stop();
    }
    assert.equal(existsSync(core.dir), false, 'its directory is removed');
  });

  test('writes only protocol lines, a clear error for a line that is not JSON, and ends when its input closes', async () => {
    const dir = await mkdtemp(join(tmpdir(), 'vemra-page-'));
    const child = spawn(coreServerPath(), [dir], { stdio: ['pipe', 'pipe', 'pipe'] });
    try {
      const lines = [];
      createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
      const ended = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
      child.stdin.write('not json\n{"id":1,"name":"get_setting","args":{"key":"max_items"}}\n');
      while (lines.length < 2) await new Promise((resolve) => setTimeout(resolve, 10));
      child.stdin.end();
      assert.equal(await ended, 0);
      assert.deepEqual(lines.map((line) => JSON.parse(line)), [
        { id: null, error: 'page_core_server: a request is a JSON object' },
        { id: 1, ok: '200' },
      ]);
    } finally {
      child.kill();
      await rm(dir, { recursive: true, force: true });
    }
  });
});
