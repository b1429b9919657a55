// Stems heard together: up to eight files of one folder played in sync, each switched on or off
// while playing and trimmed in dB, lined up on their first sound and looped when asked. The stems
// are decoded ahead once the pointer or the focus reaches "Play stems".
import { useRef, useState } from 'preact/hooks';
import { layerOn, playLayers, playerState, preload, seek, stop, usePlayer } from '../player.js';

export const maxStems = 8;

export function StemsPanel({ paths }) {
  const { status } = usePlayer();
  const stems = paths.slice(0, maxStems);
  const [on, setOn] = useState(() => stems.map(() => true));
  const [trims, setTrims] = useState(() => stems.map(() => 0));
  const [align, setAlign] = useState(true);
  const [repeat, setRepeat] = useState(false);
  const playing = status.playing && Array.isArray(status.layersOn);
  const request = (trimList = trims) => stems.map((path, i) => ({ path, on: on[i] ?? true, trimDb: trimList[i] ?? 0 }));
  const start = () => playLayers(request(), align, repeat);
  const preloaded = useRef(false);
  const ahead = () => {
    if (preloaded.current) return;
    preloaded.current = true;
    preload(stems);
  };
  const switchLayer = (i, value) => {
    setOn(on.map((v, j) => (j === i ? value : v)));
    if (playing) layerOn(i, value);
  };
  // A trim is fixed when the stems start: a change while playing starts them again where they were.
  const trim = async (i, value) => {
    const next = trims.map((v, j) => (j === i ? value : v));
    setTrims(next);
    if (!playing) return;
    const at = playerState().status.positionSecs;
    if (await playLayers(request(next), align, repeat)) seek(at);
  };
  return (
    <section class="stems" id="stems-panel" aria-label="Stems">
      <h2>Play as stems</h2>
      {paths.length > maxStems && <p class="line">The first {maxStems} files play together.</p>}
      <table class="stems-list">
        <thead><tr><th>On</th><th>File</th><th>Trim (dB)</th></tr></thead>
        <tbody>
          {stems.map((path, i) => (
            <tr key={path}>
              <td>
                <input
                  type="checkbox"
                  class="stem-on"
                  data-index={i}
                  aria-label={`Hear ${path.split('/').pop()}`}
                  checked={playing && status.layersOn[i] !== undefined ? status.layersOn[i] : on[i]}
                  onChange={(e) => switchLayer(i, e.currentTarget.checked)}
                />
              </td>
              <td>{path.split('/').pop()}</td>
              <td class="number">
                <input
                  type="number"
                  class="stem-trim"
                  data-index={i}
                  min="-24"
                  max="12"
                  step="0.5"
                  value={trims[i]}
                  aria-label={`Trim of ${path.split('/').pop()} in dB`}
                  onChange={(e) => trim(i, Number(e.currentTarget.value) || 0)}
                />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="stems-controls">
        <label><input type="checkbox" id="stems-align" checked={align} onChange={(e) => setAlign(e.currentTarget.checked)} /> Line up on the first sound</label>
        <label><input type="checkbox" id="stems-repeat" checked={repeat} onChange={(e) => setRepeat(e.currentTarget.checked)} /> Repeat</label>
        {playing
          ? <button type="button" class="secondary" id="stems-stop" onClick={stop}>Stop</button>
          : <button type="button" class="primary" id="stems-play" onClick={start} onPointerEnter={ahead} onFocus={ahead}>Play stems</button>}
      </div>
    </section>
  );
}
