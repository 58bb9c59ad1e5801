// The editor in the preview panel, in Chromium: entering it, saving,
// errors, a save already running, cancelling, and the open-in-edit flag.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry, imageEntry, read } from './harness.mjs';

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

  test('save errors: a removed entry closes the panel, any other error keeps the text for another try', async () => {
    const cases = [
      ['Item no longer exists', 'This item was removed and can no longer be edited.', false],
      ['Item not found', 'This item was removed and can no longer be edited.', false],
      ['disk I/O error', 'Failed to save: disk I/O error', true],
      ['Text is too large to save (at most 16777216 bytes)', 'Failed to save: Text is too large to save (at most 16777216 bytes)', true],
    ];
    for (const [error, message, staysEditing] of cases) {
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
      assert.deepEqual(dialogs, [message], error);
      assert.ok(errors.some((line) => line.startsWith('Failed to save:') && line.includes(error)), errors.join('\n'));
      if (staysEditing) {
        assert.equal(await page.locator('.preview-editor').inputValue(), ' moresome text', error);
        assert.deepEqual(await actions(page), ['Cancel', 'Save']);
      } else {
        await page.waitForFunction(() => !document.querySelector('.preview-panel'));
      }
      await close();
    }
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
    await page.waitForTimeout(50);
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
