// What a finished check hands on: the delivery document saved as a PDF or an HTML page, and the
// QC sheet with DAW marker lists written into a folder outside the delivery. Paths and answers
// are inserted as text.
import { chooseFolder, invoke, shell } from '../bridge.js';
import { useAttempt } from './attempt.js';

const formats = {
  pdf: { label: 'PDF', filter: { name: 'PDF documents', extensions: ['pdf'] } },
  html: { label: 'HTML', filter: { name: 'Web pages', extensions: ['html', 'htm'] } },
};

// "/a/Album delivery" → "/a/Album delivery report.pdf": beside the delivery, never inside it.
export function documentPath(root, extension) {
  const trimmed = String(root ?? '').replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  const parent = cut > 0 ? trimmed.slice(0, cut) : '/';
  const name = (cut >= 0 ? trimmed.slice(cut + 1) : trimmed) || 'Delivery';
  return `${parent === '/' ? '' : parent}/${name} report.${extension}`;
}

export function DeliveryDocuments({ report }) {
  const { line, setLine, problem, busy, attempt } = useAttempt();
  const saveDocument = (kind) => attempt(async () => {
    const { label, filter } = formats[kind];
    const path = await shell('save_dialog', {
      title: `Save the report as ${label}`,
      defaultPath: documentPath(report.root, kind),
      filters: [filter],
    });
    if (!path) return;
    await invoke('delivery_export_document', { report, path, offsetMins: -new Date().getTimezoneOffset() });
    setLine(`Saved the report as ${path}`);
  });
  const writeQc = () => attempt(async () => {
    const folder = await chooseFolder('Choose where the QC sheet goes');
    if (!folder) return;
    const written = await invoke('delivery_write_qc', { report, folder });
    const n = written.length;
    const where = n > 0 ? written[0].slice(0, written[0].lastIndexOf('/')) : folder;
    setLine(`Saved the QC sheet and DAW markers (${n} ${n === 1 ? 'file' : 'files'}) in ${where}`);
  });
  return (
    <section class="actions documents" id="delivery-documents">
      <button type="button" id="save-report-pdf" disabled={busy} onClick={() => saveDocument('pdf')}>Save report as PDF…</button>{' '}
      <button type="button" id="save-report-html" disabled={busy} onClick={() => saveDocument('html')}>Save report as HTML…</button>{' '}
      <button type="button" id="write-qc" disabled={busy} onClick={writeQc}>Write QC sheet…</button>
      {line && <p id="documents-line">{line}</p>}
      {problem && <p class="problem" id="documents-problem">{problem}</p>}
    </section>
  );
}
