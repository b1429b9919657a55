// Samples: a sample library scanned into a list of its sounds (class, loop part, tempo, key,
// length), its duplicates, and an organised copy made from a plan the user sees first, with undo.
// Below, the opened folder can be tidied in place, also from a plan shown first, and put back.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { channel, chooseFolder, invoke } from '../bridge.js';
import { useAttempt } from '../parts/attempt.js';
import { PlayButton } from '../parts/PlayButton.jsx';
import { ofTotal, ProgressLine } from '../parts/ProgressLine.jsx';
import { useWorkspace } from '../workspace.js';

const classNames = {
  kick: 'Kick', snare: 'Snare', hat: 'Hat', clap: 'Clap', bass808: '808 bass', perc: 'Percussion',
  vocalChop: 'Vocal chop', fx: 'FX', loop: 'Loop', other: 'Other',
};
const sureWords = { low: 'Unsure', medium: 'Fairly sure', high: 'Sure' };
const stageWords = { finding: 'Finding the files', reading: 'Reading the samples' };

function length(secs) {
  if (secs == null) return '';
  const m = Math.floor(secs / 60);
  return `${m}:${(secs - m * 60).toFixed(1).padStart(4, '0')}`;
}
const keyText = (k) => (k ? `${k.tonic} ${k.mode === 'minor' ? 'minor' : 'major'}` : '');
const bpmText = (b) => (b == null ? '' : `${Math.round(b * 10) / 10} BPM`);
export function bytes(n) {
  if (n == null) return '';
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

const columns = [
  { id: 'name', label: 'Name', value: (s) => s.relPath, text: (s) => s.relPath },
  { id: 'class', label: 'Class', value: (s) => classNames[s.class] ?? s.class, text: (s) => classNames[s.class] ?? s.class },
  { id: 'loop', label: 'Loop part', value: (s) => s.loopPart ?? '', text: (s) => s.loopPart ?? '' },
  { id: 'bpm', label: 'BPM', value: (s) => s.bpm, text: (s) => bpmText(s.bpm), num: true },
  { id: 'key', label: 'Key', value: (s) => keyText(s.key), text: (s) => keyText(s.key) },
  { id: 'length', label: 'Length', value: (s) => s.durationSecs, text: (s) => length(s.durationSecs), num: true },
];

function compare(a, b) {
  if (a == null || a === '') return b == null || b === '' ? 0 : 1; // unknown values last
  if (b == null || b === '') return -1;
  return typeof a === 'number' ? a - b : String(a).localeCompare(String(b));
}

const rowPx = 30;
const overscan = 8;

function SampleTable({ items }) {
  const [sort, setSort] = useState({ by: 'name', up: true });
  const [filter, setFilter] = useState('');
  const [scrollTop, setScrollTop] = useState(0);
  const column = columns.find((c) => c.id === sort.by);
  const rows = useMemo(() => {
    const words = filter.toLowerCase().split(/\s+/).filter(Boolean);
    const text = (s) => `${s.relPath} ${classNames[s.class] ?? ''} ${s.loopPart ?? ''} ${keyText(s.key)}`.toLowerCase();
    const list = items.filter((s) => words.every((w) => text(s).includes(w)));
    list.sort((a, b) => compare(column.value(a), column.value(b)) * (sort.up ? 1 : -1) || a.relPath.localeCompare(b.relPath));
    return list;
  }, [items, sort, filter]);
  const height = 16 * rowPx;
  const first = Math.max(0, Math.floor(scrollTop / rowPx) - overscan);
  const last = Math.min(rows.length, Math.ceil((scrollTop + height) / rowPx) + overscan);
  const header = (c) => (
    <th key={c.id} class={c.num ? 'num' : ''} aria-sort={sort.by === c.id ? (sort.up ? 'ascending' : 'descending') : 'none'}>
      <button type="button" class="sort" data-sort={c.id}
        onClick={() => setSort({ by: c.id, up: sort.by === c.id ? !sort.up : true })}>
        {c.label}{sort.by === c.id ? (sort.up ? ' ▲' : ' ▼') : ''}
      </button>
    </th>
  );
  return (
    <>
      <div class="samples-filter">
        <input type="search" id="samples-filter" placeholder="Filter by name, class, loop part or key" value={filter}
          aria-label="Filter the samples" onInput={(e) => setFilter(e.currentTarget.value)} />
        <span id="samples-count">{rows.length === 1 ? '1 sample' : `${rows.length} samples`}</span>
      </div>
      <div class="samples-scroll" style={`height: ${(Math.min(rows.length, 16) + 1) * rowPx + 18}px`}
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
        <table class="samples-table" id="samples-table" data-rows={rows.length}>
          <thead><tr><th><span class="visually-hidden">Play</span></th>{columns.map(header)}</tr></thead>
          <tbody>
            {first > 0 && <tr aria-hidden="true" class="spacer" style={`height: ${first * rowPx}px`} />}
            {rows.slice(first, last).map((s) => (
              <tr key={s.id} data-id={s.id} data-rel={s.relPath} style={`height: ${rowPx}px`}>
                <td><PlayButton path={s.absPath} label={s.fileName} /></td>
                {columns.map((c) => (
                  <td key={c.id} class={`col-${c.id}${c.num ? ' num' : ''}`}
                    title={c.id === 'class' ? `${sureWords[s.confidence] ?? s.confidence}: ${s.reason}` : undefined}>
                    {c.text(s)}
                    {c.id === 'class' && <span class="sure"> · {sureWords[s.confidence] ?? s.confidence}</span>}
                    {c.id === 'name' && s.problem && <span class="problem"> — {s.problem}</span>}
                  </td>
                ))}
              </tr>
            ))}
            {last < rows.length && <tr aria-hidden="true" class="spacer" style={`height: ${(rows.length - last) * rowPx}px`} />}
          </tbody>
        </table>
      </div>
    </>
  );
}

function Duplicates({ root, items }) {
  const [sets, setSets] = useState(null);
  const { problem, attempt } = useAttempt();
  useEffect(() => {
    attempt(async () => setSets(await invoke('sample_duplicates', { root })));
  }, [root, items.length]);
  const byId = new Map(items.map((s) => [s.id, s]));
  const name = (id) => byId.get(id)?.relPath ?? id;
  if (problem) return <p class="problem" id="duplicates-problem">{problem}</p>;
  if (!sets) return <p class="line">Looking for duplicates…</p>;
  if (!sets.length) return <p class="line" id="duplicates-none">No two samples are the same.</p>;
  const spare = sets.reduce((n, s) => n + s.spareBytes, 0);
  return (
    <div id="samples-duplicates">
      <p class="line" id="duplicates-summary">
        {sets.length === 1 ? '1 set of duplicates' : `${sets.length} sets of duplicates`}, {bytes(spare)} spare.
      </p>
      <table class="samples-table">
        <thead><tr><th>Kept</th><th>Also here</th><th>Same</th><th class="num">Spare</th></tr></thead>
        <tbody>
          {sets.map((s) => (
            <tr key={s.id} class="duplicate-set" data-set={s.id}>
              <td class="keep">{name(s.keep)}</td>
              <td class="others">{s.members.filter((m) => m !== s.keep).map(name).join(', ')}</td>
              <td>{s.exact ? 'Same file' : 'Same sound'}</td>
              <td class="num">{bytes(s.spareBytes)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

const options = [
  ['byType', 'Folders by type'],
  ['keepPacks', 'Keep pack folders'],
  ['rename', 'Rename to the suggested names'],
  ['setAsideDuplicates', 'Leave out spare duplicates'],
];

function Organise({ root }) {
  const [destination, setDestination] = useState(null);
  const [choice, setChoice] = useState({ byType: true, keepPacks: false, rename: false, setAsideDuplicates: false });
  const [plan, setPlan] = useState(null);
  const [planProblem, setPlanProblem] = useState(null);
  const [progress, setProgress] = useState(null);
  const [copy, setCopy] = useState(null);
  const run = useAttempt(() => setCopy(null));
  const request = destination && { mode: { type: 'copy', destination }, ...choice };
  useEffect(() => {
    if (!request) return undefined;
    let live = true;
    setPlanProblem(null);
    invoke('plan_organise', { root, request })
      .then((p) => live && setPlan(p))
      .catch((sentence) => { if (live) { setPlan(null); setPlanProblem(String(sentence)); } });
    return () => { live = false; };
  }, [root, destination, choice]);

  const pick = async () => {
    const folder = await chooseFolder('Where should the organised copy go?').catch(() => null);
    if (folder) setDestination(folder);
  };
  const start = () => run.attempt(async () => {
    setProgress({ done: 0, total: plan?.moves.length ?? 0 });
    const events = channel((m) => {
      if (m.type === 'started') setProgress({ done: 0, total: m.total });
      else if (m.type === 'file') setProgress({ done: m.done, total: m.total });
    });
    try {
      const answer = await invoke('run_organise', { root, request, onEvent: events });
      setCopy(answer.result);
      run.setLine(`Copied ${answer.result.files} ${answer.result.files === 1 ? 'file' : 'files'} (${bytes(answer.result.bytes)}) into ${answer.result.outDir}.`);
    } finally {
      events.close();
      setProgress(null);
    }
  });
  const undo = () => run.attempt(async () => {
    const outDir = copy.outDir;
    const answer = await invoke('undo_organise_copy', { outDir });
    setCopy(null);
    run.setLine(answer.folderKept
      ? `Removed ${answer.removed} copied files. ${outDir} was kept: something else is in it.`
      : `Removed the copy: ${answer.removed} files and ${outDir}.`);
  });

  return (
    <section class="samples-organise" id="samples-organise" aria-label="Organise a copy">
      <h2>Organise a copy</h2>
      <p class="line">The library stays as it is; the organised samples are copied into a new folder.</p>
      <div class="row">
        <button type="button" class="secondary" id="organise-destination" onClick={pick}>Choose where the copy goes</button>
        {destination && <span id="organise-destination-path">{destination}</span>}
      </div>
      <div class="row">
        {options.map(([id, label]) => (
          <label key={id}>
            <input type="checkbox" id={`organise-${id}`} checked={choice[id]}
              onChange={(e) => setChoice({ ...choice, [id]: e.currentTarget.checked })} /> {label}
          </label>
        ))}
      </div>
      {planProblem && <p class="problem" id="organise-plan-problem">{planProblem}</p>}
      {plan && request && (
        <div id="organise-plan">
          <p class="line" id="organise-plan-summary">
            {plan.moves.length} {plan.moves.length === 1 ? 'file' : 'files'} ({bytes(plan.totalBytes)}) into {plan.outDir}
            {plan.leftOut ? `; ${plan.leftOut} spare ${plan.leftOut === 1 ? 'duplicate' : 'duplicates'} left out` : ''}.
          </p>
          {plan.spaceShort && <p class="problem" id="organise-space">There isn't enough free space there for the copy.</p>}
          <ul class="organise-folders" id="organise-folders">
            {plan.folders.map(([folder, count]) => (
              <li key={folder} data-folder={folder}>{folder || '(top folder)'} <span class="count">{count}</span></li>
            ))}
          </ul>
          {plan.notes.map((n) => <p class="line note" key={n}>{n}</p>)}
          <details>
            <summary>Every file</summary>
            <ul class="organise-moves">
              {plan.moves.map((m) => <li key={m.id}>{m.from} → {m.to}</li>)}
            </ul>
          </details>
        </div>
      )}
      <div class="row">
        <button type="button" id="organise-run" disabled={!plan || plan.spaceShort || run.busy} onClick={start}>Make the copy</button>
        {copy && <button type="button" class="secondary" id="organise-undo" disabled={run.busy} onClick={undo}>Undo the copy</button>}
      </div>
      <ProgressLine id="organise-progress" running={!!progress} doing={progress && ofTotal('Copying', progress.done, progress.total)}
        done={progress?.done} total={progress?.total} stopId="organise-stop"
        onStop={() => invoke('cancel_build').catch((s) => run.setProblem(String(s)))}
        problem={run.problem} problemId="organise-problem" />
      {run.line && <p class="line" id="organise-line">{run.line}</p>}
    </section>
  );
}

// The opened folder tidied in place: its sounds into group folders and named after their tracks.
function Tidy() {
  const { folder, scan } = useWorkspace();
  const [choice, setChoice] = useState({ groupFolders: true, numberFiles: false });
  const [plan, setPlan] = useState(null);
  const [canUndo, setCanUndo] = useState(false);
  // Bumped after a run or an undo: the folder's files have moved, so the plan is made again.
  const [moved, setMoved] = useState(0);
  const act = useAttempt();
  const ready = folder && !scan.running && scan.summary;
  const tracks = scan.assets
    .filter((a) => a.label)
    .map((a) => ({ assetId: a.id, name: a.fileName.replace(/\.[^.]+$/, ''), group: a.label.group, pairWith: null }));
  const request = { tracks, setAside: [], ...choice, style: { names: {}, colours: {} } };
  const refreshUndo = () => invoke('can_undo_tidy', { root: folder }).then(setCanUndo).catch(() => setCanUndo(false));
  useEffect(() => {
    setPlan(null);
    if (!ready) return undefined;
    let live = true;
    refreshUndo();
    invoke('plan_tidy', { root: folder, request })
      .then((p) => live && setPlan(p))
      .catch((s) => live && act.setProblem(String(s)));
    return () => { live = false; };
  }, [folder, ready, choice, moved]);
  if (!folder) return null;
  const run = () => act.attempt(async () => {
    const done = await invoke('run_tidy', { root: folder, request });
    act.setLine(`Tidied ${folder}.`);
    setMoved((n) => n + 1);
    return done;
  });
  const undo = () => act.attempt(async () => {
    const r = await invoke('undo_tidy', { root: folder });
    act.setLine(`Put back ${r.restored} ${r.restored === 1 ? 'file' : 'files'}.${r.skipped.length ? ` Not put back: ${r.skipped.join('; ')}` : ''}`);
    setMoved((n) => n + 1);
  });
  const moves = plan?.moves ?? [];
  return (
    <section class="samples-tidy" id="samples-tidy" aria-label="Tidy folder in place">
      <h2>Tidy folder in place</h2>
      <p class="line">Moves the files of {folder} into folders and names, in place. It can be undone.</p>
      <div class="row">
        <label><input type="checkbox" id="tidy-groupFolders" checked={choice.groupFolders}
          onChange={(e) => setChoice({ ...choice, groupFolders: e.currentTarget.checked })} /> One folder per group</label>
        <label><input type="checkbox" id="tidy-numberFiles" checked={choice.numberFiles}
          onChange={(e) => setChoice({ ...choice, numberFiles: e.currentTarget.checked })} /> Number the files</label>
      </div>
      {plan && (
        <div id="tidy-plan">
          <p class="line" id="tidy-plan-summary">{moves.length === 0 ? 'Everything is already in place.' : `${moves.length} ${moves.length === 1 ? 'file moves' : 'files move'}.`}</p>
          <ul class="tidy-moves">{moves.map((m) => <li key={`${m.from}`}>{m.from} → {m.to}</li>)}</ul>
          {(plan.notes ?? []).map((n) => <p class="line note" key={n}>{n}</p>)}
        </div>
      )}
      <div class="row">
        <button type="button" id="tidy-run" disabled={!plan || !moves.length || act.busy} onClick={run}>Tidy</button>
        <button type="button" class="secondary" id="tidy-undo" disabled={!canUndo || act.busy} onClick={undo}>Undo the tidy</button>
      </div>
      {act.problem && <p class="problem" id="tidy-problem">{act.problem}</p>}
      {act.line && <p class="line" id="tidy-line">{act.line}</p>}
    </section>
  );
}

// The last scan stays while the user visits other screens, and a scan keeps filling it meanwhile.
const kept = { root: null, scan: null, items: new Map(), list: [] };
const keptListeners = new Set();
function keep(change) {
  Object.assign(kept, change);
  for (const fn of keptListeners) fn({ ...kept });
}

function useKept() {
  const [state, setState] = useState({ ...kept });
  useEffect(() => {
    keptListeners.add(setState);
    setState({ ...kept });
    return () => keptListeners.delete(setState);
  }, []);
  return state;
}

export function Samples() {
  const { root, scan, list: itemList } = useKept();
  const setRoot = (r) => keep({ root: r });
  const setScan = (f) => keep({ scan: typeof f === 'function' ? f(kept.scan) : f });
  const items = { get current() { return kept.items; }, set current(m) { kept.items = m; } };
  const setItemList = (list) => keep({ list });
  const [tab, setTab] = useState('all');
  const scanAttempt = useAttempt();

  const start = (folder) => scanAttempt.attempt(async () => {
    setRoot(folder);
    items.current = new Map();
    setItemList([]);
    setScan({ running: true, stage: 'finding', found: 0, done: 0, total: 0, skipped: [], summary: null });
    const up = (change) => setScan((s) => ({ ...s, ...change(s) }));
    const events = channel((m) => {
      if (m.type === 'stage') up(() => ({ stage: m.stage }));
      else if (m.type === 'found') up(() => ({ found: m.count }));
      else if (m.type === 'progress') up(() => ({ done: m.done, total: m.total }));
      else if (m.type === 'skipped') up((s) => ({ skipped: [...s.skipped, { path: m.path, reason: m.reason }] }));
      else if (m.type === 'items') {
        for (const it of m.items) items.current.set(it.relPath, it);
        setItemList([...items.current.values()]);
      }
    });
    try {
      const summary = await invoke('scan_samples', { root: folder, onEvent: events });
      setRoot(summary.root);
      up(() => ({ running: false, summary }));
    } catch (sentence) {
      up(() => ({ running: false }));
      throw sentence;
    } finally {
      events.close();
    }
  });
  const choose = async () => {
    const folder = await chooseFolder('Choose a folder or drive of samples').catch(() => null);
    if (folder) start(folder);
  };
  const s = scan?.summary;
  return (
    <div class="samples" id="samples">
      <div class="row">
        <button type="button" id="samples-choose" disabled={scan?.running} onClick={choose}>Choose a sample library</button>
        {root && <span id="samples-root">{root}</span>}
      </div>
      <ProgressLine id="samples-progress" running={!!scan?.running}
        doing={scan && (scan.stage === 'finding' ? `${stageWords.finding} (${scan.found} found)` : ofTotal(stageWords[scan.stage] ?? 'Scanning', scan.done, scan.total))}
        done={scan?.done} total={scan?.total} stopId="samples-stop"
        onStop={() => invoke('cancel_scan').catch((x) => scanAttempt.setProblem(String(x)))}
        problem={scanAttempt.problem} problemId="samples-problem" />
      {s && (
        <p class="line" id="samples-summary">
          {s.cancelled ? 'Stopped: ' : ''}{s.samples} {s.samples === 1 ? 'sample' : 'samples'} in {s.files} files
          {s.otherFiles ? `, ${s.otherFiles} other files` : ''}{s.reused ? `, ${s.reused} unchanged since the last scan` : ''}
          {s.skipped ? `, ${s.skipped} skipped` : ''}.
        </p>
      )}
      {s?.recovered?.map((r) => <p class="line recovered" key={r}>{r}</p>)}
      {scan?.skipped.length > 0 && (
        <details class="samples-skipped" id="samples-skipped">
          <summary>{scan.skipped.length} skipped</summary>
          <ul>{scan.skipped.map((k) => <li key={k.path}>{k.path}: {k.reason}</li>)}</ul>
        </details>
      )}
      {itemList.length > 0 && (
        <>
          <div class="tabs" role="tablist">
            <button type="button" role="tab" id="samples-tab-all" aria-selected={tab === 'all'} onClick={() => setTab('all')}>Samples</button>
            <button type="button" role="tab" id="samples-tab-duplicates" aria-selected={tab === 'duplicates'}
              disabled={!s} onClick={() => setTab('duplicates')}>Duplicates</button>
          </div>
          {tab === 'all' ? <SampleTable items={itemList} /> : <Duplicates root={root} items={itemList} />}
        </>
      )}
      {s && !s.cancelled && <Organise root={root} />}
      <Tidy />
    </div>
  );
}
