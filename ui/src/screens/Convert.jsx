// "Convert": copies of the opened folder's audio at one sample rate and bit depth, in a new folder
// inside a destination the user chooses. Check shows every file with what happens to it and the
// files left out; the user may flag some of them to convert only those. Convert writes them with
// progress and Stop, then offers the new folder.
import { channel, chooseFolder, invoke } from '../bridge.js';
import { ProgressLine, ofTotal } from '../parts/ProgressLine.jsx';
import { openAndScan, useWorkspace } from '../workspace.js';
import { useKept } from '../store.js';
import { size } from '../format.js';

const rates = [
  ['', "Keep each file's rate"],
  ['44100', '44.1 kHz'],
  ['48000', '48 kHz'],
  ['88200', '88.2 kHz'],
  ['96000', '96 kHz'],
  ['176400', '176.4 kHz'],
  ['192000', '192 kHz'],
];
const formats = [
  ['', 'Choose for each file'],
  ['i16', '16-bit'],
  ['i24', '24-bit'],
  ['f32', '32-bit float'],
];

const sizeText = size;

const changeText = (action) => (action.type === 'copy' ? 'Copied exactly' : action.changes);

export function Convert() {
  const { folder, scan } = useWorkspace();
  const [destination, setDestination] = useKept('convert.destination', null);
  const [rate, setRate] = useKept('convert.rate', '48000');
  const [format, setFormat] = useKept('convert.format', 'i24');
  const [checked, setPlan] = useKept('convert.plan', null);
  // The choices the last check was made for: a changed choice makes that check stale.
  const [checkedFor, setCheckedFor] = useKept('convert.checkedFor', null);
  const [running, setRunning] = useKept('convert.running', false);
  const [checking, setChecking] = useKept('convert.checking', false);
  const [progress, setProgress] = useKept('convert.progress', null);
  const [result, setResult] = useKept('convert.result', null);
  const [problem, setProblem] = useKept('convert.problem', null);
  // The files flagged on the checked list (asset ids): only these are converted; none, every file.
  const [flagged, setFlagged] = useKept('convert.only', []);
  const fail = (sentence) => setProblem(String(sentence));
  const choices = JSON.stringify([folder, destination, rate, format]);
  const plan = checkedFor === choices ? checked : null;
  const only = plan ? flagged.filter((id) => plan.items.some((item) => item.assetId === id)) : [];
  const request = (narrowed) => ({
    destination,
    sampleRate: rate ? Number(rate) : null,
    format: format || null,
    only: narrowed,
  });
  const flag = (id, on) => setFlagged((f) => (on ? [...f.filter((x) => x !== id), id] : f.filter((x) => x !== id)));

  const chooseSource = async () => {
    setProblem(null);
    try {
      const chosen = await chooseFolder('Choose the folder to convert');
      if (chosen) await openAndScan(chosen);
    } catch (sentence) { fail(sentence); }
  };
  const chooseDestination = async () => {
    setProblem(null);
    try {
      const chosen = await chooseFolder('Choose where the converted folder goes');
      if (chosen) setDestination(chosen);
    } catch (sentence) { fail(sentence); }
  };
  const check = async () => {
    setProblem(null);
    setResult(null);
    setChecking(true);
    try {
      const answer = await invoke('plan_convert', { root: folder, request: request([]) });
      setPlan(answer);
      setCheckedFor(choices);
    } catch (sentence) {
      fail(sentence);
    } finally {
      setChecking(false);
    }
  };
  const convert = async () => {
    setProblem(null);
    setResult(null);
    setProgress(null);
    setRunning(true);
    const events = channel((m) => {
      if (m.type === 'file') setProgress(m);
    });
    try {
      const answer = await invoke('run_convert', { root: folder, request: request(only), onEvent: events });
      setResult(answer);
      setPlan(null);
      setFlagged([]);
    } catch (sentence) {
      fail(sentence);
    } finally {
      events.close();
      setRunning(false);
    }
  };
  const stop = () => invoke('cancel_build').catch(fail);
  const busy = running || checking || scan.running;
  const ready = folder && destination && !busy;

  return (
    <div class="convert" id="convert">
      <div class="chooser">
        <button type="button" id="convert-source" disabled={busy} onClick={chooseSource}>Choose the folder…</button>
        <span class="chosen" id="convert-source-path">{folder ?? 'No folder open'}</span>
      </div>
      <div class="chooser">
        <button type="button" id="convert-destination" disabled={busy} onClick={chooseDestination}>
          Choose where the copies go…
        </button>
        <span class="chosen" id="convert-destination-path">{destination ?? 'No destination chosen'}</span>
      </div>
      <div class="chooser">
        <label>Sample rate{' '}
          <select id="convert-rate" value={rate} disabled={busy} onChange={(e) => setRate(e.currentTarget.value)}>
            {rates.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
          </select>
        </label>{' '}
        <label>Bit depth{' '}
          <select id="convert-format" value={format} disabled={busy} onChange={(e) => setFormat(e.currentTarget.value)}>
            {formats.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
          </select>
        </label>
      </div>
      <div class="run-line">
        <button type="button" id="convert-check" disabled={!ready} onClick={check}>Check</button>{' '}
        <button type="button" class="primary" id="convert-run" disabled={!ready || !plan || plan.spaceShort} onClick={convert}>
          Convert
        </button>
        {!folder && <span class="muted" id="convert-needs">Open a folder to convert its audio.</span>}
        {folder && !destination && <span class="muted" id="convert-needs">Choose where the copies go.</span>}
      </div>
      <ProgressLine id="convert-progress" running={running}
        doing={progress ? ofTotal(progress.name ? `Writing ${progress.name}` : 'Finishing', progress.done, progress.total) : 'Starting…'}
        done={progress?.done} total={progress?.total} onStop={stop} stopId="convert-stop"
        problem={problem} problemId="convert-problem" />
      {plan && (
        <section id="convert-plan">
          <p id="convert-summary">
            {plan.items.length} {plan.items.length === 1 ? 'file' : 'files'} into “{plan.folderName}”: {plan.converts} converted,{' '}
            {plan.copies} copied exactly, about {sizeText(plan.totalBytes)}.
          </p>
          {plan.spaceShort && <p class="problem" id="convert-space">Not enough free space where the converted files go.</p>}
          <p class="muted" id="convert-only-line">
            {only.length === 0 ? 'Every file is converted. Flag files to convert only those.'
              : `Only the ${only.length} flagged ${only.length === 1 ? 'file is' : 'files are'} converted.`}
          </p>
          <table id="convert-items" data-rows={plan.items.length}>
            <thead><tr><th>Only</th><th>File</th><th>Becomes</th><th>Change</th><th>Size</th></tr></thead>
            <tbody>
              {plan.items.map((item) => (
                <tr key={item.file} data-source={item.sourceRel}>
                  <td><input type="checkbox" class="convert-only" aria-label={`Convert only flagged files: ${item.sourceRel}`}
                    checked={only.includes(item.assetId)} disabled={busy} onChange={(e) => flag(item.assetId, e.currentTarget.checked)} /></td>
                  <td class="mono">{item.sourceRel}</td>
                  <td class="mono">{item.file}</td>
                  <td>{changeText(item.action)}</td>
                  <td>{sizeText(item.bytes)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {plan.skipped.length > 0 && (
            <details id="convert-skipped" open>
              <summary>{plan.skipped.length} left out</summary>
              <ul>{plan.skipped.map(([rel, reason]) => <li key={rel}><span class="mono">{rel}</span>: {reason}</li>)}</ul>
            </details>
          )}
        </section>
      )}
      {result && (
        <section id="convert-result">
          <h2 id="convert-done">
            {result.files} {result.files === 1 ? 'file' : 'files'} written ({result.converted} converted), every one checked.
          </h2>
          {result.clipNotes?.length > 0 && (
            <ul class="notice" id="convert-clip-notes">{result.clipNotes.map((n, i) => <li key={i}>{n}</li>)}</ul>
          )}
          <div class="chooser">
            <button type="button" id="convert-open" onClick={() => invoke('reveal', { path: result.outDir }).catch(fail)}>
              Open folder
            </button>
            <span class="chosen" id="convert-out-dir">{result.outDir}</span>
          </div>
          {result.tagNotes?.length > 0 && (
            <>
              <p>Tags that weren't carried into the copies:</p>
              <ul id="convert-tag-notes">{result.tagNotes.map((n, i) => <li key={i}>{n}</li>)}</ul>
            </>
          )}
        </section>
      )}
    </div>
  );
}
