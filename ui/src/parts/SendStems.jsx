// Send stems: the scanned tracks written as stems for somebody else, one file per track or summed
// into stem groups, with alternate mixes, a null test against the DAW's mix and an info sheet.
// A preset fills the choices in one go; every choice can then be changed. The plan follows the
// choices as they change (answers overtaken by a newer one are dropped), and "Send stems" writes
// exactly what it shows, with files done of total, then the zip's progress, and a Stop.
import { useEffect, useRef, useState } from 'preact/hooks';
import { channel, chooseFolder, invoke } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { useKept } from '../store.js';
import { tempoOf, tracksFrom } from './BuildPlanChoices.jsx';
import { ProgressLine } from './ProgressLine.jsx';
import { count, size } from '../format.js';
import { OpenButton } from './OpenButton.jsx';
import { fields as tagFields } from './MetadataModel.js';

// How long the choices must rest before the plan is made again, in milliseconds.
const settle = 200;

const kinds = [
  ['drums', 'Drums'], ['percussion', 'Percussion'], ['bass', 'Bass'], ['keys', 'Keys'], ['guitars', 'Guitars'],
  ['synths', 'Synths'], ['stringsBrass', 'Strings & Brass'], ['vocals', 'Vocals'], ['fx', 'FX'], ['other', 'Other'],
];
const formats = [['i16', '16-bit'], ['i24', '24-bit'], ['f32', '32-bit float']];
const rates = [['', "The session's own rate"], ['44100', '44.1 kHz'], ['48000', '48 kHz'], ['96000', '96 kHz']];

const firstStems = {
  preset: null,
  mode: 'grouped',
  layout: [],
  writeStems: true,
  alternates: [],
  altNaming: '',
  sampleRate: '',
  format: 'i24',
  keepReference: false,
  zip: false,
  spec: null,
  askPicture: false,
  picture: { lengthSecs: '', startTimecode: '', frameRate: '' },
  groupOf: {},
  nullAgainst: '',
  destination: null,
  notes: '',
  tags: [], // [{ field, value }], written into every stem
};

const sizeText = size;

// The choices a preset makes; the picture fields open when it asks for the picture.
export function fromPreset(stems, preset) {
  return {
    ...stems,
    preset: preset.name,
    mode: preset.mode,
    layout: preset.layout,
    writeStems: preset.writeStems,
    alternates: preset.alternates,
    altNaming: preset.altNaming,
    sampleRate: preset.sampleRate == null ? '' : String(preset.sampleRate),
    format: preset.format,
    keepReference: preset.keepReference,
    zip: preset.zip,
    spec: preset.spec,
    askPicture: preset.asksPicture,
  };
}

// The request of `plan_stems` and `run_stems`: the panel's choices, with the title, place, tempo,
// key, genre and mood the Deliver step already holds.
export function stemsRequest(stems, choices, tracks) {
  const length = Number(stems.picture.lengthSecs);
  const text = (s) => (!s || s.trim() === '' ? null : s);
  return {
    projectName: choices.projectName,
    destination: stems.destination ?? choices.destination ?? '',
    tempo: tempoOf(choices.tempo ?? '').tempo,
    key: choices.tonic ? { tonic: choices.tonic, mode: choices.mode } : null,
    genre: text(choices.genre),
    mood: text(choices.mood),
    sampleRate: stems.sampleRate === '' ? null : Number(stems.sampleRate),
    format: stems.format,
    tracks,
    mode: stems.mode,
    layout: stems.layout,
    groupOf: stems.groupOf,
    writeStems: stems.writeStems,
    alternates: stems.alternates,
    altNaming: stems.altNaming,
    nullAgainst: stems.nullAgainst === '' ? null : stems.nullAgainst,
    keepReference: stems.keepReference,
    picture: stems.askPicture
      ? { lengthSecs: Number.isFinite(length) && length > 0 ? length : null, startTimecode: stems.picture.startTimecode, frameRate: stems.picture.frameRate }
      : null,
    spec: stems.spec,
    preset: stems.preset,
    zip: stems.zip,
    notes: stems.notes,
    tags: tagsOf(stems.tags),
  };
}

