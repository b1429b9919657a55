// A button that opens a file or shows a folder in the file manager; when that can't be done, the
// engine's sentence is shown beside it.
import { useState } from 'preact/hooks';
import { invoke } from '../bridge.js';

export function OpenButton({ id, command = 'reveal', path, children }) {
  const [problem, setProblem] = useState(null);
  const open = () => {
    setProblem(null);
    invoke(command, { path }).catch((sentence) => setProblem(String(sentence)));
  };
  return (
    <>
      <button type="button" class="secondary" id={id} onClick={open}>{children}</button>
      {problem && <span class="problem open-problem" id={id ? `${id}-problem` : undefined} role="alert">{problem}</span>}
    </>
  );
}
