// The specification editor: every rule block of a delivery spec, each field checked as the user
// types (a field with a problem says so under it and leaves the spec as it was), and the loudness
// presets between "No loudness rule" and "My own numbers".
import { useEffect, useState } from 'preact/hooks';
import './delivery.css';

const streamingNote =
  ' Streaming services turn louder masters down rather than reject them: treat this as a guide.';

const formats = [['wav', 'WAV'], ['aiff', 'AIFF'], ['flac', 'FLAC'], ['mp3', 'MP3'], ['m4a', 'M4A'], ['ogg', 'Ogg']];
const versionKinds = [
  ['fullMix', 'Full mix'], ['instrumental', 'Instrumental'], ['underscore', 'Underscore'], ['clean', 'Clean'],
  ['explicit', 'Explicit'], ['aCappella', 'A cappella'], ['cut60', '60 s cut'], ['cut30', '30 s cut'],
  ['cut15', '15 s cut'], ['alternate', 'Alternate'],
];
const tagFields = [
  ['title', 'Title'], ['artist', 'Artist'], ['album', 'Album'], ['composers', 'Composers'],
  ['publishers', 'Publishers'], ['isrc', 'ISRC'], ['iswc', 'ISWC'], ['pro', 'PRO'],
  ['catalogueNumber', 'Catalogue number'], ['description', 'Description'], ['bpm', 'BPM'], ['key', 'Key'],
  ['genre', 'Genre'], ['mood', 'Mood'], ['instrumentation', 'Instrumentation'], ['versionType', 'Version type'],
  ['explicit', 'Explicit'], ['vocals', 'Vocals'], ['tempoFeel', 'Tempo feel'], ['keywords', 'Keywords'],
];

// What each optional block holds when the user turns it on.
const fresh = {
  naming: { pattern: '', includeStems: false },
  truePeak: { maxDbtp: -1, toleranceDb: 0, appliesTo: 'mixes' },
  nullTest: { maxResidualDb: -60 },
  quality: { noClipping: true, noSilentFiles: true, noLimiting: false, noDualMono: false, appliesTo: 'all' },
  stemsStartTogether: { toleranceFrames: 0 },
  metadata: { required: [], requiredOnStems: false, validCodes: false, sameAcrossVersions: [] },
  audiobook: {},
};

// A copy of `obj` with `value` at the dotted `path`; null or undefined drops the key.
export function setAt(obj, path, value) {
  const [head, ...rest] = path.split('.');
  const out = { ...(obj ?? {}) };
  if (rest.length) out[head] = setAt(out[head], rest.join('.'), value);
  else if (value === null || value === undefined) delete out[head];
  else out[head] = value;
  return out;
}
export const getAt = (obj, path) => path.split('.').reduce((o, k) => (o == null ? undefined : o[k]), obj);

// The problem with a typed number, or null; `whole` asks for a whole number, `min` a lower bound.
export function numberProblem(text, { optional, whole, min, max }) {
  const t = text.trim();
  if (t === '') return optional ? null : 'Type a number.';
  const n = Number(t);
  if (!Number.isFinite(n)) return 'Type a number, like -23 or 0.5.';
  if (whole && !Number.isInteger(n)) return 'Type a whole number.';
  if (min != null && n < min) return `Type ${min} or more.`;
  if (max != null && n > max) return `Type ${max} or less.`;
  return null;
}

// The problem with a typed list of whole numbers, or null.
export function listProblem(text, { min, max }) {
  const parts = text.split(',').map((s) => s.trim()).filter((s) => s !== '');
  for (const p of parts) {
    const n = Number(p);
    if (!Number.isInteger(n)) return `"${p}" isn't a whole number: separate the values with commas.`;
    if (n < min || n > max) return `${p} is out of range (${min} to ${max}).`;
  }
  return null;
}

let serial = 0;
const nextId = () => `spec-field-${++serial}`;

