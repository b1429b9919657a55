// Home: open a folder (from the dialog or by dropping it on the window), watch it being scanned
// with a Stop button, and see what was skipped and what was found; star a found sound to keep it
// among the favourites.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { chooseFolder, invoke } from '../bridge.js';
import { ErrorBanner, noteError } from '../parts/reports.jsx';
import { PlayButton } from '../parts/PlayButton.jsx';
import { ProgressLine } from '../parts/ProgressLine.jsx';
import { StemsPanel } from '../parts/StemsPanel.jsx';
import { ZipShare } from '../parts/ZipShare.jsx';
import { openAndScan, stopScan, useWorkspace } from '../workspace.js';
import { count } from '../format.js';
import { favouriteTest } from './Library.jsx';

const kindNames = { audio: 'Audio', video: 'Video', midi: 'MIDI', archive: 'Archive', unknown: 'Other' };

function ScanProgress({ scan }) {
  const reading = scan.stage === 'reading' && scan.total > 0;
  return (
    <ProgressLine id="scan-progress" running={scan.running}
      doing={reading ? `Reading ${scan.done} of ${scan.total} files…` : `Finding files… ${scan.found} found`}
      done={reading ? scan.done : null} total={reading ? scan.total : null} onStop={stopScan} stopId="stop-scan"
      problem={scan.problem} problemId="scan-problem" />
  );
}

function Summary({ summary }) {
  const parts = [count(summary.files, 'file', 'files')];
  for (const [key, label] of [['audio', 'audio'], ['video', 'video'], ['midi', 'MIDI'], ['archives', 'archives'], ['unknown', 'other']]) {
    if (summary[key] > 0) parts.push(`${summary[key]} ${label}`);
  }
  if (summary.reused > 0) parts.push(`${summary.reused} unchanged since the last scan`);
  return (
    <p class="scan-summary" id="scan-summary">
      {summary.cancelled ? 'Scan stopped. ' : ''}
      {parts.join(' · ')}
    </p>
  );
}

// The folders opened before, latest first; one opens again with a click, or leaves the list (the
// folder itself isn't touched).
function RecentProjects({ running }) {
  const [projects, setProjects] = useState([]);
  const [problem, setProblem] = useState(null);
  const load = () => invoke('list_projects').then(setProjects, (s) => setProblem(String(s)));
  useEffect(() => { if (!running) load(); }, [running]);
  const forget = async (root) => {
    try {
      await invoke('forget_project', { root });
    } catch (sentence) {
      setProblem(String(sentence));
    }
    load();
  };
  if (projects.length === 0 && !problem) return null;
  return (
    <section class="recent" id="recent-projects">
      <h2>Recent folders</h2>
      {problem && <p class="problem">{problem}</p>}
      <ul>
        {projects.map((p) => (
          <li key={p.root} data-root={p.root}>
            <button type="button" class="recent-open" disabled={!p.exists || running} onClick={() => openAndScan(p.root)}>
              <span class="folder-name">{p.name}</span>
              <span class="folder-path">{p.root}</span>
            </button>
            <span class="recent-facts">
              {!p.exists ? 'Not found' : [p.files != null ? count(p.files, 'file', 'files') : null,
                p.lastOpened != null ? `opened ${new Date(p.lastOpened * 1000).toLocaleDateString()}` : null].filter(Boolean).join(' · ')}
            </span>
            <button type="button" class="secondary recent-forget" onClick={() => forget(p.root)}>Remove from the list</button>
          </li>
        ))}
      </ul>
    </section>
  );
}

// The favourite of an analysed file of the opened folder, as the library would list it: the track
// name the folder's project gives it when that isn't the file's own name.
function entryOf(a, folder, project) {
  const own = a.fileName.replace(/\.[^.]+$/, '');
  const track = project?.decisions?.[a.id]?.name;
  const key = a.key ?? a.features?.key?.key ?? null;
  return {
    id: a.id,
    root: folder,
    trackName: track && track !== own ? track : null,
    relPath: a.relPath,
    absPath: a.absPath,
    fileName: a.fileName,
    group: a.label?.group ?? 'unknown',
    instrument: a.label?.instrument ?? null,
    confidence: a.label?.confidence ?? 'low',
    tempoBpm: a.tempoBpm ?? a.features?.tempo?.bpm ?? null,
    key: key ? `${key.tonic} ${key.mode}` : null,
    durationSecs: a.audio?.durationSecs ?? null,
    sampleRate: a.audio?.sampleRate ?? null,
    channels: a.audio?.channels ?? null,
    sizeBytes: a.sizeBytes,
    modifiedUnix: a.modifiedUnix ?? null,
    audioHash: a.audioHash ?? null,
    exists: true,
  };
}

