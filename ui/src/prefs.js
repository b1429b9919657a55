// The interface's own preferences, kept in the web view's local storage as one JSON object.

const key = 'zelv.preferences';
const defaults = { theme: 'system', volume: 0.8 };

export function loadPrefs() {
  try {
    const saved = JSON.parse(localStorage.getItem(key) ?? '{}');
    return { ...defaults, ...(saved && typeof saved === 'object' ? saved : {}) };
  } catch {
    return { ...defaults };
  }
}

export function savePrefs(prefs) {
  try {
    localStorage.setItem(key, JSON.stringify(prefs));
  } catch {
    // Storage full or unavailable: the preference holds for this session only.
  }
}
