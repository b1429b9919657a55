// "Delivery checks": a delivery folder checked against a spec picked from the examples, opened,
// started blank and edited, or against a spec someone gave the user; progress and Stop; the plain
// summary, the tracks × versions grid, the results filterable by outcome with their spans in the
// file, the null tests' curves, "Make it pass" under a failing report; the CSV, loudness copies,
// receipts, replies and shared specs.
// Everything from files is inserted as text.
import { chooseFolder } from '../bridge.js';
import { useAttempt } from '../parts/attempt.js';
import { CheckResults } from '../parts/CheckResults.jsx';
import { CheckProgress, useCheckRun } from '../parts/CheckRun.jsx';
import { CheckSpec, useCheckSpec } from '../parts/CheckSpec.jsx';
import { GivenSpec } from '../parts/GivenSpec.jsx';
import { MakeItPass } from '../parts/MakeItPass.jsx';
import { NullTestCard } from '../parts/NullTestCard.jsx';
import { ReceiptDifferences, ReceiptViewer, isReceipt } from '../parts/Receipts.jsx';
import { useKept } from '../store.js';
import { useWorkspace } from '../workspace.js';

const modes = [
  ['own', 'Check a delivery against a spec'],
  ['given', 'Check a delivery against a spec you were given'],
];
// What tells the two apart, said under the tabs.
const modeLines = {
  own: 'With a spec of your own: an example, one of your studio profile, one you open, or a blank one, edited here.',
  given: 'With the .zelvspec or .zelvcheck file someone sent you, used exactly as it came.',
};
const folderName = (p) => p.split('/').filter(Boolean).pop() ?? p;

export function DeliveryChecks() {
  const [mode, setMode] = useKept('checks.mode', 'own');
  const [root, setRoot] = useKept('checks.root', null);
  const { folder: opened } = useWorkspace();
  // One line for the refusal of whatever was done last on the screen, the check included.
  const { problem, attempt, clear } = useAttempt(null, 'checks');
  const draft = useCheckSpec(attempt, 'checks.spec');
  const run = useCheckRun(attempt, 'checks.run');
  const { running, report } = run;
  const { spec } = draft;

  const chooseRoot = () => attempt(async () => {
    const chosen = await chooseFolder('Choose the delivery folder');
    if (chosen) setRoot(chosen);
  });
  const showMode = (id) => {
    setMode(id);
    run.forget();
    clear();
  };

  return (
    <div class="delivery-check" id="delivery-check">
      <div class="tabs" role="tablist">
        {modes.map(([id, label]) => (
          <button type="button" role="tab" key={id} id={`mode-${id}`} aria-selected={mode === id}
            disabled={running} onClick={() => showMode(id)}>{label}</button>
        ))}
      </div>
      <p class="line" id="mode-line">{modeLines[mode]}</p>
      <div class="chooser">
        <button type="button" id="choose-delivery" disabled={running} onClick={chooseRoot}>Choose the delivery folder…</button>
        {opened && opened !== root && (
          <button type="button" class="secondary" id="delivery-use-opened" disabled={running} onClick={() => setRoot(opened)}>
            Use {folderName(opened)}
          </button>
        )}
        <span class="chosen" id="delivery-root">{root ?? 'No folder chosen'}</span>
      </div>
      {mode === 'own' && (
        <CheckSpec draft={draft} running={running}>
          <button type="button" class="primary" id="run-check" disabled={running || !root || !spec}
            onClick={() => run.start('delivery_check', { root, spec })}>
            Check the delivery
          </button>
        </CheckSpec>
      )}
      {mode === 'given' && (
        <GivenSpec keep="checks.given" root={root} running={running} onRoot={setRoot}
          onCheck={(specPath, folder) => run.start('given_spec_check', { specPath, root: folder })} />
      )}
      <CheckProgress run={run} problem={problem} />
      {report && <CheckResults report={report} />}
      {report && !running && isReceipt(run.asked?.specPath) && (
        <ReceiptDifferences receiptPath={run.asked.specPath} report={report} />
      )}
      {report && !report.passed && !running && <MakeItPass report={report} />}
      <NullTestCard />
      <ReceiptViewer />
    </div>
  );
}
