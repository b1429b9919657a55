// "Make it pass" under a failing report: where the fixed copy goes and the values the user types
// in, then a preview of the copy's plan — its folder, every file with its format change, gain and
// tags, the changes in words, what the user has to fix, the cutdowns still to come, and the files
// copied as they are or left out. Changing an option marks the preview as stale, and a stale
// preview can only be previewed again. A fresh one can be made: the copy is written with its
// progress and Stop, then shown with its re-check, what still fails, its receipt, and a way to
// remove it again. Everything from files is inserted as text.
import { useState } from 'preact/hooks';
import { channel, chooseFolder, invoke } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { ProgressLine } from './ProgressLine.jsx';
import { count } from '../format.js';
import { ruleName } from './ruleNames.js';
import { InlineAsk } from './InlineAsk.jsx';

const tagFields = [
  ['artist', 'Artist'],
  ['album', 'Album'],
  ['composers', 'Composers'],
  ['publishers', 'Publishers'],
  ['genre', 'Genre'],
];
const trackFields = [
  ['title', 'Title'],
  ['artist', 'Artist'],
  ['composers', 'Composers'],
];
const rightsFields = [
  ['owner', 'Owner'],
  ['year', 'Year'],
  ['contact', 'Contact'],
  ['extra', 'Extra'],
];
const formatNames = { i16: '16-bit', i24: '24-bit', f32: '32-bit float' };

const kept = (values) => Object.fromEntries(Object.entries(values).filter(([, v]) => v.trim() !== ''));
const sourceText = (s) => (s.type === 'file' ? s.rel : s.type === 'sum' ? `Sum of ${s.inputs.join(', ')}` : s.path);
const convertText = (c) => (c ? `${c[0] / 1000} kHz ${formatNames[c[1]] ?? c[1]}` : 'Copied as it is');
const gainText = (g) => (g == null ? '' : `${g > 0 ? '+' : ''}${g.toFixed(1)} dB`);
const tagsText = (t) => Object.entries(t ?? {}).map(([k, v]) => `${k}: ${v}`).join('; ');

const offsetMins = () => -new Date().getTimezoneOffset();
const changedSincePreview = 'The delivery changed since the preview';
const baseName = (p) => p.split('/').pop();
const plural = count;

// "Writing Song.wav, 3 of 12", "Checking the copy again", "Making the receipt".
export function runLine(p) {
  if (p?.type === 'checking') return 'Checking the copy again';
  if (p?.type === 'receipt') return 'Making the receipt';
  if (p?.type === 'file') return `Writing ${baseName(p.name)}, ${Math.min(p.done + 1, p.total)} of ${p.total}`;
  return 'Starting…';
}

// What removing a copy did: the run listed its files, the record and the receipt with its text
// copy, so what it didn't remove is what the user changed.
export function removedLine(removed, folderKept, listed) {
  const kept = Math.max(listed - removed, 0);
  if (kept > 0) return `Removed ${plural(removed, 'file', 'files')}; kept ${kept} you changed`;
  if (folderKept) return `Removed ${plural(removed, 'file', 'files')}; the folder stays with what you added`;
  return `Removed ${plural(removed, 'file', 'files')}`;
}

// The fixed copy as made: its folder, the re-check, what still fails, the receipt and removal.
function FixResult({ outcome, made }) {
  const [comparison, setComparison] = useState(null);
  const [confirming, setConfirming] = useState(false);
  const [removed, setRemoved] = useState(null);
  const { problem, busy, attempt } = useAttempt();
  const listed = outcome.written + 3;
  const reveal = () => attempt(() => invoke('reveal', { path: outcome.outDir }));
  const openReceipt = () => attempt(() => invoke('open_file', { path: outcome.receipt }));
  const compare = () => attempt(async () => {
    setComparison(await invoke('receipt_compare', { receiptPath: outcome.receipt, root: outcome.outDir }));
  });
  const remove = () => attempt(async () => {
    const r = await invoke('fix_undo', { folder: outcome.outDir });
    setConfirming(false);
    setRemoved(removedLine(r.removed, r.folderKept, listed));
  });
  if (removed) return <div class="card fix-result" id="fix-result"><p id="fix-removed">{removed}</p></div>;
  return (
    <div class="card fix-result" id="fix-result">
      <h3>The fixed copy</h3>
      <p>
        <span id="fix-result-folder">{outcome.outDir}</span>{' '}
        <button type="button" id="fix-reveal" disabled={busy} onClick={reveal}>Reveal</button>
      </p>
      <p id="fix-verdict" class={outcome.report.passed ? 'passed' : 'failed'}>{outcome.report.plain.headline}</p>
      {outcome.stillFailing.length > 0 && (
        <div id="fix-still-failing">
          <h4>Still failing</h4>
          <ul>
            {outcome.stillFailing.map((r, i) => (
              <li key={i} class="fix-still">
                <strong>{r.subject}</strong>{` · ${ruleName(r.rule)}: `}{r.found ? `found ${r.found}` : r.evidence}
                {r.expected && <span class="muted">{` (expected ${r.expected})`}</span>}
                {r.fix && <span class="why">{` ${r.fix}`}</span>}
              </li>
            ))}
          </ul>
        </div>
      )}
      <p class="muted" id="fix-counts">
        {`${plural(outcome.written, 'file', 'files')} in the copy · measured loudness written into ${plural(outcome.bext, 'WAV mix', 'WAV mixes')}`}
      </p>
      {outcome.receipt && (
        <p>
          {'Receipt: '}<span id="fix-receipt">{baseName(outcome.receipt)}</span>{' '}
          <button type="button" id="fix-receipt-open" disabled={busy} onClick={openReceipt}>Open</button>{' '}
          <button type="button" id="fix-receipt-compare" disabled={busy} onClick={compare}>Compare</button>
        </p>
      )}
      {comparison && <p id="fix-comparison">{comparison.headline}</p>}
      {!confirming && (
        <button type="button" id="fix-remove" disabled={busy} onClick={() => setConfirming(true)}>Remove this fixed copy</button>
      )}
      {confirming && (
        <InlineAsk tag="p" id="fix-remove-confirm" returnTo="fix-remove" onCancel={() => setConfirming(false)}>
          {`Remove the fixed copy made ${made} (${plural(listed, 'file', 'files')})? Files you changed or added stay.`}{' '}
          <button type="button" class="danger" id="fix-remove-yes" disabled={busy} onClick={remove}>Remove</button>{' '}
          <button type="button" class="secondary" id="fix-remove-no" disabled={busy} onClick={() => setConfirming(false)}>Keep it</button>
        </InlineAsk>
      )}
      {problem && <p class="problem" id="fix-result-problem">{problem}</p>}
    </div>
  );
}

