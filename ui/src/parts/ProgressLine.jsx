// The line a long job shows while it runs: what it is doing, how far it has got, and a Stop button
// when it can be stopped; under it, the sentence of the job's last failure. The bar moves on its
// own while the total isn't known yet, so an unknown amount of work never reads as none done.
//
// `doing` is the text shown; `done` of `total` fills the bar; `onStop`, when given, is what Stop
// does. `running` hides the line between jobs while the error line stays.
export function ProgressLine({ id, running = true, doing, done, total, onStop, stopId, problem, problemId }) {
  return (
    <>
      {running && (
        <div class="progress" id={id} role="status">
          {doing && <span class="progress-line">{doing}</span>}
          {total > 0 ? <progress max={total} value={Math.min(done ?? 0, total)} /> : <progress />}
          {onStop && <button type="button" id={stopId} onClick={onStop}>Stop</button>}
        </div>
      )}
      {problem && <p class="problem" id={problemId}>{problem}</p>}
    </>
  );
}

// "Reading the files (3 of 10)"; an ellipsis in place of the count while the total isn't known.
export function ofTotal(doing, done, total) {
  if (!total) return `${doing} (…)`;
  return `${doing} (${Math.min(done, total)} of ${total})`;
}
