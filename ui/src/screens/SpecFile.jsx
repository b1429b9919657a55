// "Check a spec": a delivery specification or a check receipt opened here, or from outside the
// app (double-clicked, dropped on its icon, named when starting it), described: where it came from,
// what to be careful of and what it checks; then a delivery checked against it.
// Everything from files is inserted as text.
import { chooseFolder } from '../bridge.js';
import { useAttempt } from '../parts/attempt.js';
import { CheckResults } from '../parts/CheckResults.jsx';
import { CheckProgress, useCheckRun } from '../parts/CheckRun.jsx';
import { GivenSpec } from '../parts/GivenSpec.jsx';
import { ReceiptDifferences, isReceipt } from '../parts/Receipts.jsx';
import { useKept } from '../store.js';

// What this screen keeps of the opened document; a document opened from outside lands here.
export const openedSpecKey = 'spec.given';

export function SpecFile() {
  const [root, setRoot] = useKept('spec.root', null);
  const { problem, attempt } = useAttempt(null, 'spec');
  const run = useCheckRun(attempt, 'spec.run');
  const chooseRoot = () => attempt(async () => {
    const chosen = await chooseFolder('Choose the delivery folder');
    if (chosen) setRoot(chosen);
  });
  return (
    <div class="delivery-check" id="spec-file">
      <div class="chooser">
        <button type="button" id="choose-delivery" disabled={run.running} onClick={chooseRoot}>Choose the delivery folder…</button>
        <span class="chosen" id="delivery-root">{root ?? 'No folder chosen'}</span>
      </div>
      <GivenSpec keep={openedSpecKey} root={root} running={run.running} onRoot={setRoot}
        onCheck={(specPath, folder) => run.start('given_spec_check', { specPath, root: folder })} />
      <CheckProgress run={run} problem={problem} />
      {run.report && <CheckResults report={run.report} />}
      {run.report && !run.running && isReceipt(run.asked?.specPath) && (
        <ReceiptDifferences receiptPath={run.asked.specPath} report={run.report} />
      )}
    </div>
  );
}
