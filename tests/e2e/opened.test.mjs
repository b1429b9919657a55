// What reaches the real window from outside it: specs opened from the desktop, one named when the
// app starts and one handed over by a second start (as a double-click in the file manager does)
// while it runs, each shown on "Check a spec"; and several audio files dropped together, gathered
// into a folder of their own and scanned; and a folder's choices (its files set aside), saved as
// they change and back when the folder is opened again; the cloud folders Settings shows. Keeps
// screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { appEnvironment, wait, windowForFile } from './session.mjs';

const specAt = (home) => path.join(home, 'Film masters.zelvspec');
// The app's home folder is the test's, with a Dropbox folder in it.
const homeOf = (home) => ({ HOME: home });
const file = windowForFile('opened', {
  args: (home) => {
    const spec = { zelvspec: 1, name: 'Film masters', revision: 4, author: 'Café Post', audio: { sampleRates: [48000] } };
    fs.writeFileSync(specAt(home), JSON.stringify(spec));
    fs.mkdirSync(path.join(home, 'Dropbox'));
    return [specAt(home)];
  },
  env: homeOf,
});
const { home } = file;
let win;
before(async () => {
  win = await file.opened;
});

// Waits for "Check a spec" to show the document named `name`.
async function shown(name) {
  const { driver } = win;
  await driver.wait(async () => {
    const screen = await driver.findElement(By.id('screen')).getAttribute('data-screen');
    const names = await driver.findElements(By.id('given-name'));
    return screen === 'spec' && names.length > 0 && (await names[0].getText()) === name;
  }, wait);
}

test('a spec named when the app starts is shown on Check a spec', async () => {
  await shown('Film masters (revision 4)');
  const { textOf } = win;
  assert.equal(await textOf(By.css('#screen h1')), 'Check a spec');
  assert.match(await textOf(By.id('given-rules')), /What it checks \(\d+\)/);
  assert.deepEqual(await win.driver.findElements(By.id('given-problem')), []);
});

