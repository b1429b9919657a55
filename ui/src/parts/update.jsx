// Updates in the interface: one check 4 seconds after the interface has loaded, the banner that
// offers a newer version, and the Help block of Settings.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';
import { noteError } from './reports.jsx';

// The update state shared by the banner and Settings.
export function useUpdate() {
  const [check, setCheck] = useState(null);
  const [installing, setInstalling] = useState(false);
  const [closed, setClosed] = useState(false);
  const [problem, setProblem] = useState(null);
  const [latestNotice, setLatestNotice] = useState(null);
  useEffect(() => {
    const timer = setTimeout(() => {
      // A check that can't be made at start says so in Help, as one asked for does.
      invoke('check_for_update').then(setCheck, (sentence) => setProblem(String(sentence)));
    }, 4000);
    return () => clearTimeout(timer);
  }, []);
  const offered = Boolean(check && check.latest && check.url);
  const checkAgain = async () => {
    setProblem(null);
    setLatestNotice(null);
    try {
      const result = await invoke('check_for_update');
      setCheck(result);
      // A check that couldn't be made says so; only one that was made can find nothing newer.
      if (result.problem) setProblem(result.problem);
      else if (!result.latest) setLatestNotice(`You have the latest version: Zelv Audio ${result.current}.`);
    } catch (sentence) {
      setProblem(String(sentence));
    }
  };
  const update = async () => {
    setProblem(null);
    if (!check.canInstall) {
      try {
        await invoke('open_url', { url: check.url });
      } catch (sentence) {
        noteError(sentence);
        setProblem(String(sentence));
      }
      return;
    }
    setInstalling(true);
    try {
      await invoke('install_update');
    } catch (sentence) {
      noteError(sentence);
      setProblem(String(sentence));
      setInstalling(false);
    }
  };
  return { check, offered, installing, closed, close: () => setClosed(true), problem, latestNotice, checkAgain, update };
}

export function UpdateBanner({ state }) {
  const { check, offered, installing, closed } = state;
  if (!offered || closed) return null;
  return (
    <div class="update-banner" id="update-banner" role="status">
      <span>
        Zelv Audio {check.latest} is out. {check.notes ?? 'Fixes and improvements.'}
      </span>
      <button type="button" class="primary" disabled={installing} onClick={state.update}>
        {installing ? 'Updating…' : check.canInstall ? 'Update now' : 'Download'}
      </button>
      <button type="button" class="secondary" onClick={state.close}>Later</button>
      {state.problem && <span class="problem">{state.problem}</span>}
    </div>
  );
}

export function HelpBlock({ state }) {
  const { check, offered, installing } = state;
  return (
    <section class="help" id="help">
      <h2>Help</h2>
      <p id="version">Zelv Audio {check ? check.current : ''}</p>
      {offered ? (
        <button type="button" class="primary" disabled={installing} onClick={state.update}>
          {installing ? 'Updating…' : check.canInstall ? `Update to ${check.latest}` : `Get Zelv Audio ${check.latest}`}
        </button>
      ) : (
        <button type="button" class="secondary" id="check-updates" onClick={state.checkAgain}>Check for updates</button>
      )}
      {state.latestNotice && <p class="notice">{state.latestNotice}</p>}
      {state.problem && <p class="problem">{state.problem}</p>}
    </section>
  );
}
