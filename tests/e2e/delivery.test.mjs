// The delivery check screen in the real window: a generated delivery with known faults (a master
// far too loud, one at the wrong sample rate) checked against a specification file, each fault seen
// in the summary and the results, the filter by outcome, the specification saved under the name
// the program gives it, and the loudness copies written outside the delivery; a receipt saved after
// a check, refused once a file changed, then opened and compared; a spec someone gave the user with
// its revision news; a check against a sender's receipt with the outcomes that differ from theirs;
// the spec editor's field problems and presets; every shipped example opening in the editor
// without a problem; Stop during a running check.
// Keeps screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { sox, wait, windowForFile } from './session.mjs';

const file = windowForFile('delivery');
const { home } = file;
let win;
before(async () => {
  win = await file.opened;
});

// Clicks the element with `id` once it is scrolled into view, as a user would reach it.
const click = (id) => win.click(By.id(id));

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
    // A wrong rate only warns: it is counted as a warning wherever counts are shown.
    severity: { sampleRate: 'warningOnly' },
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
  // One set of counts, worded alike: the summary line counts the warning-only failure as the card does.
  assert.match(await driver.findElement(By.id('check-counts')).getText(), /^\d+ passed · 1 failed · 1 warning$/);
  const verdictOf = async (subject) =>
    driver.findElement(By.css(`#check-summary .card[data-subject="${subject}"] .verdict`)).getText();
  assert.equal(await verdictOf('Wrong rate.wav'), 'Passes, with 1 warning');
  assert.equal(await verdictOf('Loud master.wav'), 'Fails: 1 thing to fix');

  // Only the failures, when the table is filtered: the two faults and nothing from the good file.
  await driver.findElement(By.css('#results-filter option[value="fail"]')).click();
  const failed = [];
  for (const row of await driver.findElements(By.css('#check-results tbody tr'))) {
    const cells = await row.findElements(By.css('td'));
    failed.push(`${await cells[0].getText()}|${await cells[1].getText()}`);
  }
  assert.ok(failed.includes('Loud master.wav|Loudness'), failed.join(', '));
  assert.ok(failed.includes('Wrong rate.wav|Sample rate'), failed.join(', '));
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

// Waits for the element with `id` and gives its text.
const textOf = (id) => win.textOf(By.id(id));

// The delivery checks screen, in the mode of the tab `id`.
async function openChecks(id) {
  await win.driver.findElement(By.css('button[data-screen="checks"]')).click();
  await click(id);
}

// Types `text` over what an input holds, key by key as a user would.
async function retype(input, text) {
  const old = await input.getAttribute('value');
  await input.sendKeys(Key.END, ...Array(old.length).fill(Key.BACK_SPACE), text);
}

// Points the next file dialog at `answer`, then clicks `id`.
async function answerThenClick(answer, id) {
  await win.call('zelv_test_answer_dialog', { answer });
  await click(id);
}

test('a receipt is saved after a check, refused once a file changed, and the change shows in the comparison', async () => {
  const { driver } = win;
  const delivery = path.join(home, 'Receipt delivery');
  fs.mkdirSync(delivery);
  for (const name of ['One.wav', 'Two.wav']) {
    sox('-n', '-r', '48000', '-b', '24', '-c', '2', path.join(delivery, name), 'synth', '2', 'sine', '440', 'vol', '0.075');
  }
  const out = path.join(home, 'Receipts');
  fs.mkdirSync(out);
  await openChecks('mode-own');
  await answerThenClick(delivery, 'choose-delivery');
  await driver.wait(async () => (await textOf('delivery-root')) === delivery, wait);
  await click('run-check');
  await driver.wait(until.elementLocated(By.id('check-headline')), wait);

  await answerThenClick(out, 'receipt-save');
  assert.match(await textOf('receipt-saved'), /^Saved the receipt as .*Zelv check receipt\.zelvcheck, with a text copy beside it\./);
  const receipt = path.join(out, 'Zelv check receipt.zelvcheck');
  assert.ok(fs.existsSync(receipt));

  // Changed after the check, the delivery gets no receipt under the old verdict.
  sox('-n', '-r', '48000', '-b', '24', '-c', '2', path.join(delivery, 'Two.wav'), 'synth', '2', 'sine', '550', 'vol', '0.075');
  await answerThenClick(out, 'receipt-save');
  assert.equal(await textOf('receipt-problem'), 'The delivery changed since the check: check it again.');
  assert.deepEqual(fs.readdirSync(out).filter((f) => f.endsWith('.zelvcheck')), ['Zelv check receipt.zelvcheck']);

  await answerThenClick(receipt, 'receipt-open');
  assert.ok((await textOf('receipt-verdict')).length > 0);
  await answerThenClick(delivery, 'receipt-compare');
  const headline = await textOf('receipt-headline');
  assert.match(headline, /1 file/, headline);
  const changed = await driver.findElements(By.css('#receipt-changes li[data-path="Two.wav"]'));
  assert.equal(changed.length, 1, headline);
  assert.deepEqual(await driver.findElements(By.css('#receipt-changes li[data-path="One.wav"]')), []);
  await win.grabScreen('delivery-receipt.png');
});

