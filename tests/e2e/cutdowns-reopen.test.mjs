// The Cutdowns screen opening a track's folder again in the same run of Zelv, on the generated
// band: with its stems as they were, the screen comes back as it was left; with a stem written
// since, it says the edits are out of date, keeps the analysis it had, and finds the edits again
// only when asked. A mark left waiting for its word on one track is not asked about on the next.
// Keeps screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { cutdownCacheFiles, makeBand } from './band.mjs';
import { wait, windowForFile } from './session.mjs';

const file = windowForFile('cutdowns-reopen');
const { home } = file;
let win;
before(async () => {
  win = await file.opened;
});

const waitFor = (fn) => win.driver.wait(async () => { try { return await fn(); } catch { return false; } }, wait);

test('a track opened again comes back as it was left, and says so when its stems changed', async () => {
  const { driver, call, click, textOf } = win;
  const band = path.join(fs.realpathSync(home), 'Band');
  makeBand(band);
  const openBand = async () => {
    await call('zelv_test_answer_dialog', { answer: band });
    await click(By.id('cutdowns-open'));
  };
  await click(By.css('button[data-screen="cutdowns"]'));
  await openBand();
  await driver.wait(until.elementLocated(By.id('cutdowns-strip')), 3 * wait);
  const analysed = cutdownCacheFiles(home);
  assert.equal(analysed.length, 1);
  const chosen = (await driver.findElements(By.css('section[data-length="30"] input[type="radio"]'))).at(-1);
  const picked = await chosen.getAttribute('data-candidate');
  assert.notEqual(picked, '0', 'more than one 30 s edit is offered');
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', chosen);
  await chosen.click();
  const isPicked = (n) => driver.findElement(By.css(`section[data-length="30"] input[data-candidate="${n}"]`)).isSelected();

  // Unchanged stems: the same screen, nothing out of date.
  await openBand();
  await waitFor(() => isPicked(picked));
  assert.deepEqual(await driver.findElements(By.id('cutdowns-stale')), []);
  assert.deepEqual(await driver.findElements(By.id('cutdowns-find-again')), []);

  // A stem written since: the screen as it was, with the word that its edits are out of date, and
  // no analysis made until Find edits again is pressed.
  const later = new Date(Date.now() + 60_000);
  fs.utimesSync(path.join(band, 'Bass.wav'), later, later);
  await openBand();
  assert.equal(await textOf(By.id('cutdowns-stale')),
    'The stems in this folder have changed since these edits were found: press Find edits again.');
  assert.ok(await isPicked(picked));
  assert.deepEqual(cutdownCacheFiles(home), analysed);
  await win.grabScreen('cutdowns-stale.png');

  await click(By.id('cutdowns-find-again'));
  await waitFor(async () => (await driver.findElements(By.id('cutdowns-stale'))).length === 0
    && cutdownCacheFiles(home).some((f) => !analysed.includes(f)));
  await waitFor(() => isPicked('0'));
  assert.deepEqual(await driver.findElements(By.id('cutdowns-find-again')), []);
});

test('a mark left without its word stays with its own track when another is opened', async () => {
  const { driver, call, click } = win;
  const band = path.join(fs.realpathSync(home), 'Band');
  const other = path.join(fs.realpathSync(home), 'Other band');
  fs.cpSync(band, other, { recursive: true });
  await click(By.id('cutdowns-play-full'));
  await driver.wait(until.elementLocated(By.id('cutdowns-heard')), wait);
  await click(By.id('cutdowns-mark'));
  await driver.wait(until.elementLocated(By.id('cutdowns-marked')), wait);
  await call('zelv_test_answer_dialog', { answer: other });
  await click(By.id('cutdowns-open'));
  await waitFor(async () => (await driver.findElement(By.id('cutdowns-folder')).getText()) === other);
  await driver.wait(until.elementLocated(By.id('cutdowns-strip')), 3 * wait);
  assert.deepEqual(await driver.findElements(By.id('cutdowns-marked')), []);
  assert.deepEqual(await driver.findElements(By.css('#cutdowns-notes li')), []);
  assert.deepEqual(await call('cutdown_notes', { folder: other }), []);
  assert.equal((await call('cutdown_notes', { folder: band })).length, 1);
});
