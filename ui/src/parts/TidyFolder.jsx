// "Tidy folder in place": a folder's sounds moved into group folders and named after their tracks,
// from a plan shown first, with undo. `root` is the folder; its scan on Home supplies the tracks, so
// the plan waits until that scan of the same folder has finished. A folder that isn't the one open
// on Home (the sample library) is offered to be opened there first. `onMoved` hears of every run
// and undo; a change of `changed` means the folder's files moved some other way, and while `busy`
// (the folder being read again) nothing is moved.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { openAndScan, useWorkspace } from '../workspace.js';
import { ArchiveReview } from './ArchiveReview.jsx';
import { groupStyle } from './studio.js';
import { count } from '../format.js';

export function TidyFolder({ root, onMoved, changed = 0, busy = false }) {
  const { folder, scan } = useWorkspace();
  const [choice, setChoice] = useState({ groupFolders: true, numberFiles: false });
  // "Project archive" reviews a folder of DAW projects instead of arranging tracks.
  const [archive, setArchive] = useState(false);
  const [plan, setPlan] = useState(null);
  const [canUndo, setCanUndo] = useState(false);
  // Bumped after a run or an undo: the folder's files have moved, so the plan is made again.
  const [moved, setMoved] = useState(0);
  const act = useAttempt();
  const ready = root && folder === root && !scan.running && scan.summary;
  const tracks = ready
    ? scan.assets
      .filter((a) => a.label)
      .map((a) => ({ assetId: a.id, name: a.fileName.replace(/\.[^.]+$/, ''), group: a.label.group, pairWith: null }))
    : [];
  const request = { tracks, setAside: [], ...choice, style: groupStyle() };
  const refreshUndo = () => invoke('can_undo_tidy', { root }).then(setCanUndo).catch(() => setCanUndo(false));
  useEffect(() => {
    setPlan(null);
    if (!root) return undefined;
    refreshUndo();
    if (!ready) return undefined;
    let live = true;
    invoke('plan_tidy', { root, request })
      .then((p) => live && setPlan(p))
      .catch((s) => live && act.setProblem(String(s)));
    return () => { live = false; };
  }, [root, ready, choice, moved, changed]);
  if (!root) return null;
  const afterMove = () => {
    setMoved((n) => n + 1);
    onMoved?.();
  };
  const run = () => act.attempt(async () => {
    try {
      const done = await invoke('run_tidy', { root, request });
      act.setLine(`Tidied ${root}: ${count(done.moved, 'file', 'files')} moved or renamed.`);
    } finally {
      afterMove();
    }
  });
  const undo = () => act.attempt(async () => {
    try {
      const r = await invoke('undo_tidy', { root });
      act.setLine(`Put back ${count(r.restored, 'file', 'files')}.${r.skipped.length ? ` Not put back: ${r.skipped.join('; ')}` : ''}`);
    } finally {
      afterMove();
    }
  });
  const moves = plan?.moves ?? [];
  return (
    <section class="samples-tidy" id="samples-tidy" aria-label="Tidy folder in place">
      <h2>Tidy folder in place</h2>
      <p class="line" id="tidy-root">Moves the files of {root} into folders and names, in place. It can be undone.</p>
      {folder !== root && (
        <div class="row" id="tidy-elsewhere">
          <span class="line">Its files are read for the tidy when it is the folder open on Home.</span>
          <button type="button" class="secondary" id="tidy-open" disabled={scan.running} onClick={() => openAndScan(root)}>
            Open it on Home
          </button>
        </div>
      )}
      <div class="row" role="radiogroup" aria-label="What to tidy">
        <label><input type="radio" name="tidy-kind" id="tidy-tracks" checked={!archive} onChange={() => setArchive(false)} /> Tracks</label>
        <label><input type="radio" name="tidy-kind" id="tidy-archive" checked={archive} onChange={() => setArchive(true)} /> Project archive</label>
      </div>
      {archive ? <ArchiveReview root={root} onMoved={onMoved} changed={changed} busy={busy} /> : (<>
      <div class="row">
        <label><input type="checkbox" id="tidy-groupFolders" checked={choice.groupFolders}
          onChange={(e) => setChoice({ ...choice, groupFolders: e.currentTarget.checked })} /> One folder per group</label>
        <label><input type="checkbox" id="tidy-numberFiles" checked={choice.numberFiles}
          onChange={(e) => setChoice({ ...choice, numberFiles: e.currentTarget.checked })} /> Number the files</label>
      </div>
      {!ready && folder === root && <p class="line" id="tidy-waiting">Open this folder on Home and let its scan finish to see the plan.</p>}
      {plan && (
        <div id="tidy-plan">
          <p class="line" id="tidy-plan-summary">{moves.length === 0 ? 'Everything is already in place.' : `${moves.length} ${moves.length === 1 ? 'file moves' : 'files move'}.`}</p>
          <ul class="tidy-moves">{moves.map((m) => <li key={`${m.from}`}>{m.from} → {m.to}</li>)}</ul>
          {(plan.notes ?? []).map((n) => <p class="line note" key={n}>{n}</p>)}
        </div>
      )}
      <div class="row">
        <button type="button" id="tidy-run" disabled={!plan || !moves.length || act.busy || busy} onClick={run}>Tidy</button>
        <button type="button" class="secondary" id="tidy-undo" disabled={!canUndo || act.busy || busy} onClick={undo}>Undo the tidy</button>
      </div>
      {act.busy && <p class="line" id="tidy-busy">Moving files…</p>}
      {act.problem && <p class="problem" id="tidy-problem">{act.problem}</p>}
      {act.line && <p class="line" id="tidy-line">{act.line}</p>}
      </>)}
    </section>
  );
}
