// Library: every sound of the folders and sample libraries scanned so far, read from what the scans
// left behind. A filterable, sortable list; the selected sound's waveform and details; stars that
// keep favourites; collections of sounds gathered from the list.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';
import { PlayButton } from '../parts/PlayButton.jsx';
import { ProgressLine } from '../parts/ProgressLine.jsx';
import { noteError } from '../parts/reports.jsx';
import { useWorkspace } from '../workspace.js';
import { duration, sampleRate, tempo } from '../format.js';
import { InlineAsk } from '../parts/InlineAsk.jsx';
import { SortTable, useSorted } from '../parts/SortTable.jsx';

const groupNames = {
  drums: 'Drums', bass: 'Bass', guitars: 'Guitars', keys: 'Keys', synths: 'Synths',
  stringsBrass: 'Strings and Brass', vocals: 'Vocals', fx: 'FX', reference: 'Reference', unknown: 'Unknown',
};
const groupName = (g) => groupNames[g] ?? (g || 'Unknown');

// Two entries are one sound when their paths match, or both carry the same audio hash.
const sameSound = (a, b) => a.absPath === b.absPath || (a.audioHash != null && a.audioHash === b.audioHash);

const nameOf = (e) => e.trackName ?? e.fileName ?? e.relPath;

const columns = [
  { id: 'name', label: 'Name', value: nameOf, text: nameOf },
  { id: 'instrument', label: 'Instrument', value: (e) => e.instrument ?? '', text: (e) => e.instrument ?? '' },
  { id: 'group', label: 'Group', value: (e) => groupName(e.group), text: (e) => groupName(e.group) },
  { id: 'length', label: 'Length', value: (e) => e.durationSecs, text: (e) => duration(e.durationSecs) },
  { id: 'rate', label: 'Rate', value: (e) => e.sampleRate, text: (e) => sampleRate(e.sampleRate) },
  { id: 'tempo', label: 'Tempo', value: (e) => e.tempoBpm, text: (e) => tempo(e.tempoBpm) },
  { id: 'key', label: 'Key', value: (e) => e.key ?? '', text: (e) => e.key ?? '' },
];


function Waveform({ entry }) {
  const [state, setState] = useState({ path: null });
  useEffect(() => {
    let live = true;
    setState({ path: entry.absPath, loading: true });
    if (!entry.exists) {
      setState({ path: entry.absPath, problem: 'This file has been moved or deleted.' });
      return undefined;
    }
    invoke('audio_waveform', { path: entry.absPath, points: 400 })
      .then((w) => live && setState({ path: entry.absPath, waveform: w.waveform }))
      .catch((sentence) => live && setState({ path: entry.absPath, problem: String(sentence) }));
    return () => { live = false; };
  }, [entry.absPath, entry.exists]);
  if (state.problem) return <p class="problem" id="waveform-problem">{state.problem}</p>;
  if (!state.waveform) return <div class="waveform loading" id="library-waveform" aria-busy="true">Drawing the waveform…</div>;
  const { mins, maxs } = state.waveform;
  const n = Math.max(mins.length, 1);
  let d = '';
  for (let i = 0; i < mins.length; i += 1) {
    const x = ((i + 0.5) / n) * 400;
    const top = 40 - Math.max(0, Math.min(1, maxs[i])) * 38;
    const bottom = 40 - Math.max(-1, Math.min(0, mins[i])) * 38;
    d += `M${x.toFixed(1)} ${top.toFixed(1)}V${Math.max(bottom, top + 0.5).toFixed(1)}`;
  }
  return (
    <svg class="waveform" id="library-waveform" viewBox="0 0 400 80" preserveAspectRatio="none" role="img"
      aria-label={`Waveform of ${entry.fileName}`} data-points={mins.length}>
      <path d={d} />
    </svg>
  );
}

// What a classification rests on, in the user's words.
const sourceWords = {
  filename: "The file's name", userLexicon: 'Your own terms', audio: 'How it sounds', user: 'You', none: 'Nothing to go on',
};
// The project and the label may name the two vocal groups apart; the library lists both as vocals.
const libraryGroup = (g) => (g === 'leadVocal' || g === 'backingVocals' ? 'vocals' : g);

// How the latest scan named the sound, as its asset record carries it: the source, the word or
// label matched, the reason and the labels heard. Rows whose value the record lacks are left out.
// Where the user's own choice replaced the scan's group or instrument, the scan's naming is shown
// beside it rather than passed off as the choice's source.
function namingRows(entry, asset) {
  const label = asset?.label;
  if (!label) return [];
  const same = libraryGroup(label.group) === entry.group && (label.instrument ?? null) === (entry.instrument ?? null);
  const heard = asset.features?.heard ?? [];
  return [
    ['Scan named it', same ? null : [groupName(libraryGroup(label.group)), label.instrument].filter(Boolean).join(' · ')],
    ['Named from', sourceWords[label.source] ?? label.source],
    ['Matched', label.matched],
    ['Why', asset.features?.reason],
    ['Heard as', heard.length ? heard.map((h) => `${h.label} (${Number(h.score).toFixed(2)})`).join(', ') : null],
  ];
}

