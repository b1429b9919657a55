// Documents opened from outside the app (double-clicked, dropped on its icon, named when starting
// it) wait in the engine until the page asks for them: at start, again after 800 ms and 2.5 s, and
// whenever the window gains focus. Each one is handed over once.
import { useEffect, useRef } from 'preact/hooks';
import { invoke } from './bridge.js';

// Calls `onDocument(path)` (as last drawn) for each document opened from outside. The command
// always answers; only a page outside the app's window is refused, and has nothing to be handed.
export function useOpenedDocuments(onDocument) {
  const latest = useRef(onDocument);
  latest.current = onDocument;
  useEffect(() => {
    const ask = () => invoke('opened_file').then((path) => {
      if (typeof path === 'string') latest.current(path);
    }, () => {});
    ask();
    const timers = [setTimeout(ask, 800), setTimeout(ask, 2500)];
    window.addEventListener('focus', ask);
    return () => {
      timers.forEach(clearTimeout);
      window.removeEventListener('focus', ask);
    };
  }, []);
}
