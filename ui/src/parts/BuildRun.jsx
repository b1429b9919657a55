// The build of a checked plan: the Build button, the progress line with Stop while the session is
// written, then what was made (the folder, the session file, the AAF, the audio folder and the
// report, each one openable), "Undo this build", and the question whether the session opened
// correctly in the DAW. Paths and names come from the engine and the user: inserted as text.
import { useEffect, useState } from 'preact/hooks';
import { channel, invoke } from '../bridge.js';
import { daws } from './BuildPlanChoices.jsx';
import { ProgressLine, ofTotal } from './ProgressLine.jsx';
import { ZipShare } from './ZipShare.jsx';
import { count } from '../format.js';
import { InlineAsk } from './InlineAsk.jsx';
import { keptValue, setKept, useKept } from '../store.js';

const joinPath = (folder, name) => `${folder.replace(/\/+$/, '')}/${name}`;
const fileName = (p) => p.split('/').filter(Boolean).pop() ?? p;
const plural = count;

// The folder the plan's audio goes in ("Audio", "Audio Files", "Samples/Imported"), from its items.
function audioFolderOf(plan) {
  const first = plan.items[0]?.file;
  if (!first || !first.includes('/')) return null;
  return first.slice(0, first.lastIndexOf('/'));
}

function progressText(progress) {
  if (!progress) return 'Starting the build…';
  if (progress.type === 'finishing') return 'Writing the session file, the report and the checks…';
  const counted = ofTotal('Writing the tracks', progress.done ?? 0, progress.total);
  return progress.name ? `${counted} · ${progress.name}` : counted;
}

// The kinds of session file, as a DAW report names the way a session was opened.
const routeKinds = {
  rpp: 'REAPER project',
  dawProject: 'DAWproject file',
  fcpxml: 'FCPXML file',
  als: 'Live Set',
  aaf: 'AAF',
};

// One thing the build made, with the button that shows it on the desktop.
function MadeRow({ id, label, name, path, button, onShow }) {
  return (
    <div class="build-made" id={id}>
      <span class="build-made-label">{label}</span>
      <span class="build-made-name">{name}</span>
      <button type="button" class="secondary" id={`${id}-show`} onClick={() => onShow(path)}>{button}</button>
      <span class="folder-path build-made-path">{path}</span>
    </div>
  );
}

// "Did it open correctly?": the user's word on the built session, sent as a DAW report.
function DawReportCard({ plan }) {
  const known = daws.find((d) => d.id === plan.daw && d.id !== 'other');
  // What is sent names the kind of file opened, never the file: its name is the user's project.
  const routes = [
    plan.sessionFile && plan.session !== 'stemsFolder' ? [routeKinds[plan.session] ?? 'Session file', plan.sessionFile] : null,
    plan.aafFile ? ['AAF', plan.aafFile] : null,
    ['Audio files brought in by hand', null],
  ].filter((r, i, all) => r && all.findIndex((o) => o?.[0] === r[0]) === i);
  const [daw, setDaw] = useState(known?.name ?? '');
  const [version, setVersion] = useState('');
  const [route, setRoute] = useState(routes[0][0]);
  const [wrong, setWrong] = useState(false);
  const [note, setNote] = useState('');
  const [sending, setSending] = useState(false);
  const [answer, setAnswer] = useState(null);
  const [problem, setProblem] = useState(null);

  const send = async (ok) => {
    setProblem(null);
    if (!daw.trim()) return setProblem('Which DAW did you open it in?');
    if (!version.trim()) return setProblem('Which version of it? (Help › About shows it.)');
    if (!ok && !note.trim()) return setProblem('What went wrong? A few words are enough.');
    setSending(true);
    try {
      const report = { daw: daw.trim(), dawVersion: version.trim(), route, ok, note: ok ? '' : note.trim() };
      const sent = await invoke('daw_report', { report });
      setAnswer(sent ? 'Your answer was sent.' : 'Your answer will be sent the next time Zelv is online.');
    } catch (sentence) {
      setProblem(String(sentence));
    } finally {
      setSending(false);
    }
  };

  if (answer) {
    return (
      <section class="daw-report" id="daw-report" aria-label="Did it open correctly?">
        <p class="notice" id="daw-report-answer" role="status">{answer}</p>
      </section>
    );
  }
  return (
    <section class="daw-report" id="daw-report" aria-label="Did it open correctly?">
      <h3>Did it open correctly?</h3>
      <p class="muted">Open the session in your DAW and tell us how it went: it helps Zelv build sessions that open right.</p>
      <div class="daw-report-fields">
        <label>DAW
          <input id="daw-report-daw" value={daw} maxLength={40} onInput={(e) => setDaw(e.currentTarget.value)} />
        </label>
        <label>Version
          <input id="daw-report-version" value={version} maxLength={30} placeholder="e.g. 7.1"
            onInput={(e) => setVersion(e.currentTarget.value)} />
        </label>
        <label>Opened as
          <select id="daw-report-route" value={route} onChange={(e) => setRoute(e.currentTarget.value)}>
            {routes.map(([kind, name]) => <option key={kind} value={kind}>{name ? `${kind}: ${name}` : kind}</option>)}
          </select>
        </label>
      </div>
      {wrong && (
        <label class="block">What was wrong?
          <textarea id="daw-report-note" maxLength={400} value={note} onInput={(e) => setNote(e.currentTarget.value)} />
        </label>
      )}
      <div class="run-line">
        {!wrong && (
          <>
            <button type="button" class="primary" id="daw-report-yes" disabled={sending} onClick={() => send(true)}>
              Yes, it opened correctly
            </button>
            <button type="button" class="secondary" id="daw-report-no" disabled={sending} onClick={() => setWrong(true)}>
              Something was wrong
            </button>
          </>
        )}
        {wrong && (
          <>
            <button type="button" class="primary" id="daw-report-send" disabled={sending} onClick={() => send(false)}>Send</button>
            <button type="button" class="secondary" id="daw-report-back" disabled={sending} onClick={() => { setWrong(false); setProblem(null); }}>Back</button>
          </>
        )}
        {sending && <span class="muted" role="status">Sending…</span>}
      </div>
      {problem && <p class="problem" id="daw-report-problem">{problem}</p>}
    </section>
  );
}