function Field({ label, problem, children, id }) {
  return (
    <div class={`spec-field${problem ? ' has-problem' : ''}`}>
      <label for={id}>{label}</label>
      {children}
      {problem && <div class="field-problem" id={`${id}-problem`}>{problem}</div>}
    </div>
  );
}

// A number kept as typed; only a number without a problem reaches the spec.
function NumberField({ label, value, onValue, unit, optional, whole, min, max, name, disabled }) {
  const [id] = useState(nextId);
  const [text, setText] = useState(value == null ? '' : String(value));
  useEffect(() => {
    if (text.trim() === '' ? value != null : Number(text) !== value) setText(value == null ? '' : String(value));
  }, [value]);
  const problem = numberProblem(text, { optional, whole, min, max });
  return (
    <Field label={label} problem={problem} id={id}>
      <span class="with-unit">
        <input id={id} name={name} type="text" inputmode="decimal" size="10" value={text} disabled={disabled}
          placeholder={optional ? 'Not checked' : ''}
          onInput={(e) => {
            const t = e.currentTarget.value;
            setText(t);
            if (!numberProblem(t, { optional, whole, min, max })) onValue(t.trim() === '' ? null : Number(t));
          }} />
        {unit && <span class="unit">{unit}</span>}
      </span>
    </Field>
  );
}

function ListField({ label, value, onValue, unit, min, max, name, disabled }) {
  const [id] = useState(nextId);
  const shown = (v) => (v ?? []).join(', ');
  const parse = (t) => t.split(',').map((s) => s.trim()).filter((s) => s !== '').map(Number);
  const [text, setText] = useState(shown(value));
  // A change from outside (another spec picked) replaces the text; the user's own typing stays as typed.
  useEffect(() => {
    if (shown(parse(text)) !== shown(value)) setText(shown(value));
  }, [value]);
  const problem = listProblem(text, { min, max });
  return (
    <Field label={label} problem={problem} id={id}>
      <span class="with-unit">
        <input id={id} name={name} type="text" size="22" value={text} disabled={disabled} placeholder="Any"
          onInput={(e) => {
            const t = e.currentTarget.value;
            setText(t);
            if (!listProblem(t, { min, max })) onValue(parse(t));
          }} />
        {unit && <span class="unit">{unit}</span>}
      </span>
    </Field>
  );
}

function TextField({ label, value, onValue, problem, name, disabled, wide }) {
  const [id] = useState(nextId);
  return (
    <Field label={label} problem={problem} id={id}>
      <input id={id} name={name} type="text" size={wide ? 40 : 22} value={value ?? ''} disabled={disabled}
        onInput={(e) => onValue(e.currentTarget.value)} />
    </Field>
  );
}

function Check({ label, checked, onValue, disabled, name }) {
  return (
    <label class="spec-check">
      <input type="checkbox" name={name} checked={!!checked} disabled={disabled}
        onChange={(e) => onValue(e.currentTarget.checked)} />{' '}{label}
    </label>
  );
}

function Choices({ label, options, value, onValue, disabled, name }) {
  const chosen = new Set(value ?? []);
  return (
    <fieldset class="spec-choices" name={name}>
      <legend>{label}</legend>
      {options.map(([word, words]) => (
        <Check key={word} label={words} checked={chosen.has(word)} disabled={disabled}
          onValue={(on) => onValue(options.map(([w]) => w).filter((w) => (w === word ? on : chosen.has(w))))} />
      ))}
    </fieldset>
  );
}

function Pick({ label, options, value, onValue, disabled, name }) {
  const [id] = useState(nextId);
  return (
    <Field label={label} id={id}>
      <select id={id} name={name} value={value} disabled={disabled} onChange={(e) => onValue(e.currentTarget.value)}>
        {options.map(([word, words]) => <option key={word} value={word}>{words}</option>)}
      </select>
    </Field>
  );
}

