// The outcome of a delivery check: the plain summary with a card per file to fix, what can be
// done with the results (CSV, loudness copies, a receipt), the tracks × versions grid, the
// documents, every result filterable by outcome and sortable with its spans in the file, the null
// tests' curves and the reply. Everything from files is inserted as text.
import { useMemo, useState } from 'preact/hooks';
import { chooseFolder, invoke, shell } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { DeliveryDocuments } from './DeliveryDocuments.jsx';
import { SaveReceipt } from './Receipts.jsx';
import { ReplyDraft } from './Replies.jsx';
import { ReportNullTests, SpanStrip, VersionsGrid, clock } from './ReportPictures.jsx';
import { ruleName } from './ruleNames.js';
import { SortTable, useSorted } from './SortTable.jsx';
import { countsLine } from './studio.js';

const outcomes = [
  { id: 'all', label: 'All results' },
  { id: 'fail', label: 'Failed' },
  { id: 'warn', label: 'Warnings' },
  { id: 'pass', label: 'Passed' },
  { id: 'notChecked', label: 'Not checked' },
];
const outcomeWords = { pass: 'Pass', fail: 'Fail', warn: 'Warning', notChecked: 'Not checked' };

function Summary({ report }) {
  return (
    <section class="summary" id="check-summary">
      <h2 id="check-headline" class={report.passed ? 'passed' : 'failed'}>{report.plain.headline}</h2>
      <p class="counts" id="check-counts">
        {report.plain.countsLine || countsLine(report.counts)}
      </p>
      {report.notes.length > 0 && (
        <ul class="notes">{report.notes.map((n, i) => <li key={i}>{n}</li>)}</ul>
      )}
      <div class="cards">
        {report.plain.files.map((f) => (
          <article class="card" data-subject={f.subject} key={f.subject}>
            <h3>{f.subject}</h3>
            <p class="verdict">{f.verdict}</p>
            <ul>
              {f.items.map((item, i) => (
                <li key={i} class={`item ${item.blocks ? 'fail' : item.kind === 'warning' ? 'warn' : ''}`}>
                  <div class="what">{item.what}</div>
                  {item.where && <div class="where">{item.where}</div>}
                  {item.fix && <div class="fix">{item.fix}</div>}
                </li>
              ))}
            </ul>
          </article>
        ))}
      </div>
    </section>
  );
}

const cellText = (r, key) => (key === 'rule' ? ruleName(r.rule) : key === 'outcome' ? outcomeWords[r.outcome] ?? r.outcome : r[key] ?? '');
// Unsorted, the results keep the check's order; "Where" lists a result's spans and isn't sorted.
const columns = [
  ...[['subject', 'File'], ['rule', 'Rule'], ['outcome', 'Outcome'], ['expected', 'Expected'], ['found', 'Found']]
    .map(([id, label]) => ({ id, label, value: (r) => cellText(r, id) })),
  { id: 'where', label: 'Where', fixed: true },
];
// Past this many rows the table draws only the rows in view, each one line high.
const windowFrom = 300;

