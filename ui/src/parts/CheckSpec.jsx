// The specification a delivery is checked against: started from a spec of the studio profile, an
// example or a blank spec, opened from a .zelvspec file, edited, saved as a new revision and
// shared. The state lives in the screen (`useCheckSpec`), so it stays while the other tab is shown.
import { useEffect, useState } from 'preact/hooks';
import { useKept } from '../store.js';
import { invoke, shell } from '../bridge.js';
import { ShareSpec } from './Replies.jsx';
import { SpecEditor } from './SpecEditor.jsx';
import { profileInUse } from './studio.js';

const blankSpec = () => ({ zelvspec: 1, name: '', revision: 1 });
const specFilters = [{ name: 'Delivery specs', extensions: ['zelvspec'] }];

// The file name proposed for a specification: characters no file name may hold become spaces.
export function specFileName(name) {
  const plain = String(name ?? '').replace(/[\\/:*?"<>|]+/g, ' ').replace(/\s+/g, ' ').trim();
  return `${plain || 'Delivery spec'}.zelvspec`;
}

// The spec being edited and what it can start from; `attempt` (from useAttempt) runs each action
// and keeps its refusal to show; with a `key` the draft is kept in the app store.
export function useCheckSpec(attempt, key) {
  // The specifications of the studio profile in use, as it was when the screen opened.
  const [profileSpecs] = useState(() => {
    const specs = profileInUse()?.specs;
    return Array.isArray(specs) ? specs : [];
  });
  const [examples, setExamples] = useKept(key && `${key}.examples`, []);
  const [presets, setPresets] = useKept(key && `${key}.presets`, []);
  const [spec, setSpec] = useKept(key && `${key}.spec`, null);
  // The specification as last opened, picked or saved: what a save records its edits against.
  const [original, setOriginal] = useKept(key && `${key}.original`, null);
  const [edited, setEdited] = useKept(key && `${key}.edited`, false);
  const [saved, setSaved] = useKept(key && `${key}.saved`, null);
  // The studio profile's specs as they were when the spec was last chosen.
  const [profileSeen, setProfileSeen] = useKept(key && `${key}.profileSeen`, null);

  useEffect(() => {
    attempt(async () => {
      const [presetList, list] = await Promise.all([invoke('delivery_presets'), invoke('delivery_examples')]);
      setPresets(presetList);
      setExamples(list);
      const first = profileSpecs[0] ?? list[0] ?? null;
      // A spec kept from an earlier visit stays, unless the studio profile in use changed since
      // and the spec wasn't edited: then the screen opens on the profile's first, as at the start.
      const seen = JSON.stringify(profileSpecs);
      const fresh = profileSeen !== null && profileSeen !== seen && !edited;
      setSpec((s) => (s && !fresh ? s : first ?? blankSpec()));
      setOriginal((o) => (o && !fresh ? o : first));
      setProfileSeen(seen);
    });
  }, []);

  const show = (next, from) => {
    setSpec(next);
    setOriginal(from);
    setEdited(false);
    setSaved(null);
  };
  const open = () => attempt(async () => {
    const chosen = await shell('open_dialog', { title: 'Open a delivery spec', filters: specFilters });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const opened = await invoke('delivery_open_spec', { path });
    show(opened, opened);
  });
  // "Start from…": a spec of the studio profile, an example, or a blank spec that has no original.
  const startFrom = (e) => {
    const v = e.currentTarget.value;
    e.currentTarget.value = '';
    if (v === 'blank') return show(blankSpec(), null);
    if (v.startsWith('profile:')) {
      const p = profileSpecs[Number(v.slice(8))];
      return p && show(p, p);
    }
    const i = Number(v);
    if (examples[i]) show(examples[i], examples[i]);
  };
  const edit = (next) => {
    setSpec(next);
    setEdited(true);
    setSaved(null);
  };
  const save = () => attempt(async () => {
    setSaved(null);
    const path = await shell('save_dialog', {
      title: 'Save a delivery spec',
      defaultPath: specFileName(spec.name),
      filters: specFilters,
    });
    if (!path) return;
    // An edited spec is a new revision of the one it started from.
    const toSave = edited ? { ...spec, revision: (spec.revision ?? 1) + 1 } : spec;
    const answer = await invoke('delivery_save_spec', {
      path,
      spec: toSave,
      original,
      offsetMins: -new Date().getTimezoneOffset(),
    });
    const name = path.split('/').pop().replace(/(\.[^.]*)?$/, (ext) => (ext === '.zelvspec' ? ext : '.zelvspec'));
    let line = `Saved as ${name} (revision ${answer.revision}).`;
    if (answer.origin?.changedByYou && !original?.origin?.changedByYou) {
      line += ' It\'s marked "changed by you", so it isn\'t passed off as the original.';
    }
    show(answer, answer);
    setSaved(line);
  });
  return { profileSpecs, examples, presets, spec, edited, saved, open, startFrom, edit, save };
}

// The spec's controls and editor; `children` (the button that runs the check) sit under the editor.
export function CheckSpec({ draft, running, children }) {
  const { profileSpecs, examples, presets, spec, edited, saved } = draft;
  return (
    <>
      <div class="chooser">
        <select id="start-from" disabled={running} value="" onChange={draft.startFrom} aria-label="Start from…">
          <option value="" disabled>Start from…</option>
          {profileSpecs.map((x, i) => <option key={`p${i}`} value={`profile:${i}`}>{`${x.name} (studio profile)`}</option>)}
          {examples.map((x, i) => <option key={i} value={i}>{x.name}</option>)}
          <option value="blank">A blank spec</option>
        </select>
        <button type="button" id="open-spec" disabled={running} onClick={draft.open}>Open .zelvspec…</button>
        <button type="button" id="save-spec" disabled={running || !spec} onClick={draft.save}>Save as .zelvspec…</button>
        {spec && (
          <span class="chosen" id="spec-name">
            {`${spec.name || 'A blank spec'} (revision ${spec.revision ?? 1})`}{edited ? ' · edited' : ''}
          </span>
        )}
      </div>
      {spec && <SpecEditor spec={spec} presets={presets} onChange={draft.edit} disabled={running} />}
      {children}
      {saved && <p id="spec-saved">{saved}</p>}
      {spec && <ShareSpec spec={spec} />}
    </>
  );
}
