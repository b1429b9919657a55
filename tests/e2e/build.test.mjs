// The Deliver step's build in the real window: a generated folder of stems built for another DAW
// with an AAF (its report read by pdftotext, its AAF opened by olefile), the build undone and its
// folder gone; a Pro Tools build with its "Audio Files" and AAF; a build stopped half-way that
// leaves no folder. Keeps screenshots in ZELV_E2E_OUT.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { sox, wait, windowForFile } from './session.mjs';

// The window's requests go through a proxy on this machine that hangs up at once, so an answer
// about the session stays in the outbox and nothing leaves the machine.
const buildProxy = net.createServer((socket) => socket.destroy());
await new Promise((resolve) => buildProxy.listen(0, '127.0.0.1', resolve));
for (const name of ['https_proxy', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY'])
  process.env[name] = `http://127.0.0.1:${buildProxy.address().port}`;
for (const name of ['no_proxy', 'NO_PROXY']) delete process.env[name];
after(() => buildProxy.close());

const file = windowForFile('build');
const { home } = file;
// A build of this folder waits half-way until Stop is pressed, however fast the machine is.
const heldSong = path.join(home, 'Held song');
process.env.ZELV_TEST_HOLD_BUILD = heldSong;
let win;
before(async () => {
  win = await file.opened;
});

// Debian's python, which has olefile, whatever python3 comes first on the PATH.
const buildPython = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

// Four tracks from five files: a kick, a bass, a left/right piano pair and a vocal, 48 kHz 24-bit.
function makeBuildStems(folder) {
  fs.mkdirSync(folder, { recursive: true });
  for (const [name, freq] of [['Kick', 55], ['Bass', 80], ['Piano L', 220], ['Piano R', 330], ['Lead Vox', 440]])
    sox('-n', '-r', '48000', '-b', '24', path.join(folder, `${name}.wav`), 'synth', '1', 'sine', String(freq), 'vol', '0.4');
}

const buildClick = (css) => win.click(By.css(css));
const buildText = (css) => win.textOf(By.css(css));
async function buildTexts(css) {
  const out = [];
  for (const e of await win.driver.findElements(By.css(css))) out.push(await e.getText());
  return out;
}
async function buildSet(css, value) {
  await win.driver.executeScript(`const e = document.querySelector(arguments[0]);
    e.value = arguments[1]; e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`, css, value);
}
// Waits until `fn` holds; the last value seen is in the failure, to show what the screen said.
async function buildUntil(fn, what) {
  let seen;
  try {
    await win.driver.wait(async () => {
      try {
        seen = await fn();
        return seen === true;
      } catch {
        return false;
      }
    }, wait);
  } catch (e) {
    throw new Error(`${what}; last seen: ${JSON.stringify(seen)}`, { cause: e });
  }
}

// Scans `folder` on "Prepare a folder", saves into `dest`, picks the DAW (and the AAF tick), checks
// the plan and waits for the Build button.
async function planFor(folder, dest, daw, { aaf = false } = {}) {
  const { call } = win;
  await buildClick('button[data-screen="prepare"]');
  await call('zelv_test_answer_dialog', { answer: folder });
  await buildClick('#prepare-choose');
  await buildUntil(async () => (await buildText('#prepare-folder .folder-path')) === folder
    && /^5 files · 5 audio$/.test(await buildText('#prepare-summary')), 'the scan summary');
  await call('zelv_test_answer_dialog', { answer: dest });
  await buildClick('#deliver-choose-destination');
  await buildUntil(async () => (await buildText('#deliver-destination')) === dest, 'the chosen destination');
  await buildClick(`#deliver-daw-${daw}`);
  if (aaf) await buildClick('#deliver-aaf');
  await buildClick('#deliver-check');
  await buildUntil(async () => (await buildTexts('#plan-items tbody tr')).length === 4
    && (await win.driver.findElements(By.id('deliver-pending'))).length === 0
    && (await win.driver.findElements(By.id('build-start'))).length === 1, 'the checked plan and its Build button');
}

// The AAF opened by olefile through the project's own outside check of compound files, which
// refuses every defect olefile can find (but the AAF signature in the header) and walks every
// storage and stream.
function assertAafOpens(aaf) {
  const check = path.join(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname),
    '../../quor-core/session/aaf/cfb_check.py');
  const ran = spawnSync(buildPython, [check, aaf], { encoding: 'utf8' });
  assert.equal(ran.status, 0, `olefile couldn't read ${aaf}: ${ran.stdout}${ran.stderr}`);
  const lines = ran.stdout.trim().split('\n');
  assert.equal(lines.at(-1), 'ok', ran.stdout);
  assert.match(lines[0], /^root [0-9A-F-]{36}$/i, 'the root storage has a class id');
  const streams = lines.filter((l) => l.startsWith('stream '));
  assert.ok(streams.length > 0, 'the AAF holds streams');
  assert.ok(streams.some((l) => !l.endsWith(' 0')), 'the AAF holds data');
}

function pdfText(file) {
  const ran = spawnSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  assert.equal(ran.status, 0, `pdftotext ${file}: ${ran.stderr}`);
  return ran.stdout;
}

function findFiles(folder, ext) {
  const out = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name.toLowerCase().endsWith(ext)) out.push(path.join(entry.parentPath ?? entry.path, entry.name));
  }
  return out;
}

