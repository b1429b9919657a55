// The Clean step of "Prepare a folder": files that are copies or versions of one part, grouped,
// each group with the file to keep, the reason and how sure the review is, and the user's choice to
// keep one file or all of them; and the mono files named left and right, each pair with the choice
// to join it as stereo. The choices go into the session the Deliver step builds. "Set aside the
// others" moves a group's other files into the folder's "Set aside" through the folder tidy; Undo
// puts them back. The review itself is shared with the Check step (`useSessionReview`), so both
// steps show the same answer and both follow a move.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { groupKey, joins, keptIn, pairChoice, pairKey, useCleanChoices, waiting } from './cleanChoices.js';
import { useWorkspace } from '../workspace.js';
import { count } from '../format.js';

export const confidenceLabels = { high: '', medium: ' (likely)', low: ' (a guess)' };

const kindLabels = {
  exact: 'Identical files',
  sameAudio: 'Same audio, different files',
  versions: 'Versions of one part',
  similar: 'Probably the same recording',
};

const confidenceWords = { high: 'Sure', medium: 'Likely', low: 'Possible' };

// The one review of the opened folder both steps read: { root, review, problem, moved }, made
// again by `reviewAgain` after files have moved. `moved` holds where the moves since the scan
// put each file (asset id → relative path): the scan's own paths are older than those.
let shared = { root: null, review: null, problem: null, moved: new Map() };
let asked = 0;
// The scan the shared review was asked for: a new scan of the folder asks again, once.
let reviewedScan = null;
const watchers = new Set();

function publishReview(change) {
  shared = { ...shared, ...change };
  for (const fn of watchers) fn(shared);
}

export function reviewAgain(root) {
  const mine = ++asked;
  invoke('review_session', { root })
    .then((review) => mine === asked && publishReview({ root, review, problem: null }))
    .catch((sentence) => mine === asked && publishReview({ root, review: null, problem: String(sentence) }));
}

// Notes where a tidy or its undo put files ({assetId, to} each), so names follow them.
function noteMoves(moves) {
  const moved = new Map(shared.moved);
  for (const m of moves) moved.set(m.assetId, m.to);
  publishReview({ moved });
}

// The review of `root`, asked for once its scan has finished, and the files' names (asset id →
// relative path as it is now).
export function useSessionReview(root) {
  const { folder, scan } = useWorkspace();
  const [state, setState] = useState(shared);
  const ready = Boolean(root && folder === root && !scan.running && scan.summary);
  useEffect(() => {
    watchers.add(setState);
    setState(shared);
    return () => watchers.delete(setState);
  }, []);
  useEffect(() => {
    if (!ready || reviewedScan === scan.summary) return;
    reviewedScan = scan.summary;
    publishReview({ root, review: null, problem: null, moved: new Map() });
    reviewAgain(root);
  }, [root, ready, scan.summary]);
  const mine = state.root === root;
  const names = new Map();
  for (const a of scan.assets) names.set(a.id, a.relPath);
  if (mine) for (const [id, rel] of state.moved) names.set(id, rel);
  return { review: mine ? state.review : null, problem: mine ? state.problem : null, ready, names };
}

// The folder the tidy moves set-aside files into, at the top of the folder.
const asideFolder = 'Set aside/';

const plural = count;

function Group({ group, names, busy, kept, onKeep, onSetAside }) {
  const aside = (id) => (names.get(id) ?? '').startsWith(asideFolder);
  const out = (id) => kept !== 'all' && id !== kept;
  const others = group.members.filter((id) => out(id) && !aside(id));
  const choice = `keep-${group.id}`;
  return (
    <li class="clean-group" data-group={group.id} data-kind={group.kind}>
      <div class="clean-group-head">
        <span class="clean-kind">{kindLabels[group.kind] ?? group.kind}</span>
        <span class="clean-confidence" data-confidence={group.confidence}>{confidenceWords[group.confidence] ?? ''}</span>
        <span class="clean-reason">{group.reason}</span>
      </div>
      <ul class="clean-members">
        {group.members.map((id) => (
          <li key={id} class={out(id) ? 'clean-member' : 'clean-member keeper'} data-rel={names.get(id) ?? id}>
            <label class="clean-keep-one">
              <input type="radio" name={choice} value={id} checked={kept === id} onChange={() => onKeep(group, id)} />
              <span class="clean-mark">{out(id) ? 'Set aside' : 'Keep'}</span>
              <span class="clean-name">{names.get(id) ?? id}</span>
            </label>
          </li>
        ))}
      </ul>
      <div class="row">
        <label class="tick clean-keep-all">
          <input type="radio" name={choice} value="all" checked={kept === 'all'} onChange={() => onKeep(group, 'all')} /> Keep all
        </label>
        <button type="button" class="secondary clean-set-aside" disabled={busy || others.length === 0}
          onClick={() => onSetAside(group, others)}>
          Set aside the others
        </button>
      </div>
    </li>
  );
}

