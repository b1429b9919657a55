// The Metadata screen's table as the interface keeps it: the rows a folder read gave, the user's
// edits laid over them, and the steps that Undo and Redo walk. The back end keeps no copy of the
// table, so every command that needs the values gets them from here.
import { useKept } from '../store.js';

// The 20 fields in their one order, with the labels the table shows.
export const fields = [
  ['title', 'Title'], ['artist', 'Artist'], ['album', 'Album'], ['composers', 'Composers'],
  ['publishers', 'Publishers'], ['isrc', 'ISRC'], ['iswc', 'ISWC'], ['pro', 'PRO'],
  ['catalogueNumber', 'Catalogue number'], ['description', 'Description'], ['bpm', 'BPM'], ['key', 'Key'],
  ['genre', 'Genre'], ['mood', 'Mood'], ['instrumentation', 'Instrumentation'], ['versionType', 'Version type'],
  ['explicit', 'Explicit'], ['vocals', 'Vocals'], ['tempoFeel', 'Tempo feel'], ['keywords', 'Keywords'],
];
export const fieldIds = fields.map(([id]) => id);
export const fieldLabel = Object.fromEntries(fields);
export const listFields = new Set(['genre', 'mood', 'instrumentation', 'keywords']);

// The cap of a folder read: at this many rows the folder may hold more than the table shows.
export const rowCap = 5000;

const fieldsKey = 'zelv.metadataFields';
const defaultShown = ['title', 'artist', 'album', 'composers', 'publishers', 'isrc', 'genre', 'mood', 'bpm', 'key'];

export function loadShownFields() {
  try {
    const saved = JSON.parse(localStorage.getItem(fieldsKey) ?? 'null');
    if (Array.isArray(saved)) return fieldIds.filter((f) => saved.includes(f));
  } catch {
    // A damaged preference gives the usual columns.
  }
  return defaultShown;
}

export function saveShownFields(shown) {
  try {
    localStorage.setItem(fieldsKey, JSON.stringify(shown));
  } catch {
    // Storage full or unavailable: the choice holds for this session only.
  }
}

const layoutsKey = 'zelv.csvMappings';

// Column layouts the user saved from an import preview: [{name, columns}].
export function loadLayouts() {
  try {
    const saved = JSON.parse(localStorage.getItem(layoutsKey) ?? '[]');
    return Array.isArray(saved) ? saved.filter((l) => l && typeof l.name === 'string' && Array.isArray(l.columns)) : [];
  } catch {
    return [];
  }
}

export function saveLayout(name, columns) {
  const list = loadLayouts().filter((l) => l.name !== name);
  list.push({ name, columns });
  try {
    localStorage.setItem(layoutsKey, JSON.stringify(list));
  } catch {
    // As above.
  }
  return list;
}

const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// The value a cell shows: the user's edit when there is one, else what the file holds.
export function valueOf(edits, row, field) {
  const own = edits[row.relPath];
  if (own && has(own, field)) return own[field];
  return row.meta?.[field] ?? '';
}

export const isChanged = (edits, row, field) => {
  const own = edits[row.relPath];
  return Boolean(own && has(own, field));
};

// The whole set of values a file is to carry, as the commands take it: empty values left out,
// so a cleared cell asks for the field's removal.
export function metaOf(edits, row) {
  const meta = {};
  for (const f of fieldIds) {
    const v = valueOf(edits, row, f);
    if (v !== '') meta[f] = v;
  }
  return meta;
}

// One list item per file, as write and spreadsheet commands take the table.
export const tableFiles = (rows, edits) => rows.map((r) => ({ relPath: r.relPath, meta: metaOf(edits, r) }));

// A value added to a list field joins the items already there (once); any other field takes it.
export function addedValue(current, field, value) {
  if (!listFields.has(field) || current.trim() === '') return value;
  const items = current.split(/[,;]/).map((s) => s.trim()).filter(Boolean);
  if (items.some((i) => i.toLowerCase() === value.toLowerCase())) return current;
  return [...items, value].join(', ');
}

function applyPatch(edits, patch, side) {
  const next = { ...edits };
  for (const p of patch) {
    const own = { ...(next[p.rel] ?? {}) };
    const v = p[side];
    if (v === undefined) delete own[p.field];
    else own[p.field] = v;
    if (Object.keys(own).length) next[p.rel] = own;
    else delete next[p.rel];
  }
  return next;
}

// The table with its edits and the two histories (`past` for Undo, `future` for Redo). `change`
// takes [{row, field, value}] as one undoable step; a value equal to what the file holds drops
// the edit rather than keeping it.
export function useMetaTable(key) {
  const [state, setState] = useKept(key, { rows: [], edits: {}, past: [], future: [] });
  const load = (rows) => setState({ rows, edits: {}, past: [], future: [] });
  const change = (list) => {
    setState((s) => {
      const patch = [];
      const seen = new Map();
      for (const { row, field, value } of list) {
        const key = `${row.relPath}\u0000${field}`;
        const own = s.edits[row.relPath];
        const before = seen.has(key) ? seen.get(key).before : own && has(own, field) ? own[field] : undefined;
        const after = value === (row.meta?.[field] ?? '') ? undefined : value;
        if (seen.has(key)) seen.get(key).after = after;
        else {
          const p = { rel: row.relPath, field, before, after };
          seen.set(key, p);
          patch.push(p);
        }
      }
      const real = patch.filter((p) => p.before !== p.after);
      if (!real.length) return s;
      return { ...s, edits: applyPatch(s.edits, real, 'after'), past: [...s.past, real], future: [] };
    });
  };
  const undo = () => setState((s) => {
    if (!s.past.length) return s;
    const step = s.past[s.past.length - 1];
    return { ...s, edits: applyPatch(s.edits, step, 'before'), past: s.past.slice(0, -1), future: [...s.future, step] };
  });
  const redo = () => setState((s) => {
    if (!s.future.length) return s;
    const step = s.future[s.future.length - 1];
    return { ...s, edits: applyPatch(s.edits, step, 'after'), past: [...s.past, step], future: s.future.slice(0, -1) };
  });
  return { ...state, load, change, undo, redo };
}

// Tab-separated text copied from a spreadsheet: rows of cells, a quoted cell's quotes undone.
export function parseGrid(text) {
  const lines = text.replace(/\r\n?/g, '\n').replace(/\n$/, '').split('\n');
  return lines.map((line) => line.split('\t').map((cell) => {
    const m = /^"(.*)"$/s.exec(cell);
    return m ? m[1].replace(/""/g, '"') : cell;
  }));
}

export { count as plural } from '../format.js';

// Whether one of the Metadata screen's jobs runs now (a read, a write, a delivery folder or a
// learning run). They share one Stop, and a job starting would take back a Stop pressed for
// another, so none starts while another runs.
export function useMetaJobRunning() {
  const [reading] = useKept('metadata.reading', false);
  const [writing] = useKept('metadata.write.running', false);
  const [packing] = useKept('metadata.package.running', false);
  const [learning] = useKept('metadata.learn.running', false);
  return reading || writing || packing || learning;
}
