// The Samples screen in the real window: a generated sample library scanned and listed with each
// sound's class, its duplicates found, an organised copy made from the plan and undone; then the
// library (not the folder opened on Home) tidied in place and put back exactly as it was. Keeps
// screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { sox, wait, windowForFile } from './session.mjs';

const file = windowForFile('samples');
const { home } = file;
// A scan of the first library and a copy of the second wait for Stop, so Stop is pressed while
// they run however fast the machine is.
const heldScan = path.join(home, 'Held scan');
const heldCopy = path.join(home, 'Held copy');
process.env.ZELV_TEST_HOLD_SCAN = heldScan;
process.env.ZELV_TEST_HOLD_COPY = heldCopy;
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
// Sets a select or text box in a row the way a person would, so the screen sees a change.
async function setField(css, value) {
  await win.driver.executeScript(`const e = document.querySelector(arguments[0]);
    e.value = arguments[1]; e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
    e.dispatchEvent(new Event('change', { bubbles: true }));`, css, value);
}
// Waits until `fn` answers true; a timeout names the line that waited.
function waitFor(fn) {
  const at = new Error('waited at').stack.split('\n')[2]?.trim();
  return win.driver.wait(async () => { try { return await fn(); } catch { return false; } }, wait, `Timed out ${at}`);
}

// Every entry under `dir` with its size, sorted: equal snapshots mean nothing moved or changed.
function snapshot(dir) {
  const found = spawnSync('find', [dir, '-mindepth', '1', '-printf', '%P %s\n'], { encoding: 'utf8' });
  assert.equal(found.status, 0, found.stderr);
  return found.stdout.split('\n').filter((l) => l && !l.startsWith('.zelv')).sort();
}

// Short kick, snare and hat tones, four of each, two kicks in a pack folder.
function makeLibrary(folder) {
  fs.mkdirSync(path.join(folder, 'Pack A'), { recursive: true });
  for (const n of ['01', '02', '03', '04']) {
    const kickDir = n <= '02' ? path.join(folder, 'Pack A') : folder;
    sox('-n', '-r', '44100', '-b', '16', path.join(kickDir, `kick_${n}.wav`), 'synth', '0.4', 'sine', String(50 + Number(n) * 5), 'fade', '0', '0.4', '0.35', 'vol', '0.9');
    sox('-n', '-r', '44100', '-b', '16', path.join(folder, `snare_${n}.wav`), 'synth', '0.3', 'pinknoise', 'fade', '0', '0.3', '0.25', 'vol', String(0.3 + Number(n) * 0.05));
    sox('-n', '-r', '44100', '-b', '16', path.join(folder, `hat_${n}.wav`), 'synth', '0.1', 'square', String(6000 + Number(n) * 500), 'fade', '0', '0.1', '0.08', 'vol', '0.3');
  }
}

