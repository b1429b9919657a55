// "Prepare a folder" in the real window: a generated folder of stems (a left/right pair, a 44.1 kHz
// AIFF, a cut-short WAV, two time-stamped stems, a MIDI file and a short video) scanned, then the plan of its session checked for REAPER and
// for another DAW with an AAF, redrawn as the choices change; a refusal shown in the engine's words;
// the folder's tidy plan under it. Keeps screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { sox, wait, windowForFile } from './session.mjs';

const file = windowForFile('prepare');
const { home } = file;
// A scan of this folder waits between finding its files and reading them until Stop is pressed.
const heldScan = path.join(home, 'Held scan');
process.env.ZELV_TEST_HOLD_SCAN = heldScan;
let win;
before(async () => {
  win = await file.opened;
});

// A type 0 MIDI file at 120 BPM holding three quarter notes (C, E, G), one after another.
const chordsMidi = Buffer.from(
  '4d546864000000060000000101e04d54726b0000002600ff510307a12000903c5a8360803c0000' +
  '90405a836080400000' + '90435a836080430000ff2f00', 'hex');

function prepareFfmpeg(...args) {
  const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', ...args], { encoding: 'utf8' });
  assert.equal(made.status, 0, `ffmpeg ${args.join(' ')}: ${made.stderr ?? made.error}`);
}

function makeSongFolder(folder, work) {
  fs.mkdirSync(folder, { recursive: true });
  fs.mkdirSync(work, { recursive: true });
  const tone = (file, rate, bits, freq) =>
    sox('-n', '-r', String(rate), '-b', String(bits), file, 'synth', '2', 'sine', String(freq), 'vol', '0.4');
  // The kick is stamped at 0 s and the left piano at 2 s, so the stems start at different times.
  const stamped = (name, freq, samples) => {
    const plain = path.join(work, name);
    tone(plain, 48000, 24, freq);
    prepareFfmpeg('-i', plain, '-c:a', 'pcm_s24le', '-write_bext', '1', '-metadata', `time_reference=${samples}`, path.join(folder, name));
  };
  stamped('Kick.wav', 55, 0);
  stamped('Piano L.wav', 220, 96000);
  tone(path.join(folder, 'Piano R.wav'), 48000, 24, 330);
  tone(path.join(folder, 'Bass.aiff'), 44100, 16, 80);
  // A vocal cut short, as by a copy that broke off: shorter than its header says.
  tone(path.join(work, 'Lead Vox.wav'), 48000, 24, 440);
  fs.writeFileSync(path.join(folder, 'Lead Vox.wav'), fs.readFileSync(path.join(work, 'Lead Vox.wav')).subarray(0, 200000));
  fs.writeFileSync(path.join(folder, 'Chords.mid'), chordsMidi);
  prepareFfmpeg('-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10', '-t', '1', '-pix_fmt', 'yuv420p', path.join(folder, 'clip.mp4'));
}