// The tags typed for the stems, as the request takes them; none when nothing is typed.
function tagsOf(rows) {
  const filled = rows.filter((r) => r.value.trim() !== '');
  return filled.length ? Object.fromEntries(filled.map((r) => [r.field, r.value.trim()])) : null;
}

// The layouts and alternate mixes the presets know, each once, as choices of their own.
export function presetChoices(presets) {
  const layouts = new Map();
  const alternates = new Map();
  for (const p of presets) {
    if (p.layout?.length) layouts.set(p.layout.map((s) => s.name).join(' · '), p.layout);
    for (const a of p.alternates ?? []) if (!alternates.has(a.name)) alternates.set(a.name, a);
  }
  return { layouts: [...layouts.entries()], alternates: [...alternates.values()] };
}

// The overs of one summed file marked along its length.
function OverStrip({ check, lengthSecs }) {
  if (!check.overSamples || !lengthSecs) return null;
  return (
    <svg class="stems-overs" viewBox="0 0 400 24" width="400" height="24" role="img" aria-label={`Overs in ${check.file}`}>
      <rect x="0" y="11" width="400" height="2" fill="#D7D2D2" />
      {check.overSpans.map(([start, end]) => (
        <rect key={start} x={(start / lengthSecs) * 400} y="2" width={Math.max(2, ((end - start) / lengthSecs) * 400)} height="20" fill="#C0392B" />
      ))}
    </svg>
  );
}

