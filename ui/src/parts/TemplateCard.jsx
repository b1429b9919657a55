// "Use a template": a session of the user's own for the chosen DAW, picked from files of that DAW's
// kind, and a card that says what the build will do with it. Everything the card says comes from
// the checked plan — the sentence among its notes and the plan's template record, one route per
// instrument group — so it always tells what the build would do, and it is redrawn with every new
// plan (a renamed group can fit a different template track). A template the planner can't use is
// refused by the plan itself, in the planner's words, where the plan's problems are shown.
import { useState } from 'preact/hooks';
import { shell } from '../bridge.js';
import { groupLook } from './BuildPlanView.jsx';

// The file kinds each DAW takes as a template; DAWs missing here take none.
export const templateExtensions = {
  reaper: ['rpp'],
  bitwig: ['dawproject'],
  studioOne: ['dawproject'],
  cubase: ['dawproject'],
  ableton: ['als'],
  proTools: ['ptx', 'ptxt'],
};

const dawNames = {
  reaper: 'REAPER', bitwig: 'Bitwig Studio', studioOne: 'Studio One', cubase: 'Cubase', proTools: 'Pro Tools',
  ableton: 'Ableton Live', logic: 'Logic Pro', flStudio: 'FL Studio', other: 'another DAW',
};

// The chosen template when `daw` can use it too, else none: switching DAW must not carry a file of
// the wrong kind into the next plan.
export function templateFor(daw, path) {
  if (!path) return null;
  const name = path.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  return templateExtensions[daw]?.includes(ext) ? path : null;
}

// Where a route sends a group's parts, in words: without a target, one part gets a track of its
// own and more a new folder, as the build writes them.
export function routeText(route, parts) {
  if (route.to == null) return parts === 1 ? 'own track' : 'new folder';
  return `${route.folder ? 'folder' : 'bus'} “${route.to}”`;
}

// The plan's note about its template: the sentence the build notes show.
function templateSentence(plan) {
  const name = plan.template.name;
  return plan.notes?.find((n) => n.startsWith(`Your template "${name}" `) || n.startsWith(`Template: ${name}.`)) ?? null;
}

const fileName = (path) => path.split('/').pop() || path;

// `daw` the chosen DAW; `value` the chosen template path (or null); `plan` the last checked plan
// (or null); `onChange(path|null)`.
export function TemplateCard({ daw, value = null, plan = null, onChange }) {
  const [problem, setProblem] = useState(null);
  const extensions = templateExtensions[daw];
  if (!extensions) {
    return (
      <div class="template-card" id="template-card">
        <p class="muted" id="template-none">
          {`Templates work for Pro Tools, REAPER, Ableton Live, Bitwig, Studio One and Cubase, not ${dawNames[daw] ?? 'this DAW'}.`}
        </p>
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

  // Only a plan made for this DAW and this very file speaks for the card.
  const record = value && plan?.daw === daw && plan.template?.path === value ? plan.template : null;
  const sentence = record && templateSentence(plan);
  return (
    <div class="template-card" id="template-card" data-template={value ?? ''}>
      <div class="template-line">
        <span class="template-label">Template</span>
        {value ? (
          <span class="template-file" id="template-file" title={value}>{fileName(value)}</span>
        ) : (
          <span class="muted" id="template-file">{`None: a new ${dawNames[daw]} session`}</span>
        )}
        <button type="button" class="secondary" id="template-choose" onClick={choose}>Use a template…</button>
        {value && <button type="button" class="secondary" id="template-clear" onClick={() => onChange?.(null)}>Clear</button>}
      </div>
      <p class="muted template-kinds">{`A template is a ${extensions.map((e) => `.${e}`).join(' or ')} file of your own; it is kept as it is.`}</p>
      {problem && <p class="problem" id="template-problem">{problem}</p>}
      {/* A plan that doesn't name this file yet is being made again with it. */}
      {value && plan && !record && <p class="muted" id="template-waiting">Reading the template…</p>}
      {record && (
        <div class="template-record" id="template-record">
          {sentence && <p id="template-sentence">{sentence}</p>}
          {record.routes.length > 0 && (
            <ul class="template-routes" id="template-routes">
              {record.routes.map((route) => (
                <li key={route.group} data-group={route.group} data-to={route.to ?? ''} data-folder={route.folder ? 'yes' : 'no'}>
                  <span class="template-group">{groupLook(plan.style, route.group).name}</span>
                  <span aria-hidden="true">{' → '}</span>
                  <span class={route.to == null ? 'template-target new' : 'template-target'}>{routeText(route, (plan.items ?? []).filter((item) => item.group === route.group).length)}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
