// The popup's geometry memory: the rules, and the memory run against a
// scripted window and store with Node's mock timers.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { geometryToSave, restorePlan, snapPosition, storedInteger } from '../../ui/src/geometry-rules.js';
import { createGeometryMemory } from '../../ui/src/geometry.js';

// A window on a monitor, as the shell reports them (physical pixels), and a
// settings store; `log` records every call in order.
function scriptedHost({ settings = {}, window = {}, monitor, failSet = null } = {}) {
  const log = [];
  const handlers = { moved: null, resized: null };
  const state = {
    settings: { ...settings },
    window: { x: 100, y: 80, width: 720, height: 560, ...window },
    monitor: monitor === undefined ? { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 } : monitor,
  };
  const scale = () => state.monitor?.scaleFactor ?? 1;
  const invoke = async (name, args) => {
    log.push([name, args]);
    if (name === 'get_setting') return state.settings[args.key] ?? null;
    if (name === 'set_setting') {
      if (failSet && args.key === failSet) throw 'database is locked';
      state.settings[args.key] = args.value;
      return null;
    }
    throw `unknown command ${name}`;
  };
  const appWindow = {
    setSize: async (width, height) => {
      log.push(['setSize', width, height]);
      state.window.width = width * scale();
      state.window.height = height * scale();
    },
    setPosition: async (x, y) => {
      log.push(['setPosition', x, y]);
      state.window.x = x * scale();
      state.window.y = y * scale();
      handlers.moved?.({ x: state.window.x, y: state.window.y });
    },
    center: async () => {
      log.push(['center']);
    },
    outerPosition: async () => ({ x: state.window.x, y: state.window.y }),
    innerSize: async () => ({ width: state.window.width, height: state.window.height }),
    currentMonitor: async () => state.monitor,
    onMoved: (handler) => {
      handlers.moved = handler;
      return () => (handlers.moved = null);
    },
    onResized: (handler) => {
      handlers.resized = handler;
      return () => (handlers.resized = null);
    },
  };
  // The core's settings as the page's host module offers them, through
  // `invoke` (which a test may replace).
  const scripted = { log, state, handlers, invoke, appWindow };
  scripted.host = {
    getSetting: (key) => scripted.invoke('get_setting', { key }),
    setSetting: (key, value) => scripted.invoke('set_setting', { key, value }),
  };
  return scripted;
}

const geometryOf = (settings) => ['window_x', 'window_y', 'window_w', 'window_h'].map((key) => settings[key]);
const settle = () => new Promise((resolve) => setImmediate(resolve));

