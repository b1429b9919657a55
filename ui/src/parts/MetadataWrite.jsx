// Writing the table's values: into tagged copies in a folder the user chooses, or into the files
// themselves after a verified backup. The plan is shown first (each file's changes from → to, the
// problems found, the counts); the write runs with progress and Stop, and lists what it skipped
// and why. The last write in place can be undone, and a folder of copies removed again.
import { useState } from 'preact/hooks';
import { channel, chooseFolder, invoke } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { fieldLabel, metaOf, plural, useMetaJobRunning } from './MetadataModel.js';
import { ProgressLine, ofTotal } from './ProgressLine.jsx';
import { OpenButton } from './OpenButton.jsx';
import { InlineAsk } from './InlineAsk.jsx';
import { useKept } from '../store.js';

const shownValue = (v) => (v == null ? '(none)' : v);

// Why each refused file was left out, by relative path: a plan's errors or a write's skipped pairs.
const refusalsOf = (pairs) => Object.fromEntries(pairs.filter(([, why]) => why));

// When the backup set to be restored was made and how many files it holds, when the answer says.
// "Put back the 3 files written on 17 Dec 2026 at 00:53 as they were before that write?"
function undoQuestion(info) {
  const known = info && typeof info === 'object';
  const n = known ? info.files ?? info.count ?? info.entries : null;
  const when = known ? info.createdUnix ?? info.created : null;
  const what = n != null ? `the ${plural(Number(n), 'file', 'files')}` : 'the files';
  const one = n != null && Number(n) === 1;
  if (when == null) return `Put back ${what} of the last write as ${one ? 'it was' : 'they were'} before it?`;
  const d = new Date(when * 1000);
  const day = d.toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' });
  const time = d.toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit' });
  return `Put back ${what} written on ${day} at ${time} as ${one ? 'it was' : 'they were'} before that write?`;
}

function PlanView({ plan }) {
  const shown = plan.items.filter((i) => i.changes.length || i.problems.length || i.error);
  return (
    <div class="meta-plan" id="meta-plan">
      <p id="meta-plan-counts">
        {plural(plan.writes, 'file to write', 'files to write')}
        {plan.unchanged ? `, ${plural(plan.unchanged, 'file', 'files')} unchanged` : ''}
        {plan.errors ? `, ${plural(plan.errors, "file that can't be written", "files that can't be written")}` : ''}.
      </p>
      {plan.outDir && <p class="muted" id="meta-plan-out">The copies go into {plan.outDir}</p>}
      {shown.length > 0 && (
        <ul class="meta-plan-items">
          {shown.slice(0, 500).map((item, k) => (
            <li key={k} data-rel={item.relPath}>
              <div class="plan-file">{item.relPath}</div>
              {item.error && <div class="problem">{item.error}</div>}
              {item.changes.map((c, j) => (
                <div key={j} class="plan-change">
                  <span class="plan-field">{fieldLabel[c.field] ?? c.field}</span>: <span class={c.from == null ? 'from none' : 'from'}>{shownValue(c.from)}</span>
                  {' → '}<span class="to">{shownValue(c.to)}</span>
                </div>
              ))}
              {item.problems.map((p, j) => (
                <div key={`p${j}`} class="plan-problem">{fieldLabel[p.field] ?? p.field}: {p.message}</div>
              ))}
            </li>
          ))}
          {shown.length > 500 && <li class="muted">and {plural(shown.length - 500, 'more file', 'more files')}</li>}
        </ul>
      )}
    </div>
  );
}

