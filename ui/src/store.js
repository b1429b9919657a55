// The app's store: what each screen works on (its open folder, results and unwritten edits) kept
// for the life of the window, so leaving a screen and coming back finds it as it was. A screen
// keeps a value with `useKept('screen.name', initial)` in place of `useState`; the value lives
// here, not in the component, and jobs still running when the screen is left land here too.
import { useEffect, useRef, useState } from 'preact/hooks';

const values = new Map();
const watchers = new Map();
const setters = new Map();

function notify(key) {
  for (const fn of watchers.get(key) ?? []) fn();
}

export function keptValue(key) {
  return values.get(key);
}

// Sets a kept value; `next` may be a function of the value before, as with `useState`.
export function setKept(key, next) {
  const before = values.get(key);
  const value = typeof next === 'function' ? next(before) : next;
  if (Object.is(value, before)) return;
  values.set(key, value);
  notify(key);
}

function setterFor(key) {
  if (!setters.has(key)) setters.set(key, (next) => setKept(key, next));
  return setters.get(key);
}

function watch(key, fn) {
  if (!watchers.has(key)) watchers.set(key, new Set());
  watchers.get(key).add(fn);
  return () => watchers.get(key).delete(fn);
}

// Like `useState`, but kept under `key` for the life of the window. Without a key the value is
// the component's own, as `useState` gives it.
export function useKept(key, initial) {
  const own = useState(initial);
  const [, bump] = useState(0);
  const drawn = useRef(undefined);
  if (key && !values.has(key)) values.set(key, typeof initial === 'function' ? initial() : initial);
  const value = key ? values.get(key) : own[0];
  drawn.current = value;
  useEffect(() => {
    if (!key) return undefined;
    const redraw = () => bump((n) => n + 1);
    const stop = watch(key, redraw);
    // A change between the drawing and this watch starting is drawn now.
    if (!Object.is(values.get(key), drawn.current)) redraw();
    return stop;
  }, [key]);
  return key ? [value, setterFor(key)] : own;
}

// Unwritten edits, per screen: a function that gives the sentence said before leaving the screen,
// or null when all is written. Asked of the store, so it holds whichever screen is drawn.
const unwritten = new Map();

export function askBeforeLeaving(screen, sentenceOf) {
  unwritten.set(screen, sentenceOf);
}

export function unwrittenOn(screen) {
  return unwritten.get(screen)?.() ?? null;
}
