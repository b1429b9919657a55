// Templates in "Prepare a folder": a generated folder of stems planned and built into a REAPER
// template with a drum bus and a vocal folder, into a DAWproject template of the same shape, and
// into Ableton Live sets with and without a template; the card says where each group goes, and a
// set saved by Live 11 is refused in the planner's words. The written sessions are read back by
// tools outside the program. Keeps screenshots in ZELV_E2E_OUT.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { sox, wait, windowForFile } from './session.mjs';

const file = windowForFile('templates');
const { home } = file;
const sourceDir = path.resolve(process.env.ZELV_SOURCE_DIR ?? path.join(import.meta.dirname, '..', '..'));
let win;
let song;

// The song's stems: two drums, a bass and a vocal, each a short tone.
function makeTemplateSong(folder) {
  fs.mkdirSync(folder, { recursive: true });
  for (const [name, freq] of [['Kick', 55], ['Snare', 180], ['Bass', 80], ['Lead Vox', 440]]) {
    sox('-n', '-r', '48000', '-b', '24', path.join(folder, `${name}.wav`), 'synth', '1', 'sine', String(freq), 'vol', '0.4');
  }
}

function tplRun(command, args, input) {
  const ran = spawnSync(command, args, { encoding: input === undefined ? 'utf8' : undefined, input, maxBuffer: 64 << 20 });
  assert.equal(ran.status, 0, `${command} ${args.join(' ')}: ${ran.stderr ?? ran.error}${ran.stdout ?? ''}`);
  return ran.stdout;
}

