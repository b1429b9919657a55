// The Library screen with 20,000 analysed sounds, in the real window: how long the first draw of
// the list takes, and a scroll from the top to the last row. A benchmark, run by hand:
//   xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- \
//     node bench/ui/library_window.mjs build/app/zelv-audio-test [runs]
// Prints the median and the fastest of each over the runs, in milliseconds.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, until } from '../../tests/e2e/node_modules/selenium-webdriver/index.js';
import { openWindow, wait } from '../../tests/e2e/session.mjs';

const [app, runsText = '5'] = process.argv.slice(2);
const runs = Number(runsText);
const count = 20000;

function writeLibrary(home, root) {
  const assets = {};
  for (let i = 0; i < count; i += 1) {
    const rel = `Sound ${String(i).padStart(5, '0')}.wav`;
    assets[rel] = { kind: 'audio', id: `big-${i}`, relPath: rel, absPath: `${root}/${rel}`, fileName: rel, audio: { durationSecs: i % 300, sampleRate: 48000, channels: 2 } };
  }
  const analysis = path.join(home, 'data', 'Zelv Audio', 'Analysis');
  fs.mkdirSync(analysis, { recursive: true });
  fs.writeFileSync(path.join(analysis, 'big-library.json'), JSON.stringify({ version: 7, build: 'x', root, assets }));
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zelv-bench-library-'));
writeLibrary(home, path.join(home, 'Big library'));
const win = await openWindow({ app: path.resolve(app), home, outDir: path.join(os.tmpdir(), 'zelv-bench') });
const { driver } = win;
await driver.wait(until.elementLocated(By.id('status')), wait);
const first = [];
const scroll = [];
try {
  for (let run = 0; run < runs; run += 1) {
    await driver.findElement(By.css('button[data-screen="home"]')).click();
    // The time from the click to the list drawn, measured in the page.
    first.push(await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const start = performance.now();
      document.querySelector('button[data-screen="library"]').click();
      const look = () => {
        const table = document.getElementById('library-list');
        if (table && Number(table.dataset.rows) >= ${count}) requestAnimationFrame(() => done(performance.now() - start));
        else setTimeout(look, 5);
      };
      look();`));
    scroll.push(await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      // An unwindowed list scrolls with the screen itself.
      const box = document.querySelector('.library .table-window') ?? document.getElementById('screen');
      const start = performance.now();
      box.scrollTop = box.scrollHeight;
      const look = () => {
        const last = [...document.querySelectorAll('#library-list tbody .col-name')].some((t) => t.textContent === 'Sound ${count - 1}.wav');
        if (last) requestAnimationFrame(() => done(performance.now() - start));
        else setTimeout(look, 2);
      };
      look();`));
  }
} finally {
  await win.close();
  fs.rmSync(home, { recursive: true, force: true });
}
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
console.log(`library of ${count}: first draw median ${median(first).toFixed(0)} ms (fastest ${Math.min(...first).toFixed(0)}), scroll to the end median ${median(scroll).toFixed(0)} ms (fastest ${Math.min(...scroll).toFixed(0)})`);