// `copies` (the folder of the last write into copies, which "Remove tagged copies" takes back) is
// kept by the screen, so the button outlives a look at another panel. So are the choices, the plan,
// a running write's progress and the last outcome: the panel is made anew each time it is shown.
export function MetadataWrite({ root, rows, table, pickedRows, canUndo, onWritten, onUndone, onRefused = () => {}, copies, setCopies }) {
  const [target, setTarget] = useKept('metadata.write.target', 'copies');
  const [destination, setDestination] = useKept('metadata.write.destination', null);
  const [plan, setPlan] = useKept('metadata.write.plan', null);
  const [running, setRunning] = useKept('metadata.write.running', false);
  const [progress, setProgress] = useKept('metadata.write.progress', null);
  const [outcome, setOutcome] = useKept('metadata.write.outcome', null);
  const [confirmUndo, setConfirmUndo] = useState(false);
  const { line, setLine, problem, setProblem, busy, attempt } = useAttempt(null, 'metadata.write');
  const jobRunning = useMetaJobRunning();

  // The picked rows when any are picked, else every row of the table.
  const scope = pickedRows.length ? pickedRows : rows;
  const request = () => ({
    target: target === 'copies' ? { kind: 'copies', destination } : { kind: 'inPlace' },
    items: scope.map((r) => ({ relPath: r.relPath, meta: metaOf(table.edits, r), ...(r.seen ? { seen: r.seen } : {}) })),
  });
  const ready = target === 'inPlace' || destination;

  const chooseDestination = () => attempt(async () => {
    const chosen = await chooseFolder('Choose where the tagged copies go');
    if (chosen) {
      setDestination(chosen);
      setPlan(null);
    }
  });
  const preview = () => attempt(async () => {
    setOutcome(null);
    const planned = await invoke('meta_plan', { root, request: request() });
    setPlan(planned);
    onRefused(refusalsOf(planned.items.map((i) => [i.relPath, i.error])));
  });
  const write = () => attempt(async () => {
    setRunning(true);
    setOutcome(null);
    setProgress(null);
    const events = channel((m) => setProgress(m));
    try {
      const done = await invoke('meta_run', { root, request: request(), onEvent: events });
      setOutcome({ ...done, inPlace: target === 'inPlace' });
      setPlan(null);
      if (target === 'copies') setCopies(done.folder);
      await onWritten(target === 'inPlace');
      onRefused(refusalsOf(done.skipped));
    } finally {
      events.close();
      setRunning(false);
    }
  });
  const undoInPlace = () => attempt(async () => {
    setConfirmUndo(false);
    const undone = await invoke('meta_undo_in_place', { root });
    const kept = undone.skipped.length;
    await onUndone();
    setLine(`${plural(undone.restored, 'file', 'files')} put back from the backup${kept ? `, ${kept} changed since and left as they are` : ''}.`);
    setOutcome(kept ? { undoSkipped: undone.skipped.map((rel, i) => [rel, undone.reasons?.[i]]) } : null);
  });
  const removeCopies = () => attempt(async () => {
    const undone = await invoke('meta_undo_copies', { outDir: copies });
    setLine(`${plural(undone.removed, 'tagged copy', 'tagged copies')} removed${undone.folderKept ? '; the folder stays because it holds other files' : ''}.`);
    setCopies(null);
  });
  const askUndo = () => attempt(async () => {
    const can = await invoke('meta_can_undo', { root });
    setConfirmUndo(can === true);
    if (can !== true) setLine("There's no metadata write to undo in this folder.");
  });

  return (
    <div class="meta-write" id="meta-write">
      <fieldset class="meta-target">
        <legend>Write the tags</legend>
        <label>
          <input type="radio" name="meta-target" id="meta-target-copies" checked={target === 'copies'}
            onChange={() => { setTarget('copies'); setPlan(null); }} /> Into tagged copies in another folder
        </label>
        <label>
          <input type="radio" name="meta-target" id="meta-target-in-place" checked={target === 'inPlace'}
            onChange={() => { setTarget('inPlace'); setPlan(null); }} /> Into the files themselves (each is backed up first, and the write can be undone)
        </label>
        {target === 'copies' && (
          <div class="chooser">
            <button type="button" class="secondary" id="meta-destination" disabled={running} onClick={chooseDestination}>
              Choose where the copies go…
            </button>
            <span class="chosen" id="meta-destination-path">{destination ?? 'No folder chosen'}</span>
          </div>
        )}
      </fieldset>
      <p class="muted">
        {pickedRows.length ? `Writes the ${plural(pickedRows.length, 'picked file', 'picked files')}.` : `Writes every file of the table (${plural(rows.length, 'file', 'files')}); pick rows to write only those.`}
      </p>
      <div class="run-line">
        <button type="button" class="secondary" id="meta-preview" disabled={!ready || jobRunning || busy} onClick={preview}>
          Preview the write
        </button>
        <button type="button" class="primary" id="meta-write-button" disabled={!plan || jobRunning || busy || !plan.writes}
          onClick={write}>
          Write tags
        </button>
        {!plan && ready && <span class="muted">Preview the write to see each change before it is made.</span>}
      </div>
      {plan && <PlanView plan={plan} />}
      <ProgressLine id="meta-write-progress" running={running}
        doing={progress?.name ? ofTotal(`Writing ${progress.name}`, progress.done + 1, progress.total) : 'Writing the tags…'}
        done={progress?.done} total={progress?.total} onStop={() => invoke('meta_cancel').catch((sentence) => setProblem(String(sentence)))} stopId="meta-write-stop"
        problem={problem} problemId="meta-write-problem" />
      {line && <p class="notice" id="meta-write-line">{line}</p>}
      {outcome && outcome.written != null && (
        <div class="meta-outcome" id="meta-outcome">
          <p>
            {outcome.inPlace
              ? `Tags written into ${plural(outcome.written, 'file', 'files')}; the originals are kept in ${outcome.folder}`
              : `${plural(outcome.written, 'tagged copy', 'tagged copies')} written into ${outcome.folder}`}
          </p>
          {outcome.skipped.length > 0 && (
            <div class="skipped" id="meta-skipped">
              <strong>{plural(outcome.skipped.length, 'file', 'files')} skipped</strong>
              <ul>{outcome.skipped.map(([rel, why], i) => <li key={i}>{rel}: {why}</li>)}</ul>
            </div>
          )}
          {!outcome.inPlace && (
            <OpenButton id="meta-show-copies" path={outcome.folder}>Show the copies</OpenButton>
          )}
        </div>
      )}
      {outcome?.undoSkipped && (
        <div class="skipped" id="meta-undo-skipped">
          <strong>Left as they are</strong>
          <ul>{outcome.undoSkipped.map(([rel, why]) => <li key={rel}>{rel}{why ? `: ${why}` : ''}</li>)}</ul>
        </div>
      )}
      <div class="run-line meta-undo-line">
        <button type="button" class="secondary" id="meta-undo-write" disabled={!canUndo || running || busy} onClick={askUndo}>
          Undo last write
        </button>
        {copies && (
          <button type="button" class="secondary" id="meta-remove-copies" disabled={running || busy} onClick={removeCopies}>
            Remove tagged copies
          </button>
        )}
      </div>
      {confirmUndo && (
        <InlineAsk class="meta-confirm" id="meta-undo-confirm" returnTo="meta-undo-write" onCancel={() => setConfirmUndo(false)}>
          <p id="meta-undo-heading">
            {undoQuestion(confirmUndo.info)} Files changed since are left as they are.
          </p>
          <div class="buttons">
            <button type="button" class="primary" id="meta-undo-confirm-button" onClick={undoInPlace}>Put the files back</button>
            <button type="button" class="secondary" id="meta-undo-keep" onClick={() => setConfirmUndo(false)}>Keep them</button>
          </div>
        </InlineAsk>
      )}
    </div>
  );
}
