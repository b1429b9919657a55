// The Check step of "Prepare a folder": what the review found worth checking, worst first; the
// tempo, key and sample rate the session's files agree on, with how many agree and the warnings
// where they don't. The stereo pairs the review finds are offered in the Clean step.
import { confidenceLabels, useSessionReview } from './PrepareClean.jsx';
import { useWorkspace } from '../workspace.js';
import { count, musicalKey, tempo } from '../format.js';

const severities = [
  ['critical', 'Problems'],
  ['warning', 'Worth checking'],
  ['info', 'Notes'],
];

const plural = count;

// "6 of 8 files agree": how many of the files that gave a value gave this one. The song's
// structure is one reading of all of them, not a vote.
function agreement(estimate) {
  if (estimate.voters === 0) return '';
  if (estimate.voters <= 1) return `from ${plural(estimate.voters, 'file', 'files')}`;
  return `${estimate.agree} of ${plural(estimate.voters, 'file', 'files')} agree`;
}

const tempoText = (value) => (value == null ? 'unreadable' : tempo(value));
const keyText = musicalKey;
const rateText = (hz) => (hz % 1000 === 0 ? `${hz / 1000} kHz` : `${(hz / 1000).toFixed(1)} kHz`);

function Estimate({ id, label, estimate, show }) {
  return (
    <div class="check-fact" id={id}>
      <span class="check-fact-label">{label}</span>
      {estimate ? (
        <>
          <span class="check-fact-value">{show(estimate.value)}{confidenceLabels[estimate.confidence] ?? ''}</span>
          <span class="check-agree">{agreement(estimate)}</span>
          <span class="check-source muted">{estimate.source}</span>
          {estimate.others.length > 0 && <span class="check-others muted">Others: {estimate.others.join(', ')}</span>}
        </>
      ) : <span class="check-fact-value muted">Not found</span>}
    </div>
  );
}

// The scan's own word on each audio file: on one it couldn't read, and on one it read with a
// problem (cut short, say). The review doesn't repeat these, and the Deliver step's plan sends the
// user here for them, so without them a damaged file would pass for one that read cleanly.
// Every file's scan notes: one that isn't audio carries only what kept the scan from reading it
// (empty, unreadable), which the user has to see as much as an audio file's problems.
function scanFindings(assets) {
  return assets.flatMap((a) => (a.issues ?? [])
    .map((issue) => ({ assetId: a.id, code: issue.code, severity: issue.severity, message: issue.message, measured: true })));
}

export function PrepareCheck({ root }) {
  const { review, problem, ready, names } = useSessionReview(root);
  const { scan } = useWorkspace();
  const findings = review ? [...scanFindings(scan.assets), ...review.findings.filter((f) => f.area === 'check')] : [];
  const session = review?.session;
  return (
    <section class="prepare-step" id="prepare-check" aria-label="Check">
      <h2>Check</h2>
      {!ready && <p class="line">The folder is checked once its scan has finished.</p>}
      {problem && <p class="problem" id="check-problem">{problem}</p>}
      {session && (
        <div class="check-session" id="check-session">
          <Estimate id="check-tempo" label="Tempo" estimate={session.tempo} show={tempoText} />
          <Estimate id="check-key" label="Key" estimate={session.key} show={keyText} />
          <div class="check-fact" id="check-rate">
            <span class="check-fact-label">Sample rate</span>
            <span class={session.sampleRate == null ? 'check-fact-value muted' : 'check-fact-value'}>
              {session.sampleRate == null ? 'Not found' : rateText(session.sampleRate)}
            </span>
          </div>
          {session.warnings.map((w) => <p class="line note check-warning" key={w}>{w}</p>)}
        </div>
      )}
      {review && (
        <div class="check-findings" id="check-findings">
          {findings.length === 0 && <p class="line" id="check-clear">Nothing to check: the files read cleanly.</p>}
          {severities.map(([severity, title]) => {
            const these = findings.filter((f) => f.severity === severity);
            if (these.length === 0) return null;
            return (
              <div class={`check-severity ${severity}`} key={severity} data-severity={severity}>
                <h3>{title} ({these.length})</h3>
                <ul>
                  {these.map((f) => (
                    <li key={`${f.assetId}:${f.code}`} class="check-finding" data-code={f.code}>
                      {f.assetId && <span class="check-file">{names.get(f.assetId) ?? f.assetId}</span>}
                      <span class="check-message">{f.message}</span>
                      {!f.measured && <span class="check-estimate muted">estimated from the sound</span>}
                    </li>
                  ))}
                </ul>
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}
