// Prepare a folder: the folder picked (or dropped on the window) and scanned, with a Stop button,
// then delivered: the build's choices, and the plan of the session they make, checked by the
// engine without writing anything. Once checked, the plan follows every change of the choices.
import { useEffect, useRef, useState } from 'preact/hooks';
import { chooseFolder, invoke } from '../bridge.js';
import { BuildPlanActions } from '../parts/BuildPlanActions.jsx';
import { BuildPlanChoices, requestFrom, startingChoices } from '../parts/BuildPlanChoices.jsx';
import { BuildPlanView } from '../parts/BuildPlanView.jsx';
import { PrepareCheck } from '../parts/PrepareCheck.jsx';
import { PrepareClean, useSessionReview } from '../parts/PrepareClean.jsx';
import { asideByGroups, joinedPairs, useCleanChoices } from '../parts/cleanChoices.js';
import { ProgressLine } from '../parts/ProgressLine.jsx';
import { ProToolsPanel } from '../parts/ProToolsPanel.jsx';
import { SendStems } from '../parts/SendStems.jsx';
import { TidyFolder } from '../parts/TidyFolder.jsx';
import { asideFrom, projectOf, saveProjectSoon } from '../project.js';
import { openAndScan, setProject, stopScan, useWorkspace } from '../workspace.js';
import { keptValue, useKept } from '../store.js';
import { count } from '../format.js';

// How long the choices must rest before the plan is made again, in milliseconds.
const settle = 300;

const baseName = (folder) => folder.split('/').filter(Boolean).pop() ?? folder;

function ScanStep({ folder, scan }) {
  const [problem, setProblem] = useState(null);
  const pick = async () => {
    setProblem(null);
    try {
      const chosen = await chooseFolder('Choose a folder to prepare');
      if (chosen) openAndScan(chosen);
    } catch (sentence) {
      setProblem(String(sentence));
    }
  };
  const reading = scan.stage === 'reading' && scan.total > 0;
  const s = scan.summary;
  return (
    <section class="prepare-step" id="prepare-scan" aria-label="Scan">
      <h2>Scan</h2>
      <div class="run-line">
        <button type="button" class="primary" id="prepare-choose" onClick={pick} disabled={scan.running}>Choose a folder…</button>
        <span class="muted">or drop one on the window</span>
      </div>
      {folder && (
        <div class="folder" id="prepare-folder">
          <div class="folder-name">{baseName(folder)}</div>
          <div class="folder-path">{folder}</div>
        </div>
      )}
      <ProgressLine id="prepare-progress" running={scan.running}
        doing={reading ? `Reading ${scan.done} of ${scan.total} files…` : `Finding files… ${scan.found} found`}
        done={reading ? scan.done : null} total={reading ? scan.total : null} onStop={stopScan} stopId="prepare-stop"
        problem={scan.problem ?? problem} problemId="prepare-problem" />
      {s && !scan.running && (
        <p class="scan-summary" id="prepare-summary">
          {s.cancelled ? 'Scan stopped before the end: choose the folder again to plan its session. ' : ''}
          {[count(s.files, 'file', 'files'), `${s.audio} audio`, s.midi ? `${s.midi} MIDI` : null, s.video ? `${s.video} video` : null]
            .filter(Boolean).join(' · ')}
        </p>
      )}
    </section>
  );
}

// What the Clean step's choices give the build: the files its groups leave out, and the review's
// stereo pairs the user joins.
function useCleanOutcome(folder, project) {
  const { review } = useSessionReview(folder);
  const [cleanChoices] = useCleanChoices(folder, project);
  const aside = asideByGroups(review, cleanChoices);
  return { cleanChoices, clean: { aside, joined: joinedPairs(review, cleanChoices, aside) } };
}

