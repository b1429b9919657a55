// Send stems in the real window: a generated session of four stems and their mix, the "DJ / remix
// 4-stem pack" preset chosen, the plan drawn, and the delivery sent: four stems, two mixes and a
// null test that passes against the mix. Keeps screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { sox, wait, windowForFile } from './session.mjs';

const file = windowForFile('stems');
const { home } = file;
let win;
before(async () => {
  win = await file.opened;
});

// Four 48 kHz 24-bit stems and the DAW's mix, their exact sum.
function makeStemsSession(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const mix = ['-m'];
  for (const [name, freq] of [['Kick', 55], ['Bass', 80], ['Keys', 220], ['Lead Vox', 440]]) {
    const stem = path.join(folder, `${name}.wav`);
    sox('-n', '-r', '48000', '-b', '24', '-c', '2', stem, 'synth', '1.5', 'sine', String(freq), 'vol', '0.2');
    mix.push('-v', '1', stem);
  }
  sox(...mix, '-D', '-b', '24', path.join(folder, 'Song Mix.wav'));
}

const stemsText = (css) => win.textOf(By.css(css));
async function stemsTexts(css) {
  const out = [];
  for (const e of await win.driver.findElements(By.css(css))) out.push(await e.getText());
  return out;
}
async function stemsUntil(fn, what) {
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
// Picks the option of a select by its value, or by its text when `byText`.
async function stemsChoose(css, wanted, byText = false) {
  await win.driver.executeScript(`const e = document.querySelector(arguments[0]);
    const o = [...e.options].find((o) => (arguments[2] ? o.text : o.value) === arguments[1]);
    e.value = o.value; e.dispatchEvent(new Event('change', { bubbles: true }));`, css, wanted, byText);
}

test('a DJ pack: four stems, two mixes and a passing null test', async () => {
  const { call } = win;
  const folder = path.join(home, 'Song');
  const dest = path.join(home, 'Out');
  makeStemsSession(folder);
  fs.mkdirSync(dest);

  await win.click(By.css('button[data-screen="prepare"]'));
  await call('zelv_test_answer_dialog', { answer: folder });
  await win.click(By.css('#prepare-choose'));
  await stemsUntil(async () => /^5 files · 5 audio$/.test(await stemsText('#prepare-summary')), 'the scan summary');

  await call('zelv_test_answer_dialog', { answer: dest });
  await win.click(By.css('#stems-choose-destination'));
  await stemsUntil(async () => (await stemsText('#stems-destination')) === dest, 'the chosen place');
  await stemsUntil(async () => (await win.driver.findElements(By.css('#stems-preset option'))).length === 7, 'the presets');
  await stemsChoose('#stems-preset', 'dj');
  await stemsUntil(async () => (await stemsText('#stems-preset-about')).startsWith('Drums, bass, music and vocals'), 'the preset text');
  await stemsChoose('#stems-null-against', 'Song Mix', true);
  await stemsUntil(async () => {
    const files = await stemsTexts('#stems-plan-files li');
    const notes = (await stemsTexts('#stems-plan-notes li')).join(' ');
    return files.length === 6 && notes.includes('null-tested against "Song Mix"');
  }, 'the plan of four stems and two mixes');
  await win.grabScreen('stems-plan.png');

  await win.click(By.css('#stems-send'));
  await stemsUntil(async () => (await win.driver.findElements(By.css('#stems-sent'))).length === 1, 'the sent delivery');
  const nulls = await stemsTexts('#stems-null-tests li');
  assert.equal(nulls.length, 1);
  assert.match(nulls[0], /^The grouped stems add up to Song Mix: what's left is /);
  assert.equal((await stemsTexts('#stems-sums li')).length, 6);
  await win.grabScreen('stems-sent.png');

  const out = path.join(dest, 'Song Stems (Zelv Audio)');
  const stems = fs.readdirSync(path.join(out, 'Stems')).sort();
  assert.equal(stems.length, 4);
  assert.match(stems[0], /^01_Drums/);
  assert.match(stems[3], /^04_Vocals/);
  const mixes = fs.readdirSync(out).filter((f) => f.endsWith('.wav'));
  assert.equal(mixes.length, 2);
  assert.ok(fs.existsSync(path.join(out, 'Info sheet.pdf')));
  assert.ok(fs.existsSync(path.join(dest, 'Song Stems (Zelv Audio).zip')));
});

test('the stems panel\'s own controls reach the plan: mixes alone, another alternate mix, the layout', async () => {
  // The DJ pack's choices as the last test left them: four stems and two mixes.
  await stemsUntil(async () => (await stemsTexts('#stems-plan-files li')).length === 6, 'the DJ plan');
  await win.click(By.css('#stems-write'));
  await stemsUntil(async () => (await stemsTexts('#stems-plan-files li')).length === 2, 'the two mixes alone');
  const before = await stemsTexts('#stems-plan-files li');
  await win.click(By.css('#stems-alt-add'));
  await stemsUntil(async () => (await stemsTexts('#stems-plan-files li')).length === 3, 'a third mix added');
  await win.click(By.css('#stems-write'));
  await stemsChoose('#stems-layout', '');
  // One stem per group that has tracks, then the three mixes.
  await stemsUntil(async () => {
    const files = await stemsTexts('#stems-plan-files li');
    return files.length > 3 && before.every((f) => files.includes(f));
  }, 'one stem per group and the mixes');
  for (const id of ['stems-keep-reference', 'stems-notes', 'stems-tag-add']) {
    assert.equal((await win.driver.findElements(By.id(id))).length, 1, `${id} is there`);
  }

  // Leaving the screen and coming back finds the panel's choices, its plan and the delivery sent.
  const planned = JSON.stringify(await stemsTexts('#stems-plan-files li'));
  await win.click(By.css('button[data-screen="home"]'));
  await win.click(By.css('button[data-screen="prepare"]'));
  await stemsUntil(async () => JSON.stringify(await stemsTexts('#stems-plan-files li')) === planned, 'the plan as it was');
  assert.equal(await stemsText('#stems-destination'), path.join(home, 'Out'));
  assert.equal(await win.driver.findElement(By.id('stems-preset')).getAttribute('value'), 'dj');
  assert.equal((await win.driver.findElements(By.css('#stems-sent'))).length, 1);
});

test('a track with a very long name keeps the panel\'s lists of tracks within the screen', async () => {
  const folder = path.join(home, 'Long Names');
  fs.mkdirSync(folder, { recursive: true });
  const long = `Keys ${'with a very long name '.repeat(10)}end`;
  for (const [name, freq] of [['Kick', 55], [long, 220]]) {
    sox('-n', '-r', '48000', '-b', '24', path.join(folder, `${name}.wav`), 'synth', '1.5', 'sine', String(freq), 'vol', '0.2');
  }
  await win.click(By.css('button[data-screen="prepare"]'));
  await win.call('zelv_test_answer_dialog', { answer: folder });
  await win.click(By.css('#prepare-choose'));
  await stemsUntil(async () => /^2 files · 2 audio$/.test(await stemsText('#prepare-summary')), 'the scan summary');
  await stemsUntil(async () => (await win.driver.findElements(By.css('#stems-preset option'))).length === 7, 'the presets');
  await stemsChoose('#stems-preset', 'dj');
  // The mixes to null-test against and to compare each alternate with both list the long name.
  await stemsUntil(async () => (await win.driver.findElements(By.css('#stems-alternates select'))).length > 0
    && (await stemsTexts('#stems-null-against option')).includes(long), 'the lists of tracks');
  const past = await win.driver.executeScript(`const edge = document.getElementById('screen').getBoundingClientRect().right;
    return [...document.querySelectorAll('#prepare-deliver select')]
      .filter((e) => e.getBoundingClientRect().right > edge + 1).map((e) => e.id || e.closest('[id]').id);`);
  assert.deepEqual(past, []);
});
