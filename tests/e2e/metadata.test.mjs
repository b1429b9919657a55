// The Metadata screen in the real window: a folder of ffmpeg-made tagged WAV, FLAC and MP3 files
// read into the table; cells edited (one row, then every picked row at once), checked as they are
// typed, undone and redone; a semicolon spreadsheet with a byte-order mark imported through its
// preview and poured in; the tags written into the files themselves, read back by ffprobe with the
// audio unchanged; and the write undone, leaving every file byte for byte as it was (sha256sum).
// Then the other ways through the screen: find and replace, fill down, a pasted block; tagged
// copies and a delivery folder with the rights preset, read back and taken back; the preset on
// picked rows; CSV exports read by Python's csv module, a saved column layout and a formula-like
// title; suggestions accepted; learning without the music model; a file gone since the read.
// Keeps screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { wait, windowForFile } from './session.mjs';

const file = windowForFile('metadata');
const { home } = file;
// A write of this folder waits half-way for Stop, so Stop is pressed while it runs however fast
// the machine is.
const heldTags = path.join(home, 'Held tags');
process.env.ZELV_TEST_HOLD_TAGS = heldTags;
let win;
before(async () => {
  win = await file.opened;
});

function run(tool, args) {
  const done = spawnSync(tool, args, { encoding: 'utf8' });
  assert.equal(done.status, 0, `${tool} ${args.join(' ')}: ${done.stderr ?? done.error}`);
  return done.stdout;
}

// One second of stereo tone in the format the name's extension gives, with a title and an artist
// (and a genre when one is given).
function tagged(file, title, genre) {
  const codec = file.endsWith('.mp3') ? ['-c:a', 'libmp3lame', '-id3v2_version', '3'] : file.endsWith('.wav') ? ['-c:a', 'pcm_s16le'] : [];
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-ac', '2', ...codec,
    '-metadata', `title=${title}`, '-metadata', 'artist=Old Artist', ...(genre ? ['-metadata', `genre=${genre}`] : []), file]);
}

const sha256 = (files) => Object.fromEntries(run('sha256sum', files).trim().split('\n').map((l) => {
  const [sum, ...name] = l.split('  ');
  return [name.join('  '), sum];
}));
const audioMd5 = (f) => run('ffmpeg', ['-v', 'quiet', '-i', f, '-map', '0:a', '-f', 'md5', '-']).trim();
const probedTag = (f, key) => run('ffprobe', ['-v', 'error', '-show_entries', `format_tags=${key}`, '-of', 'default=nw=1:nk=1', f]).trim();

// The text a cell shows; the table scrolls in its own box, where the driver's own reading of
// visible text finds nothing.
const shownText = (css) => win.driver.executeScript('return document.querySelector(arguments[0])?.innerText ?? null', css);
// Waits until `fn` answers true; a timeout names the line that waited.
function waitFor(fn) {
  const at = new Error('waited at').stack.split('\n')[2]?.trim();
  return win.driver.wait(async () => { try { return await fn(); } catch { return false; } }, wait, `Timed out ${at}`);
}
const cell = (rel, field) => `tr[data-rel="${rel}"] input.cell[data-field="${field}"]`;
const valueAt = async (rel, field) => (await win.driver.findElement(By.css(cell(rel, field)))).getAttribute('value');
const changedAt = async (rel, field) =>
  (await win.driver.findElement(By.css(`tr[data-rel="${rel}"] td.cell-td[data-field="${field}"]`)).getAttribute('class')).includes('changed');

// Types `text` into a cell in place of what it holds, and commits it with Enter.
async function typeInto(rel, field, text) {
  await win.click(By.css(cell(rel, field)));
  const input = await win.driver.findElement(By.css(cell(rel, field)));
  // The driver drops what follows a chord in the same call: the selection and the typing go apart.
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
  await input.sendKeys(text, Key.ENTER);
}

