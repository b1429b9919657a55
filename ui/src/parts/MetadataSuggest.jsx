// Suggestions for one file (the row in focus, else the first picked): each value with how sure it
// is and why, accepted one by one into the table. Below them the user's own learnt tags: learning
// from a catalogue folder (listening, then learning, with Stop), what was learnt, and Forget.
import { useEffect, useState } from 'preact/hooks';
import { channel, chooseFolder, invoke } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { fieldLabel, plural, useMetaJobRunning, valueOf } from './MetadataModel.js';
import { ProgressLine, ofTotal } from './ProgressLine.jsx';
import { useKept } from '../store.js';

const sureWords = { high: 'Sure', medium: 'Fairly sure', low: 'A guess' };

// A learning run's progress and Stop, and how the last one ended, are kept for the life of the
// window: the panel is made anew each time it is shown.
function OwnTags() {
  const [model, setModel] = useKept('metadata.learn.model', undefined);
  const [running, setRunning] = useKept('metadata.learn.running', false);
  const [progress, setProgress] = useKept('metadata.learn.progress', null);
  const [forgetting, setForgetting] = useState(false);
  const { line, setLine, problem, setProblem, busy, attempt } = useAttempt(null, 'metadata.learn');
  const jobRunning = useMetaJobRunning();
  useEffect(() => {
    let live = true;
    invoke('meta_own_tags').then((m) => live && setModel(m), () => live && setModel(null));
    return () => { live = false; };
  }, []);
  const learn = () => attempt(async () => {
    const root = await chooseFolder('Choose a folder of your tagged music to learn from');
    if (!root) return;
    setRunning(true);
    setProgress(null);
    const events = channel((m) => setProgress(m));
    try {
      setModel(await invoke('meta_learn_tags', { root, onEvent: events }));
      setLine('Learnt your tags. Suggestions now include them.');
    } finally {
      events.close();
      setRunning(false);
    }
  });
  const forget = () => attempt(async () => {
    setForgetting(false);
    await invoke('meta_forget_tags');
    setModel(null);
    setLine('Forgot the learnt tags.');
  });
  const doing = !progress
    ? 'Reading the folder…'
    : progress.kind === 'listening'
      ? ofTotal('Listening to the files', progress.done, progress.total)
      : ofTotal('Learning your tags', progress.done, progress.total);
  const tags = model?.tags ?? [];
  return (
    <div class="meta-own" id="meta-own">
      <h2>Your own tags</h2>
      <p class="muted">
        Zelv can learn the genres, moods and instruments you use from a folder of your music that already carries them,
        and suggest them for new files.
      </p>
      <div class="run-line">
        <button type="button" class="secondary" id="meta-learn" disabled={jobRunning || busy} onClick={learn}>Learn from a folder…</button>
        {model && (
          <button type="button" class="secondary" id="meta-forget" disabled={running || busy} onClick={() => setForgetting(true)}>
            Forget the learnt tags…
          </button>
        )}
      </div>
      <ProgressLine id="meta-learn-progress" running={running} doing={doing} done={progress?.done} total={progress?.total}
        onStop={() => invoke('meta_cancel').catch((sentence) => setProblem(String(sentence)))} stopId="meta-learn-stop" problem={problem} problemId="meta-learn-problem" />
      {line && <p class="notice" id="meta-learn-line">{line}</p>}
      {forgetting && (
        <div class="meta-confirm" role="dialog" aria-label="Forget the learnt tags" onKeyDown={(e) => e.key === 'Escape' && setForgetting(false)}>
          <p>Forget every tag learnt from your music? Suggestions stop offering them until Zelv learns again.</p>
          <div class="buttons">
            <button type="button" class="primary" id="meta-forget-confirm" onClick={forget}>Forget them</button>
            <button type="button" class="secondary" onClick={() => setForgetting(false)}>Keep them</button>
          </div>
        </div>
      )}
      {model === null && <p class="muted" id="meta-own-none">Nothing learnt yet.</p>}
      {model && (
        <>
          <p class="muted" id="meta-own-facts">
            Learnt from {plural(model.files ?? 0, 'file', 'files')} in {model.folder}
            {model.learntAtUnix ? ` on ${new Date(model.learntAtUnix * 1000).toLocaleDateString()}` : ''}.
          </p>
          <table class="meta-own-tags" id="meta-own-tags">
            <thead><tr><th>Field</th><th>Tag</th><th class="number">Examples</th><th>Used</th></tr></thead>
            <tbody>
              {tags.map((t, i) => (
                <tr key={i}>
                  <td>{fieldLabel[t.field] ?? t.field}</td>
                  <td>{t.value}</td>
                  <td class="number">{t.examples}</td>
                  <td>{t.used ? 'Yes' : t.whyNot || 'No'}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </div>
  );
}

export function MetadataSuggest({ table, focusRow, pickedRows, onAccept }) {
  const row = focusRow ?? pickedRows[0] ?? null;
  const [found, setFound] = useState(null);
  const [running, setRunning] = useState(false);
  const { problem, attempt } = useAttempt(() => setFound(null));
  const suggest = () => attempt(async () => {
    setRunning(true);
    try {
      const list = await invoke('meta_suggest', { path: row.absPath });
      setFound({ rel: row.relPath, list });
    } finally {
      setRunning(false);
    }
  });
  const target = found ? table.rows.find((r) => r.relPath === found.rel) : null;
  return (
    <div class="meta-suggest" id="meta-suggest">
      <div class="run-line">
        <button type="button" class="secondary" id="meta-suggest-button" disabled={!row || running || row?.error} onClick={suggest}>
          {row ? `Suggest tags for ${row.fileName}` : 'Click a cell of a file to get suggestions for it'}
        </button>
      </div>
      <ProgressLine id="meta-suggest-progress" running={running} doing="Listening to the file…" problem={problem}
        problemId="meta-suggest-problem" />
      {found && found.list.length === 0 && <p class="muted" id="meta-suggest-none">Nothing to suggest for this file.</p>}
      {found && found.list.length > 0 && target && (
        <table class="meta-suggestions" id="meta-suggestions">
          <thead><tr><th>Field</th><th>Value</th><th>How sure</th><th>Why</th><th><span class="visually-hidden">Accept</span></th></tr></thead>
          <tbody>
            {found.list.map((s, i) => {
              const now = valueOf(table.edits, target, s.field);
              const has = now.split(/[,;]/).map((x) => x.trim().toLowerCase()).includes(s.value.toLowerCase());
              return (
                <tr key={i} data-field={s.field}>
                  <td>{fieldLabel[s.field] ?? s.field}</td>
                  <td>{s.value}</td>
                  <td class={`sure-${s.confidence}`}>{sureWords[s.confidence] ?? s.confidence}</td>
                  <td>{s.reason}</td>
                  <td>
                    <button type="button" class="secondary accept" disabled={has} onClick={() => onAccept(target, s.field, s.value)}>
                      {has ? 'In the table' : 'Accept'}
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <OwnTags />
    </div>
  );
}
