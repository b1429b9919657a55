// "Check a spec": a delivery spec (or the spec inside a check receipt) opened and read before it is
// used: its name and revision, where it came from, its rules in plain words, and every problem
// with it; a spec Zelv can't use says why.
import { useState } from 'preact/hooks';
import { invoke, shell } from '../bridge.js';
import { useAttempt } from '../parts/attempt.js';
import '../parts/delivery.css';

export function SpecReview() {
  const [review, setReview] = useState(null);
  const { problem, busy, attempt } = useAttempt(() => setReview(null));
  const open = () => attempt(async () => {
    const chosen = await shell('open_dialog', {
      title: 'Open a delivery spec',
      filters: [{ name: 'Delivery specs and check receipts', extensions: ['zelvspec', 'zelvcheck'] }],
    });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    setReview(await invoke('given_spec_open', { path }));
  });
  return (
    <div class="spec-review" id="spec-review">
      <div class="chooser">
        <button type="button" id="spec-review-open" disabled={busy} onClick={open}>Open a spec…</button>
        {review && <span class="chosen" id="spec-review-name">{`${review.spec.name} (revision ${review.spec.revision ?? 1})`}</span>}
      </div>
      {problem && <p class="problem" id="spec-review-refused">{problem}</p>}
      {review && (
        <>
          <p id="spec-review-origin">{`Where it came from: ${review.origin}`}</p>
          {review.problems.length > 0 ? (
            <div class="problem" id="spec-review-problems">
              <p>Problems with this spec:</p>
              <ul>{review.problems.map((p, i) => <li key={i}>{p}</li>)}</ul>
            </div>
          ) : (
            <p id="spec-review-sound">No problems found: deliveries can be checked against it.</p>
          )}
          {review.cautions.length > 0 && (
            <ul class="cautions" id="spec-review-cautions">{review.cautions.map((c, i) => <li key={i}>{c}</li>)}</ul>
          )}
          <h2>{`What it checks (${review.rules.length})`}</h2>
          <ul id="spec-review-rules">{review.rules.map((r, i) => <li key={i}>{r}</li>)}</ul>
        </>
      )}
    </div>
  );
}