test('a folder is tagged from a spreadsheet in place and the write is undone to the byte', async () => {
  const { driver, call, click, textOf } = win;
  const folder = path.join(home, 'Harbour EP');
  fs.mkdirSync(folder);
  const files = {
    wav: path.join(folder, 'rain song.wav'),
    flac: path.join(folder, 'Night Drive.flac'),
    mp3: path.join(folder, 'Sea Wall.mp3'),
  };
  tagged(files.wav, 'Rain Song');
  tagged(files.flac, 'Night Drive');
  tagged(files.mp3, 'Sea Wall');
  const all = Object.values(files);
  const sumsBefore = sha256(all);
  const audioBefore = all.map(audioMd5);

  // The folder read into the table: a row per file with its values and where they were read from.
  await driver.findElement(By.css('button[data-screen="metadata"]')).click();
  await driver.wait(until.elementLocated(By.id('meta-empty')), wait);
  await call('zelv_test_answer_dialog', { answer: folder });
  await click(By.id('meta-open'));
  await waitFor(async () => (await driver.findElements(By.css('#meta-table tbody tr[data-rel]'))).length === 3);
  assert.equal(await textOf(By.id('meta-count')), '3 files');
  assert.equal(await valueAt('rain song.wav', 'title'), 'Rain Song');
  assert.equal(await valueAt('Sea Wall.mp3', 'artist'), 'Old Artist');
  assert.equal(await shownText('tr[data-rel="rain song.wav"] .from-col'), 'Read from INFO');
  assert.equal(await shownText('tr[data-rel="Sea Wall.mp3"] .from-col'), 'Read from ID3');
  assert.equal(await shownText('tr[data-rel="Night Drive.flac"] .from-col'), 'Read from Vorbis comments');
  assert.deepEqual(await win.driver.executeScript("return [...document.querySelectorAll('#meta-table .file-col')].map((t) => t.innerText)"),
    ['Night Drive.flac', 'rain song.wav', 'Sea Wall.mp3']);
  assert.equal(await driver.findElement(By.css('tr[data-rel="Sea Wall.mp3"] .play-file')).getAttribute('aria-label'), 'Play Sea Wall.mp3');
  assert.deepEqual(await call('meta_can_undo', { root: folder }), false);

  // A value is checked while it is typed; Escape gives the draft up.
  await click(By.css(cell('Sea Wall.mp3', 'isrc')));
  await driver.findElement(By.css(cell('Sea Wall.mp3', 'isrc'))).sendKeys('XX');
  await waitFor(async () => (await textOf(By.id('meta-problems'))).includes('"XX" isn\'t an ISRC'));
  await driver.findElement(By.css(cell('Sea Wall.mp3', 'isrc'))).sendKeys(Key.ESCAPE);
  await waitFor(async () => (await driver.findElements(By.id('meta-problems'))).length === 0);
  assert.equal(await valueAt('Sea Wall.mp3', 'isrc'), '');

  // One cell edited, marked, undone and redone.
  await typeInto('rain song.wav', 'artist', 'Typed Artist');
  await waitFor(async () => (await valueAt('rain song.wav', 'artist')) === 'Typed Artist' && changedAt('rain song.wav', 'artist'));
  await click(By.id('meta-undo'));
  await waitFor(async () => (await valueAt('rain song.wav', 'artist')) === 'Old Artist' && !(await changedAt('rain song.wav', 'artist')));
  await click(By.id('meta-redo'));
  await waitFor(async () => (await valueAt('rain song.wav', 'artist')) === 'Typed Artist');
  await click(By.id('meta-undo'));
  await waitFor(async () => (await valueAt('rain song.wav', 'artist')) === 'Old Artist');

  // Typed once into every picked row, and taken out again in one step.
  await click(By.id('meta-pick-all'));
  await typeInto('Night Drive.flac', 'album', 'Harbour');
  await waitFor(async () => {
    for (const rel of ['rain song.wav', 'Night Drive.flac', 'Sea Wall.mp3']) if ((await valueAt(rel, 'album')) !== 'Harbour') return false;
    return true;
  });
  await click(By.id('meta-undo'));
  await waitFor(async () => (await valueAt('Sea Wall.mp3', 'album')) === '' && (await valueAt('rain song.wav', 'album')) === '');
  await click(By.id('meta-pick-all'));

  // A semicolon spreadsheet with a byte-order mark: previewed, then poured into the table.
  const sheet = path.join(home, 'Harbour sheet.csv');
  fs.writeFileSync(sheet, Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(
    'File name;Title;Artist;Genre 1;Genre 2\r\n'
    + 'rain song.wav;Rain Song (Remastered);New Artist;Ambient;Electronic\r\n'
    + 'Night Drive.mp3;Night Drive;New Artist;Synthwave;\r\n'
    + 'Sea Wall.mp3;Sea Wall;New Artist;Folk;\r\n'
    + 'Missing.wav;Nobody;;;\r\n', 'utf8')]));
  await click(By.id('meta-tab-csv'));
  await call('zelv_test_answer_dialog', { answer: sheet });
  await click(By.id('meta-import-button'));
  await driver.wait(until.elementLocated(By.id('meta-import')), wait);
  assert.equal(await textOf(By.id('meta-import-notes')), "1 row didn't match a file in the table.");
  assert.equal(await textOf(By.id('meta-import-counts')), '4 rows, 3 matched to files in the table.');
  // The first header arrives without the byte-order mark, and both genre columns feed the genre.
  assert.equal(await textOf(By.css('#meta-import-columns tbody tr:first-child td:first-child')), 'File name');
  assert.equal(await driver.findElement(By.css('#meta-import-columns select[data-column="0"]')).getAttribute('value'), 'fileName');
  assert.equal(await driver.findElement(By.css('#meta-import-columns select[data-column="4"]')).getAttribute('value'), 'field:genre');
  await win.grabScreen('metadata-import.png');
  await click(By.id('meta-import-pour'));
  await waitFor(async () => (await valueAt('rain song.wav', 'title')) === 'Rain Song (Remastered)');
  assert.equal(await valueAt('rain song.wav', 'genre'), 'Ambient, Electronic');
  assert.equal(await valueAt('Night Drive.flac', 'genre'), 'Synthwave');
  assert.equal(await valueAt('Sea Wall.mp3', 'artist'), 'New Artist');
  assert.ok(await changedAt('rain song.wav', 'title'));
  assert.ok(!(await changedAt('Night Drive.flac', 'title')), 'a value equal to the file\'s is no change');

  // Written into the files themselves after the plan is shown.
  await click(By.id('meta-tab-write'));
  await click(By.id('meta-target-in-place'));
  await click(By.id('meta-preview'));
  await waitFor(async () => (await textOf(By.id('meta-plan-counts'))) === '3 files to write.');
  const planText = await textOf(By.id('meta-plan'));
  assert.match(planText, /Title: Rain Song → Rain Song \(Remastered\)/);
  assert.match(planText, /Artist: Old Artist → New Artist/);
  await win.grabScreen('metadata-plan.png');
  await click(By.id('meta-write-button'));
  await driver.wait(until.elementLocated(By.id('meta-outcome')), wait);
  assert.match(await textOf(By.id('meta-outcome')), /^Tags written into 3 files; the originals are kept in .*\.zelv-metadata-backup\/set-\d+/);
  // The table reads the files again and shows what they hold now, unmarked.
  await waitFor(async () => (await valueAt('rain song.wav', 'title')) === 'Rain Song (Remastered)' && !(await changedAt('rain song.wav', 'title')));
  assert.equal(probedTag(files.wav, 'title'), 'Rain Song (Remastered)');
  assert.equal(probedTag(files.flac, 'artist'), 'New Artist');
  assert.equal(probedTag(files.mp3, 'artist'), 'New Artist');
  assert.deepEqual(all.map(audioMd5), audioBefore, 'the audio is unchanged');
  const sumsWritten = sha256(all);
  for (const f of all) assert.notEqual(sumsWritten[f], sumsBefore[f], `${f} was written`);
  await win.grabScreen('metadata.png');

  // Undone: the confirmation names the backup's size, and every file is as it was, byte for byte.
  await click(By.id('meta-undo-write'));
  await driver.wait(until.elementLocated(By.id('meta-undo-confirm')), wait);
  assert.match(await textOf(By.id('meta-undo-heading')), /^Put back the files of the last write as they were before it\?/);
  // Escape keeps the files as they are; the button that asked has the focus again.
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => (await driver.findElements(By.id('meta-undo-confirm'))).length === 0);
  await waitFor(async () => (await driver.executeScript('return document.activeElement.id')) === 'meta-undo-write');
  await click(By.id('meta-undo-write'));
  await driver.wait(until.elementLocated(By.id('meta-undo-confirm')), wait);
  await click(By.id('meta-undo-confirm-button'));
  await waitFor(async () => (await textOf(By.id('meta-write-line'))) === '3 files put back from the backup.');
  assert.deepEqual(sha256(all), sumsBefore);
  await waitFor(async () => (await valueAt('rain song.wav', 'title')) === 'Rain Song');
  assert.equal(await driver.findElement(By.id('meta-undo-write')).getAttribute('disabled'), 'true');
  assert.deepEqual(await call('meta_can_undo', { root: folder }), false);
});

