// The studio screens in the real window: a batch that says what it lacks until it can run, then
// three generated deliveries (one at the wrong sample rate) checked into a new batch folder with
// its summaries, then the audit view listing the run, filtered to the batch folder (kept across a
// visit to another screen) and saved as CSV; then a watch folder, whose choices outlast a visit to
// another screen and which looks again at once when stopped and started while a look ends; then
// two studio profiles used one after the other, the first one's terms, style and build defaults
// reaching a folder's scan and plan, and this computer's set-up saved as a profile. Keeps
// screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { sox, wait, windowForFile } from './session.mjs';

const file = windowForFile('studio');
const { home } = file;
// A look at this watch folder waits until Stop is pressed, however fast the machine is.
const heldWatch = path.join(home, 'Held watch');
process.env.ZELV_TEST_HOLD_WATCH = heldWatch;
let win;
let batchFolder;
before(async () => {
  win = await file.opened;
});

const click = (id) => win.click(By.id(id));

const textOf = (id) => win.textOf(By.id(id));

test('a batch of three deliveries is checked into its own folder with a summary', async () => {
  const { driver, call } = win;
  const incoming = path.join(home, 'Incoming');
  for (const [name, rate] of [['Harbour', 48000], ['Quay', 48000], ['Lighthouse', 44100]]) {
    fs.mkdirSync(path.join(incoming, name), { recursive: true });
    sox('-n', '-r', String(rate), '-b', '24', '-c', '2', path.join(incoming, name, 'Mix.wav'), 'synth', '2', 'sine', '440', 'vol', '0.1');
  }
  const reports = path.join(home, 'Reports');
  fs.mkdirSync(reports);
  const specPath = path.join(home, 'Rates.zelvspec');
  const saved = await call('delivery_save_spec', {
    path: specPath,
    spec: { zelvspec: 1, name: 'Masters at 48k', revision: 1, audio: { sampleRates: [48000] } },
  });
  assert.equal(typeof saved, 'object', String(saved));

  await driver.findElement(By.css('button[data-screen="batch"]')).click();
  // Until it has deliveries and a reports folder the run can't start, looks it, and says what it lacks.
  await driver.wait(until.elementLocated(By.id('batch-spec-name')), wait);
  const runButton = await driver.findElement(By.id('batch-run'));
  assert.equal(await runButton.isEnabled(), false);
  assert.equal(await runButton.getCssValue('cursor'), 'not-allowed');
  assert.equal(await runButton.getCssValue('border-top-style'), 'dashed');
  assert.equal(await textOf('batch-needs'), 'Add a delivery folder and choose the reports folder to check the deliveries.');
  assert.equal(await runButton.getAttribute('aria-describedby'), 'batch-needs');
  await call('zelv_test_answer_dialog', { answer: incoming });
  await click('batch-add-parent');
  await driver.wait(async () => (await driver.findElements(By.css('#batch-folders li'))).length === 3, wait);
  const listed = [];
  for (const li of await driver.findElements(By.css('#batch-folders li'))) listed.push(await li.getText());
  assert.deepEqual(listed, ['Harbour', 'Lighthouse', 'Quay']);
  assert.equal(await textOf('batch-needs'), 'Choose the reports folder to check the deliveries.');
  assert.equal(await runButton.isEnabled(), false);
  await call('zelv_test_answer_dialog', { answer: reports });
  await click('batch-output');
  await driver.wait(async () => (await textOf('batch-output-path')) === reports, wait);
  assert.deepEqual(await driver.findElements(By.id('batch-needs')), []);
  assert.equal(await runButton.isEnabled(), true);
  await call('zelv_test_answer_dialog', { answer: specPath });
  await click('batch-open-spec');
  await driver.wait(async () => (await textOf('batch-spec-name')) === 'Masters at 48k (revision 1)', wait);
  await click('batch-format-csv');

  await click('batch-run');
  const summary = await driver.wait(until.elementLocated(By.id('batch-summary')), wait);
  assert.equal(await summary.getText(), "3 deliveries: 2 meet the spec, 1 doesn't");
  assert.deepEqual(await driver.findElements(By.id('batch-problem')), []);
  const rows = [];
  for (const row of await driver.findElements(By.css('#batch-items tbody tr'))) {
    const cells = await row.findElements(By.css('td'));
    rows.push(`${await cells[0].getText()}|${(await cells[1].getText()).split('\n')[0]}`);
  }
  assert.deepEqual(rows, ['Harbour|Meets the spec', "Lighthouse|Doesn't meet the spec", 'Quay|Meets the spec']);
  await win.grabScreen('studio-batch.png');

  batchFolder = await textOf('batch-out-dir');
  assert.equal(path.dirname(batchFolder), reports);
  assert.match(path.basename(batchFolder), /^Batch \d{4}-\d\d-\d\d \d\d\.\d\d$/);
  const files = fs.readdirSync(batchFolder);
  for (const f of ['Batch summary.html', 'Batch summary.pdf', 'Batch summary.csv', '.zelv-batch.json',
    'Harbour - delivery report.csv', 'Lighthouse - reply to sender.txt']) {
    assert.ok(files.includes(f), `${f} in ${files.join(', ')}`);
  }
  const csv = fs.readFileSync(path.join(batchFolder, 'Batch summary.csv'), 'utf8').trim().split('\n');
  assert.equal(csv.length, 4);
  assert.ok(csv[0].endsWith(',Receipt'), csv[0]);
  // The deliveries were only read.
  assert.deepEqual(fs.readdirSync(path.join(incoming, 'Harbour')), ['Mix.wav']);
});