function Results({ report }) {
  const [shown, setShown] = useState('all');
  const [spot, setSpot] = useState(null);
  const rows = useMemo(() => report.results.filter((r) => shown === 'all' || r.outcome === shown), [report, shown]);
  const sorting = useSorted(rows, columns, null);
  const facts = spot ? report.files.find((f) => f.relPath === spot.subject) : null;
  const root = String(report.root ?? '');
  const row = (r, index) => (
    <tr key={index} class={r.outcome}>
      {columns.filter((c) => !c.fixed).map((c) => <td key={c.id}>{cellText(r, c.id)}</td>)}
      <td>
        {(r.spans ?? []).slice(0, 6).map((sp, j) => (
          <button type="button" class="span-link" key={j}
            onClick={() => setSpot({ subject: r.subject, rule: r.rule, spans: r.spans, at: j })}>
            {clock(sp.startSecs)}
          </button>
        ))}
        {(r.spans ?? []).length > 6 && <span class="muted">{` and ${r.spans.length - 6} more`}</span>}
      </td>
    </tr>
  );
  return (
    <section class="results">
      <h2>Every result</h2>
      <label>
        Show{' '}
        <select id="results-filter" value={shown} onChange={(e) => setShown(e.currentTarget.value)}>
          {outcomes.map((o) => <option key={o.id} value={o.id}>{o.label}</option>)}
        </select>
      </label>
      {spot && (
        <div class="spot" id="results-spot">
          <p class="muted">{`${spot.subject}: ${ruleName(spot.rule)}, ${clock(spot.spans[spot.at].startSecs)}–${clock(spot.spans[spot.at].endSecs)}${spot.spans[spot.at].worst ? ` (${spot.spans[spot.at].worst})` : ''}`}</p>
          <SpanStrip path={facts ? `${root.replace(/\/$/, '')}/${facts.relPath}` : null} duration={facts?.durationSecs}
            spans={spot.spans} at={spot.at} onPick={(at) => setSpot({ ...spot, at })} />
        </div>
      )}
      <SortTable id="check-results" columns={columns} sorting={sorting} row={row} rowPx={30} shown={18} overscan={10}
        windowFrom={windowFrom + 1} box={{ class: 'results-scroll' }} />
      {rows.length > windowFrom && <p class="muted">{`${rows.length} results`}</p>}
    </section>
  );
}

function Actions({ report }) {
  const [skipped, setSkipped] = useState([]);
  const { line, setLine, problem, attempt } = useAttempt(() => setSkipped([]));
  const copyCsv = () => attempt(async () => {
    const text = await invoke('delivery_report_csv', { report });
    await navigator.clipboard.writeText(text);
    setLine('The results are on the clipboard as CSV.');
  });
  const saveCsv = () => attempt(async () => {
    const folderName = String(report.root ?? '').split('/').filter(Boolean).pop() ?? 'Delivery';
    const path = await shell('save_dialog', {
      title: 'Save the results as CSV',
      defaultPath: `${folderName} results.csv`,
      filters: [{ name: 'CSV', extensions: ['csv'] }],
    });
    if (!path) return;
    const contents = await invoke('delivery_report_csv', { report });
    await invoke('export_text', { path, contents });
    setLine(`Saved the results as ${path.split('/').pop()}.`);
  });
  const writeCopies = () => attempt(async () => {
    const folder = await chooseFolder('Choose where the loudness copies go');
    if (!folder) return;
    const copies = await invoke('delivery_write_bext', { report, folder });
    const n = copies.written.length;
    setLine(`Wrote ${n} ${n === 1 ? 'copy' : 'copies'} with the measured loudness into ${copies.folder}`);
    setSkipped(copies.skipped);
  });
  return (
    <section class="actions">
      <button type="button" id="copy-csv" onClick={copyCsv}>Copy as CSV</button>{' '}
      <button type="button" id="save-csv" onClick={saveCsv}>Save as CSV…</button>{' '}
      <button type="button" id="write-bext" onClick={writeCopies}>Write loudness copies…</button>
      {line && <p id="action-line">{line}</p>}
      {skipped.length > 0 && (
        <ul id="bext-skipped">{skipped.map(([p, why]) => <li key={p}>{`${p}: ${why}`}</li>)}</ul>
      )}
      {problem && <p class="problem" id="action-problem">{problem}</p>}
    </section>
  );
}

// Everything shown of a finished check's report.
export function CheckResults({ report }) {
  return (
    <>
      <Summary report={report} />
      <Actions report={report} />
      <SaveReceipt report={report} />
      <VersionsGrid report={report} />
      <DeliveryDocuments report={report} />
      <Results report={report} />
      <ReportNullTests report={report} />
      <ReplyDraft report={report} />
    </>
  );
}
