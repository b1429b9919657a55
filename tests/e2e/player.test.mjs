// The player in the real window: generated sounds in an opened folder decoded ahead once "Play
// stems" is reached, then played from their play buttons through a private sound server (a null
// sink, started and stopped here), the position seen moving in the player bar, stopped from the
// bar, then two of them played as stems with one switched off. Keeps a screenshot in ZELV_E2E_OUT.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { openWindow, wait } from './session.mjs';

const app = process.env.ZELV_APP;
const outDir = process.env.ZELV_E2E_OUT ?? path.join(os.tmpdir(), 'zelv-e2e');
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zelv-e2e-player-'));
const ci = /^(true|1)$/i.test(process.env.CI ?? '');
const missing = ['pulseaudio', 'pactl', 'sox'].filter((t) => spawnSync('sh', ['-c', `command -v ${t}`]).status !== 0);
let win;
let server;

function sox(...args) {
  const made = spawnSync('sox', args, { encoding: 'utf8' });
  assert.equal(made.status, 0, `sox ${args.join(' ')}: ${made.stderr ?? made.error}`);
}

before(async () => {
  if (missing.length > 0) {
    if (ci) throw new Error(`reference tools missing under CI: ${missing.join(', ')}`);
    return;
  }
  // The window plays into this server only: its own socket, its own runtime folder, a null sink.
  const runtime = path.join(home, 'run');
  fs.mkdirSync(runtime);
  const socket = path.join(home, 'native');
  process.env.XDG_RUNTIME_DIR = runtime;
  process.env.PULSE_SERVER = `unix:${socket}`;
  fs.mkdirSync(outDir, { recursive: true });
  const log = fs.openSync(path.join(outDir, 'player-sound-server.log'), 'w');
  server = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--system=no',
    '-L', `module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    '-L', 'module-null-sink sink_name=zelv_e2e rate=48000 norewinds=1', '--log-target=stderr'],
  { stdio: ['ignore', log, log], env: { ...process.env, HOME: home } });
  const deadline = Date.now() + wait;
  while (spawnSync('pactl', ['info'], { env: process.env }).status !== 0) {
    if (Date.now() > deadline) throw new Error("the private sound server didn't start");
    await new Promise((r) => setTimeout(r, 50));
  }
  win = await openWindow({ app, home, outDir });
  await win.driver.wait(until.elementLocated(By.id('status')), wait);
});

after(async () => {
  try {
    if (win) await win.close();
  } finally {
    if (server && server.exitCode === null) server.kill('SIGTERM');
    fs.rmSync(home, { recursive: true, force: true });
  }
});

// The text of the element with `id` as drawn (the driver's visible-text rules skip clipped spans).
const textOf = (id) => win.driver.executeScript('return document.getElementById(arguments[0])?.textContent ?? null', id);

// Waits for the bar to name what plays; a timeout says what the bar showed instead.
async function nowPlaying(expected) {
  const bar = () => win.driver.executeScript("return document.querySelector('footer.player').textContent");
  try {
    await win.driver.wait(async () => (await textOf('now-playing')) === expected, wait);
  } catch (e) {
    await win.grabScreen('zelv-player-failed.png');
    const status = JSON.stringify(await win.call('player_status'));
    throw new Error(`the player bar never said "${expected}"; it shows: ${await bar()}; the player: ${status}`, { cause: e });
  }
}

// The player bar's time text, "m:ss.s / m:ss.s".
const timeText = () => textOf('player-time');

// Opens the folder "Song" of two generated sounds on Home, making it the first time.
async function openSong() {
  const { driver, call } = win;
  const folder = path.join(home, 'Song');
  if (!fs.existsSync(folder)) {
    fs.mkdirSync(folder);
    sox('-n', '-r', '48000', '-b', '16', '-c', '2', path.join(folder, 'Bass.wav'), 'synth', '8', 'sine', '110', 'vol', '0.3');
    sox('-n', '-r', '44100', '-b', '24', '-c', '1', path.join(folder, 'Keys.wav'), 'synth', '8', 'sine', '440', 'vol', '0.3');
  }
  await call('zelv_test_answer_dialog', { answer: folder });
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  await driver.findElement(By.id('open-folder')).click();
  return folder;
}

test('reaching "Play stems" decodes the stems ahead, opening the output without playing', { skip: missing.length > 0 && !ci }, async () => {
  const { driver, call } = win;
  await openSong();
  const play = await driver.wait(until.elementLocated(By.id('stems-play')), wait);
  assert.equal((await call('player_status')).device, null, 'no output is open before anything plays');
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" }); arguments[0].focus()', play);
  let status = null;
  await driver.wait(async () => {
    status = await call('player_status');
    return status.device != null;
  }, wait).catch(() => assert.fail(`the output opened by the preload; the player: ${JSON.stringify(status)}`));
  assert.equal(status.playing, false);
  assert.equal(status.error, null);
});

test('a file of the opened folder plays from its button and its position moves', { skip: missing.length > 0 && !ci }, async () => {
  const { driver, call, grabScreen } = win;
  const folder = await openSong();
  const bass = path.join(fs.realpathSync(folder), 'Bass.wav');
  const button = await driver.wait(until.elementLocated(By.css(`button.play-file[data-path="${bass}"]`)), wait);
  await button.click();

  await nowPlaying('Bass.wav');
  const first = await timeText();
  assert.match(first, /^0:0\d\.\d \/ 0:08\.0$/);
  await driver.wait(async () => {
    const now = await timeText();
    return now !== first && now.startsWith('0:0');
  }, wait, 'the position moves');
  const status = await call('player_status');
  assert.equal(status.playing, true);
  assert.equal(status.path, bass);
  assert.ok(status.device, 'a device is open');
  assert.ok(status.positionSecs > 0);
  assert.equal(await button.getAttribute('aria-label'), 'Stop Bass.wav');
  await grabScreen('zelv-player.png');

  // Moving the volume reaches the engine; the bar's button stops the file.
  await driver.executeScript(`
    const v = document.getElementById('player-volume');
    v.value = '0.5';
    v.dispatchEvent(new Event('input', { bubbles: true }));`);
  assert.equal(await driver.executeScript("return document.querySelector('.volume-value').textContent"), '50%');
  await driver.findElement(By.id('player-toggle')).click();
  await nowPlaying('Nothing playing');
  assert.equal((await call('player_status')).playing, false);
});

test('two files play as stems, one switched off while they play', { skip: missing.length > 0 && !ci }, async () => {
  const { driver, call } = win;
  const panel = await driver.wait(until.elementLocated(By.id('stems-panel')), wait);
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', panel);
  await driver.findElement(By.id('stems-play')).click();
  await nowPlaying('2 stems');
  await driver.findElement(By.css('input.stem-on[data-index="0"]')).click();
  await driver.wait(async () => {
    const s = await call('player_status');
    return Array.isArray(s.layersOn) && s.layersOn[0] === false && s.layersOn[1] === true;
  }, wait);
  const before = (await call('player_status')).positionSecs;
  await driver.wait(async () => (await call('player_status')).positionSecs > before, wait, 'the stems play on');
  await driver.findElement(By.id('stems-stop')).click();
  await driver.wait(async () => (await call('player_status')).playing === false, wait);
});