// A rule block with its switch: off leaves the block out of the spec.
function Block({ title, on, onToggle, children, name }) {
  return (
    <section class={`spec-block${on ? '' : ' off'}`} data-block={name}>
      <h3>
        {onToggle
          ? <label><input type="checkbox" name={`${name}-on`} checked={on} onChange={(e) => onToggle(e.currentTarget.checked)} />{' '}{title}</label>
          : title}
      </h3>
      {on && <div class="spec-fields">{children}</div>}
    </section>
  );
}

function LoudnessBlock({ spec, presets, set, disabled }) {
  const rule = spec.loudness;
  const preset = rule?.preset ? presets.find((p) => p.id === rule.preset) : null;
  const choice = !rule ? 'none' : preset ? preset.id : 'own';
  const choose = (e) => {
    const v = e.currentTarget.value;
    if (v === 'none') return set('loudness', null);
    if (v === 'own') return set('loudness', { targetLufs: -23, toleranceLu: 1, appliesTo: 'mixes', ...rule, preset: null });
    const p = presets.find((x) => x.id === v);
    if (!p) return;
    set(null, (s) => ({
      ...s,
      loudness: { appliesTo: 'mixes', ...s.loudness, preset: p.id, targetLufs: p.targetLufs, toleranceLu: p.toleranceLu },
      truePeak: { toleranceDb: 0, appliesTo: 'mixes', ...s.truePeak, maxDbtp: p.truePeakMaxDbtp },
    }));
  };
  const group = (kind) => presets.filter((p) => p.kind === kind)
    .map((p) => <option key={p.id} value={p.id}>{`${p.name}: ${p.targetLufs} LUFS`}</option>);
  // Typing a target or tolerance makes the numbers the user's own.
  const own = (key) => (v) => set(null, (s) => ({ ...s, loudness: { ...s.loudness, [key]: v, preset: null } }));
  return (
    <Block title="Loudness" on name="loudness">
      <div class="spec-field">
        <select id="loudness-preset" disabled={disabled} value={choice} onChange={choose}>
          <option value="none">No loudness rule</option>
          <optgroup label="Broadcast">{group('broadcast')}</optgroup>
          <optgroup label="Streaming">{group('streaming')}</optgroup>
          <option value="own">My own numbers</option>
        </select>
        {preset && (
          <p class="preset-note" id="loudness-preset-note">
            {preset.note}{preset.kind === 'streaming' ? streamingNote : ''}
          </p>
        )}
      </div>
      {rule && (
        <>
          <NumberField label="Target" unit="LUFS" name="loudness.targetLufs" value={rule.targetLufs} max={0} onValue={own('targetLufs')} disabled={disabled} />
          <NumberField label="Tolerance, either side" unit="LU" name="loudness.toleranceLu" value={rule.toleranceLu} min={0} onValue={own('toleranceLu')} disabled={disabled} />
          <Pick label="Applies to" name="loudness.appliesTo" value={rule.appliesTo ?? 'mixes'} disabled={disabled}
            options={[['mixes', 'Mixes'], ['all', 'Every file, stems too']]} onValue={(v) => set('loudness.appliesTo', v)} />
          <Check label="Measure dialogue only (dialogue-gated)" name="loudness.dialogueGated" checked={rule.dialogueGated} disabled={disabled} onValue={(v) => set('loudness.dialogueGated', v)} />
          <NumberField label="Loudest short-term" unit="LUFS" optional name="loudness.maxShortTermLufs" value={rule.maxShortTermLufs} max={0} onValue={(v) => set('loudness.maxShortTermLufs', v)} disabled={disabled} />
          <NumberField label="Widest loudness range" unit="LU" optional min={0} name="loudness.maxRangeLu" value={rule.maxRangeLu} onValue={(v) => set('loudness.maxRangeLu', v)} disabled={disabled} />
          <NumberField label="Narrowest loudness range" unit="LU" optional min={0} name="loudness.minRangeLu" value={rule.minRangeLu} onValue={(v) => set('loudness.minRangeLu', v)} disabled={disabled} />
        </>
      )}
    </Block>
  );
}