test('a spec someone gave is described, checked against, and a newer revision says what changed', async () => {
  const { driver, call } = win;
  const given = path.join(home, 'Broadcast.zelvspec');
  const spec = await call('delivery_open_spec', { path: given });
  assert.equal(typeof spec, 'object', String(spec));
  const newer = path.join(home, 'Broadcast r3.zelvspec');
  const saved = await call('delivery_save_spec', { path: newer, spec: { ...spec, revision: 3, audio: { sampleRates: [44100, 48000] } } });
  assert.equal(typeof saved, 'object', String(saved));

  await openChecks('mode-given');
  await answerThenClick(given, 'given-open');
  assert.equal(await textOf('given-name'), 'Broadcast masters (revision 2)');
  assert.equal(await textOf('given-origin'), 'Where it came from: Not stated');
  assert.match(await textOf('given-cautions'), /The spec doesn't say where it came from: ask whoever sent it if you're unsure\./);
  assert.match(await driver.findElement(By.css('#given-rules summary')).getText(), /^What it checks \(\d+\)$/);
  assert.deepEqual(await driver.findElements(By.id('given-news')), []);
  await click('given-run');
  await driver.wait(until.elementLocated(By.id('check-headline')), wait);

  await answerThenClick(newer, 'given-open');
  assert.equal(await textOf('given-name'), 'Broadcast masters (revision 3)');
  const news = await textOf('given-news');
  assert.match(news, /^This is revision 3 of “Broadcast masters”\. You checked against revision 2 before: re-check your delivery against this one\./);
  assert.match(news, /44100|44\.1/);
  await driver.findElement(By.id('given-recheck'));
  await win.grabScreen('delivery-given-spec.png');
});

test("a check against a sender's receipt says where its rule outcomes differ from the sender's", async () => {
  const { driver } = win;
  const delivery = path.join(home, 'Intake delivery');
  fs.mkdirSync(delivery);
  const tone = (name, rate) => sox('-n', '-r', rate, '-b', '24', '-c', '2', path.join(delivery, name), 'synth', '2', 'sine', '440', 'vol', '0.075');
  tone('One.wav', '48000');
  tone('Two.wav', '48000');
  const out = path.join(home, 'Intake receipt');
  fs.mkdirSync(out);

  // The sender: checked against the spec, a receipt saved. A spec alone is set against nothing.
  await openChecks('mode-given');
  await answerThenClick(path.join(home, 'Broadcast.zelvspec'), 'given-open');
  await answerThenClick(delivery, 'choose-delivery');
  await driver.wait(async () => (await textOf('delivery-root')) === delivery, wait);
  await click('given-run');
  await driver.wait(until.elementLocated(By.id('check-headline')), wait);
  await answerThenClick(out, 'receipt-save');
  await driver.wait(until.elementLocated(By.id('receipt-saved')), wait);
  assert.deepEqual(await driver.findElements(By.id('receipt-differences')), []);
  const receipt = path.join(out, 'Zelv check receipt.zelvcheck');

  // The receiver: the same files checked against the receipt come out the same.
  await answerThenClick(receipt, 'given-open');
  await click('given-run');
  assert.equal(await textOf('receipt-differences-none'), "Every rule came out as in the sender's check.");

  // One file sent again at another rate: its sample rate fails where it passed for the sender (a
  // wrong rate only warns in this spec, so the verdict stays the same).
  tone('Two.wav', '44100');
  await click('given-run');
  await driver.wait(until.elementLocated(By.css('#receipt-differences-lines li')), wait);
  const lines = await texts('#receipt-differences-lines li');
  assert.deepEqual(lines, ['Sample rate on Two.wav: Pass for the sender, Fail now.']);
  await driver.executeScript(`document.getElementById('receipt-differences').scrollIntoView({ block: 'center' })`);
  await win.grabScreen('delivery-receipt-differences.png');
});

