// The settings panel in Chromium against the fake host: what it reads on
// opening and in which order, what each control stores, its failure texts,
// how it opens, closes and keeps the keyboard, and the window reset.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry, read, holdFor } from './harness.mjs';

const items = [entry(2, 'second'), entry(1, 'first')];
// The store's path as the core tells it: in the core's data directory.
const dbPath = (core) => `${core.dir}/com.vemra.app/vemra.db`;

// Opens the panel with the gear button and waits until it has read
// everything (or stopped reading at a failure: pass `until`).
// The panel's last read is link_previews, after ignored_apps (the page
// also reads link_previews once at start-up, before the panel opens).
const panelReadAll = () => {
  const log = window.__host.log;
  const ignored = log.findLastIndex((e) => e.name === 'get_setting' && e.args.key === 'ignored_apps');
  return ignored >= 0 && log.slice(ignored).some((e) => e.name === 'get_setting' && e.args.key === 'link_previews');
};
async function openSettings(page, until = panelReadAll) {
  await page.locator('.footer-settings').click();
  await page.getByRole('dialog', { name: 'Settings' }).waitFor();
  await page.waitForFunction(until);
}

const panel = (page) => page.getByRole('dialog', { name: 'Settings' });
const settingWrites = (page, key) =>
  page.evaluate((k) => window.__host.calls('set_setting').filter((c) => c.key === k).map((c) => c.value), key);
const ignoredRows = (page) => page.locator('.ignored-row .ignored-id').allTextContents();
const isOpen = (page) => page.evaluate(() => document.querySelector('.settings-backdrop:not(.leaving)') !== null);
const focused = (page) =>
  page.evaluate(() => {
    const node = document.activeElement;
    return node.getAttribute('aria-label') ?? node.getAttribute('role') ?? node.className;
  });
const logSince = async (page, start) => (await page.evaluate(() => window.__host.log)).slice(start);