function AudiobookBlock({ rule, set, disabled }) {
  const n = (label, key, unit, extra = {}) => (
    <NumberField key={key} label={label} unit={unit} optional name={`audiobook.${key}`} value={rule[key]} disabled={disabled}
      onValue={(v) => set(`audiobook.${key}`, v)} {...extra} />
  );
  const b = (label, key) => (
    <Check key={key} label={label} name={`audiobook.${key}`} checked={rule[key]} disabled={disabled} onValue={(v) => set(`audiobook.${key}`, v)} />
  );
  const range = (label, key) => (
    <div class="spec-range" key={key}>
      <Check label={label} name={`audiobook.${key}`} checked={rule[key] != null} disabled={disabled}
        onValue={(on) => set(`audiobook.${key}`, on ? {} : null)} />
      {rule[key] != null && (
        <>
          <NumberField label="At least" unit="s" optional min={0} name={`audiobook.${key}.min`} value={rule[key].min} disabled={disabled} onValue={(v) => set(`audiobook.${key}.min`, v)} />
          <NumberField label="At most" unit="s" optional min={0} name={`audiobook.${key}.max`} value={rule[key].max} disabled={disabled} onValue={(v) => set(`audiobook.${key}.max`, v)} />
        </>
      )}
    </div>
  );
  return (
    <>
      {n('Quietest RMS', 'rmsMinDb', 'dB')}
      {n('Loudest RMS', 'rmsMaxDb', 'dB')}
      {n('Highest peak', 'peakMaxDb', 'dB')}
      {n('Noise floor at most', 'noiseFloorMaxDb', 'dB')}
      {n('Widest RMS spread between files', 'maxRmsSpreadDb', 'dB', { min: 0 })}
      {n('Longest pause', 'maxPauseSecs', 's', { min: 0 })}
      {n('Longest file', 'maxFileSecs', 's', { min: 0 })}
      {n('Largest file', 'maxFileMb', 'MB', { min: 0 })}
      {n('Largest book, all files', 'maxBookMb', 'MB', { min: 0 })}
      {n('Lowest MP3 bit rate', 'mp3MinKbps', 'kbps', { min: 1, whole: true })}
      {b('No digital silence', 'noDigitalSilence')}
      {b('MP3 at a constant bit rate', 'mp3ConstantBitRate')}
      {b('Same format, rate, channels and bit rate in every file', 'consistent')}
      {b('Opening credits', 'openingCredits')}
      {b('Closing credits', 'closingCredits')}
      {b('No retail sample', 'noRetailSample')}
      {b('Chapters numbered in order', 'chapterNumbering')}
      {range('Room tone at the head', 'headRoomTone')}
      {range('Room tone at the tail', 'tailRoomTone')}
      {range('Retail sample', 'retailSample')}
      <Pick label="File names" name="audiobook.naming" value={rule.naming ?? ''} disabled={disabled}
        options={[['', 'Not checked'], ['isbnPartOfTotal', 'ISBN, part of total'], ['isbnNumbered', 'ISBN, numbered']]}
        onValue={(v) => set('audiobook.naming', v === '' ? null : v)} />
    </>
  );
}

