// What goes to other people: the reply to whoever sent a delivery, drafted from its report, and a
// specification shared with senders as a package or a short note.
import { useState } from 'preact/hooks';
import { chooseFolder, invoke, shell } from '../bridge.js';
import { useAttempt } from './attempt.js';
import './delivery.css';

async function saveText(title, defaultPath, contents) {
  const path = await shell('save_dialog', { title, defaultPath, filters: [{ name: 'Text', extensions: ['txt'] }] });
  if (!path) return false;
  await invoke('export_text', { path, contents });
  return true;
}

export function ReplyDraft({ report }) {
  const [to, setTo] = useState('composer');
  const [theirName, setTheirName] = useState('');
  const [yourName, setYourName] = useState('');
  const [text, setText] = useState(null);
  const { line, setLine, problem, attempt } = useAttempt();
  const draft = () => attempt(async () => {
    setText(await invoke('delivery_reply', { report, request: { to, theirName, yourName } }));
  });
  return (
    <section class="reply" id="reply">
      <h2>Reply to the sender</h2>
      <div class="chooser">
        <label>To{' '}
          <select id="reply-to" value={to} onChange={(e) => setTo(e.currentTarget.value)}>
            <option value="composer">a composer</option>
            <option value="client">a client</option>
          </select>
        </label>
        <label>Their name <input id="reply-their-name" type="text" size="14" value={theirName} onInput={(e) => setTheirName(e.currentTarget.value)} /></label>
        <label>Your name <input id="reply-your-name" type="text" size="14" value={yourName} onInput={(e) => setYourName(e.currentTarget.value)} /></label>
        <button type="button" id="reply-draft" onClick={draft}>Draft a reply</button>
      </div>
      {text != null && (
        <>
          <textarea id="reply-text" rows="10" value={text} onInput={(e) => setText(e.currentTarget.value)} />
          <div class="chooser">
            <button type="button" id="reply-copy" onClick={() => attempt(async () => {
              await navigator.clipboard.writeText(text);
              setLine('The reply is on the clipboard.');
            })}>Copy</button>
            <button type="button" id="reply-save" onClick={() => attempt(async () => {
              if (await saveText('Save the reply', 'Reply.txt', text)) setLine('Saved the reply.');
            })}>Save as text…</button>
          </div>
        </>
      )}
      {line && <p id="reply-line">{line}</p>}
      {problem && <p class="problem" id="reply-problem">{problem}</p>}
    </section>
  );
}

export function ShareSpec({ spec }) {
  const [made, setMade] = useState(null);
  const { line, setLine, problem, attempt } = useAttempt();
  const share = () => attempt(async () => {
    const folder = await chooseFolder('Choose where the package for senders goes');
    if (!folder) return;
    setMade(await invoke('spec_share_package', { spec, folder }));
  });
  const note = () => attempt(async () => {
    const text = await invoke('spec_share_note', { spec });
    await navigator.clipboard.writeText(text);
    setLine('The note for senders is on the clipboard.');
  });
  return (
    <div class="share-spec" id="share-spec">
      <button type="button" id="share-package" onClick={share}>Share this spec…</button>{' '}
      <button type="button" id="share-note" onClick={note}>Copy a note for senders</button>
      {made && (
        <div id="share-made">
          <p>{`Made ${made.folder} and its zip, ${made.zip}.`}</p>
          <p class="muted">Send the zip with this message:</p>
          <pre class="message">{made.message}</pre>
        </div>
      )}
      {line && <p id="share-line">{line}</p>}
      {problem && <p class="problem" id="share-problem">{problem}</p>}
    </div>
  );
}