test('a sample library is scanned, listed, its duplicates found, and an organised copy made and undone', async () => {
  const { driver, call } = win;
  const library = path.join(home, 'My samples');
  makeLibrary(library);
  fs.copyFileSync(path.join(library, 'hat_01.wav'), path.join(library, 'Pack A', 'hat_01 copy.wav'));
  const untouched = snapshot(library);
  const dest = path.join(home, 'Organised');
  fs.mkdirSync(dest);

  await click('button[data-screen="samples"]');
  await call('zelv_test_answer_dialog', { answer: library });
  await click('#samples-choose');
  await driver.wait(until.elementLocated(By.id('samples-summary')), wait);
  assert.match(await driver.findElement(By.id('samples-summary')).getText(), /^13 samples in 13 files/);
  await waitFor(async () => (await driver.findElement(By.id('samples-table')).getAttribute('data-rows')) === '13');

  const kick = await driver.findElement(By.css('tr[data-rel="Pack A/kick_01.wav"]'));
  assert.match(await kick.findElement(By.css('.col-class')).getText(), /^Kick/);
  assert.match(await kick.findElement(By.css('.col-class')).getAttribute('title'), /Named “kick”/);
  assert.equal(await kick.findElement(By.css('.col-length')).getText(), '0:00.4');
  assert.equal(await kick.findElement(By.css('.play-file')).getAttribute('aria-label'), 'Play kick_01.wav');
  assert.match((await texts('tr[data-rel="snare_02.wav"] .col-class'))[0], /^Snare/);
  assert.match((await texts('tr[data-rel="hat_03.wav"] .col-class'))[0], /^Hat/);

  // Filtering by a word, then sorting by length, longest first.
  await driver.findElement(By.id('samples-filter')).sendKeys('snare');
  await waitFor(async () => (await driver.findElement(By.id('samples-count')).getText()) === '4 samples');
  await driver.executeScript(`const f = document.getElementById('samples-filter');
    f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));`);
  await click('button[data-sort="length"]');
  await click('button[data-sort="length"]');
  await waitFor(async () => /kick/.test((await texts('#samples-table tbody .col-name'))[0]));
  await win.grabScreen('samples.png');

  // The copied hat is one set of duplicates, the one nearest the top kept.
  await click('#samples-tab-duplicates');
  await driver.wait(until.elementLocated(By.css('.duplicate-set')), wait);
  assert.equal((await texts('.duplicate-set')).length, 1);
  assert.equal((await texts('.duplicate-set .keep'))[0], 'hat_01.wav');
  assert.equal((await texts('.duplicate-set .others'))[0], 'Pack A/hat_01 copy.wav');
  // The user keeps the copy in the pack instead.
  await setField('.duplicate-set .keep-pick', (await win.driver.findElement(By.css('.duplicate-set .keep-pick option:last-child')).getAttribute('value')));
  await waitFor(async () => (await texts('.duplicate-set .keep'))[0] === 'Pack A/hat_01 copy.wav');
  assert.equal((await texts('.duplicate-set .others'))[0], 'hat_01.wav');
  await click('#samples-tab-all');

  // One hat is really a kick, says the user.
  await setField('tr[data-rel="hat_03.wav"] .class-fix', 'kick');

  // The plan for a copy by type, then the copy, then its undo.
  await call('zelv_test_answer_dialog', { answer: dest });
  await click('#organise-destination');
  await driver.wait(until.elementLocated(By.id('organise-plan')), wait);
  await waitFor(async () => (await texts('#organise-folders li')).length >= 3);
  // A copy starts by type, renamed, with one of each sound: the spare hat is left out.
  await waitFor(async () => /^12 files .* into /.test(await driver.findElement(By.id('organise-plan-summary')).getText()));
  const organiseOptions = async () => {
    const out = [];
    for (const box of await driver.findElements(By.css('#samples-organise input[type="checkbox"]'))) {
      const l = await box.findElement(By.xpath('..'));
      out.push(`${(await box.isSelected()) ? '[x]' : '[ ]'}${(await box.isEnabled()) ? '' : ' (off)'} ${await l.getText()}`);
    }
    return out;
  };
  assert.deepEqual(await organiseOptions(), ['[x] A folder per type (Kicks, Snares, Loops…)', '[ ] Inside each type, a folder per pack',
    '[x] Rename with Zelv’s names (type, tempo and key)', '[x] Leave copies out (one of each sound is copied)']);
  await click('#organise-byType');
  assert.deepEqual((await organiseOptions()).slice(0, 2), ['[ ] A folder per type (Kicks, Snares, Loops…)',
    '[ ] (off) Inside each type, a folder per pack']);
  await click('#organise-byType');
  await click('#organise-setAsideDuplicates');
  await waitFor(async () => /^13 files/.test(await driver.findElement(By.id('organise-plan-summary')).getText()));
  await click('#organise-setAsideDuplicates');
  // The copy keeps the samples' own names.
  await click('#organise-rename');
  await waitFor(async () => /^12 files/.test(await driver.findElement(By.id('organise-plan-summary')).getText()));
  await win.grabScreen('samples-organise.png');
  await click('#organise-run');
  await driver.wait(until.elementLocated(By.id('organise-undo')), wait);
  assert.match(await driver.findElement(By.id('organise-line')).getText(), /^Copied 12 files/);
  // Leaving the screen and coming back finds the copy said and still there to undo.
  await click('button[data-screen="home"]');
  await click('button[data-screen="samples"]');
  await driver.wait(until.elementLocated(By.id('organise-undo')), wait);
  assert.match(await driver.findElement(By.id('organise-line')).getText(), /^Copied 12 files/);
  assert.equal(await driver.findElement(By.id('organise-destination-path')).getText(), dest);
  const made = fs.readdirSync(dest);
  assert.equal(made.length, 1);
  const outDir = path.join(dest, made[0]);
  const copied = snapshot(outDir).filter((l) => /\.wav \d+$/.test(l));
  assert.equal(copied.length, 12);
  assert.ok(copied.some((l) => /Kick.*\/hat_03\.wav /i.test(l)), copied.join('\n'));  // filed as the user said
  assert.ok(copied.some((l) => /hat_01 copy\.wav /.test(l)) && !copied.some((l) => /\/hat_01\.wav /.test(l)));
  await click('#organise-undo');
  await waitFor(async () => /^Removed the copy/.test(await driver.findElement(By.id('organise-line')).getText()));
  assert.equal(fs.existsSync(outDir), false);
  assert.deepEqual(snapshot(library), untouched);

  // In place, renamed, with a name of the user's own: the library itself moves, then comes back.
  await click('#organise-mode-inPlace');
  assert.equal(await driver.findElement(By.xpath('//input[@id="organise-setAsideDuplicates"]/..')).getText(),
    'Set copies aside (one of each sound stays)');
  await click('#organise-rename');
  await setField('tr[data-rel="snare_01.wav"] .name-fix', 'Big Crack');
  await waitFor(async () => / in place/.test(await driver.findElement(By.id('organise-plan-summary')).getText()));
  await waitFor(async () => (await driver.findElement(By.id('organise-run')).getAttribute('disabled')) === null);
  await click('#organise-run');
  await waitFor(async () => /^Moved or renamed \d+ samples in place/.test(await driver.findElement(By.id('organise-line')).getText()));
  const moved = snapshot(library);
  assert.notDeepEqual(moved, untouched);
  assert.ok(moved.some((l) => /(^|\/)Big Crack\.wav \d+$/.test(l)), moved.join('\n'));
  // The list follows the samples to their new places.
  await waitFor(async () => (await driver.findElements(By.css('tr[data-rel$="Big Crack.wav"]'))).length === 1);
  await win.grabScreen('samples-in-place.png');
  await waitFor(async () => (await driver.findElement(By.id('organise-undo-in-place')).getAttribute('disabled')) === null);
  await click('#organise-undo-in-place');
  await waitFor(async () => /^Put back \d+ samples/.test(await driver.findElement(By.id('organise-line')).getText()));
  assert.deepEqual(snapshot(library), untouched);
  await waitFor(async () => (await driver.findElements(By.css('tr[data-rel="snare_01.wav"]'))).length === 1);
  await click('#organise-mode-copy');
});

