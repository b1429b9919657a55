// The choices of a session build and the request they make: the DAW (with the session each one
// gives) and the template of the user's own it may start from, numbering, format, rate, the AAF
// for another DAW, the project's name and place, the musical facts with whether the plan took them
// as given, and the files set aside.
import { TemplateCard, templateFor } from './TemplateCard.jsx';
import { buildDefaults, groupStyle } from './studio.js';
import { musicalKey, tempo as bpmText } from '../format.js';

export const daws = [
  { id: 'reaper', name: 'REAPER', gives: 'a REAPER project (.RPP)' },
  { id: 'bitwig', name: 'Bitwig Studio', gives: 'a DAWproject file' },
  { id: 'studioOne', name: 'Studio One', gives: 'a DAWproject file and an AAF' },
  { id: 'cubase', name: 'Cubase', gives: 'a DAWproject file and an AAF' },
  { id: 'logic', name: 'Logic Pro', gives: 'an FCPXML file and an AAF' },
  { id: 'proTools', name: 'Pro Tools', gives: 'an AAF session' },
  { id: 'ableton', name: 'Ableton Live', gives: 'a Live Set (.als)' },
  { id: 'flStudio', name: 'FL Studio', gives: 'numbered files, no session file' },
  { id: 'other', name: 'Another DAW', gives: 'numbered files, and an AAF if you ask for one' },
];

const rates = [44100, 48000, 88200, 96000, 176400, 192000];
const tonics = ['C', 'C#', 'Db', 'D', 'D#', 'Eb', 'E', 'F', 'F#', 'Gb', 'G', 'G#', 'Ab', 'A', 'A#', 'Bb', 'B'];

export const firstChoices = {
  daw: 'reaper',
  template: null,
  numberFiles: true,
  format: 'i24',
  sampleRate: '',
  aaf: false,
  projectName: '',
  destination: '',
  tempo: '',
  tonic: '',
  mode: 'major',
  genre: '',
  mood: '',
  setAside: [],
  video: '',
};

const stem = (fileName) => fileName.replace(/\.[^.]+$/, '');

const groupOrder = ['drums', 'bass', 'guitars', 'keys', 'synths', 'stringsBrass', 'vocals', 'fx', 'reference', 'unknown'];
const groupRank = (a) => {
  const n = groupOrder.indexOf(a.label?.group === 'leadVocal' || a.label?.group === 'backingVocals' ? 'vocals' : a.label?.group);
  return n < 0 ? groupOrder.length : n;
};

// The tracks of the folder: every audio and MIDI file not set aside, named after the file and
// grouped as the scan judged it, in the order a session usually runs (drums first, then by group,
// then by path). Each pair of `joined` (the review's stereo pairs the user joins: {left, right,
// name}) becomes one track under the pair's name, at its left file's place; every other file is a
// track of its own, so that no file drops out of the session unseen.
export function tracksFrom(assets, setAside, joined = []) {
  const aside = new Set(setAside);
  const files = assets
    .filter((a) => (a.kind === 'audio' || a.kind === 'midi') && !aside.has(a.id))
    .sort((a, b) => groupRank(a) - groupRank(b) || a.relPath.localeCompare(b.relPath, undefined, { numeric: true }));
  const listed = new Set(files.map((a) => a.id));
  const partnerOf = new Map();
  const named = new Map();
  for (const p of joined) {
    if (!listed.has(p.left) || !listed.has(p.right) || partnerOf.has(p.left) || partnerOf.has(p.right)) continue;
    partnerOf.set(p.left, p.right);
    partnerOf.set(p.right, null);
    named.set(p.left, p.name);
  }
  const tracks = [];
  for (const a of files) {
    const pairWith = partnerOf.get(a.id);
    if (pairWith === null) continue;  // the right half travels with its left
    tracks.push({
      assetId: a.id,
      name: named.get(a.id) ?? stem(a.fileName),
      group: a.label?.group ?? 'unknown',
      pairWith: pairWith ?? null,
    });
  }
  return tracks;
}

// The tempo as the request carries it, or why it can't be used.
export function tempoOf(text) {
  if (text.trim() === '') return { tempo: null };
  const t = Number(text);
  if (!Number.isFinite(t) || t < 20 || t > 999) return { tempo: null, problem: 'A tempo is a number of BPM from 20 to 999; this one is left out.' };
  return { tempo: t };
}