// The panel's choices, plan and last delivery are kept with the window for the folder `root`:
// leaving the screen and coming back finds them as they were, and a delivery still being written
// shows its progress.
export function SendStems({ root, assets, choices }) {
  const [presets, setPresets] = useState([]);
  const [stemsFor, setStemsFor] = useKept('prepare.stemsFor', null);
  const [stems, setStems] = useKept('prepare.stems', firstStems);
  const [plan, setPlan] = useKept('prepare.stemsPlan', null);
  const [planProblem, setPlanProblem] = useKept('prepare.stemsPlanProblem', null);
  const [progress, setProgress] = useKept('prepare.stemsProgress', null);
  const [sent, setSent] = useKept('prepare.stemsSent', null);
  const [undone, setUndone] = useKept('prepare.stemsUndone', null);
  const latest = useRef(0);
  const send = useAttempt(() => { setSent(null); setUndone(null); }, 'prepare.stemsSend');
  const tracks = tracksFrom(assets, []).filter((t) => assets.find((a) => a.id === t.assetId)?.kind === 'audio');
  const request = stemsRequest(stems, choices, tracks);
  const key = JSON.stringify(request);
  const set = (change) => setStems((s) => ({ ...s, ...change }));

  useEffect(() => {
    if (stemsFor === root) return;
    setStemsFor(root);
    setStems(firstStems);
    setPlan(null);
    setPlanProblem(null);
    setSent(null);
    setUndone(null);
    send.clear();
  }, [root]);

  useEffect(() => {
    invoke('stem_presets').then(setPresets).catch(() => setPresets([]));
  }, []);

  useEffect(() => {
    if (send.busy || !request.destination || tracks.length === 0) return undefined;
    const mine = ++latest.current;
    const timer = setTimeout(() => {
      invoke('plan_stems', { root, request })
        .then((p) => { if (mine === latest.current) { setPlan(p); setPlanProblem(null); } })
        .catch((sentence) => { if (mine === latest.current) { setPlan(null); setPlanProblem(String(sentence)); } });
    }, settle);
    return () => clearTimeout(timer);
  }, [key, send.busy]);

  const choosePreset = (id) => {
    const preset = presets.find((p) => p.id === id);
    setStems((s) => (preset ? fromPreset(s, preset) : { ...s, preset: null }));
  };
  const chooseDestination = () => send.attempt(async () => {
    const chosen = await chooseFolder('Choose where to save the stems');
    if (chosen) set({ destination: chosen });
  });
  const setAlternate = (i, change) => set({ alternates: stems.alternates.map((a, j) => (j === i ? { ...a, ...change } : a)) });
  const sendStems = () => send.attempt(async () => {
    setProgress({ stage: 'files', done: 0, total: tracks.length });
    const events = channel((m) => {
      if (m?.type === 'started') setProgress({ stage: 'files', done: 0, total: m.total });
      else if (m?.type === 'file') setProgress({ stage: 'files', done: m.done, total: m.total, name: m.name });
      else if (m?.type === 'finishing') setProgress((p) => ({ ...p, stage: 'finishing' }));
      else if (m?.type === 'zipping') setProgress({ stage: 'zipping', done: m.done, total: m.total });
    });
    try {
      setSent(await invoke('run_stems', { root, request, onEvent: events }));
    } finally {
      events.close();
      setProgress(null);
    }
  });
  const undo = () => send.attempt(async () => {
    const result = await invoke('undo_build', { outDir: sent.outDir });
    setUndone(result);
    setSent(null);
  });
  const doing = !progress ? ''
    : progress.stage === 'zipping' ? `Zipping… ${progress.total ? Math.round((progress.done / progress.total) * 100) : 0}%`
      : progress.stage === 'finishing' ? 'Writing the info sheet…'
        : `Writing stems (${progress.done} of ${progress.total})`;
  const about = presets.find((p) => p.name === stems.preset)?.about;
  const known = presetChoices(presets);
  const layoutKey = stems.layout.map((s) => s.name).join(' · ');
  const addable = known.alternates.filter((a) => !stems.alternates.some((b) => b.name === a.name));
  const setTag = (i, change) => set({ tags: stems.tags.map((t, j) => (j === i ? { ...t, ...change } : t)) });
  const free = plan && plan.spaceShort;

  return (
    <section class="send-stems" id="send-stems" aria-label="Send stems">
      <h2>Send stems</h2>
      <p class="line">Every track as a stem from bar 1, or summed into groups, with mixes and an info sheet for whoever gets them.</p>
      <div class="stems-choices">
        <label>Preset{' '}
          <select id="stems-preset" value={presets.find((p) => p.name === stems.preset)?.id ?? ''} onChange={(e) => choosePreset(e.currentTarget.value)}>
            <option value="">None (your own choices)</option>
            {presets.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
          </select>
        </label>
        {about && <p class="muted" id="stems-preset-about">{about}</p>}
        <fieldset>
          <legend>Stems</legend>
          <label><input type="radio" id="stems-mode-grouped" name="stems-mode" checked={stems.mode === 'grouped'} onChange={() => set({ mode: 'grouped' })} /> Grouped</label>
          <label><input type="radio" id="stems-mode-all" name="stems-mode" checked={stems.mode === 'allChannels'} onChange={() => set({ mode: 'allChannels' })} /> Every track</label>
          {stems.mode === 'grouped' && (
            <label class="stems-layout-choice">Layout{' '}
              <select id="stems-layout" value={layoutKey} onChange={(e) => {
                const chosen = known.layouts.find(([k]) => k === e.currentTarget.value);
                set({ layout: chosen ? chosen[1] : [] });
              }}>
                <option value="">One stem per group</option>
                {known.layouts.map(([k]) => <option key={k} value={k}>{k}</option>)}
                {layoutKey && !known.layouts.some(([k]) => k === layoutKey) && <option value={layoutKey}>{layoutKey}</option>}
              </select>
            </label>
          )}
          {stems.mode === 'grouped' && (
            <label><input type="checkbox" id="stems-write" checked={stems.writeStems}
              onChange={(e) => set({ writeStems: e.currentTarget.checked })} /> Write the stems (off: only the alternate mixes)</label>
          )}
        </fieldset>
        {stems.mode === 'grouped' && (
          <table class="stems-tracks" id="stems-tracks">
            <tbody>
              {tracks.map((t) => (
                <tr key={t.assetId}>
                  <td>{t.name}</td>
                  <td>
                    <select aria-label={`Group of ${t.name}`} value={stems.groupOf[t.assetId] ?? ''}
                      onChange={(e) => {
                        const groupOf = { ...stems.groupOf };
                        if (e.currentTarget.value) groupOf[t.assetId] = e.currentTarget.value; else delete groupOf[t.assetId];
                        set({ groupOf });
                      }}>
                      <option value="">Automatic</option>
                      {kinds.map(([k, label]) => <option key={k} value={k}>{label}</option>)}
                    </select>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {stems.mode === 'grouped' && (
          <fieldset id="stems-alternates">
            <legend>Alternate mixes</legend>
            {stems.alternates.map((a, i) => (
              <div class="run-line" key={`${a.name}-${i}`}>
                <span>{a.name}</span>
                <label>compare with{' '}
                  <select value={a.compareWith ?? ''} onChange={(e) => setAlternate(i, { compareWith: e.currentTarget.value || null })}>
                    <option value="">Nothing</option>
                    {tracks.map((t) => <option key={t.assetId} value={t.assetId}>{t.name}</option>)}
                  </select>
                </label>
                <button type="button" class="secondary" onClick={() => set({ alternates: stems.alternates.filter((_, j) => j !== i) })}>Remove</button>
              </div>
            ))}
            {addable.length > 0 && (
              <div class="run-line">
                <select id="stems-alt-choice" aria-label="Alternate mix to add">
                  {addable.map((a) => <option key={a.name} value={a.name}>{a.name}</option>)}
                </select>
                <button type="button" class="secondary" id="stems-alt-add" onClick={() => {
                  const name = document.getElementById('stems-alt-choice')?.value;
                  const alt = addable.find((a) => a.name === name);
                  if (alt) set({ alternates: [...stems.alternates, alt] });
                }}>Add the mix</button>
              </div>
            )}
            <label>Naming{' '}
              <input type="text" id="stems-alt-naming" maxLength={200} placeholder="{title}_{mix}_{bpm}_{key}" value={stems.altNaming}
                onInput={(e) => set({ altNaming: e.currentTarget.value })} />
            </label>
          </fieldset>
        )}
        {stems.mode === 'grouped' && (
          <label>Mix to check against{' '}
            <select id="stems-null-against" value={stems.nullAgainst} onChange={(e) => set({ nullAgainst: e.currentTarget.value })}>
              <option value="">The reference track</option>
              {tracks.map((t) => <option key={t.assetId} value={t.assetId}>{t.name}</option>)}
            </select>
          </label>
        )}
        <label><input type="checkbox" id="stems-keep-reference" checked={stems.keepReference}
          onChange={(e) => set({ keepReference: e.currentTarget.checked })} /> Keep the reference track as a file of its own</label>
        <fieldset id="stems-tags">
          <legend>Tags written into every stem</legend>
          {stems.tags.map((t, i) => (
            <div class="run-line" key={i}>
              <select aria-label="Tag" value={t.field} onChange={(e) => setTag(i, { field: e.currentTarget.value })}>
                {tagFields.map(([id, label]) => <option key={id} value={id}>{label}</option>)}
              </select>
              <input type="text" aria-label="Value" maxLength={500} value={t.value} onInput={(e) => setTag(i, { value: e.currentTarget.value })} />
              <button type="button" class="secondary" onClick={() => set({ tags: stems.tags.filter((_, j) => j !== i) })}>Remove</button>
            </div>
          ))}
          <button type="button" class="secondary" id="stems-tag-add"
            onClick={() => set({ tags: [...stems.tags, { field: 'artist', value: '' }] })}>Add a tag</button>
        </fieldset>
        <label class="stems-notes">Notes for the info sheet
          <textarea id="stems-notes" rows={3} maxLength={4000} value={stems.notes} onInput={(e) => set({ notes: e.currentTarget.value })} />
        </label>
        <label><input type="checkbox" id="stems-picture" checked={stems.askPicture} onChange={(e) => set({ askPicture: e.currentTarget.checked })} /> Picture</label>
        {stems.askPicture && (
          <div class="run-line" id="stems-picture-fields">
            <label>Length (s) <input type="number" min="0" value={stems.picture.lengthSecs} onInput={(e) => set({ picture: { ...stems.picture, lengthSecs: e.currentTarget.value } })} /></label>
            <label>Start timecode <input type="text" maxLength={20} value={stems.picture.startTimecode} onInput={(e) => set({ picture: { ...stems.picture, startTimecode: e.currentTarget.value } })} /></label>
            <label>Frame rate <input type="text" maxLength={10} value={stems.picture.frameRate} onInput={(e) => set({ picture: { ...stems.picture, frameRate: e.currentTarget.value } })} /></label>
          </div>
        )}
        <div class="run-line">
          <select id="stems-rate" aria-label="Sample rate" value={stems.sampleRate} onChange={(e) => set({ sampleRate: e.currentTarget.value })}>
            {rates.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
          </select>
          <select id="stems-format" aria-label="Format" value={stems.format} onChange={(e) => set({ format: e.currentTarget.value })}>
            {formats.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
          </select>
          <label><input type="checkbox" id="stems-zip" checked={stems.zip} onChange={(e) => set({ zip: e.currentTarget.checked })} /> Zip</label>
        </div>
        <p class="line">Save in <span id="stems-destination">{request.destination || 'no folder yet'}</span>{' '}
          <button type="button" class="secondary" id="stems-choose-destination" onClick={chooseDestination}>Choose…</button>
        </p>
      </div>

      {planProblem && <p class="problem" id="stems-plan-problem">{planProblem}</p>}
      {plan && (
        <div class="stems-plan" id="stems-plan">
          <p class="line" id="stems-plan-size">
            {plan.folderName}: {count(plan.mode === 'grouped' ? plan.grouped.length + plan.alternates.length : plan.stems.length, 'file', 'files')},
            about {sizeText(plan.totalBytes)}{free ? ' (not enough space there)' : ''}
          </p>
          <ul id="stems-plan-files">
            {plan.mode === 'grouped'
              ? [...plan.grouped, ...plan.alternates].map((s) => <li key={s.file}>{s.file} <span class="muted">{s.tracks.join(', ')}</span></li>)
              : plan.stems.map((s) => <li key={s.file}>{s.file}</li>)}
          </ul>
          <ul id="stems-plan-notes">{plan.notes.map((n) => <li key={n}>{n}</li>)}</ul>
        </div>
      )}
      <div class="run-line">
        <button type="button" class="primary" id="stems-send" disabled={send.busy || !plan || plan.spaceShort} onClick={sendStems}>Send stems</button>
      </div>
      <ProgressLine id="stems-progress" running={Boolean(progress)} doing={doing}
        done={progress?.stage === 'finishing' ? progress.total : progress?.done} total={progress?.total}
        onStop={() => invoke('cancel_build').catch((sentence) => send.setProblem(String(sentence)))} stopId="stems-stop" problem={send.problem} problemId="stems-problem" />
      {sent && (
        <div class="stems-sent" id="stems-sent">
          <p id="stems-sent-line">{count(sent.files, 'file', 'files')} saved in {sent.outDir}{sent.zipPath ? `, zipped as ${sent.zipPath.split('/').pop()}` : ''}.</p>
          <ul id="stems-sums">
            {sent.sums.map((c) => <li key={c.file}>{c.file}: {c.said}<OverStrip check={c} lengthSecs={plan?.lengthSecs} /></li>)}
          </ul>
          <ul id="stems-null-tests">{sent.nullTests.map((n) => <li key={n.what} class={n.passed === false ? 'problem' : ''}>{n.said}</li>)}</ul>
          {sent.notes.length > 0 && <ul id="stems-sent-notes">{sent.notes.map((n) => <li key={n}>{n}</li>)}</ul>}
          <div class="run-line">
            <OpenButton id="stems-open-folder" command="open_file" path={sent.outDir}>Open folder</OpenButton>
            <OpenButton id="stems-open-sheet" command="open_file" path={sent.sheetPath}>Open info sheet</OpenButton>
            <button type="button" class="secondary" id="stems-undo" onClick={undo}>Undo</button>
          </div>
        </div>
      )}
      {undone && <p class="line" id="stems-undone">Removed {count(undone.removed, 'file', 'files')} Zelv wrote.</p>}
    </section>
  );
}
