// The built application in its real window, driven through WebKitWebDriver: the interface's frame,
// the smallest window with every screen fitting it, the opened folder kept across screens, a generated folder scanned with its files listed, a
// generated DAWproject opened with its mix's channel lines beside its files, a command called from the page with its answer and
// progress, preferences kept across a reload, the contrast of every text in both themes, the
// player's play button disabled until there is something to play, the desktop keys, the stored theme drawn from the first frame of a
// restart, navigation away from the app's own origin refused, the crash prompt and the report
// setting, and documents handed over by a second start. Run under a private X server and session
// bus (the build's "e2e.window" test does so). Keeps screenshots of the window in ZELV_E2E_OUT.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Builder, By, Key, until } from 'selenium-webdriver';
import { decodePng, meanLuminance } from './png.mjs';
import { freePort, listening, strayFile, wait } from './session.mjs';

const app = process.env.ZELV_APP;
const outDir = process.env.ZELV_E2E_OUT ?? path.join(os.tmpdir(), 'zelv-e2e');
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zelv-e2e-home-'));
const dataDir = path.join(home, 'data', 'Zelv Audio');
const crashDir = path.join(dataDir, 'Crash reports');

let driverProcess;
let driverPort;
let driver;
let appEnv;

before(async () => {
  assert.ok(!fs.existsSync(strayFile), `${strayFile} exists: delete it and find what made it`);
  assert.ok(app && fs.existsSync(app), 'ZELV_APP must name the built zelv-audio-test');
  fs.mkdirSync(outDir, { recursive: true });
  // A failure the last run recorded, for the crash prompt to offer.
  fs.mkdirSync(crashDir, { recursive: true });
  fs.writeFileSync(path.join(crashDir, 'crash-100-1.json'),
    '{"when":100,"app":"0.1.0","message":"index out of range","where":"scan.cpp:42","unexpectedExit":false}');
  const port = await freePort();
  driverPort = port;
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
  driver = await startApp();
  await driver.wait(until.elementLocated(By.id('status')), wait);
});

// Starts the application in a new WebDriver session; resolves once its page has loaded.
async function startApp(args = ['--automation']) {
  const session = new Builder()
    .usingServer(`http://127.0.0.1:${driverPort}`)
    .withCapabilities({
      browserName: 'zelv-audio',
      'webkitgtk:browserOptions': { binary: app, args },
    })
    .build();
  let timer;
  const started = await Promise.race([
    session,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("the application's window didn't come up")), 3 * wait);
    }),
  ]).finally(() => clearTimeout(timer));
  await started.manage().setTimeouts({ script: wait, pageLoad: wait, implicit: 0 });
  return started;
}

// The running zelv-audio processes WebKitWebDriver started (a process that has ended has no
// executable left to name).
function appProcesses() {
  const exe = fs.realpathSync(app);
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === driverProcess.pid && fs.readlinkSync(`/proc/${name}/exe`) === exe) found.push(Number(name));
    } catch {
      // Gone while we looked.
    }
  }
  return found;
}

