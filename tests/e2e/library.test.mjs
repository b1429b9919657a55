// The Library screen in the real window: a generated folder opened and scanned on Home, its sounds
// listed in the library with their lengths and rates, filtered and sorted, the selected one drawn as
// a waveform, starred into the favourites (in the library and on Home), and two of them kept as a
// collection that is then removed; the details beside the list in the smallest window. Keeps
// screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { sox, wait, windowForFile } from './session.mjs';

const file = windowForFile('library');
const { home } = file;
let win;
before(async () => {
  win = await file.opened;
});

async function texts(css) {
  const out = [];
  for (const e of await win.driver.findElements(By.css(css))) out.push(await e.getText());
  return out;
}

const click = (css) => win.click(By.css(css));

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
  assert.equal(await bass.findElement(By.css('.play-file')).getAttribute('aria-label'), 'Play Bass line.wav');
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

  // On Home the opened folder's files carry their stars: the one starred in the library shows it,
  // and another starred there joins the favourites with the folder it came from.
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  const homeStar = (name) => `#scan-assets tr[data-rel="${name}"] .star`;
  await waitFor(async () => (await driver.findElement(By.css(homeStar('Bass line.wav'))).getAttribute('aria-pressed')) === 'true');
  assert.equal(await driver.findElement(By.css(homeStar('Click.wav'))).getAttribute('aria-label'), 'Star Click.wav');
  await click(homeStar('Click.wav'));
  await waitFor(async () => (await driver.findElement(By.css(homeStar('Click.wav'))).getAttribute('aria-pressed')) === 'true');
  const starred = await call('favourites_list');
  assert.deepEqual(starred.map((f) => f.fileName), ['Click.wav', 'Bass line.wav']);
  assert.equal(starred[0].root, folder);
  assert.equal(starred[0].absPath, path.join(folder, 'Click.wav'));
  assert.equal(starred[0].sampleRate, 48000);
  assert.equal(starred[0].exists, true);

  // The scanned folder is a recent folder on Home until it is removed from the list.
  const row = `#recent-projects li[data-root="${folder}"]`;
  await driver.wait(until.elementLocated(By.css(row)), wait);
  assert.match(await driver.findElement(By.css(`${row} .recent-facts`)).getText(), /^4 files · opened /);
  await click(`${row} .recent-forget`);
  await waitFor(async () => (await driver.findElements(By.css(row))).length === 0);
  assert.deepEqual(await call('list_projects'), []);
});

// The asset record the scan kept for `file`, read from the analysis caches in the app's data folder.
function cachedAsset(file) {
  const found = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (path.basename(dir) === 'Analysis' && e.name.endsWith('.json')) {
        for (const a of Object.values(JSON.parse(fs.readFileSync(p, 'utf8')).assets ?? {})) if (a.absPath === file) found.push(a);
      }
    }
  };
  walk(path.join(home, 'data'));
  assert.equal(found.length, 1, `one cached asset for ${file}`);
  return found[0];
}

// The details' rows as { label: value }.
async function detailRows() {
  const rows = {};
  for (const row of await win.driver.findElements(By.css('#library-details [data-row]'))) {
    rows[await row.getAttribute('data-row')] = await row.findElement(By.css('dd')).getText();
  }
  return rows;
}

test("a sound's details say how the scan named it, as its record carries it, and leave out what it lacks", async () => {
  const { driver, call } = win;
  const folder = path.join(home, 'Drum takes');
  fs.mkdirSync(folder);
  const kick = path.join(folder, 'Kick 01.wav');
  const room = path.join(folder, 'Take 7.wav');
  sox('-n', '-r', '48000', '-b', '24', '-c', '1', kick, 'synth', '0.4', 'sine', '55', 'fade', '0', '0.4', '0.35', 'vol', '0.8');
  sox('-n', '-r', '48000', '-b', '16', '-c', '1', room, 'synth', '3', 'brownnoise', 'vol', '0.1');

  await driver.findElement(By.css('button[data-screen="home"]')).click();
  await call('zelv_test_answer_dialog', { answer: folder });
  await driver.findElement(By.id('open-folder')).click();
  await waitFor(async () => (await driver.findElement(By.id('scan-summary')).getText()).includes('2 audio'));
  await driver.findElement(By.css('button[data-screen="library"]')).click();

  // Each row says what the record holds, word for word; a value the record lacks has no row.
  const sources = { filename: "The file's name", userLexicon: 'Your own terms', audio: 'How it sounds', user: 'You', none: 'Nothing to go on' };
  const groups = { drums: 'Drums', bass: 'Bass', fx: 'FX', keys: 'Keys', synths: 'Synths', unknown: 'Unknown' };
  let reasons = 0;
  for (const file of [kick, room]) {
    await click(`tr[data-abs="${file}"] .col-name`);
    await waitFor(async () => (await detailRows()).File === path.basename(file) && (await detailRows())['Named from'] !== undefined);
    const asset = cachedAsset(file);
    const rows = await detailRows();
    assert.equal(rows.Group, groups[asset.label.group] ?? asset.label.group, file);
    assert.equal(rows.Instrument, asset.label.instrument ?? undefined, file);
    assert.equal(rows['How sure'], asset.label.confidence, file);
    assert.equal(rows['Named from'], sources[asset.label.source], file);
    assert.equal(rows['Scan named it'], undefined, file);
    assert.equal(rows.Matched, asset.label.matched ?? undefined, file);
    assert.equal(rows.Why, asset.features?.reason ?? undefined, file);
    const heard = asset.features?.heard ?? [];
    assert.equal(rows['Heard as'], heard.length ? heard.map((h) => `${h.label} (${h.score.toFixed(2)})`).join(', ') : undefined, file);
    if (rows.Why) reasons += 1;
  }
  // Sounds measured from their audio carry the reason for their class.
  assert.ok(reasons > 0, 'a reason is shown');
  await win.grabScreen('library-details.png');
});