function Details({ entry }) {
  const { scan } = useWorkspace();
  const asset = scan.assets.find((a) => a.absPath === entry.absPath);
  const naming = namingRows(entry, asset);
  const rows = [
    ['File', entry.fileName],
    ['Track name', entry.trackName],
    ['Folder', entry.root],
    ['Path', entry.relPath],
    ['Group', groupName(entry.group)],
    ['Instrument', entry.instrument],
    ['How sure', entry.confidence],
    ...naming,
    ['Length', duration(entry.durationSecs)],
    ['Sample rate', sampleRate(entry.sampleRate)],
    ['Channels', entry.channels],
    ['Tempo', tempo(entry.tempoBpm)],
    ['Key', entry.key],
    ['Size', entry.sizeBytes ? `${entry.sizeBytes.toLocaleString()} bytes` : null],
    ['Changed', entry.modifiedUnix != null ? new Date(entry.modifiedUnix * 1000).toLocaleString() : null],
  ];
  return (
    <div class="library-details" id="library-details">
      <h2>{nameOf(entry)}</h2>
      {!entry.exists && <p class="problem">Moved or deleted since the scan.</p>}
      <Waveform entry={entry} />
      <dl>
        {rows.filter(([, v]) => v != null && v !== '').map(([k, v]) => (
          <div key={k} data-row={k}><dt>{k}</dt><dd>{String(v)}</dd></div>
        ))}
      </dl>
    </div>
  );
}

// Whether a sound is among the favourites: by its path or the hash of its audio, looked up once per
// list rather than searched for each row.
export function favouriteTest(favourites) {
  const paths = new Set(favourites.map((f) => f.absPath));
  const hashes = new Set(favourites.map((f) => f.audioHash).filter((h) => h != null));
  return (e) => paths.has(e.absPath) || (e.audioHash != null && hashes.has(e.audioHash));
}

const leadCells = [
  <th key="pick"><span class="visually-hidden">Pick</span></th>,
  <th key="star"><span class="visually-hidden">Favourite</span></th>,
  <th key="play"><span class="visually-hidden">Play</span></th>,
];

function SoundTable({ entries, favourites, onStar, selected, onSelect, picked, onPick }) {
  const sorting = useSorted(entries, columns, { by: 'name', up: true });
  const isFavourite = useMemo(() => favouriteTest(favourites), [favourites]);
  const pickedSet = useMemo(() => new Set(picked), [picked]);
  const row = (e, i) => {
    const starred = isFavourite(e);
    return (
      <tr key={`${i}:${e.absPath}`} data-abs={e.absPath} class={[selected === e ? 'selected' : '', e.exists ? '' : 'gone'].join(' ')}
        tabIndex={0} aria-selected={selected === e}
        onClick={() => onSelect(e)} onKeyDown={(ev) => { if (ev.key === 'Enter' && ev.target === ev.currentTarget) onSelect(e); }}>
        <td><input type="checkbox" class="pick" aria-label={`Pick ${e.fileName}`} checked={pickedSet.has(e)}
          onClick={(ev) => ev.stopPropagation()} onChange={() => onPick(e)} /></td>
        <td><button type="button" class={starred ? 'star on' : 'star'} aria-pressed={starred}
          aria-label={starred ? `Unstar ${e.fileName}` : `Star ${e.fileName}`}
          onClick={(ev) => { ev.stopPropagation(); onStar(e, !starred); }}>{starred ? '★' : '☆'}</button></td>
        <td onClick={(ev) => ev.stopPropagation()}>{e.exists && <PlayButton path={e.absPath} label={e.fileName} />}</td>
        {columns.map((c) => <td key={c.id} class={`col-${c.id}`}>{c.text(e)}</td>)}
      </tr>
    );
  };
  // The list scrolls sideways inside its own column rather than running under the details beside it.
  return (
    <div class="library-table">
      <SortTable id="library-list" class="library-list" columns={columns} sorting={sorting} lead={leadCells} row={row} rowPx={30} />
    </div>
  );
}

