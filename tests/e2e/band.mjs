// A generated band for the Cutdowns screen: drums on every beat at 120 BPM, bass and keys on a C
// chord in parts A and an F chord in parts B, A B A B, 64 s, as three mono stems.
import fs from 'node:fs';
import path from 'node:path';

// A WAV of interleaved `samples` (-1..1) at `rate`: 16-bit, or 32-bit float, which keeps what goes
// past full scale.
export function writeWav(target, samples, rate, { channels = 1, float = false } = {}) {
  const width = float ? 4 : 2;
  const data = Buffer.alloc(samples.length * width);
  samples.forEach((v, i) => {
    if (float) data.writeFloatLE(v, i * 4);
    else data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v * 32767))), i * 2);
  });
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(float ? 3 : 1, 20);
  head.writeUInt16LE(channels, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * channels * width, 28);
  head.writeUInt16LE(channels * width, 32);
  head.writeUInt16LE(width * 8, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  fs.writeFileSync(target, Buffer.concat([head, data]));
}
export function makeBand(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const rate = 22050;
  const n = 64 * rate;
  const drums = new Float32Array(n);
  const bass = new Float32Array(n);
  const keys = new Float32Array(n);
  let seed = 99;
  const c = [261.63, 329.63, 392.0];
  const f = [349.23, 440.0, 523.25];
  for (let i = 0; i < n; i += 1) {
    const t = i / rate;
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    const noise = (seed >>> 8) / 8388608 - 1;
    drums[i] = (t % 2 < 0.5 ? 1 : 0.5) * 0.6 * noise * Math.exp(-(t % 0.5) * 40);
    const partB = Math.floor(t / 16) % 2 === 1;
    bass[i] = 0.15 * Math.sin(2 * Math.PI * (partB ? 87.31 : 65.41) * t);
    keys[i] = (partB ? f : c).reduce((s, hz) => s + 0.15 * Math.sin(2 * Math.PI * hz * t), 0);
  }
  writeWav(path.join(folder, 'Drums.wav'), drums, rate);
  writeWav(path.join(folder, 'Bass.wav'), bass, rate);
  writeWav(path.join(folder, 'Keys.wav'), keys, rate);
}

// The track analyses Zelv keeps in the cache folder under `home`.
export function cutdownCacheFiles(home) {
  const dir = path.join(home, 'cache', 'Zelv Audio', 'cutdowns');
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.startsWith('cutdown-')) : [];
}
