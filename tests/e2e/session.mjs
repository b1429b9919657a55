// One application window under WebKitWebDriver for an end-to-end file: a private driver on a free
// port, the app started with its data, cache and config folders under `home`, a command caller, a
// screen grab, and the ending of it all. Run under a private X server and session bus.
import assert from 'node:assert/strict';
import { execFile, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before } from 'node:test';
import os from 'node:os';
import { Builder, By, until } from 'selenium-webdriver';
import { decodePng } from './png.mjs';

export const wait = 20_000; // the bound of every wait, in milliseconds

// The web process sandbox leaves this file behind when it runs without a session bus; it breaks
// every GLib program on the machine.
export const strayFile = '/.flatpak-info';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function listening(port) {
  const deadline = Date.now() + wait;
  for (;;) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (ok) return;
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver didn't listen on port ${port}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The environment the app runs in: its data, cache and config folders under `home`.
export function appEnvironment(home) {
  return {
    ...process.env,
    ZELV_TEST_COMMANDS: '1',
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
  };
}

// Starts the driver and the app (given `args` after its own, and `env` besides its environment);
// resolves to { driver, call, grabScreen, close }.
export async function openWindow({ app, home, outDir, args = [], env: extra = {} }) {
  assert.ok(!fs.existsSync(strayFile), `${strayFile} exists: delete it and find what made it`);
  assert.ok(app && fs.existsSync(app), 'ZELV_APP must name the built zelv-audio-test');
  fs.mkdirSync(outDir, { recursive: true });
  const port = await freePort();
  const log = fs.openSync(path.join(outDir, `webdriver-${path.basename(home)}.log`), 'w');
  const env = { ...appEnvironment(home), ...extra };
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', log, log], env });
  await listening(port);
  const session = new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: 'zelv-audio', 'webkitgtk:browserOptions': { binary: app, args: ['--automation', ...args] } })
    .build();
  let timer;
  const driver = await Promise.race([
    session,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("the application's window didn't come up")), 3 * wait);
    }),
  ]).finally(() => clearTimeout(timer));
  await driver.manage().setTimeouts({ script: wait, pageLoad: wait, implicit: 0 });

  // Calls a command from the page; its answer, or "rejected: " and the sentence.
  const call = (command, args = {}) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__zelv.invoke(arguments[0], arguments[1]).then(done, (e) => done('rejected: ' + e));`,
      command, args);

  // The whole X screen as the user sees it, kept in `name` under `outDir`, decoded.
  const grabScreen = async (name) => {
    const file = path.join(outDir, name);
    const args = ['-y', '-loglevel', 'error', '-f', 'x11grab', '-draw_mouse', '0', '-i', process.env.DISPLAY, '-frames:v', '1', file];
    await new Promise((resolve, reject) => {
      execFile('ffmpeg', args, { timeout: wait }, (error, _out, stderr) =>
        error ? reject(new Error(`ffmpeg couldn't grab the screen: ${stderr || error.message}`)) : resolve());
    });
    return decodePng(fs.readFileSync(file));
  };

  const close = async () => {
    try {
      await Promise.race([driver.quit(), new Promise((r) => setTimeout(r, 5000))]);
    } catch {
      // Ending the session closes the window; the driver may report that as an error.
    } finally {
      if (driverProcess.exitCode === null) driverProcess.kill('SIGTERM');
    }
    assert.ok(!fs.existsSync(strayFile), `${strayFile} appeared during the run`);
  };
  // Clicks what `locator` finds once it is scrolled into view, as a user would reach it.
  const click = async (locator) => {
    const element = await driver.wait(until.elementLocated(locator), wait);
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
    await element.click();
  };
  // The text of what `locator` finds, once it is there.
  const textOf = async (locator) => (await driver.wait(until.elementLocated(locator), wait)).getText();
  return { driver, call, click, textOf, grabScreen, close };
}

// One window for a whole test file, its data under a fresh home folder: opened before the file's
// first test (once the status bar shows) and closed, the home folder removed, after its last.
// A file's own hook waits for `file.opened`. `args(home)` gives what the app is started with, and
// `env(home)` what its environment has besides.
export function windowForFile(name, { args = () => [], env = () => ({}) } = {}) {
  let opened;
  const file = {
    home: fs.mkdtempSync(path.join(os.tmpdir(), `zelv-e2e-${name}-`)),
    outDir: process.env.ZELV_E2E_OUT ?? path.join(os.tmpdir(), 'zelv-e2e'),
    win: null,
    // Settles once the window shows its status bar, or with the reason it didn't open.
    opened: new Promise((resolve, reject) => {
      opened = { resolve, reject };
    }),
  };
  before(async () => {
    try {
      file.win = await openWindow({ app: process.env.ZELV_APP, home: file.home, outDir: file.outDir,
        args: args(file.home), env: env(file.home) });
      await file.win.driver.wait(until.elementLocated(By.id('status')), wait);
      opened.resolve(file.win);
    } catch (e) {
      opened.reject(e);
      throw e;
    }
  });
  after(async () => {
    try {
      if (file.win) await file.win.close();
    } finally {
      fs.rmSync(file.home, { recursive: true, force: true });
    }
  });
  return file;
}

// Runs sox; a failure fails the test with sox's own words.
export function sox(...args) {
  const made = spawnSync('sox', args, { encoding: 'utf8' });
  assert.equal(made.status, 0, `sox ${args.join(' ')}: ${made.stderr ?? made.error}`);
}