// The files set aside: by hand in the Deliver step, and by the Clean step's choices (`clean`:
// {aside, joined}, the files its groups leave out and the pairs it joins).
export const asideOf = (choices, clean) => [...new Set([...choices.setAside, ...(clean?.aside ?? [])])];

export function requestFrom(choices, assets, clean) {
  const setAside = asideOf(choices, clean);
  const videos = assets.filter((a) => a.kind === 'video' && !setAside.includes(a.id));
  const video = videos.some((v) => v.id === choices.video) ? choices.video : null;
  const text = (s) => (s.trim() === '' ? null : s);
  return {
    projectName: choices.projectName,
    destination: choices.destination,
    profile: {
      daw: choices.daw,
      numberFiles: choices.numberFiles,
      format: choices.format,
      sampleRate: choices.sampleRate === '' ? null : Number(choices.sampleRate),
      aaf: choices.daw === 'other' && choices.aaf,
      template: templateFor(choices.daw, choices.template),
    },
    tracks: tracksFrom(assets, setAside, clean?.joined ?? []),
    setAside,
    video,
    tempo: tempoOf(choices.tempo).tempo,
    key: choices.tonic ? { tonic: choices.tonic, mode: choices.mode } : null,
    genre: text(choices.genre),
    mood: text(choices.mood),
    style: groupStyle(),
  };
}

// The first choices of a folder: the program's own, with the default delivery profile's DAW, rate,
// format and AAF when a studio profile gave one.
export function startingChoices() {
  const d = buildDefaults();
  if (!d || !daws.some((x) => x.id === d.daw)) return firstChoices;
  const rate = rates.includes(d.sampleRate) ? String(d.sampleRate) : '';
  const format = ['i16', 'i24', 'f32'].includes(d.format) ? d.format : firstChoices.format;
  return { ...firstChoices, daw: d.daw, sampleRate: rate, format, aaf: d.daw === 'other' && Boolean(d.aaf) };
}

// Beside a musical field: taken as given, or what the files say in its place.
function Mark({ id, confirmed, fromFiles }) {
  if (confirmed) return <span class="confirmed" id={id}>✓ Confirmed</span>;
  if (fromFiles) return <span class="muted" id={id}>From the files: {fromFiles}</span>;
  return null;
}

