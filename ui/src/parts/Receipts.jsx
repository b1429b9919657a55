// Check receipts around a report: saving one for the delivery just checked, opening one someone
// sent (the file or the folder that holds it), comparing a folder with its fingerprints, and
// setting a check made against a receipt beside the sender's results. Saving and comparing read
// every file, so both show that they are busy and can be stopped.
import { useEffect, useState } from 'preact/hooks';
import { chooseFolder, invoke, shell } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { ProgressLine } from './ProgressLine.jsx';
import './delivery.css';

const offsetMins = () => -new Date().getTimezoneOffset();

// Whether a file someone gave is a check receipt rather than a spec.
export const isReceipt = (path) => typeof path === 'string' && path.endsWith('.zelvcheck');
// A refusal to stop is shown where the job's own problems are.
const stop = (onProblem) => invoke('delivery_cancel').catch((sentence) => onProblem(String(sentence)));

// "Save a receipt…": after a check, into a folder the user chooses.
export function SaveReceipt({ report }) {
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(null);
  const [problem, setProblem] = useState(null);
  const save = async () => {
    setProblem(null);
    setSaved(null);
    try {
      const folder = await chooseFolder('Choose where the receipt goes');
      if (!folder) return;
      setBusy(true);
      setSaved(await invoke('receipt_save', { report, folder, offsetMins: offsetMins() }));
    } catch (sentence) {
      setProblem(String(sentence));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="receipt-save">
      <button type="button" id="receipt-save" disabled={busy} onClick={save}>Save a receipt…</button>
      <ProgressLine id="receipt-busy" running={busy} doing="Fingerprinting every file of the delivery…" onStop={() => stop(setProblem)} />
      {saved && (
        <p id="receipt-saved">
          {`Saved the receipt as ${saved[0]}, with a text copy beside it.`}{' '}
          <button type="button" onClick={() => invoke('reveal', { path: saved[0] }).catch((sentence) => setProblem(String(sentence)))}>
            Show it
          </button>
        </p>
      )}
      {problem && <p class="problem" id="receipt-problem">{problem}</p>}
    </div>
  );
}

// "Open a receipt…" and "Compare with a folder…".
export function ReceiptViewer() {
  const [opened, setOpened] = useState(null);
  const [comparison, setComparison] = useState(null);
  const [comparing, setComparing] = useState(false);
  const { problem, setProblem, busy, attempt } = useAttempt();
  const open = (asFolder) => attempt(async () => {
    const chosen = asFolder
      ? await chooseFolder('Choose the folder that holds the receipt')
      : await shell('open_dialog', {
        title: 'Open a check receipt',
        filters: [{ name: 'Check receipts', extensions: ['zelvcheck'] }],
      });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    setComparison(null);
    setOpened(await invoke('receipt_open', { path }));
  });
  const compare = () => attempt(async () => {
    const root = await chooseFolder('Choose the delivery folder to compare');
    if (!root) return;
    setComparison(null);
    setComparing(true);
    try {
      setComparison(await invoke('receipt_compare', { receiptPath: opened.path, root }));
    } finally {
      setComparing(false);
    }
  });
  const r = opened?.receipt;
  return (
    <section class="receipts" id="receipts">
      <h2>Check receipts</h2>
      <div class="chooser">
        <button type="button" id="receipt-open" disabled={busy} onClick={() => open(false)}>Open a receipt…</button>
        <button type="button" id="receipt-open-folder" disabled={busy} onClick={() => open(true)}>Find the receipt in a folder…</button>
      </div>
      {r && (
        <div class="receipt" id="receipt-opened">
          <h3>{r.delivery}</h3>
          <p class={r.passed && opened.problems.length === 0 ? 'passed' : 'failed'} id="receipt-verdict">{r.verdict}</p>
          {opened.problems.length > 0 && (
            <div class="problem" id="receipt-disagrees">
              <p>This receipt doesn't agree with itself, so it was changed after it was made. Don't rely on what it says: check the delivery yourself.</p>
              <ul>{opened.problems.map((p, i) => <li key={i}>{p}</li>)}</ul>
            </div>
          )}
          <p class="muted">{`Checked ${r.checked} against ${r.specName} (revision ${r.specRevision}) · ${r.files.length} ${r.files.length === 1 ? 'file' : 'files'} fingerprinted`}</p>
          <p class="muted">{`Where the spec came from: ${r.specOrigin}`}</p>
          <p class="muted">{r.trust}</p>
          {r.fixed && (
            <div id="receipt-fixed">
              <h4>{`A fixed copy of ${r.fixed.from}`}</h4>
              <ul>{r.fixed.changes.map((c, i) => <li key={i}>{c}</li>)}</ul>
              {r.fixed.leftToYou.length > 0 && (
                <><h4>Left to you</h4><ul>{r.fixed.leftToYou.map((c, i) => <li key={i}>{c}</li>)}</ul></>
              )}
              {r.fixed.coming.length > 0 && (
                <><h4>Still to come</h4><ul>{r.fixed.coming.map((c, i) => <li key={i}>{c}</li>)}</ul></>
              )}
            </div>
          )}
          <button type="button" id="receipt-compare" disabled={busy} onClick={compare}>Compare with a folder…</button>
        </div>
      )}
      <ProgressLine id="receipt-comparing" running={comparing} doing="Comparing every file with the receipt…" onStop={() => stop(setProblem)} />
      {comparison && (
        <div id="receipt-comparison">
          <p class="headline" id="receipt-headline">{comparison.headline}</p>
          {comparison.changes.length > 0 && (
            <ul id="receipt-changes">
              {comparison.changes.map((c) => <li key={c.path} class={c.change} data-path={c.path}>{c.line}</li>)}
            </ul>
          )}
        </div>
      )}
      {problem && <p class="problem" id="receipt-open-problem">{problem}</p>}
    </section>
  );
}

// After a check against a receipt: where this check's rule outcomes differ from the sender's.
export function ReceiptDifferences({ receiptPath, report }) {
  const [lines, setLines] = useState(null);
  const [problem, setProblem] = useState(null);
  useEffect(() => {
    let live = true;
    setLines(null);
    setProblem(null);
    invoke('receipt_results_changed', { receiptPath, report })
      .then((answer) => live && setLines(answer), (sentence) => live && setProblem(String(sentence)));
    return () => { live = false; };
  }, [receiptPath, report]);
  if (!lines && !problem) return null;
  return (
    <section class="receipt-differences" id="receipt-differences">
      <h3>Your check against the sender's receipt</h3>
      {problem && <p class="problem" id="receipt-differences-problem">{problem}</p>}
      {lines && lines.length === 0 && <p id="receipt-differences-none">Every rule came out as in the sender's check.</p>}
      {lines && lines.length > 0 && <ul id="receipt-differences-lines">{lines.map((l, i) => <li key={i}>{l}</li>)}</ul>}
    </section>
  );
}