async function prepareTexts(css) {
  const out = [];
  for (const e of await win.driver.findElements(By.css(css))) out.push(await e.getText());
  return out;
}
const prepareClick = (css) => win.click(By.css(css));
// Sets a select or text box the way a person would, so the screen sees a change.
async function prepareSet(css, value) {
  await win.driver.executeScript(`const e = document.querySelector(arguments[0]);
    e.value = arguments[1]; e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`, css, value);
}
// Waits until `fn` holds; the last value seen is in the failure, to show what the screen said.
async function prepareUntil(fn, what) {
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
// The rows of the audio table as [file, what happens], once the plan isn't being checked.
async function plannedItems() {
  if ((await win.driver.findElements(By.id('deliver-pending'))).length) return null;
  const rows = await win.driver.findElements(By.css('#plan-items tbody tr'));
  const out = [];
  for (const r of rows) {
    out.push([await r.findElement(By.css('.plan-file')).getText(), await r.findElement(By.css('.plan-action')).getText(),
      await r.getAttribute('data-joined')]);
  }
  return out;
}

test('a scanned folder is planned for REAPER, then for another DAW with an AAF', async () => {
  const { driver, call } = win;
  const song = path.join(home, 'Song');
  const dest = path.join(home, 'Sessions');
  makeSongFolder(song, path.join(home, 'Made'));
  fs.mkdirSync(dest);
  const before = fs.readdirSync(song).sort();

  await prepareClick('button[data-screen="prepare"]');
  assert.match(await driver.findElement(By.id('screen-line')).getText(), /^Take a folder of stems into a DAW session/);
  await call('zelv_test_answer_dialog', { answer: song });
  await prepareClick('#prepare-choose');
  await prepareUntil(async () => /^7 files · 5 audio · 1 MIDI · 1 video$/.test(await win.textOf(By.id('prepare-summary'))), 'the scan summary');
  assert.equal(await driver.findElement(By.id('deliver-name')).getAttribute('value'), 'Song');
  await call('zelv_test_answer_dialog', { answer: dest });
  await prepareClick('#deliver-choose-destination');
  await prepareUntil(async () => (await win.textOf(By.id('deliver-destination'))) === dest, 'the chosen destination');

  // REAPER: the pair joined, the AIFF converted, the cut-short file rewritten, the clips at their
  // time stamps, MIDI and the picture on their own tracks.
  await prepareClick('#deliver-daw-reaper');
  await prepareClick('#deliver-check');
  await driver.wait(until.elementLocated(By.id('build-plan')), wait);
  const reaperItems = [
    ['Audio/01 Kick.wav', 'Copied unchanged', 'no'],
    ['Audio/02 Bass.wav', '44.1 kHz → 48 kHz, 16-bit → 24-bit', 'no'],
    ['Audio/03 Piano.wav', 'left + right joined into stereo', 'yes'],
    ['Audio/04 Lead Vox.wav', 'rewritten with a correct header', 'no'],
  ];
  await prepareUntil(async () => JSON.stringify(await plannedItems()) === JSON.stringify(reaperItems), 'the REAPER items');
  assert.deepEqual(await prepareTexts('#plan-items .plan-start'), ['0:00.0', '0:00.0', '0:02.0', '0:00.0']);
  assert.equal(await win.textOf(By.id('plan-folder')), 'Song (Zelv Audio)');
  assert.equal(await win.textOf(By.id('plan-outdir')), path.join(dest, 'Song (Zelv Audio)'));
  assert.equal(await win.textOf(By.id('plan-session')), 'Session file: Song.RPP');
  assert.deepEqual(await prepareTexts('#plan-notes li'), [
    '1 file will be converted to 48 kHz. Zelv uses a high-quality converter; the originals are untouched.',
    '1 file will be written as 24-bit WAV.',
    'Clips are placed by their time stamps, so they line up as recorded.',
    '1 file still has a serious problem (see Check). You can build anyway.',
    '1 MIDI file goes in the MIDI folder and on MIDI tracks with their notes. MIDI holds the notes, not the sound: choose an instrument for each track.',
    'The picture, clip.mp4, is copied into the Video folder unchanged and placed on a video track.',
  ]);
  assert.equal(await win.textOf(By.css('#plan-midi .plan-file')), 'MIDI/05 Chords.mid');
  assert.equal(await win.textOf(By.css('#plan-midi td:nth-child(4)')), '3');
  assert.equal(await win.textOf(By.css('#plan-video .plan-file')), 'Video/clip.mp4');
  assert.deepEqual(await prepareTexts('#plan-items .plan-group-name'), ['Drums', 'Bass', 'Keys', 'Vocals']);
  // The scan's finding about the cut-short file, under the serious ones.
  assert.equal(await win.textOf(By.css('#plan-findings [data-severity="critical"] h4')), 'Serious problems (1)');
  assert.deepEqual(await prepareTexts('#plan-findings li'),
    ['Lead Vox.wav: The file is shorter than its header says. It may be an incomplete download or copy.']);
  assert.equal((await driver.findElements(By.id('plan-space'))).length, 0);
  // Sorted by size, largest first (the joined pair), and back to the track order.
  await prepareClick('#plan-items button[data-sort="size"]');
  await prepareClick('#plan-items button[data-sort="size"]');
  await prepareUntil(async () => (await plannedItems())?.[0]?.[0] === 'Audio/03 Piano.wav', 'the largest file first');
  await prepareClick('#plan-items button[data-sort="size"]');
  await prepareUntil(async () => JSON.stringify(await plannedItems()) === JSON.stringify(reaperItems), 'the track order again');
  // The tempo comes from the MIDI file until the user gives one; then it is confirmed.
  assert.equal(await win.textOf(By.id('deliver-tempo-mark')), 'From the files: 120 BPM');
  await prepareSet('#deliver-tempo', '96');
  await prepareUntil(async () => (await win.textOf(By.id('deliver-tempo-mark'))) === '✓ Confirmed', 'the confirmed tempo');
  await prepareSet('#deliver-tonic', 'F#');
  await prepareSet('#deliver-mode', 'minor');
  await prepareUntil(async () => (await win.textOf(By.id('deliver-key-mark'))) === '✓ Confirmed', 'the confirmed key');
  // The MIDI file's own tempo now differs from the session's.
  await prepareUntil(async () => (await prepareTexts('#plan-notes li')).includes(
    'Written at a different tempo from the session (96 BPM): Chords.mid (120 BPM). The notes play at the session tempo.'), 'the tempo note');
  await win.grabScreen('prepare-reaper.png');

  // Another DAW at 44.1 kHz in 16 bits, with an AAF: changed one after another, faster than the
  // plan is made, and the plan shown is the one for the last choices.
  await prepareClick('#deliver-daw-other');
  await prepareClick('#deliver-aaf');
  await prepareSet('#deliver-format', 'i16');
  await prepareSet('#deliver-rate', '44100');
  const otherItems = [
    ['Audio/01 Kick.wav', '48 kHz → 44.1 kHz, 24-bit → 16-bit', 'no'],
    ['Audio/02 Bass.wav', 'AIFF → WAV', 'no'],
    ['Audio/03 Piano.wav', 'left + right joined into stereo, 48 kHz → 44.1 kHz, 24-bit → 16-bit', 'yes'],
    ['Audio/04 Lead Vox.wav', '48 kHz → 44.1 kHz, 24-bit → 16-bit', 'no'],
  ];
  await prepareUntil(async () => JSON.stringify(await plannedItems()) === JSON.stringify(otherItems), 'the items for another DAW');
  assert.equal(await win.textOf(By.id('plan-session')), 'No session file: the numbered files alone · AAF: Song.aaf');
  assert.deepEqual(await prepareTexts('#plan-notes li'), [
    '3 files will be converted to 44.1 kHz. Zelv uses a high-quality converter; the originals are untouched.',
    '3 files will be written as 16-bit WAV.',
    'Clips are placed by their time stamps, so they line up as recorded.',
    '1 file still has a serious problem (see Check). You can build anyway.',
    '1 MIDI file goes in the MIDI folder. MIDI holds the notes, not the sound: choose an instrument for each track.',
    'Written at a different tempo from the session (96 BPM): Chords.mid (120 BPM). The notes play at the session tempo.',
    'The picture, clip.mp4, is copied into the Video folder unchanged.',
    'An AAF of the session comes too (Song.aaf), made for video editors: Premiere Pro, DaVinci Resolve and Media Composer.',
  ]);
  // Leaving "another DAW" takes the AAF tick with it.
  await prepareClick('#deliver-daw-flStudio');
  await prepareUntil(async () => (await win.textOf(By.id('plan-session'))) === 'No session file: the numbered files alone', 'no AAF for FL Studio');
  assert.equal(await driver.findElement(By.id('deliver-aaf')).getAttribute('disabled'), 'true');
  assert.ok((await prepareTexts('#plan-notes li')).includes('These stems start at different times, and FL Studio puts every dragged ' +
    'file at bar 1. Send stems makes files that all start at bar 1, which line up in FL.'));
  await prepareClick('#deliver-daw-other');
  await prepareUntil(async () => (await prepareTexts('#plan-aaf')).length === 1, 'the AAF again for another DAW');

  // A file set aside leaves the plan; its partner then stands alone.
  await prepareClick('#deliver-set-aside summary');
  await prepareClick('.set-aside-pick[data-rel="Piano R.wav"]');
  await prepareUntil(async () => JSON.stringify((await plannedItems())?.map((r) => r[0])) ===
    JSON.stringify(['Audio/01 Kick.wav', 'Audio/02 Bass.wav', 'Audio/03 Piano L.wav', 'Audio/04 Lead Vox.wav']), 'the plan without the right half');
  await win.grabScreen('prepare-other.png');

  // Everything set aside: the engine's refusal, in its own words.
  for (const rel of ['Kick.wav', 'Piano L.wav', 'Bass.aiff', 'Lead Vox.wav', 'Chords.mid']) await prepareClick(`.set-aside-pick[data-rel="${rel}"]`);
  await prepareUntil(async () => (await win.textOf(By.id('deliver-problem'))) ===
    'There are no tracks to build. Add some on the Arrange screen.', 'the refusal');
  assert.equal((await driver.findElements(By.id('build-plan'))).length, 0);
  for (const rel of ['Kick.wav', 'Piano L.wav', 'Piano R.wav', 'Bass.aiff', 'Lead Vox.wav', 'Chords.mid']) await prepareClick(`.set-aside-pick[data-rel="${rel}"]`);
  await prepareUntil(async () => (await plannedItems())?.length === 4, 'the plan back');
  assert.equal((await driver.findElements(By.id('deliver-problem'))).length, 0);

  // The tidy part plans the same folder in place, under the session plan.
  await driver.wait(until.elementLocated(By.css('#prepare-deliver #samples-tidy #tidy-plan')), wait);
  assert.ok((await prepareTexts('#samples-tidy .tidy-moves li')).length >= 1);
  await driver.executeScript('document.getElementById("samples-tidy").scrollIntoView()');
  await win.grabScreen('prepare-tidy.png');

  // Leaving the screen and coming back finds the choices and the checked plan as they were.
  await prepareClick('button[data-screen="home"]');
  await driver.wait(until.elementLocated(By.id('open-folder')), wait);
  await prepareClick('button[data-screen="prepare"]');
  await prepareUntil(async () => (await plannedItems())?.length === 4, 'the plan kept');
  assert.equal(await driver.findElement(By.id('deliver-daw-other')).isSelected(), true);
  assert.equal(await driver.findElement(By.id('deliver-aaf')).isSelected(), true);
  assert.equal(await driver.findElement(By.id('deliver-tempo')).getAttribute('value'), '96');
  assert.equal(await driver.findElement(By.id('deliver-tonic')).getAttribute('value'), 'F#');
  assert.equal(await win.textOf(By.id('deliver-destination')), dest);
  assert.equal(await win.textOf(By.id('plan-session')), 'No session file: the numbered files alone · AAF: Song.aaf');

  // Planning wrote nothing, here or in the destination.
  assert.deepEqual(fs.readdirSync(song).filter((n) => !n.startsWith('.')).sort(), before);
  assert.deepEqual(fs.readdirSync(dest), []);
});

test("a folder unpacked from a zip is saved where the user looks, not among Zelv's own files", async () => {
  const { driver, call } = win;
  const folder = path.join(home, 'Zipped song');
  makeSongFolder(folder, path.join(home, 'Made for the zip'));
  const archive = path.join(home, 'Zipped song.zip');
  const zipped = spawnSync('zip', ['-q', '-r', archive, 'Zipped song'], { cwd: home, encoding: 'utf8' });
  assert.equal(zipped.status, 0, `zip: ${zipped.stderr ?? zipped.error}`);

  await prepareClick('button[data-screen="prepare"]');
  await call('zelv_test_answer_dialog', { answer: archive });
  await prepareClick('#prepare-choose');
  await prepareUntil(async () => /^7 files/.test(await win.textOf(By.id('prepare-summary'))), 'the unpacked folder scanned');
  const unpacked = await win.textOf(By.css('#prepare-folder .folder-path'));
  assert.ok(unpacked.startsWith(path.join(home, 'data')), unpacked);
  await prepareUntil(async () => (await win.textOf(By.id('deliver-destination'))) !== 'No place chosen yet', 'a destination');
  const destination = await win.textOf(By.id('deliver-destination'));
  assert.ok(!destination.startsWith(path.join(home, 'data')), destination);
  await driver.wait(until.elementLocated(By.id('deliver-check')), wait);
});

test('a scan stopped before the end says so and offers no plan of files it never read', async () => {
  fs.mkdirSync(heldScan);
  for (const name of ['Kick.wav', 'Bass.wav'])
    sox('-n', '-r', '48000', '-b', '24', path.join(heldScan, name), 'synth', '1', 'sine', '110');
  await prepareClick('button[data-screen="prepare"]');
  await win.call('zelv_test_answer_dialog', { answer: heldScan });
  await prepareClick('#prepare-choose');
  await win.driver.wait(until.elementLocated(By.id('prepare-stop')), wait);
  await prepareClick('#prepare-stop');
  const stopped = 'Scan stopped before the end: choose the folder again to plan its session. 0 files · 0 audio';
  await prepareUntil(async () => {
    const shown = await win.textOf(By.id('prepare-summary'));
    return shown === stopped || shown;
  }, 'the stopped scan');
  // The engine plans only from a scan that finished, so no plan is offered over this one.
  assert.equal((await win.driver.findElements(By.id('prepare-deliver'))).length, 0);
  assert.equal((await win.driver.findElements(By.id('deliver-check'))).length, 0);
  assert.deepEqual(fs.readdirSync(heldScan).sort(), ['Bass.wav', 'Kick.wav']);
  await win.grabScreen('prepare-stopped.png');
});