// Picks `value` in the <select> that `css` finds, as a user would choose it from the list.
async function choose(css, value) {
  await win.click(By.css(`${css} option[value="${value}"]`));
  await waitFor(async () => (await win.driver.findElement(By.css(css)).getAttribute('value')) === value);
}
// Every tag ffprobe reads from a file, as "key=value" lines.
const probedTags = (f) => run('ffprobe', ['-v', 'error', '-show_entries', 'format_tags', '-of', 'default=nw=1', f]);
// A CSV file's rows as Python's csv module reads them.
const csvRows = (f) => JSON.parse(run('python3', ['-c',
  'import csv, json, sys; print(json.dumps(list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8-sig")))))', f]));

test('the table is edited with find and replace, fill down, paste and a preset, exported, and written into copies and a delivery folder that are taken back', async () => {
  const { driver, call, click, textOf } = win;
  const folder = path.join(home, 'Tide Sessions');
  fs.mkdirSync(folder);
  const files = { 'Ebb.flac': 'Ebb', 'Flood.wav': 'Flood', 'Swell.mp3': 'Swell' };
  const rels = Object.keys(files);
  for (const [rel, title] of Object.entries(files)) tagged(path.join(folder, rel), title);
  const sources = rels.map((rel) => path.join(folder, rel));
  const sumsBefore = sha256(sources);
  const audioBefore = sources.map(audioMd5);

  await call('zelv_test_answer_dialog', { answer: folder });
  await click(By.id('meta-open'));
  await waitFor(async () => (await shownText('#meta-root')) === folder
    && (await driver.findElements(By.css('#meta-table tbody tr[data-rel]'))).length === 3);

  // Find and replace in one field: every row's artist, and the line says how many cells.
  await click(By.id('meta-find-toggle'));
  await driver.findElement(By.id('meta-find-text')).sendKeys('old artist');
  await driver.findElement(By.id('meta-replace-text')).sendKeys('Tide Band');
  await choose('#meta-find-field', 'artist');
  await click(By.id('meta-replace'));
  await waitFor(async () => (await textOf(By.id('meta-line'))) === 'Replaced in 3 cells.');
  for (const rel of rels) assert.equal(await valueAt(rel, 'artist'), 'Tide Band');
  assert.ok(await changedAt('Swell.mp3', 'artist'));
  // With Match case the lower-case words find nothing, and say so.
  await driver.findElement(By.id('meta-find-text')).sendKeys(Key.chord(Key.CONTROL, 'a'));
  await driver.findElement(By.id('meta-find-text')).sendKeys('tide band');
  await click(By.id('meta-find-case'));
  await click(By.id('meta-replace'));
  await waitFor(async () => (await textOf(By.id('meta-line'))) === 'No cell holds “tide band”.');
  await click(By.id('meta-find-toggle'));

  // Fill down: typed into the first row, then the row above's value into the next by the button
  // and into the last by Ctrl+D.
  await typeInto('Ebb.flac', 'album', 'Tide');
  await click(By.css(cell('Flood.wav', 'album')));
  await waitFor(async () => (await textOf(By.id('meta-fill-down'))) === 'Fill down Album');
  await click(By.id('meta-fill-down'));
  await waitFor(async () => (await valueAt('Flood.wav', 'album')) === 'Tide');
  await click(By.css(cell('Swell.mp3', 'album')));
  await driver.findElement(By.css(cell('Swell.mp3', 'album'))).sendKeys(Key.chord(Key.CONTROL, 'd'));
  await waitFor(async () => (await valueAt('Swell.mp3', 'album')) === 'Tide');
  // With rows picked, the first picked row's value goes into the others.
  await typeInto('Ebb.flac', 'composers', 'Ada Wave');
  await click(By.css('tr[data-rel="Ebb.flac"] input.pick'));
  await click(By.css('tr[data-rel="Swell.mp3"] input.pick'));
  await click(By.css(cell('Swell.mp3', 'composers')));
  await click(By.id('meta-fill-down'));
  await waitFor(async () => (await valueAt('Swell.mp3', 'composers')) === 'Ada Wave');
  assert.equal(await valueAt('Flood.wav', 'composers'), '', 'an unpicked row between is left alone');
  await click(By.id('meta-undo'));
  await click(By.id('meta-undo'));
  await waitFor(async () => (await valueAt('Swell.mp3', 'composers')) === '' && (await valueAt('Ebb.flac', 'composers')) === '');
  await click(By.css('tr[data-rel="Ebb.flac"] input.pick'));
  await click(By.css('tr[data-rel="Swell.mp3"] input.pick'));
  assert.equal(await shownText('#meta-count'), '3 files · 3 files changed');

  // Two rows by two columns pasted from a spreadsheet fill the cells from the one pasted into.
  await driver.executeScript(`
    const input = document.querySelector(arguments[0]);
    input.focus();
    const paste = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(paste, 'clipboardData', { value: { getData: () => arguments[1] } });
    input.dispatchEvent(paste);`, cell('Ebb.flac', 'genre'), 'Ambient\tCalm\r\nDrone\tDark\r\n');
  await waitFor(async () => (await valueAt('Ebb.flac', 'genre')) === 'Ambient' && (await valueAt('Flood.wav', 'mood')) === 'Dark');
  assert.equal(await valueAt('Ebb.flac', 'mood'), 'Calm');
  assert.equal(await valueAt('Flood.wav', 'genre'), 'Drone');
  assert.equal(await valueAt('Swell.mp3', 'genre'), '', 'a paste fills no row past its own');

  // Written into tagged copies in a chosen folder: the plan names the folder, the copies carry the
  // table's values with the audio unchanged, and the sources are untouched.
  const outer = path.join(home, 'Copies');
  fs.mkdirSync(outer);
  await click(By.id('meta-tab-write'));
  await click(By.id('meta-target-copies'));
  await call('zelv_test_answer_dialog', { answer: outer });
  await click(By.id('meta-destination'));
  await waitFor(async () => (await textOf(By.id('meta-destination-path'))) === outer);
  await click(By.id('meta-preview'));
  await waitFor(async () => (await textOf(By.id('meta-plan-counts'))) === '3 files to write.');
  assert.match(await textOf(By.id('meta-plan')), /Album: \(none\) → Tide/);
  await click(By.id('meta-write-button'));
  await driver.wait(until.elementLocated(By.id('meta-outcome')), wait);
  const wrote = (await textOf(By.css('#meta-outcome p'))).match(/^3 tagged copies written into (.+)$/);
  assert.ok(wrote, await textOf(By.css('#meta-outcome p')));
  const copies = wrote[1];
  assert.equal(path.dirname(copies), outer);
  for (const [i, rel] of rels.entries()) {
    const copy = path.join(copies, rel);
    assert.equal(probedTag(copy, 'artist'), 'Tide Band', copy);
    assert.equal(probedTag(copy, 'album'), 'Tide', copy);
    assert.equal(audioMd5(copy), audioBefore[i], `${copy}: the audio is unchanged`);
  }
  assert.match(probedTags(path.join(copies, 'Ebb.flac')), /GENRE=Ambient/i);
  assert.deepEqual(sha256(sources), sumsBefore, 'the sources are untouched');
  assert.ok(await changedAt('Ebb.flac', 'album'), 'the table keeps its edits after a write into copies');
  // "Remove tagged copies" takes back what is as written, also after a look at another panel and
  // at another screen, where the write's outcome and its folder stay said; a copy the user changed
  // since stays, and with it the folder.
  await click(By.id('meta-tab-csv'));
  await click(By.id('meta-tab-write'));
  await click(By.css('button[data-screen="home"]'));
  await click(By.id('leave-go'));
  await click(By.css('button[data-screen="metadata"]'));
  assert.equal(await textOf(By.css('#meta-outcome p')), `3 tagged copies written into ${copies}`);
  assert.equal(await textOf(By.id('meta-destination-path')), outer);
  fs.appendFileSync(path.join(copies, 'Swell.mp3'), 'changed since');
  await click(By.id('meta-remove-copies'));
  await waitFor(async () => (await textOf(By.id('meta-write-line'))) === '2 tagged copies removed; the folder stays because it holds other files.');
  assert.deepEqual(fs.readdirSync(copies), ['Swell.mp3']);
  assert.equal((await driver.findElements(By.id('meta-remove-copies'))).length, 0);
  // Opening another folder over edits not yet written asks first; Escape keeps the table as it is.
  await click(By.id('meta-open'));
  await driver.wait(until.elementLocated(By.id('meta-open-ask')), wait);
  assert.match(await textOf(By.id('meta-open-ask')), /^3 files have tag changes not yet written\. Open another folder and drop them\?/);
  assert.equal(await driver.switchTo().activeElement().getAttribute('id'), 'meta-open-keep');
  await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
  await waitFor(async () => (await driver.findElements(By.id('meta-open-ask'))).length === 0);
  assert.equal(await shownText('#meta-root'), folder);
  assert.ok(await changedAt('Ebb.flac', 'album'), 'the edits stay');

  // A delivery folder with the rights preset: the rights dialog previews the text as it is typed,
  // the preview lists what the preset adds, and the folder holds the tagged files and Metadata.csv
  // until it is taken back.
  const rightsPreset = 'Rights and contact in Comments';
  const deliveries = path.join(home, 'Deliveries');
  fs.mkdirSync(deliveries);
  await click(By.id('meta-tab-package'));
  await choose('#meta-package-preset', rightsPreset);
  // The rights dialog takes the focus, so Escape answers it at once; the focus then goes back to
  // the button that opened it, as it does after the dialog's own buttons.
  const focusedId = () => driver.switchTo().activeElement().getAttribute('id');
  await click(By.id('meta-package-rights'));
  await driver.wait(until.elementLocated(By.id('meta-rights')), wait);
  assert.equal(await focusedId(), 'meta-rights-owner');
  await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
  await waitFor(async () => (await driver.findElements(By.id('meta-rights'))).length === 0);
  await waitFor(async () => (await focusedId()) === 'meta-package-rights');
  await click(By.id('meta-package-rights'));
  await driver.wait(until.elementLocated(By.id('meta-rights')), wait);
  const year = await driver.findElement(By.id('meta-rights-year'));
  await year.sendKeys(Key.chord(Key.CONTROL, 'a'));
  await year.sendKeys('2026');
  await driver.findElement(By.id('meta-rights-owner')).sendKeys('Tide Records');
  await driver.findElement(By.id('meta-rights-contact')).sendKeys('licensing@tide.example');
  await waitFor(async () => (await textOf(By.id('meta-rights-text'))) === '℗ 2026 Tide Records.');
  await click(By.id('meta-rights-done'));
  await waitFor(async () => (await focusedId()) === 'meta-package-rights');
  await call('zelv_test_answer_dialog', { answer: deliveries });
  await click(By.id('meta-package-destination'));
  await waitFor(async () => (await textOf(By.id('meta-package-destination-path'))) === deliveries);
  await click(By.id('meta-package-preview'));
  await driver.wait(until.elementLocated(By.id('meta-package-preview-list')), wait);
  const previewText = await textOf(By.id('meta-package-preview-list'));
  assert.match(previewText, /Description: ℗ 2026 Tide Records\.\s+Contact: licensing@tide\.example/);
  assert.equal((previewText.match(/Description:/g) ?? []).length, 3);
  await click(By.id('meta-package-make'));
  await driver.wait(until.elementLocated(By.id('meta-package-made')), wait);
  const made = (await textOf(By.css('#meta-package-made p'))).match(/^3 tagged files and Metadata\.csv in (.+)$/);
  assert.ok(made, await textOf(By.css('#meta-package-made p')));
  const delivery = made[1];
  assert.equal(path.dirname(delivery), deliveries);
  for (const rel of rels) {
    const tags = probedTags(path.join(delivery, rel));
    assert.match(tags, /Tide Records/, `${rel}: ${tags}`);
    assert.match(tags, /Contact: licensing@tide\.example/, `${rel}: ${tags}`);
  }
  const sheet = csvRows(path.join(delivery, 'Metadata.csv'));
  assert.equal(sheet.length, 4, JSON.stringify(sheet));
  const titleAt = sheet[0].indexOf('Title');
  assert.ok(titleAt >= 0, JSON.stringify(sheet[0]));
  assert.deepEqual(sheet.slice(1).map((r) => r[titleAt]).sort(), ['Ebb', 'Flood', 'Swell']);
  assert.ok(sheet.slice(1).every((r) => r.some((c) => c.includes('Contact: licensing@tide.example'))), JSON.stringify(sheet));
  assert.deepEqual(sha256(sources), sumsBefore, 'the sources are untouched');
  await click(By.id('meta-tab-write'));
  await click(By.id('meta-tab-package'));
  // The panel comes back with its choices: the preset, where it goes and the rights typed.
  assert.equal(await textOf(By.id('meta-package-destination-path')), deliveries);
  assert.equal(await driver.findElement(By.id('meta-package-preset')).getAttribute('value'), rightsPreset);
  await click(By.id('meta-package-preview'));
  await waitFor(async () => /Description: ℗ 2026 Tide Records\./.test(await textOf(By.id('meta-package-preview-list'))));
  await click(By.id('meta-package-undo'));
  await waitFor(async () => (await textOf(By.id('meta-package-line'))) === 'Delivery folder taken back: 3 files removed.');
  assert.ok(!fs.existsSync(delivery), `${delivery} is gone`);
  assert.deepEqual(fs.readdirSync(deliveries), []);

  // The same preset on the picked rows of the table, through its rights dialog; one Undo step.
  await click(By.id('meta-fields-button'));
  await click(By.css('#meta-fields-list input[data-field="description"]'));
  await click(By.id('meta-fields-button'));
  // Escape closes the list from inside it and gives the focus back to its button.
  await click(By.id('meta-fields-button'));
  await driver.findElement(By.css('#meta-fields-list input[data-field="title"]')).sendKeys(Key.ESCAPE);
  await waitFor(async () => (await driver.findElements(By.id('meta-fields-list'))).length === 0);
  assert.equal(await driver.switchTo().activeElement().getAttribute('id'), 'meta-fields-button');
  await click(By.id('meta-pick-all'));
  await click(By.id('meta-tab-presets'));
  await choose('#meta-preset', rightsPreset);
  await click(By.id('meta-preset-apply'));
  await driver.wait(until.elementLocated(By.id('meta-rights')), wait);
  await driver.findElement(By.id('meta-rights-owner')).sendKeys('Tide Records');
  await driver.findElement(By.id('meta-rights-contact')).sendKeys('licensing@tide.example');
  await waitFor(async () => (await textOf(By.id('meta-rights-text'))).includes('Tide Records.'));
  await click(By.id('meta-rights-done'));
  await waitFor(async () => (await textOf(By.id('meta-presets-line'))) === `“${rightsPreset}” changed 3 files.`);
  for (const rel of rels) {
    assert.match(await valueAt(rel, 'description'), /Tide Records\..*Contact: licensing@tide\.example/s, rel);
    assert.ok(await changedAt(rel, 'description'), rel);
    // The rights and the contact stand on two lines, which a one-line cell would lose if edited.
    const description = await win.driver.findElement(By.css(cell(rel, 'description')));
    assert.equal(await description.getAttribute('readonly'), 'true', rel);
    assert.match(await description.getAttribute('title'), /more than one line/, rel);
  }
  await click(By.id('meta-pick-all'));

  // Exported as CSV in Zelv's layout: the text handed to the save, read back by Python.
  const exported = path.join(home, 'Tide export.csv');
  await click(By.id('meta-tab-csv'));
  await call('zelv_test_answer_dialog', { answer: exported });
  await click(By.id('meta-export-button'));
  await waitFor(async () => (await textOf(By.id('meta-csv-line'))) === 'Saved Tide export.csv.');
  const out = csvRows(exported);
  assert.equal(out.length, 4, JSON.stringify(out));
  const at = (header) => {
    const i = out[0].indexOf(header);
    assert.ok(i >= 0, `${header} in ${JSON.stringify(out[0])}`);
    return i;
  };
  const byTitle = Object.fromEntries(out.slice(1).map((r) => [r[at('Title')], r]));
  assert.deepEqual(Object.keys(byTitle).sort(), ['Ebb', 'Flood', 'Swell']);
  assert.equal(byTitle.Ebb[at('Artist')], 'Tide Band');
  assert.equal(byTitle.Swell[at('Album')], 'Tide');
  assert.match(byTitle.Flood[at('Description')], /Tide Records\..*Contact: licensing@tide\.example/s);

  // Back to the folder as read: every edit undone.
  while (await driver.findElement(By.id('meta-undo')).isEnabled()) await click(By.id('meta-undo'));
  await waitFor(async () => (await shownText('#meta-count')) === '3 files');
  assert.equal(await valueAt('Ebb.flac', 'artist'), 'Old Artist');
});