test('a folder built for another DAW with an AAF: outcome, report, AAF, the DAW question, and undo', async () => {
  const { driver } = win;
  const song = path.join(home, 'Song');
  const dest = path.join(home, 'Sessions');
  makeBuildStems(song);
  fs.mkdirSync(dest);
  await planFor(song, dest, 'other', { aaf: true });
  assert.equal(await buildText('#plan-session'), 'No session file: the numbered files alone · AAF: Song.aaf');

  await buildClick('#build-start');
  await driver.wait(until.elementLocated(By.id('build-done')), wait);
  assert.match(await buildText('#build-done'), /^Session built: 4 audio files written, \d+ files verified after writing\.$/);
  const outDir = path.join(dest, 'Song (Zelv Audio)');
  assert.equal(await buildText('#build-folder .build-made-name'), 'Song (Zelv Audio)');
  assert.equal(await buildText('#build-folder .build-made-path'), outDir);
  assert.equal(await buildText('#build-folder-show'), 'Open folder');
  // No session file for another DAW: the AAF alone, then the audio folder.
  assert.equal((await driver.findElements(By.id('build-session'))).length, 0);
  assert.equal(await buildText('#build-aaf .build-made-name'), 'Song.aaf');
  assert.equal(await buildText('#build-aaf .build-made-path'), path.join(outDir, 'Song.aaf'));
  assert.equal(await buildText('#build-aaf-show'), 'Show in folder');
  assert.equal(await buildText('#build-audio .build-made-name'), 'Audio (4 files)');
  assert.ok(await driver.findElement(By.id('build-open-report')).isDisplayed());
  // The built plan is not offered for building again; the session is where the outcome says, and
  // nothing else was left in the destination.
  assert.equal((await driver.findElements(By.id('build-start'))).length, 0);
  assert.deepEqual(fs.readdirSync(dest), ['Song (Zelv Audio)']);
  assert.deepEqual(fs.readdirSync(path.join(outDir, 'Audio')).sort(),
    ['01 Kick.wav', '02 Bass.wav', '03 Piano.wav', '04 Lead Vox.wav']);

  // The report, as a reader of the PDF sees it: the project, the DAW, the format and a row per track.
  const pdfs = findFiles(outDir, '.pdf');
  assert.equal(pdfs.length, 1, `one report PDF: ${pdfs}`);
  const report = pdfText(pdfs[0]);
  const lines = report.split('\n').map((l) => l.trim());
  assert.equal(lines[0], 'Song', report);
  assert.equal(lines[1], 'Prepared for another DAW · 48 kHz · 24-bit WAV', report);
  assert.match(report, /Tracks\s+Tempo\s+Key\s+Session\n\s*4\s.*\sNumbered stems\n/, report);
  assert.match(report, /Also here: Song\.aaf, the same session as an AAF/, report);
  const rows = lines.slice(lines.indexOf('Tracks'), lines.indexOf('Checks'))
    .filter((l) => /^\d\s{3,}/.test(l)).map((l) => l.split(/\s{2,}/));
  assert.deepEqual(rows.map((r) => r.slice(0, 5)), [
    ['1', 'Kick', 'Drums', '01 Kick.wav', '0:01.0'],
    ['2', 'Bass', 'Bass', '02 Bass.wav', '0:01.0'],
    ['3', 'Piano', 'Keys', '03 Piano.wav', '0:01.0'],
    ['4', 'Lead Vox', 'Vocals', '04 Lead Vox.wav', '0:01.0'],
  ], report);
  assert.deepEqual(rows.map((r) => r[5].slice(0, 19)), ['Copied exactly', 'Copied exactly', 'left + right joined', 'Copied exactly']);
  assert.match(report.replace(/\s+/g, ' '), /All 4 files were checked after writing/, report);
  // The AAF opens in an outside reader of compound files.
  assertAafOpens(path.join(outDir, 'Song.aaf'));

  // "Did it open correctly?": each missing answer asked for in turn, before anything is sent.
  assert.equal(await buildText('#daw-report h3'), 'Did it open correctly?');
  assert.equal(await driver.findElement(By.id('daw-report-daw')).getAttribute('value'), '');
  assert.deepEqual(await buildTexts('#daw-report-route option'), ['AAF: Song.aaf', 'Audio files brought in by hand']);
  await buildClick('#daw-report-yes');
  assert.equal(await buildText('#daw-report-problem'), 'Which DAW did you open it in?');
  await buildSet('#daw-report-daw', 'Harrison Mixbus');
  await buildClick('#daw-report-yes');
  assert.equal(await buildText('#daw-report-problem'), 'Which version of it? (Help › About shows it.)');
  await buildSet('#daw-report-version', '10');
  await buildClick('#daw-report-no');
  await driver.wait(until.elementLocated(By.id('daw-report-note')), wait);
  await buildClick('#daw-report-send');
  assert.equal(await buildText('#daw-report-problem'), 'What went wrong? A few words are enough.');
  await buildSet('#daw-report-note', 'The piano was on one side only.');
  await driver.executeScript('document.getElementById("build-outcome").scrollIntoView()');
  await win.grabScreen('build-other.png');
  // Offline, the answer waits in the outbox, as it will be sent.
  await buildClick('#daw-report-send');
  await buildUntil(async () => (await buildText('#daw-report-answer')) === 'Your answer will be sent the next time Zelv is online.',
    'the answer kept for later');
  const waiting = findFiles(path.join(home, 'data'), '.json').filter((f) => path.basename(path.dirname(f)) === 'Outbox');
  assert.equal(waiting.length, 1, `one answer in the outbox: ${waiting}`);
  const sent = JSON.parse(fs.readFileSync(waiting[0], 'utf8'));
  assert.deepEqual({ ...sent, os: undefined, app: undefined }, {
    app: undefined, daw: 'Harrison Mixbus', dawVersion: '10', note: 'The piano was on one side only.', ok: false, os: undefined,
    route: 'AAF',
  });

  // Undo: asked first, then every file the build wrote goes, and the folder with them.
  await buildClick('#build-undo');
  assert.match(await buildText('#build-undo-ask'), /^Remove every file this build wrote in “Song \(Zelv Audio\)”\?/);
  await buildClick('#build-undo-no');
  assert.equal((await driver.findElements(By.id('build-undo-ask'))).length, 0);
  assert.ok(fs.existsSync(outDir));
  await buildClick('#build-undo');
  await buildClick('#build-undo-yes');
  await driver.wait(until.elementLocated(By.id('build-undone')), wait);
  assert.match(await buildText('#build-undone'),
    /^Build undone: \d+ files Zelv wrote were removed, and the folder “Song \(Zelv Audio\)” with them\.$/);
  assert.equal(fs.existsSync(outDir), false);
  assert.deepEqual(fs.readdirSync(dest), []);
  // The same plan can be built again once its build is undone.
  await driver.wait(until.elementLocated(By.id('build-start')), wait);
  await win.grabScreen('build-undone.png');
  // Leaving the screen and coming back finds the build undone, not offered for undoing again.
  await buildClick('button[data-screen="home"]');
  await buildClick('button[data-screen="prepare"]');
  await driver.wait(until.elementLocated(By.id('build-undone')), wait);
  assert.equal((await driver.findElements(By.id('build-undo'))).length, 0);
  assert.equal((await driver.findElements(By.id('build-start'))).length, 1);
});

