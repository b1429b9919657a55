// The player bar under every screen: the output device, play and stop, where playback is (and a
// slider to move it), the volume, and the player's error line.
import { useEffect, useState } from 'preact/hooks';
import { clock, listDevices, playLast, restoreVolume, seek, selectDevice, setVolume, stop, usePlayer } from '../player.js';
import { count } from '../format.js';

function DeviceMenu({ chosen }) {
  const [devices, setDevices] = useState([]);
  const load = async () => setDevices(await listDevices());
  useEffect(() => {
    load();
  }, []);
  const names = devices.map((d) => d.name);
  return (
    <label class="device">
      Output{' '}
      <select
        id="player-device"
        value={chosen ?? ''}
        onFocus={load}
        onChange={(e) => selectDevice(e.currentTarget.value || null)}
      >
        <option value="">System default</option>
        {devices.map((d, i) => (
          <option key={`${i}-${d.name}`} value={d.name}>{d.isDefault ? `${d.name} (default)` : d.name}</option>
        ))}
        {chosen && !names.includes(chosen) && <option value={chosen}>{chosen} (not connected)</option>}
      </select>
    </label>
  );
}

// The next step after the player's own sentence when there is nothing to play through.
function nextStep(error, chosen) {
  if (error === 'No output device is available.') {
    return 'Connect headphones or speakers (or switch on the audio interface), then press Play again; another output can be chosen under Output, beside the volume.';
  }
  if (chosen && error?.startsWith('The output device "')) {
    return 'Connect it and press Play again, or choose another one (or "System default") under Output, beside the volume.';
  }
  return null;
}

function nameOf(path) {
  return path.split('/').filter(Boolean).pop() ?? path;
}

export function PlayerBar() {
  const { status, problem, last, volume, device } = usePlayer();
  const [dragging, setDragging] = useState(null);
  useEffect(restoreVolume, []);
  const playing = status.playing;
  const layered = Array.isArray(status.layersOn);
  let title = 'Nothing playing';
  if (playing && layered) title = count(status.layersOn.length, 'stem', 'stems');
  else if (playing && status.path) title = nameOf(status.path);
  const duration = status.durationSecs;
  const position = dragging ?? status.positionSecs;
  const error = problem ?? status.error;
  const toggle = () => (playing ? stop() : playLast());
  return (
    <footer class="player" aria-label="Player">
      <button
        type="button"
        class="play"
        id="player-toggle"
        disabled={!playing && !last}
        aria-label={playing ? 'Stop' : 'Play'}
        title={playing ? 'Stop' : 'Play'}
        onClick={toggle}
      >
        {playing ? '■' : '▶'}
      </button>
      <div class="now">
        <div class="now-line">
          <span class="now-playing" id="now-playing">{title}</span>
          <span class="player-time" id="player-time">
            {playing ? `${clock(position)} / ${clock(duration)}` : ''}
          </span>
        </div>
        <input
          type="range"
          class="seek"
          id="player-seek"
          aria-label="Position"
          min="0"
          max={duration ?? 0}
          step="0.1"
          disabled={!playing || !duration}
          value={playing ? position : 0}
          onInput={(e) => setDragging(Number(e.currentTarget.value))}
          onChange={(e) => {
            setDragging(null);
            seek(Number(e.currentTarget.value));
          }}
        />
        {error && (
          <div class="problem player-error" id="player-error" role="alert">
            {error}
            {nextStep(error, device) && <span class="player-next" id="player-next">{` ${nextStep(error, device)}`}</span>}
          </div>
        )}
      </div>
      <DeviceMenu chosen={device} />
      <label class="volume">
        Volume
        <input
          type="range"
          id="player-volume"
          min="0"
          max="2"
          step="0.05"
          value={volume ?? 1}
          onInput={(e) => setVolume(Number(e.currentTarget.value))}
        />
        <span class="volume-value">{Math.round((volume ?? 1) * 100)}%</span>
      </label>
    </footer>
  );
}
