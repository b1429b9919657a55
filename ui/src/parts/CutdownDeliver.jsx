// Delivering the chosen cutdowns of a track: where they go, which mixes, stems and full-length
// mixes, the format, a naming pattern and a title; progress with Stop while they are written; then
// the files, the lengths not made, the notes, the verdict of a spec check, Reveal, and an undo that
// asks first and says how many files it removed.
import { useState } from 'preact/hooks';
import { channel, chooseFolder, invoke, shell } from '../bridge.js';
import { ProgressLine, ofTotal } from './ProgressLine.jsx';
import { count } from '../format.js';
import { InlineAsk } from './InlineAsk.jsx';
import { useKept } from '../store.js';

const mixNames = [['full', 'Full'], ['instrumental', 'Instrumental'], ['underscore', 'Underscore']];

// What is chosen, a delivery still being written and what it made are kept with the window for each
// folder: leaving the screen and coming back, or opening the track again, finds them as they were.
export function CutdownDeliver({ folder, stemsKey, choices, mixTypes }) {
  const kept = (name) => `cutdowns.deliver:${folder}:${name}`;
  const [destination, setDestination] = useKept(kept('destination'), null);
  // A mix that would only be the full mix again starts unticked.
  const [ticked, setTicked] = useKept(kept('ticked'), () => Object.fromEntries(mixNames.map(([id]) => [id, mixTypes.find((m) => m[0] === id)?.[1] ?? false])));
  const [stems, setStems] = useKept(kept('stems'), false);
  const [fullLength, setFullLength] = useKept(kept('fullLength'), false);
  const [format, setFormat] = useKept(kept('format'), 'i24');
  const [pattern, setPattern] = useKept(kept('pattern'), '');
  const [title, setTitle] = useKept(kept('title'), '');
  const [specPath, setSpecPath] = useKept(kept('specPath'), null);
  const [running, setRunning] = useKept(kept('running'), false);
  const [progress, setProgress] = useKept(kept('progress'), null);
  const [result, setResult] = useKept(kept('result'), null);
  const [asking, setAsking] = useState(false);
  const [undone, setUndone] = useKept(kept('undone'), null);
  const [problem, setProblem] = useKept(kept('problem'), null);
  const fail = (sentence) => setProblem(String(sentence));
  const possible = (id) => (mixTypes.find((m) => m[0] === id)?.[1] ?? false);

  const chooseDestination = async () => {
    try {
      const chosen = await chooseFolder('Choose where the cutdowns go');
      if (chosen) setDestination(chosen);
    } catch (sentence) { fail(sentence); }
  };
  const chooseSpec = async () => {
    try {
      const chosen = await shell('open_dialog', {
        title: 'Choose a delivery spec to check them against',
        filters: [{ name: 'Delivery specs and check receipts', extensions: ['zelvspec', 'zelvcheck'] }],
      });
      const file = Array.isArray(chosen) ? chosen[0] : chosen;
      if (file) setSpecPath(file);
    } catch (sentence) { fail(sentence); }
  };
  const deliver = async () => {
    setProblem(null);
    setResult(null);
    setUndone(null);
    setProgress(null);
    setRunning(true);
    const events = channel((m) => setProgress(m));
    try {
      const answer = await invoke('cutdown_run', {
        folder,
        options: {
          choices,
          mixTypes: mixNames.map(([id]) => id).filter((id) => ticked[id]),
          stems,
          fullLength,
          pattern: pattern.trim() || null,
          title: title.trim() || null,
          format,
        },
        destination,
        specPath,
        offsetMins: -new Date().getTimezoneOffset(),
        stemsKey,
        onEvent: events,
      });
      setResult(answer);
    } catch (sentence) {
      fail(sentence);
    } finally {
      events.close();
      setRunning(false);
    }
  };
  const undo = async () => {
    setAsking(false);
    setProblem(null);
    try {
      const answer = await invoke('cutdown_undo', { folder: result.result.outDir });
      setUndone(answer);
      setResult(null);
    } catch (sentence) { fail(sentence); }
  };
  const doing = !progress || progress.type === 'measuring'
    ? 'Reading the track'
    : progress.type === 'rendering'
      ? ofTotal(`Making the ${progress.length} s edit`, progress.done, progress.total)
      : ofTotal('Writing the files', progress.done, progress.total);

  return (
    <section class="cutdown-deliver" id="cutdowns-deliver">
      <h2>Deliver</h2>
      <div class="chooser">
        <button type="button" id="cutdowns-destination" disabled={running} onClick={chooseDestination}>Choose where they go…</button>
        <span class="chosen" id="cutdowns-destination-path">{destination ?? 'Beside the track’s folder'}</span>
      </div>
      <fieldset>
        <legend>Mixes</legend>
        {mixNames.map(([id, name]) => (
          <label key={id} title={possible(id) ? '' : (mixTypes.find((m) => m[0] === id)?.[2] ?? '')}>
            <input type="checkbox" id={`cutdowns-mix-${id}`} checked={ticked[id]} disabled={running}
              onChange={(e) => setTicked({ ...ticked, [id]: e.currentTarget.checked })} /> {name}
            {!possible(id) && <span class="line"> (it would be the full mix)</span>}
          </label>
        ))}
        <label><input type="checkbox" id="cutdowns-stems" checked={stems} disabled={running}
          onChange={(e) => setStems(e.currentTarget.checked)} /> Stems of each Full edit</label>
        <label><input type="checkbox" id="cutdowns-full-length" checked={fullLength} disabled={running}
          onChange={(e) => setFullLength(e.currentTarget.checked)} /> Full-length mixes too</label>
      </fieldset>
      <label>Format{' '}
        <select id="cutdowns-format" value={format} disabled={running} onChange={(e) => setFormat(e.currentTarget.value)}>
          <option value="i16">16-bit</option>
          <option value="i24">24-bit</option>
          <option value="f32">32-bit float</option>
        </select>
      </label>{' '}
      <label>Title <input type="text" id="cutdowns-title" value={title} placeholder="The track’s name" disabled={running}
        onInput={(e) => setTitle(e.currentTarget.value)} /></label>{' '}
      <label>Naming pattern <input type="text" id="cutdowns-pattern" value={pattern} placeholder="{title} {version}" disabled={running}
        onInput={(e) => setPattern(e.currentTarget.value)} /></label>
      <div class="chooser">
        <button type="button" class="secondary" id="cutdowns-spec" disabled={running} onClick={chooseSpec}>Check against a spec…</button>
        <span class="chosen" id="cutdowns-spec-path">{specPath ?? 'No spec: not checked'}</span>
        {specPath && <button type="button" class="secondary" onClick={() => setSpecPath(null)}>Don’t check</button>}
      </div>
      <div>
        <button type="button" id="cutdowns-run" disabled={running || choices.length === 0} onClick={deliver}>
          Deliver {choices.length === 1 ? 'this cutdown' : `these ${choices.length} cutdowns`}
        </button>
      </div>
      <ProgressLine id="cutdowns-progress" running={running} doing={doing} done={progress?.done} total={progress?.total}
        onStop={() => invoke('cutdown_cancel').catch(fail)} stopId="cutdowns-run-stop" problem={problem} problemId="cutdowns-run-problem" />
      {result && (
        <div class="cutdown-result" id="cutdowns-result">
          <p id="cutdowns-out-dir">{result.result.outDir}</p>
          {result.verdict && <p id="cutdowns-verdict">{result.verdict}</p>}
          <ul id="cutdowns-files" data-count={result.result.files.length}>
            {result.result.files.map((f) => <li key={f}>{f}</li>)}
          </ul>
          {result.result.refused.length > 0 && (
            <ul id="cutdowns-refused">{result.result.refused.map((r) => <li key={r.length}>{r.length} s: {r.why}</li>)}</ul>
          )}
          {result.result.notes.length > 0 && (
            <ul id="cutdowns-notes-out">{result.result.notes.map((n, i) => <li key={i}>{n}</li>)}</ul>
          )}
          <button type="button" class="secondary" id="cutdowns-reveal"
            onClick={() => invoke('reveal', { path: result.result.outDir }).catch(fail)}>Reveal</button>{' '}
          {!asking && <button type="button" class="secondary" id="cutdowns-undo" onClick={() => setAsking(true)}>Undo these cutdowns</button>}
          {asking && (
            <InlineAsk tag="span" id="cutdowns-undo-ask" returnTo="cutdowns-undo" onCancel={() => setAsking(false)}>
              Remove the {count(result.result.files.length, 'file', 'files')} Zelv wrote?{' '}
              <button type="button" class="primary" id="cutdowns-undo-yes" onClick={undo}>Remove them</button>{' '}
              <button type="button" class="secondary" id="cutdowns-undo-no" onClick={() => setAsking(false)}>Keep them</button>
            </InlineAsk>
          )}
        </div>
      )}
      {undone && (
        <p id="cutdowns-undone">
          Removed {count(undone.removed, 'file', 'files')}.{undone.folderKept ? ' The folder stays: something else is in it.' : ''}
        </p>
      )}
    </section>
  );
}
