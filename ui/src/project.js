// A folder's project: what the user chose for it in the window, kept by the engine in a file of
// its own (never in the folder) and given back when the folder is opened again. The window's
// choices are the arrangement of the files into tracks, the files set aside and the Clean step's
// choices (the file each group keeps, the pairs joined); each change is saved 400 ms after the last.
import { invoke } from './bridge.js';
import { tracksFrom } from './parts/BuildPlanChoices.jsx';

// How long the choices must rest before they are saved, in milliseconds.
const settle = 400;

// The files a saved project sets aside, among those of the scan (a file gone since is dropped).
export function asideFrom(project, assets) {
  const ids = new Set(assets.map((a) => a.id));
  return Object.entries(project?.clean ?? {})
    .filter(([id, choice]) => choice === 'setAside' && ids.has(id))
    .map(([id]) => id);
}

// The project of `root` for these files with `setAside` set aside by hand and the Clean step's
// `choices` (`clean`: the files they set aside and the pairs they join): each arranged file under its
// group with its track name and its place in the group; each file set aside by hand under its id,
// and each choice of the Clean step under its own key.
export function projectOf(root, assets, setAside, choices = {}, clean = { aside: [], joined: [] }) {
  const decisions = {};
  const order = new Map();
  const out = [...new Set([...setAside, ...clean.aside])];
  for (const t of tracksFrom(assets, out, clean.joined)) {
    const n = order.get(t.group) ?? 0;
    order.set(t.group, n + 1);
    decisions[t.assetId] = { group: t.group, name: t.name, order: n };
    if (t.pairWith) decisions[t.pairWith] = { group: t.group, name: t.name, order: n };
  }
  const kept = { ...choices, ...Object.fromEntries(setAside.map((id) => [id, 'setAside'])) };
  return { version: 1, root, decisions, clean: kept };
}

const timers = new Map();

// Saves the project of `root` once the choices have rested; `onSaved(project)` when it is written,
// `onProblem(sentence)` when it can't be.
export function saveProjectSoon(project, onSaved, onProblem) {
  clearTimeout(timers.get(project.root));
  timers.set(project.root, setTimeout(() => {
    timers.delete(project.root);
    invoke('save_project', { project }).then(() => onSaved(project), (sentence) => onProblem(String(sentence)));
  }, settle));
}
