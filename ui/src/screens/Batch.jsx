// "Check many deliveries": delivery folders added one by one or every folder inside a parent,
// checked against one spec into a new batch folder of the chosen reports folder, with progress,
// Stop, one row per delivery and the summary sentence. Everything from files is inserted as text.
import { channel, chooseFolder, invoke } from '../bridge.js';
import { ProgressLine, ofTotal } from '../parts/ProgressLine.jsx';
import { FormatChoice, ReplyChoice, SpecChoice } from '../parts/spec-choice.jsx';
import { batchSentence, brandingInUse, countsLine, intakeLine, offsetMins, outcomeWords, repliesLine } from '../parts/studio.js';
import { useKept } from '../store.js';

const nameOf = (p) => p.split('/').filter(Boolean).pop() ?? p;

// What the batch still needs before it can run, as one sentence, or null when it has everything.
function stillNeeded({ folders, output, spec }) {
  const steps = [
    !folders.length && 'add a delivery folder',
    !output && 'choose the reports folder',
    !spec && 'choose a spec',
  ].filter(Boolean);
  if (!steps.length) return null;
  const list = steps.length === 1 ? steps[0] : `${steps.slice(0, -1).join(', ')} and ${steps[steps.length - 1]}`;
  return `${list[0].toUpperCase()}${list.slice(1)} to check the deliveries.`;
}

function Row({ item }) {
  return (
    <tr class={`batch-item ${item.outcome}`}>
      <td>{item.name}</td>
      <td class="outcome">{outcomeWords[item.outcome] ?? item.outcome}{item.error && <div class="muted">{item.error}</div>}</td>
      <td>{countsLine(item.counts)}</td>
      <td>{item.intake ? intakeLine(item.intake) : ''}</td>
    </tr>
  );
}

export function Batch() {
  const [folders, setFolders] = useKept('batch.folders', []);
  const [output, setOutput] = useKept('batch.output', null);
  const [spec, setSpec] = useKept('batch.spec', null);
  const [formats, setFormats] = useKept('batch.formats', { html: true, pdf: true, csv: false });
  const [reply, setReply] = useKept('batch.reply', { to: 'composer', theirName: '', yourName: '' });
  const [running, setRunning] = useKept('batch.running', false);
  const [current, setCurrent] = useKept('batch.current', null);
  const [items, setItems] = useKept('batch.items', []);
  const [result, setResult] = useKept('batch.result', null);
  const [problem, setProblem] = useKept('batch.problem', null);
  const fail = (sentence) => setProblem(String(sentence));
  const add = (paths) => setFolders((list) => [...list, ...paths.filter((p) => !list.includes(p))]);

  const addOne = async () => {
    setProblem(null);
    try {
      const chosen = await chooseFolder('Add a delivery folder');
      if (chosen) add([chosen]);
    } catch (sentence) { fail(sentence); }
  };
  const addParent = async () => {
    setProblem(null);
    try {
      const parent = await chooseFolder('Add every delivery inside a folder');
      if (parent) add(await invoke('batch_list', { parent }));
    } catch (sentence) { fail(sentence); }
  };
  const chooseOutput = async () => {
    setProblem(null);
    try {
      const chosen = await chooseFolder('Choose the reports folder');
      if (chosen) setOutput(chosen);
    } catch (sentence) { fail(sentence); }
  };
  const run = async () => {
    setProblem(null);
    setResult(null);
    setItems([]);
    setCurrent(null);
    setRunning(true);
    const events = channel((m) => {
      if (m.type === 'delivery') setCurrent(m);
      if (m.type === 'done') setItems((list) => [...list, m.item]);
    });
    try {
      const options = { spec, output, branding: brandingInUse(), formats, offsetMins: offsetMins(), reply };
      const answer = await invoke('batch_run', { folders, options, onEvent: events });
      setResult(answer);
    } catch (sentence) {
      fail(sentence);
    } finally {
      events.close();
      setRunning(false);
    }
  };
  const stop = () => invoke('batch_cancel').catch(fail);
  const shown = result ? result.items : items;
  const needed = stillNeeded({ folders, output, spec });

  return (
    <div class="batch" id="batch">
      <div class="chooser">
        <button type="button" id="batch-add-one" disabled={running} onClick={addOne}>Add a delivery folder…</button>{' '}
        <button type="button" id="batch-add-parent" disabled={running} onClick={addParent}>Add every folder inside…</button>{' '}
        <button type="button" id="batch-clear" disabled={running || !folders.length} onClick={() => setFolders([])}>Clear</button>
      </div>
      <ul class="batch-folders" id="batch-folders">
        {folders.map((f) => <li key={f} title={f}>{nameOf(f)}</li>)}
      </ul>
      <div class="chooser">
        <button type="button" id="batch-output" disabled={running} onClick={chooseOutput}>Choose the reports folder…</button>
        <span class="chosen" id="batch-output-path">{output ?? 'No reports folder chosen'}</span>
      </div>
      <SpecChoice idPrefix="batch" spec={spec} onSpec={setSpec} disabled={running} onProblem={fail} />
      <FormatChoice idPrefix="batch" formats={formats} onFormats={setFormats} disabled={running} />
      <ReplyChoice idPrefix="batch" reply={reply} onReply={setReply} disabled={running} />
      <div class="run-line">
        <button type="button" class="primary" id="batch-run" disabled={running || needed !== null}
          aria-describedby={needed ? 'batch-needs' : undefined} onClick={run}>
          Check the deliveries
        </button>
        {needed && !running && <span class="muted" id="batch-needs">{needed}</span>}
      </div>
      <ProgressLine id="batch-progress" running={running}
        doing={current ? ofTotal(`Checking ${current.name}`, current.index + 1, current.total) : 'Starting…'}
        done={current?.index} total={current?.total} onStop={stop} stopId="batch-stop"
        problem={problem} problemId="batch-problem" />
      {result && <h2 id="batch-summary" class={result.failed + result.errors ? 'failed' : 'passed'}>{batchSentence(result)}</h2>}
      {result && repliesLine(result.items) && <p class="line" id="batch-replies">{repliesLine(result.items)}</p>}
      {shown.length > 0 && (
        <table id="batch-items">
          <thead><tr><th>Delivery</th><th>Result</th><th>Counts</th><th>Receipt</th></tr></thead>
          <tbody>{shown.map((item, i) => <Row key={i} item={item} />)}</tbody>
        </table>
      )}
      {result && (
        <div class="chooser">
          <button type="button" id="batch-open" onClick={() => invoke('reveal', { path: result.outDir }).catch(fail)}>
            Open the batch folder
          </button>
          <span class="chosen" id="batch-out-dir">{result.outDir}</span>
        </div>
      )}
    </div>
  );
}
