// A button's action: the outcome of the last one is cleared, the new one runs, and a refusal's
// sentence is kept to show. `busy` is true while an action runs; `reset` clears whatever else the
// caller shows of the last outcome; `clear` forgets the last outcome without running anything. With a
// `key`, the outcome is kept in the app store under it, so it is there when the screen is shown again.
import { useKept } from '../store.js';

export function useAttempt(reset, key) {
  const [line, setLine] = useKept(key && `${key}.line`, null);
  const [problem, setProblem] = useKept(key && `${key}.problem`, null);
  const [busy, setBusy] = useKept(key && `${key}.busy`, false);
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
