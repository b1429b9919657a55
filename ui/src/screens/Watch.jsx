// "Watch a folder": deliveries dropped into a watch folder are checked once they have stopped
// changing, with reports in a reports folder. The watch belongs to the window, not to the screen:
// it keeps looking every 30 seconds while the application is open, until the user stops it.
// Everything from files is inserted as text.
import { useEffect, useState } from 'preact/hooks';
import { channel, chooseFolder, invoke } from '../bridge.js';
import { ProgressLine, ofTotal } from '../parts/ProgressLine.jsx';
import { FormatChoice, ReplyChoice, SpecChoice } from '../parts/spec-choice.jsx';
import { brandingInUse, countsLine, intakeLine, offsetMins, outcomeWords } from '../parts/studio.js';
import { useKept } from '../store.js';

const everyMs = 30_000;
const settleChoices = [
  { secs: 30, label: '30 seconds' },
  { secs: 60, label: '1 minute' },
  { secs: 300, label: '5 minutes' },
  { secs: 900, label: '15 minutes' },
];

// The one watch of the window and who is shown it.
const watch = {
  on: false,
  looking: false,
  options: null,
  timer: null,
  current: null,
  waiting: [],
  checked: [],
  lastLook: null,
  problem: null,
  // A start asked for while the last watch's look was still ending: that look ran for the options
  // before, so a new one follows it at once.
  pending: false,
};
const listeners = new Set();
const changed = () => listeners.forEach((fn) => fn({ ...watch }));

// One look; never two at once.
async function look() {
  if (!watch.on || watch.looking) return;
  watch.looking = true;
  watch.problem = null;
  changed();
  const events = channel((m) => {
    if (m.type === 'delivery') watch.current = m;
    if (m.type === 'done') watch.checked = [m.item, ...watch.checked];
    changed();
  });
  try {
    const tick = await invoke('watch_tick', { options: watch.options, onEvent: events });
    watch.waiting = tick.waiting;
    watch.deliveries = tick.deliveries;
  } catch (sentence) {
    watch.problem = String(sentence);
  } finally {
    events.close();
    watch.looking = false;
    watch.current = null;
    watch.lastLook = new Date();
    changed();
  }
  if (watch.pending && watch.on) {
    watch.pending = false;
    look();
  }
}

function start(options) {
  watch.on = true;
  watch.options = options;
  watch.waiting = [];
  watch.problem = null;
  clearInterval(watch.timer);
  watch.timer = setInterval(look, everyMs);
  watch.pending = watch.looking;
  look();
}

// Stops the look under way; a refusal is shown as the watch's problem.
function cancelLook() {
  invoke('watch_cancel').catch((sentence) => {
    watch.problem = String(sentence);
    changed();
  });
}

function stop() {
  watch.on = false;
  watch.pending = false;
  clearInterval(watch.timer);
  watch.timer = null;
  cancelLook();
  changed();
}

export function Watch() {
  const [state, setState] = useState({ ...watch });
  // The choices are kept with the window, so leaving the screen before starting loses none of them.
  const [root, setRoot] = useKept('watch.root', watch.options?.root ?? null);
  const [output, setOutput] = useKept('watch.output', watch.options?.output ?? null);
  const [spec, setSpec] = useKept('watch.spec', watch.options?.spec ?? null);
  const [settle, setSettle] = useKept('watch.settle', watch.options?.settleSecs ?? 60);
  const [includeExisting, setIncludeExisting] = useKept('watch.includeExisting', watch.options?.includeExisting ?? false);
  const [formats, setFormats] = useKept('watch.formats', watch.options?.formats ?? { html: true, pdf: true, csv: false });
  const [reply, setReply] = useKept('watch.reply', watch.options?.reply ?? { to: 'composer', theirName: '', yourName: '' });
  const [problem, setProblem] = useState(null);
  useEffect(() => {
    listeners.add(setState);
    return () => listeners.delete(setState);
  }, []);
  const choose = (title, set) => async () => {
    setProblem(null);
    try {
      const chosen = await chooseFolder(title);
      if (chosen) set(chosen);
    } catch (sentence) { setProblem(String(sentence)); }
  };
  const begin = () => start({
    spec, output, root, branding: brandingInUse(), formats, offsetMins: offsetMins(), reply,
    settleSecs: settle, includeExisting,
  });
  const on = state.on;
  return (
    <div class="watch" id="watch">
      <div class="chooser">
        <button type="button" id="watch-root" disabled={on} onClick={choose('Choose the watch folder', setRoot)}>Choose the watch folder…</button>
        <span class="chosen" id="watch-root-path">{root ?? 'No folder chosen'}</span>
      </div>
      <div class="chooser">
        <button type="button" id="watch-output" disabled={on} onClick={choose('Choose the reports folder', setOutput)}>Choose the reports folder…</button>
        <span class="chosen" id="watch-output-path">{output ?? 'No reports folder chosen'}</span>
      </div>
      <SpecChoice idPrefix="watch" spec={spec} onSpec={setSpec} disabled={on} onProblem={setProblem} />
      <FormatChoice idPrefix="watch" formats={formats} onFormats={setFormats} disabled={on} />
      <ReplyChoice idPrefix="watch" reply={reply} onReply={setReply} disabled={on} />
      <div class="chooser">
        <label>
          Check a delivery once it has been still for{' '}
          <select id="watch-settle" disabled={on} value={settle} onChange={(e) => setSettle(Number(e.currentTarget.value))}>
            {settleChoices.map((c) => <option key={c.secs} value={c.secs}>{c.label}</option>)}
          </select>
        </label>{' '}
        <label>
          <input type="checkbox" id="watch-existing" disabled={on} checked={includeExisting}
            onChange={(e) => setIncludeExisting(e.currentTarget.checked)} />{' '}
          Also check the deliveries already there
        </label>
      </div>
      <div class="chooser">
        {!on && (
          <button type="button" class="primary" id="watch-start" disabled={!root || !output || !spec} onClick={begin}>
            Start watching
          </button>
        )}
        {on && <button type="button" id="watch-stop" onClick={stop}>Stop watching</button>}{' '}
        {on && <button type="button" id="watch-look" disabled={state.looking} onClick={look}>Look now</button>}
      </div>
      <ProgressLine id="watch-progress" running={state.looking}
        doing={state.current ? ofTotal(`Checking ${state.current.name}`, state.current.index + 1, state.current.total) : 'Looking…'}
        done={state.current?.index} total={state.current?.total}
        onStop={cancelLook} stopId="watch-stop-look"
        problem={problem ?? state.problem} problemId="watch-problem" />
      {state.lastLook && (
        <p id="watch-last">{`Last looked at ${state.lastLook.toLocaleTimeString()}`}</p>
      )}
      {state.waiting.length > 0 && (
        <section>
          <h2>Still arriving</h2>
          <ul id="watch-waiting">{state.waiting.map((n) => <li key={n}>{n}</li>)}</ul>
        </section>
      )}
      {state.checked.length > 0 && (
        <section>
          <h2>Checked</h2>
          <ul id="watch-checked">
            {state.checked.map((item, i) => (
              <li key={i} class={`batch-item ${item.outcome}`}>
                <b>{item.name}</b>{` · ${outcomeWords[item.outcome] ?? item.outcome} · ${countsLine(item.counts)}`}
                {item.intake && <div class="muted">{intakeLine(item.intake)}</div>}
                {item.error && <div class="muted">{item.error}</div>}
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
