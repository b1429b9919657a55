// "Make it pass" in the real window: a generated delivery (a 44.1 kHz 16-bit mix near -18 LUFS and
// its drums, bass and vocal stems) checked against a 48 kHz 24-bit spec at -14 LUFS that wants an
// instrumental and an ISRC; the preview shows the conversion, the gain, the instrumental summed
// from two stems and the missing ISRC among what the user has to fix, and a changed option marks
// it stale. Nothing is written by a preview. Previewed again, the copy is made: only the ISRC still
// fails, the mix is 48 kHz 24-bit as ffprobe reads it, and removing the copy leaves nothing of it.
// Keeps screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { sox, wait, windowForFile } from './session.mjs';

const file = windowForFile('fix');
const { home } = file;
let win;
before(async () => {
  win = await file.opened;
});

test('a failing delivery previews its fixed copy', async () => {
  const { driver, call, click, textOf } = win;
  const delivery = path.join(home, 'Night Drive');
  fs.mkdirSync(path.join(delivery, 'Stems'), { recursive: true });
  // The same noise on every run (-R), so the planned gain and the peaks it meets never vary.
  const make = (name, ...synth) =>
    sox('-R', '-n', '-r', '44100', '-b', '16', '-c', '2', path.join(delivery, name), 'synth', '6', ...synth);
  make('Night Drive.wav', 'pinknoise', 'gain', '-7.6');
  // Loud enough drums that the instrumental summed from them lands within the loudness target.
  make('Stems/Night Drive Drums.wav', 'pinknoise', 'gain', '-3.8');
  make('Stems/Night Drive Bass.wav', 'sine', '55', 'gain', '-20');
  make('Stems/Night Drive Vox.wav', 'sine', '440', 'gain', '-20');
  const specPath = path.join(home, 'Sync.zelvspec');
  const spec = {
    zelvspec: 1,
    name: 'Sync library',
    revision: 1,
    audio: { sampleRates: [48000], bitDepths: [24] },
    naming: { pattern: '{title} - {version}' },
    versions: ['fullMix', 'instrumental'],
    loudness: { preset: null, targetLufs: -14, toleranceLu: 1 },
    truePeak: { maxDbtp: -1 },
    metadata: { required: ['isrc'] },
  };
  const saved = await call('delivery_save_spec', { path: specPath, spec });
  assert.equal(typeof saved, 'object', String(saved));

  await driver.findElement(By.css('button[data-screen="checks"]')).click();
  await call('zelv_test_answer_dialog', { answer: delivery });
  await click(By.id('choose-delivery'));
  await driver.wait(async () => (await driver.findElement(By.id('delivery-root')).getText()) === delivery, wait);
  await call('zelv_test_answer_dialog', { answer: specPath });
  await click(By.id('open-spec'));
  await driver.wait(async () => (await driver.findElement(By.id('spec-name')).getText()).startsWith('Sync library'), wait);
  await click(By.id('run-check'));
  await driver.wait(until.elementLocated(By.id('check-headline')), wait);

  assert.equal(await driver.findElement(By.xpath('//input[@id="fix-grouped"]/..')).getText(),
    'Send grouped stems (Drums, Bass, Vocals…) instead of every stem');
  assert.equal(await driver.findElement(By.id('fix-grouped')).isSelected(), false);
  await click(By.id('fix-preview'));
  await driver.wait(until.elementLocated(By.id('fix-plan')), wait);
  assert.equal(await textOf(By.id('fix-folder')), 'Night Drive (fixed)');
  const changes = await textOf(By.id('fix-changes'));
  assert.match(changes, /44\.1 kHz → 48 kHz, 16-bit → 24-bit \(padded: it won't sound better\)/);
  assert.match(changes, /Whole file \+[0-9.]+ dB \(gain only\)/);
  assert.match(changes, /Instrumental summed from 2 stems \(a clean sum: no gain, no limiting\)/);
  const manual = await textOf(By.id('fix-manual'));
  assert.match(manual, /You need to fix this/);
  assert.match(manual, /ISRC/);
  const files = await textOf(By.id('fix-files'));
  assert.match(files, /Night Drive - Instrumental\.wav/);
  assert.ok(!fs.existsSync(path.join(home, 'Night Drive (fixed)')), 'a preview writes nothing');

  await driver.findElement(By.id('fix-bpm')).sendKeys('120');
  await driver.wait(until.elementLocated(By.id('fix-stale')), wait);
  await win.grabScreen('fix-preview.png');
});

test('the previewed copy is made to pass, then removed', async () => {
  const { driver, click, textOf } = win;
  const fixed = path.join(home, 'Night Drive (fixed)');
  await driver.findElement(By.id('fix-track-title')).sendKeys('Night Drive');
  await click(By.id('fix-preview-again'));
  // "Make the fixed copy" is offered only on a fresh preview.
  await driver.wait(until.elementLocated(By.id('fix-run')), wait);
  await click(By.id('fix-run'));
  await driver.wait(until.elementLocated(By.id('fix-result')), wait * 3);
  assert.equal(await textOf(By.id('fix-result-folder')), fixed);
  const failing = await driver.findElements(By.css('#fix-still-failing li'));
  assert.ok(failing.length > 0, 'the missing ISRC still fails');
  for (const item of failing) assert.match(await item.getText(), /ISRC/);
  assert.match(await textOf(By.id('fix-counts')), /^5 files in the copy/);
  const probe = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=sample_rate,codec_name', '-of',
    'default=nw=1', path.join(fixed, 'Night Drive - Full Mix.wav')], { encoding: 'utf8' });
  assert.equal(probe, 'codec_name=pcm_s24le\nsample_rate=48000\n');
  assert.ok(fs.existsSync(path.join(home, 'Night Drive', 'Night Drive.wav')), 'the delivery is untouched');
  await win.grabScreen('fix-made.png');
  // The track details the copy was made with are noted in the audit trail as confirmed.
  let noted = [];
  await driver.wait(async () => {
    noted = await win.call('audit_list', { query: { actions: ['trackDetails'] } });
    return Array.isArray(noted) && noted.length === 1;
  }, wait).catch(() => assert.fail(`the track details in the audit trail; last seen ${JSON.stringify(noted)}`));
  assert.equal(noted[0].folder, path.join(home, 'Night Drive'));

  await click(By.id('fix-remove'));
  assert.match(await textOf(By.id('fix-remove-confirm')), /Remove the fixed copy made .+ \(8 files\)\?/);
  await click(By.id('fix-remove-yes'));
  await driver.wait(until.elementLocated(By.id('fix-removed')), wait);
  assert.equal(await textOf(By.id('fix-removed')), 'Removed 8 files');
  assert.ok(!fs.existsSync(fixed), 'nothing of the copy is left');
});