test("the spec editor shows a field's problem as it is typed and a preset fills the loudness rule", async () => {
  const { driver } = win;
  await openChecks('mode-own');
  await driver.findElement(By.css('#start-from option[value="blank"]')).click();
  assert.equal(await textOf('spec-name'), 'A blank spec (revision 1)');
  await driver.findElement(By.css('#spec-editor summary')).click();
  assert.match(await driver.findElement(By.css('#spec-editor [data-block="about"]')).getText(), /Give the spec a name\./);

  await driver.findElement(By.css('#loudness-preset option[value="spotify"]')).click();
  assert.match(await textOf('loudness-preset-note'), / Streaming services turn louder masters down rather than reject them: treat this as a guide\.$/);
  const target = await driver.findElement(By.css('input[name="loudness.targetLufs"]'));
  assert.equal(await target.getAttribute('value'), '-14');
  await retype(target, 'minus ten');
  const block = await driver.findElement(By.css('#spec-editor [data-block="loudness"]'));
  assert.match(await block.getText(), /Type a number, like -23 or 0\.5\./);
  // Typed by hand, the numbers are the user's own.
  await retype(target, '-16');
  assert.equal(await driver.findElement(By.id('loudness-preset')).getAttribute('value'), 'own');
  assert.doesNotMatch(await block.getText(), /Type a number/);
  assert.match(await textOf('spec-name'), /· edited$/);
  await win.grabScreen('delivery-spec-editor.png');
});

test('every shipped example opens in the editor without a field problem', async () => {
  const { driver, call } = win;
  const examples = await call('delivery_examples');
  assert.ok(Array.isArray(examples) && examples.length > 0, String(examples));
  await openChecks('mode-own');
  const problems = [];
  for (const [i, example] of examples.entries()) {
    await driver.findElement(By.css(`#start-from option[value="${i}"]`)).click();
    await driver.wait(async () => (await textOf('spec-name')).startsWith(`${example.name} (`), wait);
    if (!(await driver.executeScript('return document.getElementById("spec-editor").open'))) {
      await driver.findElement(By.css('#spec-editor summary')).click();
    }
    const shown = await driver.executeScript(`
      return [...document.querySelectorAll('#spec-editor .spec-field.has-problem')]
        .map((f) => f.querySelector('label').textContent + ': ' + f.querySelector('.field-problem').textContent);`);
    problems.push(...shown.map((p) => `${example.name} › ${p}`));
    // A tolerance of 0 is left out of the record, and shows as the 0 it stands for.
    if (example.truePeak && example.truePeak.toleranceDb === undefined) {
      const tolerance = await driver.findElement(By.css('input[name="truePeak.toleranceDb"]')).getAttribute('value');
      if (tolerance !== '0') problems.push(`${example.name} › true-peak tolerance shows "${tolerance}"`);
    }
  }
  assert.deepEqual(problems, []);
  assert.ok(examples.some((x) => x.truePeak && x.truePeak.toleranceDb === undefined), 'an example leaves its true-peak tolerance out');
});

test('Stop during a running check ends it with nothing changed', async () => {
  const { driver } = win;
  const delivery = path.join(home, 'Long delivery');
  fs.mkdirSync(delivery);
  // Hours of audio to measure, made from one file by hard links: the check is still reading when
  // Stop is pressed.
  const first = path.join(delivery, 'Take 0000.wav');
  sox('-n', '-r', '48000', '-b', '16', '-c', '2', first, 'synth', '60', 'sine', '440', 'vol', '0.1');
  for (let i = 1; i < 1500; i++) fs.linkSync(first, path.join(delivery, `Take ${String(i).padStart(4, '0')}.wav`));
  const before = fs.readdirSync(delivery).sort();

  await openChecks('mode-own');
  await driver.findElement(By.css('#start-from option[value="0"]')).click();
  await driver.findElement(By.css('#loudness-preset option[value="ebu-r128"]')).click();
  await answerThenClick(delivery, 'choose-delivery');
  await driver.wait(async () => (await textOf('delivery-root')) === delivery, wait);
  await click('run-check');
  const line = await driver.wait(until.elementLocated(By.css('#check-progress .progress-line')), wait);
  await driver.wait(async () => /^Reading the files \(\d+ of 1500\)$/.test(await line.getText()), wait);
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', line);
  await win.grabScreen('delivery-progress.png');
  await click('check-stop');
  assert.equal(await textOf('check-problem'), 'Stopped before finishing. Nothing was changed.');
  assert.deepEqual(await driver.findElements(By.id('check-headline')), []);
  assert.equal(await driver.findElement(By.id('run-check')).isEnabled(), true);
  assert.deepEqual(fs.readdirSync(delivery).sort(), before);
});

