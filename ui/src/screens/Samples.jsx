// Samples: a sample library scanned into a list of its sounds (class, loop part, tempo, key,
// length), where the user can correct a class, give a new name and choose which duplicate to keep;
// then the library organised into a copy or in place, from a plan the user sees first, with undo.
// Below, the library itself can be tidied in place, also from a plan shown first, and put back.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { channel, chooseFolder, invoke } from '../bridge.js';
import { useAttempt } from '../parts/attempt.js';
import { PlayButton } from '../parts/PlayButton.jsx';
import { ofTotal, ProgressLine } from '../parts/ProgressLine.jsx';
import { SortTable, useSorted } from '../parts/SortTable.jsx';
import { count, duration, musicalKey, number, size, tempo } from '../format.js';
import { TidyFolder } from '../parts/TidyFolder.jsx';
import { useKept } from '../store.js';

const classNames = {
  kick: 'Kick', snare: 'Snare', hat: 'Hat', clap: 'Clap', bass808: '808 bass', perc: 'Percussion',
  vocalChop: 'Vocal chop', fx: 'FX', loop: 'Loop', other: 'Other',
};
const sureWords = { low: 'Unsure', medium: 'Fairly sure', high: 'Sure' };
const stageWords = { finding: 'Finding the files', reading: 'Reading the samples' };

const keyText = musicalKey;
const bytes = size;

const columns = [
  { id: 'name', label: 'Name', value: (s) => s.relPath, text: (s) => s.relPath },
  { id: 'class', label: 'Class', value: (s) => classNames[s.class] ?? s.class, text: (s) => classNames[s.class] ?? s.class },
  { id: 'loop', label: 'Loop part', value: (s) => s.loopPart ?? '', text: (s) => s.loopPart ?? '' },
  { id: 'bpm', label: 'BPM', value: (s) => s.bpm, text: (s) => tempo(s.bpm), num: true },
  { id: 'key', label: 'Key', value: (s) => keyText(s.key), text: (s) => keyText(s.key) },
  { id: 'length', label: 'Length', value: (s) => s.durationSecs, text: (s) => duration(s.durationSecs), num: true },
];

// After the sortable columns: the user's own choices per sample.
const headings = [
  ...columns,
  { id: 'fix', label: 'Class is', fixed: true },
  { id: 'rename', label: 'New name', fixed: true },
];
const playHeading = <th key="play"><span class="visually-hidden">Play</span></th>;
// A new name's box is this many characters wide; a longer suggestion is shown on pointing at it
// (and in full in the organise plan) rather than cut off inside the box.
const hintChars = 16;

function SampleTable({ items, choices, choose }) {
  const [filter, setFilter] = useState('');
  const rows = useMemo(() => {
    const words = filter.toLowerCase().split(/\s+/).filter(Boolean);
    const text = (s) => `${s.relPath} ${classNames[s.class] ?? ''} ${s.loopPart ?? ''} ${keyText(s.key)}`.toLowerCase();
    return items.filter((s) => words.every((w) => text(s).includes(w)));
  }, [items, filter]);
  const sorting = useSorted(rows, columns, { by: 'name', up: true });
  const row = (s) => (
    <tr key={s.id} data-id={s.id} data-rel={s.relPath}>
      <td><PlayButton path={s.absPath} label={s.fileName} /></td>
      {columns.map((c) => (
        <td key={c.id} class={`col-${c.id}${c.num ? ' num' : ''}`}
          title={c.id === 'class' ? `${sureWords[s.confidence] ?? s.confidence}: ${s.reason}` : c.id === 'name' ? s.relPath : undefined}>
          {c.text(s)}
          {c.id === 'class' && <span class="sure"> · {sureWords[s.confidence] ?? s.confidence}</span>}
          {c.id === 'name' && s.problem && <span class="problem"> — {s.problem}</span>}
        </td>
      ))}
      <td class="col-fix">
        <select class="class-fix" aria-label={`Class of ${s.fileName}`} value={choices.classes[s.id] ?? s.class}
          onChange={(e) => choose('classes', s.id, e.currentTarget.value === s.class ? null : e.currentTarget.value)}>
          {Object.entries(classNames).map(([id, label]) => <option key={id} value={id}>{label}</option>)}
        </select>
      </td>
      <td class="col-rename">
        <input type="text" class="name-fix" aria-label={`New name for ${s.fileName}`} size={hintChars}
          placeholder={(s.suggestedName ?? '').length <= hintChars ? s.suggestedName ?? '' : ''}
          title={s.suggestedName ? `Suggested: ${s.suggestedName}` : undefined}
          value={choices.names[s.id] ?? ''}
          onChange={(e) => choose('names', s.id, e.currentTarget.value.trim() || null)} />
      </td>
    </tr>
  );
  return (
    <>
      <div class="samples-filter">
        <input type="search" id="samples-filter" placeholder="Filter by name, class, loop part or key" value={filter}
          aria-label="Filter the samples" onInput={(e) => setFilter(e.currentTarget.value)} />
        <span id="samples-count">{count(rows.length, 'sample', 'samples')}</span>
      </div>
      <SortTable id="samples-table" class="samples-table" columns={headings} sorting={sorting} lead={playHeading} row={row}
        rowPx={30} shown={16} box={{ class: 'samples-scroll' }} />
    </>
  );
}