// Resolves once no application started by the driver runs any more; rejects after `wait`.
async function appEnded() {
  const deadline = Date.now() + wait;
  while (appProcesses().length > 0) {
    if (Date.now() > deadline) throw new Error('the application is still running');
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A picture of the whole X screen, as the user sees it, kept in `file` and decoded. (WebDriver's own
// screenshot waits for a compositing update, which never comes when the view draws without the GPU.)
async function grabScreen(name) {
  const file = path.join(outDir, name);
  const args = ['-y', '-loglevel', 'error', '-f', 'x11grab', '-draw_mouse', '0', '-i', process.env.DISPLAY, '-frames:v', '1', file];
  await new Promise((resolve, reject) => {
    execFile('ffmpeg', args, { timeout: wait }, (error, _out, stderr) =>
      error ? reject(new Error(`ffmpeg couldn't grab the screen: ${stderr || error.message}`)) : resolve());
  });
  return decodePng(fs.readFileSync(file));
}

// Ends the driver's session of an application that has already ended, so the next can start.
async function forgetSession() {
  try {
    await Promise.race([driver.quit(), new Promise((r) => setTimeout(r, 5000))]);
  } catch {
    // The session's browser is gone; the driver may say so.
  }
}

// Presses a key with Ctrl held, in the page.
function pressCtrl(key) {
  return driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

// Presses `keys` ("ctrl+w") on the X server's keyboard with the window focused, as a user does:
// WebDriver's key presses go to the page only, never through the window's shortcuts.
function pressOnKeyboard(keys) {
  const xdotool = (...args) => {
    const run = spawnSync('xdotool', args, { encoding: 'utf8', timeout: wait });
    assert.equal(run.status, 0, `xdotool ${args.join(' ')}: ${run.stderr ?? run.error}`);
  };
  xdotool('search', '--sync', '--onlyvisible', '--name', '^Zelv Audio$', 'windowfocus', '--sync');
  xdotool('key', keys);
}

after(async () => {
  try {
    if (driver && appProcesses().length > 0) {
      await Promise.race([driver.quit(), new Promise((r) => setTimeout(r, 5000))]);
    }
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
    'Watch folder', 'Studio', 'Audit trail', 'Studio profile', 'Settings',
  ]);
  assert.ok(await driver.findElement(By.css('footer.player')).isDisplayed());
  await grabScreen('zelv-window.png');
});

test('the last run\'s crash record is offered at start, and the report setting is saved', async () => {
  assert.equal(fs.readFileSync(path.join(dataDir, 'running.marker'), 'utf8'), '0.1.0');
  const heading = await driver.wait(until.elementLocated(By.id('crash-heading')), wait);
  assert.equal(await heading.getText(), 'Zelv ran into a problem last time');
  assert.equal(await driver.findElement(By.id('crash-message')).getText(), 'index out of range');
  await grabScreen('zelv-crash-prompt.png');
  await driver.findElement(By.id('crash-dismiss')).click();
  // The prompt can go while the driver is still making a handle for it: that counts as not gone yet.
  await driver.wait(async () => {
    try {
      return (await driver.findElements(By.id('crash-prompt'))).length === 0;
    } catch (e) {
      if (e.name === 'StaleElementReferenceError') return false;
      throw e;
    }
  }, wait);
  assert.deepEqual(fs.readdirSync(crashDir), []);

  await driver.findElement(By.css('button[data-screen="settings"]')).click();
  const box = await driver.wait(until.elementLocated(By.id('send-crash-reports')), wait);
  assert.equal(await box.isSelected(), false);
  await box.click();
  const settings = path.join(dataDir, 'reports.json');
  await driver.wait(() => fs.existsSync(settings), wait);
  assert.equal(fs.readFileSync(settings, 'utf8'), '{"sendCrashReports":true}');
  await box.click();
  await driver.wait(() => fs.readFileSync(settings, 'utf8') === '{"sendCrashReports":false}', wait);
  await driver.findElement(By.css('button[data-screen="home"]')).click();
});

// The controls of the screen shown whose text doesn't fit in them (a placeholder, a value, a chosen
// option or a label cut off), that run past the screen's right edge, or that lie over another
// control: "tag#id 'text' what".
const clippedControlsScript = `
  const screen = document.getElementById('screen').getBoundingClientRect();
  const canvas = document.createElement('canvas').getContext('2d');
  const textWidth = (element, text) => {
    const style = getComputedStyle(element);
    canvas.font = style.font || (style.fontSize + ' ' + style.fontFamily);
    return canvas.measureText(text).width;
  };
  const room = (element) => {
    const style = getComputedStyle(element);
    return element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  };
  const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '');
  const shown = [...document.querySelectorAll('#screen button, #screen select, #screen input, #screen textarea')]
    .filter((e) => {
      const r = e.getBoundingClientRect();
      const folded = e.closest('details:not([open])') && !e.closest('summary');
      return !folded && r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
    });
  const out = [];
  for (const e of shown) {
    const r = e.getBoundingClientRect();
    if (r.right > screen.right + 1) out.push(name(e) + ' runs past the edge');
    let text = '';
    let spare = room(e);
    if (e.tagName === 'SELECT') {
      text = e.selectedOptions[0]?.textContent ?? '';
      spare -= 16; // the arrow
    } else if (e.tagName === 'INPUT' && ['text', 'search', 'number', ''].includes(e.type)) {
      // A value longer than its field scrolls in it as it is typed; a hint must fit whole.
      text = e.value ? '' : e.placeholder;
      if (e.type === 'number') spare -= 16; // the spin buttons
    } else if (e.tagName === 'BUTTON') {
      if (e.scrollWidth > e.clientWidth + 1) out.push(name(e) + " '" + e.textContent + "' is cut");
      continue;
    }
    if (text && textWidth(e, text) > spare + 1) out.push(name(e) + " '" + text + "' is cut");
  }
  for (let i = 0; i < shown.length; i += 1) {
    const a = shown[i].getBoundingClientRect();
    for (let j = i + 1; j < shown.length; j += 1) {
      const b = shown[j].getBoundingClientRect();
      const across = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const down = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (across > 1 && down > 1 && !shown[i].contains(shown[j])) out.push(name(shown[i]) + ' lies over ' + name(shown[j]));
    }
  }
  return out;`;

test('the window opens at its size, goes down to 1024x640 and no smaller, and every screen fits there', async () => {
  const opened = await driver.manage().window().getRect();
  assert.deepEqual([opened.width, opened.height], [1360, 860]);
  await driver.manage().window().setRect({ width: 800, height: 500 });
  const shrunk = await driver.manage().window().getRect();
  assert.deepEqual([shrunk.width, shrunk.height], [1024, 640]);
  // A small laptop's screen less the desktop's panels.
  await driver.manage().window().setRect({ width: 1024, height: 640 });
  const small = await driver.manage().window().getRect();
  assert.deepEqual([small.width, small.height], [1024, 640]);
  try {
    // A folder of two tracks open, so "Prepare a folder" shows all of its steps.
    const session = path.join(home, 'Small Screen');
    fs.mkdirSync(session, { recursive: true });
    for (const [name, hz] of [['Kick', '60'], ['Bass', '80']]) {
      const made = spawnSync('sox', ['-n', '-r', '48000', '-b', '24', path.join(session, `${name}.wav`), 'synth', '1', 'sine', hz]);
      assert.equal(made.status, 0, 'sox makes the test sounds');
    }
    await driver.findElement(By.css('button[data-screen="home"]')).click();
    await call('zelv_test_answer_dialog', { answer: session });
    await driver.findElement(By.id('open-folder')).click();
    await driver.wait(until.elementLocated(By.id('scan-summary')), wait);
    await driver.findElement(By.css('button[data-screen="prepare"]')).click();
    await driver.wait(until.elementLocated(By.id('send-stems')), wait);
    // A track open on Cutdowns, with its strip and edits, and a library listed on Samples.
    const band = path.join(home, 'Small Band');
    fs.mkdirSync(band, { recursive: true });
    for (const args of [
      ['Drums.wav', 'synth', '0.5', 'pinknoise', 'fade', '0', '0.5', '0.45', 'repeat', '127'],
      ['Bass.wav', 'synth', '64', 'sine', '65.41', 'vol', '0.3'],
      ['Keys.wav', 'synth', '64', 'sine', '261.63', 'vol', '0.3'],
    ]) {
      const made = spawnSync('sox', ['-n', '-r', '22050', '-b', '16', '-c', '1', path.join(band, args[0]), ...args.slice(1)]);
      assert.equal(made.status, 0, 'sox makes the band');
    }
    await driver.findElement(By.css('button[data-screen="cutdowns"]')).click();
    await call('zelv_test_answer_dialog', { answer: band });
    await driver.findElement(By.id('cutdowns-open')).click();
    await driver.wait(until.elementLocated(By.id('cutdowns-strip')), 3 * wait);
    const library = path.join(home, 'Small Library');
    fs.mkdirSync(library, { recursive: true });
    for (const [name, ...args] of [
      ['Kick 01 with a long pack name.wav', 'synth', '0.4', 'sine', '55', 'fade', '0', '0.4', '0.35'],
      ['Snare 01.wav', 'synth', '0.3', 'pinknoise', 'fade', '0', '0.3', '0.25'],
      ['Hat 01.wav', 'synth', '0.1', 'square', '7000', 'vol', '0.3'],
    ]) {
      const made = spawnSync('sox', ['-n', '-r', '44100', '-b', '16', path.join(library, name), ...args]);
      assert.equal(made.status, 0, 'sox makes the samples');
    }
    await driver.findElement(By.css('button[data-screen="samples"]')).click();
    await call('zelv_test_answer_dialog', { answer: library });
    await driver.findElement(By.id('samples-choose')).click();
    await driver.wait(until.elementLocated(By.id('samples-summary')), wait);
    await driver.wait(until.elementLocated(By.css('#samples-table tbody tr')), wait);
    // Every sidebar entry shows without scrolling, and no screen runs wider than the window.
    const sidebar = await driver.executeScript('const s = document.querySelector("nav.sidebar"); return [s.scrollHeight, s.clientHeight];');
    assert.ok(sidebar[0] <= sidebar[1], `the sidebar needs ${sidebar[0]} px of ${sidebar[1]}`);
    const wide = [];
    const cut = [];
    for (const button of await driver.findElements(By.css('button.nav'))) {
      await button.click();
      const [title, needs, has] = await driver.executeScript(
        'const s = document.getElementById("screen"); return [s.querySelector("h1").textContent, s.scrollWidth, s.clientWidth];');
      if (needs > has) wide.push(`${title} needs ${needs} px of ${has}`);
      cut.push(...(await driver.executeScript(clippedControlsScript)).map((c) => `${title}: ${c}`));
      await grabScreen(`zelv-1024x640-${await button.getAttribute('data-screen')}.png`);
    }
    assert.deepEqual(wide, []);
    assert.deepEqual(cut, []);
    await driver.findElement(By.css('button[data-screen="home"]')).click();
    await grabScreen('zelv-1024x640.png');
  } finally {
    await driver.manage().window().setRect({ width: 1360, height: 860 });
  }
});

test('clicking through the sidebar shows each screen with its line', async () => {
  const buttons = await driver.findElements(By.css('button.nav'));
  assert.equal(buttons.length, 14);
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

test('the opened folder stays open while the user moves between screens', async () => {
  const folder = path.join(home, 'Session A');
  fs.mkdirSync(folder, { recursive: true });
  await call('zelv_test_answer_dialog', { answer: folder });
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  await driver.findElement(By.id('open-folder')).click();
  const shown = await driver.wait(until.elementLocated(By.css('#opened-folder .folder-path')), wait);
  assert.equal(await shown.getText(), folder);
  for (const other of ['metadata', 'settings', 'home']) {
    await driver.findElement(By.css(`button[data-screen="${other}"]`)).click();
  }
  assert.equal(await driver.findElement(By.css('#opened-folder .folder-name')).getText(), 'Session A');
  assert.equal(await driver.findElement(By.css('#opened-folder .folder-path')).getText(), folder);

  // Cancelling the next dialog keeps the folder that is open.
  await call('zelv_test_answer_dialog', { answer: null });
  await driver.findElement(By.id('open-folder')).click();
  await call('zelv_test_echo');
  assert.equal(await driver.findElement(By.css('#opened-folder .folder-path')).getText(), folder);
});

test('a folder whose long name has no spaces is shown whole, within the screen, wherever it is named', async () => {
  const name = `Mix_${'without_any_spaces_'.repeat(8)}end`;
  const folder = path.join(home, name);
  fs.mkdirSync(folder, { recursive: true });
  const made = spawnSync('sox', ['-n', '-r', '48000', '-b', '24', path.join(folder, 'Kick.wav'), 'synth', '1', 'sine', '60']);
  assert.equal(made.status, 0, 'sox makes the test sound');
  await call('zelv_test_answer_dialog', { answer: folder });
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  await driver.wait(until.elementIsEnabled(driver.findElement(By.id('open-folder'))), wait);
  await driver.findElement(By.id('open-folder')).click();
  const recent = `#recent-projects li[data-root="${folder}"] .folder-name`;
  await driver.wait(until.elementLocated(By.css(recent)), wait);
  // Each screen, once it names the folder: the recent folders, the tidy line, the button to use it.
  for (const [screen, naming] of [['home', recent], ['prepare', '#tidy-root'], ['checks', '#delivery-use-opened']]) {
    await driver.findElement(By.css(`button[data-screen="${screen}"]`)).click();
    await driver.wait(until.elementLocated(By.css(naming)), wait);
    assert.ok((await driver.findElement(By.css(naming)).getText()).replace(/\s/g, '').includes(name), `${screen} names the folder whole`);
    const past = await driver.executeScript(`const s = document.getElementById('screen');
      return s.scrollWidth > s.clientWidth + 1;`);
    assert.equal(past, false, `${screen} runs past the screen's edge`);
  }
  await driver.findElement(By.css('button[data-screen="home"]')).click();
});

test('a Metadata edit and the Convert destination stay while other screens show, and leaving unwritten tags asks first', async () => {
  const folder = path.join(home, 'Tag Me');
  fs.mkdirSync(folder, { recursive: true });
  const made = spawnSync('sox', ['-n', '-r', '48000', '-b', '16', path.join(folder, 'Tone.wav'), 'synth', '0.5', 'sine', '440']);
  assert.equal(made.status, 0, 'sox makes the test sound');
  const nav = (screen) => driver.findElement(By.css(`button[data-screen="${screen}"]`)).click();
  const shownScreen = () => driver.findElement(By.id('screen')).getAttribute('data-screen');
  const mood = 'tr[data-rel="Tone.wav"] input.cell[data-field="mood"]';

  await nav('metadata');
  await call('zelv_test_answer_dialog', { answer: folder });
  await driver.findElement(By.id('meta-open')).click();
  const cell = await driver.wait(until.elementLocated(By.css(mood)), wait);
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', cell);
  await cell.click();
  await driver.actions().sendKeys('Brooding', Key.ENTER).perform();
  await driver.wait(async () => (await driver.findElement(By.id('meta-count')).getText()).includes('1 file changed'), wait);

  // Leaving asks; Escape (or Stay) keeps the screen, with focus on the way to stay.
  await nav('library');
  const prompt = await driver.wait(until.elementLocated(By.id('leave-prompt')), wait);
  assert.equal(await driver.findElement(By.id('leave-sentence')).getText(),
    '1 file has tag changes not yet written. They stay here while another screen shows.');
  assert.equal(await driver.executeScript('return document.activeElement.id'), 'leave-stay');
  assert.ok(await prompt.isDisplayed());
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(async () => (await driver.findElements(By.id('leave-prompt'))).length === 0, wait);
  assert.equal(await shownScreen(), 'metadata');

  // Going on anyway, and coming back: the edit is there, and Undo takes it out.
  await nav('library');
  await driver.wait(until.elementLocated(By.id('leave-go')), wait).click();
  await driver.wait(async () => (await shownScreen()) === 'library', wait);
  await nav('metadata');
  assert.equal(await driver.wait(until.elementLocated(By.css(mood)), wait).getAttribute('value'), 'Brooding');
  assert.equal(await driver.findElement(By.id('meta-undo')).isEnabled(), true);
  await driver.findElement(By.id('meta-undo')).click();
  await driver.wait(async () => (await driver.findElement(By.css(mood)).getAttribute('value')) === '', wait);
  await nav('home');
  assert.equal(await shownScreen(), 'home', 'with every edit undone, nothing is asked');

  // The Convert destination stays too.
  await nav('convert');
  await call('zelv_test_answer_dialog', { answer: folder });
  await driver.findElement(By.id('convert-destination')).click();
  await driver.wait(async () => (await driver.findElement(By.id('convert-destination-path')).getText()) === folder, wait);
  await nav('watch');
  await nav('convert');
  assert.equal(await driver.findElement(By.id('convert-destination-path')).getText(), folder);
  await nav('home');
});

test('the skip link takes the keyboard past the sidebar to the screen', async () => {
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  await driver.executeScript('document.activeElement?.blur(); window.scrollTo(0, 0);');
  await driver.actions().sendKeys(Key.TAB).perform();
  assert.equal(await driver.executeScript('return document.activeElement.id'), 'skip-link');
  assert.equal(await driver.findElement(By.id('skip-link')).isDisplayed(), true);
  await driver.findElement(By.id('skip-link')).sendKeys(Key.ENTER);
  assert.equal(await driver.executeScript('return document.activeElement.id'), 'screen-title');
});

test('opening a folder scans it: progress, the skipped link, and every file found', async () => {
  const folder = path.join(home, 'Scanned session');
  fs.mkdirSync(path.join(folder, 'Drums'), { recursive: true });
  for (const [name, hz] of [['kick', 60], ['snare', 200], ['hat', 800]]) {
    const made = spawnSync('sox', ['-n', '-r', '44100', '-b', '16', path.join(folder, 'Drums', `${name}.wav`), 'synth', '0.3', 'sine', String(hz)]);
    assert.equal(made.status, 0, 'sox makes the test sounds');
  }
  fs.writeFileSync(path.join(folder, 'notes.txt'), 'the second take is the one');
  fs.symlinkSync(path.join(folder, 'notes.txt'), path.join(folder, 'shortcut.txt'));

  // Scans the folder from the dialog and waits for the summary to say `expected`.
  const scanOnce = async (expected) => {
    await call('zelv_test_answer_dialog', { answer: folder });
    await driver.findElement(By.css('button[data-screen="home"]')).click();
    await driver.wait(until.elementIsEnabled(driver.findElement(By.id('open-folder'))), wait);
    await driver.findElement(By.id('open-folder')).click();
    await driver.wait(async () => {
      try {
        const found = await driver.findElements(By.id('scan-summary'));
        return found.length > 0 && (await found[0].getText()) === expected;
      } catch (e) {
        // The summary was drawn again between finding it and reading it: look again.
        if (e.name === 'StaleElementReferenceError') return false;
        throw e;
      }
    }, wait);
  };
  await scanOnce('4 files · 3 audio · 1 other');
  const rows = await driver.findElements(By.css('#scan-assets tbody tr'));
  const shown = [];
  for (const row of rows) {
    const cells = await row.findElements(By.css('td'));
    // The first two cells hold the file's star and play button.
    shown.push(`${await cells[2].getText()}|${await cells[3].getText()}`);
  }
  assert.deepEqual(shown, ['Drums/hat.wav|Audio', 'Drums/kick.wav|Audio', 'Drums/snare.wav|Audio', 'notes.txt|Other']);
  const skipped = await driver.findElement(By.id('scan-skipped'));
  assert.equal(await skipped.findElement(By.css('summary')).getText(), '1 item skipped');
  await skipped.findElement(By.css('summary')).click();
  assert.equal(
    await skipped.findElement(By.css('li')).getText(),
    "shortcut.txt — Shortcuts and links aren't followed, so the scan stays inside the folder you chose.",
  );
  // The second scan takes every unchanged file over from the first.
  await scanOnce('4 files · 3 audio · 1 other · 4 unchanged since the last scan');
});

test('an opened DAWproject shows each file with its mix track and channel lines', async () => {
  const dir = path.join(home, 'Project to open');
  fs.mkdirSync(dir, { recursive: true });
  const kick = path.join(dir, 'kick.wav');
  const made = spawnSync('sox', ['-n', '-r', '48000', '-b', '16', kick, 'synth', '0.3', 'sine', '60']);
  assert.equal(made.status, 0, 'sox makes the test sound');
  const project = `<Project version="1.0"><Application name="Studio" version="5.1"/><Structure>
    <Track id="t1" name="Kick" contentType="audio"><Channel id="c1"><Volume value="0.5"/><Pan value="0.35"/></Channel></Track>
    <Track id="t2" name="Elsewhere" contentType="audio"><Channel id="c2"/></Track>
  </Structure><Arrangement><Lanes track="t1"><Clip><Audio><File path="audio/kick.wav"/></Audio></Clip></Lanes>
  <Lanes track="t2"><Clip><Audio><File path="/etc/hostname" external="true"/></Audio></Clip></Lanes></Arrangement></Project>`;
  const archive = path.join(dir, 'Song.dawproject');
  const zipped = spawnSync('python3', ['-c', [
    'import sys, zipfile',
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:",
    "    z.writestr('project.xml', sys.stdin.read())",
    "    z.write(sys.argv[2], 'audio/kick.wav')",
  ].join('\n'), archive, kick], { input: project });
  assert.equal(zipped.status, 0, 'python3 makes the project archive');

  await call('zelv_test_answer_dialog', { answer: archive });
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  await driver.wait(until.elementIsEnabled(driver.findElement(By.id('open-folder'))), wait);
  await driver.findElement(By.id('open-folder')).click();
  const mix = await driver.wait(
    until.elementLocated(By.css('#scan-assets tr[data-rel="audio/kick.wav"] .mix-lines')), wait);
  assert.equal(await mix.findElement(By.css('.mix-track')).getText(), 'Kick');
  const lines = [];
  for (const line of await mix.findElements(By.css('.mix-line'))) lines.push(await line.getText());
  assert.deepEqual(lines, ['Fader -6.0 dB · Pan 30% left']);
  // The file the project names outside itself is never read, and the window says so.
  const left = await driver.findElement(By.id('scan-skipped'));
  await left.findElement(By.css('summary')).click();
  const paths = [];
  for (const item of await left.findElements(By.css('.skipped-path'))) paths.push(await item.getText());
  assert.ok(paths.includes('/etc/hostname'), paths.join(', '));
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
    window.__zelv.invoke('undo_build', { outDir: 'Song (Zelv Audio)' }).then(() => done('resolved'), done);`);
  assert.equal(sentence, "That location isn't a full path Zelv can open.");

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

// Every element that shows text of its own, with its colour and the colour behind it, whose
// contrast is under 4.5:1: "tag.class 'text' ratio".
const lowContrastScript = `
  const channel = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const rgba = (text) => {
    const parts = text.match(/rgba?\\(([^)]*)\\)/)[1].split(',').map(Number);
    return parts.length === 3 ? [...parts, 1] : parts;
  };
  const behind = (element) => {
    for (let e = element; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) return c;
    }
    return [255, 255, 255, 1];
  };
  const low = [];
  for (const element of document.body.querySelectorAll('*')) {
    if (element.tagName === 'OPTION') continue;
    const own = [...element.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join('').trim();
    const box = element.getBoundingClientRect();
    if (!own || box.width === 0 || box.height === 0) continue;
    const fore = luminance(rgba(getComputedStyle(element).color));
    const back = luminance(behind(element));
    const ratio = (Math.max(fore, back) + 0.05) / (Math.min(fore, back) + 0.05);
    if (ratio < 4.5) low.push(element.tagName.toLowerCase() + '.' + element.className + " '" + own + "' " + ratio.toFixed(2));
  }
  return low;`;

test('every text reads at 4.5:1 or more on its background, in both themes', async () => {
  const screensToCheck = await driver.executeScript('return [...document.querySelectorAll("button.nav")].map((b) => b.dataset.screen)');
  assert.equal(screensToCheck.length, 14);
  for (const theme of ['light', 'dark']) {
    await driver.findElement(By.css('button[data-screen="settings"]')).click();
    await driver.findElement(By.css(`#theme option[value="${theme}"]`)).click();
    await driver.wait(async () => (await driver.executeScript('return document.documentElement.dataset.theme')) === theme, wait);
    for (const screen of screensToCheck) {
      await driver.findElement(By.css(`button[data-screen="${screen}"]`)).click();
      await driver.wait(until.elementLocated(By.css(`#screen[data-screen="${screen}"]`)), wait);
      assert.deepEqual(await driver.executeScript(lowContrastScript), [], `${theme} theme, ${screen} screen`);
    }
    await grabScreen(`zelv-${theme}.png`);
  }
  // The next start is in the dark theme.
  await driver.findElement(By.css('button[data-screen="settings"]')).click();
  await driver.findElement(By.css('#theme option[value="dark"]')).click();
});

test('the play button is disabled until there is something to play, looks it, and the volume label sits beside its slider', async () => {
  const play = await driver.findElement(By.css('footer.player .play'));
  assert.equal(await play.isEnabled(), false);
  const looks = await driver.executeScript(`
    const [play, label, volume] = ['.play', '.volume', '.volume input'].map((s) => document.querySelector('footer.player ' + s));
    const now = document.querySelector('.now-playing');
    const style = (e) => getComputedStyle(e);
    return {
      playCursor: style(play).cursor, playFill: style(play).backgroundColor, playBorder: style(play).borderTopStyle,
      playColour: style(play).color, mutedColour: style(now).color,
      labelBesideSlider: label.getBoundingClientRect().height < 2 * volume.getBoundingClientRect().height,
    };`);
  assert.equal(looks.playCursor, 'not-allowed');
  assert.equal(looks.playFill, 'rgba(0, 0, 0, 0)');
  assert.equal(looks.playBorder, 'dashed');
  assert.equal(looks.playColour, looks.mutedColour);
  assert.ok(looks.labelBesideSlider, 'the volume label sits on the slider\'s line');
});

test('Ctrl+A selects all text only inside a text field', async () => {
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  await driver.findElement(By.css('#screen h1')).click();
  await pressCtrl('a');
  assert.equal(await driver.executeScript('return window.getSelection().toString()'), '');

  // The interface has no text field of its own yet: the test adds one.
  await driver.executeScript(`
    const field = document.createElement('input');
    field.id = 'e2e-field';
    field.value = 'Mix notes';
    document.getElementById('screen').append(field);`);
  await driver.findElement(By.id('e2e-field')).click();
  await pressCtrl('a');
  const selected = await driver.executeScript(
    'const f = document.getElementById("e2e-field"); return [f.selectionStart, f.selectionEnd];');
  assert.deepEqual(selected, [0, 'Mix notes'.length]);
  await driver.executeScript('document.getElementById("e2e-field").remove()');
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

test('a restart in the dark theme is dark from its first drawn frame, and Ctrl+W closes it', async () => {
  const saved = await driver.executeScript('return localStorage.getItem("zelv.preferences")');
  assert.equal(JSON.parse(saved).theme, 'dark');
  await driver.quit();
  await appEnded();
  assert.ok(!fs.existsSync(strayFile));
  // The screen is black until the window appears; the first picture with the window in it must
  // already be the dark page (its sidebar and its main area), not a light or blank frame.
  const starting = startApp();
  let first;
  const deadline = Date.now() + 3 * wait;
  for (;;) {
    const png = await grabScreen('zelv-first-frame.png');
    // Plain stretches of the sidebar and of the main area, away from any text.
    const sidebar = meanLuminance(png, 10, 600, 150, 100);
    const main = meanLuminance(png, 600, 400, 200, 100);
    if (sidebar > 0 || main > 0) {
      first = { sidebar, main };
      break;
    }
    assert.ok(Date.now() < deadline, 'the window never appeared');
  }
  driver = await starting;
  assert.ok(first.sidebar < 0.3 && first.main < 0.3, `the first frame is dark: ${JSON.stringify(first)}`);
  assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), 'dark');

  await driver.findElement(By.css('#screen h1')).click();
  pressOnKeyboard('ctrl+w');
  await appEnded();
  await forgetSession();
});

test('Ctrl+Q quits, wherever the focus is', async () => {
  driver = await startApp();
  await driver.wait(until.elementLocated(By.id('status')), wait);
  await driver.findElement(By.css('button[data-screen="settings"]')).click();
  await driver.executeScript('document.getElementById("theme").focus()');
  pressOnKeyboard('ctrl+q');
  await appEnded();
  await forgetSession();
});

test('without a display the program says so and ends with status 1', () => {
  const env = { ...appEnv };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(app, [], { env, encoding: 'utf8', timeout: wait });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /^Zelv failed to start: no graphical display was found/);
});