test("in the smallest window the selected sound's details sit beside the list, covering no column", async () => {
  const { driver } = win;
  const frame = driver.manage().window();
  const before = await frame.getRect();
  await frame.setRect({ width: 1024, height: 640 });
  try {
    const rect = await frame.getRect();
    assert.deepEqual([rect.width, rect.height], [1024, 640], 'the window takes the size');
    await driver.findElement(By.css('button[data-screen="library"]')).click();
    await waitFor(async () => (await texts('#library-list tbody tr')).length >= 2);
    // The widest values the list holds, in every column, are on show.
    await click('#library-list tbody tr:first-child .col-name');
    await driver.wait(until.elementLocated(By.css('svg#library-waveform')), wait);
    // Each column's header and first cell, by the header's words, that the details panel covers or
    // that lie outside what the list shows without scrolling sideways.
    const hidden = await driver.executeScript(`
      const details = document.getElementById('library-details').getBoundingClientRect();
      const shown = document.getElementById('library-list').parentElement.getBoundingClientRect();
      const heads = [...document.querySelectorAll('#library-list thead th')];
      const cells = [...document.querySelectorAll('#library-list tbody tr:first-child td')];
      const out = [];
      heads.forEach((th, i) => {
        for (const c of [th, cells[i]]) {
          const b = c.getBoundingClientRect();
          const covered = b.right > details.left + 0.5 && b.left < details.right - 0.5;
          const outside = b.left < shown.left - 0.5 || b.right > shown.right + 0.5;
          if (covered || outside) out.push(th.textContent.trim() + (covered ? ' covered' : ' outside the list'));
        }
      });
      if (details.right > document.documentElement.clientWidth) out.push('the details run past the window');
      return out;`);
    assert.deepEqual(hidden, []);
    await win.grabScreen('library-1024x640.png');
  } finally {
    await frame.setRect({ width: before.width, height: before.height });
  }
});

// An analysis cache of `count` sounds under `root`, as a scan leaves it, in the window's data folder.
function writeBigLibrary(home, root, count) {
  const assets = {};
  for (let i = 0; i < count; i += 1) {
    const rel = `Sound ${String(i).padStart(5, '0')}.wav`;
    assets[rel] = { kind: 'audio', id: `big-${i}`, relPath: rel, absPath: `${root}/${rel}`, fileName: rel };
  }
  const analysis = path.join(home, 'data', 'Zelv Audio', 'Analysis');
  fs.mkdirSync(analysis, { recursive: true });
  fs.writeFileSync(path.join(analysis, 'big-library.json'), JSON.stringify({ version: 7, build: 'x', root, assets }));
}

test('20,000 analysed sounds: the list draws only the rows in view and reaches the last one by scrolling', async () => {
  const { driver } = win;
  writeBigLibrary(home, path.join(home, 'Big library'), 20000);
  await click('button[data-screen="home"]');
  await click('button[data-screen="library"]');
  await waitFor(async () => Number(await driver.findElement(By.id('library-list')).getAttribute('data-rows')) >= 20000);
  const drawn = () => driver.executeScript('return document.querySelectorAll("#library-list tbody tr:not(.spacer)").length');
  assert.ok((await drawn()) <= 60, `${await drawn()} rows drawn`);
  await driver.executeScript('const w = document.querySelector(".library .table-window"); w.scrollTop = w.scrollHeight;');
  await waitFor(() => driver.executeScript(
    'return [...document.querySelectorAll("#library-list tbody .col-name")].some((t) => t.textContent === "Sound 19999.wav")'));
  assert.ok((await drawn()) <= 60, `${await drawn()} rows drawn after the scroll`);
  await win.grabScreen('library-20000.png');
});
