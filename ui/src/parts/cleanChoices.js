// What the user chose in the Clean step of the opened folder: for each group of copies or versions
// the one file kept, or all of them; for each stereo pair whether it is joined. The choices live in
// the folder's project ("clean", beside the files set aside by hand) and in the app store while the
// window is open; the Deliver step builds from them.
import { useKept } from '../store.js';

export const groupKey = (group) => `group:${group.id}`;
// A left file is the left of at most one pair; its choice names the pair's right file and name too,
// so a project read back knows the pairs joined before the folder is reviewed again.
export const pairKey = (pair) => `pair:${pair.left}`;
export const pairChoice = (pair, join) => ({ right: pair.right, name: pair.name, join });

const isChoice = (key) => key.startsWith('group:') || key.startsWith('pair:');

// The Clean step's choices kept in a project's "clean".
export function choicesFrom(project) {
  return Object.fromEntries(Object.entries(project?.clean ?? {}).filter(([key]) => isChoice(key)));
}

// The choices of `folder`, shared by every step that reads or changes them.
export function useCleanChoices(folder, project) {
  return useKept(`clean.${folder}`, () => choicesFrom(project));
}

// What a group keeps: the id of its one file kept, or 'all'. Until the user decides, a sure group
// keeps its suggested file and a less sure one keeps every file.
export function keptIn(group, choices) {
  const chosen = choices[groupKey(group)];
  if (chosen === 'all' || group.members.includes(chosen)) return chosen;
  return group.confidence === 'high' ? group.keeper : 'all';
}

// A group that waits for the user: not sure, and nothing chosen yet.
export const waiting = (group, choices) => group.confidence !== 'high' && keptIn(group, choices) !== choices[groupKey(group)];

// The files the groups' choices leave out of the session.
export function asideByGroups(review, choices) {
  const out = [];
  for (const g of review?.groups ?? []) {
    const kept = keptIn(g, choices);
    if (kept !== 'all') out.push(...g.members.filter((id) => id !== kept && !out.includes(id)));
  }
  return out;
}

// Whether a pair is joined: a sure pair until the user says otherwise, a less sure one only when
// the user says so.
export function joins(pair, choices) {
  const chosen = choices[pairKey(pair)];
  return chosen?.right === pair.right ? chosen.join === true : pair.confidence === 'high';
}

// The pairs a project's choices join, as far as they say: before the folder's review is back.
export function joinedByChoices(choices) {
  return Object.entries(choices)
    .filter(([key, c]) => key.startsWith('pair:') && c?.join === true && typeof c.right === 'string')
    .map(([key, c]) => ({ left: key.slice('pair:'.length), right: c.right, name: String(c.name ?? '') }));
}

// The pairs joined into stereo, leaving out any whose side is set aside.
export function joinedPairs(review, choices, setAside) {
  const aside = new Set(setAside);
  return (review?.pairs ?? []).filter((p) => joins(p, choices) && !aside.has(p.left) && !aside.has(p.right));
}
