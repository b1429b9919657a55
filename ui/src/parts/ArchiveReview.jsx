// "Project archive": a folder of DAW projects reviewed for what could be set aside. Each project
// shows its final bounce and its items; the sure ones come ticked, the user changes the ticks, and
// "Set aside" moves the ticked files into the folder's "Set aside" through the folder tidy, which
// "Undo" puts back. `root` is the folder; its scan on Home supplies the files. `onMoved`, `changed`
// and `busy` are as for the folder tidy around it.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { useWorkspace } from '../workspace.js';
import './review.css';
import { count } from '../format.js';

const kindLabels = {
  oldBounce: 'Older bounce',
  duplicateBounce: 'Copy of a bounce',
  oldVersion: 'Older version',
  duplicate: 'Copy',
  similar: 'Maybe the same',
};
const confidenceLabels = { high: '', medium: ' (likely)', low: ' (a guess)' };

// The size as the review's own notes write it (binary units), so the ticked total beside them
// reads the same as the engine's "frees …" note.
export function sizeText(bytes) {
  const mib = bytes / 1048576;
  if (mib >= 1024) return `${(mib / 1024).toFixed(1)} GB`;
  if (mib >= 10) return `${mib.toFixed(0)} MB`;
  return `${mib.toFixed(1)} MB`;
}

const fileName = (relPath) => relPath.split('/').pop();

function finalLine(project) {
  const f = project.finalBounce;
  if (!f) return 'No bounce of the whole song found.';
  return `Final bounce: ${f.relPath}${confidenceLabels[f.confidence] ?? ''}. ${f.reason}`;
}

function Project({ project, ticked, toggle }) {
  return (
    <li class="archive-project" data-folder={project.folder}>
      <h3>{project.name}</h3>
      <p class="line archive-files">{count(project.files, 'file', 'files')}</p>
      <p class="line archive-final">{finalLine(project)}</p>
      {project.items.length === 0
        ? <p class="line archive-nothing">Nothing to set aside.</p>
        : (
          <ul class="archive-items">
            {project.items.map((item) => (
              <li key={item.assetId} data-rel={item.relPath}>
                <label>
                  <input type="checkbox" class="archive-tick" checked={ticked.has(item.assetId)}
                    onChange={() => toggle(item.assetId)} />
                  <span class="archive-path">{item.relPath}</span>
                </label>
                <span class="archive-why">
                  {kindLabels[item.kind] ?? item.kind}{confidenceLabels[item.confidence] ?? ''}: {item.reason}
                </span>
                <span class="archive-keeper">keeps {fileName(item.keeper)}</span>
                <span class="archive-size">{sizeText(item.bytes)}</span>
              </li>
            ))}
          </ul>
        )}
    </li>
  );
}

export function ArchiveReview({ root, onMoved, changed = 0, busy = false }) {
  const { folder, scan } = useWorkspace();
  const [review, setReview] = useState(null);
  const [ticked, setTicked] = useState(new Set());
  const [canUndo, setCanUndo] = useState(false);
  // Bumped after a set-aside or an undo: the files have moved, so the review is made again.
  const [moved, setMoved] = useState(0);
  const act = useAttempt();
  const ready = root && folder === root && !scan.running && scan.summary;
  useEffect(() => {
    setReview(null);
    if (!root) return undefined;
    invoke('can_undo_tidy', { root }).then(setCanUndo).catch(() => setCanUndo(false));
    if (!ready) return undefined;
    let live = true;
    invoke('review_archive', { root })
      .then((r) => {
        if (!live) return;
        setReview(r);
        setTicked(new Set(r.projects.flatMap((p) => p.items.filter((i) => i.suggested).map((i) => i.assetId))));
      })
      .catch((s) => live && act.setProblem(String(s)));
    return () => { live = false; };
  }, [root, ready, moved, changed]);
  if (!root) return null;
  const items = review ? review.projects.flatMap((p) => p.items) : [];
  const chosen = items.filter((i) => ticked.has(i.assetId));
  const bytes = chosen.reduce((sum, i) => sum + i.bytes, 0);
  const toggle = (id) => {
    const next = new Set(ticked);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setTicked(next);
  };
  const setAside = () => act.attempt(async () => {
    try {
      const request = {
        tracks: [], setAside: chosen.map((i) => i.assetId), groupFolders: false, numberFiles: false,
        style: { names: {}, colours: {} },
      };
      const done = await invoke('run_tidy', { root, request });
      act.setLine(`Set aside ${done.moved} ${done.moved === 1 ? 'file' : 'files'} in “Set aside”.`);
    } finally {
      setMoved((n) => n + 1);
      onMoved?.();
    }
  });
  const undo = () => act.attempt(async () => {
    try {
      const r = await invoke('undo_tidy', { root });
      act.setLine(`Put back ${r.restored} ${r.restored === 1 ? 'file' : 'files'}.${r.skipped.length ? ` Not put back: ${r.skipped.join('; ')}` : ''}`);
    } finally {
      setMoved((n) => n + 1);
      onMoved?.();
    }
  });
  return (
    <section class="archive-review" id="archive-review" aria-label="Project archive">
      <h2>Project archive</h2>
      {!ready && <p class="line" id="archive-waiting">Open this folder on Home and let its scan finish to review it.</p>}
      {review && (
        <>
          {review.notes.map((n) => <p class="line note archive-note" key={n}>{n}</p>)}
          <ul class="archive-projects">
            {review.projects.map((p) => <Project key={p.folder} project={p} ticked={ticked} toggle={toggle} />)}
          </ul>
          <p class="line" id="archive-ticked">
            {chosen.length === 0 ? 'Nothing ticked.' : `${chosen.length} ${chosen.length === 1 ? 'file' : 'files'} ticked, ${sizeText(bytes)}.`}
          </p>
        </>
      )}
      <div class="row">
        <button type="button" id="archive-set-aside" disabled={!chosen.length || act.busy || busy} onClick={setAside}>Set aside</button>
        <button type="button" class="secondary" id="archive-undo" disabled={!canUndo || act.busy || busy} onClick={undo}>Undo</button>
      </div>
      {act.busy && <p class="line" id="archive-busy">Moving files…</p>}
      {act.problem && <p class="problem" id="archive-problem">{act.problem}</p>}
      {act.line && <p class="line" id="archive-line">{act.line}</p>}
    </section>
  );
}
