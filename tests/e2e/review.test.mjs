// Reviewing and sharing in the real window: a generated archive of two DAW projects reviewed under
// "Tidy folder in place" → "Project archive", its ticked files set aside and put back exactly;
// a generated folder zipped from Home to 100 % into a zip that `unzip -t` passes; the sample
// project opened from Home. Keeps screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { sox, wait, windowForFile } from './session.mjs';

const file = windowForFile('review');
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
// Waits until `fn` answers true; a timeout names the line that waited.
function waitFor(fn) {
  const at = new Error('waited at').stack.split('\n')[2]?.trim();
  return win.driver.wait(async () => { try { return await fn(); } catch { return false; } }, wait, `Timed out ${at}`);
}
const textOf = (css) => win.driver.findElement(By.css(css)).getText();

// Every entry under `dir` by kind, with each file's size and time, sorted; the tidy's own journal
// left out. Folders are listed without times: moving files out and back changes theirs.
function snapshot(dir) {
  const found = spawnSync('find', [dir, '-mindepth', '1', '(', '-type', 'f', '-printf', '%P %s %T@\\n', ')',
    '-o', '-printf', '%P %y\\n'], { encoding: 'utf8' });
  assert.equal(found.status, 0, found.stderr);
  return found.stdout.split('\n').filter((l) => l && !l.startsWith('.zelv')).sort();
}

function touch(file, when) {
  const done = spawnSync('touch', ['-d', when, file], { encoding: 'utf8' });
  assert.equal(done.status, 0, done.stderr);
}

// Two projects: in "Song A" its mix, an older mix and a copy of the mix in an old folder, and a copy
// of a take in the session's audio folder; in "Song B" a copy of its bounce. Empty placeholder
// project files.
function makeArchive(root) {
  const a = path.join(root, 'Song A');
  const b = path.join(root, 'Song B');
  for (const d of [path.join(a, 'Audio Files'), path.join(a, 'Mixes', 'Old'), path.join(b, 'Bounced Files')]) {
    fs.mkdirSync(d, { recursive: true });
  }
  fs.writeFileSync(path.join(a, 'Song A.ptx'), '');
  fs.writeFileSync(path.join(b, 'Song B.ptx'), '');
  sox('-n', '-r', '48000', '-b', '24', path.join(a, 'Audio Files', 'Gtr.wav'), 'synth', '2', 'sine', '220', 'vol', '0.5');
  fs.copyFileSync(path.join(a, 'Audio Files', 'Gtr.wav'), path.join(a, 'Audio Files', 'Gtr (1).wav'));
  sox('-n', '-r', '48000', '-b', '24', path.join(a, 'Mixes', 'Song A mix.wav'), 'synth', '3', 'sine', '330', 'vol', '0.5');
  fs.copyFileSync(path.join(a, 'Mixes', 'Song A mix.wav'), path.join(a, 'Mixes', 'Old', 'Song A mix.wav'));
  sox('-n', '-r', '48000', '-b', '24', path.join(a, 'Mixes', 'Song A mix v1.wav'), 'synth', '2', 'sine', '300', 'vol', '0.5');
  touch(path.join(a, 'Mixes', 'Song A mix v1.wav'), '2023-01-01 12:00');
  sox('-n', '-r', '44100', '-b', '16', path.join(b, 'Bounced Files', 'Song B.wav'), 'synth', '3', 'sine', '440', 'vol', '0.4');
  fs.copyFileSync(path.join(b, 'Bounced Files', 'Song B.wav'), path.join(b, 'Bounced Files', 'Song B copy.wav'));
  touch(path.join(a, 'Mixes', 'Old', 'Song A mix.wav'), '2024-01-02 10:00');
  touch(path.join(b, 'Bounced Files', 'Song B copy.wav'), '2023-06-01 09:30');
}

async function openOnHome(folder) {
  await click('button[data-screen="home"]');
  await win.call('zelv_test_answer_dialog', { answer: folder });
  await click('#open-folder');
  await waitFor(async () => (await textOf('#opened-folder .folder-path')) === folder);
  await win.driver.wait(until.elementLocated(By.id('scan-summary')), wait);
}