describe('the settings panel', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  test('shows its initial values at once, then reads the stored ones one after the other', async () => {
    const settings = { theme: 'dark', hotkey: 'Super+Alt+1', max_items: '350', is_paused: 'true', ignored_apps: 'org.gnome.TextEditor, keepassxc,,' };
    const { page, errors, core, close } = await openPage(env, { items, settings, autostart: true });
    await page.evaluate(() => window.__host.hold('get_setting'));
    const start = (await read.log(page)).length;
    await page.locator('.footer-settings').click();
    const dialog = panel(page);
    await dialog.waitFor();
    // Before any answer: the initial values.
    assert.equal(await dialog.getByRole('radio', { checked: true }).textContent(), 'System');
    assert.equal(await page.locator('.hotkey-recorder').textContent(), 'Ctrl+Shift+V');
    assert.equal(await dialog.getByRole('slider', { name: 'Max items' }).inputValue(), '200');
    assert.equal(await page.locator('.slider-value').textContent(), '200');
    assert.equal(await dialog.getByRole('switch', { name: 'Pause recording' }).getAttribute('aria-checked'), 'false');
    assert.equal(await dialog.getByRole('switch', { name: 'Launch at login' }).getAttribute('aria-checked'), 'false');
    assert.equal(await page.locator('.ignored-empty').textContent(), 'No apps ignored');
    assert.equal(await page.locator('.info-row').count(), 0);
    assert.equal(await dialog.getByRole('combobox', { name: 'Link previews' }).inputValue(), 'except_single_use');

    // The answers, one at a time: each read waits for the one before.
    const answerNext = (value) =>
      page.evaluate((v) => {
        const call = window.__host.pending.get_setting.shift();
        call.resolve(v);
        return call.args.key;
      }, value);
    const pendingCount = () => page.evaluate(() => window.__host.pending.get_setting.length);
    for (const key of ['theme', 'max_items', 'is_paused']) {
      await page.waitForFunction(() => window.__host.pending.get_setting.length === 1);
      assert.equal(await answerNext(settings[key]), key);
    }
    await page.waitForFunction(() => window.__host.pending.get_setting.length === 1);
    assert.equal(await pendingCount(), 1);
    assert.equal(await answerNext(settings.ignored_apps), 'ignored_apps');
    await page.waitForFunction(() => document.querySelectorAll('.ignored-row').length === 2);
    await page.waitForFunction(() => window.__host.pending.get_setting.length === 1);
    assert.equal(await answerNext('true'), 'gpu_drawing');
    await page.waitForFunction(() => window.__host.pending.get_setting.length === 1);
    // A stored value outside the choices is shown as it is.
    assert.equal(await answerNext('20'), 'release_page_after');
    await page.waitForFunction(() => window.__host.pending.get_setting.length === 1);
    assert.equal(await answerNext('never'), 'link_previews');

    assert.deepEqual(await logSince(page, start), [
      { name: 'get_setting', args: { key: 'theme' } },
      { name: 'get_hotkey', args: {} },
      { name: 'get_setting', args: { key: 'max_items' } },
      { name: 'get_setting', args: { key: 'is_paused' } },
      { name: 'get_app_info', args: {} },
      { name: 'autostart.isEnabled', args: {} },
      { name: 'get_setting', args: { key: 'ignored_apps' } },
      { name: 'get_setting', args: { key: 'gpu_drawing' } },
      { name: 'get_setting', args: { key: 'release_page_after' } },
      { name: 'get_setting', args: { key: 'link_previews' } },
    ]);
    assert.equal(await dialog.getByRole('switch', { name: 'Draw with the graphics card' }).getAttribute('aria-checked'), 'true');
    assert.equal(await dialog.getByRole('radio', { checked: true }).textContent(), 'Dark');
    const release = dialog.getByRole('combobox', { name: 'Free memory when hidden' });
    assert.equal(await release.inputValue(), '20');
    assert.deepEqual(await release.locator('option').allTextContents(), ['Never', 'After 1 minute', 'After 5 minutes', 'After 15 minutes', 'After 20 minutes', 'After 1 hour']);
    assert.equal(await dialog.getByRole('combobox', { name: 'Link previews' }).inputValue(), 'never');
    assert.equal(await page.locator('.hotkey-recorder').textContent(), 'Super+Alt+1');
    assert.equal(await dialog.getByRole('slider', { name: 'Max items' }).inputValue(), '350');
    assert.equal(await page.locator('.slider-value').textContent(), '350');
    assert.equal(await dialog.getByRole('switch', { name: 'Pause recording' }).getAttribute('aria-checked'), 'true');
    assert.equal(await dialog.getByRole('switch', { name: 'Launch at login' }).getAttribute('aria-checked'), 'true');
    assert.deepEqual(await ignoredRows(page), ['org.gnome.TextEditor', 'keepassxc']);
    assert.equal(await page.locator('.ignored-empty').isVisible(), false);
    assert.deepEqual(await page.locator('.info-row').allTextContents(), [`Version${(await core.must('get_app_info')).version}`, 'DatabaseCopy path']);
    assert.equal(await dialog.getByRole('button', { name: 'Copy path' }).getAttribute('title'), dbPath(core));
    // Reading the theme does not apply it; the page's own start-up did.
    assert.deepEqual(await settingWrites(page, 'theme'), []);
    assert.deepEqual(errors, []);
    await close();
  });

  test('a failed read stops the reading there; a failed launch-at-login query only leaves the switch off', async () => {
    {
      const { page, errors, close } = await openPage(env, {
        items,
        settings: { theme: 'light', ignored_apps: '["keepassxc"]' },
        fail: { get_app_info: 'database is locked' },
      });
      await openSettings(page, () => window.__host.calls('get_app_info').length > 0);
      await holdFor(page, 100, 'to see that autostart is not asked');
      const log = await read.log(page);
      assert.ok(!log.includes('autostart.isEnabled'));
      assert.deepEqual(await page.evaluate(() => window.__host.calls('get_setting').map((c) => c.key).slice(-3)), ['theme', 'max_items', 'is_paused']);
      assert.equal(await panel(page).getByRole('radio', { checked: true }).textContent(), 'Light', 'what was read stays shown');
      assert.equal(await page.locator('.ignored-empty').textContent(), 'No apps ignored');
      assert.ok(errors.some((e) => e.startsWith('Failed to load settings:') && e.includes('database is locked')), errors.join('\n'));
      await close();
    }
    {
      const { page, errors, close } = await openPage(env, {
        items,
        settings: { ignored_apps: '["keepassxc"]' },
        fail: { 'autostart.isEnabled': 'no autostart directory' },
      });
      await openSettings(page);
      await page.waitForFunction(() => document.querySelectorAll('.ignored-row').length === 1);
      assert.equal(await panel(page).getByRole('switch', { name: 'Launch at login' }).getAttribute('aria-checked'), 'false');
      assert.ok(errors.some((e) => e.startsWith('Failed to read autostart state:') && e.includes('no autostart directory')), errors.join('\n'));
      await close();
    }
  });

  test('each control stores its own form at once', async () => {
    const { page, errors, core, close } = await openPage(env, { items, settings: { max_items: '200' } });
    await openSettings(page);
    const dialog = panel(page);

    // Theme: marked at once, stored, applied once stored.
    await dialog.getByRole('radio', { name: 'Dark' }).click();
    await page.waitForFunction(() => document.documentElement.classList.contains('theme-dark'));
    await dialog.getByRole('radio', { name: 'System' }).click();
    await page.waitForFunction(() => document.documentElement.className === '');
    assert.deepEqual(await settingWrites(page, 'theme'), ['dark', 'system']);
    assert.ok(!(await read.log(page)).includes('set_theme'));

    // Pause: "true" / "false", never toggle_pause.
    const pause = dialog.getByRole('switch', { name: 'Pause recording' });
    await pause.click();
    assert.equal(await pause.getAttribute('aria-checked'), 'true');
    await pause.click();
    await page.waitForFunction(() => window.__host.calls('set_setting').filter((c) => c.key === 'is_paused').length === 2);
    assert.deepEqual(await settingWrites(page, 'is_paused'), ['true', 'false']);
    assert.ok(!(await read.log(page)).includes('toggle_pause'));

    // Drawing with the graphics card: "true" / "false", for the next start.
    const gpu = dialog.getByRole('switch', { name: 'Draw with the graphics card' });
    await gpu.click();
    assert.equal(await gpu.getAttribute('aria-checked'), 'true');
    await gpu.click();
    await page.waitForFunction(() => window.__host.calls('set_setting').filter((c) => c.key === 'gpu_drawing').length === 2);
    assert.deepEqual(await settingWrites(page, 'gpu_drawing'), ['true', 'false']);

    // Freeing the popup's memory: the choice in minutes, stored at once.
    const release = dialog.getByRole('combobox', { name: 'Free memory when hidden' });
    assert.equal(await release.inputValue(), '0', 'never, when nothing is stored');
    await release.selectOption({ label: 'After 15 minutes' });
    await release.selectOption({ label: 'Never' });
    await page.waitForFunction(() => window.__host.calls('set_setting').filter((c) => c.key === 'release_page_after').length === 2);
    assert.deepEqual(await settingWrites(page, 'release_page_after'), ['15', '0']);

    // Launch at login through the shell's facility; a click on the label works it too.
    await dialog.getByRole('switch', { name: 'Launch at login' }).click();
    await page.waitForFunction(() => window.__host.autostart === true);
    await page.getByText('Launch at login', { exact: true }).click();
    await page.waitForFunction(() => window.__host.autostart === false);
    assert.deepEqual((await read.log(page)).filter((n) => n.startsWith('autostart.') && n !== 'autostart.isEnabled'), ['autostart.enable', 'autostart.disable']);

    // The slider follows the drag and stores only when released.
    const slider = dialog.getByRole('slider', { name: 'Max items' });
    const box = await slider.boundingBox();
    const xOf = (value) => box.x + 7 + ((value - 10) / 1990) * (box.width - 14);
    const y = box.y + box.height / 2;
    await page.mouse.move(xOf(200), y);
    await page.mouse.down();
    await page.mouse.move(xOf(280), y, { steps: 4 });
    await page.mouse.move(xOf(350), y, { steps: 4 });
    const shown = await page.locator('.slider-value').textContent();
    assert.ok(Math.abs(Number(shown) - 350) <= 10, shown);
    assert.deepEqual(await settingWrites(page, 'max_items'), [], 'nothing stored while dragging');
    await page.mouse.up();
    await page.waitForFunction(() => window.__host.calls('set_setting').some((c) => c.key === 'max_items'));
    assert.deepEqual(await settingWrites(page, 'max_items'), [shown]);

    // Ignored applications: trimmed, no duplicates, the whole list each time.
    const field = dialog.getByRole('textbox', { name: 'Application to ignore' });
    assert.equal(await field.getAttribute('placeholder'), 'org.gnome.TextEditor');
    await field.fill('  org.gnome.TextEditor  ');
    await field.press('Enter');
    assert.equal(await field.inputValue(), '');
    await field.fill('org.gnome.TextEditor');
    await dialog.getByRole('button', { name: 'Add', exact: true }).click();
    assert.equal(await field.inputValue(), 'org.gnome.TextEditor', 'a listed name stays in the field');
    await field.fill('Slack');
    await dialog.getByRole('button', { name: 'Add', exact: true }).click();
    assert.deepEqual(await ignoredRows(page), ['org.gnome.TextEditor', 'Slack']);
    await dialog.getByRole('button', { name: 'Remove org.gnome.TextEditor' }).click();
    assert.deepEqual(await ignoredRows(page), ['Slack']);
    await core.must('test.frontmost', { app: 'keepassxc' });
    await dialog.getByRole('button', { name: 'Add Current Frontmost App' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.ignored-row').length === 2);
    await dialog.getByRole('button', { name: 'Add Current Frontmost App' }).click();
    await core.must('test.frontmost', { app: null });
    await dialog.getByRole('button', { name: 'Add Current Frontmost App' }).click();
    await page.waitForFunction(() => window.__host.calls('get_frontmost_app').length === 3);
    await holdFor(page, 50, 'to see that no row is added');
    assert.deepEqual(await ignoredRows(page), ['Slack', 'keepassxc']);
    assert.deepEqual(await settingWrites(page, 'ignored_apps'), [
      '["org.gnome.TextEditor"]',
      '["org.gnome.TextEditor","Slack"]',
      '["Slack"]',
      '["Slack","keepassxc"]',
    ]);
    await dialog.getByRole('button', { name: 'Remove Slack' }).click();
    await dialog.getByRole('button', { name: 'Remove keepassxc' }).click();
    assert.equal(await page.locator('.ignored-empty').textContent(), 'No apps ignored');
    assert.equal((await settingWrites(page, 'ignored_apps')).at(-1), '[]');
    assert.deepEqual(errors, []);
    await close();
  });

  test('removing an ignored application keeps the keyboard in the list: the next row, else the one before, else the empty line', async () => {
    const { page, errors, close } = await openPage(env, { items, settings: { ignored_apps: '["alpha","beta","gamma"]' } });
    await openSettings(page);
    const dialog = panel(page);
    await page.waitForFunction(() => document.querySelectorAll('.ignored-row').length === 3);
    await dialog.getByRole('button', { name: 'Remove beta' }).focus();
    // [key, rows after, what has the keyboard]
    const steps = [
      ['Enter', ['alpha', 'gamma'], 'Remove gamma'],
      [' ', ['alpha'], 'Remove alpha'],
      ['Enter', [], 'ignored-empty'],
    ];
    for (const [key, rows, keyboard] of steps) {
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      await page.waitForFunction((n) => document.querySelectorAll('.ignored-row').length === n, rows.length);
      assert.deepEqual(await ignoredRows(page), rows);
      assert.equal(await focused(page), keyboard, `after ${JSON.stringify(key)}`);
    }
    assert.equal(await page.locator('.ignored-empty').isVisible(), true);
    // Tab goes on from there to the field, as from the list.
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Application to ignore');
    assert.deepEqual(await settingWrites(page, 'ignored_apps'), ['["alpha","gamma"]', '["alpha"]', '[]']);
    assert.deepEqual(errors, []);
    await close();
  });

  test('the hotkey recorder catches every key, sends the combination and shows it in Linux terms', async () => {
    const { page, errors, close } = await openPage(env, { items });
    await openSettings(page);
    const recorder = page.locator('.hotkey-recorder');
    await recorder.click();
    assert.equal(await recorder.textContent(), 'Press any key combo\u2026');
    assert.equal(await recorder.getAttribute('aria-pressed'), 'true');
    // A modifier alone and a bare letter keep it waiting; nothing reaches the history.
    await page.keyboard.press('Shift');
    await page.keyboard.press('a');
    await page.keyboard.press('ArrowRight');
    assert.equal(await read.selectedIndex(page), 0);
    assert.deepEqual(await read.calls(page, 'update_hotkey'), []);
    await page.keyboard.press('Control+Shift+K');
    await page.waitForFunction(() => window.__host.calls('update_hotkey').length === 1);
    assert.deepEqual(await read.calls(page, 'update_hotkey'), [{ hotkey: 'CmdOrCtrl+Shift+K' }]);
    await page.waitForFunction(() => document.querySelector('.hotkey-recorder').textContent === 'Ctrl+Shift+K');

    // Super (the logo key) with Alt and the 1 of the digit row; F13 alone.
    await recorder.click();
    await page.keyboard.press('Meta+Alt+Digit1');
    await page.waitForFunction(() => window.__host.calls('update_hotkey').length === 2);
    await recorder.click();
    // The keyboard of the test driver has no F13: the press is dispatched.
    await page.evaluate(() =>
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'F13', code: 'F13', bubbles: true, cancelable: true })),
    );
    await page.waitForFunction(() => window.__host.calls('update_hotkey').length === 3);
    assert.deepEqual((await read.calls(page, 'update_hotkey')).map((c) => c.hotkey), ['CmdOrCtrl+Shift+K', 'Super+Alt+1', 'F13']);
    await page.waitForFunction(() => document.querySelector('.hotkey-recorder').textContent === 'F13');

    // Escape ends the recording and leaves the panel open; a second Escape closes it.
    await recorder.click();
    await page.keyboard.press('Escape');
    assert.equal(await recorder.textContent(), 'F13');
    assert.equal(await isOpen(page), true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.settings-backdrop'));
    assert.ok(!(await read.log(page)).includes('window.hide'));
    assert.equal((await read.calls(page, 'update_hotkey')).length, 3);
    assert.deepEqual(errors, []);
    await close();
  });

  test('a stored hotkey that cannot be used: the panel shows the one that works and says why the stored one does not', async () => {
    const reason = 'Invalid hotkey "Shift+A": a global hotkey needs Ctrl, Alt or Super with the key (Shift alone is not enough); '
      + 'only F13 to F24, Pause, Scroll Lock, Print Screen, Help and the volume and media keys may be used without them';
    const cases = [
      // What the setup step finds itself.
      [undefined, 'Ctrl+Shift+V', `The saved hotkey Shift+A cannot be used (${reason}). Ctrl+Shift+V opens Vemra instead.`],
      [{ hotkey: null, problem: 'it could not be registered again: taken' }, 'None', 'The saved hotkey Shift+A cannot be used (it could not be registered again: taken). No hotkey opens Vemra now: record another combination.'],
    ];
    for (const [inForce, shown, said] of cases) {
      const { page, errors, close } = await openPage(env, { items, settings: { hotkey: 'Shift+A' }, hotkeyInForce: inForce });
      await openSettings(page);
      const recorder = page.locator('.hotkey-recorder');
      const warning = page.locator('.settings-warning');
      await page.waitForFunction(() => !document.querySelector('.settings-warning').hidden);
      assert.equal(await recorder.textContent(), shown);
      assert.equal(await warning.textContent(), said);
      // Read out with the recorder.
      const described = await recorder.getAttribute('aria-describedby');
      assert.equal(described.split(' ')[0], await warning.getAttribute('id'));
      // A combination recorded and registered ends the problem.
      await recorder.click();
      await page.keyboard.press('Control+Alt+J');
      await page.waitForFunction(() => document.querySelector('.hotkey-recorder').textContent === 'Ctrl+Alt+J');
      assert.equal(await warning.isVisible(), false);
      await page.locator('.settings-close').click();
      await openSettings(page, () => window.__host.calls('get_hotkey').length === 2);
      await page.waitForFunction(() => document.querySelector('.hotkey-recorder')?.textContent === 'Ctrl+Alt+J');
      assert.equal(await page.locator('.settings-warning').isVisible(), false);
      assert.deepEqual(errors, []);
      await close();
    }
  });

  test('while the recorder listens the core holds the hotkey back; every way the recording ends tells it', async () => {
    const { page, errors, dialogs, close } = await openPage(env, { items });
    await openSettings(page);
    const recorder = page.locator('.hotkey-recorder');
    const recording = (name) => page.evaluate((n) => window.__host.log.filter((e) => e.name.endsWith('_hotkey_recording') || e.name === n).map((e) => e.name), name);
    const ends = [
      ['Escape', () => page.keyboard.press('Escape')],
      ['a click on the recorder', () => recorder.click()],
      ['the window losing the keyboard', () => page.evaluate(() => window.__vemraEvent('vemra://window-focus', false))],
      ['the panel closing', () => page.evaluate(() => document.querySelector('.settings-close').click())],
    ];
    let expected = [];
    for (const [how, end] of ends) {
      if (!(await isOpen(page))) await openSettings(page, () => true);
      await page.locator('.hotkey-recorder').click();
      await page.waitForFunction(() => document.querySelector('.hotkey-recorder').classList.contains('recording'));
      await end();
      await page.waitForFunction(() => !document.querySelector('.hotkey-recorder.recording'));
      expected = [...expected, 'begin_hotkey_recording', 'end_hotkey_recording'];
      assert.deepEqual(await recording('update_hotkey'), expected, how);
    }
    // A combination: update_hotkey ends the core's side itself.
    await openSettings(page, () => true);
    await page.locator('.hotkey-recorder').click();
    await page.keyboard.press('Control+Shift+V');
    await page.waitForFunction(() => window.__host.calls('update_hotkey').length === 1);
    await holdFor(page, 50, 'to see that nothing more is called');
    assert.deepEqual((await recording('update_hotkey')).slice(expected.length), ['begin_hotkey_recording', 'update_hotkey']);
    // A refused one: the recording is ended and what is in force read again.
    await page.evaluate(() => (window.__host.fail.update_hotkey = 'Failed to register hotkey: taken'));
    const before = (await recording('get_hotkey')).length;
    await page.locator('.hotkey-recorder').click();
    await page.keyboard.press('Control+Alt+J');
    await page.waitForFunction(() => window.__host.calls('update_hotkey').length === 2);
    await page.waitForFunction((n) => window.__host.log.filter((e) => e.name.endsWith('_hotkey_recording') || e.name === 'get_hotkey').length === n + 3, before);
    assert.deepEqual((await recording('get_hotkey')).slice(before), ['begin_hotkey_recording', 'end_hotkey_recording', 'get_hotkey']);
    await page.waitForFunction(() => document.querySelector('.hotkey-recorder').textContent === 'Ctrl+Shift+V');
    assert.deepEqual(dialogs, ['Failed to register hotkey: taken']);
    assert.ok(errors.every((e) => e.startsWith('Failed to update hotkey:')), errors.join('\n'));
    await close();
  });

  test('failures: a refused hotkey, and launch at login that cannot be switched', async () => {
    const refusal = 'Ctrl+Shift+K is already taken by another program';
    const { page, errors, dialogs, close } = await openPage(env, {
      items,
      settings: { hotkey: 'CmdOrCtrl+Shift+V' },
      fail: { update_hotkey: refusal, 'autostart.enable': 'cannot write ~/.config/autostart/vemra.desktop' },
    });
    await openSettings(page);
    const recorder = page.locator('.hotkey-recorder');
    await recorder.click();
    await page.keyboard.press('Control+Shift+K');
    await page.waitForFunction(() => window.__host.calls('update_hotkey').length === 1);
    await page.waitForFunction(() => !document.querySelector('.hotkey-recorder.recording'));
    assert.deepEqual(dialogs, [`Failed to register hotkey: ${refusal}`]);
    assert.ok(errors.some((e) => e.startsWith('Failed to update hotkey:') && e.includes(refusal)), errors.join('\n'));
    assert.equal(await recorder.textContent(), 'Ctrl+Shift+V', 'the previous combination stays');

    const launch = panel(page).getByRole('switch', { name: 'Launch at login' });
    await launch.click();
    await page.waitForFunction(() => window.__host.calls('autostart.enable').length === 1);
    // The refusal comes back a moment later (given up after 5 s: the
    // assertions then say what is missing).
    const goneBack = async () =>
      (await launch.getAttribute('aria-checked')) === 'false' && errors.some((e) => e.startsWith('Launch at login toggle failed:'));
    for (const giveUp = Date.now() + 5000; !(await goneBack()) && Date.now() < giveUp; ) await page.waitForTimeout(20);
    assert.equal(await launch.getAttribute('aria-checked'), 'false', 'the switch goes back');
    assert.ok(errors.some((e) => e.startsWith('Launch at login toggle failed:') && e.includes('autostart')), errors.join('\n'));

    // A failed store keeps the control's new value; the theme keeps the old colours.
    await page.evaluate(() => (window.__host.fail.set_setting = 'disk I/O error'));
    await panel(page).getByRole('radio', { name: 'Dark' }).click();
    await page.waitForFunction(() => window.__host.calls('set_setting').length === 1);
    await holdFor(page, 50, 'to see that the theme keeps its colours');
    assert.equal(await panel(page).getByRole('radio', { checked: true }).textContent(), 'Dark');
    assert.equal(await page.evaluate(() => document.documentElement.className), '');
    await close();
  });

  test('Clear All History asks first, and the list empties at once after OK', async () => {
    for (const confirm of [false, true]) {
      const { page, dialogs, close } = await openPage(env, { items, confirm });
      await openSettings(page);
      await panel(page).getByRole('button', { name: 'Clear All History' }).click();
      assert.deepEqual(dialogs, ['Clear all clipboard history? Pinned entries are kept. This cannot be undone.']);
      if (confirm) {
        await page.waitForFunction(() => document.querySelectorAll('.card').length === 0);
        const log = await read.log(page);
        assert.equal(log.at(-1), 'get_clipboard_items', 'reloaded after clearing');
        assert.ok(log.indexOf('clear_history') < log.lastIndexOf('get_clipboard_items'));
      } else {
        await holdFor(page, 50, 'to see that nothing is cleared');
        assert.ok(!(await read.log(page)).includes('clear_history'));
        assert.equal(await page.locator('.card').count(), 2);
      }
      await close();
    }
  });

  test('closes by its button, a backdrop click and Escape, but not by Escape in the field or on the slider', async () => {
    const { page, close } = await openPage(env, { items });
    await openSettings(page);
    await panel(page).getByRole('button', { name: 'Close settings' }).click();
    await page.waitForFunction(() => !document.querySelector('.settings-backdrop'));

    await openSettings(page);
    // A click inside never closes, not even one that ends on the backdrop.
    await panel(page).locator('.settings-body').click({ position: { x: 5, y: 5 } });
    assert.equal(await isOpen(page), true);
    const field = panel(page).getByRole('textbox', { name: 'Application to ignore' });
    const fieldBox = await field.boundingBox();
    await page.mouse.move(fieldBox.x + 10, fieldBox.y + 10);
    await page.mouse.down();
    await page.mouse.move(5, 5, { steps: 3 });
    await page.mouse.up();
    assert.equal(await isOpen(page), true);
    await page.mouse.click(5, 5);
    await page.waitForFunction(() => !document.querySelector('.settings-backdrop'));

    await openSettings(page);
    await field.fill('half-typed');
    await field.press('Escape');
    assert.equal(await isOpen(page), true);
    await panel(page).getByRole('slider', { name: 'Max items' }).focus();
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page), true);
    await panel(page).getByRole('radio', { name: 'System' }).focus();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.settings-backdrop'));
    assert.ok(!(await read.log(page)).includes('window.hide'));
    await close();
  });

  test('works by keyboard alone: roles and names, Tab order kept inside, focus back on the grid', async () => {
    const { page, close } = await openPage(env, { items, settings: { is_paused: 'false' } });
    await page.keyboard.press('Control+Comma');
    const dialog = panel(page);
    await dialog.waitFor();
    await page.waitForFunction(() => window.__host.calls('get_setting').some((c) => c.key === 'ignored_apps'));
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    assert.equal(await page.evaluate(() => document.querySelector('.window').inert), true, 'the history behind is inert');
    assert.equal(await page.getByRole('radiogroup', { name: 'Appearance' }).count(), 1);

    const order = [];
    for (let i = 0; i < 15; i += 1) {
      await page.keyboard.press('Tab');
      order.push(await focused(page));
    }
    assert.deepEqual(order, [
      'Close settings',
      'radio',
      'Global hotkey: Ctrl+Shift+V',
      'settings-slider',
      'switch',
      'settings-button danger',
      'switch',
      'Application to ignore',
      'settings-button',
      'settings-button',
      'settings-select',
      'settings-button',
      'switch',
      'settings-select',
      'copy-button',
    ]);
    // Round again: Tab from the last goes to the first, Shift+Tab back.
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Close settings');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(page), 'copy-button');

    // Theme with the arrow keys (one tab stop, arrows choose).
    await dialog.getByRole('radio', { name: 'System' }).focus();
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => document.documentElement.className === 'theme-dark');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Dark');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.documentElement.className === 'theme-light');
    assert.deepEqual(await settingWrites(page, 'theme'), ['dark', 'system', 'light']);
    assert.equal(await read.selectedIndex(page), 0, 'arrows did not reach the grid');

    // Slider with the arrow keys: each press is a finished change.
    await dialog.getByRole('slider', { name: 'Max items' }).focus();
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => window.__host.calls('set_setting').some((c) => c.key === 'max_items'));
    assert.deepEqual(await settingWrites(page, 'max_items'), ['210']);

    // Switches with Space and Enter.
    await dialog.getByRole('switch', { name: 'Pause recording' }).focus();
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.__host.calls('set_setting').some((c) => c.key === 'is_paused'));
    assert.deepEqual(await settingWrites(page, 'is_paused'), ['true']);
    await dialog.getByRole('switch', { name: 'Launch at login' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__host.autostart === true);

    // The recorder starts with Enter and stops with Escape.
    await dialog.getByRole('button', { name: /^Global hotkey/ }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('.hotkey-recorder').getAttribute('aria-pressed'), 'true');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.hotkey-recorder').getAttribute('aria-pressed'), 'false');

    // Focus that wanders out comes back in.
    await page.evaluate(() => document.querySelector('.grid').focus());
    assert.ok(await page.evaluate(() => document.querySelector('.settings-modal').contains(document.activeElement)));

    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.settings-backdrop'));
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('grid')), true);
    assert.equal(await page.evaluate(() => document.querySelector('.window').inert), false);
    await page.keyboard.press('ArrowRight');
    assert.equal(await read.selectedIndex(page), 1, 'the history has the keys again');
    await close();
  });

  test('"Copy path" writes the database path; a second press keeps the first press\'s 1.5 s', async () => {
    const { page, errors, core, close } = await openPage(env, { items, clock: true });
    await openSettings(page);
    const copy = panel(page).getByRole('button', { name: /Copy path|Copied!/ });
    await page.clock.pauseAt(Date.now() + 1000);
    await copy.click();
    await page.waitForFunction(() => window.__host.clipboard !== null);
    assert.equal(await page.evaluate(() => window.__host.clipboard), dbPath(core));
    assert.equal(await copy.textContent(), 'Copied!');
    await page.clock.runFor(1000);
    await copy.click();
    await page.waitForFunction(() => window.__host.calls('clipboard.writeText').length === 2);
    assert.equal(await copy.textContent(), 'Copied!');
    await page.clock.runFor(490);
    assert.equal(await copy.textContent(), 'Copied!');
    await page.clock.runFor(20);
    assert.equal(await copy.textContent(), 'Copy path');

    // A clipboard that refuses the text does not claim "Copied!".
    await page.evaluate(() => (window.__host.fail['clipboard.writeText'] = 'no clipboard owner'));
    await copy.click();
    await page.waitForFunction(() => window.__host.calls('clipboard.writeText').length === 3);
    await page.clock.runFor(10);
    assert.equal(await copy.textContent(), 'Copy path');
    assert.ok(errors.some((e) => e.startsWith('Failed to copy path:') && e.includes('no clipboard owner')), errors.join('\n'));
    await close();
  });

  test('"Reset Position & Size" clears the four settings, sizes and centres, and saves that 200 ms later', async () => {
    const { page, core, close } = await openPage(env, {
      items,
      clock: true,
      settings: { window_x: '30', window_y: '40', window_w: '900', window_h: '700' },
    });
    const geometry = ['window_x', 'window_y', 'window_w', 'window_h'];
    // Start-up restored the stored geometry.
    assert.deepEqual(await page.evaluate(() => window.__host.window), { x: 30, y: 40, width: 900, height: 700 });
    await openSettings(page);
    await page.clock.pauseAt(Date.now() + 1000);
    const start = (await read.log(page)).length;
    await panel(page).getByRole('button', { name: 'Reset Position & Size' }).click();
    await page.waitForFunction(() => window.__host.calls('window.center').length === 1);
    // What the reset changes, in order (the window's size is read between
    // the resize and the centring: the centring waits for the new size).
    const reads = ['window.currentMonitor', 'window.innerSize', 'window.outerPosition'];
    // The restored geometry's own save may still be on its way (each write
    // waits for the core's answer to the one before): it is no change.
    const restored = { window_x: '30', window_y: '40', window_w: '900', window_h: '700' };
    const changes = (await logSince(page, start)).filter(({ name, args }) =>
      !reads.includes(name) && !(name === 'set_setting' && restored[args.key] === args.value));
    assert.deepEqual(changes.slice(0, 6), [
      { name: 'set_setting', args: { key: 'window_x', value: '' } },
      { name: 'set_setting', args: { key: 'window_y', value: '' } },
      { name: 'set_setting', args: { key: 'window_w', value: '' } },
      { name: 'set_setting', args: { key: 'window_h', value: '' } },
      { name: 'window.setSize', args: { width: 720, height: 560 } },
      { name: 'window.center', args: {} },
    ]);
    await page.clock.runFor(10);
    await page.waitForFunction(() => window.__host.calls('set_setting').length >= 4);
    assert.equal((await core.settings(['window_x'])).window_x, '');
    await page.clock.runFor(250);
    await page.waitForFunction(() => window.__host.calls('set_setting').some((c) => c.key === 'window_h' && c.value === '560'));
    // Stored once the core has taken the last write.
    let saved;
    while ((saved = Object.values(await core.settings(geometry)))[3] !== '560') await holdFor(page, 20, 'polling the store');
    assert.deepEqual(saved, ['600', '260', '720', '560'], 'the reset size, centred on the 1920 by 1080 monitor');
    await close();
  });

  test('animates in and out, and not at all when less motion is asked', async () => {
    for (const motion of ['no-preference', 'reduce']) {
      const { page, close } = await openPage(env, { items, motion });
      await openSettings(page);
      const animation = () => page.evaluate(() => getComputedStyle(document.querySelector('.settings-modal')).animationName);
      assert.equal(await animation(), motion === 'reduce' ? 'none' : 'settings-in');
      await page.keyboard.press('Escape');
      if (motion === 'reduce') {
        assert.equal(await page.locator('.settings-backdrop').count(), 0, 'gone at once');
      } else {
        assert.equal(await animation(), 'settings-out', 'stays while it leaves');
        assert.equal(await isOpen(page), false);
        await page.waitForFunction(() => !document.querySelector('.settings-backdrop'));
      }
      await close();
    }
  });

  test('stored settings show as text, never as markup', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const { page, violations, close } = await openPage(env, {
      items,
      settings: { ignored_apps: JSON.stringify([hostile, 'org.gnome.TextEditor']), hotkey: '<b>Ctrl</b>+V' },
    });
    await page.evaluate(() => {
      window.__host.answers.get_app_info = () => ({ version: '<script>window.__pwned=2</script>', dbPath: '"><img src=x onerror="window.__pwned=3">' });
    });
    await openSettings(page);
    await page.waitForFunction(() => document.querySelectorAll('.ignored-row').length === 2);
    assert.deepEqual(await ignoredRows(page), [hostile, 'org.gnome.TextEditor']);
    assert.equal(await page.locator('.info-value').textContent(), '<script>window.__pwned=2</script>');
    assert.equal(await page.locator('.settings-modal img, .settings-modal script, .settings-modal b').count(), 0);
    await panel(page).getByRole('button', { name: 'Copy path' }).click();
    await holdFor(page, 100, 'to see that no script runs');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(violations, []);
    await close();
  });
});
