// The documents of a check in the real window: a generated delivery with a file at the wrong
// sample rate checked against a specification file, then the report saved as a PDF (read back
// with pdftotext) and as HTML, and the QC sheet written into a folder beside the delivery. Keeps a
// screenshot in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { wait, windowForFile } from './session.mjs';

const file = windowForFile('documents');
const { home } = file;
let win;
before(async () => {
  win = await file.opened;
});

function run(tool, ...args) {
  const ran = spawnSync(tool, args, { encoding: 'utf8' });
  assert.equal(ran.status, 0, `${tool} ${args.join(' ')}: ${ran.stderr ?? ran.error}`);
  return ran.stdout;
}

const click = (id) => win.click(By.id(id));

// The text of the documents' line once it says `start`.
async function lineSaying(start) {
  const { driver } = win;
  let text = '';
  await driver.wait(async () => {
    const lines = await driver.findElements(By.id('documents-line'));
    text = lines.length ? await lines[0].getText() : '';
    return text.startsWith(start);
  }, wait);
  assert.deepEqual(await driver.findElements(By.id('documents-problem')), []);
  return text;
}

test('a checked delivery saves its report as PDF and HTML and writes its QC sheet', async () => {
  const { driver, call } = win;
  const delivery = path.join(home, 'Film delivery');
  fs.mkdirSync(delivery);
  run('sox', '-n', '-r', '48000', '-b', '24', '-c', '2', path.join(delivery, 'Main titles.wav'), 'synth', '2', 'sine', '440', 'vol', '0.1');
  run('sox', '-n', '-r', '44100', '-b', '24', '-c', '2', path.join(delivery, 'End credits.wav'), 'synth', '2', 'sine', '440', 'vol', '0.1');
  const specPath = path.join(home, 'Film.zelvspec');
  const saved = await call('delivery_save_spec', {
    path: specPath,
    spec: { zelvspec: 1, name: 'Film masters', revision: 4, author: 'Café Post', audio: { sampleRates: [48000] } },
  });
  assert.equal(typeof saved, 'object', String(saved));

  await driver.findElement(By.css('button[data-screen="checks"]')).click();
  await call('zelv_test_answer_dialog', { answer: delivery });
  await click('choose-delivery');
  await call('zelv_test_answer_dialog', { answer: specPath });
  await click('open-spec');
  await driver.wait(async () => (await driver.findElement(By.id('spec-name')).getText()) === 'Film masters (revision 4)', wait);
  await click('run-check');
  await driver.wait(until.elementLocated(By.id('delivery-documents')), wait);

  const pdf = path.join(home, 'Film report.pdf');
  await call('zelv_test_answer_dialog', { answer: pdf });
  await click('save-report-pdf');
  assert.equal(await lineSaying('Saved the report'), `Saved the report as ${pdf}`);
  run('qpdf', '--check', pdf);
  const text = run('pdftotext', '-layout', pdf, '-').replace(/\s+/g, ' ');
  for (const part of [
    'Delivery report',
    'Film delivery against Film masters (revision 4) from Café Post · checked ',
    'What to fix',
    'End credits.wav',
    'Sample rate: 48 kHz',
    'Fail · Sample rate (must pass) · End credits.wav',
    '"Couldn\'t measure" is never a pass.',
  ]) assert.ok(text.includes(part), `${part}\n${text}`);

  const html = path.join(home, 'Film report.html');
  await call('zelv_test_answer_dialog', { answer: html });
  await click('save-report-html');
  await lineSaying(`Saved the report as ${html}`);
  assert.match(fs.readFileSync(html, 'utf8'), /<title>Film delivery — Delivery report<\/title>/);

  // Inside the delivery is refused; beside it the sheet is written.
  await call('zelv_test_answer_dialog', { answer: delivery });
  await click('write-qc');
  const refused = await driver.wait(until.elementLocated(By.id('documents-problem')), wait);
  assert.equal(await refused.getText(), 'Choose a folder outside the delivery: Zelv never writes into it.');
  await call('zelv_test_answer_dialog', { answer: home });
  await click('write-qc');
  const qc = path.join(home, 'Film delivery QC sheet');
  assert.equal(await lineSaying('Saved the QC sheet'), `Saved the QC sheet and DAW markers (1 file) in ${qc}`);
  assert.match(fs.readFileSync(path.join(qc, 'QC sheet.csv'), 'utf8'), /End credits\.wav/);
  assert.deepEqual(fs.readdirSync(delivery).sort(), ['End credits.wav', 'Main titles.wav']);
  await win.grabScreen('delivery-documents.png');
});