test("a second start's document reaches the running window, once; other files are ignored", async () => {
  const { driver, call } = win;
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  const spec = { zelvspec: 1, name: 'TV masters', revision: 2, audio: { sampleRates: [48000] } };
  fs.writeFileSync(path.join(home, 'TV.ZELVSPEC'), JSON.stringify(spec));
  // Started again with documents, the app hands them to the running one and ends; the last
  // document counts, and a text file is no document.
  const second = spawn(process.env.ZELV_APP, ['--automation', 'TV.ZELVSPEC', 'notes.txt'], {
    cwd: home,
    env: { ...appEnvironment(home), ...homeOf(home) },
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
  // The screen of this test has no window manager to hand the focus back and forth: the test
  // says that the window gained it, as the desktop does when the document is opened.
  await driver.executeScript('window.dispatchEvent(new FocusEvent("focus"))');
  await shown('TV masters (revision 2)');
  assert.equal((await driver.getAllWindowHandles()).length, 1);
  await win.grabScreen('opened-spec.png');

  // Handed over once: the page took it, so the slot is empty.
  assert.equal(await call('opened_file'), null);
});

test('audio files dropped together are gathered into a folder of their own and scanned', async () => {
  const { driver, textOf } = win;
  const from = path.join(home, 'Session bounces');
  fs.mkdirSync(from);
  const files = ['Kick.wav', 'Bass.wav'].map((name) => path.join(from, name));
  for (const f of files) {
    const made = spawnSync('sox', ['-n', '-r', '48000', '-b', '24', f, 'synth', '1', 'sine', '220', 'vol', '0.1']);
    assert.equal(made.status, 0, String(made.stderr));
  }
  const notes = path.join(from, 'notes.txt');
  fs.writeFileSync(notes, 'mix notes');
  // What the window's drop handler hands the page for a drop of three files.
  await driver.executeScript('window.__zelvDrop(arguments[0])', [...files, notes]);
  await driver.wait(async () => (await driver.findElements(By.id('scan-summary'))).length > 0, wait);
  assert.deepEqual(await driver.findElements(By.id('scan-problem')), []);
  const folder = await textOf(By.css('#opened-folder .folder-path'));
  assert.ok(folder.startsWith(path.join(home, 'data', 'Zelv Audio', 'Imports')), folder);
  const rows = await driver.findElements(By.css('#scan-assets tbody tr'));
  const rels = await Promise.all(rows.map((r) => r.getAttribute('data-rel')));
  assert.deepEqual(rels.filter((r) => r.endsWith('.wav')).sort(), ['Bass.wav', 'Kick.wav']);
  assert.match(await driver.findElement(By.id('scan-skipped')).getAttribute('textContent'), /notes\.txt/);
  assert.match(await textOf(By.id('dropped')), /Kick\.wav/);
  await win.grabScreen('opened-drop.png');
});

// A mono tone at `freq`: files of one folder differ, so that none is a copy of another.
function tone(file, freq) {
  const made = spawnSync('sox', ['-n', '-r', '48000', '-b', '24', '-c', '1', file, 'synth', '1', 'sine', String(freq), 'vol', '0.1']);
  assert.equal(made.status, 0, String(made.stderr));
}

// Opens `folder` on "Prepare a folder" as if chosen in the dialog, and waits for its scan.
async function prepareFolder(folder) {
  const { driver, call, click } = win;
  await driver.findElement(By.css('button[data-screen="prepare"]')).click();
  await call('zelv_test_answer_dialog', { answer: folder });
  await click(By.id('prepare-choose'));
  await driver.wait(async () => {
    const shown = await driver.findElements(By.css('#prepare-folder .folder-path'));
    return shown.length > 0 && (await shown[0].getText()) === folder
      && (await driver.findElements(By.id('prepare-summary'))).length > 0;
  }, wait);
}

const setAsideText = () => win.textOf(By.css('#deliver-set-aside summary'));

test("a folder's files set aside are saved as they change and back when it is opened again", async () => {
  const { driver, call, click } = win;
  // A folder of mono tones, by the name the app gives it (symbolic links resolved).
  const folderOf = (name, files) => {
    fs.mkdirSync(path.join(home, name));
    files.forEach((f, i) => tone(path.join(home, name, f), 220 + 110 * i));
    return fs.realpathSync(path.join(home, name));
  };
  const song = folderOf('Song', ['Kick.wav', 'Bass.wav', 'Pad.wav']);
  const other = folderOf('Other', ['Lead.wav']);
  const listed = async (root) => (await call('list_projects')).find((p) => p.root === root);

  await prepareFolder(song);
  assert.equal((await listed(song)).tracks, 3, 'every file is a track of a new folder');
  assert.equal(await setAsideText(), 'Set files aside');
  await click(By.css('#deliver-set-aside summary'));
  await click(By.css('.set-aside-pick[data-rel="Pad.wav"]'));
  assert.equal(await setAsideText(), '1 set aside');
  // Saved once the choice has rested.
  await driver.wait(async () => Object.keys((await call('load_project', { root: song }))?.clean ?? {}).length === 1, wait);

  // Another folder, then the first again: its choice is back, and it is opened with two tracks.
  await prepareFolder(other);
  assert.equal(await setAsideText(), 'Set files aside');
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  await click(By.css(`#recent-projects li[data-root="${song}"] .recent-open`));
  await driver.wait(async () => (await driver.findElements(By.id('scan-summary'))).length > 0
    && (await win.textOf(By.css('#opened-folder .folder-path'))) === song, wait);
  await driver.findElement(By.css('button[data-screen="prepare"]')).click();
  assert.equal(await setAsideText(), '1 set aside');
  await click(By.css('#deliver-set-aside summary'));
  assert.equal(await driver.findElement(By.css('.set-aside-pick[data-rel="Pad.wav"]')).isSelected(), true);
  assert.equal(await driver.findElement(By.css('.set-aside-pick[data-rel="Kick.wav"]')).isSelected(), false);
  assert.equal((await listed(song)).tracks, 2);
  await win.grabScreen('opened-project.png');
});

test('Settings shows the cloud-storage folders of this computer each time it opens', async () => {
  const { driver, textOf } = win;
  await driver.findElement(By.css('button[data-screen="settings"]')).click();
  assert.equal(await textOf(By.css(`#cloud-folders li[data-path="${path.join(home, 'Dropbox')}"]`)), `Dropbox: ${path.join(home, 'Dropbox')}`);
  // Asked again on the next visit: a folder made since is there.
  fs.mkdirSync(path.join(home, 'OneDrive'));
  await driver.findElement(By.css('button[data-screen="home"]')).click();
  await driver.findElement(By.css('button[data-screen="settings"]')).click();
  await textOf(By.css(`#cloud-folders li[data-path="${path.join(home, 'OneDrive')}"]`));
});
