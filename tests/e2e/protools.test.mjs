// The Pro Tools panel in the real window: with nothing listening on the scripting port, "Test
// connection" says Pro Tools can't be reached; with the scripted stand-in listening there as
// Pro Tools 2025.06, a generated bounce is built in part folders and the outcome lists the notes.
// Keeps screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { sox, wait, windowForFile } from './session.mjs';

const file = windowForFile('protools');
const { home } = file;
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
let win;
before(async () => {
  win = await file.opened;
});

const notRunning = "Zelv couldn't reach Pro Tools. Open Pro Tools (2023.03 or later) on this computer, wait until it has finished starting, then try again.";

// The stand-in on the scripting server's own port; resolves once it listens, to its process.
function startStandIn(scenario) {
  const scenarioPath = path.join(home, 'scenario.json');
  fs.writeFileSync(scenarioPath, JSON.stringify({ ...scenario, port: 31416, log: path.join(home, 'commands.jsonl') }));
  const child = spawn('/usr/bin/python3', [path.join(root, 'quor-core/protools/pt_stand_in.py'), scenarioPath], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the stand-in ended (${code}): is port 31416 taken?`)));
    child.stdout.once('data', () => resolve(child));
  });
}

// A bounce as the session build leaves it for Pro Tools: two drum stems, a bass and a vocal.
function makeBounce(name = 'Harbour') {
  const bounce = path.join(home, `${name} (Zelv Audio)`);
  fs.mkdirSync(path.join(bounce, 'Audio'), { recursive: true });
  fs.mkdirSync(path.join(bounce, '.zelv'));
  const parts = [['Kick', 'drums', 1], ['Snare', 'drums', 1], ['Bass', 'bass', 2], ['Lead Vox', 'vocals', 2]];
  for (const [name, , channels] of parts) {
    sox('-n', '-r', '48000', '-b', '24', '-c', String(channels), path.join(bounce, 'Audio', `${name}.wav`), 'synth', '1', 'sine', '220', 'vol', '0.1');
  }
  const tracks = parts.map(([name, groupId, channels], i) => ({ name, groupId, channels, output: `Audio/${name}.wav`, positionSecs: i }));
  fs.writeFileSync(path.join(bounce, '.zelv', 'Zelv Audio manifest.json'), JSON.stringify({ sampleRate: 48000, format: 'i24', sessionFile: 'Harbour.ptx', tracks }));
  return bounce;
}

// The panel is in the Deliver step of "Prepare a folder" whatever the DAW; it builds once Pro Tools
// is the chosen DAW, and says so until then.
async function openInDeliverForProTools(folder) {
  const { driver, call } = win;
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  await call('zelv_test_answer_dialog', { answer: folder });
  await win.click(By.id('open-folder'));
  await driver.findElement(By.css('button[data-screen="prepare"]')).click();
  await driver.wait(until.elementLocated(By.id('protools-panel')), wait);
  if (!(await driver.findElement(By.id('deliver-daw-proTools')).isSelected())) {
    assert.equal(await win.textOf(By.id('pt-unavailable')),
      'Choose Pro Tools as the DAW above, and build, to make its session in a running Pro Tools.');
    assert.equal(await driver.findElement(By.id('pt-build')).isEnabled(), false);
  }
  await win.click(By.id('deliver-daw-proTools'));
  await driver.wait(async () => (await driver.findElements(By.id('pt-unavailable'))).length === 0, wait);
  // The stems plan above the panel arrives a moment after the step shows and moves the panel down;
  // a click sent while it lands can miss the button, so the panel is used once it is there.
  await driver.wait(until.elementLocated(By.id('stems-plan')), wait);
}

test('with nothing listening, Test connection says Pro Tools is not running', async () => {
  const { driver } = win;
  await openInDeliverForProTools(makeBounce('Unreached'));
  await win.click(By.id('pt-test'));
  await driver.wait(async () => (await win.textOf(By.id('pt-message'))) === notRunning, wait);
  assert.deepEqual(await driver.findElements(By.id('pt-version')), []);
  await win.grabScreen('protools-not-running.png');
});

test('a generated bounce is built in part folders and the notes are shown', async () => {
  const { driver, call } = win;
  const bounce = makeBounce();
  const server = await startStandIn({ version: [2025, 6] });
  try {
    await openInDeliverForProTools(bounce);
    await win.click(By.id('pt-test'));
    await driver.wait(async () => (await win.textOf(By.id('pt-version'))) === '2025.06', wait);
    assert.equal(await win.textOf(By.id('pt-tier')), 'part folders');
    await win.click(By.id('pt-build'));
    await driver.wait(until.elementLocated(By.id('pt-outcome')), wait);
    assert.equal(await win.textOf(By.id('pt-session-path')), path.join(bounce, 'Harbour', 'Harbour.ptx'));
    const notes = [];
    for (const li of await driver.findElements(By.css('#pt-notes li'))) notes.push(await li.getText());
    assert.deepEqual(notes, ["Pro Tools 2025.06 can't set track colours from outside; 2025.10 or later can. The report lists each part's colour."]);
    await win.grabScreen('protools-built.png');
    const commands = fs.readFileSync(path.join(home, 'commands.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    const order = commands.filter((c) => 'command' in c).map((c) => c.command).join(' ');
    assert.equal(order, '70 55 42 70 55 42 13 0 43 72 72 72 72 72 123 124 124 124 124 18');
    const saved = commands.find((c) => 'session' in c).session;
    assert.deepEqual(saved.tracks.map((t) => `${t.name}${t.folder ? `[${t.folder}]` : ''}`), ['Drums', 'Kick[Drums]', 'Snare[Drums]', 'Bass', 'Lead Vox']);
  } finally {
    server.stdin.end();
  }
});
