// What acts on a checked plan sits here, under it: the Build button, the template card, the Pro
// Tools panel and "Send stems". Each takes the folder, the request the plan was made from and the
// plan itself; `stale` is true while a newer plan is being made for changed choices. `onBuilt`
// hears the folder a build made (null once it is undone).
import { BuildRun } from './BuildRun.jsx';

export function BuildPlanActions({ root, request, plan, stale = false, onBuilt }) {
  return (
    <div class="build-actions" id="build-actions" data-root={root} data-ready={plan && request ? 'yes' : 'no'}>
      <BuildRun root={root} request={request} plan={plan} stale={stale} onBuilt={onBuilt} />
    </div>
  );
}
