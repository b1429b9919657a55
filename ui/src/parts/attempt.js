// A button's action: the outcome of the last one is cleared, the new one runs, and a refusal's
// sentence is kept to show. `busy` is true while an action runs; `reset` clears whatever else the
// caller shows of the last outcome; `clear` forgets the last outcome without running anything.
import { useState } from 'preact/hooks';

export function useAttempt(reset) {
  const [line, setLine] = useState(null);
  const [problem, setProblem] = useState(null);
  const [busy, setBusy] = useState(false);
  const attempt = async (work) => {
    setProblem(null);
    setLine(null);
    reset?.();
    setBusy(true);
    try {
      await work();
    } catch (sentence) {
      setProblem(String(sentence));
    } finally {
      setBusy(false);
    }
  };
  const clear = () => {
    setProblem(null);
    setLine(null);
  };
  return { line, setLine, problem, setProblem, busy, attempt, clear };
}