function Outcome({ built, onUndone }) {
  const { outcome, plan } = built;
  const [asking, setAsking] = useState(false);
  const [undoing, setUndoing] = useState(false);
  // Kept with the window, so a build undone stays so when the screen is shown again.
  const [undone, setUndone] = useKept(`prepare.build.undone:${outcome.outDir}`, null);
  const [problem, setProblem] = useState(null);
  const show = (path) => {
    setProblem(null);
    invoke('reveal', { path }).catch((sentence) => setProblem(String(sentence)));
  };
  const open = (path) => {
    setProblem(null);
    invoke('open_file', { path }).catch((sentence) => setProblem(String(sentence)));
  };
  const undo = async () => {
    setProblem(null);
    setUndoing(true);
    try {
      const removed = await invoke('undo_build', { outDir: outcome.outDir });
      setUndone(removed);
      onUndone();
    } catch (sentence) {
      setProblem(String(sentence));
    } finally {
      setUndoing(false);
      setAsking(false);
    }
  };

  const folderName = fileName(outcome.outDir);
  if (undone) {
    return (
      <section class="build-outcome" id="build-outcome" data-undone="yes">
        <p class="notice" id="build-undone" role="status">
          Build undone: {plural(undone.removed, 'file', 'files')} Zelv wrote {undone.removed === 1 ? 'was' : 'were'} removed
          {undone.folderKept
            ? `. The folder “${folderName}” stayed, because other files are in it.`
            : `, and the folder “${folderName}” with them.`}
        </p>
      </section>
    );
  }
  const session = outcome.sessionPath;
  const aaf = plan.aafFile && (!session || fileName(session) !== plan.aafFile) ? joinPath(outcome.outDir, plan.aafFile) : null;
  const audio = audioFolderOf(plan);
  return (
    <section class="build-outcome" id="build-outcome" data-undone="no">
      <h3 id="build-done">
        Session built: {plural(outcome.files, 'audio file', 'audio files')} written, {plural(outcome.verified, 'file', 'files')} verified
        after writing.
      </h3>
      {outcome.clipNotes?.length > 0 && (
        <ul class="notice" id="build-clip-notes">{outcome.clipNotes.map((n, i) => <li key={i}>{n}</li>)}</ul>
      )}
      <MadeRow id="build-folder" label="Folder" name={folderName} path={outcome.outDir} button="Open folder" onShow={show} />
      {session && <MadeRow id="build-session" label={plan.session === 'aaf' ? 'AAF session' : 'Session file'} name={fileName(session)} path={session} button="Show in folder" onShow={show} />}
      {aaf && <MadeRow id="build-aaf" label="AAF" name={plan.aafFile} path={aaf} button="Show in folder" onShow={show} />}
      {!session && !aaf && <p class="muted" id="build-no-session">No session file: bring the numbered files into your DAW.</p>}
      {audio && (
        <MadeRow id="build-audio" label="Audio" name={`${audio} (${plural(outcome.files, 'file', 'files')})`}
          path={joinPath(outcome.outDir, audio)} button="Show in folder" onShow={show} />
      )}
      <div class="run-line">
        <button type="button" class="secondary" id="build-open-report" onClick={() => open(outcome.reportPdfPath)}>Open report</button>
        <button type="button" class="secondary" id="build-open-report-html" onClick={() => open(outcome.reportPath)}>
          Open report as a web page
        </button>
        {!asking && (
          <button type="button" class="secondary" id="build-undo" onClick={() => setAsking(true)}>Undo this build</button>
        )}
      </div>
      {asking && (
        <InlineAsk class="run-line build-undo-ask" id="build-undo-ask" returnTo="build-undo" onCancel={() => setAsking(false)}>
          <span>Remove every file this build wrote in “{folderName}”? Files you added since stay.</span>
          <button type="button" class="primary" id="build-undo-yes" disabled={undoing} onClick={undo}>Remove them</button>
          <button type="button" class="secondary" id="build-undo-no" disabled={undoing} onClick={() => setAsking(false)}>Keep</button>
        </InlineAsk>
      )}
      {outcome.auditNote && <p class="muted" id="build-audit-note">{outcome.auditNote}</p>}
      {problem && <p class="problem" id="build-outcome-problem">{problem}</p>}
      <ZipShare key={outcome.outDir} folder={outcome.outDir} />
      {(session || aaf) && <DawReportCard plan={plan} />}
    </section>
  );
}