test('the library, not the folder opened on Home, is tidied in place and put back exactly', async () => {
  const { driver, call } = win;
  const library = path.join(home, 'My samples');
  const folder = path.join(home, 'Session');
  fs.mkdirSync(path.join(folder, 'bounces'), { recursive: true });
  sox('-n', '-r', '48000', '-b', '24', path.join(folder, 'bounces', 'Kick.wav'), 'synth', '1', 'sine', '55', 'vol', '0.5');
  sox('-n', '-r', '48000', '-b', '24', path.join(folder, 'Bass.wav'), 'synth', '1', 'sine', '80', 'vol', '0.5');
  const session = snapshot(folder);
  const before = snapshot(library);

  await click('button[data-screen="home"]');
  await call('zelv_test_answer_dialog', { answer: folder });
  await click('#open-folder');
  await driver.wait(until.elementLocated(By.id('scan-summary')), wait);
  await click('button[data-screen="samples"]');
  // The library scanned before is still listed after visiting Home, and its tidy is the library's.
  assert.match(await driver.findElement(By.id('samples-summary')).getText(), /^13 samples/);
  assert.equal(await driver.findElement(By.id('tidy-root')).getText(),
    `Moves the files of ${library} into folders and names, in place. It can be undone.`);
  assert.deepEqual(await driver.findElements(By.id('tidy-plan')), []);
  // Its files are read for the tidy once it is the folder open on Home.
  await click('#tidy-open');
  await driver.wait(until.elementLocated(By.id('tidy-plan')), wait);
  await waitFor(async () => /move/.test(await driver.findElement(By.id('tidy-plan-summary')).getText()));
  const planned = await texts('#samples-tidy .tidy-moves li');
  assert.ok(planned.length >= 1);
  await click('#tidy-run');
  await waitFor(async () => /^Tidied /.test(await driver.findElement(By.id('tidy-line')).getText()));
  assert.notDeepEqual(snapshot(library), before);
  assert.deepEqual(snapshot(folder), session);
  // The list follows the samples to their new places.
  const movedTo = planned[0].split(' → ')[1];
  await waitFor(async () => (await driver.findElements(By.css(`tr[data-rel="${movedTo}"]`))).length === 1);
  await waitFor(async () => (await driver.findElement(By.id('tidy-undo')).getAttribute('disabled')) === null);
  await win.grabScreen('samples-tidy.png');
  await click('#tidy-undo');
  await waitFor(async () => /^Put back /.test(await driver.findElement(By.id('tidy-line')).getText()));
  assert.deepEqual(snapshot(library), before);
  // Put back, the library can be tidied again from a fresh plan.
  await waitFor(async () => (await texts('#samples-tidy .tidy-moves li')).join() === planned.join());
});

