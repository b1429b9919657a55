// How the window writes numbers for people: durations, sizes, tempo, sample rates, keys and counts
// with their plurals. Every screen uses these, so one file shows the same on each.

// "1:05.3": minutes and seconds to a tenth, rounded before splitting (59.96 s is "1:00.0").
// Nothing known gives `unknown`.
export function duration(secs, unknown = '') {
  if (secs == null || !Number.isFinite(secs)) return unknown;
  const tenths = Math.round(Math.max(0, secs) * 10);
  const m = Math.floor(tenths / 600);
  const s = (tenths % 600) / 10;
  return `${m}:${s.toFixed(1).padStart(4, '0')}`;
}

const sizeUnits = ['KB', 'MB', 'GB', 'TB'];

// "1.5 MB", "35 MB", "812 bytes": decimal units, a tenth below ten of the unit.
export function size(bytes) {
  if (bytes == null || !Number.isFinite(bytes)) return '';
  if (bytes < 1000) return count(Math.round(bytes), 'byte', 'bytes');
  let value = bytes / 1000;
  let unit = 0;
  for (;;) {
    const shown = value < 9.95 ? Math.round(value * 10) / 10 : Math.round(value);
    if (shown < 1000 || unit === sizeUnits.length - 1) {
      return `${value < 9.95 ? shown.toFixed(1) : shown} ${sizeUnits[unit]}`;
    }
    value /= 1000;
    unit += 1;
  }
}

// "120 BPM", "92.5 BPM"; an unknown tempo is empty.
export function tempo(bpm) {
  if (bpm == null || !Number.isFinite(bpm)) return '';
  return `${Math.round(bpm * 10) / 10} BPM`;
}

// "48 kHz", "44.1 kHz", "88.2 kHz".
export function sampleRate(hz) {
  if (hz == null || !Number.isFinite(hz)) return '';
  return `${Number((hz / 1000).toFixed(2))} kHz`;
}

// A key as the engine gives it ({tonic, mode}) or as text: "A minor", "F♯ major".
export function musicalKey(key) {
  if (!key) return '';
  if (typeof key === 'string') return key;
  return `${key.tonic} ${key.mode === 'minor' ? 'minor' : 'major'}`;
}

// "1 file", "2 files", "12,500 files".
export function count(n, one, many) {
  return `${number(n)} ${n === 1 ? one : many}`;
}

// The noun alone that goes with `n`: "file" or "files".
export const byCount = (n, one, many) => (n === 1 ? one : many);

// A whole number with thousands grouped: "12,500".
export function number(n) {
  return Number(n).toLocaleString('en-GB');
}