describe('geometry rules', () => {
  test('stored values: whole numbers only, sizes held to the popup limits', () => {
    const cases = [
      // [x, y, w, h] stored -> plan
      [['', '', '', ''], { size: null, position: null }],
      [[null, null, null, null], { size: null, position: null }],
      [['10', '20', '2000', '100'], { size: { width: 960, height: 360 }, position: { x: 10, y: 20 } }],
      [['', '', '300', '9999'], { size: { width: 480, height: 720 }, position: null }],
      [['-1200', '40', '', ''], { size: null, position: { x: -1200, y: 40 } }],
      [['10', '', '700', ''], { size: null, position: null }],
      // Values edited by hand that are no whole numbers are ignored.
      [['12.5', '20', '720.5', '560'], { size: null, position: null }],
      [['1e9', '20', 'wide', '560'], { size: null, position: null }],
      [['99999999', '20', '700', '500'], { size: { width: 700, height: 500 }, position: null }],
      [[' 30 ', '40', '700', '500'], { size: { width: 700, height: 500 }, position: { x: 30, y: 40 } }],
    ];
    for (const [stored, plan] of cases) assert.deepEqual(restorePlan(stored), plan, stored.join(','));
    assert.equal(storedInteger('NaN'), null);
    assert.equal(storedInteger('0x10'), null);
    assert.equal(storedInteger('-0'), 0);
  });

  test('snapping: left edge, right edge, then centre, each closer than 20', () => {
    const monitor = { x: 0, y: 0, width: 1920, height: 1080 };
    const at = (x, y, width = 720, height = 560) => ({ x, y, width, height });
    // centred x = (1920 - 720) / 2 = 600; centred y = (1080 - 560) / 2 = 260
    const cases = [
      ['15 from the left edge', at(15, 300), { x: 0, y: 300 }],
      ['10 from both centres', at(610, 250), { x: 600, y: 260 }],
      ['19 left of the left edge, 20 above the bottom edge', at(-19, 500), { x: 0, y: 500 }],
      ['right edge', at(1920 - 720 - 12, 400), { x: 1200, y: 400 }],
      ['19 from centre', at(619, 400), { x: 600, y: 400 }],
      ['20 from centre', at(620, 400), null],
      ['bottom edge', at(400, 1080 - 560 + 10), { x: 400, y: 520 }],
      ['nearly monitor-wide snaps left', at(10, 400, 1890), { x: 0, y: 400 }],
      ['within one pixel stays', at(1, 400), null],
      ['already centred both ways', at(600, 260), null],
    ];
    for (const [what, rect, expected] of cases) assert.deepEqual(snapPosition(rect, monitor), expected, what);
    // A monitor that does not start at 0 (a second screen to the right).
    assert.deepEqual(snapPosition(at(1930, 300), { x: 1920, y: 0, width: 1280, height: 1024 }), { x: 1920, y: 300 });
  });

  test('saving needs 50 pixels on the monitor both ways', () => {
    const monitor = { x: 0, y: 0, width: 1920, height: 1080 };
    assert.deepEqual(geometryToSave({ x: 200.4, y: 150.6, width: 720, height: 560 }, monitor), ['200', '151', '720', '560']);
    assert.equal(geometryToSave({ x: 1880, y: 100, width: 720, height: 560 }, monitor), null, 'only 40 on the monitor');
    assert.deepEqual(geometryToSave({ x: 1870, y: 100, width: 720, height: 560 }, monitor), ['1870', '100', '720', '560']);
    assert.equal(geometryToSave({ x: 100, y: -520, width: 720, height: 560 }, monitor), null);
    assert.deepEqual(geometryToSave({ x: -5000, y: 0, width: 720, height: 560 }, null), ['-5000', '0', '720', '560'], 'no monitor known');
  });
});

