// The Convert screen in the real window: 44.1 kHz stems checked and converted to 48 kHz 24-bit.
// A conversion stopped half-way leaves no folder at all; a whole one writes every file at the
// new rate and depth, as soxi reads them; one with two files flagged writes those two alone; a float
// file over full scale is said to be clipped when written as 24-bit.
// Keeps screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { writeWav } from './band.mjs';
import { sox, wait, windowForFile } from './session.mjs';

const file = windowForFile('convert');
const { home } = file;
// A conversion of this folder waits half-way until Stop is pressed, however fast the machine is.
const heldStems = path.join(home, 'Held stems');
process.env.ZELV_TEST_HOLD_CONVERT = heldStems;
let win;
before(async () => {
  win = await file.opened;
});

const click = (css) => win.click(By.css(css));
const waitFor = (fn) => win.driver.wait(async () => { try { return await fn(); } catch { return false; } }, wait);
async function setSelect(css, value) {
  await win.driver.executeScript(`const e = document.querySelector(arguments[0]);
    e.value = arguments[1]; e.dispatchEvent(new Event('change', { bubbles: true }));`, css, value);
}
function soxi(flag, wav) {
  const ran = spawnSync('soxi', [flag, wav], { encoding: 'utf8' });
  assert.equal(ran.status, 0, ran.stderr);
  return ran.stdout.trim();
}
function makeStems(folder) {
  fs.mkdirSync(folder, { recursive: true });
  for (const [name, freq] of [['Kick', 60], ['Bass', 110], ['Keys', 440], ['Vox', 660]])
    sox('-n', '-r', '44100', '-b', '24', '-c', '2', path.join(folder, `${name}.wav`), 'synth', '1', 'sine', String(freq), 'vol', '0.5');
}
// Opens `folder` on Home (scanning it), then goes to Convert with `dest` as the destination.
async function openForConvert(folder, dest) {
  const { driver, call } = win;
  await click('button[data-screen="home"]');
  await call('zelv_test_answer_dialog', { answer: folder });
  await click('#open-folder');
  await waitFor(async () => (await driver.findElement(By.id('scan-summary')).getText()).length > 0
    && (await driver.findElement(By.id('opened-folder')).getText()).includes(path.basename(folder)));
  await click('button[data-screen="convert"]');
  await call('zelv_test_answer_dialog', { answer: dest });
  await click('#convert-destination');
  await waitFor(async () => (await driver.findElement(By.id('convert-destination-path')).getText()) === dest);
  await setSelect('#convert-rate', '48000');
  await setSelect('#convert-format', 'i24');
  await click('#convert-check');
  await waitFor(async () => (await driver.findElement(By.id('convert-items')).getAttribute('data-rows')) === '4');
}

test('a conversion stopped half-way leaves no folder behind', async () => {
  const { driver } = win;
  makeStems(heldStems);
  const dest = path.join(home, 'Stopped');
  fs.mkdirSync(dest);
  await openForConvert(heldStems, dest);
  await click('#convert-run');
  await driver.wait(until.elementLocated(By.id('convert-stop')), wait);
  await waitFor(async () => /\(2 of 4\)/.test(await driver.findElement(By.id('convert-progress')).getText()));
  await win.grabScreen('convert-running.png');
  await click('#convert-stop');
  await waitFor(async () => (await driver.findElement(By.id('convert-problem')).getText()) === 'Stopped before finishing. Nothing was changed.');
  assert.deepEqual(fs.readdirSync(dest), []);
});