// `project`: what the user chose for the folder before; its files set aside are set aside again.
// The choices and the checked plan are kept with the window: leaving the screen and coming back
// finds them as they were, for as long as the same folder is open.
function DeliverStep({ folder, fromZip, assets, project }) {
  const [choices, setChoices] = useKept('prepare.choices', () => ({ ...startingChoices(), setAside: asideFrom(project, assets) }));
  const [choicesFor, setChoicesFor] = useKept('prepare.choicesFor', null);
  const { cleanChoices, clean } = useCleanOutcome(folder, project);
  const [builtDir, setBuiltDir] = useKept('prepare.builtDir', null);
  const [plan, setPlan] = useKept('prepare.plan', null);
  const [planFor, setPlanFor] = useKept('prepare.planFor', null);
  const [problem, setProblem] = useKept('prepare.problem', null);
  const [pending, setPending] = useState(false);
  // Bumped by "Check the plan"; 0 until the user first asks, so nothing is planned unasked.
  const [asked, setAsked] = useKept('prepare.asked', 0);
  const lastAsked = useRef(0);
  const latest = useRef(0);

  // A new folder starts from its own name, its own picture and the place beside it; a folder
  // unpacked from a zip lives among Zelv's own files, so its session goes somewhere the user looks.
  useEffect(() => {
    if (choicesFor === folder) return undefined;
    setChoicesFor(folder);
    setBuiltDir(null);
    const video = assets.find((a) => a.kind === 'video');
    setChoices({ ...startingChoices(), projectName: baseName(folder), video: video?.id ?? '', setAside: asideFrom(project, assets) });
    setPlan(null);
    setProblem(null);
    setAsked(0);
    // Answered for the folder whose choices these still are, even after the screen was left.
    const still = () => keptValue('prepare.choicesFor') === folder;
    invoke('default_destination', { root: folder, fromZip: Boolean(fromZip) })
      .then((d) => still() && setChoices((c) => (c.destination ? c : { ...c, destination: d })))
      .catch((sentence) => still() && setProblem(String(sentence)));
    return undefined;
  }, [folder]);

  // The folder's project is saved with each change of the files set aside or of the Clean step's
  // choices, once they rest.
  const asideKey = JSON.stringify([choices.setAside, cleanChoices]);
  const savedAside = useRef(asideKey);
  useEffect(() => {
    if (savedAside.current === asideKey) return;
    savedAside.current = asideKey;
    saveProjectSoon(projectOf(folder, assets, choices.setAside, cleanChoices, clean), setProject, setProblem);
  }, [asideKey]);

  const request = requestFrom(choices, assets, clean);
  const key = JSON.stringify(request);
  const shown = useRef(false);
  useEffect(() => {
    if (!asked) return undefined;
    // Coming back to the screen, a plan kept for these very choices is shown as it is.
    const first = !shown.current;
    shown.current = true;
    if (first && plan && JSON.stringify(planFor) === key) {
      lastAsked.current = asked;
      return undefined;
    }
    // Every change outdates the answers still on their way: only the newest one is shown.
    const mine = ++latest.current;
    const now = lastAsked.current !== asked;
    lastAsked.current = asked;
    setPending(true);
    const timer = setTimeout(() => {
      invoke('plan_build', { root: folder, request })
        .then((p) => {
          if (mine !== latest.current) return;
          setPlan(p);
          setPlanFor(request);
          setProblem(null);
        })
        .catch((sentence) => {
          if (mine !== latest.current) return;
          setPlan(null);
          setProblem(String(sentence));
        })
        .finally(() => mine === latest.current && setPending(false));
    }, now ? 0 : settle);
    return () => clearTimeout(timer);
  }, [key, asked]);

  const chooseDestination = async () => {
    try {
      const chosen = await chooseFolder('Choose where to save the session');
      if (chosen) setChoices((c) => ({ ...c, destination: chosen }));
    } catch (sentence) {
      setProblem(String(sentence));
    }
  };
  return (
    <section class="prepare-step" id="prepare-deliver" aria-label="Deliver">
      <h2>Deliver</h2>
      <p class="line">Choose the DAW and how the files are written, then check the plan: nothing is written until you build.</p>
      <BuildPlanChoices choices={choices} setChoices={setChoices} assets={assets} clean={clean} plan={plan}
        onChooseDestination={chooseDestination} />
      <div class="run-line">
        <button type="button" class="primary" id="deliver-check" onClick={() => setAsked((n) => n + 1)}>Check the plan</button>
        {pending && <span class="muted" id="deliver-pending" role="status">Checking the plan…</span>}
      </div>
      {problem && <p class="problem" id="deliver-problem">{problem}</p>}
      {plan && <BuildPlanView plan={plan} assets={assets} stale={pending} />}
      <BuildPlanActions root={folder} request={plan ? planFor : null} plan={plan} stale={pending} onBuilt={setBuiltDir} />
      <SendStems root={folder} assets={assets} choices={choices} />
      {/* Pro Tools builds its session from a finished bounce: the one just built, or the opened
          folder when it is one. It is shown whatever the DAW, with what it waits for. */}
      <ProToolsPanel outDir={builtDir ?? folder}
        unavailable={choices.daw === 'proTools' ? null : 'Choose Pro Tools as the DAW above, and build, to make its session in a running Pro Tools.'} />
      <TidyFolder root={folder} />
    </section>
  );
}

export function Prepare() {
  const { folder, fromZip, project, scan } = useWorkspace();
  // The engine keeps only a scan that finished, so a stopped one offers nothing to clean or plan.
  const scanned = folder && scan.summary && !scan.running && !scan.summary.cancelled;
  return (
    <div class="prepare">
      <ScanStep folder={folder} scan={scan} />
      {scanned && <PrepareClean key={`clean:${folder}`} root={folder} />}
      {scanned && <PrepareCheck key={`check:${folder}`} root={folder} />}
      {scanned && <DeliverStep key={folder} folder={folder} fromZip={fromZip} assets={scan.assets} project={project} />}
    </div>
  );
}
