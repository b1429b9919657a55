// The workspace: what the window is working on (for now the opened folder). It belongs to the
// whole window, not to a screen, so it stays while the user moves between screens.
import { useEffect, useState } from 'preact/hooks';

let current = { folder: null };
const listeners = new Set();

export function workspace() {
  return current;
}

export function setOpenedFolder(folder) {
  current = { ...current, folder };
  for (const fn of listeners) fn(current);
}

// The workspace, re-rendering the caller when it changes.
export function useWorkspace() {
  const [state, setState] = useState(current);
  useEffect(() => {
    listeners.add(setState);
    setState(current);
    return () => listeners.delete(setState);
  }, []);
  return state;
}
