// The pictures around a delivery report: the tracks × versions grid, a file's problem spans along
// its length (with its waveform when the file can be read here), and a null test's residual over
// time against its limit. Drawn with SVG; every text from files is inserted as text.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';
import './delivery.css';
import { duration } from '../format.js';

const versionWords = {
  fullMix: 'Full mix', instrumental: 'Instrumental', underscore: 'Underscore', clean: 'Clean', explicit: 'Explicit',
  aCappella: 'A cappella', cut60: '60 s cut', cut30: '30 s cut', cut15: '15 s cut', alternate: 'Alternate',
};
const versionOrder = Object.keys(versionWords);

// "1:05.3": minutes and seconds to a tenth.
export const clock = (secs) => duration(secs, '—');

// One row per track, one column per version found or asked for: the files that are that version,
// or "Missing".
export function VersionsGrid({ report }) {
  const tracks = report.tracks ?? [];
  if (tracks.length === 0) return null;
  const used = new Set();
  for (const t of tracks) {
    for (const f of t.found) used.add(f.kind);
    for (const k of t.missing) used.add(k);
  }
  const columns = versionOrder.filter((k) => used.has(k));
  const withStems = tracks.some((t) => t.stems.length > 0);
  return (
    <section class="versions-grid" id="versions-grid">
      <h2>Tracks and versions</h2>
      <table>
        <thead>
          <tr><th>Track</th>{columns.map((k) => <th key={k}>{versionWords[k]}</th>)}{withStems && <th>Stems</th>}</tr>
        </thead>
        <tbody>
          {tracks.map((t) => (
            <tr key={t.trackKey} data-track={t.track}>
              <td>{t.track}</td>
              {columns.map((k) => {
                const found = t.found.find((f) => f.kind === k);
                if (found) return <td key={k} class="have" title={found.files.join('\n')}>{found.files.length === 1 ? '✓' : `✓ ${found.files.length}`}</td>;
                if (t.missing.includes(k)) return <td key={k} class="missing">Missing</td>;
                return <td key={k}>—</td>;
              })}
              {withStems && <td>{t.stems.length || '—'}</td>}
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

// A file's length with its spans marked; the span at `at` stands out. The waveform is drawn under
// them when the file can be read here.
export function SpanStrip({ path, duration, spans, at, onPick }) {
  const [wave, setWave] = useState(null);
  useEffect(() => {
    let alive = true;
    setWave(null);
    if (path) invoke('audio_waveform', { path, points: 600 })
      .then((w) => alive && setWave(w), (sentence) => alive && setWave({ problem: String(sentence) }));
    return () => { alive = false; };
  }, [path]);
  const length = duration || Math.max(0, ...spans.map((s) => s.endSecs ?? 0)) || 1;
  const w = wave?.waveform;
  const mins = Array.isArray(w) ? w[0] : w?.mins;
  const maxs = Array.isArray(w) ? w[1] : w?.maxs;
  const peaks = Array.isArray(mins) && Array.isArray(maxs) && mins.length === maxs.length ? maxs : null;
  const x = (secs) => Math.max(0, Math.min(600, ((secs ?? 0) / length) * 600));
  return (
    <svg class="wave" viewBox="0 0 600 80" preserveAspectRatio="none" role="img" aria-label="Where the problems are in the file">
      {wave?.problem && <text x="6" y="44" font-size="11" fill="currentColor" class="wave-problem">{wave.problem}</text>}
      {Array.isArray(peaks) && (
        <path class="shape" d={peaks.map((top, i) => {
          const clip = (v) => Math.max(-1, Math.min(1, v));
          return `M${((i / peaks.length) * 600).toFixed(1)} ${(40 - clip(top) * 38).toFixed(1)}V${(40 - clip(mins[i]) * 38).toFixed(1)}`;
        }).join('')} style="stroke: var(--muted)" />
      )}
      <line x1="0" y1="40" x2="600" y2="40" style="stroke: var(--line)" />
      {spans.map((s, i) => (
        <rect key={i} class={`span${i === at ? ' at' : ''}`} x={x(s.startSecs)} y="0"
          width={Math.max(2, x(s.endSecs) - x(s.startSecs))} height="80" onClick={() => onPick?.(i)}>
          <title>{`${clock(s.startSecs)}–${clock(s.endSecs)}${s.worst ? `: ${s.worst}` : ''}`}</title>
        </rect>
      ))}
    </svg>
  );
}

// The residual level over time against the limit, with the mix's level for scale.
export function ResidualCurve({ result }) {
  const line = result?.timeline ?? [];
  if (line.length < 2) return null;
  const floor = -120;
  const y = (db) => 90 - ((Math.max(floor, Math.min(0, db)) - floor) / -floor) * 80;
  const step = 600 / (line.length - 1);
  const path = (values) => values.map((v, i) => `${i ? 'L' : 'M'}${(i * step).toFixed(1)} ${y(v).toFixed(1)}`).join('');
  return (
    <svg class="residual" viewBox="0 0 600 100" preserveAspectRatio="none" role="img"
      aria-label="What is left over when the stems are taken from the mix, over time">
      {result.mixTimeline?.length === line.length && <path d={path(result.mixTimeline)} style="fill: none; stroke: var(--line)" />}
      <path class="curve" d={path(line)} />
      {result.passed != null && <line class="limit" x1="0" x2="600" y1={y(result.limitDb)} y2={y(result.limitDb)} />}
      <text x="2" y="10">0 dB</text>
      <text x="2" y="98">{`${floor} dB`}</text>
      <text x="560" y="98">{clock(result.lengthSecs)}</text>
    </svg>
  );
}

// Every track's null test from the report, with its curve.
export function ReportNullTests({ report }) {
  const tests = report.nullTests ?? [];
  if (tests.length === 0) return null;
  return (
    <section class="report-null-tests" id="report-null-tests">
      <h2>Null tests</h2>
      {tests.map((t) => (
        <div key={t.track} data-track={t.track}>
          <h3>{t.track}</h3>
          <p class="muted">
            {`${t.result.passed == null ? '' : t.result.passed ? 'Passed. ' : 'Failed. '}Left over: ${t.result.residualDb == null ? '—' : `${t.result.residualDb.toFixed(1)} dB`}`}
          </p>
          <ResidualCurve result={t.result} />
        </div>
      ))}
    </section>
  );
}
