// A checked build plan as the user reads it before building: where the session folder goes, the
// session and AAF files, one row per audio file with what happens to it, the MIDI and video files,
// the notes (the space note first), and the scan's findings about the planned files by severity.
// Every name and sentence comes from files, the user or the engine, so it is inserted as text.
import { useMemo } from 'preact/hooks';
import { SortTable, useSorted } from './SortTable.jsx';
import { duration, size, tempo } from '../format.js';

const groupDefaults = {
  drums: ['Drums', '#FF5A5F'],
  bass: ['Bass', '#FF9F43'],
  guitars: ['Guitars', '#FFD166'],
  keys: ['Keys', '#7BD389'],
  synths: ['Synths', '#2EC4B6'],
  stringsBrass: ['Strings and Brass', '#4D96FF'],
  vocals: ['Vocals', '#9B6BFF'],
  fx: ['FX', '#C49A6C'],
  reference: ['Reference or Mix', '#8A8F98'],
  unknown: ['Unknown', '#5B6270'],
};

// The group's name and colour under the plan's style; the style only carries departures.
export function groupLook(style, group) {
  const [name, colour] = groupDefaults[group] ?? groupDefaults.unknown;
  return { name: style?.names?.[group]?.trim() || name, colour: style?.colours?.[group] || colour };
}

const planBytes = size;
const planTime = duration;
const bpm = tempo;
const formatNames = { i16: '16-bit', i24: '24-bit', f32: '32-bit float' };
const severityOrder = [
  ['critical', 'Serious problems'],
  ['warning', 'Warnings'],
  ['info', 'For your information'],
];

function Swatch({ style, group }) {
  const look = groupLook(style, group);
  return (
    <span class="plan-group" title={look.name}>
      <span class="plan-swatch" style={{ background: look.colour }} aria-hidden="true" />
      <span class="plan-group-name">{look.name}</span>
    </span>
  );
}

// The audio table's columns: what a click on a heading sorts by. Unsorted, rows keep the track
// order; a third click on a heading gives it back.
const itemColumns = [
  { id: 'name', label: 'Track', value: (i) => i.name.toLowerCase() },
  { id: 'group', label: 'Group', value: (i) => i.group },
  { id: 'file', label: 'File', value: (i) => i.file.toLowerCase() },
  { id: 'action', label: 'What happens', value: (i) => (i.action.type === 'copy' ? '' : i.action.changes) },
  { id: 'start', label: 'Starts at', value: (i) => i.positionSecs, num: true, head: 'number', staggered: true },
  { id: 'length', label: 'Length', value: (i) => i.lengthSecs, num: true, head: 'number' },
  { id: 'size', label: 'Size', value: (i) => i.bytes, num: true, head: 'number' },
];

function ItemRows({ plan }) {
  // Start times only mean something when the stems start at different times.
  const staggered = plan.items.some((i) => i.positionSecs > 0);
  const columns = useMemo(() => itemColumns.filter((c) => !c.staggered || staggered), [staggered]);
  const sorting = useSorted(plan.items, columns, null, { unsort: true });
  const row = (item) => (
    <tr key={item.assetId} class="plan-item" data-asset={item.assetId} data-joined={item.joined ? 'yes' : 'no'}>
      <td class="plan-name">{item.name}<div class="muted">{item.sourceRel}</div></td>
      <td><Swatch style={plan.style} group={item.group} /></td>
      <td class="plan-file">{item.file}</td>
      <td class={item.action.type === 'copy' ? 'plan-action copy' : 'plan-action convert'}>
        {item.action.type === 'copy' ? 'Copied unchanged' : item.action.changes}
      </td>
      {staggered && <td class="number plan-start">{planTime(item.positionSecs)}</td>}
      <td class="number">{planTime(item.lengthSecs)}</td>
      <td class="number plan-size">{planBytes(item.bytes)}</td>
    </tr>
  );
  return <SortTable id="plan-items" class="plan-table" columns={columns} sorting={sorting} row={row} rowPx={44} />;
}