function Collections({ collections, entries, picked, onSaved, onProblem }) {
  const [name, setName] = useState('');
  const [confirming, setConfirming] = useState(null);
  const save = async () => {
    const sounds = picked.map((e) => ({ absPath: e.absPath, audioHash: e.audioHash ?? null, fileName: e.fileName, part: 'added', off: false }));
    try {
      onSaved(await invoke('collection_save', { id: null, name, sounds }));
      setName('');
    } catch (sentence) {
      onProblem(String(sentence));
    }
  };
  const remove = async (id) => {
    setConfirming(null);
    try {
      onSaved(await invoke('collection_remove', { id }));
    } catch (sentence) {
      onProblem(String(sentence));
    }
  };
  return (
    <div class="collections" id="collections">
      <div class="collection-new">
        <input type="text" id="collection-name" placeholder="Collection name" value={name}
          onInput={(e) => setName(e.currentTarget.value)} />
        <button type="button" class="secondary" id="save-collection" onClick={save} disabled={picked.length === 0}>
          {picked.length === 1 ? 'Keep the picked sound as a collection' : `Keep the ${picked.length} picked sounds as a collection`}
        </button>
      </div>
      {picked.length === 0 && <p class="line">Tick sounds in the list to keep them together as a collection.</p>}
      {collections.length === 0 && <p class="line" id="no-collections">No collections yet.</p>}
      <ul class="collection-list">
        {collections.map((c) => {
          const missing = c.sounds.filter((s) => !entries.some((e) => sameSound(e, s))).length;
          return (
            <li key={c.id} class="collection" data-id={c.id}>
              <div class="collection-name">{c.name}</div>
              <div class="collection-files">{c.sounds.map((s) => s.fileName).join(', ')}</div>
              {missing > 0 && <div class="collection-missing">{missing === 1 ? '1 sound not in the library' : `${missing} sounds not in the library`}</div>}
              {confirming === c.id ? (
                <InlineAsk tag="span" class="buttons" returnTo={`remove-collection-${c.id}`} onCancel={() => setConfirming(null)}>
                  <button type="button" class="secondary confirm-remove" onClick={() => remove(c.id)}>Remove “{c.name}”</button>
                  <button type="button" class="secondary" onClick={() => setConfirming(null)}>Keep it</button>
                </InlineAsk>
              ) : (
                <button type="button" class="secondary remove-collection" id={`remove-collection-${c.id}`}
                  onClick={() => setConfirming(c.id)}>Remove…</button>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export function Library() {
  const [entries, setEntries] = useState(null);
  const [favourites, setFavourites] = useState([]);
  const [collections, setCollections] = useState([]);
  const [problem, setProblem] = useState(null);
  const [tab, setTab] = useState('all');
  const [filter, setFilter] = useState('');
  const [group, setGroup] = useState('');
  const [selected, setSelected] = useState(null);
  const [picked, setPicked] = useState([]);
  const fail = (sentence) => {
    noteError(sentence);
    setProblem(String(sentence));
  };
  const load = () => {
    setEntries(null);
    setProblem(null);
    invoke('library_index').then(setEntries, (s) => { setEntries([]); fail(s); });
    invoke('favourites_list').then(setFavourites, fail);
    invoke('collections_list').then(setCollections, fail);
  };
  useEffect(load, []);
  const star = async (entry, on) => {
    try {
      setFavourites(await invoke('favourite_set', { entry, on }));
    } catch (sentence) {
      fail(sentence);
    }
  };
  const pick = (e) => setPicked((p) => (p.includes(e) ? p.filter((x) => x !== e) : [...p, e]));

  const source = tab === 'favourites' ? favourites : entries ?? [];
  const groups = [...new Set((entries ?? []).map((e) => e.group))].sort();
  const words = filter.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const shown = source.filter((e) => {
    if (group && e.group !== group) return false;
    const hay = [e.fileName, e.trackName, e.relPath, e.instrument, groupName(e.group), e.key].filter(Boolean).join(' ').toLowerCase();
    return words.every((w) => hay.includes(w));
  });
  const tabButton = (id, label) => (
    <button type="button" role="tab" id={`tab-${id}`} aria-selected={tab === id} class={tab === id ? 'tab current' : 'tab'}
      onClick={() => setTab(id)}>{label}</button>
  );

  return (
    <div class="library">
      <div class="tabs" role="tablist">
        {tabButton('all', entries ? `All sounds (${entries.length})` : 'All sounds')}
        {tabButton('favourites', `Favourites (${favourites.length})`)}
        {tabButton('collections', `Collections (${collections.length})`)}
        <button type="button" class="secondary" id="library-refresh" onClick={load} disabled={entries === null}>Read again</button>
      </div>
      {problem && <p class="problem" id="library-problem">{problem}</p>}
      <ProgressLine id="library-loading" running={entries === null} doing="Reading the library…" />
      {tab === 'collections' ? (
        <Collections collections={collections} entries={entries ?? []} picked={picked} onSaved={setCollections} onProblem={fail} />
      ) : (
        entries !== null && (
          <>
            <div class="library-filters">
              <input type="search" id="library-filter" placeholder="Filter by name, instrument or key" value={filter}
                onInput={(e) => setFilter(e.currentTarget.value)} />
              <select id="library-group" value={group} onChange={(e) => setGroup(e.currentTarget.value)}>
                <option value="">Every group</option>
                {groups.map((g) => <option key={g} value={g}>{groupName(g)}</option>)}
              </select>
              <span class="library-count" id="library-count">{shown.length === 1 ? '1 sound' : `${shown.length} sounds`}</span>
            </div>
            {source.length === 0 ? (
              <p class="line" id="library-empty">
                {tab === 'favourites' ? 'No favourites yet. Star a sound to keep it here.' : 'No sounds yet. Open a folder on Home and its sounds appear here once it is scanned.'}
              </p>
            ) : (
              <div class="library-body">
                <SoundTable entries={shown} favourites={favourites} onStar={star} selected={selected} onSelect={setSelected}
                  picked={picked} onPick={pick} />
                {selected && <Details entry={selected} />}
              </div>
            )}
          </>
        )
      )}
    </div>
  );
}
