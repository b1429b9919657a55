// The line a long job shows while it runs: what it is doing, how far it has got, and a Stop button
// when it can be stopped; under it, the sentence of the job's last failure. The bar moves on its
// own while the total isn't known yet, so an unknown amount of work never reads as none done.
import { useEffect, useRef } from 'preact/hooks';

// `doing` is the text shown; `done` of `total` fills the bar; `onStop`, when given, is what Stop
// does. `running` hides the line between jobs while the error line stays.
//
// Stop goes with the line it sits in; once a stopped job has ended, the focus goes to the sentence
// that says how it ended (or to the screen's heading), never left on a button that is gone.
export function ProgressLine({ id, running = true, doing, done, total, onStop, stopId, problem, problemId }) {
  const stopped = useRef(false);
  const said = useRef(null);
  useEffect(() => {
    if (running || !stopped.current) return;
    stopped.current = false;
    requestAnimationFrame(() => {
      const here = document.activeElement;
      if (here && here !== document.body && here.isConnected) return;
      (said.current ?? document.getElementById('screen-title'))?.focus();
    });
  }, [running]);
  const stop = () => {
    stopped.current = true;
    onStop();
  };
  return (
    <>
      {running && (
        <div class="progress" id={id} role="status">
          {doing && <span class="progress-line">{doing}</span>}
          {total > 0 ? <progress max={total} value={Math.min(done ?? 0, total)} /> : <progress />}
          {onStop && <button type="button" id={stopId} onClick={stop}>Stop</button>}
        </div>
      )}
      {problem && <p class="problem" id={problemId} tabIndex={-1} ref={said}>{problem}</p>}
    </>
  );
}

// "Reading the files (3 of 10)"; an ellipsis in place of the count while the total isn't known.
export function ofTotal(doing, done, total) {
  if (!total) return `${doing} (…)`;
  return `${doing} (${Math.min(done, total)} of ${total})`;
}