function Pairs({ pairs, names, choices, onJoin }) {
  return (
    <div class="clean-pairs" id="clean-pairs">
      <h3>Stereo pairs</h3>
      <p class="line">Mono files named left and right. Joined, they become one stereo track in the session; the originals stay as they are.</p>
      <ul>
        {pairs.map((p) => (
          <li key={pairKey(p)} class="clean-pair" data-pair={p.name} data-confidence={p.confidence}>
            <label class="tick">
              <input type="checkbox" class="clean-join" checked={joins(p, choices)} onChange={(e) => onJoin(p, e.currentTarget.checked)} />
              {' '}Join as stereo
            </label>
            <span class="clean-pair-name">{p.name}</span>
            <span>L: {names.get(p.left) ?? p.left}</span>
            <span>R: {names.get(p.right) ?? p.right}</span>
            <span class="muted clean-pair-reason">{p.reason}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function PrepareClean({ root }) {
  const { review, problem, ready, names } = useSessionReview(root);
  const { project } = useWorkspace();
  const [choices, setChoices] = useCleanChoices(root, project);
  const choose = (key, value) => setChoices((c) => ({ ...c, [key]: value }));
  const [canUndo, setCanUndo] = useState(false);
  const act = useAttempt();
  const refreshUndo = () => invoke('can_undo_tidy', { root }).then(setCanUndo).catch(() => setCanUndo(false));
  useEffect(() => { refreshUndo(); }, [root]);

  const setAside = (group, ids) => act.attempt(async () => {
    try {
      const request = { tracks: [], setAside: ids, groupFolders: false, numberFiles: false, style: { names: {}, colours: {} } };
      const done = await invoke('run_tidy', { root, request });
      noteMoves(done.moves);
      act.setLine(`Set aside ${plural(done.moved, 'file', 'files')} in “Set aside”.`);
    } finally {
      reviewAgain(root);
      refreshUndo();
    }
  });
  const undo = () => act.attempt(async () => {
    try {
      const r = await invoke('undo_tidy', { root });
      noteMoves(r.moves);
      act.setLine(`Put back ${plural(r.restored, 'file', 'files')}.${r.skipped.length ? ` Not put back: ${r.skipped.join('; ')}` : ''}`);
    } finally {
      reviewAgain(root);
      refreshUndo();
    }
  });

  const groups = review?.groups ?? [];
  const pairs = review?.pairs ?? [];
  const undecided = groups.filter((g) => waiting(g, choices)).length;
  const notes = (review?.findings ?? []).filter((f) => f.area === 'clean');
  return (
    <section class="prepare-step" id="prepare-clean" aria-label="Clean">
      <h2>Clean</h2>
      {!ready && <p class="line">The folder's files are grouped once its scan has finished.</p>}
      {problem && <p class="problem" id="clean-problem">{problem}</p>}
      {review && (
        <>
          <p class="line" id="clean-summary">
            {groups.length === 0
              ? 'No copies or versions found: every file is its own.'
              : `${plural(groups.length, 'group', 'groups')} of copies or versions. The file marked Keep stays; the others can be set aside. Nothing is deleted, and you can undo it.`}
          </p>
          {undecided > 0 && (
            <p class="line note" id="clean-waiting">
              {`${plural(undecided, 'group waits', 'groups wait')} for you to keep one file or all of them; until then every file goes into the session.`}
            </p>
          )}
          {groups.length > 0 && (
            <ul class="clean-groups">
              {groups.map((g) => (
                <Group key={g.id} group={g} names={names} busy={act.busy} kept={keptIn(g, choices)}
                  onKeep={(group, kept) => choose(groupKey(group), kept)} onSetAside={setAside} />
              ))}
            </ul>
          )}
          {pairs.length > 0 && (
            <Pairs pairs={pairs} names={names} choices={choices}
              onJoin={(pair, on) => choose(pairKey(pair), pairChoice(pair, on))} />
          )}
          {notes.length > 0 && (
            <ul class="clean-notes">
              {notes.map((f) => (
                <li key={`${f.assetId}:${f.code}`}><span class="clean-name">{names.get(f.assetId) ?? ''}</span> {f.message}</li>
              ))}
            </ul>
          )}
        </>
      )}
      <div class="row">
        <button type="button" class="secondary" id="clean-undo" disabled={!canUndo || act.busy} onClick={undo}>Undo</button>
      </div>
      {act.busy && <p class="line" id="clean-busy">Moving files…</p>}
      {act.problem && <p class="problem" id="clean-act-problem">{act.problem}</p>}
      {act.line && <p class="line" id="clean-line">{act.line}</p>}
    </section>
  );
}