function Fields({ prefix, fields, values, onChange }) {
  return fields.map(([key, label]) => (
    <label class="field" key={key}>
      {label}{' '}
      <input id={`${prefix}-${key}`} type="text" value={values[key] ?? ''}
        onInput={(e) => onChange({ ...values, [key]: e.currentTarget.value })} />
    </label>
  ));
}

export function MakeItPass({ report }) {
  const [destination, setDestination] = useState(null);
  const [bpm, setBpm] = useState('');
  const [key, setKey] = useState('');
  const [tags, setTags] = useState({});
  const [rights, setRights] = useState({});
  const [track, setTrack] = useState({});
  const [groupedStems, setGroupedStems] = useState(false);
  const [plan, setPlan] = useState(null);
  const [stale, setStale] = useState(false);
  const [previewed, setPreviewed] = useState(null);
  const [making, setMaking] = useState(false);
  const [progress, setProgress] = useState(null);
  const [outcome, setOutcome] = useState(null);
  const [made, setMade] = useState(null);
  const [trailProblem, setTrailProblem] = useState(null);
  const { problem, setProblem, busy, attempt } = useAttempt();

  const changed = (set) => (value) => {
    set(value);
    if (plan) setStale(true);
  };
  const chooseDestination = () => attempt(async () => {
    const chosen = await chooseFolder('Choose where the fixed copy goes');
    if (chosen) changed(setDestination)(chosen);
  });
  const preview = () => attempt(async () => {
    const options = {
      destination,
      bpm: bpm.trim() === '' ? null : bpm.trim(),
      key: key.trim() === '' ? null : key.trim(),
      tags: kept(tags),
      rights: { owner: '', year: '', contact: '', extra: '', ...rights },
      track: kept(track),
      groupedStems,
    };
    setOutcome(null);
    setPlan(await invoke('fix_plan', { report, specPath: null, options }));
    setPreviewed(options);
    setStale(false);
  });
  const make = () => attempt(async () => {
    setOutcome(null);
    setTrailProblem(null);
    setProgress(null);
    setMaking(true);
    const events = channel(setProgress);
    try {
      const started = new Date().toLocaleString();
      setOutcome(await invoke('fix_run', { report, specPath: null, options: previewed, plan, offsetMins: offsetMins(), onEvent: events }));
      setMade(started);
      // The track details the copy was made with are the user's own confirmation of them, noted in
      // the audit trail; a trail that can't be written doesn't undo the copy, and says why.
      if (Object.keys(previewed.track).length > 0) {
        const record = { track: String(report.root ?? ''), how: 'confirmed', accepted: {}, typed: previewed.track };
        invoke('track_details_record', { record }).catch((sentence) =>
          setTrailProblem(`The copy is made, but its track details couldn't be noted in the audit trail: ${sentence}`));
      }
    } catch (sentence) {
      if (String(sentence).startsWith(changedSincePreview)) setStale(true);
      throw sentence;
    } finally {
      events.close();
      setMaking(false);
    }
  });
  const stop = () => invoke('delivery_cancel').catch((sentence) => setProblem(String(sentence)));

  const stepsOf = (out) => (plan?.steps ?? []).filter((s) => s.file === out);
  const general = (plan?.steps ?? []).filter((s) => s.file === '');
  return (
    <section class="card make-it-pass" id="make-it-pass">
      <h2>Make it pass</h2>
      <p>Zelv plans a fixed copy beside the delivery; the delivery itself is never changed.</p>
      <div class="chooser">
        <button type="button" id="fix-destination" disabled={busy} onClick={chooseDestination}>Choose where the copy goes…</button>
        <span class="chosen" id="fix-destination-chosen">{destination ?? 'Beside the delivery'}</span>
      </div>
      <fieldset>
        <legend>The track</legend>
        <label class="field">Tempo <input id="fix-bpm" type="text" inputmode="decimal" size="6" value={bpm}
          onInput={(e) => changed(setBpm)(e.currentTarget.value)} /></label>
        <label class="field">Key <input id="fix-key" type="text" size="6" value={key}
          onInput={(e) => changed(setKey)(e.currentTarget.value)} /></label>
      </fieldset>
      <fieldset>
        <legend>Tags to add</legend>
        <Fields prefix="fix-tag" fields={tagFields} values={tags} onChange={changed(setTags)} />
      </fieldset>
      <fieldset>
        <legend>Rights</legend>
        <Fields prefix="fix-rights" fields={rightsFields} values={rights} onChange={changed(setRights)} />
      </fieldset>
      <fieldset>
        <legend>Confirmed track details</legend>
        <Fields prefix="fix-track" fields={trackFields} values={track} onChange={changed(setTrack)} />
      </fieldset>
      <label class="field">
        <input id="fix-grouped" type="checkbox" checked={groupedStems}
          onChange={(e) => changed(setGroupedStems)(e.currentTarget.checked)} /> Send grouped stems (Drums, Bass, Vocals…) instead of every stem
      </label>
      <button type="button" class="primary" id="fix-preview" disabled={busy} onClick={preview}>
        {busy && !making ? 'Planning…' : 'Preview'}
      </button>
      {plan && !stale && (
        <button type="button" class="primary" id="fix-run" disabled={busy || plan.steps.length === 0} onClick={make}>
          Make the fixed copy
        </button>
      )}
      <ProgressLine id="fix-progress" running={making} doing={runLine(progress)}
        done={progress?.type === 'file' ? progress.done : undefined} total={progress?.type === 'file' ? progress.total : undefined}
        onStop={stop} stopId="fix-stop" />
      {problem && <p class="problem" id="fix-problem">{problem}</p>}
      {outcome && <FixResult outcome={outcome} made={made} />}
      {trailProblem && <p class="problem" id="fix-trail-problem">{trailProblem}</p>}
      {plan && (
        <div id="fix-plan" class={stale ? 'stale' : ''}>
          {stale && (
            <p class="stale-note" id="fix-stale">
              This preview is out of date: preview again to see the copy it gives.{' '}
              <button type="button" id="fix-preview-again" disabled={busy} onClick={preview}>Preview again</button>
            </p>
          )}
          <p>The copy goes into <strong id="fix-folder">{plan.folderName}</strong>.</p>
          <table class="fix-files" id="fix-files">
            <thead><tr><th>In the copy</th><th>From</th><th>Format</th><th>Gain</th><th>Tags</th></tr></thead>
            <tbody>
              {plan.files.filter((f) => f.keep).map((f) => (
                <tr key={f.out} data-out={f.out}>
                  <td>{f.out}</td><td>{sourceText(f.source)}</td><td>{convertText(f.convert)}</td>
                  <td>{gainText(f.gainDb)}</td><td>{tagsText(f.tags)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <h3>Changes</h3>
          <ul id="fix-changes">
            {plan.files.filter((f) => stepsOf(f.out).length > 0).map((f) => (
              <li key={f.out}>{f.out}
                <ul>{stepsOf(f.out).map((s, i) => <li key={i} class="fix-step">{s.what}</li>)}</ul>
              </li>
            ))}
            {general.map((s, i) => <li key={`g${i}`} class="fix-step">{s.what}</li>)}
          </ul>
          {plan.manual.length > 0 && (
            <div id="fix-manual">
              <h3>You need to fix this</h3>
              <ul>
                {plan.manual.map((m, i) => (
                  <li key={i} class="fix-manual"><strong>{m.subject}</strong>: {m.what}. <span class="why">{m.why}</span></li>
                ))}
              </ul>
            </div>
          )}
          {plan.coming.length > 0 && (
            <div id="fix-coming">
              <h3>Coming</h3>
              <ul>{plan.coming.map((c, i) => <li key={i}>{c.what}</li>)}</ul>
            </div>
          )}
          {plan.extras.length > 0 && (
            <div id="fix-extras">
              <h3>Copied as they are</h3>
              <ul>{plan.extras.map((e) => <li key={e}>{e}</li>)}</ul>
            </div>
          )}
          {plan.leftOut.length > 0 && (
            <div id="fix-left-out">
              <h3>Left out</h3>
              <ul>{plan.leftOut.map(([rel, why]) => <li key={rel}>{rel}: {why}</li>)}</ul>
            </div>
          )}
        </div>
      )}
    </section>
  );
}
