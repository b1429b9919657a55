// Presets on the picked rows: a preset's fills applied to each picked file's values, with the
// rights details asked in a dialog that previews the rights text of the first picked file. The
// values come from the same preview a delivery folder uses, so what the table shows is what a
// package would embed. Applying is one step that Undo takes back.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { fieldIds, fieldLabel, metaOf, plural } from './MetadataModel.js';

export const emptyRights = () => ({ owner: '', year: String(new Date().getFullYear()), contact: '', extra: '' });

// Whether a preset uses the rights details at all (a "{rights}" or "{contact}" placeholder).
export const usesRights = (preset) => (preset?.fills ?? []).some((f) => /\{(rights|contact)\}/.test(f.template));

export function usePresets(onProblem) {
  const [presets, setPresets] = useState([]);
  useEffect(() => {
    let live = true;
    invoke('meta_presets').then((list) => live && setPresets(list), (s) => live && onProblem?.(String(s)));
    return () => { live = false; };
  }, []);
  return presets;
}

// The rights details with the rights text they make for `meta`, shown as they are typed.
// It takes the focus when it opens, so Escape answers it at once, and gives it back to the button
// that opened it (`returnTo`, its id, as a click doesn't always focus it) when it closes.
export function RightsDialog({ meta, rights, onRights, onDone, onCancel, doneLabel, returnTo }) {
  const [text, setText] = useState('');
  const box = useRef(null);
  useEffect(() => {
    const opener = returnTo || document.activeElement?.id || null;
    box.current?.querySelector('input')?.focus();
    return () => requestAnimationFrame(() => {
      const here = document.activeElement;
      if (here && here !== document.body && here.isConnected) return;
      ((opener && document.getElementById(opener)) || document.getElementById('screen-title'))?.focus();
    });
  }, []);
  useEffect(() => {
    let live = true;
    invoke('meta_rights_text', { meta, rights }).then((t) => live && setText(t), () => live && setText(''));
    return () => { live = false; };
  }, [JSON.stringify(meta), rights.owner, rights.year, rights.contact, rights.extra]);
  const field = (key, label, hint) => (
    <label class="block">
      {label}
      <input type="text" id={`meta-rights-${key}`} value={rights[key]} placeholder={hint}
        onInput={(e) => onRights({ ...rights, [key]: e.currentTarget.value })} />
    </label>
  );
  return (
    <div class="meta-confirm meta-rights" id="meta-rights" role="dialog" aria-labelledby="meta-rights-heading" ref={box}
      onKeyDown={(e) => e.key === 'Escape' && onCancel()}>
      <h2 id="meta-rights-heading">Rights details</h2>
      {field('owner', 'Owner of the sound recording', 'Name of the label or owner')}
      {field('year', 'Year', '')}
      {field('contact', 'Contact', 'An e-mail or address for licensing')}
      {field('extra', 'One more sentence', '')}
      <p class="muted">The rights text of the first file:</p>
      <p class="meta-rights-text" id="meta-rights-text">{text || 'Nothing to say yet: fill in the owner, or give the files writers, publishers or codes.'}</p>
      <div class="buttons">
        <button type="button" class="primary" id="meta-rights-done" onClick={onDone}>{doneLabel}</button>
        <button type="button" class="secondary" onClick={onCancel}>Cancel</button>
      </div>
    </div>
  );
}

export function MetadataPresets({ table, pickedRows }) {
  const { line, setLine, problem, busy, attempt } = useAttempt();
  const presets = usePresets((s) => attempt(() => Promise.reject(s)));
  const [chosen, setChosen] = useState(null);
  const [asking, setAsking] = useState(false);
  const [rights, setRights] = useState(emptyRights);
  const preset = presets.find((p) => p.name === chosen) ?? presets[0];

  const apply = () => attempt(async () => {
    setAsking(false);
    const items = pickedRows.map((r) => ({ relPath: r.relPath, meta: metaOf(table.edits, r) }));
    const previewed = await invoke('meta_package_preview', {
      request: { items, destination: '', preset, rights, columns: [], template: null },
    });
    const byRel = new Map(pickedRows.map((r) => [r.relPath, r]));
    const list = [];
    for (const item of previewed) {
      const row = byRel.get(item.relPath);
      if (!row) continue;
      for (const f of fieldIds) {
        const before = metaOf(table.edits, row)[f] ?? '';
        const after = item.meta[f] ?? '';
        if (before !== after) list.push({ row, field: f, value: after });
      }
    }
    table.change(list);
    const files = new Set(list.map((c) => c.row.relPath)).size;
    setLine(files ? `“${preset.name}” changed ${plural(files, 'file', 'files')}.` : `“${preset.name}” changes nothing in the picked files.`);
  });

  return (
    <div class="meta-presets" id="meta-presets">
      <div class="run-line">
        <label>
          Preset{' '}
          <select id="meta-preset" value={preset?.name ?? ''} onChange={(e) => setChosen(e.currentTarget.value)}>
            {presets.map((p) => <option key={p.name} value={p.name}>{p.name}</option>)}
          </select>
        </label>
        <button type="button" class="secondary" id="meta-preset-apply" disabled={!preset || !pickedRows.length || busy}
          onClick={() => (usesRights(preset) ? setAsking(true) : apply())}>
          {pickedRows.length ? `Apply to ${plural(pickedRows.length, 'picked row', 'picked rows')}…` : 'Pick rows to apply a preset'}
        </button>
      </div>
      {preset && <p class="muted" id="meta-preset-notes">{preset.notes}</p>}
      {preset?.fills?.length > 0 && (
        <ul class="muted">
          {preset.fills.map((f, i) => (
            <li key={i}>{fieldLabel[f.field] ?? f.field}: {f.mode === 'addTo' ? 'adds' : 'fills when empty'} “{f.template}”</li>
          ))}
        </ul>
      )}
      {asking && pickedRows.length > 0 && (
        <RightsDialog meta={metaOf(table.edits, pickedRows[0])} rights={rights} onRights={setRights} onDone={apply}
          onCancel={() => setAsking(false)} doneLabel={`Apply to ${plural(pickedRows.length, 'row', 'rows')}`} returnTo="meta-preset-apply" />
      )}
      {problem && <p class="problem" id="meta-presets-problem">{problem}</p>}
      {line && <p class="notice" id="meta-presets-line">{line}</p>}
    </div>
  );
}
