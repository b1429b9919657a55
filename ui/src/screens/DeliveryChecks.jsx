// "Delivery checks": a delivery folder checked against a spec picked from the examples, opened,
// started blank and edited, or against a spec someone gave the user; progress and Stop; the plain
// summary, the tracks × versions grid, the results filterable by outcome with their spans in the
// file, the null tests' curves; the CSV, loudness copies, receipts, replies and shared specs.
// Everything from files is inserted as text.
import { useEffect, useRef, useState } from 'preact/hooks';
import { channel, chooseFolder, invoke, shell } from '../bridge.js';
import { useAttempt } from '../parts/attempt.js';
import { DeliveryDocuments } from '../parts/DeliveryDocuments.jsx';
import { GivenSpec } from '../parts/GivenSpec.jsx';
import { ReceiptViewer, SaveReceipt } from '../parts/Receipts.jsx';
import { ReplyDraft, ShareSpec } from '../parts/Replies.jsx';
import { ReportNullTests, ResidualCurve, SpanStrip, VersionsGrid, clock } from '../parts/ReportPictures.jsx';
import { ruleName } from '../parts/ruleNames.js';
import { SpecEditor } from '../parts/SpecEditor.jsx';
import { profileInUse } from '../parts/studio.js';

const outcomes = [
  { id: 'all', label: 'All results' },
  { id: 'fail', label: 'Failed' },
  { id: 'warn', label: 'Warnings' },
  { id: 'pass', label: 'Passed' },
  { id: 'notChecked', label: 'Not checked' },
];
const outcomeWords = { pass: 'Pass', fail: 'Fail', warn: 'Warning', notChecked: 'Not checked' };

// "Reading the files (3 of 10)"; an ellipsis while the total isn't known yet.
export function progressLine(p) {
  if (!p) return '';
  const activity = p.type === 'nullTest' ? `Null test: ${p.track}` : 'Reading the files';
  if (!p.total) return `${activity} (…)`;
  return `${activity} (${Math.min(p.done, p.total)} of ${p.total})`;
}

