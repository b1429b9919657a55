// The built application in its real window, driven through WebKitWebDriver: the interface's frame,
// a command called from the page with its answer and progress, preferences kept across a reload,
// navigation away from the app's own origin refused, and documents handed over by a second start. Run under a private X server and session
// bus (the build's "e2e.window" test does so). Keeps a screenshot of the window in ZELV_E2E_OUT.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Builder, By, until } from 'selenium-webdriver';

const app = process.env.ZELV_APP;
const outDir = process.env.ZELV_E2E_OUT ?? path.join(os.tmpdir(), 'zelv-e2e');
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zelv-e2e-home-'));
const wait = 20_000; // the bound of every wait in this file, in milliseconds
const firstDocument = path.join(home, 'first.zelvcheck');

// The web process sandbox leaves this file behind when it runs without a session bus; it breaks
// every GLib program on the machine.
const strayFile = '/.flatpak-info';

let driverProcess;
let driver;
let appEnv;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Resolves once something listens on `port`, polling until `wait` has passed.
async function listening(port) {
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

before(async () => {
  assert.ok(!fs.existsSync(strayFile), `${strayFile} exists: delete it and find what made it`);
  assert.ok(app && fs.existsSync(app), 'ZELV_APP must name the built zelv-audio');
  fs.mkdirSync(outDir, { recursive: true });
  const port = await freePort();
  const log = fs.openSync(path.join(outDir, 'webdriver.log'), 'w');
  appEnv = {
    ...process.env,
    ZELV_TEST_COMMANDS: '1',
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
  };
  driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', log, log],
    env: appEnv,
  });
  await listening(port);
  const session = new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'zelv-audio',
      'webkitgtk:browserOptions': { binary: app, args: ['--automation', firstDocument] },
    })
    .build();
  let timer;
  driver = await Promise.race([
    session,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("the application's window didn't come up")), 3 * wait);
    }),
  ]).finally(() => clearTimeout(timer));
  await driver.manage().setTimeouts({ script: wait, pageLoad: wait, implicit: 0 });
  await driver.wait(until.elementLocated(By.id('status')), wait);
});

after(async () => {
  try {
    if (driver) await Promise.race([driver.quit(), new Promise((r) => setTimeout(r, 5000))]);
  } catch {
    // Ending the session closes the window; the driver may report that as an error.
  } finally {
    if (driverProcess && driverProcess.exitCode === null) driverProcess.kill('SIGTERM');
    fs.rmSync(home, { recursive: true, force: true });
  }
  assert.ok(!fs.existsSync(strayFile), `${strayFile} appeared during the run`);
});

test('the window shows the frame: sidebar, player bar and status bar', async () => {
  assert.equal(await driver.getTitle(), 'Zelv Audio');
  assert.match(await driver.getCurrentUrl(), /^app:\/\/zelv\//);
  const status = await driver.findElement(By.id('status')).getText();
  assert.equal(status, 'Offline analysis · nothing uploaded');
  const sidebar = await driver.executeScript(
    'return [...document.querySelectorAll("nav.sidebar li")].map((li) => li.textContent)');
  assert.deepEqual(sidebar, [
    'Home', 'Make', 'Cutdowns', 'Prepare a folder', 'Deliver and check', 'Delivery checks',
    'Check a spec', 'Metadata', 'Sounds', 'Samples', 'Library', 'Tools', 'Convert', 'Batch',
    'Settings',
  ]);
  assert.ok(await driver.findElement(By.css('footer.player')).isDisplayed());
  fs.writeFileSync(path.join(outDir, 'zelv-window.png'), await driver.takeScreenshot(), 'base64');
});

test('the window opens at its size and cannot be made smaller than its minimum', async () => {
  const opened = await driver.manage().window().getRect();
  assert.deepEqual([opened.width, opened.height], [1360, 860]);
  await driver.manage().window().setRect({ width: 800, height: 500 });
  const shrunk = await driver.manage().window().getRect();
  assert.ok(shrunk.width >= 1100 && shrunk.height >= 700, `${shrunk.width}x${shrunk.height}`);
  await driver.manage().window().setRect({ width: 1360, height: 860 });
});

test('clicking through the sidebar shows each screen with its line', async () => {
  const buttons = await driver.findElements(By.css('button.nav'));
  assert.equal(buttons.length, 11);
  for (const button of buttons) {
    const title = await button.getText();
    await button.click();
    const heading = await driver.findElement(By.css('#screen h1'));
    await driver.wait(until.elementTextIs(heading, title), wait);
    const line = await driver.findElement(By.id('screen-line')).getText();
    assert.ok(line.length > 10, `${title} says what it does`);
  }
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  assert.ok(await driver.findElement(By.id('open-folder')).isDisplayed());
});

test('a command called from the page answers, with its progress in order', async () => {
  const [answer, steps] = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const steps = [];
    const ch = new window.__zelv.Channel((m) => steps.push(m.done + '/' + m.total));
    window.__zelv.invoke('zelv_test_progress', { onEvent: ch, count: 4 })
      .then((answer) => done([answer, steps]), (e) => done(['rejected: ' + e, steps]));`);
  assert.deepEqual(answer, { sent: 4 });
  assert.deepEqual(steps, ['1/4', '2/4', '3/4', '4/4']);

  const sentence = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__zelv.invoke('check_for_update', {}).then(() => done('resolved'), done);`);
  assert.equal(sentence, "This part of Zelv Audio isn't built yet.");

  // The window's commands go through the real dispatcher: its argument errors and answers arrive.
  const refused = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__zelv.invoke('default_destination', {}).then(() => done('resolved'), done);`);
  assert.match(refused, /^invalid args `root` for command `default_destination`: /);
  const destination = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__zelv.invoke('default_destination', { root: '/tmp', fromZip: false })
      .then(done, (e) => done('rejected: ' + e));`);
  assert.equal(typeof destination, 'string');
  assert.ok(!destination.startsWith('rejected'), destination);
});

