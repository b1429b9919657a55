// The studio profile in use on this computer, kept in the web view's local storage, and the small
// texts the studio screens share. Everything from files is inserted as text by the screens.
import { byCount, count, number } from '../format.js';

const key = 'zelv.studioProfile';

// The profile in use, or null.
export function profileInUse() {
  try {
    const saved = JSON.parse(localStorage.getItem(key) ?? 'null');
    return saved && typeof saved === 'object' ? saved : null;
  } catch {
    return null;
  }
}

export function setProfileInUse(profile) {
  try {
    localStorage.setItem(key, JSON.stringify(profile));
  } catch {
    // Storage full or unavailable: the profile holds for this session only.
  }
}

// The branding of the profile in use, or null for the program's own.
export const brandingInUse = () => profileInUse()?.branding ?? null;

// This computer's set-up, which a profile in use adds to and a saved profile is made from: the
// user's naming terms ({term, group, instrument}), the group style ({names, colours}) and the
// default delivery profile ({name, daw, sampleRate, format, aaf}, or null for the program's own).
const setupKey = 'zelv.setup';
const noStyle = () => ({ names: {}, colours: {} });

export function setupInUse() {
  let saved = null;
  try {
    saved = JSON.parse(localStorage.getItem(setupKey) ?? 'null');
  } catch {
    saved = null;
  }
  const s = saved && typeof saved === 'object' ? saved : {};
  return {
    terms: Array.isArray(s.terms) ? s.terms : [],
    style: s.style && typeof s.style === 'object' ? { ...noStyle(), ...s.style } : noStyle(),
    build: s.build && typeof s.build === 'object' ? s.build : null,
  };
}

function setSetup(setup) {
  try {
    localStorage.setItem(setupKey, JSON.stringify(setup));
  } catch {
    // Storage full or unavailable: the set-up holds for this session only.
  }
}

// The naming terms every folder scan labels files with.
export const namingTerms = () => setupInUse().terms;
// The names and colours of the instrument groups in sessions and tidied folders.
export const groupStyle = () => setupInUse().style;
// The default delivery profile, or null.
export const buildDefaults = () => setupInUse().build;

const sameTerm = (a, b) => String(a.term).trim().toLowerCase() === String(b.term).trim().toLowerCase();

// Uses `profile` on this computer: its naming terms join the user's own (a term the user has
// already takes the profile's group), its group style and branding are taken over and its build
// defaults become the default delivery profile.
export function applyStudioProfile(profile) {
  const setup = setupInUse();
  const theirs = profile.lexicon ?? [];
  const terms = [...setup.terms.filter((t) => !theirs.some((p) => sameTerm(p, t))), ...theirs];
  const build = profile.build ? { ...profile.build, name: `${profile.name} (studio profile)` } : setup.build;
  setSetup({ terms, style: profile.style ?? noStyle(), build });
  setProfileInUse(profile);
}

// The profile that stores this computer's set-up under `name` at `revision`, with `branding`: the
// naming and specifications come from the profile in use, its author and notes only when it has
// the same name.
export function setupProfile(name, revision, branding) {
  const setup = setupInUse();
  const inUse = profileInUse();
  const same = inUse && inUse.name === name ? inUse : {};
  const build = setup.build
    ? { daw: setup.build.daw, sampleRate: setup.build.sampleRate ?? null, format: setup.build.format, aaf: Boolean(setup.build.aaf) }
    : null;
  return {
    zelvprofile: 1,
    name,
    revision,
    author: same.author ?? '',
    notes: same.notes ?? '',
    ...(inUse?.naming ? { naming: inUse.naming } : {}),
    build,
    style: setup.style,
    lexicon: setup.terms,
    specs: inUse?.specs ?? [],
    branding,
  };
}

// The user's offset from UTC in minutes, east positive, as the documents take it.
export const offsetMins = () => -new Date().getTimezoneOffset();

export const outcomeWords = { passed: 'Meets the spec', failed: "Doesn't meet the spec", error: "Couldn't be checked" };
export const intakeWords = {
  accepted: 'Accepted on the receipt',
  checkByHand: 'Check by hand',
  replyDrafted: 'Reply drafted',
  noReceipt: 'No receipt',
};

// The batch summary's sentence, as the summary documents word it.
export function batchSentence(result) {
  const n = result.items.length;
  const { passed: p, failed: f, errors: e } = result;
  let s = `${n} deliver${n === 1 ? 'y' : 'ies'}: ${p} meet${p === 1 ? 's' : ''} the spec, ${f} ${f === 1 ? 'does' : 'do'}n't`;
  if (e) s += `, ${e} couldn't be checked`;
  const k = result.items.filter((i) => i.counts.notChecked).length;
  if (k) s += `; ${k} ha${k === 1 ? 's' : 've'} rules Zelv couldn't measure (not a pass: check those by hand)`;
  const count = (o) => result.items.filter((i) => i.intake?.outcome === o).length;
  const clauses = [];
  const a = count('accepted');
  if (a) clauses.push(`${a} accepted on ${a === 1 ? 'its' : 'their'} receipt`);
  if (count('checkByHand')) clauses.push(`${count('checkByHand')} to check by hand`);
  if (count('replyDrafted')) clauses.push(`${count('replyDrafted')} with a reply drafted`);
  if (clauses.length) s += `. Receipts: ${clauses.join(', ')}`;
  if (result.stopped) s += '. Stopped before the end';
  return s;
}

// "3 passed · 1 failed · 2 warnings · 1 couldn't measure"
// Worded as the engine words them on the summary and the receipt: a failure of a warning-only rule
// is a warning, and the parts after "passed" that are 0 are left out.
export function countsLine(c) {
  let out = `${c.pass} passed`;
  if (c.fail > 0) out += ` · ${c.fail} failed`;
  const warnings = c.warn + (c.failWarningOnly ?? 0);
  if (warnings > 0) out += ` · ${count(warnings, 'warning', 'warnings')}`;
  if (c.notChecked > 0) out += ` · ${c.notChecked} couldn't measure`;
  return out;
}

// A delivery's receipt line: the intake's own headline, after the outcome's words unless the
// headline already begins with them ("No receipt came with it: …").
export function intakeLine(intake) {
  const words = intakeWords[intake.outcome] ?? intake.outcome;
  return intake.headline.startsWith(words) ? intake.headline : `${words}: ${intake.headline}`;
}

// Replies are drafted for deliveries without a receipt too, which the summary's "Receipts" clause
// doesn't count: the line that says how many there are in all, or null when the clause says it.
export function repliesLine(items) {
  const drafted = items.filter((i) => i.intake?.reply).length;
  const onReceipts = items.filter((i) => i.intake?.outcome === 'replyDrafted').length;
  if (drafted === onReceipts) return null;
  const without = items.filter((i) => i.intake?.outcome === 'noReceipt' && i.intake.reply).length;
  return `${count(drafted, 'reply', 'replies')} drafted in all${without ? `, ${number(without)} for ${byCount(without, 'a delivery', 'deliveries')} without a receipt` : ''}.`;
}
