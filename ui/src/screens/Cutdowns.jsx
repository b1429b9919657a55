// "Cutdowns": shorter edits of a track made from its stems. Open the track's folder of stems and
// Zelv finds its bars, sections, hook and ending; then for each length it offers edits to audition
// (Full, Instrumental, Underscore), to swap for another, to change by dragging a join on the bar
// strip, to mark where something sounds wrong, and to deliver as files.
import { useEffect, useState } from 'preact/hooks';
import { chooseFolder, invoke } from '../bridge.js';
import { play, usePlayer } from '../player.js';
import { CutdownDeliver } from '../parts/CutdownDeliver.jsx';
import { CutdownStrip, CutdownWave } from '../parts/CutdownStrip.jsx';
import { InlineAsk } from '../parts/InlineAsk.jsx';
import { ProgressLine } from '../parts/ProgressLine.jsx';
import { useKept } from '../store.js';
import { count, tempo } from '../format.js';

const presetLengths = [60, 30, 15];
const mixes = [['full', 'Full'], ['instrumental', 'Instrumental'], ['underscore', 'Underscore']];
const markWords = ['join', 'section', 'ending', 'level', 'repeats', 'mix'];
const changes = [['any', 'Any other edit'], ['start', 'Another start'], ['ending', 'Another ending'], ['fewerJoins', 'Fewer joins']];

const secs = (s) => `${Math.round(s * 10) / 10} s`;
const joinsOf = (segments) => Math.max(0, (segments?.length ?? 1) - 1);
const barsText = (segments) => segments.map(([a, b]) => `${a + 1}–${b}`).join(', ');

function trackLine(p) {
  const parts = [];
  if (p.tempo) parts.push(tempo(p.tempo));
  if (p.meter) parts.push(`${p.meter}/4`);
  if (p.key) parts.push(p.key);
  parts.push(`${p.bars.length - 1} bars`);
  parts.push(secs(p.duration));
  return parts.join(' · ');
}

// Every note as one text to paste into a message, asked for when opened and again after new marks.
function NotesToShare({ count }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [problem, setProblem] = useState(null);
  useEffect(() => {
    if (!open) return;
    invoke('cutdown_notes_text', {})
      .then((answer) => { setText(answer.text); setProblem(null); })
      .catch((sentence) => setProblem(String(sentence)));
  }, [open, count]);
  return (
    <details id="cutdowns-notes-share" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>Notes to share</summary>
      {problem ? <p class="problem">{problem}</p>
        : <textarea id="cutdowns-notes-text" readOnly rows={6} cols={80} value={text} />}
    </details>
  );
}

// The number of the latest audition asked for, kept with the screen's state.
const latest = { current: 0 };

// The screens of the folders opened since Zelv started, by folder, the latest last: a folder opened
// again comes back as it was left, without finding its edits again, unless its stems changed.
const held = new Map();
const holdAtMost = 8;
function hold(folder, screen) {
  held.delete(folder);
  held.set(folder, screen);
  if (held.size > holdAtMost) held.delete(held.keys().next().value);
}
const stemsChanged = 'The stems in this folder have changed since these edits were found: press Find edits again.';

