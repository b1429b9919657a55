// A delivery check while it runs: the command started with a progress channel, its progress line
// with Stop, and the report it answers. The state lives in the screen (`useCheckRun`), so both tabs
// show the same run; with a `key` it is kept in the app store, there when the screen shows again.
import { useKept } from '../store.js';
import { channel, invoke } from '../bridge.js';
import { ProgressLine, ofTotal } from './ProgressLine.jsx';

// "Reading the files (3 of 10)", or "Null test: Track (…)" while the total isn't known yet.
export function progressLine(p) {
  const activity = p?.type === 'nullTest' ? `Null test: ${p.track}` : 'Reading the files';
  return ofTotal(activity, p?.done, p?.total);
}

// The running check and its last report; `attempt` (from useAttempt) runs it and keeps its refusal.
export function useCheckRun(attempt, key) {
  const [running, setRunning] = useKept(key && `${key}.running`, false);
  const [progress, setProgress] = useKept(key && `${key}.progress`, null);
  const [report, setReport] = useKept(key && `${key}.report`, null);
  // What the last check was asked with: a report checked against a receipt is set against it.
  const [asked, setAsked] = useKept(key && `${key}.asked`, null);
  // Runs `command` (delivery_check or given_spec_check) with `args` and its progress channel.
  const start = (command, args) => attempt(async () => {
    setReport(null);
    setAsked(args);
    setProgress(null);
    setRunning(true);
    const events = channel(setProgress);
    try {
      setReport(await invoke(command, { ...args, onEvent: events }));
    } finally {
      events.close();
      setRunning(false);
    }
  });
  const stop = () => attempt(() => invoke('delivery_cancel'));
  return { running, progress, report, asked, start, stop, forget: () => setReport(null) };
}

export function CheckProgress({ run, problem }) {
  return (
    <ProgressLine id="check-progress" running={run.running} doing={progressLine(run.progress)}
      done={run.progress?.done} total={run.progress?.total} onStop={run.stop} stopId="check-stop"
      problem={problem} problemId="check-problem" />
  );
}