test('a long results table draws only the rows in view and reaches its last row by scrolling', async () => {
  const { driver, call } = win;
  const delivery = path.join(home, 'Many takes');
  fs.mkdirSync(delivery);
  const first = path.join(delivery, 'Take 0000.wav');
  sox('-n', '-r', '48000', '-b', '16', '-c', '2', first, 'synth', '0.5', 'sine', '440', 'vol', '0.1');
  for (let i = 1; i < 400; i++) fs.linkSync(first, path.join(delivery, `Take ${String(i).padStart(4, '0')}.wav`));
  const specPath = path.join(home, 'Rates.zelvspec');
  const saved = await call('delivery_save_spec', { path: specPath, spec: { zelvspec: 1, name: 'Rates', audio: { sampleRates: [48000] } } });
  assert.equal(typeof saved, 'object', String(saved));

  await openChecks('mode-own');
  await answerThenClick(specPath, 'open-spec');
  await driver.wait(async () => (await textOf('spec-name')).startsWith('Rates '), wait);
  await answerThenClick(delivery, 'choose-delivery');
  await driver.wait(async () => (await textOf('delivery-root')) === delivery, wait);
  await click('run-check');
  await driver.wait(until.elementLocated(By.id('check-headline')), wait);

  const drawn = async () => driver.findElements(By.css('#check-results tbody tr:not([aria-hidden])'));
  assert.ok((await drawn()).length <= 60, `${(await drawn()).length} rows drawn`);
  const lastRow = By.xpath('//table[@id="check-results"]//td[text()="Take 0399.wav"]');
  assert.deepEqual(await driver.findElements(lastRow), []);
  await driver.executeScript('const s = document.querySelector(".results-scroll"); s.scrollTop = s.scrollHeight;');
  await driver.wait(until.elementLocated(lastRow), wait);
  assert.ok((await drawn()).length <= 60);
});

test("Start from… offers the studio profile's specs first, and the screen opens on the profile's first", async () => {
  const { driver, call } = win;
  const [example] = await call('delivery_examples');
  const own = { ...example, name: 'North masters', revision: 4, loudness: { ...example.loudness, preset: null, targetLufs: -19, toleranceLu: 0.5 } };
  const file = await call('profile_save', {
    path: path.join(home, 'North.zelvprofile'),
    profile: { zelvprofile: 1, name: 'North', revision: 2, specs: [own] },
  });
  const profile = await call('profile_open', { path: file });
  assert.equal(profile.specs[0].name, 'North masters');
  // The screen reads the profile in use when it opens, as the studio profile screen leaves it.
  const useProfile = async (p) => {
    await driver.findElement(By.css('button[data-screen="home"]')).click();
    await driver.executeScript(
      'if (arguments[0]) localStorage.setItem("zelv.studioProfile", arguments[0]); else localStorage.removeItem("zelv.studioProfile");',
      p ? JSON.stringify(p) : null);
    await openChecks('mode-own');
  };
  const targetLufs = () => driver.findElement(By.css('input[name="loudness.targetLufs"]')).getAttribute('value');
  try {
    await useProfile(profile);
    await driver.wait(async () => (await textOf('spec-name')) === 'North masters (revision 4)', wait);
    const offered = await texts('#start-from option');
    assert.equal(offered[0], 'Start from…');
    assert.equal(offered[1], 'North masters (studio profile)');
    assert.equal(offered[2], example.name);
    assert.equal(offered[offered.length - 1], 'A blank spec');
    assert.equal(offered.filter((t) => t.endsWith(' (studio profile)')).length, 1);

    // Away to an example and back: the profile's own rules come back with it.
    await driver.findElement(By.css('#start-from option[value="0"]')).click();
    assert.equal(await textOf('spec-name'), `${example.name} (revision ${example.revision ?? 1})`);
    await driver.findElement(By.css('#start-from option[value="profile:0"]')).click();
    assert.equal(await textOf('spec-name'), 'North masters (revision 4)');
    await driver.findElement(By.css('#spec-editor summary')).click();
    assert.equal(await targetLufs(), '-19');
    await win.grabScreen('delivery-start-from-profile.png');

    // Without a profile in use the menu holds only the examples and a blank spec.
    await useProfile(null);
    await driver.wait(async () => (await textOf('spec-name')).startsWith(example.name), wait);
    assert.deepEqual((await texts('#start-from option')).filter((t) => t.endsWith(' (studio profile)')), []);
  } finally {
    await driver.executeScript('localStorage.removeItem("zelv.studioProfile")');
  }
});
