// "Studio profile": open a ".zelvprofile", read what it sets and what is wrong with it, use it on
// this computer (its naming terms, group style, build defaults and branding), save this computer's
// set-up as a profile, and choose the logo printed on reports.
// Everything from files is inserted as text; the logo is shown from its own bytes.
import { useState } from 'preact/hooks';
import { invoke, shell } from '../bridge.js';
import { useAttempt } from '../parts/attempt.js';
import { useKept } from '../store.js';
import { profileInUse, setupProfile, applyStudioProfile } from '../parts/studio.js';

const profileFilters = [{ name: 'Zelv studio profile', extensions: ['zelvprofile'] }];

// The name proposed for a saved profile: characters no file name may hold become "-".
export function profileFileName(name) {
  const plain = String(name ?? '').replace(/[/\\:*?"<>|]/g, '-').trim();
  return `${plain || 'Studio profile'}.zelvprofile`;
}

const logoSrc = (logo) => (logo && /^image\/(png|jpeg)$/.test(logo.mime) ? `data:${logo.mime};base64,${logo.data}` : null);

// The profile opened, the name and logo chosen for a save and the last outcome are kept for the
// life of the window, so leaving the screen and coming back finds them as they were.
export function StudioProfile() {
  const [opened, setOpened] = useKept('profile.opened', null);
  const [check, setCheck] = useKept('profile.check', null);
  const [inUse, setInUse] = useState(profileInUse);
  const [name, setName] = useKept('profile.name', () => profileInUse()?.name ?? '');
  const [logo, setLogo] = useKept('profile.logo', () => profileInUse()?.branding?.logo ?? null);
  const { line, setLine, problem, attempt } = useAttempt(null, 'profile');
  const open = () => attempt(async () => {
    const chosen = await shell('open_dialog', { title: 'Open a studio profile', filters: profileFilters });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const profile = await invoke('profile_open', { path });
    const [summary, problems] = await invoke('profile_check', { profile });
    setOpened(profile);
    setCheck({ summary, problems });
  });
  const use = () => attempt(async () => {
    applyStudioProfile(opened);
    setInUse(opened);
    setName(opened.name);
    setLogo(opened.branding?.logo ?? null);
    setLine(`Using "${opened.name}" (revision ${opened.revision}) on this computer.`);
    // The profile is in use either way; a refusal to note it (the audit trail) is shown below.
    await invoke('profile_applied', { name: opened.name, revision: opened.revision });
  });
  const save = () => attempt(async () => {
    const typed = name.trim() || 'Studio profile';
    const revision = inUse && inUse.name === typed ? (inUse.revision ?? 1) + 1 : 1;
    const kept = inUse?.branding ?? null;
    const branding = logo || kept ? { ...(kept ?? { name: '' }), logo: logo ?? null } : null;
    const profile = setupProfile(typed, revision, branding);
    const proposed = profileFileName(typed);
    const path = await shell('save_dialog', { title: 'Save a studio profile', defaultPath: proposed, filters: profileFilters });
    if (!path) return;
    const written = await invoke('profile_save', { path, profile });
    applyStudioProfile(profile);
    setInUse(profile);
    setLine(`Saved as ${written.split('/').pop()} (revision ${revision}). Share it with the studio's other computers.`);
  });
  const chooseLogo = () => attempt(async () => {
    const chosen = await shell('open_dialog', {
      title: 'Choose a logo',
      filters: [{ name: 'Logo (PNG or JPEG)', extensions: ['png', 'jpg', 'jpeg'] }],
    });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (path) setLogo(await invoke('brand_logo', { path }));
  });
  const src = logoSrc(logo);
  return (
    <div class="studio-profile" id="studio-profile">
      <section>
        <h2>Open a profile</h2>
        <button type="button" id="profile-open" onClick={open}>Open a studio profile…</button>
        {opened && (
          <div id="profile-opened">
            <h3 id="profile-name">{`${opened.name} (revision ${opened.revision})`}</h3>
            <ul id="profile-summary">{check.summary.map((s, i) => <li key={i}>{s}</li>)}</ul>
            {check.problems.length > 0 && (
              <ul class="problems" id="profile-problems">{check.problems.map((s, i) => <li key={i}>{s}</li>)}</ul>
            )}
            <button type="button" class="primary" id="profile-use" disabled={check.problems.length > 0} onClick={use}>
              Use this profile
            </button>
          </div>
        )}
      </section>
      <section>
        <h2>Save this computer's set-up</h2>
        <p id="profile-in-use">{inUse ? `In use: ${inUse.name} (revision ${inUse.revision ?? 1})` : 'No studio profile in use.'}</p>
        <label>
          Name{' '}
          <input type="text" id="profile-save-name" value={name} placeholder="Studio profile"
            onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <div class="chooser">
          <button type="button" id="profile-logo" onClick={chooseLogo}>Choose a logo…</button>{' '}
          {logo && <button type="button" id="profile-logo-clear" onClick={() => setLogo(null)}>No logo</button>}
          {src && <img id="profile-logo-preview" class="logo-preview" src={src} alt={logo.fileName} />}
          {logo && !src && <span class="chosen">{logo.fileName}</span>}
        </div>
        <button type="button" id="profile-save" onClick={save}>Save as a studio profile…</button>
      </section>
      {line && <p id="profile-line">{line}</p>}
      {problem && <p class="problem" id="profile-problem">{problem}</p>}
    </div>
  );
}
