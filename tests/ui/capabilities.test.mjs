// What the page takes the desktop to be able to do, from get_capabilities.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { FULL_CAPABILITIES, createCapabilities, readCapabilities } from '../../ui/src/capabilities.js';

describe('capabilities', () => {
  test('only an explicit false takes a capability away', () => {
    const cases = [
      [null, {}],
      ['windowPositions', {}],
      [{ windowPositions: false, activation: 0, extra: false }, { windowPositions: false }],
      [{ frontAppTracking: false, syncHotkeyGrab: false, focusServerTime: 'no' }, { frontAppTracking: false, syncHotkeyGrab: false }],
    ];
    for (const [answer, away] of cases) {
      assert.deepEqual(readCapabilities(answer), { ...FULL_CAPABILITIES, ...away }, JSON.stringify(answer));
    }
  });

  test('the hotkey way, the backend, the desktop and its notes are read when well formed', () => {
    const cases = [
      [{ hotkeyMode: 'desktop', backend: 'wayland', desktop: 'sway', notes: ['Bind it.'] },
        { hotkeyMode: 'desktop', backend: 'wayland', desktop: 'sway', notes: ['Bind it.'] }],
      [{ hotkeyMode: 'portal' }, { hotkeyMode: 'portal' }],
      [{ hotkeyMode: 'none', backend: 7, desktop: null, notes: 'Bind it.' }, {}],
      [{ backend: '', notes: ['kept', 3, '', null] }, { notes: ['kept'] }],
    ];
    for (const [answer, read] of cases) {
      assert.deepEqual(readCapabilities(answer), { ...FULL_CAPABILITIES, ...read }, JSON.stringify(answer));
    }
  });

  test('the shared object is filled in by load, and keeps everything when the core cannot answer', async (t) => {
    t.mock.method(console, 'error', () => {});
    const can = createCapabilities({ host: { getCapabilities: async () => ({ activation: false }) } });
    assert.equal(can.activation, true, 'everything until the core answers');
    await can.load();
    assert.equal(can.activation, false);
    assert.equal(can.windowPositions, true);
    const failing = createCapabilities({
      host: {
        getCapabilities: async () => {
          throw 'unknown command';
        },
      },
    });
    await failing.load();
    assert.deepEqual({ ...failing, load: undefined }, { ...FULL_CAPABILITIES, load: undefined });
  });
});