test('44.1 kHz stems are checked and converted to 48 kHz 24-bit', async () => {
  const { driver } = win;
  const stems = path.join(home, 'Stems');
  makeStems(stems);
  fs.writeFileSync(path.join(stems, 'notes.txt'), 'not audio');
  const dest = path.join(home, 'Converted');
  fs.mkdirSync(dest);
  await openForConvert(stems, dest);
  const offered = await driver.executeScript('return [...document.querySelectorAll("#convert-rate option")].map((o) => o.value)');
  assert.deepEqual(offered, ['', '44100', '48000', '88200', '96000', '176400', '192000']);
  const changes = await driver.findElements(By.css('#convert-items tbody td:nth-child(4)'));
  for (const cell of changes) assert.match(await cell.getText(), /44\.1 kHz/);
  assert.match(await driver.findElement(By.id('convert-summary')).getText(), /^4 files into “.*”: 4 converted, 0 copied exactly/);
  await win.grabScreen('convert-check.png');
  await click('#convert-run');
  await driver.wait(until.elementLocated(By.id('convert-done')), wait);
  assert.equal(await driver.findElement(By.id('convert-done')).getText(), '4 files written (4 converted), every one checked.');
  const outDir = await driver.findElement(By.id('convert-out-dir')).getText();
  assert.deepEqual(fs.readdirSync(dest), [path.basename(outDir)]);
  const written = spawnSync('find', [outDir, '-name', '*.wav'], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  assert.equal(written.length, 4);
  for (const wav of written) {
    assert.equal(soxi('-r', wav), '48000', wav);
    assert.equal(soxi('-b', wav), '24', wav);
    assert.equal(soxi('-s', wav), '48000', wav);
  }
  await win.grabScreen('convert-done.png');
});

test('only the files flagged on the checked list are converted', async () => {
  const { driver } = win;
  const stems = path.join(home, 'Flagged stems');
  makeStems(stems);
  const dest = path.join(home, 'Flagged');
  fs.mkdirSync(dest);
  await openForConvert(stems, dest);
  assert.equal(await driver.findElement(By.id('convert-only-line')).getText(), 'Every file is converted. Flag files to convert only those.');
  await click('#convert-items tr[data-source="Kick.wav"] .convert-only');
  await click('#convert-items tr[data-source="Vox.wav"] .convert-only');
  assert.equal(await driver.findElement(By.id('convert-only-line')).getText(), 'Only the 2 flagged files are converted.');
  await click('#convert-run');
  await driver.wait(until.elementLocated(By.id('convert-done')), wait);
  assert.equal(await driver.findElement(By.id('convert-done')).getText(), '2 files written (2 converted), every one checked.');
  const outDir = await driver.findElement(By.id('convert-out-dir')).getText();
  const written = spawnSync('find', [outDir, '-name', '*.wav', '-printf', '%f\\n'], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  assert.equal(written.length, 2, written.join(', '));
  assert.ok(written.some((f) => /Kick/.test(f)) && written.some((f) => /Vox/.test(f)), written.join(', '));
});

// A 32-bit float WAV of one second at 44.1 kHz, stereo, whose sine peaks at 1.5: over full scale,
// which only a float file can hold.
function writeHotFloat(wav) {
  const samples = [];
  for (let i = 0; i < 44100; i++) {
    const v = 1.5 * Math.sin((2 * Math.PI * 660 * i) / 44100);
    samples.push(v, v);
  }
  writeWav(wav, samples, 44100, { channels: 2, float: true });
}

test('a float track over full scale is said to be clipped when written as 24-bit', async () => {
  const { driver } = win;
  const stems = path.join(home, 'Hot stems');
  makeStems(stems);
  writeHotFloat(path.join(stems, 'Vox.wav'));
  const dest = path.join(home, 'Hot');
  fs.mkdirSync(dest);
  await openForConvert(stems, dest);
  await click('#convert-run');
  await driver.wait(until.elementLocated(By.id('convert-done')), wait);
  const notes = await driver.findElements(By.css('#convert-clip-notes li'));
  assert.equal(notes.length, 1);
  assert.match(await notes[0].getText(),
    /^Vox\.wav: [\d,]+ samples clipped when written as 24-bit\. Turn it down, or choose 32-bit float, and convert again\.$/);
});