test('a Pro Tools build shows its "Audio Files" folder and its AAF', async () => {
  const { driver } = win;
  const song = path.join(home, 'Tracking');
  const dest = path.join(home, 'Pro Tools sessions');
  makeBuildStems(song);
  fs.mkdirSync(dest);
  await planFor(song, dest, 'proTools');
  await buildClick('#build-start');
  await driver.wait(until.elementLocated(By.id('build-done')), wait);
  const outDir = path.join(dest, 'Tracking (Zelv Audio)');
  assert.equal(await buildText('#build-folder .build-made-path'), outDir);
  assert.equal(await buildText('#build-audio .build-made-name'), 'Audio Files (4 files)');
  assert.equal(await buildText('#build-audio .build-made-path'), path.join(outDir, 'Audio Files'));
  // The AAF is the session itself: listed once, as the file the DAW opens.
  const made = [...await buildTexts('#build-session .build-made-name'), ...await buildTexts('#build-aaf .build-made-name')];
  assert.deepEqual(made, ['Tracking.aaf']);
  assert.equal(fs.readdirSync(path.join(outDir, 'Audio Files')).length, 4);
  assertAafOpens(path.join(outDir, 'Tracking.aaf'));
  // The question names the DAW the session was built for, and offers the AAF as the way it opened.
  assert.equal(await driver.findElement(By.id('daw-report-daw')).getAttribute('value'), 'Pro Tools');
  assert.deepEqual(await buildTexts('#daw-report-route option'), ['AAF: Tracking.aaf', 'Audio files brought in by hand']);
  await driver.executeScript('document.getElementById("build-outcome").scrollIntoView()');
  await win.grabScreen('build-pro-tools.png');
});

