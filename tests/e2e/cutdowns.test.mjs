// The Cutdowns screen in the real window, on a generated band (drums on every beat at 120 BPM,
// bass and keys on a C chord in parts A and an F chord in parts B, A B A B, 64 s): its strip shows
// the four sections and the hook, a 30 s edit is auditioned, a join moved onto a bar Zelv won't
// join at shows why at once, a handle dragged on the strip is undone and redone with the keys, the cutdowns are delivered and then undone with nothing left; Prepare's
// Check, the Deliver form and Send stems then name the band's tempo and key as Cutdowns did. A Stop
// while a track is being analysed leaves no analysis in the cache. Keeps screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { cutdownCacheFiles, makeBand } from './band.mjs';
import { wait, windowForFile } from './session.mjs';

const file = windowForFile('cutdowns');
const { home } = file;
// Analysing this folder waits until Stop is pressed, however fast the machine is.
const heldBand = path.join(fs.realpathSync(home), 'Held band');
process.env.ZELV_TEST_HOLD_CUTDOWNS = heldBand;
let win;
before(async () => {
  win = await file.opened;
});

const waitFor = (fn, what) => win.driver.wait(async () => { try { return await fn(); } catch { return false; } }, wait, what);
const cacheFiles = () => cutdownCacheFiles(home);
async function openTrack(folder) {
  const { call, click } = win;
  await click(By.css('button[data-screen="cutdowns"]'));
  await call('zelv_test_answer_dialog', { answer: folder });
  await click(By.id('cutdowns-open'));
}

test('a Stop while the track is analysed keeps no analysis', async () => {
  const { driver, click } = win;
  makeBand(heldBand);
  await openTrack(heldBand);
  await driver.wait(until.elementLocated(By.id('cutdowns-stop')), wait);
  await click(By.id('cutdowns-stop'));
  await waitFor(async () => (await driver.findElement(By.id('cutdowns-problem')).getText())
    === 'Stopped before finishing. Nothing was changed.');
  assert.deepEqual(cacheFiles(), []);
});

