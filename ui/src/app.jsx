import { useEffect, useRef, useState } from 'preact/hooks';
import { onDrop } from './bridge.js';
import { loadPrefs, savePrefs } from './prefs.js';
import { screens } from './screens.js';
import { CloudFolders } from './parts/CloudFolders.jsx';
import { CrashPrompt, CrashReportSetting, reportProblem } from './parts/reports.jsx';
import { DeliveryChecks } from './screens/DeliveryChecks.jsx';
import { useOpenedDocuments } from './opened.js';
import { openGiven } from './parts/GivenSpec.jsx';
import { HelpBlock, UpdateBanner, useUpdate } from './parts/update.jsx';
import { PlayerBar } from './parts/PlayerBar.jsx';
import { Home } from './screens/Home.jsx';
import { Library } from './screens/Library.jsx';
import { Metadata } from './screens/Metadata.jsx';
import { Prepare } from './screens/Prepare.jsx';
import { Samples } from './screens/Samples.jsx';
import { SpecFile, openedSpecKey } from './screens/SpecFile.jsx';
import { AuditTrail } from './screens/AuditTrail.jsx';
import { Batch } from './screens/Batch.jsx';
import { Convert } from './screens/Convert.jsx';
import { Cutdowns } from './screens/Cutdowns.jsx';
import { StudioProfile } from './screens/StudioProfile.jsx';
import { Watch } from './screens/Watch.jsx';
import { unwrittenOn } from './store.js';
import { openAndScan, workspace } from './workspace.js';

// Everything shown comes from files or the user as text: it is always inserted as text nodes.

function Sidebar({ current, onSelect }) {
  const items = [];
  let section = null;
  for (const s of screens) {
    if (s.section && s.section !== section) {
      items.push(<li class="section" key={`section-${s.section}`}>{s.section}</li>);
    }
    section = s.section;
    items.push(
      <li key={s.id}>
        <button
          type="button"
          class={s.id === current ? 'nav current' : 'nav'}
          data-screen={s.id}
          aria-current={s.id === current ? 'page' : undefined}
          onClick={() => onSelect(s.id)}
        >
          {s.title}
        </button>
      </li>,
    );
  }
  return (
    <nav class="sidebar" aria-label="Screens">
      <div class="brand">Zelv Audio</div>
      <ul>{items}</ul>
    </nav>
  );
}

// Asked before leaving a screen with unwritten edits: they are kept while another screen shows,
// and Escape (or "Stay") keeps the user where they were.
function LeavePrompt({ leaving, from, onStay, onGo }) {
  const stay = useRef(null);
  useEffect(() => stay.current?.focus(), [leaving.to]);
  const to = screens.find((s) => s.id === leaving.to);
  return (
    <div class="confirm leave-prompt" id="leave-prompt" role="alertdialog" aria-labelledby="leave-sentence"
      onKeyDown={(e) => e.key === 'Escape' && onStay()}>
      <p id="leave-sentence">{leaving.sentence} They stay here while another screen shows.</p>
      <button type="button" class="primary" id="leave-go" onClick={onGo}>Go to {to.title}</button>{' '}
      <button type="button" class="secondary" id="leave-stay" ref={stay} onClick={onStay}>Stay on {from.title}</button>
    </div>
  );
}

function Settings({ prefs, setPrefs, update }) {
  const [problem, setProblem] = useState(null);
  const report = async () => setProblem(await reportProblem('settings'));
  return (
    <div class="settings">
      <label class="setting">
        Theme{' '}
        <select
          id="theme"
          value={prefs.theme}
          onChange={(e) => setPrefs({ ...prefs, theme: e.currentTarget.value })}
        >
          <option value="system">Like the system</option>
          <option value="light">Light</option>
          <option value="dark">Dark</option>
        </select>
      </label>
      <CrashReportSetting onProblem={setProblem} />
      <CloudFolders />
      <p class="line" id="metadata-backups-line">
        Writing tags into the files themselves keeps a backup of each write in the folder's
        “.zelv-metadata-backup” folder. The backups of the last 5 writes in each folder are kept; older ones
        are removed, so only those 5 writes can be undone.
      </p>
      {/* No command answers the models' states on their own; the problem e-mail carries them. */}
      <p class="line" id="models-line">
        Every problem report says how the beat model, the sound tagger and the music model stand: missing,
        ready, loaded, or not loaded because of an error.
      </p>
      <button type="button" class="secondary" id="report-problem" onClick={report}>Report a problem</button>
      {problem && <p class="problem">{problem}</p>}
      <HelpBlock state={update} />
    </div>
  );
}

