// What acts on a checked plan sits here, under it: the Build button, the template card, the Pro
// Tools panel and "Send stems". Each takes the folder, the request the plan was made from and the
// plan itself; until one is added the place stays empty.
export function BuildPlanActions({ root, request, plan }) {
  return <div class="build-actions" id="build-actions" data-root={root} data-ready={plan && request ? 'yes' : 'no'} />;
}