test('suggestions are accepted into the table, learning says what it lacks, a saved column layout shapes an export, and a file gone since the read is skipped with its reason', async () => {
  const { driver, call, click, textOf } = win;
  const folder = path.join(home, 'Catalogue');
  fs.mkdirSync(folder);
  tagged(path.join(folder, 'A Tone.flac'), 'A Tone', 'Ambient');
  tagged(path.join(folder, 'Low Tone.flac'), 'Low Tone', 'Drone');
  await call('zelv_test_answer_dialog', { answer: folder });
  await click(By.id('meta-open'));
  await waitFor(async () => (await shownText('#meta-root')) === folder
    && (await driver.findElements(By.css('#meta-table tbody tr[data-rel]'))).length === 2);

  // Suggestions for the row in focus: the key heard from the notes and the version type, each with
  // how sure and why; Accept puts the value in the table as one undoable change.
  await click(By.css(cell('A Tone.flac', 'title')));
  await click(By.id('meta-tab-suggest'));
  assert.equal(await textOf(By.id('meta-suggest-button')), 'Suggest tags for A Tone.flac');
  await click(By.id('meta-suggest-button'));
  await driver.wait(until.elementLocated(By.id('meta-suggestions')), wait);
  const suggestion = (field) => driver.executeScript(
    'return [...document.querySelectorAll(`#meta-suggestions tr[data-field="${arguments[0]}"] td`)].map((t) => t.innerText)', field);
  assert.deepEqual(await suggestion('key'), ['Key', 'A major', 'A guess', 'Measured from the notes.', 'Accept']);
  assert.deepEqual((await suggestion('versionType')).slice(0, 3), ['Version type', 'Full mix', 'Fairly sure']);
  await click(By.css('#meta-suggestions tr[data-field="key"] button.accept'));
  await waitFor(async () => (await valueAt('A Tone.flac', 'key')) === 'A major' && changedAt('A Tone.flac', 'key'));
  assert.equal(await textOf(By.css('#meta-suggestions tr[data-field="key"] button.accept')), 'In the table');
  await click(By.id('meta-undo'));
  await waitFor(async () => (await valueAt('A Tone.flac', 'key')) === '');

  // Learning own tags from a tagged folder: the shipped models can't listen, and the screen says so.
  assert.equal(await textOf(By.id('meta-own-none')), 'Nothing learnt yet.');
  await call('zelv_test_answer_dialog', { answer: folder });
  await click(By.id('meta-learn'));
  await waitFor(async () => (await textOf(By.id('meta-learn-problem'))) === "Zelv's music model isn't installed, so it can't listen.");
  assert.equal(await driver.findElement(By.id('meta-learn')).isEnabled(), true);
  assert.equal((await driver.findElements(By.id('meta-own-tags'))).length, 0);
  // The sentence stays after a look at another panel.
  await click(By.id('meta-tab-csv'));
  await click(By.id('meta-tab-suggest'));
  assert.equal(await textOf(By.id('meta-learn-problem')), "Zelv's music model isn't installed, so it can't listen.");

  // A spreadsheet's columns kept as a layout from the import preview, then used for an export.
  const sheet = path.join(home, 'Short sheet.csv');
  fs.writeFileSync(sheet, 'File name,Title,Genre\r\nA Tone.flac,A Tone,Ambient\r\n');
  await click(By.id('meta-tab-csv'));
  await call('zelv_test_answer_dialog', { answer: sheet });
  await click(By.id('meta-import-button'));
  await driver.wait(until.elementLocated(By.id('meta-import')), wait);
  await driver.findElement(By.id('meta-layout-name')).sendKeys('Short');
  await click(By.id('meta-layout-save'));
  await click(By.id('meta-import-cancel'));
  await waitFor(async () => (await driver.findElements(By.id('meta-import'))).length === 0);
  // A title that a spreadsheet would run as a formula goes out as text, and comes back in as the
  // title it was.
  const formula = '=HYPERLINK("http://example.com","Low Tone")';
  await typeInto('Low Tone.flac', 'title', formula);
  await waitFor(async () => (await valueAt('Low Tone.flac', 'title')) === formula);
  await choose('#meta-export-as', 'layout:Short');
  const exported = path.join(home, 'Catalogue short.csv');
  await call('zelv_test_answer_dialog', { answer: exported });
  await click(By.id('meta-export-button'));
  await waitFor(async () => (await textOf(By.id('meta-csv-line'))) === 'Saved Catalogue short.csv.');
  assert.deepEqual(csvRows(exported), [
    ['File name', 'Title', 'Genre'],
    ['A Tone.flac', 'A Tone', 'Ambient'],
    ['Low Tone.flac', `'${formula}`, 'Drone'],
  ]);
  await click(By.id('meta-undo'));
  await waitFor(async () => (await valueAt('Low Tone.flac', 'title')) === 'Low Tone');
  await call('zelv_test_answer_dialog', { answer: exported });
  await click(By.id('meta-import-button'));
  await driver.wait(until.elementLocated(By.id('meta-import')), wait);
  assert.equal(await textOf(By.id('meta-import-counts')), '2 rows, 2 matched to files in the table.');
  await click(By.id('meta-import-pour'));
  await waitFor(async () => (await valueAt('Low Tone.flac', 'title')) === formula);
  assert.ok(await changedAt('Low Tone.flac', 'title'));
  assert.ok(!(await changedAt('A Tone.flac', 'title')));

  // A file gone since the folder was read: the plan says it can't be written, and the copies of
  // the rest are made with it listed as skipped, with the reason.
  fs.rmSync(path.join(folder, 'A Tone.flac'));
  const outer = path.join(home, 'Catalogue copies');
  fs.mkdirSync(outer);
  await click(By.id('meta-tab-write'));
  await call('zelv_test_answer_dialog', { answer: outer });
  await click(By.id('meta-destination'));
  await waitFor(async () => (await textOf(By.id('meta-destination-path'))) === outer);
  await click(By.id('meta-preview'));
  await waitFor(async () => (await textOf(By.id('meta-plan-counts'))) === "1 file to write, 1 file that can't be written.");
  const gone = `Couldn't access ${path.join(folder, 'A Tone.flac')}: it isn't there any more (moved, renamed, or its drive was disconnected).`;
  assert.equal(await textOf(By.css('#meta-plan li[data-rel="A Tone.flac"] .problem')), gone);
  // The table's row says it too, where the row tells where its values came from.
  const refusedCell = 'tr[data-rel="A Tone.flac"] td.from-col[data-refused="true"]';
  await waitFor(async () => (await shownText(refusedCell)) === gone);
  await click(By.id('meta-write-button'));
  await driver.wait(until.elementLocated(By.id('meta-outcome')), wait);
  const copies = path.join(outer, 'Catalogue (tagged)');
  assert.equal(await textOf(By.css('#meta-outcome p')), `1 tagged copy written into ${copies}`);
  assert.equal(await textOf(By.css('#meta-skipped li')), `A Tone.flac: ${gone}`);
  assert.equal(await shownText(refusedCell), gone);
  // The tag holds the title as it was typed: only the spreadsheet guards it.
  assert.equal(probedTag(path.join(copies, 'Low Tone.flac'), 'title'), formula);
  assert.deepEqual(fs.readdirSync(copies).sort(), ['.zelv', 'Low Tone.flac']);

  // Showing copies that have gone since: the file manager isn't asked, and the reason shows by the button.
  fs.rmSync(copies, { recursive: true });
  const refusal = await call('reveal', { path: copies });
  assert.match(refusal, /^rejected: ./);
  await click(By.id('meta-show-copies'));
  await waitFor(async () => (await textOf(By.id('meta-show-copies-problem'))) === refusal.slice('rejected: '.length));
});

