import { render } from 'preact';
import { App } from './app.jsx';
import { shell } from './bridge.js';
import './style.css';

render(<App />, document.getElementById('root'));
// The window stays hidden until the page is on screen: by the second animation frame after the
// first render, that render has been drawn.
requestAnimationFrame(() => requestAnimationFrame(() => shell('page_drawn').catch(() => {})));
