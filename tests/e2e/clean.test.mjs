// "Prepare a folder" → Clean and Check in the real window: a generated folder holding two copies of
// one take and three stems named at one tempo. Clean groups the copies with the take to keep; "Set
// aside the others" moves the copy into "Set aside" and Undo puts the folder back exactly; Check
// shows the session's tempo with how many files agree. Keeps screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { sox, wait, windowForFile } from './session.mjs';

const file = windowForFile('clean');
const { home } = file;
let win;
before(async () => {
  win = await file.opened;
});

const cleanClick = (css) => win.click(By.css(css));
const cleanText = (css) => win.driver.findElement(By.css(css)).getText();
async function cleanTexts(css) {
  const out = [];
  for (const e of await win.driver.findElements(By.css(css))) out.push(await e.getText());
  return out;
}
// A group's members as "mark: name", in the group's order.
async function cleanMembers(group) {
  const marks = await cleanTexts(`${group} .clean-mark`);
  const names = await cleanTexts(`${group} .clean-name`);
  return marks.map((m, i) => `${m}: ${names[i]}`).join(' | ');
}
// Waits until `fn` holds; the failure names what was awaited.
async function cleanUntil(fn, what) {
  try {
    await win.driver.wait(async () => { try { return await fn(); } catch { return false; } }, wait);
  } catch {
    assert.fail(`timed out waiting for ${what}`);
  }
}

// Every entry under `dir` with each file's size and time, sorted; the tidy's own journal left out.
// Folders are listed without times: moving files out and back changes theirs.
function cleanSnapshot(dir) {
  const found = spawnSync('find', [dir, '-mindepth', '1', '(', '-type', 'f', '-printf', '%P %s %T@\\n', ')',
    '-o', '-printf', '%P %y\\n'], { encoding: 'utf8' });
  assert.equal(found.status, 0, found.stderr);
  return found.stdout.split('\n').filter((l) => l && !l.startsWith('.zelv')).sort();
}

function makeTakeFolder(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const tone = (name, freq) =>
    sox('-n', '-r', '48000', '-b', '24', path.join(folder, name), 'synth', '4', 'sine', String(freq), 'vol', '0.4');
  tone('Kick.wav', 55);
  fs.copyFileSync(path.join(folder, 'Kick.wav'), path.join(folder, 'Kick copy.wav'));
  tone('Bass 120bpm.wav', 80);
  tone('Keys 120bpm.wav', 440);
  tone('Pad 120bpm.wav', 330);
}

test('Clean sets a copy aside and puts it back; Check shows what the files agree on', async () => {
  const { driver } = win;
  const folder = path.join(home, 'Take Two');
  makeTakeFolder(folder);
  const before = cleanSnapshot(folder);

  await cleanClick('button[data-screen="prepare"]');
  await win.call('zelv_test_answer_dialog', { answer: folder });
  await cleanClick('#prepare-choose');
  await cleanUntil(async () => (await cleanText('#prepare-summary')) === '5 files · 5 audio', 'the scan summary');

  // One group: the two copies, the take nearest the top kept.
  await cleanUntil(async () => (await driver.findElements(By.css('#prepare-clean .clean-group'))).length === 1, 'the group');
  const group = '#prepare-clean .clean-group';
  assert.equal(await cleanText(`${group} .clean-kind`), 'Copies');
  assert.match(await cleanText(`${group} .clean-reason`), /^Byte-for-byte the same\. Keeping Kick\.wav/);
  assert.equal(await cleanMembers(group), 'Keep: Kick.wav | Other: Kick copy.wav');
  assert.equal(await cleanText('#clean-summary'),
    '1 group of copies or versions. The file marked Keep stays; the others can be set aside. Nothing is deleted, and you can undo it.');

  // Check: the tempo the three named stems agree on, the rate, and the odd kick under its notes.
  await cleanUntil(async () => (await cleanText('#check-tempo .check-agree')) === '3 of 3 files agree', 'the agreement line');
  assert.equal(await cleanText('#check-tempo .check-fact-value'), '120 BPM');
  assert.equal(await cleanText('#check-tempo .check-source'), 'from the file names');
  assert.equal(await cleanText('#check-rate .check-fact-value'), '48 kHz');
  assert.ok((await cleanTexts('#check-findings [data-severity="info"] .check-file')).includes('Kick.wav'));
  await win.grabScreen('clean-groups.png');

  await cleanClick(`${group} .clean-set-aside`);
  await cleanUntil(async () => (await cleanText('#clean-line')) === 'Set aside 1 file in “Set aside”.', 'the set-aside line');
  const aside = cleanSnapshot(folder);
  assert.ok(aside.some((l) => l.startsWith('Set aside/Kick copy.wav ')), aside.join('\n'));
  assert.ok(!aside.some((l) => l.startsWith('Kick copy.wav ')), aside.join('\n'));
  assert.ok(aside.some((l) => l.startsWith('Kick.wav ')));
  // The group shows the copy where it went, and there is nothing left to set aside.
  await cleanUntil(async () => (await cleanMembers(group)) === 'Keep: Kick.wav | Set aside: Set aside/Kick copy.wav',
    'the moved copy in its group');
  assert.equal(await driver.findElement(By.css(`${group} .clean-set-aside`)).getAttribute('disabled'), 'true');
  await win.grabScreen('clean-set-aside.png');

  await cleanUntil(async () => (await driver.findElement(By.id('clean-undo')).getAttribute('disabled')) === null, 'Undo');
  await cleanClick('#clean-undo');
  await cleanUntil(async () => (await cleanText('#clean-line')) === 'Put back 1 file.', 'the undo line');
  // "Set aside" itself may stay as an empty folder; every file is back as it was.
  assert.deepEqual(cleanSnapshot(folder).filter((l) => l !== 'Set aside d'), before);
  await cleanUntil(async () => (await cleanMembers(group)) === 'Keep: Kick.wav | Other: Kick copy.wav',
    'the copy back in its group');
  assert.equal(await driver.findElement(By.css(`${group} .clean-set-aside`)).getAttribute('disabled'), null);
});
