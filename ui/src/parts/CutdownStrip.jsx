// The bar strip of a track on the Cutdowns screen: one cell per bar, sections labelled above their
// bars, the hook's sections highlighted, the kept stretches of the chosen edit shaded, and a handle
// at each end of each join. A handle is dragged (it snaps to bar lines) or moved with the arrow
// keys once focused; `onMove(join, side, bar)` is told where it landed. Each handle is a grip as
// tall as the strip, so that it reads as something to take hold of.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';

const height = 64;

export function CutdownStrip({ bars, sections, segments, onMove }) {
  const svg = useRef(null);
  const [drag, setDrag] = useState(null);
  const count = Math.max(0, bars.length - 1);
  if (count === 0) return null;
  const width = 960;
  const cell = width / count;
  const x = (line) => line * cell;
  const barAt = (clientX) => {
    const box = svg.current.getBoundingClientRect();
    const line = Math.round(((clientX - box.left) / box.width) * count);
    return Math.max(0, Math.min(count, line));
  };
  const handles = [];
  for (let j = 0; j + 1 < (segments?.length ?? 0); j += 1) {
    handles.push({ join: j, side: 'out', bar: segments[j][1] });
    handles.push({ join: j, side: 'in', bar: segments[j + 1][0] });
  }
  const key = (h) => (e) => {
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    onMove(h.join, h.side, Math.max(0, Math.min(count, h.bar + step)));
  };
  return (
    <svg
      ref={svg}
      class="cutdown-strip"
      id="cutdowns-strip"
      data-bars={count}
      data-segments={JSON.stringify(segments ?? [])}
      viewBox={`0 0 ${width} ${height}`}
      preserveAspectRatio="none"
      style="width:100%;height:72px;display:block;touch-action:none"
      onPointerMove={(e) => {
        if (drag) setDrag({ ...drag, bar: barAt(e.clientX) });
      }}
      onPointerUp={() => {
        if (drag) onMove(drag.join, drag.side, drag.bar);
        setDrag(null);
      }}
      role="img"
      aria-label="The track's bars, sections and hook"
    >
      {sections.map((s, i) => (
        <g key={`s${i}`} class={s.hook ? 'section hook' : 'section'} data-label={s.label} data-hook={s.hook ? 'yes' : 'no'}>
          <rect x={x(s.start)} y="0" width={Math.max(0, x(s.end) - x(s.start))} height={height}
            fill={s.hook ? 'rgba(230,160,40,0.35)' : 'rgba(120,140,170,0.18)'} stroke="rgba(0,0,0,0.25)" />
          <text x={x(s.start) + 4} y="14" font-size="12" fill="currentColor">{s.label}{s.hook ? ' · hook' : ''}</text>
        </g>
      ))}
      {Array.from({ length: count + 1 }, (_, i) => (
        <line key={`b${i}`} x1={x(i)} x2={x(i)} y1="22" y2={height} stroke="rgba(0,0,0,0.15)" />
      ))}
      {(segments ?? []).map(([a, b], i) => (
        <rect key={`k${i}`} class="kept" x={x(a)} y="24" width={Math.max(0, x(b) - x(a))} height="30" fill="rgba(40,120,220,0.45)" />
      ))}
      {handles.map((h) => {
        const at = drag && drag.join === h.join && drag.side === h.side ? drag.bar : h.bar;
        const colour = h.side === 'out' ? '#c0392b' : '#27ae60';
        const grip = x(at) + (h.side === 'out' ? -6 : 6);
        return (
          <g key={`${h.join}${h.side}`} class={drag && drag.join === h.join && drag.side === h.side ? 'join-grip dragging' : 'join-grip'}>
            <line x1={x(at)} x2={x(at)} y1="18" y2={height} stroke={colour} stroke-width="2" />
            <rect
              class="join-handle"
              data-join={h.join}
              data-side={h.side}
              data-bar={at}
              tabindex="0"
              x={grip - 6}
              y="18"
              width="12"
              height={height - 18}
              rx="3"
              fill={colour}
              style="cursor:ew-resize"
              aria-label={`Join ${h.join + 1}, ${h.side === 'out' ? 'leaves at' : 'lands at'} bar ${at + 1}: drag, or use the arrow keys`}
              onPointerDown={(e) => {
                e.currentTarget.setPointerCapture?.(e.pointerId);
                setDrag({ ...h });
              }}
              onKeyDown={key(h)}
            >
              <title>Drag to move this join to another bar line (or press ← →)</title>
            </rect>
            <text x={grip} y={height - 8} font-size="11" text-anchor="middle" fill="#fff" pointer-events="none">⇔</text>
          </g>
        );
      })}
    </svg>
  );
}

// The auditioned edit's waveform with a marker at each join, labelled with the source bars it
// leaves and lands on.
export function CutdownWave({ path, made }) {
  const [wave, setWave] = useState(null);
  useEffect(() => {
    let alive = true;
    setWave(null);
    if (path) invoke('audio_waveform', { path, points: 600 })
      .then((w) => alive && setWave(w), (sentence) => alive && setWave({ problem: String(sentence) }));
    return () => { alive = false; };
  }, [path]);
  const length = made?.length || 1;
  const w = wave?.waveform;
  const mins = Array.isArray(w) ? w[0] : w?.mins;
  const maxs = Array.isArray(w) ? w[1] : w?.maxs;
  const peaks = Array.isArray(mins) && Array.isArray(maxs) && mins.length === maxs.length ? maxs : null;
  const segments = made?.candidate?.segments ?? [];
  const x = (secs) => Math.max(0, Math.min(600, (secs / length) * 600));
  const clip = (v) => Math.max(-1, Math.min(1, v));
  return (
    <svg class="wave" id="cutdowns-wave" viewBox="0 0 600 80" preserveAspectRatio="none" style="width:100%;height:80px;display:block"
      role="img" aria-label="The auditioned edit with its joins">
      {wave?.problem && <text x="6" y="44" font-size="11" fill="currentColor" class="wave-problem">{wave.problem}</text>}
      {peaks && (
        <path d={peaks.map((top, i) => `M${((i / peaks.length) * 600).toFixed(1)} ${(40 - clip(top) * 38).toFixed(1)}V${(40 - clip(mins[i]) * 38).toFixed(1)}`).join('')}
          style="stroke: var(--muted)" />
      )}
      {(made?.joins ?? []).map((j, i) => (
        <g key={i} class="join-mark" data-at={j.edit_at}>
          <line x1={x(j.edit_at)} x2={x(j.edit_at)} y1="0" y2="80" stroke={j.click || !j.level_ok || !j.tone_ok || j.vocal_chop ? '#c0392b' : '#2878dc'} stroke-width="2" />
          {segments[i + 1] && (
            <text x={x(j.edit_at) + 3} y="12" font-size="10" fill="currentColor">
              bar {segments[i][1]} → {segments[i + 1][0] + 1}
            </text>
          )}
        </g>
      ))}
    </svg>
  );
}
