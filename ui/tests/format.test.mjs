// The window's number formats: each case is what a screen shows for the value.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { count, duration, musicalKey, sampleRate, size, tempo } from '../src/format.js';

test('durations are m:ss.s, rounded before the minutes are split off', () => {
  const cases = [
    [0, '0:00.0'], [0.04, '0:00.0'], [9.96, '0:10.0'], [59.94, '0:59.9'], [59.96, '1:00.0'],
    [65.25, '1:05.3'], [119.97, '2:00.0'], [600, '10:00.0'], [3599.99, '60:00.0'],
  ];
  for (const [secs, text] of cases) assert.equal(duration(secs), text, `${secs} s`);
  assert.equal(duration(null), '');
  assert.equal(duration(Number.NaN, '—'), '—');
});

test('sizes use decimal units, a tenth below ten of the unit', () => {
  const cases = [
    [0, '0 bytes'], [1, '1 byte'], [999, '999 bytes'], [1000, '1.0 KB'], [1500, '1.5 KB'],
    [999_999, '1.0 MB'], [1_500_000, '1.5 MB'], [9_960_000, '10 MB'], [35_400_000, '35 MB'],
    [1_234_000_000, '1.2 GB'], [2_000_000_000_000, '2.0 TB'], [5_000_000_000_000_000, '5000 TB'],
  ];
  for (const [bytes, text] of cases) assert.equal(size(bytes), text, `${bytes} bytes`);
  assert.equal(size(null), '');
});

test('tempo, sample rate and key', () => {
  assert.equal(tempo(120), '120 BPM');
  assert.equal(tempo(92.46), '92.5 BPM');
  assert.equal(tempo(null), '');
  assert.equal(sampleRate(48000), '48 kHz');
  assert.equal(sampleRate(44100), '44.1 kHz');
  assert.equal(sampleRate(88200), '88.2 kHz');
  assert.equal(musicalKey({ tonic: 'A', mode: 'minor' }), 'A minor');
  assert.equal(musicalKey({ tonic: 'F#', mode: 'major' }), 'F# major');
  assert.equal(musicalKey('C major'), 'C major');
  assert.equal(musicalKey(null), '');
});

test('counts take the singular for exactly one, and group thousands', () => {
  assert.equal(count(0, 'file', 'files'), '0 files');
  assert.equal(count(1, 'file', 'files'), '1 file');
  assert.equal(count(2, 'warning', 'warnings'), '2 warnings');
  assert.equal(count(12500, 'file', 'files'), '12,500 files');
});
