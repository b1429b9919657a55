// Handing work over: a folder zipped beside itself (with its progress and Stop), then the zip, or
// any one file, sent by e-mail or copied to the clipboard as a file. `folder` is what Zip packs;
// `file`, when given, is what Email and Copy file hand over before any zip is made.
import { useState } from 'preact/hooks';
import { channel, invoke } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { ProgressLine } from './ProgressLine.jsx';
import './review.css';

export function ZipShare({ folder, file }) {
  const [progress, setProgress] = useState(null);
  const [zipped, setZipped] = useState(null);
  const [leftOut, setLeftOut] = useState([]);
  const act = useAttempt(() => setProgress(null));
  const target = zipped ?? file;
  const zip = () => act.attempt(async () => {
    setZipped(null);
    setLeftOut([]);
    setProgress({ done: 0, total: 0 });
    // What the zip won't hold comes first, then the bytes written.
    const events = channel((m) => (Array.isArray(m.leftOut)
      ? setLeftOut(m.leftOut)
      : setProgress({ done: m.done, total: m.total })));
    try {
      const path = await invoke('zip_session', { outDir: folder, onProgress: events });
      setZipped(path);
      act.setLine(`Zipped to ${path}.`);
    } finally {
      events.close();
    }
  });
  const stop = () => invoke('cancel_build').catch((sentence) => act.setProblem(String(sentence)));
  const hand = (command, done) => act.attempt(async () => {
    await invoke(command, { path: target });
    act.setLine(done);
  });
  const percent = progress && progress.total > 0 ? Math.floor((progress.done * 100) / progress.total) : null;
  return (
    <section class="zip-share" id="zip-share" aria-label="Share">
      <div class="row">
        {folder && <button type="button" class="secondary" id="zip-run" disabled={act.busy} onClick={zip}>Zip</button>}
        <button type="button" class="secondary" id="share-mail" disabled={!target || act.busy}
          onClick={() => hand('share_by_mail', 'Opened a new email with the file attached.')}>Email</button>
        <button type="button" class="secondary" id="share-copy" disabled={!target || act.busy}
          onClick={() => hand('copy_file_to_clipboard', 'Copied. Paste it where you want it.')}>Copy file</button>
      </div>
      <ProgressLine id="zip-progress" running={act.busy && progress !== null}
        doing={percent === null ? 'Zipping…' : `Zipping… ${percent} %`}
        done={progress?.done} total={progress?.total} onStop={stop} stopId="zip-stop" />
      {!act.busy && percent !== null && <p class="line" id="zip-percent">{percent} %</p>}
      {act.problem && <p class="problem" id="zip-problem">{act.problem}</p>}
      {act.line && <p class="line" id="zip-line">{act.line}</p>}
      {zipped && leftOut.length > 0 && (
        <div class="line" id="zip-left-out">
          <p>Left out of the zip:</p>
          <ul>{leftOut.map(([name, why]) => <li key={name}>{`${name}: ${why}`}</li>)}</ul>
        </div>
      )}
    </section>
  );
}