test('preferences stay in local storage across a reload', async () => {
  await driver.findElement(By.css('button[data-screen="settings"]')).click();
  await driver.findElement(By.css('#theme option[value="dark"]')).click();
  await driver.navigate().refresh();
  await driver.wait(until.elementLocated(By.id('status')), wait);
  const saved = await driver.executeScript('return localStorage.getItem("zelv.preferences")');
  assert.equal(JSON.parse(saved).theme, 'dark');
  assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), 'dark');
});

test('navigation to another origin and new windows are refused', async () => {
  const before = await driver.getCurrentUrl();
  await driver.executeScript('window.__stillHere = true;');
  // A refused load never finishes, so the driver gives up after the page-load bound; an allowed
  // one to this unresolvable host would have failed onto its error page well before.
  await driver.manage().setTimeouts({ pageLoad: 5000 });
  try {
    await driver.get('https://example.invalid/');
  } catch {
    // The driver reports the load that never came; what matters is where the window is.
  }
  await driver.manage().setTimeouts({ pageLoad: wait });
  assert.equal(await driver.getCurrentUrl(), before);
  assert.equal(await driver.executeScript('return window.__stillHere === true'), true);
  const opened = await driver.executeScript('return window.open("https://example.invalid/") === null');
  assert.equal(opened, true);
  assert.equal((await driver.getAllWindowHandles()).length, 1);
});

// Calls a command from the page; its answer, or "rejected: " and the sentence.
function call(command, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__zelv.invoke(arguments[0], arguments[1]).then(done, (e) => done('rejected: ' + e));`,
    command, args);
}

test('documents named at start and by a second start reach the running window', async () => {
  assert.equal(await call('zelv_test_opened_file'), firstDocument);
  assert.equal(await call('zelv_test_opened_file'), null, 'taking the document empties the slot');

  // A second start hands its arguments over and ends; a relative name is taken from where it was
  // started, and only the last document counts.
  const second = spawn(app, ['--automation', 'notes.txt', 'second.ZELVSPEC', 'x.zelvprofile'], {
    cwd: home,
    env: appEnv,
    stdio: 'ignore',
  });
  const status = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      second.kill('SIGKILL');
      reject(new Error("the second start didn't end"));
    }, wait);
    second.once('exit', (code) => { clearTimeout(timer); resolve(code); });
  });
  assert.equal(status, 0);
  assert.equal(await call('zelv_test_opened_file'), path.join(home, 'second.ZELVSPEC'));
  assert.equal((await driver.getAllWindowHandles()).length, 1);
});

test('without a display the program says so and ends with status 1', () => {
  const env = { ...appEnv };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(app, [], { env, encoding: 'utf8', timeout: wait });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /^Zelv failed to start: no graphical display was found/);
});