test('a band is opened, auditioned, hand-edited, delivered and undone', async () => {
  const { driver, call, click, textOf } = win;
  const band = path.join(fs.realpathSync(home), 'Band');
  makeBand(band);
  await openTrack(band);
  await driver.wait(until.elementLocated(By.id('cutdowns-strip')), 3 * wait);
  const labels = [];
  for (const g of await driver.findElements(By.css('#cutdowns-strip g.section'))) labels.push(await g.getAttribute('data-label'));
  assert.deepEqual(labels, ['A', 'B', 'A', 'B']);
  assert.ok((await driver.findElements(By.css('#cutdowns-strip g.section[data-hook="yes"]'))).length > 0, 'the hook is marked');
  assert.match(await textOf(By.id('cutdowns-facts')), /120 BPM · 4\/4/);
  assert.ok((await textOf(By.id('cutdowns-ending'))).length > 0);
  assert.equal(cacheFiles().length, 1, 'the analysis is kept');

  // Audition 30 s: an edit with a join, its Full mix, 30 s long.
  const radios = await driver.findElements(By.css('section[data-length="30"] input[type="radio"]'));
  let withJoin = null;
  for (const r of radios) if (Number(await r.getAttribute('data-joins')) > 0) { withJoin = r; break; }
  assert.ok(withJoin, 'a 30 s edit with a join is offered');
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', withJoin);
  await withJoin.click();
  await click(By.id('cutdowns-play-full'));
  await driver.wait(until.elementLocated(By.id('cutdowns-heard')), wait);
  const audition = await driver.findElement(By.id('cutdowns-heard')).getAttribute('data-path');
  const seconds = spawnSync('soxi', ['-D', audition], { encoding: 'utf8' }).stdout.trim();
  assert.ok(Math.abs(Number(seconds) - 30) < 0.01, `the audition is ${seconds} s`);
  await win.grabScreen('cutdowns-audition.png');
  // A mark on what was heard joins the notes, and the notes come out as one text to share.
  // The mark asks what it was; the word labels that same note rather than adding a second one.
  await click(By.id('cutdowns-mark'));
  await driver.wait(until.elementLocated(By.css('#cutdowns-notes li')), wait);
  await driver.wait(until.elementLocated(By.id('cutdowns-marked')), wait);
  assert.match(await textOf(By.id('cutdowns-marked')), /^Marked at [\d.]+ s\. What was it\?/);
  assert.equal(await textOf(By.id('cutdowns-mark-no-word')), 'No word');
  await click(By.css('#cutdowns-marked button[data-word="join"]'));
  await waitFor(async () => (await textOf(By.css('#cutdowns-notes li'))).startsWith('join at'));
  assert.equal((await driver.findElements(By.css('#cutdowns-notes li'))).length, 1, 'one note, labelled');
  await click(By.css('#cutdowns-notes-share summary'));
  await driver.wait(async () => (await driver.findElement(By.id('cutdowns-notes-text')).getAttribute('value')).length > 0, wait);
  // The question waits on its "No word" button; Escape answers it so, and the focus goes back.
  await click(By.id('cutdowns-mark'));
  await driver.wait(until.elementLocated(By.id('cutdowns-marked')), wait);
  assert.equal(await driver.switchTo().activeElement().getAttribute('id'), 'cutdowns-mark-no-word');
  await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
  await waitFor(async () => (await driver.findElements(By.id('cutdowns-marked'))).length === 0, 'the question gone');
  await waitFor(async () => (await driver.switchTo().activeElement().getAttribute('id')) === 'cutdowns-mark', 'the focus back');

  // Find a bar the first join can't leave at, asking the engine, then move the join there by key.
  const handle = await driver.findElement(By.css('#cutdowns-strip .join-handle[data-side="out"]'));
  const from = Number(await handle.getAttribute('data-bar'));
  const stemsKey = await call('cutdown_stems_key', { folder: band });
  const segments = JSON.parse(await driver.findElement(By.id('cutdowns-strip')).getAttribute('data-segments'));
  const [[start], [landing]] = segments;
  let target = null;
  const tries = [];
  for (let step = 1; from - step > start || from + step < landing; step += 1) {
    if (from - step > start) tries.push(from - step);
    if (from + step < landing) tries.push(from + step);
  }
  for (const bar of tries) {
    const moved = segments.map((s) => [...s]);
    moved[0][1] = bar;
    const answer = await call('cutdown_audition', {
      folder: band, choice: { length: 30, segments: moved }, mixType: 'full', stemsKey,
    });
    if (typeof answer === 'string' && answer.includes("Zelv won't make it")) { target = bar; break; }
  }
  assert.ok(target !== null, 'some bar fails its join');
  await driver.executeScript('arguments[0].focus()', handle);
  const key = target < from ? Key.ARROW_LEFT : Key.ARROW_RIGHT;
  for (let bar = from; bar !== target; bar += target < from ? -1 : 1) {
    const next = target < from ? bar - 1 : bar + 1;
    await driver.switchTo().activeElement().sendKeys(key);
    await waitFor(async () => Number(await driver.findElement(By.css('#cutdowns-strip .join-handle[data-side="out"]')).getAttribute('data-bar')) === next);
    await driver.executeScript(`document.querySelector('#cutdowns-strip .join-handle[data-side="out"]').focus()`);
  }
  await waitFor(async () => /The join at bar \d+ → bar \d+ .+: Zelv won't make it\./.test(await driver.findElement(By.id('cutdowns-join-check')).getText()));
  await win.grabScreen('cutdowns-join.png');

  // The strip says how to move a join. A drag of the landing handle by one bar moves it; Ctrl+Z
  // takes the drag back and Ctrl+Y does it again, each said under the strip.
  assert.match(await textOf(By.id('cutdowns-strip-hint')), /^Drag a red or green handle on the strip/);
  const strip = await driver.findElement(By.id('cutdowns-strip'));
  const moved = await strip.getAttribute('data-segments');
  const inHandle = await driver.findElement(By.css('#cutdowns-strip .join-handle[data-side="in"]'));
  const inFrom = Number(await inHandle.getAttribute('data-bar'));
  const toward = inFrom + 2 < JSON.parse(moved)[1][1] ? 1 : -1;
  const step = (await strip.getRect()).width / Number(await strip.getAttribute('data-bars'));
  await driver.actions().move({ origin: inHandle }).press()
    .move({ origin: inHandle, x: Math.round(toward * step), y: 0 }).release().perform();
  const landedAt = async () => JSON.parse(await driver.findElement(By.id('cutdowns-strip')).getAttribute('data-segments'))[1][0];
  await waitFor(async () => (await landedAt()) === inFrom + toward);
  await win.grabScreen('cutdowns-drag.png');
  await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform();
  await waitFor(async () => (await driver.findElement(By.id('cutdowns-strip')).getAttribute('data-segments')) === moved);
  assert.match(await textOf(By.id('cutdowns-edit-undone')), /^Undone: bars /);
  await driver.actions().keyDown(Key.CONTROL).sendKeys('y').keyUp(Key.CONTROL).perform();
  await waitFor(async () => (await landedAt()) === inFrom + toward);
  assert.match(await textOf(By.id('cutdowns-edit-undone')), /^Redone: bars /);
  // Undone all the way, the offered edit is back and there is nothing more to undo.
  while (await driver.findElement(By.id('cutdowns-edit-undo')).isEnabled()) await click(By.id('cutdowns-edit-undo'));
  await waitFor(async () => JSON.stringify(JSON.parse(await driver.findElement(By.id('cutdowns-strip')).getAttribute('data-segments')))
    === JSON.stringify(segments));
  assert.match(await textOf(By.id('cutdowns-edit-undone')), /^Undone: bars .+\.$/);

  // Back to the offered edit, then deliver beside the track and undo it.
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', withJoin);
  await withJoin.click();
  const before = fs.readdirSync(home).sort();
  await click(By.id('cutdowns-run'));
  await driver.wait(until.elementLocated(By.id('cutdowns-result')), 3 * wait);
  const outDir = await textOf(By.id('cutdowns-out-dir'));
  assert.equal(path.dirname(outDir), fs.realpathSync(home));
  assert.ok(fs.existsSync(path.join(outDir, 'Band 30.wav')));
  assert.ok(fs.existsSync(path.join(outDir, 'Cutdowns edit list.csv')));
  await driver.executeScript(`document.getElementById('cutdowns-result').scrollIntoView({ block: 'center' })`);
  await win.grabScreen('cutdowns-delivered.png');
  // Leaving the screen and coming back finds what was delivered, with its undo.
  await click(By.css('button[data-screen="home"]'));
  await click(By.css('button[data-screen="cutdowns"]'));
  assert.equal(await textOf(By.id('cutdowns-out-dir')), outDir);
  await click(By.id('cutdowns-undo'));
  await click(By.id('cutdowns-undo-yes'));
  await driver.wait(until.elementLocated(By.id('cutdowns-undone')), wait);
  assert.match(await textOf(By.id('cutdowns-undone')), /^Removed \d+ files\.$/);
  assert.ok(!fs.existsSync(outDir), 'no folder is left');
  assert.deepEqual(fs.readdirSync(home).sort(), before);

  // Opened again, the screen comes back as it was left: another 30 s edit chosen than the first.
  const last = (await driver.findElements(By.css('section[data-length="30"] input[type="radio"]'))).at(-1);
  const picked = await last.getAttribute('data-candidate');
  assert.notEqual(picked, '0');
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', last);
  await last.click();
  await waitFor(async () => (await call('cutdown_memory_load', { folder: band }))?.state?.chosen?.['30']?.candidate === Number(picked));
  await call('zelv_test_answer_dialog', { answer: band });
  await click(By.id('cutdowns-open'));
  await waitFor(async () => driver.findElement(
    By.css(`section[data-length="30"] input[data-candidate="${picked}"]`)).isSelected());
});

test('the band has one tempo and one key on every screen', async () => {
  const { driver, call, click, textOf } = win;
  const band = path.join(fs.realpathSync(home), 'Band');
  // As Cutdowns says it: "Band: 120 BPM · 4/4 · C major · …".
  const facts = await textOf(By.id('cutdowns-facts'));
  const [, bpm, tonic, mode] = facts.match(/: ([\d.]+) BPM · \d\/4 · (\S+) (major|minor) · /) ?? [];
  assert.ok(bpm && tonic, `Cutdowns names a tempo and a key: ${facts}`);
  const tempoText = `${bpm} BPM`;
  const keyText = `${tonic} ${mode}`;

  await click(By.css('button[data-screen="prepare"]'));
  await call('zelv_test_answer_dialog', { answer: band });
  await click(By.id('prepare-choose'));
  await win.grabScreen('cutdowns-prepare.png');
  await waitFor(async () => (await textOf(By.css('#check-tempo .check-fact-value'))).length > 0, 'the Check panel');
  // The value, then " (likely)" or " (a guess)" when it isn't sure.
  const sure = (value) => value.replace(/ \((?:likely|a guess)\)$/, '');
  assert.equal(sure(await textOf(By.css('#check-tempo .check-fact-value'))), tempoText);
  assert.equal(sure(await textOf(By.css('#check-key .check-fact-value'))), keyText);
  assert.equal(await textOf(By.css('#check-tempo .check-source')), "from the song's structure");
  await click(By.id('deliver-check'));
  await waitFor(async () => (await textOf(By.id('deliver-tempo-mark'))) === `From the files: ${tempoText}`, 'the Deliver form');
  assert.equal(await textOf(By.id('deliver-key-mark')), `From the files: ${keyText}`);

  // Send stems names its files with the same tempo and key, or with none until they are confirmed.
  const dest = path.join(fs.realpathSync(home), 'Stems out');
  fs.mkdirSync(dest, { recursive: true });
  await call('zelv_test_answer_dialog', { answer: dest });
  await click(By.id('stems-choose-destination'));
  await waitFor(async () => (await driver.findElements(By.css('#stems-plan-files li'))).length > 0, 'the stems plan');
  const short = `${tonic}${mode === 'minor' ? 'min' : 'maj'}`;
  for (const li of await driver.findElements(By.css('#stems-plan-files li'))) {
    const name = (await li.getText()).split(' ')[0];
    const [, numbers] = name.match(/^\d+_[^_]+((?:_[^_.]+)*)\.wav$/) ?? [];
    for (const part of numbers.split('_').filter(Boolean)) {
      assert.ok(part === bpm || part === short, `${name} carries ${part}, not ${bpm} or ${short}`);
    }
  }
  await win.grabScreen('cutdowns-one-tempo.png');
  fs.rmSync(dest, { recursive: true, force: true });
});
