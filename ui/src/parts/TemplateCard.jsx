// "Use a template": a session of the user's own for the chosen DAW, picked from files of that DAW's
// kind, and a card that says what the build will do with it — the sentence the build notes show,
// and for each instrument group of the session the template track it goes to or "new folder".
// The card asks again whenever the DAW, the groups or the style's names change, since the names
// decide which template tracks fit.
import { useEffect, useState } from 'preact/hooks';
import { invoke, shell } from '../bridge.js';

// The file kinds each DAW takes as a template; DAWs missing here take none.
export const templateExtensions = {
  reaper: ['rpp'],
  bitwig: ['dawproject'],
  studioOne: ['dawproject'],
  cubase: ['dawproject'],
  proTools: ['ptx', 'ptxt'],
  ableton: ['als'],
};

const dawNames = {
  reaper: 'REAPER', bitwig: 'Bitwig Studio', studioOne: 'Studio One', cubase: 'Cubase', proTools: 'Pro Tools',
  ableton: 'Ableton Live',
};

const groupLabels = {
  drums: 'Drums', bass: 'Bass', guitars: 'Guitars', keys: 'Keys', synths: 'Synths',
  stringsBrass: 'Strings and Brass', vocals: 'Vocals', fx: 'FX', reference: 'Reference or Mix', unknown: 'Unknown',
};

// The group as the user calls it: the style's name when it has one, else the group's label.
export function groupLabel(group, styles) {
  const own = styles?.names?.[group]?.trim();
  return own || groupLabels[group] || group;
}

// Where a route sends a group's parts, in words.
export function routeText(route) {
  if (!route.to) return 'new folder';
  return `${route.folder ? 'folder' : 'bus'} “${route.to}”`;
}

// `daw` the build's DAW; `styles` the group style ({names, colours}); `groups` the session's
// instrument groups in order; `value` the chosen template path (or null); `onChange(path|null)`.
export function TemplateCard({ daw, styles, groups = [], value = null, onChange }) {
  const [inspected, setInspected] = useState(null);
  const [problem, setProblem] = useState(null);
  const extensions = templateExtensions[daw];
  const namesKey = JSON.stringify(styles?.names ?? {});
  const groupsKey = groups.join(',');

  useEffect(() => {
    let live = true;
    setInspected(null);
    setProblem(null);
    if (!value || !extensions) return undefined;
    invoke('template_inspect', { daw, path: value, groups, style: styles ?? { names: {}, colours: {} } })
      .then((answer) => live && setInspected(answer))
      .catch((sentence) => live && setProblem(String(sentence)));
    return () => {
      live = false;
    };
  }, [daw, value, namesKey, groupsKey]);

  if (!extensions) {
    return (
      <div class="template-card" id="template-card">
        <p class="note" id="template-none">{`${dawNames[daw] ?? 'This DAW'} sessions are built without a template.`}</p>
      </div>
    );
  }

  const choose = async () => {
    setProblem(null);
    try {
      const chosen = await shell('open_dialog', {
        title: 'Use a template',
        filters: [{ name: `${dawNames[daw]} templates`, extensions }],
      });
      const file = Array.isArray(chosen) ? chosen[0] : chosen;
      if (file) onChange?.(file);
    } catch (sentence) {
      setProblem(String(sentence));
    }
  };

  return (
    <div class="template-card" id="template-card">
      <div class="chooser">
        <button type="button" id="template-choose" onClick={choose}>
          {value ? 'Use another template…' : 'Use a template…'}
        </button>
        {value && (
          <button type="button" id="template-clear" onClick={() => onChange?.(null)}>Build without a template</button>
        )}
      </div>
      {problem && <p class="problem" id="template-problem">{problem}</p>}
      {inspected && (
        <>
          <p id="template-sentence">{inspected.sentence}</p>
          {inspected.template.routes.length > 0 && (
            <ul class="template-routes" id="template-routes">
              {inspected.template.routes.map((route) => (
                <li key={route.group} data-group={route.group}>
                  <span class="group">{groupLabel(route.group, styles)}</span>
                  {' → '}
                  <span class="target">{routeText(route)}</span>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </div>
  );
}
