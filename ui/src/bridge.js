// The page's side of the window's command bridge. In the window, `window.__zelv` is defined by the
// shell before this script runs; elsewhere (a plain browser) every call fails with a sentence.

const missing = 'Zelv Audio runs this screen in its own window.';
const bridge = typeof window !== 'undefined' ? window.__zelv : undefined;

// Calls a command by name with an object of arguments: a promise of its JSON result, rejected
// with the command's error sentence.
export function invoke(command, args = {}) {
  if (!bridge) return Promise.reject(missing);
  return bridge.invoke(command, args);
}

// A channel to pass as a command argument; `onMessage` receives its progress messages in order.
export function channel(onMessage) {
  if (!bridge) return { toJSON: () => null, close() {} };
  return new bridge.Channel(onMessage);
}

// The window's own facilities: "open_dialog", "save_dialog", "start_drag", "page_drawn".
export function shell(name, args = {}) {
  if (!bridge) return Promise.reject(missing);
  return bridge.shell(name, args);
}

// Chooses one folder; resolves to its path, or null when the user cancels.
export const chooseFolder = (title) => shell('open_dialog', { directory: true, title });

// Calls `fn` with the paths of files dropped on the window; returns the unsubscriber.
export function onDrop(fn) {
  if (!bridge) return () => {};
  return bridge.onDrop(fn);
}

// The URL under which an image, audio or video file of a folder the program has opened loads.
export function assetUrl(path) {
  if (!bridge) return '';
  return bridge.assetUrl(path);
}
