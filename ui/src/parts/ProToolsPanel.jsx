// Pro Tools for a finished bounce: test the connection to a running Pro Tools (what it is, what a
// build can do with it, whether a session is open), then build a session in it from the bounce,
// optionally from a session or session template, with a line of steps and a Stop.
//
// `outDir` is the bounce folder. The build's end comes from the command's answer, not from the
// step counter, which keeps room for steps a build may not take.
import { useState } from 'preact/hooks';
import { channel, invoke, shell } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { ProgressLine } from './ProgressLine.jsx';

const templateFilters = [{ name: 'Pro Tools sessions and templates', extensions: ['ptx', 'ptxt'] }];
const aafHint = 'You can bring the tracks in with the AAF instead: File \u203a Import \u203a Session Data.';
const tierNames = { tooOld: 'too old', basic: 'basic', folders: 'part folders', full: 'full' };

// A refusal says how to go on without Zelv's build when it doesn't already.
export function withAafHint(sentence) {
  const text = String(sentence);
  return /\.aaf\b|AAF/.test(text) ? text : `${text} ${aafHint}`;
}

// `unavailable`, when given, is why a build can't be made yet; the panel shows it and waits.
export function ProToolsPanel({ outDir, unavailable }) {
  const [report, setReport] = useState(null);
  const [testing, setTesting] = useState(false);
  const [template, setTemplate] = useState(null);
  const [step, setStep] = useState(null);
  const [building, setBuilding] = useState(false);
  const [outcome, setOutcome] = useState(null);
  const test = useAttempt(() => setReport(null));
  const build = useAttempt(() => setOutcome(null));

  const testConnection = () => test.attempt(async () => {
    setTesting(true);
    try {
      setReport(await invoke('pt_test_connection'));
    } finally {
      setTesting(false);
    }
  });
  const chooseTemplate = () => build.attempt(async () => {
    const chosen = await shell('open_dialog', { title: 'Choose a Pro Tools session or template', filters: templateFilters });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (path) setTemplate(path);
  });
  const buildSession = () => build.attempt(async () => {
    setStep(null);
    setBuilding(true);
    const events = channel((m) => {
      if (m?.type === 'step') setStep(m);
    });
    try {
      setOutcome(await invoke('pt_build_session', { outDir, template, onEvent: events }));
    } catch (sentence) {
      throw withAafHint(sentence);
    } finally {
      events.close();
      setBuilding(false);
    }
  });
  const stop = () => invoke('cancel_build').catch((sentence) => build.setProblem(String(sentence)));

  return (
    <section class="protools" id="protools-panel" aria-label="Pro Tools">
      <h2>Build in Pro Tools</h2>
      {unavailable && <p class="line" id="pt-unavailable">{unavailable}</p>}
      <div class="protools-test">
        <button type="button" id="pt-test" disabled={testing || building} onClick={testConnection}>Test connection</button>
        {testing && <span class="line">Asking Pro Tools…</span>}
        {report && (
          <div class="protools-report" id="pt-report">
            <p id="pt-message">{report.message}</p>
            {report.connected && (
              <p class="line">
                Pro Tools <span id="pt-version">{report.version}</span>
                {' · '}Zelv builds: <span id="pt-tier">{tierNames[report.tier] ?? report.tier}</span>
                {' · '}Open session: <span id="pt-open-session">{report.openSession ?? 'none'}</span>
              </p>
            )}
          </div>
        )}
        {test.problem && <p class="problem" id="pt-test-problem">{test.problem}</p>}
      </div>
      <div class="protools-build">
        <p class="line">
          Template: <span id="pt-template">{template ? template.split('/').pop() : 'none (a blank session, or the one the bounce names)'}</span>
          {' '}<button type="button" class="secondary" id="pt-choose-template" disabled={building} onClick={chooseTemplate}>Choose…</button>
          {template && <button type="button" class="secondary" id="pt-clear-template" disabled={building} onClick={() => setTemplate(null)}>No template</button>}
        </p>
        <button type="button" class="primary" id="pt-build" disabled={building || !outDir || Boolean(unavailable)} onClick={buildSession}>Build in Pro Tools</button>
        <ProgressLine
          id="pt-progress"
          running={building}
          doing={step ? step.what : 'Connecting to Pro Tools'}
          done={step?.done ?? 0}
          total={step?.total ?? 0}
          onStop={stop}
          stopId="pt-stop"
          problem={build.problem}
          problemId="pt-build-problem"
        />
        {building && (
          <p class="line">Stop ends the wait on Pro Tools: the session stays open there as far as it got, unsaved.</p>
        )}
        {outcome && (
          <div class="protools-outcome" id="pt-outcome">
            <p>Saved <span id="pt-session-path">{outcome.sessionPath}</span> with {outcome.tracks} tracks (Pro Tools {outcome.version}, {tierNames[outcome.tier] ?? outcome.tier}).</p>
            {outcome.notes.length > 0 && (
              <ul id="pt-notes">
                {outcome.notes.map((note) => <li key={note}>{note}</li>)}
              </ul>
            )}
          </div>
        )}
      </div>
    </section>
  );
}