test('a build stopped half-way leaves no folder, and the plan can be built again', async () => {
  const { driver } = win;
  makeBuildStems(heldSong);
  const dest = path.join(home, 'Stopped');
  fs.mkdirSync(dest);
  await planFor(heldSong, dest, 'reaper');
  await buildClick('#build-start');
  await driver.wait(until.elementLocated(By.id('build-stop')), wait);
  await buildUntil(async () => /^Writing the tracks \([234] of 4\) · /.test(await buildText('#build-progress')), 'the progress line half-way');
  assert.equal((await driver.findElements(By.id('build-start'))).length, 0, 'no second build while one runs');
  await win.grabScreen('build-running.png');
  // Leaving the screen and coming back finds the build still running, with its progress and Stop.
  await buildClick('button[data-screen="home"]');
  await buildClick('button[data-screen="prepare"]');
  await buildUntil(async () => /^Writing the tracks \([234] of 4\) · /.test(await buildText('#build-progress')), 'the progress line again');
  assert.equal((await driver.findElements(By.id('build-start'))).length, 0, 'no second build on coming back');
  await buildClick('#build-stop');
  await buildUntil(async () => (await buildText('#build-problem')) === 'Stopped before finishing. Nothing was changed.', 'the stop sentence');
  // Stop went with the progress line: the focus is on the sentence, not lost with the button.
  await buildUntil(async () => (await driver.switchTo().activeElement().getAttribute('id')) === 'build-problem', 'the focus on the sentence');
  assert.equal((await driver.findElements(By.id('build-outcome'))).length, 0);
  assert.deepEqual(fs.readdirSync(dest), []);
  // Neither the staging folder nor the session is left beside the destination either.
  assert.deepEqual(fs.readdirSync(home).filter((n) => n.includes('zelv-partial')), []);
  await driver.wait(until.elementLocated(By.id('build-start')), wait);
});