test('the audit view lists the run newest first, by folder, and saves it as CSV', async () => {
  const { driver, call } = win;
  assert.ok(batchFolder, 'the batch ran');
  await driver.findElement(By.css('button[data-screen="audit"]')).click();
  const first = await driver.wait(until.elementLocated(By.css('#audit-entries li:first-child')), wait);
  assert.equal(await first.getAttribute('data-action'), 'batchCheck');
  assert.match(await first.getText(), /3 deliveries checked against Masters at 48k \(revision 1\): 2 passed, 1 failed, 0 couldn't be checked/);

  await driver.findElement(By.css('#audit-kind option[value="changed"]')).click();
  await driver.wait(until.elementLocated(By.id('audit-empty')), wait);
  await driver.findElement(By.css('#audit-kind option[value="checks"]')).click();
  await driver.wait(until.elementLocated(By.css('#audit-entries li')), wait);

  await call('zelv_test_answer_dialog', { answer: batchFolder });
  await click('audit-folder');
  await driver.wait(async () => (await textOf('audit-folder-path')) === batchFolder, wait);
  await driver.wait(async () => {
    const items = await driver.findElements(By.css('#audit-entries li'));
    return items.length === 1;
  }, wait);
  await win.grabScreen('studio-audit.png');
  // Another screen and back: the same filters, and the same one entry.
  await driver.findElement(By.css('button[data-screen="batch"]')).click();
  await driver.findElement(By.css('button[data-screen="audit"]')).click();
  assert.equal(await textOf('audit-folder-path'), batchFolder);
  assert.equal(await driver.findElement(By.id('audit-kind')).getAttribute('value'), 'checks');
  await driver.wait(async () => (await driver.findElements(By.css('#audit-entries li'))).length === 1, wait);

  const target = path.join(home, 'Trail.csv');
  await call('zelv_test_answer_dialog', { answer: target });
  await click('audit-csv');
  assert.equal(await textOf('audit-saved'), `Saved 1 entry to ${target}`);
  const lines = fs.readFileSync(target, 'utf8').trim().split('\n');
  assert.equal(lines[0], 'When,Action,Folder,What happened,Files,Output,By,Recorded in,Details');
  assert.equal(lines.length, 2);
  assert.match(lines[1], /Batch checked/);

  // A log that is there but can't be read is said so, and no earlier list stands in for it.
  const log = path.join(home, 'data', 'Zelv Audio', 'audit-log.jsonl');
  fs.renameSync(log, `${log}.kept`);
  fs.mkdirSync(log);
  try {
    await click('audit-all-folders');
    await driver.wait(until.elementLocated(By.id('audit-problem')), wait);
    assert.match(await textOf('audit-problem'), /^Couldn't read the audit trail \(.*audit-log\.jsonl\): /);
    assert.equal((await driver.findElements(By.id('audit-entries'))).length, 0);
    assert.equal((await driver.findElements(By.id('audit-empty'))).length, 0);
    await win.grabScreen('studio-audit-unreadable.png');
  } finally {
    fs.rmdirSync(log);
    fs.renameSync(`${log}.kept`, log);
  }
});

test('a watch folder checks the delivery already there when asked to, then stops', async () => {
  const { driver, call } = win;
  const watched = path.join(home, 'Watched');
  fs.mkdirSync(path.join(watched, 'Ferry'), { recursive: true });
  const wav = path.join(watched, 'Ferry', 'Mix.wav');
  sox('-n', '-r', '48000', '-b', '24', '-c', '2', wav, 'synth', '1', 'sine', '440', 'vol', '0.1');
  const old = new Date(Date.now() - 10 * 60 * 1000);
  fs.utimesSync(wav, old, old);
  const reports = path.join(home, 'Watch reports');
  fs.mkdirSync(reports);

  await driver.findElement(By.css('button[data-screen="watch"]')).click();
  await call('zelv_test_answer_dialog', { answer: watched });
  await click('watch-root');
  await driver.wait(async () => (await textOf('watch-root-path')) === watched, wait);
  await call('zelv_test_answer_dialog', { answer: reports });
  await click('watch-output');
  await driver.wait(async () => (await textOf('watch-output-path')) === reports, wait);
  await driver.wait(async () => (await driver.findElements(By.id('watch-spec-name'))).length === 1, wait);
  await click('watch-existing');
  // Leaving the screen before starting keeps what was chosen.
  const spec = await textOf('watch-spec-name');
  await driver.findElement(By.css('button[data-screen="audit"]')).click();
  await driver.findElement(By.css('button[data-screen="watch"]')).click();
  assert.equal(await textOf('watch-root-path'), watched);
  assert.equal(await textOf('watch-output-path'), reports);
  assert.equal(await textOf('watch-spec-name'), spec);
  assert.equal(await driver.findElement(By.id('watch-existing')).isSelected(), true);
  await click('watch-start');
  const checked = await driver.wait(until.elementLocated(By.css('#watch-checked li')), wait);
  assert.match(await checked.getText(), /^Ferry · /);
  await driver.wait(until.elementLocated(By.id('watch-last')), wait);
  assert.ok(fs.existsSync(path.join(reports, 'Watch log.csv')));
  assert.ok(fs.existsSync(path.join(reports, '.zelv-watch.json')));
  await click('watch-stop');
  await driver.wait(until.elementLocated(By.id('watch-start')), wait);
});

test('a watch stopped and started again at once looks again as soon as the stopped look ends', async () => {
  const { driver, call } = win;
  fs.mkdirSync(path.join(heldWatch, 'Tug'), { recursive: true });
  sox('-n', '-r', '48000', '-b', '24', '-c', '2', path.join(heldWatch, 'Tug', 'Mix.wav'), 'synth', '0.1', 'sine', '440');
  await call('zelv_test_answer_dialog', { answer: heldWatch });
  await click('watch-root');
  await driver.wait(async () => (await textOf('watch-root-path')) === heldWatch, wait);
  await click('watch-start');
  await driver.wait(until.elementLocated(By.id('watch-stop-look')), wait);
  // Stop, and Start while the stopped look is still ending.
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const start = () => {
      const button = document.getElementById('watch-start');
      if (!button) return setTimeout(start, 0);
      button.click();
      return done();
    };
    document.getElementById('watch-stop').click();
    Promise.resolve().then(start);`);
  // The stopped look ends, finding the delivery still arriving; the started watch's own look is
  // under way then, not half a minute later.
  await driver.wait(async () => (await driver.findElements(By.css('#watch-waiting li'))).length === 1
    && (await driver.findElements(By.id('watch-stop-look'))).length === 1, wait);
  assert.equal(await textOf('watch-waiting'), 'Tug');
  await click('watch-stop');
  await driver.wait(until.elementLocated(By.id('watch-start')), wait);
  await driver.wait(async () => (await driver.findElements(By.id('watch-stop-look'))).length === 0, wait);
});

// Opens the profile at `file` on the studio profile screen and uses it.
async function useProfile(file, heading) {
  const { driver, call } = win;
  await driver.findElement(By.css('button[data-screen="profile"]')).click();
  await call('zelv_test_answer_dialog', { answer: file });
  await click('profile-open');
  await driver.wait(async () => (await textOf('profile-name')) === heading, wait);
  await click('profile-use');
}

test('a studio profile is used, its terms, style and build defaults reach a scan, and this set-up is saved', async () => {
  const { driver, call } = win;
  const north = path.join(home, 'North.zelvprofile');
  const written = await call('profile_save', {
    path: north,
    profile: {
      zelvprofile: 1, name: 'North', revision: 2,
      lexicon: [{ term: 'zorblat', group: 'guitars' }],
      style: { names: { guitars: 'Strings & Frets' }, colours: {} },
      build: { daw: 'ableton', sampleRate: 44100, format: 'i16', aaf: false },
    },
  });
  assert.equal(written, north);
  const south = path.join(home, 'South.zelvprofile');
  await call('profile_save', { path: south, profile: { zelvprofile: 1, name: 'South', lexicon: [{ term: 'quibble', group: 'keys' }] } });

  await useProfile(north, 'North (revision 2)');
  const summary = [];
  for (const li of await driver.findElements(By.css('#profile-summary li'))) summary.push(await li.getText());
  assert.ok(summary.includes('1 naming term'), summary.join(' | '));
  assert.deepEqual(await driver.findElements(By.id('profile-problems')), []);
  assert.equal(await textOf('profile-line'), 'Using "North" (revision 2) on this computer.');

  // A folder scanned now: the profile's term labels a file, its group style names the group, and
  // its build defaults are the Deliver step's first choices.
  const folder = path.join(home, 'Terms');
  fs.mkdirSync(folder);
  sox('-n', '-r', '48000', '-b', '24', path.join(folder, 'zorblat 1.wav'), 'synth', '2', 'sine', '1000', 'vol', '0.3');
  sox('-n', '-r', '48000', '-b', '24', path.join(folder, 'Other.wav'), 'synth', '2', 'sine', '300', 'vol', '0.3');
  await driver.findElement(By.css('button[data-screen="prepare"]')).click();
  await call('zelv_test_answer_dialog', { answer: folder });
  await click('prepare-choose');
  await driver.wait(async () => {
    try {
      return (await textOf('prepare-folder')).includes(folder) && (await textOf('prepare-summary')) === '2 files · 2 audio';
    } catch {
      return false;
    }
  }, wait);
  assert.equal(await textOf('deliver-defaults'), 'Defaults: North (studio profile)');
  assert.equal(await driver.findElement(By.id('deliver-daw-ableton')).isSelected(), true);
  assert.equal(await driver.findElement(By.id('deliver-rate')).getAttribute('value'), '44100');
  assert.equal(await driver.findElement(By.id('deliver-format')).getAttribute('value'), 'i16');
  await click('deliver-check');
  let group = null;
  await driver.wait(async () => {
    for (const tr of await driver.findElements(By.css('#plan-items tr.plan-item'))) {
      if ((await tr.findElement(By.css('.plan-name .muted')).getText()) === 'zorblat 1.wav')
        group = await tr.findElement(By.css('.plan-group-name')).getText();
    }
    return group === 'Strings & Frets';
  }, wait).catch(() => assert.fail(`the termed file's group in the plan; last seen ${group}`));
  // Back on the studio profile screen, the profile opened and how its use went are as they were.
  await driver.findElement(By.css('button[data-screen="profile"]')).click();
  assert.equal(await textOf('profile-name'), 'North (revision 2)');
  assert.equal(await textOf('profile-line'), 'Using "North" (revision 2) on this computer.');

  // A second profile adds its term to the first one's; the saved set-up holds both, the first
  // one's build defaults and the second one's (empty) style.
  await useProfile(south, 'South (revision 1)');
  await call('zelv_test_answer_dialog', { answer: path.join(home, 'Shared.json') });
  await click('profile-save');
  assert.equal(await textOf('profile-line'), "Saved as Shared.zelvprofile (revision 2). Share it with the studio's other computers.");
  const saved = JSON.parse(fs.readFileSync(path.join(home, 'Shared.zelvprofile'), 'utf8'));
  assert.equal(saved.name, 'South');
  assert.equal(saved.revision, 2);
  assert.deepEqual(saved.lexicon.map((t) => `${t.term}:${t.group}`), ['zorblat:guitars', 'quibble:keys']);
  assert.deepEqual(saved.build, { daw: 'ableton', sampleRate: 44100, format: 'i16', aaf: false });
  assert.deepEqual(saved.style.names, {});
  await win.grabScreen('studio-profile.png');
});