test('Stop during a copy, also after leaving the screen, leaves no copy, and Stop during a scan says it stopped', async () => {
  const { driver, call } = win;
  fs.mkdirSync(heldCopy);
  for (const n of ['1', '2', '3']) {
    sox('-n', '-r', '44100', '-b', '16', path.join(heldCopy, `kick_${n}.wav`), 'synth', '0.3', 'sine', '60', 'vol', '0.8');
  }
  fs.writeFileSync(path.join(heldCopy, 'Read me.txt'), 'Kicks for the EP.\n');
  const library = snapshot(heldCopy);
  const dest = path.join(home, 'Stopped copies');
  fs.mkdirSync(dest);

  await click('button[data-screen="samples"]');
  await call('zelv_test_answer_dialog', { answer: heldCopy });
  await click('#samples-choose');
  await waitFor(async () => /^3 samples/.test(await driver.findElement(By.id('samples-summary')).getText()));
  assert.equal(await driver.findElement(By.id('samples-summary')).getText(), '3 samples in 4 files, 1 other file.');
  await call('zelv_test_answer_dialog', { answer: dest });
  await click('#organise-destination');
  await waitFor(async () => /^3 files/.test(await driver.findElement(By.id('organise-plan-summary')).getText()));
  await click('#organise-run');
  // Stop shows once the copy has started; the copy then waits for it.
  await driver.wait(until.elementLocated(By.id('organise-stop')), wait);
  // Leaving the screen while the copy runs finds its progress and Stop on return.
  await click('button[data-screen="home"]');
  await click('button[data-screen="samples"]');
  await driver.wait(until.elementLocated(By.id('organise-stop')), wait);
  assert.match(await driver.findElement(By.id('organise-progress')).getText(), /^Copying/);
  await click('#organise-stop');
  await waitFor(async () => (await driver.findElement(By.id('organise-problem')).getText()) === 'Stopped before finishing. Nothing was changed.');
  assert.deepEqual(fs.readdirSync(dest), []);  // neither a copy nor its staging folder
  assert.deepEqual(snapshot(heldCopy), library);
  assert.equal((await driver.findElements(By.id('organise-undo'))).length, 0);

  fs.mkdirSync(heldScan);
  for (const n of ['1', '2', '3']) {
    sox('-n', '-r', '44100', '-b', '16', path.join(heldScan, `hat_${n}.wav`), 'synth', '0.1', 'square', '7000', 'vol', '0.3');
  }
  await call('zelv_test_answer_dialog', { answer: heldScan });
  await click('#samples-choose');
  // All three are found before the scan waits; Stop then ends it.
  await waitFor(async () => /\(3 found\)/.test(await driver.findElement(By.id('samples-progress')).getText()));
  await click('#samples-stop');
  await waitFor(async () => /^Stopped: /.test(await driver.findElement(By.id('samples-summary')).getText()));
  assert.equal((await driver.findElements(By.id('samples-organise'))).length, 0);
  assert.equal(await driver.findElement(By.id('samples-choose')).getAttribute('disabled'), null);
});