describe('geometry memory', () => {
  test('restore reads the four settings in order, then sets the size and the position', async () => {
    const cases = [
      [{ window_x: '40', window_y: '50', window_w: '2000', window_h: '100' }, [['setSize', 960, 360], ['setPosition', 40, 50]]],
      [{ window_x: '40', window_y: '50' }, [['setPosition', 40, 50]]],
      [{ window_w: '600', window_h: '400' }, [['setSize', 600, 400]]],
      [{ window_x: '12.5', window_y: '50', window_w: 'big', window_h: '400' }, []],
      [{}, []],
    ];
    for (const [settings, operations] of cases) {
      const host = scriptedHost({ settings });
      await createGeometryMemory(host).restore();
      assert.deepEqual(host.log.slice(0, 4).map(([name, args]) => [name, args.key]), [
        ['get_setting', 'window_x'], ['get_setting', 'window_y'], ['get_setting', 'window_w'], ['get_setting', 'window_h'],
      ]);
      assert.deepEqual(host.log.slice(4), operations, JSON.stringify(settings));
    }
  });

  test('a failed read rejects; a refused window operation does not', async () => {
    const failing = scriptedHost();
    failing.invoke = async () => {
      throw 'database is locked';
    };
    await assert.rejects(createGeometryMemory(failing).restore(), (error) => error === 'database is locked');
    const refusing = scriptedHost({ settings: { window_x: '1', window_y: '2', window_w: '700', window_h: '500' } });
    refusing.appWindow.setSize = async () => {
      throw 'The window is not shown';
    };
    await createGeometryMemory(refusing).restore();
    assert.deepEqual(refusing.log.at(-1), ['setPosition', 1, 2]);
  });

  test('200 ms after the last move it snaps, then saves what it snapped to', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const host = scriptedHost({ window: { x: 15, y: 300 } });
    const memory = createGeometryMemory(host);
    const stop = memory.watch();
    host.handlers.moved({ x: 15, y: 300 });
    t.mock.timers.tick(150);
    host.handlers.moved({ x: 15, y: 300 });
    t.mock.timers.tick(199);
    await settle();
    assert.deepEqual(host.log, [], 'nothing before 200 ms of quiet');
    t.mock.timers.tick(1);
    for (let i = 0; i < 20; i += 1) await settle();
    // The snap moved it to the edge...
    assert.deepEqual(host.log.find(([name]) => name === 'setPosition'), ['setPosition', 0, 300]);
    assert.deepEqual(geometryOf(host.state.settings), ['0', '300', '720', '560']);
    // ...and the move it caused settles again without moving further.
    const moves = host.log.filter(([name]) => name === 'setPosition').length;
    t.mock.timers.tick(200);
    for (let i = 0; i < 20; i += 1) await settle();
    assert.equal(host.log.filter(([name]) => name === 'setPosition').length, moves);
    stop();
  });

  test('snapping places the window with its frame: right edge, bottom edge and centre', async () => {
    // A frame of 1 px at the sides, 20 px of title bar and 5 px at the bottom.
    const framed = (window) => {
      const host = scriptedHost({ window });
      host.appWindow.outerSize = async () => ({
        width: host.state.window.width + 2,
        height: host.state.window.height + 25,
      });
      return host;
    };
    const cases = [
      // Near the bottom-right corner: the frame ends on the monitor's edges.
      { window: { x: 1190, y: 490 }, expected: [1920 - 722, 1080 - 585] },
      // Near the centre: the frame is centred, not the page.
      { window: { x: 595, y: 255 }, expected: [(1920 - 722) / 2, Math.round((1080 - 585) / 2)] },
    ];
    for (const c of cases) {
      const host = framed(c.window);
      await createGeometryMemory(host).snap();
      assert.deepEqual(host.log.find(([name]) => name === 'setPosition'), ['setPosition', ...c.expected], JSON.stringify(c));
    }
  });

  test('resizes save without snapping; a window mostly off its monitor keeps the saved geometry', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const saved = { window_x: '300', window_y: '200', window_w: '720', window_h: '560' };
    const host = scriptedHost({ settings: saved, window: { x: 15, y: 300, width: 800, height: 600 } });
    const stop = createGeometryMemory(host).watch();
    host.handlers.resized({ width: 800, height: 600 });
    t.mock.timers.tick(200);
    for (let i = 0; i < 20; i += 1) await settle();
    assert.ok(!host.log.some(([name]) => name === 'setPosition'), 'a resize does not snap');
    assert.deepEqual(geometryOf(host.state.settings), ['15', '300', '800', '600']);

    host.state.window = { x: 1880, y: 300, width: 720, height: 560 };
    host.state.settings = { ...saved };
    host.handlers.moved({ x: 1880, y: 300 });
    t.mock.timers.tick(200);
    for (let i = 0; i < 20; i += 1) await settle();
    assert.deepEqual(geometryOf(host.state.settings), ['300', '200', '720', '560'], 'only 40 pixels on the monitor');
    stop();
  });

  test('on a monitor with scale factor 2 the geometry is saved in logical pixels', async () => {
    const host = scriptedHost({
      window: { x: 400, y: 300, width: 1440, height: 1120 },
      monitor: { position: { x: 0, y: 0 }, size: { width: 3840, height: 2160 }, scaleFactor: 2 },
    });
    assert.equal(await createGeometryMemory(host).save(), true);
    assert.deepEqual(host.log.filter(([name]) => name === 'set_setting').map(([, args]) => [args.key, args.value]), [
      ['window_x', '200'], ['window_y', '150'], ['window_w', '720'], ['window_h', '560'],
    ]);
    // Snapping works in the same logical pixels: 10 logical from the left.
    host.state.window = { x: 20, y: 300, width: 1440, height: 1120 };
    await createGeometryMemory(host).snap();
    assert.deepEqual(host.log.at(-1), ['setPosition', 0, 150]);
  });

  test('a failed write stops that save; reset clears the four settings, then sizes and centres', async () => {
    const host = scriptedHost({ failSet: 'window_w' });
    await assert.rejects(createGeometryMemory(host).save());
    assert.deepEqual(host.log.filter(([name]) => name === 'set_setting').map(([, args]) => args.key), ['window_x', 'window_y', 'window_w']);

    const resetting = scriptedHost({ settings: { window_x: '1', window_y: '2', window_w: '900', window_h: '700' } });
    await createGeometryMemory(resetting).reset();
    assert.deepEqual(resetting.log, [
      ['set_setting', { key: 'window_x', value: '' }],
      ['set_setting', { key: 'window_y', value: '' }],
      ['set_setting', { key: 'window_w', value: '' }],
      ['set_setting', { key: 'window_h', value: '' }],
      ['setSize', 720, 560],
      ['center'],
    ]);
  });
});