const tplClick = (css) => win.click(By.css(css));
async function tplTexts(css) {
  const out = [];
  for (const e of await win.driver.findElements(By.css(css))) out.push(await e.getText());
  return out;
}
// Waits until `fn` holds; the last value seen is in the failure, to show what the screen said.
async function tplUntil(fn, what) {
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
// The card's routes as "group → target" lines, and its sentence, once the plan is settled.
async function tplCard() {
  if ((await win.driver.findElements(By.id('deliver-pending'))).length) return null;
  const sentence = await win.driver.findElements(By.id('template-sentence'));
  return { sentence: sentence.length ? await sentence[0].getText() : null, routes: await tplTexts('#template-routes li') };
}

// The page's calls are watched so the test knows the filter the picker offered and can build
// with exactly the request the window planned last.
async function tplWatchBridge() {
  await win.driver.executeScript(`
    const handler = window.webkit.messageHandlers.zelv;
    if (window.__tplWatched) return;
    window.__tplWatched = true;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) => {
      if (message.cmd === 'plan_build') window.__lastPlan = JSON.parse(message.args);
      if (message.shell === 'open_dialog') window.__lastDialog = JSON.parse(JSON.stringify(message.args));
      return post(message);
    };`);
}
const tplLastDialog = () => win.driver.executeScript('return window.__lastDialog ?? null');

// Scans the song once per window, then picks the DAW, a fresh destination and checks the plan.
async function tplStartDeliver(daw, destination) {
  fs.mkdirSync(destination, { recursive: true });
  await tplClick('button[data-screen="prepare"]');
  await tplWatchBridge();
  if ((await win.driver.findElements(By.id('deliver-check'))).length === 0) {
    await win.call('zelv_test_answer_dialog', { answer: song });
    await tplClick('#prepare-choose');
    await tplUntil(async () => /^4 files · 4 audio$/.test(await win.textOf(By.id('prepare-summary'))), 'the scan summary');
  }
  await tplClick(`#deliver-daw-${daw}`);
  await win.call('zelv_test_answer_dialog', { answer: destination });
  await tplClick('#deliver-choose-destination');
  await tplUntil(async () => (await win.textOf(By.id('deliver-destination'))) === destination, 'the destination');
  await tplClick('#deliver-check');
  await win.driver.wait(until.elementLocated(By.id('build-plan')), wait);
}

async function tplChooseTemplate(templatePath) {
  await win.call('zelv_test_answer_dialog', { answer: templatePath });
  await tplClick('#template-choose');
  await tplUntil(async () => (await win.textOf(By.id('template-file'))) === path.basename(templatePath), 'the chosen template');
}

// Builds with the request of the window's last plan, as the Build button sends it.
async function tplBuild() {
  const last = await win.driver.executeScript('return window.__lastPlan');
  assert.ok(last, 'the window planned nothing');
  const built = await win.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const onEvent = new window.__zelv.Channel(() => {});
    window.__zelv.invoke('run_build', { ...arguments[0], onEvent }).then(done, (e) => done('rejected: ' + e));`, last);
  assert.equal(typeof built, 'object', `the build failed: ${built}`);
  assert.ok(fs.existsSync(built.sessionPath), JSON.stringify(built));
  return built;
}

async function tplScreenshot(name) {
  await win.driver.executeScript('document.getElementById("template-card").scrollIntoView({ block: "start" })');
  await win.grabScreen(name);
}

// The tracks of a REAPER project as {name, parent folder, AUXRECV sources}, read line by line.
function tplRppTracks(text) {
  const tracks = [];
  const folders = [];
  let depth = 0;
  let current = null;
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line.startsWith('<')) {
      depth += 1;
      if (depth === 2 && (line === '<TRACK' || line.startsWith('<TRACK '))) {
        current = { name: null, parent: folders.at(-1) ?? null, isbus: [0, 0], sends: [] };
        tracks.push(current);
      }
      continue;
    }
    if (line === '>') {
      if (depth === 2 && current) {
        if (current.isbus[1] === 1) folders.push(current.name);
        for (let i = current.isbus[1]; i < 0; i += 1) folders.pop();
        current = null;
      }
      depth -= 1;
      continue;
    }
    if (depth !== 2 || !current) continue;
    const [word, ...rest] = line.split(' ');
    if (word === 'NAME' && current.name === null) current.name = rest.join(' ').replace(/^"(.*)"$/, '$1');
    if (word === 'ISBUS') current.isbus = rest.slice(0, 2).map(Number);
    if (word === 'AUXRECV') current.sends.push(Number(rest[0]));
  }
  return tracks;
}

before(async () => {
  win = await file.opened;
  song = path.join(home, 'Song');
  makeTemplateSong(song);
});

test('a REAPER template: the card names the bus and the folder, and the build fills them', async () => {
  const template = path.join(home, 'Templates', 'Band.RPP');
  fs.mkdirSync(path.dirname(template), { recursive: true });
  fs.writeFileSync(template, [
    '<REAPER_PROJECT 0.1 "7.0" 1',
    '  TEMPO 120 4 4',
    '  SAMPLERATE 44100 0 0',
    '  <TRACK',
    '    NAME "Drum Bus"',
    '  >',
    '  <TRACK',
    '    NAME "Vox"',
    '    ISBUS 1 1',
    '  >',
    '  <TRACK',
    '    NAME "Vox Verb"',
    '    ISBUS 2 -1',
    '  >',
    '>',
    ''].join('\n'));
  await tplStartDeliver('reaper', path.join(home, 'Out REAPER'));
  assert.equal(await win.textOf(By.id('template-file')), 'None: a new REAPER session');
  await tplChooseTemplate(template);
  assert.deepEqual((await tplLastDialog()).filters, [{ name: 'REAPER templates', extensions: ['rpp'] }]);
  const expected = {
    sentence: 'Your template "Band" is kept, with the tracks added and its sample rate set to 48 kHz: ' +
      'Drums → bus "Drum Bus", Vocals → folder "Vox"; Bass on a track of its own.',
    routes: ['Drums → bus “Drum Bus”', 'Bass → own track', 'Vocals → folder “Vox”'],
  };
  await tplUntil(async () => JSON.stringify(await tplCard()) === JSON.stringify(expected), 'the REAPER card');
  // The card's sentence is the plan's own note.
  assert.ok((await tplTexts('#plan-notes li')).includes(expected.sentence));
  await tplScreenshot('templates-reaper.png');

  const rpp = (await tplBuild()).sessionPath;
  const text = fs.readFileSync(rpp, 'utf8');
  tplRun('python3', [path.join(sourceDir, 'quor-core/session/reaper/rpp_check.py'), rpp]);
  const tracks = tplRppTracks(text);
  const named = (n) => tracks.find((t) => t.name === n);
  // The template's tracks stay, the vocal sits in its folder, the drums feed the bus.
  for (const n of ['Drum Bus', 'Vox', 'Vox Verb', 'Kick', 'Snare', 'Bass', 'Lead Vox']) assert.ok(named(n), `no track ${n}: ${text}`);
  assert.equal(named('Lead Vox').parent, 'Vox', text);
  assert.equal(named('Vox Verb').parent, 'Vox', text);
  assert.deepEqual(named('Drum Bus').sends.sort(), [tracks.indexOf(named('Kick')), tracks.indexOf(named('Snare'))].sort(), text);
  assert.notEqual(named('Bass').parent, 'Vox');
  // The template itself is untouched.
  assert.ok(fs.readFileSync(template, 'utf8').includes('NAME "Drum Bus"\n  >'));

  // A DAW that can't use the file leaves it out of the plan; Logic takes no template at all.
  await tplClick('#deliver-daw-logic');
  await tplUntil(async () => {
    const seen = [await win.textOf(By.id('template-none')), (await tplCard()) !== null, await win.textOf(By.id('plan-session'))];
    return seen[0] === 'Templates work for Pro Tools, REAPER, Ableton Live, Bitwig, Studio One and Cubase, not Logic Pro.' && seen[1] && seen[2].startsWith('Session file: Song.fcpxml') || seen;
  }, 'Logic without a template');
  assert.equal(await win.driver.executeScript('return window.__lastPlan.request.profile.template'), null);
  await tplClick('#deliver-daw-reaper');
  await tplUntil(async () => (await win.textOf(By.id('template-file'))) === 'None: a new REAPER session', 'REAPER without the template');
  await tplChooseTemplate(template);
  await tplUntil(async () => JSON.stringify(await tplCard()) === JSON.stringify(expected), 'the REAPER card again');

  // Clear takes the template out of the next plan.
  await tplClick('#template-clear');
  await tplUntil(async () => (await tplCard()) !== null && (await win.textOf(By.id('template-file'))) === 'None: a new REAPER session' &&
    !(await tplTexts('#plan-notes li')).some((n) => n.startsWith('Your template')), 'the plan without the template');
  assert.equal(await win.driver.executeScript('return window.__lastPlan.request.profile.template'), null);
});

test('a DAWproject template for Bitwig: the written project passes the schema', async () => {
  const template = path.join(home, 'Templates', 'Band.dawproject');
  const project = '<?xml version="1.0" encoding="UTF-8"?>\n<Project version="1.0">\n' +
    '  <Application name="Bitwig Studio" version="5.2"/>\n' +
    '  <Transport>\n    <Tempo id="tp" unit="bpm" value="120.0"/>\n  </Transport>\n' +
    '  <Structure>\n' +
    '    <Track id="m" contentType="audio" name="Master"><Channel id="mc" role="master"/></Track>\n' +
    '    <Track id="db" contentType="audio" name="Drum Bus"><Channel id="dbc" role="submix" destination="mc"/></Track>\n' +
    '    <Track id="vx" contentType="tracks" name="Vox"><Channel id="vxc" role="submix" destination="mc"/></Track>\n' +
    '  </Structure>\n  <Arrangement id="ar">\n    <Lanes id="ln"/>\n  </Arrangement>\n</Project>\n';
  tplRun('python3', ['-c', `import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("project.xml", sys.argv[2])
    z.writestr("metadata.xml", '<?xml version="1.0" encoding="UTF-8"?>\\n<MetaData/>\\n')`, template, project]);

  await tplStartDeliver('bitwig', path.join(home, 'Out Bitwig'));
  await tplChooseTemplate(template);
  assert.deepEqual((await tplLastDialog()).filters, [{ name: 'Bitwig Studio templates', extensions: ['dawproject'] }]);
  await tplUntil(async () => JSON.stringify((await tplCard())?.routes) ===
    JSON.stringify(['Drums → bus “Drum Bus”', 'Bass → own track', 'Vocals → folder “Vox”']), 'the DAWproject card');
  assert.match((await tplCard()).sentence, /^Your template "Band" is kept(?: as it is)?, with the tracks added[^:]*: .*; Bass on a track of its own\.$/);
  await tplScreenshot('templates-dawproject.png');

  const session = (await tplBuild()).sessionPath;
  const unpacked = path.join(home, 'Unpacked Bitwig');
  fs.mkdirSync(unpacked);
  tplRun('unzip', ['-q', session, 'project.xml', '-d', unpacked]);
  const written = path.join(unpacked, 'project.xml');
  tplRun('xmllint', ['--noout', written]);
  const schema = path.join(sourceDir, '..', 'shared', 'judges', 'dawproject', 'Project.xsd');
  if (fs.existsSync(schema)) tplRun('xmllint', ['--noout', '--schema', schema, written]);
  else console.log(`No DAWproject schema at ${schema}: the written project is checked as XML only.`);
  // Where the session's tracks went: the vocal inside "Vox", the drums' channels sent to the bus.
  const placed = JSON.parse(tplRun('python3', ['-c', `import json, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
out = {}
def walk(node, parent):
    for t in node.findall("Track"):
        ch = t.find("Channel")
        out[t.get("name")] = {"parent": parent, "channel": ch.get("id") if ch is not None else None,
                              "to": ch.get("destination") if ch is not None else None}
        walk(t, t.get("name"))
walk(root.find("Structure"), None)
print(json.dumps(out))`, written]));
  assert.equal(placed['Lead Vox']?.parent, 'Vox', JSON.stringify(placed));
  for (const drum of ['Kick', 'Snare']) assert.equal(placed[drum]?.to, placed['Drum Bus'].channel, JSON.stringify(placed));
  assert.notEqual(placed.Bass?.parent, 'Vox');
});

// A Live set as Live would save it, gzip-compressed; `minor` is the version that saved it.
function tplLiveSet(file, minor) {
  const track = (kind, id, name, group, target) =>
    `\t\t\t<${kind} Id="${id}">\n\t\t\t\t<Name>\n\t\t\t\t\t<EffectiveName Value="${name}" />\n` +
    `\t\t\t\t\t<UserName Value="${name}" />\n\t\t\t\t</Name>\n\t\t\t\t<TrackGroupId Value="${group}" />\n` +
    `\t\t\t\t<DeviceChain>\n\t\t\t\t\t<Mixer>\n\t\t\t\t\t\t<Volume>\n\t\t\t\t\t\t\t<Manual Value="0.5" />\n` +
    `\t\t\t\t\t\t\t<AutomationTarget Id="${target}">\n\t\t\t\t\t\t\t\t<LockEnvelope Value="0" />\n` +
    `\t\t\t\t\t\t\t</AutomationTarget>\n\t\t\t\t\t\t</Volume>\n\t\t\t\t\t</Mixer>\n\t\t\t\t</DeviceChain>\n\t\t\t</${kind}>\n`;
  const text = '<?xml version="1.0" encoding="UTF-8"?>\n' +
    `<Ableton MajorVersion="5" MinorVersion="${minor}" Creator="Ableton Live">\n\t<LiveSet>\n` +
    '\t\t<NextPointeeId Value="500" />\n\t\t<Tracks>\n' +
    track('GroupTrack', 10, 'Drum Bus', -1, 20) + track('GroupTrack', 12, 'Vox', -1, 22) +
    track('AudioTrack', 13, 'Vox Double', 12, 23) + track('ReturnTrack', 2, 'A-Reverb', -1, 25) +
    '\t\t</Tracks>\n\t\t<MainTrack>\n\t\t\t<DeviceChain>\n\t\t\t\t<Mixer>\n' +
    '\t\t\t\t\t<Tempo>\n\t\t\t\t\t\t<LomId Value="0" />\n\t\t\t\t\t\t<Manual Value="133" />\n' +
    '\t\t\t\t\t\t<AutomationTarget Id="7">\n\t\t\t\t\t\t\t<LockEnvelope Value="0" />\n' +
    '\t\t\t\t\t\t</AutomationTarget>\n\t\t\t\t\t</Tempo>\n' +
    '\t\t\t\t</Mixer>\n\t\t\t</DeviceChain>\n\t\t</MainTrack>\n\t\t<Scenes>\n' +
    '\t\t\t<Scene Id="0">\n\t\t\t</Scene>\n\t\t</Scenes>\n\t</LiveSet>\n</Ableton>\n';
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, tplRun('gzip', ['-c', '-n', '-6'], text));
}

// The written set read from outside: gzip intact, XML well formed, and the set checker's rules.
function tplCheckLiveSet(set, folder, template) {
  tplRun('gzip', ['-t', set]);
  const text = tplRun('zcat', [set]);
  tplRun('xmllint', ['--noout', '-'], Buffer.from(text));
  const args = [path.join(sourceDir, 'quor-core/session/ableton/als_check.py'), set, folder];
  if (template) args.push('--template', template);
  assert.match(tplRun('python3', args).toString(), /^ok/);
  return text.toString();
}

test('Ableton Live: a plain set, then one from a Live 12 template, and a Live 11 template refused', async () => {
  // Without a template; the Ableton choice says what it makes.
  await tplStartDeliver('ableton', path.join(home, 'Out Live'));
  assert.equal(await win.textOf(By.xpath('//label[.//input[@id="deliver-daw-ableton"]]//span[@class="daw-gives"]')),
    'a Live Set (.als)');
  assert.equal(await win.textOf(By.id('template-file')), 'None: a new Ableton Live session');
  assert.equal(await win.textOf(By.id('plan-session')), 'Session file: Song.als');
  const plain = await tplBuild();
  const plainText = tplCheckLiveSet(plain.sessionPath, plain.outDir);
  for (const n of ['Kick', 'Snare', 'Bass', 'Lead Vox']) assert.ok(plainText.includes(`<EffectiveName Value="${n}" />`), n);

  // From a Live 12 template: the drums join the "Drum Bus" group track, the vocal the "Vox" one.
  const template = path.join(home, 'Templates', 'Band.als');
  tplLiveSet(template, '12.0_12049');
  await tplStartDeliver('ableton', path.join(home, 'Out Live template'));
  await tplChooseTemplate(template);
  assert.deepEqual((await tplLastDialog()).filters, [{ name: 'Ableton Live templates', extensions: ['als'] }]);
  await tplUntil(async () => {
    const routes = (await tplCard())?.routes ?? [];
    return routes.includes('Drums → folder “Drum Bus”') && routes.includes('Vocals → folder “Vox”') && routes.includes('Bass → own track');
  }, 'the Live card');
  await tplScreenshot('templates-ableton.png');
  const fromTemplate = await tplBuild();
  tplCheckLiveSet(fromTemplate.sessionPath, fromTemplate.outDir, template);

  // A set saved by Live 11: the planner's own sentence, and no plan to build from.
  const old = path.join(home, 'Templates', 'Old band.als');
  tplLiveSet(old, '11.3_11300');
  await tplChooseTemplate(old);
  await tplUntil(async () => (await win.textOf(By.id('deliver-problem'))) ===
    'That template was saved by Live 11. Open it in Live 12 and save it again, then choose it here.', 'the Live 11 refusal');
  assert.equal((await win.driver.findElements(By.id('build-plan'))).length, 0);
  assert.equal((await win.driver.findElements(By.id('template-record'))).length, 0);
  await tplScreenshot('templates-live11.png');
});