test('a project archive is reviewed, its ticked files set aside and put back exactly', async () => {
  const { driver } = win;
  const archive = path.join(home, 'Archive 2019');
  makeArchive(archive);
  const before = snapshot(archive);

  // Chosen as a library on Samples, whose tidy reads its files once it is opened on Home.
  await click('button[data-screen="samples"]');
  await win.call('zelv_test_answer_dialog', { answer: archive });
  await click('#samples-choose');
  await driver.wait(until.elementLocated(By.id('samples-summary')), wait);
  assert.equal(await textOf('#tidy-root'), `Moves the files of ${archive} into folders and names, in place. It can be undone.`);
  await click('#tidy-open');
  await waitFor(async () => (await driver.findElements(By.id('tidy-elsewhere'))).length === 0);
  await click('#tidy-archive');
  await driver.wait(until.elementLocated(By.css('#archive-review .archive-projects')), wait);

  assert.deepEqual(await texts('#archive-review .archive-project h3'), ['Song A', 'Song B']);
  assert.deepEqual(await texts('#archive-review .archive-files'), ['6 files', '3 files']);
  assert.deepEqual(await texts('#archive-review .archive-final'), [
    'Final bounce: Song A/Mixes/Song A mix.wav (likely). The most recently saved, of 3 bounces, lossless.',
    'Final bounce: Song B/Bounced Files/Song B.wav (a guess). The most recently saved, of 2 bounces, lossless.',
  ]);
  assert.deepEqual(await texts('#archive-review .archive-note'), [
    "1 file in a session's audio folder is listed but not ticked: a session may still use it.",
    'Setting the ticked files aside frees 0.9 MB in the projects. They move to “Set aside”, nothing is deleted, and you can undo it.',
  ]);
  const oldMix = 'li[data-rel="Song A/Mixes/Old/Song A mix.wav"]';
  const take = 'li[data-rel="Song A/Audio Files/Gtr (1).wav"]';
  const v1 = 'li[data-rel="Song A/Mixes/Song A mix v1.wav"]';
  const copyB = 'li[data-rel="Song B/Bounced Files/Song B copy.wav"]';
  assert.equal(await textOf(`${oldMix} .archive-why`), 'Copy of a bounce: Byte-for-byte the same as Song A/Mixes/Song A mix.wav.');
  assert.equal(await textOf(`${v1} .archive-why`),
    'Older bounce: An earlier bounce, saved before the final. Song A mix.wav is the final one.');
  assert.equal(await textOf(`${oldMix} .archive-keeper`), 'keeps Song A mix.wav');
  assert.equal(await textOf(`${take} .archive-why`),
    "Copy: Byte-for-byte the same as Song A/Audio Files/Gtr.wav. It's in a session's audio folder, so a session may still use it.");
  assert.equal(await driver.findElement(By.css(`${oldMix} .archive-tick`)).isSelected(), true);
  assert.equal(await driver.findElement(By.css(`${take} .archive-tick`)).isSelected(), false);
  assert.equal(await driver.findElement(By.css(`${v1} .archive-tick`)).isSelected(), true);
  assert.equal(await driver.findElement(By.css(`${copyB} .archive-tick`)).isSelected(), true);
  assert.equal(await textOf('#archive-ticked'), '3 files ticked, 0.9 MB.');

  // The user unticks Song B's copy: only Song A's older mixes go.
  await click(`${copyB} .archive-tick`);
  await waitFor(async () => (await textOf('#archive-ticked')) === '2 files ticked, 0.7 MB.');
  await win.grabScreen('review-archive.png');
  await click('#archive-set-aside');
  await waitFor(async () => (await textOf('#archive-line')) === 'Set aside 2 files in “Set aside”.');
  assert.ok(fs.existsSync(path.join(archive, 'Set aside', 'Song A', 'Mixes', 'Old', 'Song A mix.wav')));
  assert.ok(fs.existsSync(path.join(archive, 'Set aside', 'Song A', 'Mixes', 'Song A mix v1.wav')));
  assert.ok(!fs.existsSync(path.join(archive, 'Song A', 'Mixes', 'Old', 'Song A mix.wav')));
  assert.ok(fs.existsSync(path.join(archive, 'Song B', 'Bounced Files', 'Song B copy.wav')));
  // The review follows the move without a new scan.
  await waitFor(async () => (await driver.findElements(By.css(oldMix))).length === 0);

  await waitFor(async () => (await driver.findElement(By.id('archive-undo')).getAttribute('disabled')) === null);
  await click('#archive-undo');
  await waitFor(async () => (await textOf('#archive-line')) === 'Put back 2 files.');
  assert.deepEqual(snapshot(archive), before);
  await waitFor(async () => (await driver.findElements(By.css(oldMix))).length === 1);
  await click('#tidy-tracks');
});

test('a folder is zipped from Home to 100 % and the zip passes unzip -t', async () => {
  const { driver } = win;
  const folder = path.join(home, 'Mix for Ana');
  fs.mkdirSync(path.join(folder, 'Stems'), { recursive: true });
  sox('-n', '-r', '48000', '-b', '24', path.join(folder, 'Stems', 'Bass.wav'), 'synth', '20', 'sine', '55', 'vol', '0.5');
  sox('-n', '-r', '48000', '-b', '24', path.join(folder, 'Mix.wav'), 'synth', '20', 'sine', '440', 'vol', '0.3');
  fs.writeFileSync(path.join(folder, 'notes.txt'), 'Mixed at 48 kHz.\n');
  const before = snapshot(folder);

  await openOnHome(folder);
  await click('#zip-run');
  await waitFor(async () => (await textOf('#zip-percent')) === '100 %');
  const zip = path.join(home, 'Mix for Ana.zip');
  assert.equal(await textOf('#zip-line'), `Zipped to ${zip}.`);
  const tested = spawnSync('unzip', ['-t', zip], { encoding: 'utf8' });
  assert.equal(tested.status, 0, tested.stdout + tested.stderr);
  const names = spawnSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  assert.deepEqual(names, ['Mix for Ana/Mix.wav', 'Mix for Ana/Stems/Bass.wav', 'Mix for Ana/notes.txt']);
  assert.deepEqual(snapshot(folder), before);
  await win.grabScreen('review-zip.png');
  // The window holds the zip on the clipboard as a file for other applications to paste.
  await click('#share-copy');
  await waitFor(async () => (await textOf('#zip-line')) === 'Copied. Paste it where you want it.');
});

test('the sample project opens from Home and is scanned', async () => {
  const { driver } = win;
  await click('button[data-screen="home"]');
  await click('#open-sample');
  await waitFor(async () => /Midnight Drive \(sample project\)$/.test(await textOf('#opened-folder .folder-path')));
  await waitFor(async () => /^11 files · 10 audio · 1 other/.test(await textOf('#scan-summary')));
  assert.equal((await driver.findElements(By.css('tr[data-rel="Vocals/Lead Vox (1).wav"]'))).length, 1);
});