function MidiRows({ plan }) {
  if (!plan.midi.length) return null;
  return (
    <table class="plan-table" id="plan-midi">
      <thead>
        <tr><th>MIDI track</th><th>Group</th><th>File</th><th class="number">Notes</th><th class="number">Beats</th><th class="number">Tempo</th><th class="number">Size</th></tr>
      </thead>
      <tbody>
        {plan.midi.map((m) => (
          <tr key={m.assetId} class="plan-midi" data-asset={m.assetId}>
            <td class="plan-name">{m.name}<div class="muted">{m.sourceRel}</div></td>
            <td><Swatch style={plan.style} group={m.group} /></td>
            <td class="plan-file">{m.file}</td>
            <td class="number">{m.noteCount}</td>
            <td class="number">{Math.round(m.lengthBeats * 100) / 100}</td>
            <td class="number">{m.tempoBpm == null ? '' : bpm(m.tempoBpm)}</td>
            <td class="number">{planBytes(m.bytes)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function VideoRow({ video }) {
  if (!video) return null;
  return (
    <table class="plan-table" id="plan-video">
      <thead><tr><th>Picture</th><th>File</th><th class="number">Length</th><th>Sound</th><th class="number">Size</th></tr></thead>
      <tbody>
        <tr class="plan-video">
          <td class="plan-name">{video.sourceRel}</td>
          <td class="plan-file">{video.file}</td>
          <td class="number">{video.durationSecs == null ? '' : planTime(video.durationSecs)}</td>
          <td>{video.hasAudio ? 'Has sound' : 'No sound'}</td>
          <td class="number">{planBytes(video.bytes)}</td>
        </tr>
      </tbody>
    </table>
  );
}

// The scan's issues of the planned files, grouped by severity, worst first. Files are named as the
// plan names them: a tidy in place may have moved them since the scan.
function Findings({ plan, assets }) {
  const planned = new Map([...plan.items, ...plan.midi].map((i) => [i.assetId, i.sourceRel]));
  const found = [];
  for (const a of assets) {
    if (!planned.has(a.id)) continue;
    for (const issue of a.issues ?? []) found.push({ rel: planned.get(a.id), ...issue });
  }
  return (
    <section class="plan-findings" id="plan-findings" aria-label="What the scan found">
      <h3>What the scan found in these files</h3>
      {found.length === 0 && <p class="muted" id="plan-findings-none">The scan found no problems in the planned files.</p>}
      {severityOrder.map(([severity, title]) => {
        const these = found.filter((f) => f.severity === severity);
        if (!these.length) return null;
        return (
          <div class={`plan-severity ${severity}`} key={severity} data-severity={severity}>
            <h4>{title} ({these.length})</h4>
            <ul>{these.map((f, n) => <li key={`${f.rel}-${f.code}-${n}`}><span class="plan-finding-file">{f.rel}</span>: {f.message}</li>)}</ul>
          </div>
        );
      })}
    </section>
  );
}

export function BuildPlanView({ plan, assets, stale }) {
  const counts = [
    `${plan.items.length} ${plan.items.length === 1 ? 'audio file' : 'audio files'}`,
    `${plan.copies} copied`,
    `${plan.conversions} converted`,
  ];
  if (plan.midi.length) counts.push(`${plan.midi.length} MIDI`);
  if (plan.video) counts.push('1 picture');
  // The space note, when there is one, is the first note: it stands apart in amber.
  const spaceNote = plan.spaceShort ? plan.notes[0] : null;
  const notes = plan.spaceShort ? plan.notes.slice(1) : plan.notes;
  return (
    <div class={stale ? 'build-plan stale' : 'build-plan'} id="build-plan" aria-busy={stale ? 'true' : 'false'}>
      {plan.spaceShort && (
        <div class="plan-banner" id="plan-space" role="alert">
          <strong>Not enough space</strong> on the drive for this session: see the first note.
        </div>
      )}
      <div class="plan-head">
        <div class="folder-name" id="plan-folder">{plan.folderName}</div>
        <div class="folder-path" id="plan-outdir">{plan.outDir}</div>
        <div id="plan-session">
          {plan.sessionFile ? `Session file: ${plan.sessionFile}` : 'No session file: the numbered files alone'}
          {plan.aafFile && <span id="plan-aaf"> · AAF: {plan.aafFile}</span>}
        </div>
        <div class="muted" id="plan-counts">
          {counts.join(' · ')} · {plan.sampleRate / 1000} kHz {formatNames[plan.format] ?? plan.format} · about {planBytes(plan.totalBytes)}
        </div>
      </div>
      {plan.notes.length > 0 && (
        <ul class="plan-notes" id="plan-notes">
          {spaceNote && <li class="plan-note space">{spaceNote}</li>}
          {notes.map((n) => <li class="plan-note" key={n}>{n}</li>)}
        </ul>
      )}
      <ItemRows plan={plan} />
      <MidiRows plan={plan} />
      <VideoRow video={plan.video} />
      <Findings plan={plan} assets={assets} />
    </div>
  );
}
