// Applies the stored theme before the page is first drawn, so a start in the dark theme never
// shows a light frame first. It is a plain script loaded from the page's head: the module bundle
// only runs once the whole document has been parsed. The key and the themes are those of
// src/prefs.js.
(() => {
  let theme = 'system';
  try {
    const saved = JSON.parse(localStorage.getItem('zelv.preferences') ?? '{}');
    if (saved && ['system', 'light', 'dark'].includes(saved.theme)) theme = saved.theme;
  } catch {
    // Unreadable preferences: the system's theme, as prefs.js does.
  }
  document.documentElement.dataset.theme = theme;
})();
