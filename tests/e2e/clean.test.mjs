// "Prepare a folder" → Clean and Check in the real window: a generated folder holding two copies of
// one take and three stems named at one tempo. Clean groups the copies with the take to keep; "Set
// aside the others" moves the copy into "Set aside" and Undo puts the folder back exactly; Check
// shows the session's tempo with how many files agree. A second folder of copies, takes and
// left/right pairs shows the choices to keep one file or all and to join a pair, and the plan that
// follows them. Keeps screenshots in ZELV_E2E_OUT.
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
// The same, by the members' names: a group's keep order is by the files' times.
async function sortedMembers(group) {
  const byName = (entry) => entry.slice(entry.indexOf(': ') + 2);
  return (await cleanMembers(group)).split(' | ').sort((a, b) => byName(a).localeCompare(byName(b))).join(' | ');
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
  assert.equal(await cleanText(`${group} .clean-kind`), 'Identical files');
  assert.equal(await cleanText(`${group} .clean-confidence`), 'Sure');
  assert.match(await cleanText(`${group} .clean-reason`), /^Byte-for-byte the same\. Keeping Kick\.wav/);
  assert.equal(await cleanMembers(group), 'Keep: Kick.wav | Set aside: Kick copy.wav');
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
  await cleanUntil(async () => (await cleanMembers(group)) === 'Keep: Kick.wav | Set aside: Kick copy.wav',
    'the copy back in its group');
  assert.equal(await driver.findElement(By.css(`${group} .clean-set-aside`)).getAttribute('disabled'), null);
});

// Two copies of a kick, two takes of one vocal of different lengths, and three left/right pairs of
// mono files: a piano of one length, strings whose right side is 0.3% shorter, and a guitar whose
// right side is half as long.
function makePairFolder(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const tone = (name, secs, freq) =>
    sox('-n', '-r', '48000', '-b', '24', '-c', '1', path.join(folder, name), 'synth', String(secs), 'sine', String(freq), 'vol', '0.4');
  tone('Kick.wav', 2, 55);
  fs.copyFileSync(path.join(folder, 'Kick.wav'), path.join(folder, 'Kick copy.wav'));
  tone('Lead Vox take 1.wav', 3, 440);
  tone('Lead Vox take 2.wav', 2, 450);
  tone('Piano L.wav', 3, 220);
  tone('Piano R.wav', 3, 230);
  tone('Strings L.wav', 3, 330);
  tone('Strings R.wav', 2.99, 340);
  tone('Gtr L.wav', 3, 110);
  tone('Gtr R.wav', 1.5, 120);
}

// The plan's rows as "source file" with " (joined)" for a stereo track, sorted.
async function planRows() {
  const rows = [];
  for (const tr of await win.driver.findElements(By.css('#plan-items tr.plan-item'))) {
    const rel = await tr.findElement(By.css('.plan-name .muted')).getText();
    rows.push(`${rel}${(await tr.getAttribute('data-joined')) === 'yes' ? ' (joined)' : ''}`);
  }
  return rows.sort().join(' | ');
}

