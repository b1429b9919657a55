// The workspace: what the window is working on (the opened folder and its latest scan). It belongs
// to the whole window, not to a screen, so it stays while the user moves between screens.
import { useEffect, useState } from 'preact/hooks';
import { channel, invoke } from './bridge.js';
import { tracksFrom } from './parts/BuildPlanChoices.jsx';
import { asideFrom } from './project.js';
import { choicesFrom, joinedByChoices } from './parts/cleanChoices.js';
import { namingTerms } from './parts/studio.js';

// scan: { running, stage, found, done, total, skipped: [{path, reason}], assets: [], summary, problem, mix }
// mix: the folder's DAW mix per file ({source, files: {relPath: {name, lines}}}), null without one.
const idleScan = { running: false, stage: null, found: 0, done: 0, total: 0, skipped: [], assets: [], summary: null, problem: null, mix: null };
// fromZip: the name of the zip archive the folder was unpacked from, null for a folder used in place.
// project: what the user chose for the folder before ({version, root, decisions, clean}), null for
// a folder never saved.
let current = { folder: null, fromZip: null, project: null, scan: idleScan };
const listeners = new Set();

function publish(next) {
  current = next;
  for (const fn of listeners) fn(current);
}

export function workspace() {
  return current;
}

export function setOpenedFolder(folder) {
  publish({ ...current, folder, fromZip: null, project: null });
}

// The folder's project as last saved.
export function setProject(project) {
  if (project.root === current.folder) publish({ ...current, project });
}

function updateScan(change) {
  publish({ ...current, scan: { ...current.scan, ...change(current.scan) } });
}

// Opens `folder` (a folder, or something dropped) and scans it, keeping its progress, skipped entries and assets in the workspace.
// Given a list of several files, they are first gathered into a folder of their own.
export async function openAndScan(folder) {
  const files = Array.isArray(folder) ? folder : null;
  publish({ ...current, folder: files ? null : folder, fromZip: null, project: null, scan: { ...idleScan, running: true, stage: 'finding' } });
  const events = channel((m) => {
    if (m.type === 'stage') updateScan(() => ({ stage: m.stage }));
    else if (m.type === 'found') updateScan(() => ({ found: m.count }));
    else if (m.type === 'progress') updateScan(() => ({ done: m.done, total: m.total }));
    else if (m.type === 'skipped') updateScan((s) => ({ skipped: [...s.skipped, { path: m.path, reason: m.reason }] }));
    else if (m.type === 'asset') updateScan((s) => ({ assets: [...s.assets, m.asset] }));
  });
  try {
    // The source is settled first: a folder is used in place, a zip archive is unpacked into a
    // folder of its own, audio files are gathered into one, and each becomes playable; anything
    // else is refused with the reason.
    const source = files ? await invoke('prepare_files', { paths: files }) : await invoke('prepare_source', { path: folder });
    // What the user chose for the folder when it was last open comes back with it. Not getting it
    // back leaves the folder as if new: the sentence is shown beside the scan's summary.
    let problem = null;
    const project = await invoke('load_project', { root: source.root }).catch((sentence) => {
      problem = String(sentence);
      return null;
    });
    publish({ ...current, folder: source.root, fromZip: source.fromZip ?? null, project });
    // What unpacking or importing left out is listed with what the scan skips, so nothing left
    // behind goes unmentioned.
    const left = (source.skipped ?? []).map(([path, reason]) => ({ path, reason }));
    if (left.length > 0) updateScan((s) => ({ skipped: [...left, ...s.skipped] }));
    const summary = await invoke('scan_folder', { root: source.root, terms: namingTerms(), onEvent: events });
    // The folder joins the recent projects before the scan shows as done, with the tracks its
    // files are arranged into. Not joining them leaves the scan as good as it was: the sentence is
    // shown beside its summary.
    if (!summary.cancelled) {
      const assets = current.scan.assets;
      const tracks = tracksFrom(assets, asideFrom(project, assets), joinedByChoices(choicesFrom(project))).length;
      await invoke('touch_project', { root: summary.root, files: summary.files, tracks })
        .catch((sentence) => { problem = String(sentence); });
    }
    // A mix that can't be described leaves the scan as it is, just without channel lines.
    const mix = await invoke('session_mix', { root: summary.root }).catch(() => null);
    publish({ ...current, folder: summary.root, scan: { ...current.scan, running: false, summary, problem, mix } });
  } catch (sentence) {
    updateScan(() => ({ running: false, problem: String(sentence) }));
  } finally {
    events.close();
  }
}

export function stopScan() {
  return invoke('cancel_scan').catch((sentence) => updateScan(() => ({ problem: String(sentence) })));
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