test('while a write runs the screen starts no other job, and Stop ends it with nothing copied', async () => {
  const { driver, call, click, textOf } = win;
  fs.mkdirSync(heldTags);
  for (const name of ['One', 'Two', 'Three', 'Four']) tagged(path.join(heldTags, `${name}.flac`), name);
  const outer = path.join(home, 'Held copies');
  fs.mkdirSync(outer);
  await call('zelv_test_answer_dialog', { answer: heldTags });
  await click(By.id('meta-open'));
  // The title typed in the last folder is still unwritten there: it is dropped for this one.
  await click(By.id('meta-open-anyway'));
  await waitFor(async () => (await shownText('#meta-root')) === heldTags
    && (await driver.findElements(By.css('#meta-table tbody tr[data-rel]'))).length === 4);
  await click(By.id('meta-tab-write'));
  await click(By.id('meta-target-copies'));
  await call('zelv_test_answer_dialog', { answer: outer });
  await click(By.id('meta-destination'));
  await waitFor(async () => (await textOf(By.id('meta-destination-path'))) === outer);
  await click(By.id('meta-preview'));
  await waitFor(async () => (await textOf(By.id('meta-plan-counts'))) === '4 files to write.');
  await click(By.id('meta-write-button'));
  await driver.wait(until.elementLocated(By.id('meta-write-stop')), wait);
  // The screen's jobs share one Stop: while the write runs, none of the others can start.
  assert.equal(await driver.findElement(By.id('meta-open')).isEnabled(), false);
  assert.equal(await driver.findElement(By.id('meta-reread')).isEnabled(), false);
  await click(By.id('meta-tab-package'));
  assert.equal(await driver.findElement(By.id('meta-package-preview')).isEnabled(), false);
  await click(By.id('meta-tab-suggest'));
  assert.equal(await driver.findElement(By.id('meta-learn')).isEnabled(), false);
  await click(By.id('meta-tab-write'));
  await click(By.id('meta-write-stop'));
  await waitFor(async () => (await driver.findElements(By.id('meta-write-stop'))).length === 0);
  assert.equal(await textOf(By.id('meta-write-problem')), 'Stopped before finishing. Nothing was changed.');
  assert.deepEqual(fs.readdirSync(outer), []);
  assert.equal(await driver.findElement(By.id('meta-open')).isEnabled(), true);
});
