// The delivery check screen in the real window: a generated delivery with known faults (a master
// far too loud, one at the wrong sample rate) checked against a specification file, each fault seen
// in the summary and the results, the filter by outcome, the specification saved under the name
// the program gives it, and the loudness copies written outside the delivery. Keeps a screenshot
// in ZELV_E2E_OUT.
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
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zelv-e2e-delivery-'));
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

// Clicks the element with `id` once it is scrolled into view, as a user would reach it.
async function click(id) {
  const element = await win.driver.wait(until.elementLocated(By.id(id)), wait);
  await win.driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
  await element.click();
}

// Texts of every element matching `css`.
async function texts(css) {
  const out = [];
  for (const e of await win.driver.findElements(By.css(css))) out.push(await e.getText());
  return out;
}

test('a delivery with a too-loud master and a wrong-rate master shows both faults', async () => {
  const { driver, call } = win;
  const delivery = path.join(home, 'Album delivery');
  fs.mkdirSync(delivery);
  // -23 LUFS is the target: a full-scale square wave is some 20 LU over, a sine at 0.075 of full scale lands near it.
  sox('-n', '-r', '48000', '-b', '24', '-c', '2', path.join(delivery, 'Loud master.wav'), 'synth', '3', 'square', '220', 'vol', '0.9');
  sox('-n', '-r', '48000', '-b', '24', '-c', '2', path.join(delivery, 'Good master.wav'), 'synth', '3', 'sine', '440', 'vol', '0.075');
  sox('-n', '-r', '44100', '-b', '24', '-c', '2', path.join(delivery, 'Wrong rate.wav'), 'synth', '3', 'sine', '440', 'vol', '0.075');
  const specPath = path.join(home, 'Broadcast.zelvspec');
  const spec = {
    zelvspec: 1,
    name: 'Broadcast masters',
    revision: 2,
    audio: { sampleRates: [48000] },
    loudness: { preset: null, targetLufs: -23, toleranceLu: 2, appliesTo: 'all' },
  };
  // The file is written by the program itself, as a user's save would.
  const saved = await call('delivery_save_spec', { path: specPath, spec });
  assert.equal(typeof saved, 'object', String(saved));

  await driver.findElement(By.css('button[data-screen="checks"]')).click();
  await call('zelv_test_answer_dialog', { answer: delivery });
  await driver.findElement(By.id('choose-delivery')).click();
  await driver.wait(async () => (await driver.findElement(By.id('delivery-root')).getText()) === delivery, wait);
  await call('zelv_test_answer_dialog', { answer: specPath });
  await driver.findElement(By.id('open-spec')).click();
  await driver.wait(async () => (await driver.findElement(By.id('spec-name')).getText()) === 'Broadcast masters (revision 2)', wait);

  // Saved under a name chosen as "Library.json", the file is a .zelvspec beside it.
  await call('zelv_test_answer_dialog', { answer: path.join(home, 'Library.json') });
  await driver.findElement(By.id('save-spec')).click();
  const savedLine = await driver.wait(until.elementLocated(By.id('spec-saved')), wait);
  assert.equal(await savedLine.getText(), 'Saved as Library.zelvspec (revision 2).');
  assert.ok(fs.existsSync(path.join(home, 'Library.zelvspec')));
  assert.ok(!fs.existsSync(path.join(home, 'Library.json')));

  await driver.findElement(By.id('run-check')).click();
  const headline = await driver.wait(until.elementLocated(By.id('check-headline')), wait);
  assert.notEqual(await headline.getText(), 'Ready to send: every rule passed.');
  assert.deepEqual(await driver.findElements(By.id('check-problem')), []);

  // One card per file with something to fix, saying what is wrong; the good file has none.
  const subjects = await texts('#check-summary .card h3');
  assert.deepEqual([...subjects].sort(), ['Loud master.wav', 'Wrong rate.wav']);
  const card = async (subject) => driver.findElement(By.css(`#check-summary .card[data-subject="${subject}"]`)).getText();
  assert.match(await card('Loud master.wav'), /LUFS/);
  assert.match(await card('Wrong rate.wav'), /44\.1|44100/);

  // Only the failures, when the table is filtered: the two faults and nothing from the good file.
  await driver.findElement(By.css('#results-filter option[value="fail"]')).click();
  const failed = [];
  for (const row of await driver.findElements(By.css('#check-results tbody tr'))) {
    const cells = await row.findElements(By.css('td'));
    failed.push(`${await cells[0].getText()}|${await cells[1].getText()}`);
  }
  assert.ok(failed.includes('Loud master.wav|loudness'), failed.join(', '));
  assert.ok(failed.includes('Wrong rate.wav|sampleRate'), failed.join(', '));
  assert.ok(!failed.some((f) => f.startsWith('Good master.wav|')), failed.join(', '));
  await win.grabScreen('delivery-check.png');

  // Loudness copies go into a new folder beside, never into the delivery.
  const before = fs.readdirSync(delivery).sort();
  const out = path.join(home, 'Copies');
  fs.mkdirSync(out);
  await call('zelv_test_answer_dialog', { answer: out });
  await driver.findElement(By.id('write-bext')).click();
  const line = await driver.wait(until.elementLocated(By.id('action-line')), wait);
  assert.match(await line.getText(), /^Wrote 3 copies with the measured loudness into /);
  assert.deepEqual(fs.readdirSync(path.join(out, 'Album delivery with loudness')).sort(), before);
  assert.deepEqual(fs.readdirSync(delivery).sort(), before);
});

test('the null test card adds chosen stems up against a chosen mix', async () => {
  const { driver, call } = win;
  const folder = path.join(home, 'Null test');
  fs.mkdirSync(folder);
  const float = ['-r', '48000', '-c', '2', '-e', 'floating-point', '-b', '32'];
  const bass = path.join(folder, 'Bass.wav');
  const keys = path.join(folder, 'Keys.wav');
  const mix = path.join(folder, 'Mix.wav');
  sox('-n', ...float, bass, 'synth', '2', 'sine', '110', 'vol', '0.2');
  sox('-n', ...float, keys, 'synth', '2', 'sine', '660', 'vol', '0.2');
  sox('-m', '-v', '1', bass, '-v', '1', keys, ...float, mix);

  await call('zelv_test_answer_dialog', { answer: mix });
  await click('null-mix');
  await call('zelv_test_answer_dialog', { answer: [bass, keys] });
  await click('null-stems');
  const run = await driver.wait(until.elementLocated(By.id('null-run')), wait);
  assert.equal(await run.getText(), 'Run null test');
  assert.equal(await driver.findElement(By.id('null-limit')).getAttribute('value'), '-50');
  await click('null-run');
  const verdict = await driver.wait(until.elementLocated(By.css('#null-result .verdict')), wait);
  assert.match(await verdict.getText(), /^Passed\. Left over: -\d+\.\d dB$/);
  assert.deepEqual(await driver.findElements(By.id('null-problem')), []);
  await win.grabScreen('delivery-null-test.png');
});