// `spec` is the specification on show; `onChange` gets each edited copy.
export function SpecEditor({ spec, presets, onChange, disabled }) {
  // `path` null hands the whole spec to `fn`.
  const set = (path, value) => onChange(path === null ? value(spec) : setAt(spec, path, value));
  const toggle = (key) => (on) => set(key, on ? fresh[key] : null);
  const audio = spec.audio ?? {};
  const q = spec.quality;
  const m = spec.metadata;
  return (
    <details class="spec-editor" id="spec-editor">
      <summary>Edit the spec</summary>
      <Block title="About this spec" on name="about">
        <TextField label="Name" name="name" wide value={spec.name} disabled={disabled}
          problem={spec.name.trim() === '' ? 'Give the spec a name.' : null} onValue={(v) => set('name', v)} />
        <TextField label="Author" name="author" value={spec.author} disabled={disabled} onValue={(v) => set('author', v)} />
        <TextField label="Notes" name="notes" wide value={spec.notes} disabled={disabled} onValue={(v) => set('notes', v)} />
      </Block>
      <Block title="Audio format" on name="audio">
        <ListField label="Sample rates" unit="Hz" name="audio.sampleRates" min={8000} max={768000} value={audio.sampleRates}
          disabled={disabled} onValue={(v) => set('audio.sampleRates', v)} />
        <ListField label="Bit depths" unit="bits" name="audio.bitDepths" min={8} max={64} value={audio.bitDepths}
          disabled={disabled} onValue={(v) => set('audio.bitDepths', v)} />
        <ListField label="Channels" name="audio.channels" min={1} max={64} value={audio.channels}
          disabled={disabled} onValue={(v) => set('audio.channels', v)} />
        <Choices label="File formats (none ticked: any)" name="audio.formats" options={formats} value={audio.formats}
          disabled={disabled} onValue={(v) => set('audio.formats', v)} />
      </Block>
      <Block title="File names" on={!!spec.naming} onToggle={toggle('naming')} name="naming">
        {spec.naming && (
          <>
            <TextField label="Pattern" name="naming.pattern" wide value={spec.naming.pattern} disabled={disabled}
              problem={spec.naming.pattern.trim() === '' ? 'Type the pattern names must follow.' : null}
              onValue={(v) => set('naming.pattern', v)} />
            <Check label="Stems follow it too" name="naming.includeStems" checked={spec.naming.includeStems} disabled={disabled} onValue={(v) => set('naming.includeStems', v)} />
          </>
        )}
      </Block>
      <Block title="Versions and stems" on name="versions">
        <Choices label="Versions every track needs" name="versions" options={versionKinds} value={spec.versions}
          disabled={disabled} onValue={(v) => set('versions', v)} />
        <Check label="Every track comes with stems" name="requireStems" checked={spec.requireStems} disabled={disabled} onValue={(v) => set('requireStems', v)} />
        <NumberField label="Versions may differ in length by at most" unit="s" optional min={0} name="maxLengthVarianceSecs"
          value={spec.maxLengthVarianceSecs} disabled={disabled} onValue={(v) => set('maxLengthVarianceSecs', v)} />
        <NumberField label="… or by at most" unit="samples" optional whole min={0} name="maxLengthVarianceFrames"
          value={spec.maxLengthVarianceFrames} disabled={disabled} onValue={(v) => set('maxLengthVarianceFrames', v)} />
      </Block>
      <LoudnessBlock spec={spec} presets={presets} set={set} disabled={disabled} />
      <Block title="True peak" on={!!spec.truePeak} onToggle={toggle('truePeak')} name="truePeak">
        {spec.truePeak && (
          <>
            <NumberField label="Ceiling" unit="dBTP" name="truePeak.maxDbtp" max={0} value={spec.truePeak.maxDbtp} disabled={disabled} onValue={(v) => set('truePeak.maxDbtp', v)} />
            {/* A spec file leaves a tolerance of 0 out, so a missing one is 0, not an empty field. */}
            <NumberField label="Tolerance" unit="dB" name="truePeak.toleranceDb" min={0} value={spec.truePeak.toleranceDb ?? 0} disabled={disabled} onValue={(v) => set('truePeak.toleranceDb', v)} />
            <Pick label="Applies to" name="truePeak.appliesTo" value={spec.truePeak.appliesTo ?? 'mixes'} disabled={disabled}
              options={[['mixes', 'Mixes'], ['all', 'Every file, stems too']]} onValue={(v) => set('truePeak.appliesTo', v)} />
          </>
        )}
      </Block>
      <Block title="Stems null against the mix" on={!!spec.nullTest} onToggle={toggle('nullTest')} name="nullTest">
        {spec.nullTest && (
          <NumberField label="Left over at most" unit="dB" name="nullTest.maxResidualDb" max={0} value={spec.nullTest.maxResidualDb}
            disabled={disabled} onValue={(v) => set('nullTest.maxResidualDb', v)} />
        )}
      </Block>
      <Block title="Stems start together" on={!!spec.stemsStartTogether} onToggle={toggle('stemsStartTogether')} name="stemsStartTogether">
        {spec.stemsStartTogether && (
          <NumberField label="Starts may differ by at most" unit="samples" whole min={0} name="stemsStartTogether.toleranceFrames"
            value={spec.stemsStartTogether.toleranceFrames} disabled={disabled} onValue={(v) => set('stemsStartTogether.toleranceFrames', v)} />
        )}
      </Block>
      <Block title="Audio quality" on={!!q} onToggle={toggle('quality')} name="quality">
        {q && (
          <>
            <Check label="No clipping" name="quality.noClipping" checked={q.noClipping} disabled={disabled} onValue={(v) => set('quality.noClipping', v)} />
            <Check label="No silent or blank files" name="quality.noSilentFiles" checked={q.noSilentFiles} disabled={disabled} onValue={(v) => set('quality.noSilentFiles', v)} />
            <Check label="No heavy master limiting" name="quality.noLimiting" checked={q.noLimiting} disabled={disabled} onValue={(v) => set('quality.noLimiting', v)} />
            <Check label="No dual mono" name="quality.noDualMono" checked={q.noDualMono} disabled={disabled} onValue={(v) => set('quality.noDualMono', v)} />
            <NumberField label="DC offset at most" unit="%" optional min={0} name="quality.maxDcOffsetPct" value={q.maxDcOffsetPct} disabled={disabled} onValue={(v) => set('quality.maxDcOffsetPct', v)} />
            <NumberField label="Headroom at least" unit="dB" optional min={0} name="quality.minHeadroomDb" value={q.minHeadroomDb} disabled={disabled} onValue={(v) => set('quality.minHeadroomDb', v)} />
            <NumberField label="Phase correlation at least" optional min={-1} max={1} name="quality.minCorrelation" value={q.minCorrelation} disabled={disabled} onValue={(v) => set('quality.minCorrelation', v)} />
            <Pick label="Applies to" name="quality.appliesTo" value={q.appliesTo ?? 'all'} disabled={disabled}
              options={[['all', 'Every file'], ['mixes', 'Mixes'], ['stems', 'Stems']]} onValue={(v) => set('quality.appliesTo', v)} />
          </>
        )}
      </Block>
      <Block title="Tags" on={!!m} onToggle={toggle('metadata')} name="metadata">
        {m && (
          <>
            <Choices label="Tags every file needs" name="metadata.required" options={tagFields} value={m.required} disabled={disabled} onValue={(v) => set('metadata.required', v)} />
            <Check label="Stems need them too" name="metadata.requiredOnStems" checked={m.requiredOnStems} disabled={disabled} onValue={(v) => set('metadata.requiredOnStems', v)} />
            <Check label="ISRC, ISWC and IPI codes are well formed" name="metadata.validCodes" checked={m.validCodes} disabled={disabled} onValue={(v) => set('metadata.validCodes', v)} />
            <Choices label="Tags the same on every version of a track" name="metadata.sameAcrossVersions" options={tagFields} value={m.sameAcrossVersions} disabled={disabled} onValue={(v) => set('metadata.sameAcrossVersions', v)} />
          </>
        )}
      </Block>
      <Block title="Audiobook" on={!!spec.audiobook} onToggle={toggle('audiobook')} name="audiobook">
        {spec.audiobook && <AudiobookBlock rule={spec.audiobook} set={set} disabled={disabled} />}
      </Block>
    </details>
  );
}
