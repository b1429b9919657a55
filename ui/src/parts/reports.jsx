// Problem reports in the interface: the crash prompt at start, the recent errors a problem report
// names, and opening the problem e-mail. Texts from reports and errors are inserted as text.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';

// The last eight error texts shown, a repeat of the one before counted once.
const recentErrors = [];

export function noteError(text) {
  const t = String(text);
  if (recentErrors[recentErrors.length - 1] === t) return;
  recentErrors.push(t);
  if (recentErrors.length > 8) recentErrors.shift();
}

export function problemDetails(screen) {
  return [`Screen: ${screen}`, ...recentErrors.map((e) => `Error: ${e}`)].join('\n');
}

// Opens the problem e-mail; resolves to null, or to the sentence saying why it couldn't.
export async function reportProblem(screen) {
  try {
    await invoke('report_problem', { details: problemDetails(screen) });
    return null;
  } catch (sentence) {
    return String(sentence);
  }
}

function when(seconds) {
  return new Date(seconds * 1000).toLocaleString();
}

// Asks, once at start, whether to send the crash record the last run left.
export function CrashPrompt({ screen, onNotice }) {
  const [status, setStatus] = useState(null);
  const [note, setNote] = useState('');
  const [always, setAlways] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    invoke('crash_status').then(
      (s) => {
        if (s && s.pending && !s.sendAutomatically) setStatus(s);
      },
      () => {},
    );
  }, []);
  if (!status) return null;
  const record = status.pending;
  const earlier = status.count - 1;
  const send = async () => {
    setBusy(true);
    try {
      const sent = await invoke('crash_send', { note, screen, always });
      onNotice(sent !== 0 ? 'Thanks: the crash report was sent.' : 'Thanks: it will be sent the next time Zelv is online.');
    } catch (sentence) {
      noteError(sentence);
      onNotice(String(sentence));
    }
    setStatus(null);
  };
  const dismiss = async () => {
    setBusy(true);
    try {
      await invoke('crash_dismiss');
    } catch (sentence) {
      noteError(sentence);
      onNotice(String(sentence));
    }
    setStatus(null);
  };
  return (
    <section class="crash-prompt" id="crash-prompt" role="dialog" aria-labelledby="crash-heading">
      <h2 id="crash-heading">
        {record.unexpectedExit ? 'Zelv closed unexpectedly last time' : 'Zelv ran into a problem last time'}
      </h2>
      <div class="sent-what">
        <div class="label">What would be sent</div>
        <div>{when(record.when)}</div>
        <div>{record.app || 'this version'}</div>
        <div id="crash-message">{record.message}</div>
        {record.where && <div>{record.where}</div>}
        {earlier > 0 && (
          <div>{earlier === 1 ? '1 earlier report is waiting too.' : `${earlier} earlier reports are waiting too.`}</div>
        )}
      </div>
      <label class="block">
        What were you doing? (optional)
        <textarea maxLength={400} value={note} onInput={(e) => setNote(e.currentTarget.value)} />
      </label>
      <label class="block">
        <input type="checkbox" checked={always} onChange={(e) => setAlways(e.currentTarget.checked)} /> Always send
        crash reports without asking
      </label>
      <div class="buttons">
        <button type="button" class="primary" id="crash-send" disabled={busy} onClick={send}>
          Send report
        </button>
        <button type="button" class="secondary" id="crash-dismiss" disabled={busy} onClick={dismiss}>
          Don’t send
        </button>
      </div>
    </section>
  );
}

// The Settings check box that lets crash reports go without asking.
export function CrashReportSetting({ onProblem }) {
  const [on, setOn] = useState(false);
  useEffect(() => {
    invoke('crash_status').then((s) => setOn(Boolean(s && s.sendAutomatically)), (sentence) => onProblem?.(String(sentence)));
  }, []);
  const change = async (next) => {
    setOn(next);
    try {
      await invoke('crash_reports_set', { send: next });
    } catch (sentence) {
      setOn(!next);
      noteError(sentence);
      onProblem(String(sentence));
    }
  };
  return (
    <label class="setting">
      <input type="checkbox" id="send-crash-reports" checked={on} onChange={(e) => change(e.currentTarget.checked)} />{' '}
      Send crash reports automatically
    </label>
  );
}

// An error shown to the user, with the link that drafts a problem report about it.
export function ErrorBanner({ text, screen }) {
  const [why, setWhy] = useState(null);
  return (
    <p class="problem">
      {text}{' '}
      <a href="#" class="report-this" onClick={async (e) => { e.preventDefault(); setWhy(await reportProblem(screen)); }}>
        Report this
      </a>
      {why && <span class="why">{' '}{why}</span>}
    </p>
  );
}
