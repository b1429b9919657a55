// The player as the window sees it: the last status the engine answered, polled about every
// 100 ms while something plays, and the calls that change it. The chosen device and the volume are
// kept in the web view's storage; a volume never set is never sent (the engine plays at unity).
import { useEffect, useState } from 'preact/hooks';
import { invoke } from './bridge.js';
import { duration } from './format.js';

const deviceKey = 'zelv.playerDevice';
const volumeKey = 'zelv.playerVolume';

const idle = { device: null, sampleRate: null, playing: false, positionSecs: 0, durationSecs: null, path: null, error: null, layersOn: null };
// status: the engine's; problem: the sentence of the last refused call; last: what to play again
// (a path, or a layered request); stems: the layered request now playing.
let current = { status: idle, problem: null, last: null, volume: storedVolume(), device: storedDevice() };
const listeners = new Set();
let timer = null;
let selected = false;

function read(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key, value) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Storage unavailable: the choice holds for this session only.
  }
}

function storedVolume() {
  const text = read(volumeKey);
  if (text === null) return null;
  const v = Number(text);
  return Number.isFinite(v) ? Math.min(Math.max(v, 0), 2) : null;
}

function storedDevice() {
  return read(deviceKey) || null;
}

function publish(change) {
  current = { ...current, ...change };
  for (const fn of listeners) fn(current);
  if (current.status.playing && timer === null) timer = setInterval(poll, 100);
  if (!current.status.playing && timer !== null) {
    clearInterval(timer);
    timer = null;
  }
}

async function poll() {
  try {
    publish({ status: await invoke('player_status') });
  } catch (sentence) {
    publish({ problem: String(sentence), status: { ...current.status, playing: false } });
  }
}

// Runs a call that answers a status; a refusal shows as the player's problem line.
async function statusCall(command, args) {
  try {
    const status = await invoke(command, args);
    publish({ status, problem: null });
    return true;
  } catch (sentence) {
    publish({ problem: String(sentence) });
    poll();
    return false;
  }
}

// The stored device is opened before the first sound; a stored volume is sent at start.
async function ready() {
  if (selected) return;
  selected = true;
  if (current.device) await statusCall('player_select', { device: current.device });
}

export function playerState() {
  return current;
}

export async function play(path, startSecs = 0) {
  await ready();
  publish({ last: { path } });
  return statusCall('player_play', { path, startSecs });
}

// layers: [{path, on, trimDb}]
export async function playLayers(layers, align, repeat) {
  await ready();
  publish({ last: { layers, align, repeat } });
  return statusCall('player_layers', { layers, align, repeat });
}

// Has the files about to be played together decoded ahead, so they start at once. The output device
// it opens on the way is the chosen one. A refusal shows as the player's problem, as a refused
// play does.
export async function preload(paths) {
  await ready();
  return invoke('player_preload', { paths }).catch((sentence) => {
    publish({ problem: String(sentence) });
    return null;
  });
}

export function playLast() {
  const last = current.last;
  if (!last) return Promise.resolve(false);
  return last.layers ? playLayers(last.layers, last.align, last.repeat) : play(last.path);
}

export function stop() {
  return statusCall('player_stop', {});
}

// Moves the playing file or stems to `secs`.
export function seek(secs) {
  if (current.status.layersOn) return statusCall('player_layers_seek', { secs });
  if (current.status.path) return play(current.status.path, secs);
  return Promise.resolve(false);
}

export function layerOn(index, on) {
  return statusCall('player_layer_on', { index, on });
}

export async function setVolume(volume) {
  publish({ volume });
  write(volumeKey, String(volume));
  try {
    await invoke('player_volume', { gain: volume });
  } catch (sentence) {
    publish({ problem: String(sentence) });
  }
}

// name: a device's name, or null for the system's default.
export async function selectDevice(name) {
  selected = true;
  publish({ device: name });
  write(deviceKey, name);
  return statusCall('player_select', { device: name });
}

export async function listDevices() {
  try {
    return await invoke('player_devices');
  } catch {
    return [];
  }
}

// Sends a stored volume once, so that a restored 0 stays silent.
export function restoreVolume() {
  if (current.volume === null) return;
  invoke('player_volume', { gain: current.volume }).catch((sentence) => publish({ problem: String(sentence) }));
}

export function usePlayer() {
  const [state, setState] = useState(current);
  useEffect(() => {
    listeners.add(setState);
    setState(current);
    return () => listeners.delete(setState);
  }, []);
  return state;
}

// Seconds as m:ss.s.
export const clock = (secs) => duration(secs, '–:––.–');
