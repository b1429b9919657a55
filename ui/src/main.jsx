import { render } from 'preact';
import { App } from './app.jsx';
import { shell } from './bridge.js';
import './style.css';

render(<App />, document.getElementById('root'));
// The window stays hidden until the page is on screen: by the second animation frame after the
// first render, that render has been drawn.
// A refusal is put above the page, as text, since no screen is there to show it.
requestAnimationFrame(() => requestAnimationFrame(() => shell('page_drawn').catch((sentence) => {
  const line = document.createElement('p');
  line.className = 'problem';
  line.textContent = String(sentence);
  document.body.prepend(line);
})));