// How the folder's DAW mix plays the file: its track and that track's channel lines.
function MixLines({ file }) {
  if (!file) return null;
  return (
    <div class="mix-lines">
      <div class="mix-track">{file.name}</div>
      {file.lines.map((line) => <div class="mix-line" key={line}>{line}</div>)}
    </div>
  );
}

// How a genre or mood label of the music model reads to people: a few fixed spellings, otherwise
// each word (but "and") starting in capitals.
const styleSpellings = { 'r&b': 'R&B', 'lo-fi': 'Lo-Fi', dream: 'Dreamy', 'dark/tense': 'Dark / Tense',
  'happy/uplifting': 'Happy / Uplifting', 'sad/melancholic': 'Sad / Melancholic' };
const styleText = (label) => styleSpellings[label]
  ?? label.split(' ').map((w) => (w === 'and' ? w : w.replace(/^./u, (c) => c.toUpperCase()))).join(' ');
const styleSure = { high: '', medium: ' (likely)', low: ' (a guess)' };
const styleDone = { confirmed: 'Confirmed', corrected: 'Corrected to', cleared: 'Cleared' };

// The scan's genre or mood guess for one file, which the user confirms, corrects or clears; each
// answer is kept for learning the user's own tags.
function StyleSuggestion({ task, guesses, file, folder }) {
  const [done, setDone] = useState(null);
  const [typing, setTyping] = useState(null);
  const [problem, setProblem] = useState(null);
  const best = guesses[0];
  const send = async (action, value) => {
    setProblem(null);
    try {
      await invoke('record_style_feedback', { feedback: { task, action, value, guesses, file, folder } });
      setDone({ action, value });
      setTyping(null);
    } catch (sentence) {
      setProblem(String(sentence));
    }
  };
  const title = task === 'genre' ? 'Genre' : 'Mood';
  return (
    <div class="style-suggestion" data-task={task}>
      <span class="style-task">{title}:</span>
      {done ? <span class="style-done">{styleDone[done.action]}{done.value ? ` ${done.value}` : ''}</span> : (<>
        <span class="style-guess">{styleText(best.label)}{styleSure[best.confidence] ?? ''}</span>
        {guesses.length > 1 && <span class="muted">or {guesses.slice(1).map((g) => styleText(g.label)).join(', ')}</span>}
        {typing == null ? (<>
          <button type="button" class="secondary style-confirm" onClick={() => send('confirmed', styleText(best.label))}>Confirm</button>
          <button type="button" class="secondary style-correct" onClick={() => setTyping('')}>Correct</button>
          <button type="button" class="secondary style-clear" onClick={() => send('cleared', null)}>Clear</button>
        </>) : (
          <form class="style-correcting" onSubmit={(e) => { e.preventDefault(); if (typing.trim()) send('corrected', typing.trim()); }}>
            <input type="text" aria-label={`${title} of the file`} value={typing} onInput={(e) => setTyping(e.currentTarget.value)}
              onKeyDown={(e) => e.key === 'Escape' && setTyping(null)} />
            <button type="submit" class="secondary" disabled={!typing.trim()}>Save</button>
          </form>
        )}
      </>)}
      {problem && <span class="problem">{problem}</span>}
    </div>
  );
}

