// The editor in the preview panel, in Chromium: entering it, saving,
// errors, a save already running, cancelling, and the open-in-edit flag.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry, imageEntry, read, holdFor } from './harness.mjs';

const DELETED = 'This entry has been deleted. Your text is still here: save it as a new entry, or discard it.';

describe('the item editor', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  const editViaMenu = async (page, id) => {
    await page.locator(`#card-${id}`).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Edit' }).click();
    await page.waitForSelector('.preview-editor');
  };
  const actions = (page) => page.$$eval('.preview-panel:not(.leaving) .preview-actions button', (buttons) => buttons.map((b) => b.textContent));

  test('Edit opens the text focused; typing stays in it; Ctrl+Enter saves exactly what was typed and the card and panel show it', async () => {
    const { page, close } = await openPage(env, { items: [entry(2, 'first text'), entry(1, 'second')] });
    await editViaMenu(page, 2);
    assert.deepEqual(await actions(page), ['Cancel', 'Save']);
    assert.equal(await page.locator('.preview-action.primary').getAttribute('title'), 'Save (Ctrl+Enter)');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'preview-editor');
    assert.equal(await page.locator('.preview-editor').inputValue(), 'first text');
    // History keys do nothing while typing.
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('!  \n  indented ');
    await page.keyboard.press('Space');
    assert.equal(await read.selectedIndex(page), 0);
    assert.deepEqual(await read.calls(page, 'delete_item'), []);
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => !document.querySelector('.preview-editor'));
    const saved = 'first tex!  \n  indented  ';
    assert.deepEqual(await read.calls(page, 'update_item_text'), [{ id: 2, text: saved }]);
    assert.equal(await page.locator('.preview-text').textContent(), saved);
    // The core's "clipboard-changed" brings the entry with its new hash.
    await page.waitForFunction(() => window.__host.calls('get_clipboard_items').length === 2);
    assert.equal(await page.locator('#card-2 .card-preview').textContent(), saved);
    assert.deepEqual(await actions(page), ['Edit', '\u00d7']);
    await close();
  });

  test('saving an unchanged text still sends it; an emptied text cannot be saved, a text of blanks can; the Save button works like Ctrl+Enter', async () => {
    const { page, close } = await openPage(env, { items: [entry(1, 'keep me')] });
    const save = page.locator('.preview-action.primary');
    await editViaMenu(page, 1);
    await save.click();
    await page.waitForFunction(() => !document.querySelector('.preview-editor'));
    await page.getByRole('button', { name: 'Edit' }).click();
    // Emptied by each way a user empties it: Save is off, Ctrl+Enter sends nothing.
    const area = page.locator('.preview-editor');
    const empties = [
      async () => page.locator('.preview-editor').fill(''),
      async () => {
        await area.press('Control+A');
        await area.press('Backspace');
      },
      async () => {
        await area.press('Control+A');
        await area.press('Control+X');
      },
    ];
    for (const empty of empties) {
      await area.fill('some text');
      assert.equal(await save.isDisabled(), false);
      await empty();
      await page.waitForFunction(() => document.querySelector('.preview-action.primary').disabled);
      assert.equal(await save.getAttribute('title'), 'An empty entry cannot be saved');
      await area.press('Control+Enter');
      await save.click({ force: true });
      assert.equal(await area.inputValue(), '');
    }
    // Typing again makes it savable; blanks alone are content.
    await area.focus();
    await page.keyboard.type(' \n ');
    await page.waitForFunction(() => !document.querySelector('.preview-action.primary').disabled);
    assert.equal(await save.getAttribute('title'), 'Save (Ctrl+Enter)');
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => window.__host.calls('update_item_text').length === 2);
    assert.deepEqual(await read.calls(page, 'update_item_text'), [{ id: 1, text: 'keep me' }, { id: 1, text: ' \n ' }]);
    await close();
  });

  test('save errors: a removed entry keeps the text and offers to save it anew, any other error keeps the text for another try', async () => {
    const cases = [
      ['Item no longer exists', [], false],
      ['Item not found', [], false],
      ['disk I/O error', ['Failed to save: disk I/O error'], true],
      ['Text is too large to save (at most 16777216 bytes)', ['Failed to save: Text is too large to save (at most 16777216 bytes)'], true],
    ];
    for (const [error, messages, staysEditing] of cases) {
      const { page, close, dialogs, errors } = await openPage(env, { items: [entry(1, 'some text')] });
      await page.evaluate((text) => {
        window.__host.answers.update_item_text = () => {
          throw new Error(text);
        };
      }, error);
      await editViaMenu(page, 1);
      await page.keyboard.type(' more');
      await page.keyboard.press('Control+Enter');
      await page.waitForFunction(() => window.__host.calls('update_item_text').length === 1);
      await page.waitForFunction(() => document.querySelector('.preview-action.primary')?.textContent !== 'Saving…');
      assert.deepEqual(dialogs, messages, error);
      assert.equal(await page.locator('.preview-editor').inputValue(), ' moresome text', error);
      if (staysEditing) {
        assert.ok(errors.some((line) => line.startsWith('Failed to save:') && line.includes(error)), errors.join('\n'));
        assert.deepEqual(await actions(page), ['Cancel', 'Save']);
      } else {
        assert.deepEqual(errors, []);
        assert.deepEqual(await actions(page), ['Discard', 'Save as New']);
        assert.equal(await page.getByRole('alert').textContent(), DELETED);
      }
      await close();
    }
  });

  test('an edit in progress survives a new copy, the window\'s focus coming back and a delete elsewhere; the deleted entry\'s text is saved as a new entry', async () => {
    const { page, core, close, errors } = await openPage(env, { items: [entry(2, 'second'), entry(1, 'first')] });
    const area = page.locator('.preview-editor');
    const loads = () => page.evaluate(() => window.__host.calls('get_clipboard_items').length);
    await editViaMenu(page, 1);
    await page.keyboard.type('typed ');
    // A copy made in another program arrives: the list grows at its top.
    assert.equal(await core.copy(entry(undefined, 'copied elsewhere')), 3);
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 3);
    // The user comes back to the popup.
    const loaded = await loads();
    await page.evaluate(() => {
      window.__vemraEvent('vemra://window-focus', false);
      window.__vemraEvent('vemra://window-focus', true);
    });
    await page.waitForFunction((n) => window.__host.calls('get_clipboard_items').length === n + 1, loaded);
    assert.equal(await area.inputValue(), 'typed first');
    assert.equal(await read.selectedIndex(page), 2);
    assert.deepEqual(await actions(page), ['Cancel', 'Save']);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'preview-editor');

    // Deleted from the command line: the text stays, and the panel says so.
    await core.must('delete_item', { id: 1 });
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').textContent(), DELETED);
    assert.deepEqual(await actions(page), ['Discard', 'Save as New']);
    assert.equal(await area.inputValue(), 'typed first');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'preview-editor');
    assert.deepEqual(await read.calls(page, 'get_item_text'), [{ id: 1, chars: 0 }]);
    // More list changes leave it alone; the user goes on typing and saves.
    const reloaded = await loads();
    await core.must('update_item_text', { id: 3, text: 'copied elsewhere' });
    await page.waitForFunction((n) => window.__host.calls('get_clipboard_items').length === n + 1, reloaded);
    await page.keyboard.type('again ');
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent === 'typed again first');
    assert.deepEqual(await read.calls(page, 'add_item'), [{ text: 'typed again first' }]);
    assert.deepEqual(await read.calls(page, 'update_item_text'), []);
    // The new entry is listed first and selected, and the panel shows it.
    assert.deepEqual(await read.cardTexts(page), ['typed again first', 'copied elsewhere', 'second']);
    assert.equal(await read.selectedIndex(page), 0);
    assert.deepEqual(await actions(page), ['Edit', '\u00d7']);
    assert.deepEqual(errors, []);
    await close();
  });

  test('a deleted entry\'s text can be discarded (Discard or Escape), and a text not among the list\'s entries is not taken for deleted', async () => {
    for (const how of ['Discard', 'Escape']) {
      const { page, core, close } = await openPage(env, { items: [entry(2, 'second'), entry(1, 'first')] });
      await editViaMenu(page, 2);
      await page.keyboard.type('lost ');
      await core.must('delete_item', { id: 2 });
      await page.getByRole('alert').waitFor();
      if (how === 'Escape') await page.keyboard.press('Escape');
      else await page.getByRole('button', { name: 'Discard' }).click();
      await page.waitForFunction(() => !document.querySelector('.preview-panel'));
      assert.deepEqual(await read.calls(page, 'add_item'), [], how);
      assert.deepEqual(await read.cardTexts(page), ['first']);
      await close();
    }
    // Still stored, just not listed (a search, the list's length): the edit goes on as it was.
    const { page, core, close } = await openPage(env, { items: [entry(2, 'second'), entry(1, 'first')] });
    await editViaMenu(page, 1);
    await page.keyboard.type('kept ');
    await page.evaluate(() => {
      window.__host.answers.get_clipboard_items = async function (args) {
        return (await this.core('get_clipboard_items', args)).filter((item) => item.id !== 1);
      };
    });
    // Another change makes the page load the list again.
    await core.must('update_item_text', { id: 2, text: 'second' });
    await page.waitForFunction(() => window.__host.calls('get_item_text').length === 1);
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 1);
    assert.deepEqual(await actions(page), ['Cancel', 'Save']);
    assert.equal(await page.getByRole('alert').count(), 0);
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => window.__host.calls('update_item_text').length === 1);
    assert.deepEqual(await read.calls(page, 'update_item_text'), [{ id: 1, text: 'kept first' }]);
    await close();
  });

  test('Ctrl+Enter is the editor\'s save: on the grid it pastes nothing, with or without the panel open', async () => {
    const { page, close } = await openPage(env, { items: [entry(2, 'second'), entry(1, 'first')] });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Control+Enter');
    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-text');
    await page.keyboard.press('Control+Enter');
    await page.keyboard.press('Meta+Enter');
    // Enter alone still pastes (the other card, so that a paste by the
    // presses above would show).
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__host.calls('paste_item').length >= 1);
    assert.deepEqual(await read.calls(page, 'paste_item'), [{ id: 2 }]);
    assert.deepEqual(await read.calls(page, 'update_item_text'), []);
    await close();
  });

  test('a second Ctrl+Enter or click while saving sends nothing more', async () => {
    const { page, close } = await openPage(env, { items: [entry(1, 'text')] });
    await page.evaluate(() => window.__host.hold('update_item_text'));
    await editViaMenu(page, 1);
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => window.__host.pending.update_item_text.length === 1);
    const saving = await page.$$eval('.preview-actions button', (buttons) => buttons.map((b) => [b.textContent, b.disabled]));
    assert.deepEqual(saving, [['Cancel', true], ['Saving…', true]]);
    assert.equal(await page.$eval('.preview-action.primary', (b) => getComputedStyle(b).opacity), '0.5');
    await page.keyboard.press('Control+Enter');
    await page.locator('.preview-action.primary').click({ force: true });
    await holdFor(page, 50, 'to see that the second save asks nothing more');
    assert.equal((await read.calls(page, 'update_item_text')).length, 1);
    await page.evaluate(() => window.__host.pending.update_item_text[0].resolve(null));
    await page.waitForFunction(() => !document.querySelector('.preview-editor'));
    await close();
  });

  test('Escape cancels; after Edit the next text opens in edit mode, after Space not; images never do', async () => {
    const { page, close } = await openPage(env, { items: [entry(3, 'three'), entry(2, 'two'), imageEntry(1)] });
    await editViaMenu(page, 3);
    await page.keyboard.type('typed ');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent === 'three');
    assert.deepEqual(await read.calls(page, 'update_item_text'), []);
    assert.ok(!(await read.log(page)).includes('window.hide'));
    await page.locator('#card-2').click();
    await page.waitForSelector('.preview-editor');
    assert.equal(await page.locator('.preview-editor').inputValue(), 'two');
    // A click on another card drops the working text without asking.
    await page.keyboard.type('never saved ');
    await page.locator('#card-1').click();
    await page.waitForFunction(() => document.querySelector('.preview-title')?.textContent === 'Image');
    assert.equal(await page.locator('.preview-editor').count(), 0);
    assert.deepEqual(await actions(page), ['\u00d7']);
    await page.keyboard.press('ArrowLeft');
    await page.waitForSelector('.preview-editor');
    assert.equal(await page.locator('.preview-editor').inputValue(), 'two');
    // Space outside the editor clears the flag.
    await page.locator('.preview-editor').press('Escape');
    await page.keyboard.press('Space');
    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-text');
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent === 'three');
    assert.equal(await page.locator('.preview-editor').count(), 0);
    await close();
  });

  test('Edit from the menu on the entry the panel shows in view mode switches it to edit mode', async () => {
    const { page, close } = await openPage(env, { items: [entry(1, 'only')] });
    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-text');
    await editViaMenu(page, 1);
    assert.equal(await page.locator('.preview-editor').inputValue(), 'only');
    await close();
  });

  test('a cut text is loaded whole before it can be saved, and saved whole', async () => {
    const long = `${'0123456789'.repeat(500)}END`;
    const { page, close } = await openPage(env, { items: [entry(1, long)] });
    await page.evaluate(() => window.__host.hold('get_item_text'));
    await page.locator('#card-1').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Edit' }).click();
    await page.waitForSelector('.preview-editor');
    assert.equal(await page.locator('.preview-editor').getAttribute('placeholder'), 'Loading…');
    assert.equal(await page.locator('.preview-action.primary').isDisabled(), true);
    await page.keyboard.press('Control+Enter');
    assert.deepEqual(await read.calls(page, 'update_item_text'), []);
    await page.evaluate((text) => window.__host.pending.get_item_text[0].resolve(text), long);
    await page.waitForFunction(() => !document.querySelector('.preview-editor').readOnly);
    await page.keyboard.press('Control+End');
    await page.keyboard.type('!');
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => window.__host.calls('update_item_text').length === 1);
    const [saved] = await read.calls(page, 'update_item_text');
    assert.equal(saved.text, `${long}!`);
    assert.deepEqual(await read.calls(page, 'get_item_text'), [{ id: 1 }]);
    await close();
  });

  test('the editor takes texts up to its limit; a larger one opens in view mode with the reason', async () => {
    const { page, close } = await openPage(env, {
      items: [entry(2, 'x'), entry(1, 'x')],
      bigTexts: [{ id: 2, repeat: 'abcde', times: 30_000 }, { id: 1, repeat: 'a', times: 150_001 }],
    });
    await editViaMenu(page, 2);
    await page.waitForFunction(() => document.querySelector('.preview-editor')?.value.length === 150_000);
    await page.keyboard.press('Escape');
    await page.locator('#card-1').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Edit' }).click();
    await page.waitForSelector('.preview-notice');
    assert.equal(
      await page.locator('.preview-notice').textContent(),
      'This text is too large to edit here: it has 150,001 characters, and the editor takes at most 150,000.',
    );
    assert.equal(await page.locator('.preview-editor').count(), 0);
    assert.deepEqual(await actions(page), ['Edit', '\u00d7']);
    assert.deepEqual(await read.calls(page, 'get_item_text'), [{ id: 2 }, { id: 1, chars: 100_000 }]);
    await close();
  });
  test('a page released while hidden: it keeps its panels unless an edit is unsaved, and takes them back when loaded again', async () => {
    const items = [entry(2, 'first text'), entry(1, 'second')];
    const viewState = (page) => page.evaluate(() => JSON.parse(window.__vemraViewState()));
    {
      const { page, close } = await openPage(env, { items });
      assert.deepEqual(await viewState(page), { previewOpen: false, openInEdit: false, background: 'rgb(250, 250, 250)' });
      await editViaMenu(page, 2);
      assert.deepEqual(await viewState(page), { previewOpen: true, openInEdit: true, background: 'rgb(250, 250, 250)' });
      // A text typed and not saved keeps the page; saved, it may go.
      await page.keyboard.type('more');
      assert.deepEqual(await viewState(page), { keep: true });
      await page.keyboard.press('Control+Enter');
      await page.waitForFunction(() => !document.querySelector('.preview-editor'));
      // (The next entry shown would open in edit mode again.)
      assert.deepEqual(await viewState(page), { previewOpen: true, openInEdit: true, background: 'rgb(250, 250, 250)' });
      // The settings panel open keeps the page too.
      await page.keyboard.press('Control+Comma');
      await page.getByRole('dialog', { name: 'Settings' }).waitFor();
      assert.deepEqual(await viewState(page), { keep: true });
      await close();
    }
    {
      // Loaded again: the preview in edit mode on the first entry, as the showing would have had it.
      const { page, close } = await openPage(env, { items, viewState: { previewOpen: true, openInEdit: true, background: 'rgb(9, 9, 11)' } });
      await page.waitForSelector('.preview-editor');
      assert.equal(await page.locator('.preview-editor').inputValue(), 'first text');
      assert.equal(await page.evaluate(() => window.__host.viewState), null, 'taken once');
      await close();
    }
    {
      // Nothing kept, or an answer of another shape: the page starts as always.
      for (const viewState of [null, { previewOpen: 'yes' }, [1]]) {
        const { page, errors, close } = await openPage(env, { items, viewState });
        assert.equal(await page.locator('.preview-panel').count(), 0);
        assert.deepEqual(errors, []);
        await close();
      }
    }
  });
});
