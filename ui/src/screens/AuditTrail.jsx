// "Audit trail": what Zelv did, newest first, filtered by period, kind of action and folder, and
// saved as CSV or PDF. Everything from the log and from folders is inserted as text.
import { useEffect, useState } from 'preact/hooks';
import { chooseFolder, invoke, shell } from '../bridge.js';
import { brandingInUse, offsetMins } from '../parts/studio.js';
import { useKept } from '../store.js';

const day = 24 * 60 * 60;
const shownAtMost = 500;
const periods = [
  { id: 'all', label: 'Everything', secs: null },
  { id: 'day', label: 'The last day', secs: day },
  { id: 'week', label: 'The last 7 days', secs: 7 * day },
  { id: 'month', label: 'The last 30 days', secs: 30 * day },
  { id: 'year', label: 'The last year', secs: 365 * day },
];
const kinds = [
  { id: 'all', label: 'Everything', actions: [] },
  {
    id: 'changed',
    label: 'Only what changed or wrote files',
    actions: ['build', 'buildUndo', 'tidy', 'tidyUndo', 'organise', 'organiseUndo', 'sendStems', 'convert',
      'metadataWrite', 'metadataUndo', 'proToolsSession'],
  },
  { id: 'checks', label: 'Only checks', actions: ['deliveryCheck', 'batchCheck', 'watchCheck'] },
];
const labels = {
  build: 'Session built', buildUndo: 'Session build removed (undo)', tidy: 'Folder tidied in place',
  tidyUndo: 'Tidy undone', organise: 'Samples organised', organiseUndo: 'Organise undone', sendStems: 'Stems sent',
  convert: 'Files converted', metadataWrite: 'Metadata written', metadataUndo: 'Metadata write undone',
  deliveryCheck: 'Delivery checked', batchCheck: 'Batch checked', watchCheck: 'Watch folder check',
  proToolsSession: 'Pro Tools session built', profileApplied: 'Studio profile applied',
  makeItPass: 'Fixed copy made (Make it pass)', makeItPassUndo: 'Fixed copy removed (undo)',
  cutdowns: 'Cutdowns made', cutdownsUndo: 'Cutdowns removed (undo)', trackDetails: 'Track details confirmed',
  other: 'Other',
};

function query(period, kind, folder) {
  const q = { actions: kinds.find((k) => k.id === kind).actions };
  const secs = periods.find((p) => p.id === period).secs;
  if (secs) q.fromUnix = Math.floor(Date.now() / 1000) - secs;
  if (folder) q.folder = folder;
  return q;
}

export function AuditTrail() {
  // The filters are kept with the window: leaving the screen and coming back finds them as they were.
  const [period, setPeriod] = useKept('audit.period', 'all');
  const [kind, setKind] = useKept('audit.kind', 'all');
  const [folder, setFolder] = useKept('audit.folder', null);
  const [entries, setEntries] = useState(null);
  const [saved, setSaved] = useState(null);
  const [problem, setProblem] = useState(null);
  useEffect(() => {
    let alive = true;
    setProblem(null);
    invoke('audit_list', { query: query(period, kind, folder) })
      .then((list) => alive && setEntries(list.slice().reverse()))
      .catch((sentence) => {
        if (!alive) return;
        // A log that can't be read is said so; no earlier list, or "Nothing recorded", stands in for it.
        setEntries(null);
        setProblem(String(sentence));
      });
    return () => { alive = false; };
  }, [period, kind, folder]);
  const chooseTheFolder = async () => {
    try {
      const chosen = await chooseFolder('Show what Zelv did in a folder');
      if (chosen) setFolder(chosen);
    } catch (sentence) { setProblem(String(sentence)); }
  };
  const save = async (extension) => {
    setProblem(null);
    setSaved(null);
    try {
      const path = await shell('save_dialog', {
        title: 'Save the audit trail',
        defaultPath: `Zelv audit trail.${extension}`,
        filters: [{ name: extension === 'csv' ? 'CSV' : 'PDF', extensions: [extension] }],
      });
      if (!path) return;
      const n = await invoke('audit_export', {
        query: query(period, kind, folder), path, branding: brandingInUse(), offsetMins: offsetMins(),
      });
      setSaved(`Saved ${n} ${n === 1 ? 'entry' : 'entries'} to ${path}`);
    } catch (sentence) { setProblem(String(sentence)); }
  };
  return (
    <div class="audit" id="audit">
      <div class="chooser">
        <label>
          Period{' '}
          <select id="audit-period" value={period} onChange={(e) => setPeriod(e.currentTarget.value)}>
            {periods.map((p) => <option key={p.id} value={p.id}>{p.label}</option>)}
          </select>
        </label>{' '}
        <label>
          Show{' '}
          <select id="audit-kind" value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
            {kinds.map((k) => <option key={k.id} value={k.id}>{k.label}</option>)}
          </select>
        </label>
      </div>
      <div class="chooser">
        <button type="button" id="audit-folder" onClick={chooseTheFolder}>Only one folder…</button>{' '}
        {folder && <button type="button" id="audit-all-folders" onClick={() => setFolder(null)}>Every folder</button>}
        <span class="chosen" id="audit-folder-path">{folder ?? 'Every folder'}</span>
      </div>
      <div class="chooser">
        <button type="button" id="audit-csv" onClick={() => save('csv')}>Save as CSV…</button>{' '}
        <button type="button" id="audit-pdf" onClick={() => save('pdf')}>Save as PDF…</button>
      </div>
      {saved && <p id="audit-saved">{saved}</p>}
      {problem && <p class="problem" id="audit-problem">{problem}</p>}
      {entries && entries.length === 0 && <p id="audit-empty">Nothing recorded for this.</p>}
      {entries && entries.length > shownAtMost && (
        <p id="audit-more">{`Showing the newest ${shownAtMost} of ${entries.length}; a saved copy holds them all.`}</p>
      )}
      {entries && entries.length > 0 && (
        <ol class="audit-entries" id="audit-entries">
          {entries.slice(0, shownAtMost).map((e, i) => (
            <li key={i} class="audit-entry" data-action={e.action}>
              <div class="when">{new Date(e.atUnix * 1000).toLocaleString()}</div>
              <div class="action">{labels[e.action] ?? e.action}</div>
              <div class="what">{e.summary}</div>
              <div class="muted">{e.folder}</div>
              {e.output && <div class="muted">{`Output: ${e.output}`}</div>}
              {e.source === 'folder' && <div class="muted">From the folder's own record</div>}
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