function Duplicates({ root, items, choices, choose }) {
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
        <thead><tr><th>Kept</th><th>Also here</th><th>Same</th><th class="num">Spare</th><th>Keep instead</th></tr></thead>
        <tbody>
          {sets.map((s) => {
            const keep = choices.keep[s.id] ?? s.keep;
            return (
              <tr key={s.id} class="duplicate-set" data-set={s.id}>
                <td class="keep">{name(keep)}</td>
                <td class="others">{s.members.filter((m) => m !== keep).map(name).join(', ')}</td>
                <td>{s.exact ? 'Same file' : 'Same sound'}</td>
                <td class="num">{bytes(s.spareBytes)}</td>
                <td>
                  <select class="keep-pick" aria-label="Which one to keep" value={keep}
                    onChange={(e) => choose('keep', s.id, e.currentTarget.value === s.keep ? null : e.currentTarget.value)}>
                    {s.members.map((m) => <option key={m} value={m}>{name(m)}</option>)}
                  </select>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

// The organise choices and their labels; the duplicates' label says what happens to them when
// copying and when organising in place. A folder per pack only exists inside a folder per type.
const options = [
  ['byType', () => 'A folder per type (Kicks, Snares, Loops…)'],
  ['keepPacks', () => 'Inside each type, a folder per pack'],
  ['rename', () => 'Rename with Zelv’s names (type, tempo and key)'],
  ['setAsideDuplicates', (inPlace) => (inPlace ? 'Set copies aside (one of each sound stays)' : 'Leave copies out (one of each sound is copied)')],
];

// The organise panel's choices, plan, running copy and last copy are kept per library for the life
// of the window: leaving the screen while a copy runs finds its progress and Stop on return, and a
// finished copy can still be undone.
function Organise({ root, scanned, choices, onMoved }) {
  const at = `samples.organise:${root}`;
  const [destination, setDestination] = useKept(`${at}.destination`, null);
  const [choice, setChoice] = useKept(`${at}.choice`, { byType: true, keepPacks: false, rename: true, setAsideDuplicates: true });
  const [plan, setPlan] = useKept(`${at}.plan`, null);
  const [planProblem, setPlanProblem] = useKept(`${at}.planProblem`, null);
  const [progress, setProgress] = useKept(`${at}.progress`, null);
  const [copy, setCopy] = useKept(`${at}.copy`, null);
  const [inPlace, setInPlace] = useKept(`${at}.inPlace`, false);
  const [canUndoInPlace, setCanUndoInPlace] = useState(false);
  const run = useAttempt(() => setCopy(null), at);
  const mode = inPlace ? { type: 'inPlace' } : destination && { type: 'copy', destination };
  const request = mode && { mode, ...choice, keepPacks: choice.byType && choice.keepPacks, ...choices };
  const refreshUndo = () => invoke('can_undo_tidy', { root }).then(setCanUndoInPlace).catch(() => setCanUndoInPlace(false));
  useEffect(() => { refreshUndo(); }, [root]);
  // The plan kept from before the screen was left stands while it answers the same request about
  // the same scan (`scanned`, its summary).
  const [plannedFor, setPlannedFor] = useKept(`${at}.plannedFor`, null);
  useEffect(() => {
    if (!request) return undefined;
    const asked = JSON.stringify(request);
    if (plan && plannedFor?.asked === asked && plannedFor.scanned === scanned) return undefined;
    let live = true;
    setPlanProblem(null);
    invoke('plan_organise', { root, request })
      .then((p) => { if (live) { setPlan(p); setPlannedFor({ asked, scanned }); } })
      .catch((sentence) => { if (live) { setPlan(null); setPlanProblem(String(sentence)); } });
    return () => { live = false; };
  }, [root, scanned, destination, choice, choices, inPlace]);

  const pick = async () => {
    const folder = await chooseFolder('Where should the organised copy go?').catch(() => null);
    if (folder) setDestination(folder);
  };
  const start = () => run.attempt(async () => {
    setProgress({ done: 0, total: plan?.moves.length ?? 0 });
    const events = channel((m) => {
      if (m.type === 'started') setProgress({ done: 0, total: m.total, started: true });
      else if (m.type === 'file') setProgress({ done: m.done, total: m.total, started: true });
    });
    try {
      const answer = await invoke('run_organise', { root, request, onEvent: events });
      if (answer.type === 'inPlace') {
        run.setLine(`Moved or renamed ${answer.result.moved} ${answer.result.moved === 1 ? 'sample' : 'samples'} in place.`);
        refreshUndo();
        onMoved?.();
        return;
      }
      setCopy(answer.result);
      run.setLine(`Copied ${answer.result.files} ${answer.result.files === 1 ? 'file' : 'files'} (${bytes(answer.result.bytes)}) into ${answer.result.outDir}.`);
    } finally {
      events.close();
      setProgress(null);
    }
  });
  const undoInPlace = () => run.attempt(async () => {
    try {
      const r = await invoke('undo_organise', { root });
      run.setLine(`Put back ${r.restored} ${r.restored === 1 ? 'sample' : 'samples'}.${r.skipped.length ? ` Not put back: ${r.skipped.join('; ')}` : ''}`);
    } finally {
      refreshUndo();
      onMoved?.();
    }
  });
  const undo = () => run.attempt(async () => {
    const outDir = copy.outDir;
    const answer = await invoke('undo_organise_copy', { outDir });
    setCopy(null);
    run.setLine(answer.folderKept
      ? `Removed ${count(answer.removed, 'copied file', 'copied files')}. ${outDir} was kept: something else is in it.`
      : `Removed the copy: ${count(answer.removed, 'file', 'files')} and ${outDir}.`);
  });

  return (
    <section class="samples-organise" id="samples-organise" aria-label="Organise the library">
      <h2>Organise the library</h2>
      <div class="row" role="radiogroup" aria-label="How to organise">
        <label><input type="radio" name="organise-mode" id="organise-mode-copy" checked={!inPlace}
          onChange={() => setInPlace(false)} /> Into a copy</label>
        <label><input type="radio" name="organise-mode" id="organise-mode-inPlace" checked={inPlace}
          onChange={() => setInPlace(true)} /> In place</label>
      </div>
      <p class="line">{inPlace
        ? 'The samples are moved and renamed inside the library itself. It can be undone.'
        : 'The library stays as it is; the organised samples are copied into a new folder.'}</p>
      {!inPlace && (
        <div class="row">
          <button type="button" class="secondary" id="organise-destination" onClick={pick}>Choose where the copy goes</button>
          {destination && <span id="organise-destination-path">{destination}</span>}
        </div>
      )}
      <div class="row">
        {options.map(([id, label]) => {
          const off = id === 'keepPacks' && !choice.byType;
          return (
            <label key={id} class={off ? 'disabled' : undefined}>
              <input type="checkbox" id={`organise-${id}`} checked={choice[id] && !off} disabled={off}
                onChange={(e) => setChoice({ ...choice, [id]: e.currentTarget.checked })} /> {label(inPlace)}
            </label>
          );
        })}
      </div>
      {planProblem && <p class="problem" id="organise-plan-problem">{planProblem}</p>}
      {plan && request && (
        <div id="organise-plan">
          {plan.inPlace ? (
            <p class="line" id="organise-plan-summary">
              {plan.moves.length} {plan.moves.length === 1 ? 'sample moves' : 'samples move'} in place
              {plan.unchanged ? `; ${plan.unchanged} already where ${plan.unchanged === 1 ? 'it belongs' : 'they belong'}` : ''}.
            </p>
          ) : (
            <p class="line" id="organise-plan-summary">
              {plan.moves.length} {plan.moves.length === 1 ? 'file' : 'files'} ({bytes(plan.totalBytes)}) into {plan.outDir}
              {plan.leftOut ? `; ${plan.leftOut} spare ${plan.leftOut === 1 ? 'duplicate' : 'duplicates'} left out` : ''}.
            </p>
          )}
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
        <button type="button" id="organise-run" disabled={!plan || !request || plan.spaceShort || (inPlace && !plan.moves.length) || run.busy}
          onClick={start}>{inPlace ? 'Move them in place' : 'Make the copy'}</button>
        {!inPlace && copy && <button type="button" class="secondary" id="organise-undo" disabled={run.busy} onClick={undo}>Undo the copy</button>}
        {inPlace && <button type="button" class="secondary" id="organise-undo-in-place" disabled={!canUndoInPlace || run.busy}
          onClick={undoInPlace}>Undo the organise</button>}
      </div>
      {inPlace && run.busy && <p class="line" id="organise-moving">Moving the samples…</p>}
      <ProgressLine id="organise-progress" running={!!progress && !inPlace} doing={progress && ofTotal('Copying', progress.done, progress.total)}
        done={progress?.done} total={progress?.total} stopId="organise-stop"
        onStop={progress?.started ? () => invoke('cancel_build').catch((s) => run.setProblem(String(s))) : undefined}
        problem={run.problem} problemId="organise-problem" />
      {run.line && <p class="line" id="organise-line">{run.line}</p>}
    </section>
  );
}

// The last scan stays while the user visits other screens, and a scan keeps filling it meanwhile.
const noChoices = { classes: {}, names: {}, keep: {} };
// `moved` counts the organises and undos that moved the library's files in place.
const kept = { root: null, scan: null, items: new Map(), list: [], choices: noChoices, moved: 0 };
const keptListeners = new Set();
function keep(change) {
  Object.assign(kept, change);
  for (const fn of keptListeners) fn({ ...kept });
}

function useKeptScan() {
  const [state, setState] = useState({ ...kept });
  useEffect(() => {
    keptListeners.add(setState);
    setState({ ...kept });
    return () => keptListeners.delete(setState);
  }, []);
  return state;
}

export function Samples() {
  const { root, scan, list: itemList, choices, moved } = useKeptScan();
  // One choice of the user's (a class, a name, a kept duplicate); null takes it back.
  const setChoice = (kind, id, value) => {
    const next = { ...kept.choices[kind] };
    if (value == null) delete next[id]; else next[id] = value;
    keep({ choices: { ...kept.choices, [kind]: next } });
  };
  const setRoot = (r) => keep({ root: r });
  const setScan = (f) => keep({ scan: typeof f === 'function' ? f(kept.scan) : f });
  const items = { get current() { return kept.items; }, set current(m) { kept.items = m; } };
  const setItemList = (list) => keep({ list });
  const [tab, setTab] = useState('all');
  const scanAttempt = useAttempt();

  const start = (folder, again = false) => scanAttempt.attempt(async () => {
    if (!again) keep({ choices: noChoices });
    setRoot(folder);
    items.current = new Map();
    setItemList([]);
    // Scanned again after the samples moved: the panels stay as they were while the list refills.
    setScan({ running: true, stage: 'finding', found: 0, done: 0, total: 0, skipped: [], summary: again ? kept.scan?.summary ?? null : null });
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
          {s.cancelled ? 'Stopped: ' : ''}{count(s.samples, 'sample', 'samples')} in {count(s.files, 'file', 'files')}
          {s.otherFiles ? `, ${count(s.otherFiles, 'other file', 'other files')}` : ''}{s.reused ? `, ${number(s.reused)} unchanged since the last scan` : ''}
          {s.skipped ? `, ${number(s.skipped)} skipped` : ''}.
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
          {tab === 'all'
            ? <SampleTable items={itemList} choices={choices} choose={setChoice} />
            : <Duplicates root={root} items={itemList} choices={choices} choose={setChoice} />}
        </>
      )}
      {s && !s.cancelled && (
        <>
          <Organise root={root} scanned={s} choices={choices} onMoved={() => { keep({ moved: kept.moved + 1 }); start(root, true); }} />
          <TidyFolder root={root} changed={moved} busy={!!scan?.running} onMoved={() => start(root, true)} />
        </>
      )}
    </div>
  );
}