// The build, its progress and what it made are kept with the window for the folder `root`: leaving
// the screen and coming back finds a build still running with its progress and Stop, or what it made.
export function BuildRun({ root, request, plan, stale, onBuilt }) {
  const [builtFor, setBuiltFor] = useKept('prepare.build.root', null);
  const [running, setRunning] = useKept('prepare.build.running', false);
  const [progress, setProgress] = useKept('prepare.build.progress', null);
  const [problem, setProblem] = useKept('prepare.build.problem', null);
  const [built, setBuilt] = useKept('prepare.build.built', null);
  // The plan the shown session was built from; cleared when that build is undone.
  const [builtFrom, setBuiltFrom] = useKept('prepare.build.from', null);
  useEffect(() => {
    if (builtFor === root) return;
    setBuiltFor(root);
    setProblem(null);
    setBuilt(null);
    setBuiltFrom(null);
  }, [root]);

  const build = async () => {
    const from = { plan, request };
    // What a build answers lands only while its folder is still the one shown.
    const mine = () => keptValue('prepare.build.root') === root;
    setProblem(null);
    setProgress(null);
    setBuilt(null);
    setRunning(true);
    const events = channel((m) => {
      if (m.type === 'started' || m.type === 'file' || m.type === 'finishing') setProgress(m);
    });
    try {
      const outcome = await invoke('run_build', { root, request: from.request, onEvent: events });
      if (mine()) {
        setKept(`prepare.build.undone:${outcome.outDir}`, null);
        setBuilt({ outcome, plan: from.plan });
        setBuiltFrom(from.plan);
        onBuilt?.(outcome.outDir);
      }
    } catch (sentence) {
      if (mine()) setProblem(String(sentence));
    } finally {
      events.close();
      setRunning(false);
    }
  };
  const stop = () => invoke('cancel_build').catch((sentence) => setProblem(String(sentence)));

  // A plan can be built once it is checked for the choices shown and not already built.
  const fresh = Boolean(plan && request && !stale) && builtFrom !== plan;
  const finishing = progress?.type === 'finishing';
  return (
    <div class="build-run" id="build-run">
      {fresh && !running && (
        <div class="run-line">
          <button type="button" class="primary" id="build-start" onClick={build}>Build</button>
        </div>
      )}
      <ProgressLine id="build-progress" running={running} doing={progressText(progress)}
        done={finishing ? progress.total : progress?.done} total={progress?.total}
        onStop={finishing ? null : stop} stopId="build-stop" problem={problem} problemId="build-problem" />
      {built && <Outcome key={built.outcome.outDir} built={built} onUndone={() => { setBuiltFrom(null); onBuilt?.(null); }} />}
    </div>
  );
}