const textInputTypes = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number']);

// True for an element whose text the user edits: there, and only there, Ctrl+A selects all.
function isTextField(element) {
  if (!element || element.nodeType !== 1) return false;
  if (element.isContentEditable || element.tagName === 'TEXTAREA') return true;
  return element.tagName === 'INPUT' && textInputTypes.has(element.type);
}

export function App() {
  const [current, setCurrent] = useState('home');
  const [prefs, setPrefsState] = useState(loadPrefs);
  const [dropped, setDropped] = useState([]);
  const [notice, setNotice] = useState(null);
  const [leaving, setLeaving] = useState(null);
  const update = useUpdate();
  const setPrefs = (next) => {
    setPrefsState(next);
    savePrefs(next);
  };
  // A folder dropped on the window is opened and scanned, as one chosen in the dialog; on "Prepare a
  // folder" it is the folder to prepare, so that screen stays. Several files dropped together are
  // gathered into a folder of their own first.
  useEffect(() => onDrop((paths) => {
    setDropped(paths);
    setCurrent((c) => (c === 'prepare' && paths.length === 1 ? c : 'home'));
    if (paths.length > 0 && !workspace().scan.running) openAndScan(paths.length === 1 ? paths[0] : paths);
  }), []);
  // The theme of the first frame is set by theme.js before the page is drawn; this follows changes.
  useEffect(() => {
    document.documentElement.dataset.theme = prefs.theme;
  }, [prefs.theme]);
  useEffect(() => {
    const selectOnlyText = (e) => {
      const all = (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'a';
      if (all && !isTextField(e.target)) e.preventDefault();
    };
    window.addEventListener('keydown', selectOnlyText);
    return () => window.removeEventListener('keydown', selectOnlyText);
  }, []);
  // The page handles drops itself: the window never navigates to a dropped file.
  useEffect(() => {
    const stop = (e) => e.preventDefault();
    window.addEventListener('dragover', stop);
    window.addEventListener('drop', stop);
    return () => {
      window.removeEventListener('dragover', stop);
      window.removeEventListener('drop', stop);
    };
  }, []);
  const screen = screens.find((s) => s.id === current);
  const heading = useRef(null);
  const show = (id) => {
    setLeaving(null);
    setCurrent(id);
  };
  const select = (id) => {
    const sentence = id === current ? null : unwrittenOn(current);
    if (sentence) setLeaving({ to: id, sentence });
    else show(id);
  };
  // A spec or receipt opened from outside is shown on "Check a spec" (asking first when the
  // screen shown has unwritten edits).
  useOpenedDocuments((path) => {
    openGiven(openedSpecKey, path);
    select('spec');
  });
  return (
    <div class="frame">
      <a class="skip-link" id="skip-link" href="#screen-title"
        onClick={(e) => { e.preventDefault(); heading.current?.focus(); }}>Skip to the screen</a>
      <Sidebar current={current} onSelect={select} />
      <main class="screen" id="screen" data-screen={screen.id}>
        {leaving && <LeavePrompt leaving={leaving} from={screen} onStay={() => { setLeaving(null); heading.current?.focus(); }} onGo={() => show(leaving.to)} />}
        <UpdateBanner state={update} />
        <CrashPrompt screen={current} onNotice={setNotice} />
        {notice && <p class="notice" id="notice">{notice}</p>}
        <h1 id="screen-title" tabIndex={-1} ref={heading}>{screen.title}</h1>
        <p class="line" id="screen-line">{screen.line}</p>
        {screen.id === 'home' && <Home dropped={dropped} />}
        {/* Until the Deliver step holds it: the Pro Tools panel for the opened folder. */}
        {screen.id === 'settings' && <Settings prefs={prefs} setPrefs={setPrefs} update={update} />}
        {screen.id === 'checks' && <DeliveryChecks />}
        {screen.id === 'spec' && <SpecFile />}
        {screen.id === 'library' && <Library />}
        {screen.id === 'metadata' && <Metadata />}
        {screen.id === 'cutdowns' && <Cutdowns />}
        {screen.id === 'prepare' && <Prepare />}
        {screen.id === 'samples' && <Samples />}
        {screen.id === 'convert' && <Convert />}
        {screen.id === 'batch' && <Batch />}
        {screen.id === 'watch' && <Watch />}
        {screen.id === 'audit' && <AuditTrail />}
        {screen.id === 'profile' && <StudioProfile />}
      </main>
      <PlayerBar />
      <div class="status" id="status">Offline analysis · nothing uploaded</div>
    </div>
  );
}