export function Home({ dropped }) {
  const { folder, project, scan } = useWorkspace();
  const [problem, setProblem] = useState(null);
  const [favourites, setFavourites] = useState([]);
  const isFavourite = useMemo(() => favouriteTest(favourites), [favourites]);
  useEffect(() => { invoke('favourites_list').then(setFavourites, () => setFavourites([])); }, []);
  const star = async (entry, on) => {
    setProblem(null);
    try {
      setFavourites(await invoke('favourite_set', { entry, on }));
    } catch (sentence) {
      setProblem(String(sentence));
    }
  };
  const open = async () => {
    setProblem(null);
    try {
      const chosen = await chooseFolder('Open a folder');
      if (chosen) openAndScan(chosen);
    } catch (sentence) {
      noteError(sentence);
      setProblem(String(sentence));
    }
  };
  // The demo folder for the tour, made in the app's data folder the first time, opened like any other.
  const openSample = async () => {
    setProblem(null);
    try {
      openAndScan(await invoke('sample_project'));
    } catch (sentence) {
      noteError(sentence);
      setProblem(String(sentence));
    }
  };
  const name = folder ? folder.split('/').filter(Boolean).pop() ?? folder : null;
  const assets = [...scan.assets].sort((a, b) => a.relPath.localeCompare(b.relPath));
  // Files can be played once the scan has finished: the folder is then open to the player.
  const playable = folder && scan.summary && !scan.running;
  const full = (rel) => `${folder.replace(/\/+$/, '')}/${rel}`;
  const audio = playable ? assets.filter((a) => a.kind === 'audio').map((a) => full(a.relPath)) : [];
  return (
    <div class="home">
      <button type="button" class="primary" id="open-folder" onClick={open} disabled={scan.running}>
        Open a folder…
      </button>
      <button type="button" class="secondary" id="open-sample" onClick={openSample} disabled={scan.running}>
        Open the sample project
      </button>
      {folder && (
        <div class="folder" id="opened-folder">
          <div class="folder-name">{name}</div>
          <div class="folder-path">{folder}</div>
        </div>
      )}
      <ScanProgress scan={scan} />
      {scan.summary && <Summary summary={scan.summary} />}
      {playable && <ZipShare key={folder} folder={folder} />}
      {scan.skipped.length > 0 && (
        <details class="skipped" id="scan-skipped">
          <summary>{scan.skipped.length === 1 ? '1 item skipped' : `${scan.skipped.length} items skipped`}</summary>
          <ul>{scan.skipped.map((s) => <li key={s.path}><span class="skipped-path">{s.path}</span> — {s.reason}</li>)}</ul>
        </details>
      )}
      {assets.length > 0 && (
        <table class="scan-assets" id="scan-assets">
          <thead><tr><th><span class="visually-hidden">Favourite</span></th><th><span class="visually-hidden">Play</span></th><th>File</th><th>Kind</th></tr></thead>
          <tbody>
            {assets.map((a) => {
              const starred = playable && a.kind === 'audio' && isFavourite(a);
              return (
              <tr key={a.relPath} data-rel={a.relPath}>
                <td class="star-cell">{playable && a.kind === 'audio' && (
                  <button type="button" class={starred ? 'star on' : 'star'} aria-pressed={starred}
                    aria-label={starred ? `Unstar ${a.fileName}` : `Star ${a.fileName}`}
                    onClick={() => star(entryOf(a, folder, project), !starred)}>{starred ? '★' : '☆'}</button>
                )}</td>
                <td class="play-cell">{playable && a.kind === 'audio' && <PlayButton path={full(a.relPath)} label={a.relPath} />}</td>
                <td>{a.relPath}<MixLines file={scan.mix?.files?.[a.relPath]} />
                  {playable && ['genre', 'mood'].map((task) => {
                    const guesses = a.features?.style?.[task === 'genre' ? 'genres' : 'moods'] ?? [];
                    return guesses.length > 0 && <StyleSuggestion key={task} task={task} guesses={guesses} file={full(a.relPath)} folder={folder} />;
                  })}
                </td>
                <td>{kindNames[a.kind] ?? a.kind}</td>
              </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {audio.length >= 2 && <StemsPanel key={`${folder}:${audio.join('|')}`} paths={audio} />}
      {dropped.length > 0 && (
        <div class="dropped" id="dropped">
          <div>Dropped on the window:</div>
          <ul>{dropped.map((p) => <li key={p}>{p}</li>)}</ul>
        </div>
      )}
      {problem && <ErrorBanner text={problem} screen="home" />}
      <RecentProjects running={scan.running} />
    </div>
  );
}
