// "Null test any files": chosen stems added up and held against a chosen mix, with the left-over
// level, its verdict against an optional limit and its curve over time.
import { useState } from 'preact/hooks';
import { invoke, shell } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { ProgressLine } from './ProgressLine.jsx';
import { ResidualCurve } from './ReportPictures.jsx';

const fileName = (p) => p.split('/').pop();
const dB = (x) => (x == null ? '—' : `${x.toFixed(1)} dB`);

export function NullTestCard() {
  const [mix, setMix] = useState(null);
  const [stems, setStems] = useState([]);
  const [limit, setLimit] = useState('-50');
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState(null);
  const { problem, setProblem, attempt } = useAttempt();
  const choose = (multiple) => attempt(async () => {
    const chosen = await shell('open_dialog', {
      title: multiple ? 'Choose the stems' : 'Choose the main mix',
      multiple,
    });
    if (!chosen) return;
    if (multiple) setStems(Array.isArray(chosen) ? chosen : [chosen]);
    else setMix(Array.isArray(chosen) ? chosen[0] : chosen);
  });
  const run = () => attempt(async () => {
    setResult(null);
    setTesting(true);
    const trimmed = limit.trim();
    try {
      setResult(await invoke('delivery_null_test', {
        mix,
        stems,
        maxResidualDb: trimmed === '' ? null : Number(trimmed),
      }));
    } finally {
      setTesting(false);
    }
  });
  const badLimit = limit.trim() !== '' && !Number.isFinite(Number(limit.trim()));
  return (
    <section class="card null-test" id="null-test">
      <h2>Null test any files</h2>
      <div class="chooser">
        <button type="button" id="null-mix" disabled={testing} onClick={() => choose(false)}>Choose the main mix…</button>
        <span class="chosen">{mix ? fileName(mix) : 'No mix chosen'}</span>
      </div>
      <div class="chooser">
        <button type="button" id="null-stems" disabled={testing} onClick={() => choose(true)}>Choose the stems…</button>
        <span class="chosen">{stems.length ? stems.map(fileName).join(', ') : 'No stems chosen'}</span>
      </div>
      <label class="chooser">
        Pass when left over is at most{' '}
        <input id="null-limit" type="text" inputmode="decimal" size="6" placeholder="No limit" value={limit}
          onInput={(e) => setLimit(e.currentTarget.value)} />{' '}dB
      </label>
      {mix && stems.length > 0 && (
        <button type="button" class="primary" id="null-run" disabled={testing || badLimit} onClick={run}>
          {testing ? 'Testing…' : 'Run null test'}
        </button>
      )}
      <ProgressLine id="null-progress" running={testing} onStop={() => invoke('delivery_cancel').catch((sentence) => setProblem(String(sentence)))}
        problem={problem} problemId="null-problem" />
      {result && (
        <div id="null-result">
          <p class="verdict">
            {result.passed == null ? 'Left over: ' : result.passed ? 'Passed. Left over: ' : 'Failed. Left over: '}
            {dB(result.residualDb)}
          </p>
          <ResidualCurve result={result} />
          {result.notes?.length > 0 && <ul>{result.notes.map((n, i) => <li key={i}>{n}</li>)}</ul>}
        </div>
      )}
    </section>
  );
}
