// The Library screen in the real window: a generated folder opened and scanned on Home, its sounds
// listed in the library with their lengths and rates, filtered and sorted, the selected one drawn as
// a waveform, starred into the favourites, and two of them kept as a collection that is then
// removed. Keeps a screenshot in ZELV_E2E_OUT.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { openWindow, wait } from './session.mjs';

const app = process.env.ZELV_APP;
const outDir = process.env.ZELV_E2E_OUT ?? path.join(os.tmpdir(), 'zelv-e2e');
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zelv-e2e-library-'));
let win;

before(async () => {
  win = await openWindow({ app, home, outDir });
  await win.driver.wait(until.elementLocated(By.id('status')), wait);
});

after(async () => {
  try {
    if (win) await win.close();
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});

function sox(...args) {
  const made = spawnSync('sox', args, { encoding: 'utf8' });
  assert.equal(made.status, 0, `sox ${args.join(' ')}: ${made.stderr ?? made.error}`);
}

async function texts(css) {
  const out = [];
  for (const e of await win.driver.findElements(By.css(css))) out.push(await e.getText());
  return out;
}

async function click(css) {
  const element = await win.driver.wait(until.elementLocated(By.css(css)), wait);
  await win.driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
  await element.click();
}

const waitFor = (fn) => win.driver.wait(async () => { try { return await fn(); } catch { return false; } }, wait);

test('a scanned folder is listed in the library, drawn, starred and kept as a collection', async () => {
  const { driver, call } = win;
  const folder = path.join(home, 'Beat session');
  fs.mkdirSync(folder);
  sox('-n', '-r', '48000', '-b', '24', '-c', '2', path.join(folder, 'Bass line.wav'), 'synth', '2', 'sine', '55', 'vol', '0.5');
  sox('-n', '-r', '44100', '-b', '16', '-c', '1', path.join(folder, 'Air pad.wav'), 'synth', '1', 'pinknoise', 'vol', '0.2');
  sox('-n', '-r', '48000', '-b', '16', '-c', '2', path.join(folder, 'Click.wav'), 'synth', '0.5', 'square', '1000', 'vol', '0.3');
  fs.writeFileSync(path.join(folder, 'notes.txt'), 'not a sound');

  // Before any scan the library is empty and says how to fill it.
  await driver.findElement(By.css('button[data-screen="library"]')).click();
  await driver.wait(until.elementLocated(By.id('library-empty')), wait);

  await driver.findElement(By.css('button[data-screen="home"]')).click();
  await call('zelv_test_answer_dialog', { answer: folder });
  await driver.findElement(By.id('open-folder')).click();
  await driver.wait(until.elementLocated(By.id('scan-summary')), wait);

  await driver.findElement(By.css('button[data-screen="library"]')).click();
  await waitFor(async () => (await texts('#library-list tbody tr')).length === 3);
  assert.deepEqual(await texts('#library-list tbody .col-name'), ['Air pad.wav', 'Bass line.wav', 'Click.wav']);
  const bass = await driver.findElement(By.css(`tr[data-abs="${path.join(folder, 'Bass line.wav')}"]`));
  assert.equal(await bass.findElement(By.css('.col-length')).getText(), '0:02.0');
  assert.equal(await bass.findElement(By.css('.col-rate')).getText(), '48 kHz');

  // Sorting by length, longest first; filtering by a word of the name.
  await click('button[data-sort="length"]');
  await click('button[data-sort="length"]');
  assert.deepEqual(await texts('#library-list tbody .col-name'), ['Bass line.wav', 'Air pad.wav', 'Click.wav']);
  await driver.findElement(By.id('library-filter')).sendKeys('pad');
  await waitFor(async () => (await texts('#library-list tbody tr')).length === 1);
  assert.equal(await driver.findElement(By.id('library-count')).getText(), '1 sound');
  await driver.findElement(By.id('library-filter')).clear();
  await driver.executeScript(`const f = document.getElementById('library-filter');
    f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));`);
  await waitFor(async () => (await texts('#library-list tbody tr')).length === 3);

  // The selected sound's waveform and details.
  await click(`tr[data-abs="${path.join(folder, 'Bass line.wav')}"] .col-name`);
  const drawn = await driver.wait(until.elementLocated(By.css('svg#library-waveform')), wait);
  assert.ok(Number(await drawn.getAttribute('data-points')) > 100);
  assert.match(await driver.findElement(By.id('library-details')).getText(), /Bass line\.wav/);

  // A star keeps the sound in the favourites, through the real file.
  await click(`tr[data-abs="${path.join(folder, 'Bass line.wav')}"] .star`);
  await waitFor(async () => (await driver.findElement(By.id('tab-favourites')).getText()) === 'Favourites (1)');
  const stored = await call('favourites_list');
  assert.equal(stored.length, 1);
  assert.equal(stored[0].fileName, 'Bass line.wav');
  assert.equal(stored[0].exists, true);
  await click('#tab-favourites');
  await waitFor(async () => (await texts('#library-list tbody .col-name')).join() === 'Bass line.wav');
  await win.grabScreen('library.png');

  // Two picked sounds kept as a collection, then removed after confirming.
  await click('#tab-all');
  await click(`tr[data-abs="${path.join(folder, 'Click.wav')}"] .pick`);
  await click(`tr[data-abs="${path.join(folder, 'Air pad.wav')}"] .pick`);
  await click('#tab-collections');
  await driver.findElement(By.id('collection-name')).sendKeys('Textures');
  await click('#save-collection');
  await waitFor(async () => (await texts('.collection .collection-name')).join() === 'Textures');
  assert.equal((await texts('.collection .collection-files'))[0], 'Click.wav, Air pad.wav');
  assert.equal((await call('collections_list')).length, 1);
  await click('.remove-collection');
  await click('.confirm-remove');
  await waitFor(async () => (await texts('.collection')).length === 0);
  assert.deepEqual(await call('collections_list'), []);

  // The scanned folder is a recent folder on Home until it is removed from the list.
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  const row = `#recent-projects li[data-root="${folder}"]`;
  await driver.wait(until.elementLocated(By.css(row)), wait);
  assert.match(await driver.findElement(By.css(`${row} .recent-facts`)).getText(), /^4 files · opened /);
  await click(`${row} .recent-forget`);
  await waitFor(async () => (await driver.findElements(By.css(row))).length === 0);
  assert.deepEqual(await call('list_projects'), []);
});