// The file name proposed for a specification: characters no file name may hold become spaces.
export function specFileName(name) {
  const plain = String(name ?? '').replace(/[\\/:*?"<>|]+/g, ' ').replace(/\s+/g, ' ').trim();
  return `${plain || 'Delivery spec'}.zelvspec`;
}

function Progress({ progress, onStop }) {
  const fraction = progress && progress.total ? Math.min(progress.done, progress.total) / progress.total : 0;
  return (
    <div class="progress" id="check-progress">
      <span class="progress-line">{progressLine(progress) || 'Reading the files (…)'}</span>
      <progress max="1" value={fraction} />
      <button type="button" id="check-stop" onClick={onStop}>Stop</button>
    </div>
  );
}

function Summary({ report }) {
  const c = report.counts;
  return (
    <section class="summary" id="check-summary">
      <h2 id="check-headline" class={report.passed ? 'passed' : 'failed'}>{report.plain.headline}</h2>
      <p class="counts" id="check-counts">
        {`${c.pass} passed · ${c.fail} failed · ${c.warn} warnings · ${c.notChecked} not checked`}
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

const columns = [
  ['subject', 'File'], ['rule', 'Rule'], ['outcome', 'Outcome'], ['expected', 'Expected'], ['found', 'Found'],
];
// Past this many rows the table draws only the rows in view, each one line high.
const windowFrom = 300;
const rowHeight = 30;
const cellText = (r, key) => (key === 'rule' ? ruleName(r.rule) : key === 'outcome' ? outcomeWords[r.outcome] ?? r.outcome : r[key] ?? '');

function Results({ report }) {
  const [shown, setShown] = useState('all');
  const [sort, setSort] = useState(null);
  const [spot, setSpot] = useState(null);
  const [scrollTop, setScrollTop] = useState(0);
  // The height a drawn row really has, measured once one is drawn.
  const [rowPx, setRowPx] = useState(rowHeight);
  let rows = report.results.filter((r) => shown === 'all' || r.outcome === shown);
  if (sort) {
    const [key, dir] = sort;
    rows = [...rows].sort((a, b) => dir * cellText(a, key).localeCompare(cellText(b, key), undefined, { numeric: true }));
  }
  const sortBy = (key) => setSort((s) => (s && s[0] === key ? [key, -s[1]] : [key, 1]));
  const facts = spot ? report.files.find((f) => f.relPath === spot.subject) : null;
  const root = String(report.root ?? '');
  const windowed = rows.length > windowFrom;
  const first = windowed ? Math.max(0, Math.floor(scrollTop / rowPx) - 10) : 0;
  const last = windowed ? Math.min(rows.length, first + 60) : rows.length;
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
      <div class={windowed ? 'results-scroll' : ''} onScroll={windowed ? (e) => setScrollTop(e.currentTarget.scrollTop) : undefined}>
      <table id="check-results" class={windowed ? 'windowed' : ''}>
        <thead>
          <tr>
            {columns.map(([key, label]) => (
              <th key={key} aria-sort={sort?.[0] === key ? (sort[1] > 0 ? 'ascending' : 'descending') : 'none'}>
                <button type="button" class="sort" onClick={() => sortBy(key)}>{label}</button>
              </th>
            ))}
            <th>Where</th>
          </tr>
        </thead>
        <tbody>
          {first > 0 && <tr aria-hidden="true" style={`height: ${first * rowPx}px`} />}
          {rows.slice(first, last).map((r, k) => (
            <tr key={first + k} class={r.outcome}
              ref={windowed && k === 0 ? (el) => el && el.offsetHeight && el.offsetHeight !== rowPx && setRowPx(el.offsetHeight) : undefined}>
              {columns.map(([key]) => <td key={key}>{cellText(r, key)}</td>)}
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
          ))}
          {last < rows.length && <tr aria-hidden="true" style={`height: ${(rows.length - last) * rowPx}px`} />}
        </tbody>
      </table>
      </div>
      {windowed && <p class="muted">{`${rows.length} results`}</p>}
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

const fileName = (p) => p.split('/').pop();
const dB = (x) => (x == null ? '—' : `${x.toFixed(1)} dB`);

// "Null test any files": chosen stems added up and held against a chosen mix.
function NullTestCard() {
  const [mix, setMix] = useState(null);
  const [stems, setStems] = useState([]);
  const [limit, setLimit] = useState('-50');
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState(null);
  const [problem, setProblem] = useState(null);
  const choose = async (multiple) => {
    setProblem(null);
    try {
      const chosen = await shell('open_dialog', {
        title: multiple ? 'Choose the stems' : 'Choose the main mix',
        multiple,
      });
      if (!chosen) return;
      if (multiple) setStems(Array.isArray(chosen) ? chosen : [chosen]);
      else setMix(Array.isArray(chosen) ? chosen[0] : chosen);
    } catch (sentence) {
      setProblem(String(sentence));
    }
  };
  const run = async () => {
    setProblem(null);
    setResult(null);
    setTesting(true);
    const trimmed = limit.trim();
    try {
      setResult(await invoke('delivery_null_test', {
        mix,
        stems,
        maxResidualDb: trimmed === '' ? null : Number(trimmed),
      }));
    } catch (sentence) {
      setProblem(String(sentence));
    } finally {
      setTesting(false);
    }
  };
  const badLimit = limit.trim() !== '' && !Number.isFinite(Number(limit.trim()));
  return (
    <section class="card null-test" id="null-test">
      <h2>Null test any files</h2>
      <div class="chooser">
        <button type="button" id="null-mix" disabled={testing} onClick={() => choose(false)}>Choose the main mix…</button>
        <span class="chosen">{mix ? fileName(mix) : 'No mix chosen'}</span>
      </div>
      <div class="chooser">
        <button type="button" id="null-stems" disabled={testing} onClick={() => choose(true)}>Choose the stems…</button>
        <span class="chosen">{stems.length ? stems.map(fileName).join(', ') : 'No stems chosen'}</span>
      </div>
      <label class="chooser">
        Pass when left over is at most{' '}
        <input id="null-limit" type="text" inputmode="decimal" size="6" placeholder="No limit" value={limit}
          onInput={(e) => setLimit(e.currentTarget.value)} />{' '}dB
      </label>
      {mix && stems.length > 0 && (
        <button type="button" class="primary" id="null-run" disabled={testing || badLimit} onClick={run}>
          {testing ? 'Testing…' : 'Run null test'}
        </button>
      )}
      {testing && (
        <button type="button" onClick={() => invoke('delivery_cancel').catch((sentence) => setProblem(String(sentence)))}>
          Stop
        </button>
      )}
      {problem && <p class="problem" id="null-problem">{problem}</p>}
      {result && (
        <div id="null-result">
          <p class="verdict">
            {result.passed == null ? 'Left over: ' : result.passed ? 'Passed. Left over: ' : 'Failed. Left over: '}
            {dB(result.residualDb)}
          </p>
          <ResidualCurve result={result} />
          {result.notes?.length > 0 && <ul>{result.notes.map((n, i) => <li key={i}>{n}</li>)}</ul>}
        </div>
      )}
    </section>
  );
}

const blankSpec = () => ({ zelvspec: 1, name: '', revision: 1 });
const modes = [
  ['own', 'Check a delivery against a spec'],
  ['given', 'Check a delivery against a spec you were given'],
];

export function DeliveryChecks() {
  const [mode, setMode] = useState('own');
  // The specifications of the studio profile in use, as it was when the screen opened.
  const [profileSpecs] = useState(() => {
    const specs = profileInUse()?.specs;
    return Array.isArray(specs) ? specs : [];
  });
  const [examples, setExamples] = useState([]);
  const [presets, setPresets] = useState([]);
  const [spec, setSpec] = useState(null);
  // The specification as last opened, picked or saved: what a save records its edits against.
  const [original, setOriginal] = useState(null);
  const [edited, setEdited] = useState(false);
  const [saved, setSaved] = useState(null);
  const [root, setRoot] = useState(null);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState(null);
  const [report, setReport] = useState(null);
  const [problem, setProblem] = useState(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    Promise.all([invoke('delivery_presets'), invoke('delivery_examples')])
      .then(([presetList, list]) => {
        if (!alive.current) return;
        setPresets(presetList);
        setExamples(list);
        const first = profileSpecs[0] ?? list[0] ?? null;
        setSpec((s) => s ?? first ?? blankSpec());
        setOriginal((o) => o ?? first);
      })
      .catch((sentence) => alive.current && setProblem(String(sentence)));
    return () => { alive.current = false; };
  }, []);

  const fail = (sentence) => alive.current && setProblem(String(sentence));
  const show = (next, from) => {
    setSpec(next);
    setOriginal(from);
    setEdited(false);
    setSaved(null);
  };
  const chooseRoot = async () => {
    setProblem(null);
    try {
      const chosen = await chooseFolder('Choose the delivery folder');
      if (chosen) setRoot(chosen);
    } catch (sentence) { fail(sentence); }
  };
  const openSpec = async () => {
    setProblem(null);
    try {
      const chosen = await shell('open_dialog', {
        title: 'Open a delivery spec',
        filters: [{ name: 'Delivery specs', extensions: ['zelvspec'] }],
      });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      const opened = await invoke('delivery_open_spec', { path });
      show(opened, opened);
    } catch (sentence) { fail(sentence); }
  };
  // "Start from…": a spec of the studio profile, an example, or a blank spec that has no original.
  const startFrom = (e) => {
    const v = e.currentTarget.value;
    e.currentTarget.value = '';
    if (v === 'blank') return show(blankSpec(), null);
    if (v.startsWith('profile:')) {
      const p = profileSpecs[Number(v.slice(8))];
      return p && show(p, p);
    }
    const i = Number(v);
    if (examples[i]) show(examples[i], examples[i]);
  };
  const edit = (next) => {
    setSpec(next);
    setEdited(true);
    setSaved(null);
  };
  const saveSpec = async () => {
    setProblem(null);
    setSaved(null);
    try {
      const path = await shell('save_dialog', {
        title: 'Save a delivery spec',
        defaultPath: specFileName(spec.name),
        filters: [{ name: 'Delivery specs', extensions: ['zelvspec'] }],
      });
      if (!path) return;
      // An edited spec is a new revision of the one it started from.
      const toSave = edited ? { ...spec, revision: (spec.revision ?? 1) + 1 } : spec;
      const answer = await invoke('delivery_save_spec', {
        path,
        spec: toSave,
        original,
        offsetMins: -new Date().getTimezoneOffset(),
      });
      const name = path.split('/').pop().replace(/(\.[^.]*)?$/, (ext) => (ext === '.zelvspec' ? ext : '.zelvspec'));
      let line = `Saved as ${name} (revision ${answer.revision}).`;
      if (answer.origin?.changedByYou && !original?.origin?.changedByYou) {
        line += ' It\'s marked "changed by you", so it isn\'t passed off as the original.';
      }
      if (!alive.current) return;
      show(answer, answer);
      setSaved(line);
    } catch (sentence) { fail(sentence); }
  };
  const runCheck = async (command, args) => {
    setProblem(null);
    setReport(null);
    setProgress(null);
    setRunning(true);
    const events = channel((m) => alive.current && setProgress(m));
    try {
      const answer = await invoke(command, { ...args, onEvent: events });
      if (alive.current) setReport(answer);
    } catch (sentence) {
      fail(sentence);
    } finally {
      events.close();
      if (alive.current) setRunning(false);
    }
  };
  const run = () => runCheck('delivery_check', { root, spec });
  const stop = () => invoke('delivery_cancel').catch(fail);

  return (
    <div class="delivery-check" id="delivery-check">
      <div class="tabs" role="tablist">
        {modes.map(([id, label]) => (
          <button type="button" role="tab" key={id} id={`mode-${id}`} aria-selected={mode === id}
            disabled={running} onClick={() => { setMode(id); setReport(null); setProblem(null); }}>{label}</button>
        ))}
      </div>
      <div class="chooser">
        <button type="button" id="choose-delivery" disabled={running} onClick={chooseRoot}>Choose the delivery folder…</button>
        <span class="chosen" id="delivery-root">{root ?? 'No folder chosen'}</span>
      </div>
      {mode === 'own' && (
        <>
          <div class="chooser">
            <select id="start-from" disabled={running} value="" onChange={startFrom} aria-label="Start from…">
              <option value="" disabled>Start from…</option>
              {profileSpecs.map((x, i) => <option key={`p${i}`} value={`profile:${i}`}>{`${x.name} (studio profile)`}</option>)}
              {examples.map((x, i) => <option key={i} value={i}>{x.name}</option>)}
              <option value="blank">A blank spec</option>
            </select>
            <button type="button" id="open-spec" disabled={running} onClick={openSpec}>Open .zelvspec…</button>
            <button type="button" id="save-spec" disabled={running || !spec} onClick={saveSpec}>Save as .zelvspec…</button>
            {spec && (
              <span class="chosen" id="spec-name">
                {`${spec.name || 'A blank spec'} (revision ${spec.revision ?? 1})`}{edited ? ' · edited' : ''}
              </span>
            )}
          </div>
          {spec && <SpecEditor spec={spec} presets={presets} onChange={edit} disabled={running} />}
          <button type="button" class="primary" id="run-check" disabled={running || !root || !spec} onClick={run}>
            Check the delivery
          </button>
          {saved && <p id="spec-saved">{saved}</p>}
          {spec && <ShareSpec spec={spec} />}
        </>
      )}
      {mode === 'given' && (
        <GivenSpec root={root} running={running} onRoot={setRoot}
          onCheck={(specPath, folder) => runCheck('given_spec_check', { specPath, root: folder })} />
      )}
      {running && <Progress progress={progress} onStop={stop} />}
      {problem && <p class="problem" id="check-problem">{problem}</p>}
      {report && <Summary report={report} />}
      {report && <Actions report={report} />}
      {report && <SaveReceipt report={report} />}
      {report && <VersionsGrid report={report} />}
      {report && <DeliveryDocuments report={report} />}
      {report && <Results report={report} />}
      {report && <ReportNullTests report={report} />}
      {report && <ReplyDraft report={report} />}
      <NullTestCard />
      <ReceiptViewer />
    </div>
  );
}