export function Cutdowns() {
  const [folder, setFolder] = useKept('cutdowns.folder', null);
  const [lengths, setLengths] = useKept('cutdowns.lengths', presetLengths);
  const [custom, setCustom] = useKept('cutdowns.custom', '');
  const [preview, setPreview] = useKept('cutdowns.preview', null);
  const [analysing, setAnalysing] = useKept('cutdowns.analysing', false);
  const [problem, setProblem] = useKept('cutdowns.problem', null);
  const [current, setCurrent] = useKept('cutdowns.current', null); // the length being worked on
  const [chosen, setChosen] = useKept('cutdowns.chosen', {}); // length -> { candidate } | { segments } | { edit, summary }
  const [history, setHistory] = useKept('cutdowns.history', {}); // length -> { back: [], ahead: [] } of hand edits
  const [undoSay, setUndoSay] = useState(null);
  const [heard, setHeard] = useKept('cutdowns.heard', null); // { made, mixType, path }
  const [joinCheck, setJoinCheck] = useKept('cutdowns.joinCheck', null);
  const [another, setAnother] = useKept('cutdowns.another', null);
  const [change, setChange] = useKept('cutdowns.change', 'any');
  const [notes, setNotes] = useKept('cutdowns.notes', []);
  const [marked, setMarked] = useKept('cutdowns.marked', null); // the mark waiting for its word: { note, made, mixType }
  const [busy, setBusy] = useKept('cutdowns.busy', false);
  const [stale, setStale] = useKept('cutdowns.stale', null);
  const player = usePlayer();
  const fail = (sentence) => setProblem(String(sentence));

  const load = async (target, asked) => {
    setProblem(null);
    setAnalysing(true);
    try {
      const answer = await invoke('cutdown_preview', { folder: target, lengths: asked });
      setPreview(answer);
      const first = answer.lengths.find((l) => l.candidates.length > 0);
      setCurrent((c) => (answer.lengths.some((l) => l.length === c) ? c : first?.length ?? null));
      invoke('cutdown_notes', { folder: target }).then((n) => setNotes(n)).catch(fail);
      // Stems written again while they were being read leave edits of stems that are gone.
      const now = await invoke('cutdown_stems_key', { folder: target });
      if (now !== answer.stemsKey) setStale(stemsChanged);
    } catch (sentence) {
      fail(sentence);
    } finally {
      setAnalysing(false);
    }
  };
  const open = async () => {
    try {
      const picked = await chooseFolder('Choose the folder of a track’s stems');
      if (!picked) return;
      setFolder(picked);
      setPreview(null);
      setChosen({});
      setHistory({});
      setHeard(null);
      setJoinCheck(null);
      setAnother(null);
      setStale(null);
      // A mark still waiting for its word, the notes and the last undo said belong to the track
      // left: a word picked now would label a note in the new track's folder.
      setMarked(null);
      setNotes([]);
      setUndoSay(null);
      const was = held.get(picked);
      if (was) {
        await reopen(picked, was);
        return;
      }
      // The screen as the user left it for this folder, with a word when the stems or Zelv changed.
      let asked = lengths;
      const kept = await invoke('cutdown_memory_load', { folder: picked }).catch(() => null);
      const state = kept?.state;
      if (state && Array.isArray(state.lengths)) {
        asked = state.lengths.filter((l) => typeof l === 'number');
        setLengths(asked);
        setChosen(state.chosen && typeof state.chosen === 'object' ? state.chosen : {});
        if (typeof state.current === 'number') setCurrent(state.current);
        setStale(kept.stale ?? null);
      }
      await load(picked, asked);
    } catch (sentence) { fail(sentence); }
  };
  // A folder whose screen is still held comes back as it was; only its stems key is asked for, to
  // tell whether the edits still belong to its stems.
  const reopen = async (picked, was) => {
    setLengths(was.lengths);
    setChosen(was.chosen);
    setHistory(was.history);
    setCurrent(was.current);
    setPreview(was.preview);
    invoke('cutdown_notes', { folder: picked }).then((n) => setNotes(n)).catch(fail);
    const now = await invoke('cutdown_stems_key', { folder: picked });
    setStale(now === was.preview.stemsKey ? null : stemsChanged);
  };
  // "Find edits again": the stems read afresh, and the edits chosen for the old ones let go.
  const findAgain = () => {
    setStale(null);
    setChosen({});
    setHistory({});
    setHeard(null);
    setJoinCheck(null);
    setAnother(null);
    load(folder, lengths);
  };
  const setAsked = (next) => {
    setLengths(next);
    if (folder) load(folder, next);
  };
  const toggle = (l) => setAsked(lengths.includes(l) ? lengths.filter((x) => x !== l) : [...lengths, l].sort((a, b) => b - a));
  const addCustom = () => {
    const l = Number(custom);
    if (!(l >= 5 && l <= 300)) {
      setProblem('A cutdown can be 5 to 300 seconds long.');
      return;
    }
    setCustom('');
    if (!lengths.includes(l)) setAsked([...lengths, l].sort((a, b) => b - a));
  };

  const view = preview?.lengths.find((l) => l.length === current) ?? null;
  const pick = chosen[current] ?? (view && view.candidates.length > 0 ? { candidate: 0 } : null);
  const segmentsOf = (p) => {
    if (!p || !view) return null;
    if (p.segments) return p.segments;
    if (p.summary) return p.summary.segments;
    return view.candidates[p.candidate]?.segments ?? null;
  };
  const segments = segmentsOf(pick);
  const choiceOf = (length, p) => {
    if (p.segments) return { length, segments: p.segments, chose: true };
    if (p.edit) return { length, edit: p.edit, chose: true };
    return { length, candidate: p.candidate ?? 0, chose: true };
  };

  // Only the latest audition speaks: a hand edit moved again before the last one was checked
  // must not be judged by the earlier answer.
  const audition = async (mixType, p = pick) => {
    if (!view || !p) return;
    const asked = ++latest.current;
    setProblem(null);
    setBusy(true);
    try {
      const answer = await invoke('cutdown_audition', {
        folder, choice: choiceOf(view.length, p), mixType, stemsKey: preview.stemsKey,
      });
      if (asked !== latest.current) return;
      setHeard({ made: answer.made, mixType, path: answer.path });
      if (p.segments) setJoinCheck({ ok: true, text: `Every join passes its checks: bars ${barsText(p.segments)}.` });
      await play(answer.path);
    } catch (sentence) {
      if (asked !== latest.current) return;
      if (p.segments) setJoinCheck({ ok: false, text: String(sentence) });
      else fail(sentence);
    } finally {
      if (asked === latest.current) setBusy(false);
    }
  };

  // A hand edit: one end of one join moved to another bar line; checked at once by making it.
  const handEdit = (next, record = true) => {
    const length = view.length;
    if (record) {
      const h = history[length] ?? { back: [], ahead: [] };
      setHistory({ ...history, [length]: { back: [...h.back, pick], ahead: [] } });
      setUndoSay(null);
    }
    setChosen({ ...chosen, [length]: next });
    if (next?.segments) audition(heard?.mixType ?? 'full', next);
    else setJoinCheck(null);
  };
  const moveJoin = (join, side, bar) => {
    if (!segments) return;
    const next = segments.map((s) => [...s]);
    if (side === 'out') next[join][1] = bar;
    else next[join + 1][0] = bar;
    handEdit({ segments: next });
  };
  // Undo and redo of hand edits, per length; what was undone or redone is said under the strip,
  // and the edit it comes back to is made again so its joins are checked and heard.
  const undoEdit = (forward) => {
    if (!view) return;
    const h = history[view.length];
    const from = (forward ? h?.ahead : h?.back) ?? [];
    if (from.length === 0) {
      setUndoSay(forward ? 'Nothing to redo.' : 'Nothing to undo: move a join on the strip first.');
      return;
    }
    const target = from[from.length - 1];
    const rest = from.slice(0, -1);
    setHistory({
      ...history,
      [view.length]: forward ? { back: [...h.back, pick], ahead: rest } : { back: rest, ahead: [...h.ahead, pick] },
    });
    setChosen({ ...chosen, [view.length]: target });
    const back = segmentsOf(target);
    setUndoSay(`${forward ? 'Redone' : 'Undone'}: bars ${back ? barsText(back) : 'as offered'}.`);
    if (target?.segments) audition(heard?.mixType ?? 'full', target);
    else setJoinCheck(null);
  };
  const edits = view ? history[view.length] : null;

  const askAnother = async () => {
    if (!view || !segments) return;
    setProblem(null);
    setBusy(true);
    try {
      const current = pick?.summary ?? view.candidates[pick?.candidate ?? 0];
      const seen = view.candidates.map((c) => ({ segments: c.segments, endKind: c.endKind }));
      const answer = await invoke('cutdown_another', {
        folder,
        ask: { length: view.length, change, current: { segments, endKind: current?.endKind ?? '' }, seen },
        mixType: heard?.mixType ?? 'full',
        stemsKey: preview.stemsKey,
      });
      const { tried } = answer;
      setAnother({ say: tried.none ?? tried.made?.asked?.say ?? 'Another edit.' });
      if (tried.edit) {
        setChosen({ ...chosen, [view.length]: { edit: { segments: tried.edit.segments, endKind: tried.edit.endKind }, summary: tried.edit } });
        if (answer.path) {
          setHeard({ made: tried.made, mixType: heard?.mixType ?? 'full', path: answer.path });
          await play(answer.path);
        }
      }
    } catch (sentence) {
      fail(sentence);
    } finally {
      setBusy(false);
    }
  };

  // A mark is made at once; its word, when the user picks one, labels that same note (the notes
  // keep one note per moment, so the second call replaces the first).
  const mark = async () => {
    if (!heard) return;
    try {
      const answer = await invoke('cutdown_mark', {
        folder,
        heard: heard.made,
        mixType: heard.mixType,
        time: player.status.path === heard.path ? Math.min(Math.max(player.status.positionSecs, 0), heard.made.length) : 0,
        word: null,
      });
      setNotes(answer);
      const note = answer[answer.length - 1];
      setMarked(note ? { note, made: heard.made, mixType: heard.mixType } : null);
    } catch (sentence) { fail(sentence); }
  };
  const labelMark = async (word) => {
    if (!marked) return;
    const { note, made, mixType } = marked;
    setMarked(null);
    if (word == null) return;
    try {
      const answer = await invoke('cutdown_mark', {
        folder, heard: made, mixType, time: note.time, atUnix: note.atUnix, word,
      });
      setNotes(answer);
    } catch (sentence) { fail(sentence); }
  };
  useEffect(() => {
    const onKey = (e) => {
      const typing = ['INPUT', 'TEXTAREA', 'SELECT'].includes(e.target?.tagName);
      if (typing) return;
      if (!e.ctrlKey && !e.metaKey && !e.altKey && e.key.toLowerCase() === 'm') mark();
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'z') { e.preventDefault(); undoEdit(e.shiftKey); }
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'y') { e.preventDefault(); undoEdit(true); }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  // Remember the screen for this folder whenever what the user chose changes.
  useEffect(() => {
    if (!folder || !preview) return;
    hold(folder, { preview, lengths, chosen, current, history });
    invoke('cutdown_memory_save', { folder, stemsKey: preview.stemsKey, state: { lengths, chosen, current } }).catch(fail);
  }, [folder, preview, lengths, chosen, current]);

  const choices = preview
    ? preview.lengths
      .filter((l) => chosen[l.length] || l.candidates.length > 0)
      .map((l) => choiceOf(l.length, chosen[l.length] ?? { candidate: 0 }))
    : [];
  const mixPossible = (id) => preview?.mixTypes.find((m) => m[0] === id);

  return (
    <div class="cutdowns" id="cutdowns">
      <div class="chooser">
        <button type="button" id="cutdowns-open" disabled={analysing} onClick={open}>Open a track’s stems…</button>
        <span class="chosen" id="cutdowns-folder">{folder ?? 'No track open'}</span>
      </div>
      <ProgressLine id="cutdowns-analysing" running={analysing} doing="Finding the bars, sections, hook and ending"
        onStop={() => invoke('cutdown_cancel').catch(fail)} stopId="cutdowns-stop" problem={problem} problemId="cutdowns-problem" />

      {stale && <p class="notice" id="cutdowns-stale">{stale}</p>}
      {folder && (stale || /press Find edits again/.test(problem ?? '')) && (
        <button type="button" class="secondary" id="cutdowns-find-again" disabled={analysing} onClick={findAgain}>Find edits again</button>
      )}
      {preview && (
        <>
          <p id="cutdowns-facts">{preview.track}: {trackLine(preview)}</p>
          {!preview.grid && (
            <p class="notice" id="cutdowns-no-beat">
              No steady beat was found, so the bar lines are estimates: check every join by ear.
            </p>
          )}
          <p id="cutdowns-ending">{preview.ending}</p>
          <CutdownStrip bars={preview.bars} sections={preview.sections} segments={segments} onMove={moveJoin} />
          {view && pick && (
            <p class="line strip-hint" id="cutdowns-strip-hint">
              {joinsOf(segments) > 0
                ? 'Drag a red or green handle on the strip to move a join to another bar line (or click one and press ← →). '
                : 'This edit has no join to move. '}
              <button type="button" class="secondary" id="cutdowns-edit-undo" disabled={!edits?.back.length}
                onClick={() => undoEdit(false)}>Undo edit (Ctrl+Z)</button>{' '}
              <button type="button" class="secondary" id="cutdowns-edit-redo" disabled={!edits?.ahead.length}
                onClick={() => undoEdit(true)}>Redo (Ctrl+Y)</button>
              {undoSay && <span class="line" id="cutdowns-edit-undone"> {undoSay}</span>}
            </p>
          )}
          <p class="line" id="cutdowns-sections">
            {preview.sections.map((s) => `${s.label}${s.hook ? ' (hook)' : ''} bars ${s.start + 1}–${s.end}`).join(' · ')}
          </p>
          {joinCheck && <p class={joinCheck.ok ? 'line' : 'problem'} id="cutdowns-join-check">{joinCheck.text}</p>}

          <details id="cutdowns-stems-box">
            <summary>{count(preview.stems.length, 'stem', 'stems')}{preview.leftOut.length > 0 ? `, ${count(preview.leftOut.length, 'file', 'files')} left out` : ''}</summary>
            <table id="cutdowns-stems">
              <thead><tr><th>Stem</th><th>Taken for</th><th>Why</th></tr></thead>
              <tbody>
                {preview.stems.map(([name, group]) => (
                  <tr key={name}><td>{name}</td><td>{group}</td>
                    <td>{preview.roles.filter(([n]) => n === name).map(([, why]) => why).join(' ')}</td></tr>
                ))}
              </tbody>
            </table>
            {preview.leftOut.length > 0 && <ul id="cutdowns-left-out">{preview.leftOut.map((t) => <li key={t}>{t}</li>)}</ul>}
          </details>

          <div class="chips" id="cutdowns-lengths">
            {presetLengths.map((l) => (
              <button type="button" key={l} id={`cutdowns-length-${l}`} class={lengths.includes(l) ? 'chip secondary on' : 'chip secondary'}
                aria-pressed={lengths.includes(l)} disabled={analysing} onClick={() => toggle(l)}>{l} s</button>
            ))}
            <input type="number" id="cutdowns-custom" min="5" max="300" step="0.5" placeholder="5–300 s" value={custom}
              onInput={(e) => setCustom(e.currentTarget.value)} onKeyDown={(e) => e.key === 'Enter' && addCustom()} />
            <button type="button" class="secondary" id="cutdowns-custom-add" disabled={analysing} onClick={addCustom}>Add</button>
          </div>

          {preview.lengths.map((l) => (
            <section key={l.length} class={l.length === current ? 'cutdown-length current' : 'cutdown-length'} data-length={l.length}>
              <h3><button type="button" class="secondary" data-length={l.length} onClick={() => setCurrent(l.length)}>{l.length} s</button></h3>
              {l.refused && <p class="problem" data-refused={l.length}>{l.refused}</p>}
              <ul class="candidates">
                {l.candidates.map((c, i) => {
                  const on = l.length === current && !chosen[l.length]?.segments && !chosen[l.length]?.edit && (pick?.candidate ?? 0) === i;
                  return (
                    <li key={i}>
                      <label>
                        <input type="radio" name={`cut-${l.length}`} data-candidate={i} data-joins={joinsOf(c.segments)} checked={on}
                          onChange={() => { setCurrent(l.length); setChosen({ ...chosen, [l.length]: { candidate: i } }); setJoinCheck(null); }} />
                        {' '}{c.kind} · <strong>{c.confidence}</strong> · hook at {secs(c.hookAt)} · {joinsOf(c.segments)} {joinsOf(c.segments) === 1 ? 'join' : 'joins'} · bars {barsText(c.segments)}
                      </label>
                    </li>
                  );
                })}
                {chosen[l.length]?.summary && (
                  <li class="asked">{chosen[l.length].summary.kind} · <strong>{chosen[l.length].summary.confidence}</strong> (as you asked)</li>
                )}
                {chosen[l.length]?.segments && <li class="asked">Your edit: bars {barsText(chosen[l.length].segments)}</li>}
              </ul>
              {l.more > 0 && <p class="line">{l.more} more {l.more === 1 ? 'edit' : 'edits'} with “Another edit”.</p>}
              {l.learnt && <p class="line">Ordered by the edits you chose before.</p>}
              {l.notes.length > 0 && <ul class="line">{l.notes.map((n) => <li key={n}>{n}</li>)}</ul>}
            </section>
          ))}

          {view && pick && (
            <div class="cutdown-audition" id="cutdowns-audition">
              {mixes.map(([id, name]) => {
                const m = mixPossible(id);
                return (
                  <button type="button" key={id} id={`cutdowns-play-${id}`} disabled={busy} title={m && !m[1] ? m[2] : ''}
                    onClick={() => audition(id)}>▶ {name} {view.length} s</button>
                );
              })}
              {heard && <CutdownWave path={heard.path} made={heard.made} />}
              {heard && <span class="line" id="cutdowns-heard" data-path={heard.path}> {heard.mixType}: {secs(heard.made.length)}, bars {barsText(heard.made.candidate?.segments ?? [])}</span>}
              <div>
                <select id="cutdowns-change" value={change} onChange={(e) => setChange(e.currentTarget.value)}>
                  {changes.map(([id, name]) => <option key={id} value={id}>{name}</option>)}
                </select>{' '}
                <button type="button" class="secondary" id="cutdowns-another" disabled={busy} onClick={askAnother}>Another edit</button>
                {another && <span class="line" id="cutdowns-another-say"> {another.say}</span>}
              </div>
              <div>
                <button type="button" class="secondary" id="cutdowns-mark" disabled={!heard} onClick={() => mark()}>Mark it (M)</button>
              </div>
              {marked && (
                <InlineAsk id="cutdowns-marked" returnTo="cutdowns-mark" onCancel={() => labelMark(null)}>
                  <span class="line">Marked at {secs(marked.note.time ?? 0)}. What was it?</span>{' '}
                  {markWords.map((w) => (
                    <button type="button" key={w} class="chip secondary" data-word={w} onClick={() => labelMark(w)}>{w}</button>
                  ))}
                  <button type="button" class="chip secondary" id="cutdowns-mark-no-word" onClick={() => labelMark(null)}>No word</button>
                </InlineAsk>
              )}
            </div>
          )}
          {notes.length > 0 && (
            <>
              <ul id="cutdowns-notes">
                {notes.map((n, i) => <li key={i}>{n.word ?? 'Marked'} at {secs(n.time ?? 0)} ({n.mixType ?? ''})</li>)}
              </ul>
              <NotesToShare count={notes.length} />
            </>
          )}
          <CutdownDeliver folder={folder} stemsKey={preview.stemsKey} choices={choices} mixTypes={preview.mixTypes} />
        </>
      )}
    </div>
  );
}