export function BuildPlanChoices({ choices, setChoices, assets, clean, plan, onChooseDestination }) {
  const set = (change) => setChoices({ ...choices, ...change });
  const field = (name) => (e) => set({ [name]: e.currentTarget.value });
  const videos = assets.filter((a) => a.kind === 'video');
  const files = [...assets]
    .filter((a) => a.kind === 'audio' || a.kind === 'midi' || a.kind === 'video')
    .sort((a, b) => a.relPath.localeCompare(b.relPath, undefined, { numeric: true }));
  const aside = new Set(asideOf(choices, clean));
  const byClean = new Set(clean?.aside ?? []);
  const toggleAside = (id, on) => set({ setAside: on ? [...choices.setAside, id] : choices.setAside.filter((x) => x !== id) });
  const tempo = tempoOf(choices.tempo);
  return (
    <div class="build-choices" id="build-choices">
      {buildDefaults()?.name && <p class="muted" id="deliver-defaults">Defaults: {buildDefaults().name}</p>}
      <fieldset class="daw-choice" id="deliver-daw">
        <legend>DAW</legend>
        {daws.map((d) => (
          <label key={d.id} class={choices.daw === d.id ? 'daw current' : 'daw'}>
            <input type="radio" name="deliver-daw" id={`deliver-daw-${d.id}`} value={d.id} checked={choices.daw === d.id}
              onChange={() => set({ daw: d.id, template: templateFor(d.id, choices.template) })} />
            <span class="daw-name">{d.name}</span>
            <span class="daw-gives">{d.gives}</span>
          </label>
        ))}
      </fieldset>
      <TemplateCard daw={choices.daw} value={templateFor(choices.daw, choices.template)} plan={plan}
        onChange={(path) => set({ template: path })} />
      <div class="build-fields">
        <label>Project name
          <input type="text" id="deliver-name" value={choices.projectName} onInput={field('projectName')} />
        </label>
        <div class="build-destination">
          <span>Save in</span>
          <span class="folder-path" id="deliver-destination">{choices.destination || 'No place chosen yet'}</span>
          <button type="button" class="secondary" id="deliver-choose-destination" onClick={onChooseDestination}>Choose…</button>
        </div>
        <label>Format
          <select id="deliver-format" value={choices.format} onChange={field('format')}>
            <option value="i16">16-bit</option>
            <option value="i24">24-bit</option>
            <option value="f32">32-bit float</option>
          </select>
        </label>
        <label>Sample rate
          <select id="deliver-rate" value={choices.sampleRate} onChange={field('sampleRate')}>
            <option value="">As the stems</option>
            {rates.map((r) => <option key={r} value={String(r)}>{r % 1000 === 0 ? r / 1000 : (r / 1000).toFixed(1)} kHz</option>)}
          </select>
        </label>
        <label class="tick">
          <input type="checkbox" id="deliver-number" checked={choices.numberFiles}
            onChange={(e) => set({ numberFiles: e.currentTarget.checked })} /> Number the files (01 Kick, 02 Snare…)
        </label>
        <label class={choices.daw === 'other' ? 'tick' : 'tick disabled'}>
          <input type="checkbox" id="deliver-aaf" checked={choices.daw === 'other' && choices.aaf} disabled={choices.daw !== 'other'}
            onChange={(e) => set({ aaf: e.currentTarget.checked })} /> Also make an AAF for video editors (another DAW only)
        </label>
        {videos.length > 0 && (
          <label>Picture
            <select id="deliver-video" value={choices.video} onChange={field('video')}>
              <option value="">None</option>
              {videos.map((v) => <option key={v.id} value={v.id} disabled={aside.has(v.id)}>{v.relPath}</option>)}
            </select>
          </label>
        )}
      </div>
      <div class="build-fields musical">
        <label>Tempo (BPM)
          <input type="text" inputMode="decimal" id="deliver-tempo" value={choices.tempo} onInput={field('tempo')} />
          <Mark id="deliver-tempo-mark" confirmed={plan?.tempoConfirmed} fromFiles={plan?.tempo != null ? bpmText(plan.tempo) : null} />
        </label>
        <label>Key
          <span class="key-fields">
            <select id="deliver-tonic" value={choices.tonic} onChange={field('tonic')} aria-label="Key note">
              <option value="">From the files</option>
              {tonics.map((t) => <option key={t} value={t}>{t}</option>)}
            </select>
            <select id="deliver-mode" value={choices.mode} onChange={field('mode')} aria-label="Major or minor" disabled={!choices.tonic}>
              <option value="major">major</option>
              <option value="minor">minor</option>
            </select>
          </span>
          <Mark id="deliver-key-mark" confirmed={plan?.keyConfirmed} fromFiles={musicalKey(plan?.key)} />
        </label>
        <label>Genre
          <input type="text" id="deliver-genre" value={choices.genre} onInput={field('genre')} />
          <Mark id="deliver-genre-mark" confirmed={plan?.genre != null} />
        </label>
        <label>Mood
          <input type="text" id="deliver-mood" value={choices.mood} onInput={field('mood')} />
          <Mark id="deliver-mood-mark" confirmed={plan?.mood != null} />
        </label>
      </div>
      {tempo.problem && <p class="problem" id="deliver-tempo-problem">{tempo.problem}</p>}
      <details class="set-aside" id="deliver-set-aside">
        <summary>{aside.size === 0 ? 'Set files aside' : `${aside.size} set aside`}</summary>
        <p class="muted">A file set aside stays in the folder but goes into neither the session nor its checks.</p>
        <ul>
          {files.map((a) => (
            <li key={a.id}>
              <label><input type="checkbox" class="set-aside-pick" data-rel={a.relPath} checked={aside.has(a.id)}
                disabled={byClean.has(a.id) && !choices.setAside.includes(a.id)}
                onChange={(e) => toggleAside(a.id, e.currentTarget.checked)} /> {a.relPath}
                {byClean.has(a.id) && <span class="muted"> (set aside in Clean)</span>}</label>
            </li>
          ))}
        </ul>
      </details>
    </div>
  );
}