test('Clean: a sure group keeps one file, a likely one waits; only the pairs chosen are joined in the plan', async () => {
  const { driver } = win;
  const folder = path.join(home, 'Pairs');
  makePairFolder(folder);
  await cleanClick('button[data-screen="prepare"]');
  await win.call('zelv_test_answer_dialog', { answer: folder });
  await cleanClick('#prepare-choose');
  await cleanUntil(async () => (await cleanText('#prepare-folder .folder-path')) === folder
    && (await cleanText('#prepare-summary')) === '10 files · 10 audio', 'the scan summary');
  await cleanUntil(async () => (await driver.findElements(By.css('#prepare-clean .clean-group'))).length === 2, 'the groups');

  const exact = '#prepare-clean .clean-group[data-kind="exact"]';
  const versions = '#prepare-clean .clean-group[data-kind="versions"]';
  assert.equal(await cleanText(`${exact} .clean-kind`), 'Identical files');
  assert.equal(await cleanText(`${exact} .clean-confidence`), 'Sure');
  assert.equal(await cleanMembers(exact), 'Keep: Kick.wav | Set aside: Kick copy.wav');
  assert.equal(await cleanText(`${versions} .clean-kind`), 'Versions of one part');
  assert.equal(await cleanText(`${versions} .clean-confidence`), 'Likely');
  assert.equal(await sortedMembers(versions), 'Keep: Lead Vox take 1.wav | Keep: Lead Vox take 2.wav');
  assert.equal(await cleanText('#clean-waiting'),
    '1 group waits for you to keep one file or all of them; until then every file goes into the session.');

  // The review's pairs: the piano of one length joined, the strings offered, the guitar not a pair.
  assert.equal(await cleanText('#clean-pairs > p'),
    'Mono files named left and right. Joined, they become one stereo track in the session; the originals stay as they are.');
  const pair = (name) => `#clean-pairs .clean-pair[data-pair="${name}"]`;
  assert.equal((await driver.findElements(By.css('#clean-pairs .clean-pair'))).length, 2);
  assert.equal(await cleanText(`${pair('Piano')} .clean-pair-reason`), 'Named as a left/right pair, same rate and exact same length.');
  assert.equal(await cleanText(`${pair('Strings')} .clean-pair-reason`), 'Named as a left/right pair, same rate, lengths within 1%.');
  assert.equal(await cleanText(`${pair('Piano')} label`), 'Join as stereo');
  assert.equal(await driver.findElement(By.css(`${pair('Piano')} .clean-join`)).isSelected(), true);
  assert.equal(await driver.findElement(By.css(`${pair('Strings')} .clean-join`)).isSelected(), false);
  await driver.executeScript('document.getElementById("prepare-clean").scrollIntoView()');
  await win.grabScreen('clean-choices.png');

  // The plan follows: the copy left out, the takes both in, the piano joined, the rest apart.
  await cleanClick('#deliver-check');
  await cleanUntil(async () => (await planRows()) === ['Gtr L.wav', 'Gtr R.wav', 'Kick.wav', 'Lead Vox take 1.wav',
    'Lead Vox take 2.wav', 'Piano L.wav (joined)', 'Strings L.wav', 'Strings R.wav'].join(' | '), 'the first plan');
  await win.grabScreen('clean-pairs.png');

  // Joining the strings, keeping every kick and one take each changes the plan.
  await cleanClick(`${pair('Strings')} .clean-join`);
  await cleanClick(`${exact} .clean-keep-all input`);
  await cleanClick(`${versions} .clean-member[data-rel="Lead Vox take 2.wav"] input`);
  assert.equal(await cleanMembers(exact), 'Keep: Kick.wav | Keep: Kick copy.wav');
  assert.equal(await sortedMembers(versions), 'Set aside: Lead Vox take 1.wav | Keep: Lead Vox take 2.wav');
  assert.equal((await driver.findElements(By.id('clean-waiting'))).length, 0);
  await cleanUntil(async () => (await planRows()) === ['Gtr L.wav', 'Gtr R.wav', 'Kick copy.wav', 'Kick.wav',
    'Lead Vox take 2.wav', 'Piano L.wav (joined)', 'Strings L.wav (joined)'].join(' | '), 'the plan after the choices');

  // The choices are kept in the folder's project.
  await cleanUntil(async () => {
    const project = await win.call('load_project', { root: folder });
    const choices = Object.entries(project?.clean ?? {}).map(([k, v]) => `${k.split(':')[0]}=${JSON.stringify(v?.join ?? v)}`);
    return choices.filter((c) => c === 'pair=true').length === 1 && choices.includes('group="all"');
  }, 'the choices in the project');
});

test('Check names damaged files under its problems instead of saying the files read cleanly', async () => {
  const folder = path.join(home, 'Damaged');
  fs.mkdirSync(folder, { recursive: true });
  for (const [name, freq] of [['Pad 120bpm.wav', 330], ['Keys 120bpm.wav', 440]]) {
    sox('-n', '-r', '48000', '-b', '24', path.join(folder, name), 'synth', '4', 'sine', String(freq), 'vol', '0.4');
  }
  // A WAV header cut off before its audio, and a WAV cut short, as by a copy that broke off: the
  // scan reads the second, and the plan sends the user to Check for what is wrong with it.
  fs.writeFileSync(path.join(folder, 'Lead Vox.wav'), Buffer.concat([Buffer.from('RIFF\x24\x10\x00\x00WAVEfmt '), Buffer.alloc(30, 7)]));
  const whole = path.join(home, 'Whole take.wav');
  sox('-n', '-r', '48000', '-b', '24', whole, 'synth', '2', 'sine', '220', 'vol', '0.4');
  fs.writeFileSync(path.join(folder, 'Cut take.wav'), fs.readFileSync(whole).subarray(0, 200000));
  // An export that failed at once: no bytes, so no audio, but its warning is the user's to see.
  fs.writeFileSync(path.join(folder, 'Empty.wav'), '');

  await cleanClick('button[data-screen="prepare"]');
  await win.call('zelv_test_answer_dialog', { answer: folder });
  await cleanClick('#prepare-choose');
  await cleanUntil(async () => (await cleanText('#prepare-folder .folder-path')) === folder
    && (await cleanText('#prepare-summary')) === '5 files · 4 audio', 'the scan summary');
  await cleanUntil(async () => (await cleanText('#check-tempo .check-agree')) === '2 of 2 files agree', 'the agreement line');
  const problems = '#check-findings [data-severity="critical"] li';
  const listed = [];
  for (const li of await win.driver.findElements(By.css(problems))) {
    listed.push(`${await li.findElement(By.css('.check-file')).getText()}: ${await li.findElement(By.css('.check-message')).getText()}`);
  }
  assert.equal(listed.length, 2, listed.join(' | '));
  assert.match(listed.find((l) => l.startsWith('Lead Vox.wav')) ?? '', /^Lead Vox\.wav: This file doesn't look like valid audio/);
  assert.equal(listed.find((l) => l.startsWith('Cut take.wav')),
    'Cut take.wav: The file is shorter than its header says. It may be an incomplete download or copy.');
  const warned = [];
  for (const li of await win.driver.findElements(By.css('#check-findings [data-severity="warning"] li'))) {
    warned.push(`${await li.findElement(By.css('.check-file')).getText()}: ${await li.findElement(By.css('.check-message')).getText()}`);
  }
  assert.ok(warned.includes('Empty.wav: The file is empty (0 bytes). It may be a failed download or export.'), warned.join(' | '));
  assert.equal((await win.driver.findElements(By.id('check-clear'))).length, 0);
});
