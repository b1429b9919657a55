// "Check a delivery against a spec you were given": the spec or receipt someone sent, opened and
// described (where it came from, what to be careful of, what it checks and whether another
// revision of it was opened before), then a delivery checked against it.
import { chooseFolder, invoke, shell } from '../bridge.js';
import { setKept, useKept } from '../store.js';
import { isReceipt as receiptFile } from './Receipts.jsx';
import './delivery.css';

// The message for a revision seen before, or null.
export function newsLine(given) {
  const news = given?.news ?? {};
  if (news.newer) {
    const g = news.newer;
    return `This is revision ${g.to} of “${g.name}”. You checked against revision ${g.from} before: re-check your delivery against this one.`;
  }
  if (news.olderThan != null) {
    return `You’ve opened revision ${news.olderThan} of this spec before; this is revision ${given.spec.revision}, an older one. Ask the sender for the newest.`;
  }
  return null;
}

// Opens the spec or receipt at `file` into the state kept under `keep`: described when it reads,
// its refusal kept when it doesn't. Also how a document opened from outside reaches a screen.
export async function openGiven(keep, file) {
  setKept(`${keep}.problem`, null);
  try {
    const answer = await invoke('given_spec_open', { path: file });
    setKept(`${keep}.path`, file);
    setKept(`${keep}.given`, answer);
  } catch (sentence) {
    setKept(`${keep}.problem`, String(sentence));
  }
}

// `onCheck(specPath, root)` runs the check; `onRoot` sets the delivery folder of the screen. With
// `keep`, what was opened stays in the app store under it while other screens show.
export function GivenSpec({ root, running, onCheck, onRoot, keep }) {
  const [path] = useKept(keep && `${keep}.path`, null);
  const [given] = useKept(keep && `${keep}.given`, null);
  const [problem, setProblem] = useKept(keep && `${keep}.problem`, null);
  const open = async () => {
    setProblem(null);
    try {
      const chosen = await shell('open_dialog', {
        title: 'Open a spec you were given',
        filters: [{ name: 'Delivery specs and check receipts', extensions: ['zelvspec', 'zelvcheck'] }],
      });
      const file = Array.isArray(chosen) ? chosen[0] : chosen;
      if (file) await openGiven(keep, file);
    } catch (sentence) {
      setProblem(String(sentence));
    }
  };
  const recheck = async () => {
    setProblem(null);
    try {
      const folder = await chooseFolder('Choose the delivery folder');
      if (!folder) return;
      onRoot(folder);
      onCheck(path, folder);
    } catch (sentence) {
      setProblem(String(sentence));
    }
  };
  const news = newsLine(given);
  const isReceipt = receiptFile(path);
  return (
    <div class="given-spec" id="given-spec">
      <div class="chooser">
        <button type="button" id="given-open" disabled={running} onClick={open}>Open a spec you were given…</button>
        {given && <span class="chosen" id="given-name">{`${given.spec.name} (revision ${given.spec.revision ?? 1})`}</span>}
      </div>
      {problem && <p class="problem" id="given-problem">{problem}</p>}
      {given && (
        <>
          <p id="given-origin">{`Where it came from: ${given.origin}`}</p>
          {given.cautions.length > 0 && (
            <ul class="cautions" id="given-cautions">{given.cautions.map((c, i) => <li key={i}>{c}</li>)}</ul>
          )}
          {given.problems?.length > 0 && (
            <div class="problem" id="given-spec-problems">
              <p>Problems with this spec:</p>
              <ul>{given.problems.map((p, i) => <li key={i}>{p}</li>)}</ul>
            </div>
          )}
          {news && !isReceipt && (
            <div class="news" id="given-news">
              <p>{news}</p>
              {given.news.newer?.changes?.length > 0 && (
                <ul id="given-changes">{given.news.newer.changes.map((c, i) => <li key={i}>{c}</li>)}</ul>
              )}
              {given.news.newer && (
                <button type="button" id="given-recheck" disabled={running} onClick={recheck}>Re-check a delivery…</button>
              )}
            </div>
          )}
          <details class="given-rules" id="given-rules" open>
            <summary>{`What it checks (${given.rules.length})`}</summary>
            <ul>{given.rules.map((r, i) => <li key={i}>{r}</li>)}</ul>
          </details>
          <button type="button" class="primary" id="given-run" disabled={running || !root} onClick={() => onCheck(path, root)}>
            Check the delivery
          </button>
        </>
      )}
    </div>
  );
}
